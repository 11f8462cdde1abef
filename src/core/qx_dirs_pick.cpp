// The gates to the file picker: the behaviour option decides, the widget layer's picker answers.
#include "qx_core.h"
#include "qx_dirs.h"
#include "qx_str.h"

namespace {

// Passes requests for a folder, a file to open or a name to save under to the procedures held in
// one shared table. Each gate checks its spec, then the behaviour option, then its own table
// entry, and calls through only when all three are there.
constexpr s16 kPromptList = 2052, kFolderPrompt = 4;

FT_PICKER_PROCS gPicker{};

bool picker_on() {
  const QX_BEHAVIOR *b = QX_CORE_GET_BEHAVIOR();
  return b && (b->fileOptions & kQX_BEHA_FILE_PICKER);
}

}  // namespace

void FT_SET_PICKER_PROCS(const FT_PICKER_PROCS *procs) { gPicker = procs ? *procs : FT_PICKER_PROCS{}; }

Boolean FT_GET_DIRECTORY(FT_SPEC *spec) {
  if (!spec || !picker_on() || !gPicker.SelectDirectory) return false;
  Str255 prompt;
  // The copy lives on this stack frame, so a picker must not keep the pointer after it returns.
  STR_COPY(prompt, GETRESSTR(kPromptList, kFolderPrompt));
  return gPicker.SelectDirectory(spec, prompt, 0);
}

Boolean FT_SFOPEN(FT_SPEC *spec, ConstStringPtr prompt, u32 type, FT_PICK_FILTERPROC filter) {
  if (!spec || !picker_on() || !gPicker.SelectFile) return false;
  return gPicker.SelectFile(spec, prompt, type, filter);
}

Boolean FT_SFSAVE(FT_SPEC *spec, ConstStringPtr prompt) {
  if (!spec || !picker_on() || !gPicker.StoreFile) return false;
  return gPicker.StoreFile(spec, prompt);
}
