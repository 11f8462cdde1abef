// fuzz-layer: comm
// "Serial Port Setup" files from arbitrary bytes, applied to a list of two ports: every
// entry is bounded by the file, names and strings stay within their fields, and the ports
// written back give a file that reads again.
#include <cstring>

#include "connect.h"
#include "qx_files_io.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  static C_SYSTEM sys{};
  if (!sys.first) {
    C_PREF_ADD_PORT(&sys);
    C_PREF_ADD_PORT(&sys);
  }
  _C_APPLY_SETTINGS_FILE(&sys, data, u32(size > 0xFFFFFFFFu ? 0xFFFFFFFFu : size));
  for (C_PORT *p = sys.first; p; p = reinterpret_cast<C_PORT *>(p->links.next)) {
    if (p->initString[0] > 63 || p->phone[0] > 15 || p->name[0] > 33) __builtin_trap();
    u8 rec[kC_PORT_SETTINGS_SIZE];
    C_PORT_SETTINGS_ENCODE(p, rec);
    C_PORT copy = *p;
    if (!C_PORT_SETTINGS_APPLY(rec, &copy) || copy.baud != p->baud || copy.dialMode != p->dialMode) __builtin_trap();
  }
  return 0;
}
