// The preset and monitor editors: modal dialogs over one record, loaded when they open and
// written back only on OK. Location fields never keep a share password: on OK a password part
// goes to the credentials file and leaves the text.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cls_dlgs.h"
#include "cls_utils.h"
#include "mpr_gui.h"
#include "mpr_main.h"
#include "pstr.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_dlg.h"
#include "qx_drag.h"
#include "qx_elems.h"
#include "qx_fs_object.h"
#include "qx_menus.h"
#include "qx_npopup.h"
#include "qx_ntext.h"
#include "qx_stddlg_ask.h"
#include "qx_stddlg_objurl.h"
#include "qx_str.h"
#include "qx_wind.h"
#include "fs.h"
#include "vexa_rln_folders.h"
#include "vexa_rln_window.h"

namespace {

// The address buttons of the two editors and the monitor editor's media-server button.
constexpr s16 kPresetPlayoutAddress = 7, kPresetProductionAddress = 16;
constexpr s16 kMonitorPlayoutAddress = 7, kMonitorProductionAddress = 12, kMonitorMediaServer = 9;

constexpr u32 kDialogViewKind = 16;
constexpr s16 kOk = 1;
constexpr s16 kPopup = 8;
constexpr u16 kTextFlags = kN_TN_FLAG_SINGLE_LINE | kN_TN_FLAG_TITLE_ABOVE;
constexpr u16 kUrlMaxCharacters = 255;

// How a field's value is kept in its record.
enum class Kind { text, url, s16, u16, s32 };

struct Field {
  s16 element;
  Kind kind;
  const char *title;
  s32 low, high;  // characters for text, the range for numbers
  size_t offset;  // of the record's field
};

#define PRESET_FIELD(e, k, t, lo, hi, f) \
  Field { .element = e, .kind = Kind::k, .title = t, .low = lo, .high = hi, .offset = offsetof(RLN_PRESET, f) }
#define MONITOR_FIELD(e, k, t, lo, hi, f) \
  Field { .element = e, .kind = Kind::k, .title = t, .low = lo, .high = hi, .offset = offsetof(RLN_MONITOR, f) }

// In focus order.
const Field kPresetFields[] = {
    PRESET_FIELD(4, text, "Preset Name", 1, 63, name),
    PRESET_FIELD(45, s16, "Prio", 0, 99, priority),
    PRESET_FIELD(49, u16, "Stable Time (secs)", 3, 99, stableTime),
    PRESET_FIELD(51, u16, "Max Filename", 3, 99, maxNameLength),
    PRESET_FIELD(5, text, "Container", 1, 63, playoutContainer),
    PRESET_FIELD(48, text, "Clip Memo", 0, 63, clipMemo),
    PRESET_FIELD(9, url, "Destination Folder 1", 0, kUrlMaxCharacters, dest1),
    PRESET_FIELD(24, url, "Destination Folder 2", 0, kUrlMaxCharacters, dest2),
    PRESET_FIELD(12, url, "Drop Folder", 0, kUrlMaxCharacters, dropFolder),
    PRESET_FIELD(29, text, "RLN ID", 0, 63, rlnId),
    PRESET_FIELD(33, text, "Package Type", 0, 31, packageType),
    PRESET_FIELD(34, text, "Add to Bin", 0, 63, productionBin),
    PRESET_FIELD(38, text, "Container", 1, 63, productionContainer),
    PRESET_FIELD(39, s16, "Playout Template", 0, 1000, playoutTemplate),
};

const Field kMonitorFields[] = {
    MONITOR_FIELD(4, text, "Preset Name", 1, 63, name),
    MONITOR_FIELD(22, text, "Prefix", 0, 17, prefix),
    MONITOR_FIELD(23, s32, "Fetch Delay", 1, 99, fetchDelay),
    MONITOR_FIELD(5, text, "Container", 1, 63, playoutContainer),
    MONITOR_FIELD(14, text, "Package Type", 0, 63, packageType),
    MONITOR_FIELD(15, text, "Add to Bin", 0, 63, productionBin),
    MONITOR_FIELD(18, text, "Container", 1, 63, productionContainer),
    MONITOR_FIELD(19, s16, "Playout Template", 0, 1000, playoutTemplate),
};

#undef PRESET_FIELD
#undef MONITOR_FIELD

struct Box {
  s16 element;
  const char *title;
};
const Box kPresetBoxes[] = {{3, "Edit Destination:"},
                            {17, "VEXA Playout:"},
                            {40, "VEXA Production:"},
                            {41, "Checks & Filters:"},
                            {42, "Extras:"}};
const Box kMonitorBoxes[] = {{3, "Edit Monitor:"}, {13, "VEXA Playout:"}, {20, "VEXA Production:"}};

struct Check {
  s16 element;
  u32 bit;
};
const Check kPresetChecks[] = {
    {6, 1u << 0},   {11, 1u << 1},  {14, 1u << 2},  {15, 1u << 4},  {18, 1u << 5},  {19, 1u << 6},
    {20, 1u << 7},  {21, 1u << 8},  {22, 1u << 9},  {23, 1u << 10}, {26, 1u << 11}, {27, 1u << 12},
    {28, 1u << 13}, {30, 1u << 14}, {31, 1u << 15}, {32, 1u << 16}, {35, 1u << 17}, {36, 1u << 18},
    {37, 1u << 19}, {43, 1u << 20}, {44, 1u << 21}, {46, 1u << 23}, {47, 1u << 24}, {50, 1u << 25},
    {53, 1u << 26}, {52, 1u << 27},
};
const Check kMonitorChecks[] = {{6, 1u << 0}, {11, 1u << 4}, {8, 1u << 26}};

// The popup's items and their container codes.
struct ContainerItem {
  u16 item;
  u32 code;
};
const ContainerItem kContainerItems[] = {
    {1, FOURCC("dvc!")},
    {3, 0xFF000022u},
    {4, 0xFF000020u},
    {5, 0xFF001022u},
    {6, 0xFF000002u},
    {8, FOURCC("AIFF")},
    {10, kRLN_CONTAINER_COPY},
    {11, kRLN_CONTAINER_REGISTER_ONLY},
    {13, kRLN_CONTAINER_MEDIA_DIR},
    {14, kRLN_CONTAINER_FOLDER_WRAP},
    {15, kRLN_CONTAINER_SPLIT},
};
constexpr u16 kOtherWrappedItem = 6;
constexpr u16 kCopyItem = 10;

// Elements that follow one check box: enabled while it is on.
constexpr s16 kPlayoutCheck = 6;
constexpr s16 kProductionCheck = 15;
constexpr s16 kPlayoutElements[] = {5, 7, 39, 14, 43, 48};
constexpr s16 kProductionElements[] = {16, 38, 33, 34, 36, 35};
constexpr s16 kStripExtension = 14;
constexpr s16 kResave = 11;
constexpr s16 kBothFolders = 27;
constexpr s16 kSecondAsIs = 26;
constexpr s16 kHiddenCheck = 47;
constexpr s16 kExclusive[] = {23, 44, 50};  // what to do with an existing destination
constexpr u16 kStripItems[] = {3, 4, 5, 13};

// The folder buttons, the field each edits and its title.
struct FolderButton {
  s16 button, field;
  const char *title;
};
constexpr s16 kPresetName = 4, kDestination1Field = 9, kDestination2Field = 24, kDropFolderField = 12;
const FolderButton kFolderButtons[] = {{10, kDestination1Field, "Destination 1"},
                                       {25, kDestination2Field, "Destination 2"},
                                       {13, kDropFolderField, "Drop Folder"}};

const u8 kModule[] = "\x03RLN";

bool is_wrapped(u32 code) { return (code >> 24) == 0xFF; }
u16 own_item(u32 code) {
  for (const ContainerItem &c : kContainerItems)
    if (c.code == code) return c.item;
  return 0;
}

u8 *field_at(void *record, const Field &f) { return static_cast<u8 *>(record) + f.offset; }

void set_text(QX_WINDOW *w, s16 element, const std::string &text) {
  Str255 s;
  pstr::set(s, text);
  QX_ELEMENT_SETVAL_BY_TYPE(w, element, kQX_VALTYPE_PSTRING, s);
}

std::string get_text(QX_WINDOW *w, s16 element) {
  char text[kUrlMaxCharacters + 1] = {};
  N_TN_CSTRING_OUT out{text, sizeof text, 0};
  QX_ELEMENT_GETVAL_BY_TYPE(w, element, kQX_VALTYPE_CSTRING, &out);
  return text;
}

// A location as the field shows it: a password part of an older text is never shown.
std::string shown_url(const char *stored) {
  char url[kQX_OBJURL_CAPACITY] = {};
  std::strncpy(url, stored, sizeof url - 1);
  QX_FS_OBJ_OBJURL_STORE_PASSWORD(url);
  QX_FS_OBJ_OBJURL_SET_VAL(url, kQX_OBJURL_PASSWORD, QXP(""));
  return url;
}

// A typed location into its stored field, its password part moved to the credentials file.
void store_url(char *field, const std::string &typed) {
  char url[kQX_OBJURL_CAPACITY] = {};
  std::strncpy(url, typed.c_str(), sizeof url - 1);
  if (!QX_FS_OBJ_OBJURL_STORE_PASSWORD(url)) {
    QX_FS_OBJ_OBJURL_SET_VAL(url, kQX_OBJURL_PASSWORD, QXP(""));
    QX_CORE_MESSAGE(QXP("Location password not kept: no host or share"), paramErr, nullptr, kModule, 0,
                    kQX_MSG_KIND_WARNING);
  }
  std::memcpy(field, url, sizeof url);
}

template <size_t N>
void build_fields(QX_WINDOW *w, const Field (&fields)[N], void *record) {
  for (const Field &f : fields) {
    Str255 title;
    STR_SLOT_COPYC(title, sizeof title, f.title);
    const bool number = f.kind != Kind::text && f.kind != Kind::url;
    N_TN_INIT(nullptr, w, f.element, title, number ? kN_TN_TYPE_INT : kN_TN_TYPE_TEXT, kTextFlags, nullptr, nullptr, 0,
              number ? f.low : 0, f.high);
    const u8 *at = field_at(record, f);
    switch (f.kind) {
      case Kind::text: set_text(w, f.element, pstr::text(at)); break;
      case Kind::url: set_text(w, f.element, shown_url(reinterpret_cast<const char *>(at))); break;
      case Kind::s16: {
        s16 v;
        std::memcpy(&v, at, sizeof v);
        set_text(w, f.element, std::to_string(v));
        break;
      }
      case Kind::u16: {
        u16 v;
        std::memcpy(&v, at, sizeof v);
        set_text(w, f.element, std::to_string(v));
        break;
      }
      case Kind::s32: {
        s32 v;
        std::memcpy(&v, at, sizeof v);
        set_text(w, f.element, std::to_string(v));
        break;
      }
    }
    QX_WIND_ADD_FOCUS(w, f.element);
  }
}

// The fields back into the record; a number field keeps the record's value when it holds none.
template <size_t N>
void read_fields(QX_WINDOW *w, const Field (&fields)[N], void *record) {
  QX_WIND_SETFOCUS(w, 0);  // the field being typed in gives up its text first
  for (const Field &f : fields) {
    u8 *at = field_at(record, f);
    const std::string typed = get_text(w, f.element);
    switch (f.kind) {
      case Kind::text: pstr::set(at, typed, size_t(f.high)); break;
      case Kind::url: store_url(reinterpret_cast<char *>(at), typed); break;
      case Kind::s16:
      case Kind::u16:
      case Kind::s32: {
        char *end = nullptr;
        const long v = std::strtol(typed.c_str(), &end, 10);
        if (end == typed.c_str()) break;
        const s32 c = s32(std::max<long>(f.low, std::min<long>(v, f.high)));
        if (f.kind == Kind::s32) {
          std::memcpy(at, &c, sizeof c);
        } else if (f.kind == Kind::s16) {
          const s16 x = s16(c);
          std::memcpy(at, &x, sizeof x);
        } else {
          const u16 x = u16(c);
          std::memcpy(at, &x, sizeof x);
        }
        break;
      }
    }
  }
}

template <size_t N>
void add_boxes(QX_WINDOW *w, const Box (&boxes)[N]) {
  for (const Box &b : boxes) {
    Str255 t;
    STR_SLOT_COPYC(t, sizeof t, b.title);
    QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, u16(b.element), nullptr, 0, t, nullptr);
  }
}

template <size_t N>
void load_checks(QX_WINDOW *w, const Check (&checks)[N], u32 options) {
  for (const Check &c : checks) QX_ELEMENT_SETVAL(w, c.element, (options & c.bit) ? 1 : 0);
}

template <size_t N>
u32 read_checks(QX_WINDOW *w, const Check (&checks)[N], u32 options) {
  for (const Check &c : checks) options = QX_ELEMENT_GETVAL(w, c.element) ? (options | c.bit) : (options & ~c.bit);
  return options;
}

bool is_on(QX_WINDOW *w, s16 element) { return QX_ELEMENT_GETVAL(w, element) != 0; }

template <size_t N>
void enable_all(QX_WINDOW *w, const s16 (&elements)[N], bool on) {
  for (s16 e : elements) QX_ELEMENT_SETSTATE(w, e, on ? 1 : 0);
}

N_POPUP *popup_of(QX_WINDOW *w) {
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(kPopup));
  return e ? static_cast<N_POPUP *>(e->ownedWidget) : nullptr;
}

// The container popup with the items of menu 132.
void add_popup(QX_WINDOW *w) {
  N_POPUP *p = N_PU_INIT(nullptr, 0, w, kPopup, 0);
  if (!p || !p->menu) return;
  QX_MENU *m = QX_MENU_GET(kRLN_CONTAINER_MENU);
  const u16 n = m ? QX_MENU_COUNT_ITEMS(m) : 0;
  for (u16 k = 1; k <= n; ++k) {
    Str255 t;
    QX_MENU_GET_ITEM_TEXT(m, s16(k), t);
    N_PU_MENU_APPEND(p->menu, t, t[0] && t[1] != '-');
  }
  if (m) QX_MENU_KILL(m);
  N_PU_MENU_CHANGED(p, 0);
}

// ---- the preset editor ------------------------------------------------------------------------

void preset_opened(QX_WINDOW *w, RLN_PRESET *p) {
  add_boxes(w, kPresetBoxes);
  add_popup(w);
  build_fields(w, kPresetFields, p);
  for (const FolderButton &b : kFolderButtons) set_text(w, b.field, RLN_FOLDER_SHOWN(get_text(w, b.field)));
  QX_DRAG_ADD_ELEMENT_FLAVOR(w, kDropFolderField, kQX_FLAVOR_HFS);  // a folder from the file manager
  load_checks(w, kPresetChecks, p->options);
  if (u16 item = RLN_CONTAINER_ITEM(p->container)) N_PU_SETVAL(popup_of(w), item);
  QX_ELEMENT_SETVIS(w, kHiddenCheck, 0);
  QX_ELEMENT_SETSTATE(w, kSecondAsIs, (p->options & kRLN_OPT_BOTH_FOLDERS) ? 0 : 1);
  QX_ELEMENT_SETSTATE(w, kResave, p->container == kRLN_CONTAINER_COPY ? 1 : 0);
  enable_all(w, kPlayoutElements, p->options & kRLN_OPT_REGISTER_PLAYOUT);
  enable_all(w, kProductionElements, p->options & kRLN_OPT_REGISTER_PRODUCTION);
}

void popup_changed(QX_WINDOW *w) {
  const u16 item = N_PU_GETVAL(popup_of(w));
  QX_ELEMENT_SETSTATE(w, kResave, item == kCopyItem ? 1 : 0);
  if (!is_on(w, kPlayoutCheck)) return;
  for (u16 s : kStripItems)
    if (s == item) QX_ELEMENT_SETVAL(w, kStripExtension, 1);
}

void preset_value_changed(QX_WINDOW *w, s16 index, bool byUser) {
  if (index == kPlayoutCheck) enable_all(w, kPlayoutElements, is_on(w, index));
  if (index == kProductionCheck) enable_all(w, kProductionElements, is_on(w, index));
  if (!byUser) return;
  if (index == kPopup) popup_changed(w);
  if (index == kBothFolders) QX_ELEMENT_SETSTATE(w, kSecondAsIs, is_on(w, index) ? 0 : 1);
  for (s16 e : kExclusive) {
    if (e != index || !is_on(w, index)) continue;
    for (s16 other : kExclusive)
      if (other != index) QX_ELEMENT_SETVAL(w, other, 0);
  }
}

bool blank_text(const std::string &t) { return t.find_first_not_of(' ') == std::string::npos; }

// A preset without a name or folders would be listed and stored, and watch nothing: what it
// lacks, as one line ("" when it lacks nothing).
std::string missing_text(QX_WINDOW *w, u32 container) {
  std::vector<std::string> missing;
  auto blank = [&](s16 element) { return blank_text(get_text(w, element)); };
  if (blank(kPresetName)) missing.push_back("a name");
  if (blank(kDropFolderField)) missing.push_back("a drop folder");
  // A preset that only registers its clips writes no file.
  if (container != kRLN_CONTAINER_REGISTER_ONLY && blank(kDestination1Field) && blank(kDestination2Field))
    missing.push_back("a destination folder");
  if (missing.empty()) return "";
  std::string line = "This preset needs " + missing[0];
  for (size_t k = 1; k < missing.size(); ++k) line += (k + 1 == missing.size() ? " and " : ", ") + missing[k];
  return line + ".";
}

void say(const std::string &line) {
  Str255 text;
  STR_SLOT_COPYC(text, sizeof text, line.c_str());
  QX_STDDLG_ALERT(text, 0, 0, 0);
}

// The folder a field names, made when the user asks for a missing one; false (the editor
// stays, the field focused) when it names none.
bool folder_named(QX_WINDOW *w, const FolderButton &b, RLN_TYPED_FOLDER *f) {
  *f = RLN_TYPED_FOLDER_OF(get_text(w, b.field));
  const std::string title = b.title;
  // A share or volume not mounted now is kept as typed: the watcher says while it is missing.
  if (f->kind == kRLN_FOLDER_UNREACHABLE) return true;
  bool ok = f->kind == kRLN_FOLDER_THERE;
  if (f->kind == kRLN_FOLDER_MISSING) {
    const std::string q = title + " names a folder that does not exist: " + f->path + ". Create it?";
    Str255 text;
    STR_SLOT_COPYC(text, sizeof text, q.c_str());
    if (QX_STDDLG_ASK_CHOICE(text, QXP("Create"), QXP("Cancel")) == 1) {
      if (const int e = RLN_MAKE_TYPED_FOLDER(f)) {
        const char *why = QX_CORE_ERROR_WORDS(FS_ERRNO_TO_OSERR(e));
        say(title + ": the folder " + f->path + " could not be made" + (why ? std::string(" (") + why + ")" : "") + ".");
      } else {
        ok = true;
      }
    }
  } else if (f->kind == kRLN_FOLDER_NOT_FOLDER) {
    say(title + " names a file, not a folder: " + f->path + ".");
  }
  if (!ok) QX_WIND_SETFOCUS(w, b.field);
  return ok;
}

// A drop folder that is a destination too, or holds one, would take what the preset
// delivers; one inside a destination is emptied into its own parent.
bool folders_apart(const RLN_TYPED_FOLDER &drop, const RLN_TYPED_FOLDER (&dest)[2]) {
  for (int k = 0; k < 2; ++k) {
    if (dest[k].path.empty()) continue;
    const std::string d = k == 0 ? "Destination 1" : "Destination 2";
    std::string how;
    switch (RLN_FOLDERS_MEETING(drop.path, dest[k].path)) {
      case kRLN_FOLDERS_APART: continue;
      case kRLN_FOLDERS_SAME: how = "The Drop Folder and " + d + " are the same folder"; break;
      case kRLN_FOLDERS_SECOND_INSIDE: how = d + " lies inside the Drop Folder"; break;
      case kRLN_FOLDERS_FIRST_INSIDE: how = "The Drop Folder lies inside " + d; break;
    }
    say(how + ": the preset would take what it delivers. Choose folders apart.");
    return false;
  }
  return true;
}

// A drop folder newly named that already holds files: they would all be taken and removed.
bool drop_content_confirmed(const RLN_TYPED_FOLDER &drop, bool folders) {
  const RLN_DROP_CONTENT c = RLN_DROP_FOLDER_CONTENT(drop.path, folders);
  if (c.items <= kRLN_DROP_FEW_ITEMS && !c.notMedia) return true;
  const std::string q = "The Drop Folder " + drop.path + " holds " + std::to_string(c.items) +
                        (folders ? " folders" : " files") + " that will be taken and removed" +
                        (c.notMedia ? ", not only clips" : "") + ".";
  Str255 text;
  STR_SLOT_COPYC(text, sizeof text, q.c_str());
  return QX_STDDLG_ASK_CHOICE(text, QXP("Take Them"), QXP("Cancel")) == 1;
}

// Every folder typed names exactly that folder: a missing one is made when the user asks, a
// file or an unreachable place is refused, as are a drop folder and a destination that meet.
bool folders_confirmed(QX_WINDOW *w, const RLN_PRESET *p, u32 container) {
  RLN_TYPED_FOLDER drop, dest[2];
  for (const FolderButton &b : kFolderButtons) {
    if (blank_text(get_text(w, b.field))) continue;
    RLN_TYPED_FOLDER *f = b.field == kDropFolderField ? &drop : &dest[b.field == kDestination1Field ? 0 : 1];
    if (!folder_named(w, b, f)) return false;
  }
  if (!folders_apart(drop, dest)) return false;
  // A folder the preset named already keeps its stored location, and a drop folder kept is
  // not asked about again at every edit.
  const char *stored[] = {p->dropFolder, p->dest1, p->dest2};
  RLN_TYPED_FOLDER *typed[] = {&drop, &dest[0], &dest[1]};
  for (int k = 0; k < 3; ++k) {
    const std::string before = shown_url(stored[k]);
    if (!typed[k]->path.empty() && !before.empty() && RLN_TYPED_FOLDER_OF(before).path == typed[k]->path)
      typed[k]->location = before;
  }
  if (drop.location != shown_url(p->dropFolder) && !drop_content_confirmed(drop, container == kRLN_CONTAINER_FOLDER_WRAP))
    return false;
  // Only now, with every question answered, do the fields take the locations they store: a
  // user sent back to the editor finds what was typed.
  for (const FolderButton &b : kFolderButtons) {
    const RLN_TYPED_FOLDER &f = b.field == kDropFolderField ? drop : dest[b.field == kDestination1Field ? 0 : 1];
    if (!f.location.empty()) set_text(w, b.field, f.location);
  }
  return true;
}

// OK: false keeps the dialog open, the record untouched.
bool preset_confirmed(QX_WINDOW *w, RLN_PRESET *p) {
  u32 code = p->container;
  RLN_CONTAINER_CODE(N_PU_GETVAL(popup_of(w)), &code);
  if (const std::string missing = missing_text(w, code); !missing.empty()) {
    Str255 text;
    STR_SLOT_COPYC(text, sizeof text, missing.c_str());
    // Logged as a note: a warning would bring the message window up over the editor.
    QX_CORE_MESSAGE(text, 0, QXP("Preset Not Taken"), kModule, 0, kQX_MSG_KIND_INFO);
    QX_STDDLG_ALERT(text, 0, 0, 0);
    return false;
  }
  if (!folders_confirmed(w, p, code)) return false;
  read_fields(w, kPresetFields, p);
  p->container = code;  // an item without a code left it as it was
  p->options = read_checks(w, kPresetChecks, p->options);
  return true;
}

void choose_folder(QX_WINDOW *w, const FolderButton &b) {
  std::string typed = get_text(w, b.field);
  if (!typed.empty() && typed[0] == '/') {
    const RLN_TYPED_FOLDER f = RLN_TYPED_FOLDER_OF(typed);
    if (!f.location.empty()) typed = f.location;
  }
  char url[kQX_OBJURL_CAPACITY] = {};
  std::strncpy(url, typed.c_str(), sizeof url - 1);
  Str255 title;
  STR_SLOT_COPYC(title, sizeof title, b.title);
  if (QX_STDDLG_ASK_OBJURL(url, title, kQX_STDDLG_OBJURL_KIND_FOLDER)) set_text(w, b.field, RLN_FOLDER_SHOWN(url));
}


// An address kept as its stored bytes, edited in the host selection dialog; false when cancelled.
bool edit_address(u8 stored[kRLN_ADR_SIZE], const char *title) {
  CLS_ADR a;
  CLS_ADR_DECODE(stored, &a, false);
  Str255 prompt;
  STR_C2P(title, prompt);
  if (!CLS_SELECT_HOST(&a, prompt)) return false;
  CLS_ADR_ENCODE(&a, stored, false);
  return true;
}

// The monitor's media server: its address, then the device on it. The alias of the device
// picked before goes first.
void edit_media_server(QX_WINDOW *w, RLN_MONITOR *m) {
  if (!edit_address(m->mediaAdr, "Edit MPR Connection")) return;
  if (m->deviceId && MPR_DEVICE_REMOVE(m->deviceId)) {
    m->deviceId = 0;
    std::memset(m->status, 0, sizeof m->status);
  }
  CLS_ADR host;
  CLS_ADR_DECODE(m->mediaAdr, &host, false);
  Str255 name{};
  if (const u32 id = MPR_DEVICE_PICKER(&host, name, nullptr, 0)) {
    m->deviceId = id;
    STR_COPY_MAX(m->deviceName, name, 63);
    _QX_ELEMENT_SETTEXT(w, 10, m->deviceName);
  }
}

// What sets one editor apart; the rest of its hook is shared. `hit` answers the record's own
// buttons and is true when it took the click.
template <class Record>
struct Editor {
  void (*opened)(QX_WINDOW *, Record *);
  void (*dropped)(QX_WINDOW *, s16 index, const QX_DROP_ITEM *items, u16 count);  // files dropped on an element
  void (*changed)(QX_WINDOW *, s16 index, bool byUser);
  bool (*confirmed)(QX_WINDOW *, Record *);  // false: OK refused, the dialog stays
  bool (*hit)(QX_WINDOW *, s16 index, Record *);
  s16 playoutButton, productionButton;
};

template <class Record>
s32 editor_hook(const Editor<Record> &ed, QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e,
                void *ptr, Record *r) {
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      ed.opened(w, r);
      return 0;
    case kQX_WIND_MSG_VALUE_CHANGED:
      if (ed.changed) ed.changed(w, index, p2 != 0);
      return 0;
    case kQX_WIND_MSG_DROP:
      if (ed.dropped && ptr && p2 > 0) ed.dropped(w, index, static_cast<const QX_DROP_ITEM *>(ptr), u16(p2));
      return 1;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kOk && !ed.confirmed(w, r)) return 1;
      if (index == ed.playoutButton || index == ed.productionButton) {
        edit_address(index == ed.playoutButton ? r->playoutAdr : r->productionAdr, "Edit Connection");
        return 1;
      }
      if (ed.hit && ed.hit(w, index, r)) return 1;
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, e, ptr);
  }
}

// True when the dialog closed with OK.
bool run_editor(s16 dialog, QX_WINDOW_HOOK hook, void *record) {
  return record && QX_DLG_DO(u16(dialog), kDialogViewKind, hook, record) == kOk;
}

bool preset_hit(QX_WINDOW *w, s16 index, RLN_PRESET *) {
  for (const FolderButton &b : kFolderButtons)
    if (b.button == index) {
      choose_folder(w, b);
      return true;
    }
  return false;
}

// A folder dropped from the file manager on the drop folder's field names it there, as if typed.
void preset_dropped(QX_WINDOW *w, s16 index, const QX_DROP_ITEM *items, u16) {
  if (index != kDropFolderField || items->flags != kQX_DROP_DATA_FILES || items->size < sizeof(QX_DROP_FILE)) return;
  const auto *file = static_cast<const QX_DROP_FILE *>(items->data);
  std::string path;
  if (!file->folder) {
    QX_CORE_MESSAGE(QXP("Dropped item not taken: the drop folder is a folder, not a file"), paramErr, file->spec.name,
                    kModule, 0, kQX_MSG_KIND_INFO);
    return;
  }
  if (FT_SPEC_TO_UNIX_PATH(&file->spec, path)) set_text(w, kDropFolderField, path);
}

const Editor<RLN_PRESET> kPresetEditor = {
    .opened = preset_opened, .dropped = preset_dropped, .changed = preset_value_changed, .confirmed = preset_confirmed, .hit = preset_hit,
    .playoutButton = kPresetPlayoutAddress, .productionButton = kPresetProductionAddress};

// ---- the monitor editor -----------------------------------------------------------------------

void monitor_opened(QX_WINDOW *w, RLN_MONITOR *m) {
  add_boxes(w, kMonitorBoxes);
  build_fields(w, kMonitorFields, m);
  load_checks(w, kMonitorChecks, m->options);
  _QX_ELEMENT_SETTEXT(w, 10, m->deviceName);
}

bool monitor_confirmed(QX_WINDOW *w, RLN_MONITOR *m) {
  read_fields(w, kMonitorFields, m);
  m->options = read_checks(w, kMonitorChecks, m->options);
  return true;
}

bool monitor_hit(QX_WINDOW *w, s16 index, RLN_MONITOR *m) {
  if (index != kMonitorMediaServer) return false;
  edit_media_server(w, m);
  return true;
}

const Editor<RLN_MONITOR> kMonitorEditor = {
    .opened = monitor_opened, .dropped = nullptr, .changed = nullptr, .confirmed = monitor_confirmed, .hit = monitor_hit,
    .playoutButton = kMonitorPlayoutAddress, .productionButton = kMonitorProductionAddress};
}  // namespace

u16 RLN_CONTAINER_ITEM(u32 code) {
  if (u16 item = own_item(code)) return item;
  return is_wrapped(code) ? kOtherWrappedItem : 0;
}

bool RLN_CONTAINER_CODE(u16 item, u32 *code) {
  // The other-wrapped item also stands for every wrapped code without an item of its own,
  // which it keeps.
  if (item == kOtherWrappedItem && is_wrapped(*code) && !own_item(*code)) return false;
  for (const ContainerItem &c : kContainerItems)
    if (c.item == item) {
      *code = c.code;
      return true;
    }
  return false;
}

s32 _VEXA_RLN_EDIT_SETUP_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr,
                              void *hookData) {
  return editor_hook(kPresetEditor, w, message, p2, index, e, ptr, static_cast<RLN_PRESET *>(hookData));
}

bool _VEXA_RLN_EDIT_SETUP(RLN_PRESET *preset) {
  return run_editor(kRLN_PRESET_DIALOG, _VEXA_RLN_EDIT_SETUP_HOOK, preset);
}

s32 _VEXA_RLN_EDIT_SETUP2_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr,
                               void *hookData) {
  return editor_hook(kMonitorEditor, w, message, p2, index, e, ptr, static_cast<RLN_MONITOR *>(hookData));
}

bool _VEXA_RLN_EDIT_SETUP2(RLN_MONITOR *monitor) {
  return run_editor(kRLN_MONITOR_EDITOR_DIALOG, _VEXA_RLN_EDIT_SETUP2_HOOK, monitor);
}
