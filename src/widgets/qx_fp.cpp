/*
 * Runs one modal dialog in three modes: opening a file, naming a file to save, and choosing a
 * folder. It also keeps a stored list of favourite paths with a settings page to edit it. The
 * public calls go through run(), which allocates the state and hands it to the window hook; the
 * hook turns hits and keys into a change of fp->current or a request for the volumes.
 * _QX_FP_DIR_CHANGED then rebuilds the rows, and selection_changed sets the buttons to match. The
 * caller's result is written in confirm(), and only for a valid choice.
 */
#include "qx_fp.h"

#include <algorithm>
#include <cstring>

#include "pstr.h"
#include "qx_core.h"
#include "qx_dlg.h"
#include "qx_draw.h"
#include "qx_fs_object.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "qx_stddlg.h"
#include "qx_stddlg_ask.h"
#include "qx_ntext.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

// Folder the next dialog starts in. confirm() sets it to the folder being listed, even when the
// choice itself turns out invalid; a zero vRefNum means nothing is remembered yet.
FT_SPEC gDEFAULT_DIR{};

namespace {

// Elements of dialog 2099.
enum : s16 {
  kOk = 1,
  kCancel = 2,
  kPromptBox = 3,
  kPathChooser = 4,
  kList = 5,
  kListBar = 6,
  kListButton = 7,
  kNameField = 8,
  kHotChooser = 9,
  kVolumeList = 10,
  kVolumeButton = 11,
  kUp = 12,
  kOpen = 13,
  kRoot = 14,
  kNewFolder = 15,
};
// Entries of string list 2099.
enum : s16 {
  kStrVolumes = 1,
  kStrRoot = 4,
  kStrUp = 5,
  kStrOpen = 6,
  kStrVolume = 7,
  kStrNewFolder = 8,
  kStrHotListRecord = 9,
  kStrOpenName = 10,
  kStrFolderName = 11,
  kStrSaveName = 13,
  kStrNewFolderName = 14,
  kStrNewFolderPrompt = 15,
  kStrKindFolder = 16,
  kStrKindVolume = 17,
  kStrKindFile = 18,
  kStrNeverListed = 19,
  kStrKindLink = 20,
};
constexpr s16 kHotListTitleList = 2004, kHotListTitle = 37;
constexpr u32 kTypeDisk = 0x6469736Bu;    // 'disk'
constexpr u32 kAnyType = 0x20202020u;     // '    '
constexpr s16 kKeyRelist = -5;
constexpr u16 kNameMax = 63;

void set_name(QX_WINDOW *w, ConstStringPtr name) {
  QX_ELEMENT_SETVAL_BY_TYPE(w, kNameField, kQX_VALTYPE_PSTRING, const_cast<u8 *>(name));
}
void get_name(QX_WINDOW *w, StringPtr out) { QX_ELEMENT_GETVAL_BY_TYPE(w, kNameField, kQX_VALTYPE_PSTRING, out); }
constexpr u32 kListOptions = kN_RV_INIT_BUTTON_A | kN_RV_INIT_CELL_COLORS | kN_RV_INIT_ROW_LINES;

StringPtr fp_string(s16 entry) { return GETRESSTR(kQX_FP_STRINGS, entry); }

// A link to a folder does not count as a folder here, so it passes through the file rules of
// keep_entry and cannot be entered with Open.
bool is_folder(const FT_FINFO &i) { return i.type == kFT_TYPE_FOLDER && !(i.flags & kQX_FS_INFO_ALIAS); }
bool is_volume(const FT_FINFO &i) { return i.type == kTypeDisk; }
bool is_link(const FT_FINFO &i) { return (i.flags & kQX_FS_INFO_ALIAS) != 0; }

// Leaves *row untouched when it answers false. The size check rejects a selection that points past
// the current listing, so callers may index specs and infos with the row directly.
bool selected_row(QX_FP_DIALOG *fp, u32 *row) {
  u16 r = 0;
  if (!N_RV_GET_FIRST_SELECTED(&fp->list, &r) || r >= fp->specs.size()) return false;
  *row = r;
  return true;
}

void set_title(QX_WINDOW *w, s16 index, ConstStringPtr title) {
  QX_ELEMENT_SET_PROPERTY(w, index, kQX_ELEM_PROP_TITLE, const_cast<u8 *>(title));
}

// The volume root's spec (directory id 2) of a folder.
FT_SPEC root_of(const FT_SPEC &folder) {
  FT_SPEC r{};
  FT_GET_ROOT_FROM_DIRID(&folder, &r);
  r.name[0] = 0;
  return r;
}

// Folder specs in this dialog identify the folder by parID itself, with the name empty, so the
// root is recognised by its directory id alone.
bool at_root(const FT_SPEC &f) { return f.parID == fsRtDirID; }

// Looks the name up from the ids, because fp->current and the specs in fp->path carry an empty
// name. A failed lookup gives an empty string.
void folder_name(const FT_SPEC &f, StringPtr out) {
  out[0] = 0;
  if (FT_DIRNAME_FROM_DIRID(&f, out) != noErr) out[0] = 0;
}

// ---- listing ------------------------------------------------------------------------------

bool keep_entry(const QX_FP_DIALOG *fp, const FT_SPEC &spec, const FT_FINFO &info) {
  if (is_folder(info)) {
    Str255 name;
    folder_name(spec, name);
    return !pstr::equal(name, fp_string(kStrNeverListed));
  }
  if (is_volume(info)) return true;
  if (fp->mode != kQX_FP_MODE_OPEN) return false;
  if (fp->type != kAnyType && fp->type != info.type) return false;
  return !fp->filter || !fp->filter(&spec, info.type);
}

// Fills fp->path from the listed folder outwards: the front is fp->current, the back normally the
// volume root. It stays empty while the volumes are shown, which show_path uses to pick the title.
// The limit of 256 ends the walk if the parent chain never reaches the root.
void rebuild_path(QX_FP_DIALOG *fp) {
  fp->path.clear();
  if (fp->volumesShown) return;
  FT_SPEC f = fp->current;
  for (int depth = 0; depth < 256; ++depth) {
    fp->path.push_back(f);
    if (at_root(f)) break;
    FT_SPEC up{};
    if (!FT_GET_PARENT_ID(&f, &up)) break;
    up.name[0] = 0;
    f = up;
  }
}

void show_path(QX_FP_DIALOG *fp) {
  Str255 title;
  if (fp->path.empty()) STR_COPY(title, fp_string(kStrVolumes));
  else folder_name(fp->path.front(), title);
  set_title(fp->window, kPathChooser, title);
}

void selection_changed(QX_FP_DIALOG *fp);

}  // namespace

// Relists fp->current, or the volumes if they were requested. Callers set current or
// volumesRequested first; afterwards rows, path, titles and button states agree again.
void _QX_FP_DIR_CHANGED(QX_FP_DIALOG *fp) {
  fp->current.name[0] = 0;
  fp->specs.clear();
  fp->infos.clear();
  // The request is used up here, so it holds for one listing: a later call without a new request
  // lists fp->current again.
  fp->volumesShown = fp->volumesRequested;
  fp->volumesRequested = 0;
  FT_SPEC *specs = nullptr;
  FT_FINFO *infos = nullptr;
  // A null folder asks the iterator for the volumes instead of a folder's contents.
  const u32 n = QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, fp->volumesShown ? nullptr : &fp->current, &specs, &infos, 0,
                                           nullptr);
  for (u32 i = 0; i < n && infos; ++i) {
    FT_SPEC s = specs[i];
    // Folders can arrive without a name, which the list needs for drawing. The name goes into the
    // copy s, whose ids still denote the folder itself, so go_to can take the row as it is.
    if (is_folder(infos[i]) && !s.name[0]) QX_FS_OBJ_GET_PROPERTY(&s, kQX_FS_PROP_NAME, s.name);
    if (!keep_entry(fp, specs[i], infos[i])) continue;
    // specs and infos grow together: row i of the list is entry i in both, and the rest of the
    // code relies on that.
    fp->specs.push_back(s);
    fp->infos.push_back(infos[i]);
  }
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&specs));
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&infos));

  rebuild_path(fp);
  show_path(fp);
  // The old selection is dropped before the new row count is set, since its row number would now
  // mean a different entry.
  N_RV_SELECT_NONE(&fp->list, 0);
  N_RV_SETMAX(&fp->list, u32(fp->specs.size()));
  N_RV_AUTO_SIZE_COLUMNS(&fp->list, 0);
  QX_WINDOW *w = fp->window;
  const u8 browsing = fp->volumesShown ? 0 : 1;
  QX_ELEMENT_SETSTATE(w, kVolumeList, browsing);
  QX_ELEMENT_SETSTATE(w, kUp, browsing && !at_root(fp->current));
  QX_ELEMENT_SETSTATE(w, kRoot, browsing);
  selection_changed(fp);
}

// Decides whether OK may be used and reports the choice; name and spec may each be null. In save
// mode this has a side effect: the typed name is corrected and written back to the field, while
// spec receives the folder with an empty name, which confirm() fills in.
Boolean _QX_FP_IS_SELECTION_VALID(QX_FP_DIALOG *fp, StringPtr name, FT_SPEC *spec) {
  if (fp->mode == kQX_FP_MODE_SAVE) {
    Str255 typed{};
    get_name(fp->window, typed);
    FT_FIX_FILENAME(typed);
    set_name(fp->window, typed);
    if (spec) *spec = fp->current;
    if (name) STR_COPY(name, typed);
    return typed[0] != 0;
  }
  if (fp->specs.empty()) return false;
  u32 row = 0;
  const bool any = selected_row(fp, &row);
  if (fp->mode == kQX_FP_MODE_OPEN) {
    // Open mode takes files only: a selected folder or volume is something to enter, not an
    // answer.
    if (!any || is_folder(fp->infos[row]) || is_volume(fp->infos[row])) return false;
    if (spec) *spec = fp->specs[row];
    if (name) STR_COPY(name, fp->specs[row].name);
    return true;
  }
  // Folder mode: the selected folder, or with none the folder listed.
  if (any) {
    if (!is_folder(fp->infos[row])) return false;
    if (spec) *spec = fp->specs[row];
    if (name) STR_COPY(name, fp->specs[row].name);
    return true;
  }
  if (spec) *spec = fp->current;
  if (name) folder_name(fp->current, name);
  return true;
}

namespace {

// Brings Open, OK and the name field into line with the selected row. In save mode the field
// belongs to the user, so the selection does not overwrite it.
void selection_changed(QX_FP_DIALOG *fp) {
  QX_WINDOW *w = fp->window;
  u32 row = 0;
  const bool any = selected_row(fp, &row);
  QX_ELEMENT_SETSTATE(w, kOpen, any && (is_folder(fp->infos[row]) || is_volume(fp->infos[row])));
  QX_ELEMENT_SETSTATE(w, kVolumeButton, any && is_volume(fp->infos[row]));
  Str255 name{};
  const bool valid = _QX_FP_IS_SELECTION_VALID(fp, name, nullptr);
  QX_ELEMENT_SETSTATE(w, kOk, valid);
  if (fp->mode != kQX_FP_MODE_SAVE) set_name(w, valid ? name : QXP("").b);
}

void go_to(QX_FP_DIALOG *fp, const FT_SPEC &folder) {
  // folder may refer to an element of fp->specs, which _QX_FP_DIR_CHANGED clears, so it is copied
  // before the relisting starts.
  fp->current = folder;
  fp->current.name[0] = 0;
  _QX_FP_DIR_CHANGED(fp);
}

// Enters the current row if it is a volume or folder; for a file or no row nothing happens. A
// volume row supplies just its vRefNum, and the root directory id completes the spec.
void open_selected(QX_FP_DIALOG *fp) {
  const u32 row = fp->list.currentRow;
  if (row == kN_RV_NO_ROW || row >= fp->specs.size()) return;
  const FT_FINFO &info = fp->infos[row];
  if (is_volume(info)) {
    FT_SPEC root{};
    root.vRefNum = fp->specs[row].vRefNum;
    root.parID = fsRtDirID;
    go_to(fp, root);
  } else if (is_folder(info)) {
    go_to(fp, fp->specs[row]);
  }
}

void up_one(QX_FP_DIALOG *fp) {
  // Above a volume's root there is no folder, so going up from there shows the volumes.
  if (at_root(fp->current)) {
    QX_WIND_HIT_ELEMENT(fp->window, kVolumeList);
    return;
  }
  FT_SPEC up{};
  if (FT_GET_PARENT_ID(&fp->current, &up)) go_to(fp, up);
}

// Creates a folder and moves into it. A cancelled question, a name that is empty after correction,
// or a failed call leaves the listing as it was.
void new_folder(QX_FP_DIALOG *fp) {
  Str255 name;
  STR_COPY(name, fp_string(kStrNewFolderName));
  Str255 prompt;
  STR_COPY(prompt, fp_string(kStrNewFolderPrompt));
  if (!QX_STDDLG_ASK_STRING(name, prompt)) return;
  FT_FIX_FILENAME(name);
  if (!name[0]) return;
  FT_SPEC in = fp->current;
  // With the volumes listed there is no open folder to create in, so the desktop takes its place.
  if (fp->volumesShown && !FT_GET_SYSTEM_PATH(kFT_PATH_DESKTOP, &in, nullptr)) return;
  FT_SPEC made = in;
  if (!FT_GET_DIR_ID(&in, name, &made, true)) return;
  go_to(fp, made);
}

// The list chooser over some names; answers the chosen row + 1, 0 for none.
struct NameRows {
  std::vector<std::string> names;
  static s32 draw(QX_GDI *gdi, void *data, u16 row, Rect cell, u8) {
    auto *rows = static_cast<NameRows *>(data);
    if (row >= rows->names.size()) return 0;
    Str255 s;
    STR_SLOT_COPYC(s, sizeof s, rows->names[row].c_str());
    DRW_MOVETO(gdi, s16(cell.left + 4), s16(cell.bottom - 3));
    DRW_STRING(gdi, s);
    return 0;
  }
};

u16 choose(NameRows &rows) {
  u16 row = 0;
  // Row numbers are 16 bits wide, so the count is cut to 65535. The last possible row is then
  // 65534, and row + 1 still fits the return value.
  if (!QX_STDDLG_ASK_LIST_ITEM(nullptr, &row, u16(std::min<size_t>(rows.names.size(), 0xFFFF)), &rows,
                               NameRows::draw))
    return 0;
  return u16(row + 1);
}

// v is the chosen row + 1 out of n rows: the listed folder first, its parents next, the root at n
// - 1 and the volumes at n. With n = 5, v = 3 goes up twice, v = 4 hits Root and v = 5 shows the
// volumes. Testing v == 1 first matters for short lists: with n = 2 the listed folder is also row
// n - 1, and it is simply relisted.
void path_chosen(QX_FP_DIALOG *fp, u16 v, u16 n) {
  if (v == 0) return;
  if (v == 1) _QX_FP_DIR_CHANGED(fp);
  else if (v == n) QX_WIND_HIT_ELEMENT(fp->window, kVolumeList);
  else if (n > 1 && v == n - 1) QX_WIND_HIT_ELEMENT(fp->window, kRoot);
  else
    for (u16 i = 1; i < v; ++i) QX_WIND_HIT_ELEMENT(fp->window, kUp);
}

// Adds the names in the order of fp->path and the volumes entry last; path_chosen depends on
// exactly this order.
void choose_path(QX_FP_DIALOG *fp) {
  NameRows rows;
  for (const FT_SPEC &f : fp->path) {
    Str255 n;
    folder_name(f, n);
    rows.names.push_back(pstr::text(n));
  }
  rows.names.push_back(pstr::text(fp_string(kStrVolumes)));
  path_chosen(fp, choose(rows), u16(rows.names.size()));
}

void choose_hot(QX_FP_DIALOG *fp) {
  fp->hot = QX_FP_HOTLIST_READ();
  if (fp->hot.empty()) return;
  NameRows rows;
  rows.names = fp->hot;
  const u16 v = choose(rows);
  fp->hot = QX_FP_HOTLIST_READ();  // the record may have changed meanwhile
  // The choice is checked against the list just read again, which may be shorter than the one
  // shown.
  if (v == 0 || v > fp->hot.size()) return;
  Str255 path;
  STR_SLOT_COPYC(path, sizeof path, fp->hot[v - 1].c_str());
  FT_SPEC spec{};
  // A path that no longer resolves leaves the current listing in place.
  if (!FT_PATHNAME2FSSpec(path, &spec, 0)) return;
  go_to(fp, spec);
}

// Acts on double clicks only. Folders and volumes are entered, also in folder mode, and a file
// counts as pressing OK if it is a valid choice. Both go through element hits, so they take the
// same route as the buttons.
void list_click(QX_FP_DIALOG *fp) {
  if (N_RV_HANDLE_EXTENDED(&fp->list, nullptr, nullptr, nullptr) != kN_RV_CLICK_DOUBLE) return;
  const u32 row = fp->list.currentRow;
  if (row == kN_RV_NO_ROW || row >= fp->specs.size()) return;
  if (is_folder(fp->infos[row]) || is_volume(fp->infos[row])) QX_WIND_HIT_ELEMENT(fp->window, kOpen);
  else if (_QX_FP_IS_SELECTION_VALID(fp, nullptr, nullptr)) QX_WIND_HIT_ELEMENT(fp->window, kOk);
}

// Ends the dialog with 1 for a valid choice and 0 otherwise; run() turns that into its answer.
void confirm(QX_FP_DIALOG *fp) {
  FT_SPEC chosen{};
  const bool valid = _QX_FP_IS_SELECTION_VALID(fp, nullptr, &chosen);
  gDEFAULT_DIR = fp->current;
  if (fp->mode == kQX_FP_MODE_SAVE) {
    // When saving from the volume list, the file goes to the desktop. The name is read after this,
    // from the field that the validity check has just corrected, because chosen has held only a
    // folder so far.
    if (fp->volumesShown) FT_GET_SYSTEM_PATH(kFT_PATH_DESKTOP, &chosen, nullptr);
    get_name(fp->window, chosen.name);
  } else if (fp->mode == kQX_FP_MODE_FOLDER) {
    // The row's display name is removed: a chosen folder is handed back by its ids alone.
    chosen.name[0] = 0;
  }
  // Only a valid choice reaches the caller.
  if (valid) *fp->result = chosen;
  QX_DLG_DONE(fp->window, valid ? 1 : 0);
}

// Builds the dialog's elements and shows the first listing. The list and name field must exist
// before the closing _QX_FP_DIR_CHANGED, which sets the row count and the field's text.
void open_dialog(QX_WINDOW *w, QX_FP_DIALOG *fp) {
  fp->window = w;
  Str255 t;
  STR_COPY(t, fp_string(kStrVolumes));
  STR_ADD(t, QXP("#"));
  set_title(w, kVolumeList, t);
  set_title(w, kRoot, fp_string(kStrRoot));
  set_title(w, kUp, fp_string(kStrUp));
  set_title(w, kOpen, fp_string(kStrOpen));
  set_title(w, kVolumeButton, fp_string(kStrVolume));
  set_title(w, kNewFolder, fp_string(kStrNewFolder));

  const bool remembered = gDEFAULT_DIR.vRefNum != 0 && FT_DIR_EXISTS(&gDEFAULT_DIR);
  fp->current = remembered ? gDEFAULT_DIR : *QX_CORE_GET_HOMEDIR();
  fp->current.name[0] = 0;
  // A home the file calls cannot follow (no volume holds it) would list nothing: the volumes
  // are a start the user can go on from.
  if (!FT_DIR_EXISTS(&fp->current)) fp->volumesRequested = 1;

  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, kPromptBox, nullptr, 0, fp->prompt, nullptr);
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_PUSH_BUTTON, kPathChooser, nullptr, 0, nullptr, nullptr);
  fp->hot = QX_FP_HOTLIST_READ();
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_PUSH_BUTTON, kHotChooser, nullptr, 0, GETRESSTR(kHotListTitleList, kHotListTitle),
                 nullptr);
  // Without stored paths the chooser would have nothing to offer, so it is hidden.
  if (fp->hot.empty()) QX_ELEMENT_SETVIS(w, kHotChooser, 0);

  N_ROWVIEW *rv = &fp->list;
  rv->elementIndex = kList;
  rv->vBarIndex = kListBar;
  rv->buttonA = kListButton;
  rv->columnCount = 2;
  // Leaves 4 pixels beyond the font size: a size of 12 gives rows of 16.
  rv->rowHeight = u16(ap.fontSizes[1] + 4);
  rv->ownerData = fp;
  N_RV_INIT_EXTENDED(rv, w, _QX_FP_RVIEW_HOOK, kListOptions);
  QX_WIND_ADD_FOCUS(w, kList);

  Str255 fieldTitle;
  if (fp->mode == kQX_FP_MODE_SAVE) STR_COPY(fieldTitle, fp->prompt[0] ? fp->prompt : fp_string(kStrSaveName));
  else STR_COPY(fieldTitle, fp_string(fp->mode == kQX_FP_MODE_OPEN ? kStrOpenName : kStrFolderName));
  N_TN_INIT_EXTENDED(nullptr, w, kNameField, fieldTitle, kN_TN_TYPE_TEXT, kN_TN_FLAG_TITLE_ABOVE | kN_TN_FLAG_SINGLE_LINE,
                     0, nullptr, 0, 0, kNameMax);
  if (fp->mode == kQX_FP_MODE_SAVE) {
    QX_WIND_ADD_FOCUS(w, kNameField);
    // The caller's result->name is the suggested file name, so in save mode it must hold a valid
    // string, possibly empty, before the call.
    set_name(w, fp->result->name);
  } else {
    u8 readOnly = 1;  // shows the selection's name
    QX_ELEMENT_SET_PROPERTY(w, kNameField, kN_TN_PROP_READ_ONLY, &readOnly);
  }
  _QX_FP_DIR_CHANGED(fp);
}

// Shared by the public calls. A null result answers false without opening anything, and the prompt
// is cut to 63 characters. fp serves as hook data for the whole dialog and is freed only once
// QX_DLG_DO has returned.
Boolean run(u32 mode, FT_SPEC *result, ConstStringPtr prompt, u32 spare, u32 type, QX_FP_FILTERPROC filter) {
  if (!result) return false;
  auto *fp = new QX_FP_DIALOG{};
  fp->mode = mode;
  fp->result = result;
  if (prompt) STR_COPY_MAX(fp->prompt, prompt, 63);
  fp->spare = spare;
  fp->filter = filter;
  fp->type = type;
  const u8 answer = QX_DLG_DO(kQX_FP_DIALOG, kQX_VIEW_KIND_DIALOG, _QX_FP_WIND_HOOK, fp);
  delete fp;
  return answer == 1;
}

}  // namespace

// Message handler of the dialog; hookData is the QX_FP_DIALOG from run(). Cases that break out,
// and messages not listed, end in the standard handling.
s32 _QX_FP_WIND_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                     void *hookData) {
  auto *fp = static_cast<QX_FP_DIALOG *>(hookData);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      open_dialog(window, fp);
      return 0;
    case kQX_WIND_MSG_RV_SELECT:
    case kQX_WIND_MSG_RV_SELECT_NONE:
      if (index == kList) selection_changed(fp);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      switch (index) {
        case kOk: confirm(fp); return 0;
        case kCancel: QX_DLG_DONE(window, 0); return 0;
        case kPathChooser: choose_path(fp); return 0;
        case kList: list_click(fp); return 0;
        // The button built into the list acts as New Folder.
        case kListButton: QX_WIND_HIT_ELEMENT(window, kNewFolder); return 0;
        case kHotChooser: choose_hot(fp); return 0;
        case kVolumeList:
          fp->volumesRequested = 1;
          _QX_FP_DIR_CHANGED(fp);
          return 0;
        case kVolumeButton: return 0;
        case kUp: up_one(fp); return 0;
        case kOpen: open_selected(fp); return 0;
        case kRoot: go_to(fp, root_of(fp->current)); return 0;
        case kNewFolder: new_folder(fp); return 0;
        default: break;
      }
      break;
    case kQX_WIND_MSG_KEY:
      if (p2 == kQX_KEY_BACKSPACE || p2 == kQX_KEY_PAGE_UP) {
        QX_WIND_HIT_ELEMENT(window, kUp);
        return 1;
      }
      if (p2 == kKeyRelist) {
        _QX_FP_DIR_CHANGED(fp);
        return 1;
      }
      break;
    case kQX_WIND_MSG_VALUE_CHANGED:
      // Keeps OK in step with the typing. It only reads the field, whereas
      // _QX_FP_IS_SELECTION_VALID would write a corrected name back while the user is still
      // typing.
      if (p2 == 1 && index == kNameField && fp->mode == kQX_FP_MODE_SAVE) {
        Str255 name{};
        get_name(window, name);
        QX_ELEMENT_SETSTATE(window, kOk, name[0] != 0);
        return 0;
      }
      break;
    case kQX_WIND_MSG_ACTIVATE: {
      // The standard handling enables the default button again: OK follows the choice.
      const s32 r = QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
      selection_changed(fp);
      return r;
    }
    case kQX_WIND_MSG_CLOSED:
      fp->specs.clear();
      fp->infos.clear();
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}

// Draws one cell: the name in column 0, the kind in the other. Rows beyond the listing are left
// blank.
s32 _QX_FP_RVIEW_HOOK(N_ROWVIEW *rv, u16 kind, u16 row, u16 column, Rect cell, u8) {
  auto *fp = static_cast<QX_FP_DIALOG *>(rv->ownerData);
  if (kind != kN_RV_DRAW_CELL || !fp || row >= fp->specs.size()) return 0;
  QX_GDI *gdi = N_RV_GET_GDI(rv);
  DRW_MOVETO(gdi, s16(cell.left + 3), s16(cell.bottom - 3));
  if (column == 0) {
    DRW_STRING(gdi, fp->specs[row].name);
    return 0;
  }
  const FT_FINFO &info = fp->infos[row];
  // Links are tested first: is_folder refuses them, so a link to a folder would otherwise be
  // labelled a file.
  const s16 entry = is_link(info) ? kStrKindLink
                    : is_volume(info) ? kStrKindVolume
                    : is_folder(info) ? kStrKindFolder
                                      : kStrKindFile;
  DRW_STRING(gdi, fp_string(entry));
  return 0;
}

Boolean QX_FP_SELECT_FILE(FT_SPEC *result, ConstStringPtr prompt, u32 type, QX_FP_FILTERPROC filter) {
  return QX_FP_SELECT_FILE_EXTENDED(result, prompt, 0, type, filter);
}

Boolean QX_FP_SELECT_FILE_EXTENDED(FT_SPEC *result, ConstStringPtr prompt, u32 spare, u32 type,
                                   QX_FP_FILTERPROC filter) {
  return run(kQX_FP_MODE_OPEN, result, prompt, spare, type, filter);
}

Boolean QX_FP_STORE_FILE(FT_SPEC *result, ConstStringPtr prompt) { return QX_FP_STORE_FILE_EXTENDED(result, prompt, 0); }

// Saving and folder choice need no type or filter, since keep_entry drops files in those modes
// before looking at either.
Boolean QX_FP_STORE_FILE_EXTENDED(FT_SPEC *result, ConstStringPtr prompt, u32 spare) {
  return run(kQX_FP_MODE_SAVE, result, prompt, spare, kAnyType, nullptr);
}

Boolean QX_FP_SELECT_DIRECTORY(FT_SPEC *result, ConstStringPtr prompt, u32 spare) {
  return run(kQX_FP_MODE_FOLDER, result, prompt, spare, kAnyType, nullptr);
}

// ---- the hot list ----------------------------------------------------------------------------

std::vector<u8> QX_FP_HOTLIST_ENCODE(const std::vector<std::string> &paths) {
  std::vector<u8> out(paths.size() * kQX_FP_HOTLIST_ENTRY_SIZE, 0);
  for (size_t i = 0; i < paths.size(); ++i) {
    u8 *entry = out.data() + i * kQX_FP_HOTLIST_ENTRY_SIZE;
    const size_t n = std::min<size_t>(paths[i].size(), kQX_FP_HOTLIST_ENTRY_SIZE - 1);
    entry[0] = u8(n);
    std::memcpy(entry + 1, paths[i].data(), n);
  }
  return out;
}

std::vector<std::string> QX_FP_HOTLIST_DECODE(const u8 *bytes, size_t size) {
  std::vector<std::string> out;
  if (!bytes) return out;
  // Stops at the last complete entry, so leftover bytes at the end of a record are ignored.
  for (size_t at = 0; at + kQX_FP_HOTLIST_ENTRY_SIZE <= size; at += kQX_FP_HOTLIST_ENTRY_SIZE) {
    const u8 *entry = bytes + at;
    out.emplace_back(reinterpret_cast<const char *>(entry + 1), entry[0]);
  }
  return out;
}

// A missing record gives an empty list. The block read belongs to this function, which frees it
// after the paths have been copied into strings.
std::vector<std::string> QX_FP_HOTLIST_READ() {
  Str255 name;
  STR_COPY(name, fp_string(kStrHotListRecord));
  void *block = FT_READ_PREFS_VAR(name, nullptr, ap.prefsSubfolder);
  if (!block) return {};
  auto out = QX_FP_HOTLIST_DECODE(static_cast<const u8 *>(block), MEM_GET_SIZE_PTR(block));
  MEM_DISPOSE_PTR(&block);
  return out;
}

// Replaces the whole record with the given paths; there is no adding to what is stored.
bool QX_FP_HOTLIST_WRITE(const std::vector<std::string> &paths) {
  Str255 name;
  STR_COPY(name, fp_string(kStrHotListRecord));
  const std::vector<u8> bytes = QX_FP_HOTLIST_ENCODE(paths);
  return _QX_CORE_PREFS_WRITE(name, bytes.data(), bytes.size());
}

namespace {

// Elements of the hot list page, numbered separately from the dialog's: kHotList and kOk are both
// 1.
enum : s16 { kHotList = 1, kHotBar = 2, kHotAdd = 3, kHotRemove = 4, kHotHBar = 5 };

s32 hot_row(N_ROWVIEW *rv, u16 kind, u16 row, u16, Rect cell, u8) {
  auto *page = static_cast<QX_FP_HOTLIST_PAGE *>(rv->ownerData);
  if (kind != kN_RV_DRAW_CELL || !page || row >= page->paths.size()) return 0;
  Str255 s;
  STR_SLOT_COPYC(s, sizeof s, page->paths[row].c_str());
  QX_GDI *gdi = N_RV_GET_GDI(rv);
  DRW_MOVETO(gdi, s16(cell.left + 3), s16(cell.bottom - 3));
  DRW_STRING(gdi, s);
  return 0;
}

// Appends the folder's path to the page's own copy; the stored record is not touched here.
// Duplicates are kept, and a folder that cannot be turned into a path is not added.
void hot_add(QX_FP_HOTLIST_PAGE *page) {
  FT_SPEC folder{};
  if (!FT_GET_DIRECTORY(&folder)) return;
  Str255 path;
  if (FT_FSSpec2PATHNAME(&folder, path) != 0) return;
  page->paths.push_back(pstr::text(path));
  N_RV_SETMAX(&page->list, u32(page->paths.size()));
}

void hot_remove(QX_FP_HOTLIST_PAGE *page) {
  const u32 row = page->list.currentRow;
  if (row == kN_RV_NO_ROW || row >= page->paths.size()) return;
  page->paths.erase(page->paths.begin() + row);
  // After the erase the old row number means the following path: removing row 1 of three moves row
  // 2 into its place. Clearing the selection keeps a second Remove from acting on it unasked.
  N_RV_SELECT_NONE(&page->list, 0);
  N_RV_SETMAX(&page->list, u32(page->paths.size()));
}

}  // namespace

// Handler of the settings page for the hot list; it answers 1 for messages it has dealt with and 0
// for the rest. Edits live in page->paths.
s32 _QX_FP_HOTLIST_PANEL(QX_WINDOW *window, s16 message, s16, s16 index, QX_ELEMENT *, void *, void *hookData) {
  auto *page = static_cast<QX_FP_HOTLIST_PAGE *>(hookData);
  if (!page) return 0;
  switch (message) {
    case kQX_WIND_MSG_OPEN: {
      // Read once, so that changes made on the page survive when it is opened again; the row view
      // below, in contrast, is set up anew each time.
      if (!page->loaded) page->paths = QX_FP_HOTLIST_READ();
      page->loaded = true;
      N_ROWVIEW *rv = &page->list;
      *rv = N_ROWVIEW{};
      rv->elementIndex = kHotList;
      rv->vBarIndex = kHotBar;
      rv->hBarIndex = kHotHBar;
      rv->buttonA = kHotAdd;
      rv->buttonB = kHotRemove;
      rv->columnCount = 1;
      rv->ownerData = page;
      N_RV_INIT_EXTENDED(rv, window, hot_row,
                         kN_RV_INIT_HSCROLL | kN_RV_INIT_BUTTON_A | kN_RV_INIT_BUTTON_B | kN_RV_INIT_CELL_COLORS);
      N_RV_SETMAX(rv, u32(page->paths.size()));
      QX_WIND_ADD_FOCUS(window, kHotList);
      return 1;
    }
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kHotAdd) hot_add(page);
      else if (index == kHotRemove) hot_remove(page);
      else if (index == kHotList) N_RV_HANDLE_EXTENDED(&page->list, nullptr, nullptr, nullptr);
      return 1;
    // Drops the edits and clears loaded, so the next opening reads the stored record again.
    case kQX_WIND_MSG_PAGE_CANCEL:
      page->paths.clear();
      page->loaded = false;
      return 1;
    default:
      return 0;
  }
}

void QX_FP_INSTALL() {
  // Static, so the table still exists after this function returns and its address can be kept.
  static const FT_PICKER_PROCS kProcs{
      .SelectFile = QX_FP_SELECT_FILE,
      .StoreFile = QX_FP_STORE_FILE,
      .SelectDirectory = QX_FP_SELECT_DIRECTORY,
  };
  FT_SET_PICKER_PROCS(&kProcs);
}
