// The print layer without a printing back end.
#include "qx_print.h"

#include "qx_core.h"
#include "qx_proc.h"
#include "qx_timer.h"

u8 PRINTERSYS[2] = {0, 0};
u8 PRINTERINITED = 0;

namespace {

constexpr u16 kPAGE_WIDTH_MIN = 100;
constexpr u16 kPAGE_WIDTH_MAX = 1000;

// PRINTERINITED follows PRINTERSYS, so without a printing system the initialisation runs at
// every request; the exit hook is registered by the first one only.
s32 gKillHook = 0;

bool printing_available() { return PRINTERSYS[0] != 0; }

// The hook is looked for by id, so a core made again (tests) gets its own.
bool kill_hook_registered() {
  if (gKillHook == 0 || !gCORE) return false;
  for (u16 i = 0; i < gCORE->hookCount; ++i)
    if (gCORE->hooks[i].id == gKillHook) return true;
  return false;
}

}  // namespace

void _QX_PRINT_KILL(void *) {}

void _QX_PRINT_INIT() {
  if (PRINTERINITED) return;
  if (!kill_hook_registered())
    gKillHook = QX_CORE_HOOK_REGISTER_EXTENDED(_QX_PRINT_KILL, nullptr, kQX_HOOK_KILL_PHASE, QXP("Printer Kill"), 1);
  PRINTERINITED = PRINTERSYS[0];
}

bool QX_PRINT_DOC(const FT_SPEC *doc) { return _QX_PROC_MAC_LAUNCH_OR_PRINT_DOC(doc, u8(!TEST_KEYMODIFIER(0))); }

bool QX_PRINT(QX_PRINT_PAGEPROC, ConstStringPtr, void *) {
  _QX_PRINT_INIT();
  return printing_available();
}

bool QX_PRINT_GET_PAGE_SIZE(u16 *width) {
  _QX_PRINT_INIT();
  if (!printing_available()) return false;
  if (width) *width = *width < kPAGE_WIDTH_MIN ? kPAGE_WIDTH_MIN : *width > kPAGE_WIDTH_MAX ? kPAGE_WIDTH_MAX : *width;
  return true;
}

void QX_PRINT_SHOW_PAGESETUP() { _QX_PRINT_INIT(); }
