#include "qx_stddlg_objurl.h"

#include <cstring>

#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_dlg.h"
#include "qx_elems.h"
#include "qx_fp.h"
#include "qx_ntext.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "secret.h"

namespace {

constexpr s16 kStrings = 2017;
constexpr s16 kDefaultTitle = 21, kFilePrompt = 22;
constexpr s16 kOkItem = 1, kCancelItem = 2, kBrowseItem = 3, kFileItem = 4, kWholeItem = 15;
constexpr u16 kWholeMax = 499;

// The key fields, in the focus order after the buttons.
struct KeyField {
  s16 item;
  u32 key;
  s16 titleEntry;
  u16 maxLength;
};
constexpr KeyField kKeyFields[] = {
    {.item = 4, .key = kQX_OBJURL_FILE, .titleEntry = 23, .maxLength = 63},
    {.item = 6, .key = kQX_OBJURL_LOCAL_PATH, .titleEntry = 24, .maxLength = 255},
    {.item = 7, .key = kQX_OBJURL_VOLUME, .titleEntry = 26, .maxLength = 63},
    {.item = 8, .key = kQX_OBJURL_DRIVE, .titleEntry = 27, .maxLength = 1},
    {.item = 5, .key = kQX_OBJURL_PATH, .titleEntry = 25, .maxLength = 255},
    {.item = 9, .key = kQX_OBJURL_AFP_VOLUME, .titleEntry = 29, .maxLength = 63},
    {.item = 19, .key = kQX_OBJURL_NFS_EXPORT, .titleEntry = 37, .maxLength = 255},
    {.item = 10, .key = kQX_OBJURL_SMB_SHARE, .titleEntry = 28, .maxLength = 63},
    {.item = 11, .key = kQX_OBJURL_HOST, .titleEntry = 30, .maxLength = 63},
    {.item = 12, .key = kQX_OBJURL_USER, .titleEntry = 31, .maxLength = 63},
    {.item = 13, .key = kQX_OBJURL_PASSWORD, .titleEntry = 32, .maxLength = 63},
    {.item = 18, .key = kQX_OBJURL_WORKGROUP, .titleEntry = 34, .maxLength = 255},
};
struct Box {
  s16 item, titleEntry;  // 0: untitled
};
constexpr Box kBoxes[] = {{14, 0}, {16, 35}, {17, 36}};

const KeyField *field_for(s16 item) {
  for (const KeyField &f : kKeyFields)
    if (f.item == item) return &f;
  return nullptr;
}

void set_text(QX_WINDOW *w, s16 item, ConstStringPtr text) {
  QX_ELEMENT_SETVAL_BY_TYPE(w, item, kQX_VALTYPE_PSTRING, const_cast<u8 *>(text));
}

// The whole URL is longer than a counted string holds.
void set_whole(QX_WINDOW *w, const char *url) {
  QX_ELEMENT_SETVAL_BY_TYPE(w, kWholeItem, kQX_VALTYPE_CSTRING, const_cast<char *>(url));
}

void show_whole(QX_WINDOW *w, const QX_STDDLG_OBJURL_REC *rec) { set_whole(w, rec->url); }

void make_fields(QX_WINDOW *w, QX_STDDLG_OBJURL_REC *rec) {
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, rec->title);
  for (const KeyField &f : kKeyFields) {
    const s16 type = f.key == kQX_OBJURL_PASSWORD ? kN_TN_TYPE_PASSWORD : kN_TN_TYPE_TEXT;
    Str255 title;
    STR_COPY(title, GETRESSTR(kStrings, f.titleEntry));
    N_TN_INIT(nullptr, w, f.item, title, type, kN_TN_FLAG_TITLE_ABOVE | kN_TN_FLAG_SINGLE_LINE, nullptr, nullptr, 0, 0,
              f.maxLength);
  }
  Str255 title;
  STR_COPY(title, GETRESSTR(kStrings, 33));
  N_TN_INIT(nullptr, w, kWholeItem, title, kN_TN_TYPE_TEXT, kN_TN_FLAG_TITLE_ABOVE | kN_TN_FLAG_SINGLE_LINE, nullptr,
            nullptr, 0, 0, kWholeMax);
  for (const Box &b : kBoxes)
    QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, u16(b.item), nullptr, 0, b.titleEntry ? GETRESSTR(kStrings, b.titleEntry) : nullptr,
                   nullptr);
  _QX_STDDLG_ASK_OBJURL_HOOK_OBJECT_TO_ELEMENTS(w, rec->url);
  if (rec->kind != kQX_STDDLG_OBJURL_KIND_FILE) QX_ELEMENT_SETSTATE(w, kFileItem, 0);
  for (s16 item : {kOkItem, kCancelItem, kBrowseItem}) QX_WIND_ADD_FOCUS(w, item);
  for (const KeyField &f : kKeyFields) QX_WIND_ADD_FOCUS(w, f.item);
  QX_WIND_ADD_FOCUS(w, kWholeItem);
}

// A key typed by the user: into the record's URL, or refused (and said) when the URL could not
// read it back, so that brackets or '=' never make or replace other keys.
void key_changed(QX_WINDOW *w, QX_STDDLG_OBJURL_REC *rec, const KeyField &f) {
  Str255 value{};
  QX_ELEMENT_GETVAL_BY_TYPE(w, f.item, kQX_VALTYPE_PSTRING, value);
  if (f.key == kQX_OBJURL_PASSWORD) {
    secret::wipe(rec->password, sizeof rec->password);
    STR_COPY(rec->password, value);
    secret::wipe(value, sizeof value);
    return;
  }
  if (!QX_FS_OBJ_OBJURL_SET_VAL(rec->url, f.key, value)) {
    QX_CORE_MESSAGE(QXP("Location value refused"), paramErr, value, QXP("QX"), 0, kQX_MSG_KIND_WARNING);
    Str255 was;
    QX_FS_OBJ_OBJURL_GET_VAL(rec->url, f.key, kQX_OBJURL_FORM_COLON, was);
    set_text(w, f.item, was);
  }
  show_whole(w, rec);
}

// The whole-URL field's text, where each key field's change is shown.
void typed_url(QX_WINDOW *w, char (&typed)[kQX_OBJURL_CAPACITY]) {
  std::memset(typed, 0, sizeof typed);
  N_TN_CSTRING_OUT out{typed, sizeof typed, 0};
  QX_ELEMENT_GETVAL_BY_TYPE(w, kWholeItem, kQX_VALTYPE_CSTRING, &out);
}

// The picker opens in the folder the typed location names, when it exists; an empty or missing
// one leaves the picker's own start (the last place picked, or the home folder).
void browse(QX_WINDOW *w, QX_STDDLG_OBJURL_REC *rec) {
  char typed[kQX_OBJURL_CAPACITY];
  typed_url(w, typed);
  const FT_SPEC before = gDEFAULT_DIR;
  FT_SPEC start{};
  if (typed[0] && QX_FS_OBJ_OBJURL_TO_FSPEC(typed, &start, 0, 0) && FT_DIR_EXISTS(&start)) gDEFAULT_DIR = start;
  FT_SPEC picked{};
  Boolean ok;
  if (rec->kind == kQX_STDDLG_OBJURL_KIND_FOLDER) {
    ok = FT_GET_DIRECTORY(&picked);
  } else {
    Str255 prompt;
    STR_COPY(prompt, GETRESSTR(kStrings, kFilePrompt));
    ok = FT_SFOPEN(&picked, prompt, FOURCC("    "), nullptr);
  }
  if (!ok) {
    gDEFAULT_DIR = before;  // a cancelled pick remembers no place
    return;
  }
  char url[kQX_OBJURL_CAPACITY] = {};
  if (!QX_FS_OBJ_OBJURL_FROM_FSPEC(&picked, url, rec->kind == kQX_STDDLG_OBJURL_KIND_FOLDER ? 2 : 1)) return;
  _QX_STDDLG_ASK_OBJURL_HOOK_CLEAR_ELEMENTS(w);
  std::memcpy(rec->url, url, sizeof url);
  _QX_STDDLG_ASK_OBJURL_HOOK_OBJECT_TO_ELEMENTS(w, rec->url);
}

// OK: the whole-URL field as typed, less any password part, which goes to the credentials.
void confirm(QX_WINDOW *w, QX_STDDLG_OBJURL_REC *rec) {
  // A field still being typed in reports its change when it loses the focus: the key typed
  // last reaches the whole URL before it is taken.
  QX_WIND_SETFOCUS(w, 0);
  char typed[kQX_OBJURL_CAPACITY];
  typed_url(w, typed);
  std::memcpy(rec->url, typed, sizeof typed);
  if (!QX_FS_OBJ_OBJURL_STORE_PASSWORD(rec->url)) {
    // Not storable (no host or share): the password must not stay in the text either.
    QX_FS_OBJ_OBJURL_SET_VAL(rec->url, kQX_OBJURL_PASSWORD, QXP(""));
    QX_CORE_MESSAGE(QXP("Location password not kept: no host or share"), paramErr, nullptr, QXP("QX"), 0,
                  kQX_MSG_KIND_WARNING);
  }
  if (rec->password[0] && !QX_FS_OBJ_OBJURL_SET_PASSWORD(rec->url, rec->password))
    QX_CORE_MESSAGE(QXP("Location password not kept: no host or share"), paramErr, nullptr, QXP("QX"), 0,
                  kQX_MSG_KIND_WARNING);
  QX_DLG_DONE(w, 1);
}

}  // namespace

void _QX_STDDLG_ASK_OBJURL_HOOK_CLEAR_ELEMENTS(QX_WINDOW *window) {
  for (const KeyField &f : kKeyFields)
    if (f.key != kQX_OBJURL_PASSWORD) set_text(window, f.item, QXP(""));
  set_whole(window, "");
}

void _QX_STDDLG_ASK_OBJURL_HOOK_OBJECT_TO_ELEMENTS(QX_WINDOW *window, const char *url) {
  for (const KeyField &f : kKeyFields) {
    if (f.key == kQX_OBJURL_PASSWORD) continue;  // never shown from a URL
    Str255 value;
    if (QX_FS_OBJ_OBJURL_GET_VAL(url, f.key, kQX_OBJURL_FORM_COLON, value)) set_text(window, f.item, value);
  }
  set_whole(window, url);
}

u8 QX_STDDLG_ASK_OBJURL(char *url, ConstStringPtr title, s32 kind) {
  if (!url) return 0;
  auto *rec = new QX_STDDLG_OBJURL_REC{};
  const size_t n = strnlen(url, kQX_OBJURL_CAPACITY - 1);
  std::memcpy(rec->url, url, n);
  // An old text may still carry a password: it is neither shown nor handed back.
  QX_FS_OBJ_OBJURL_SET_VAL(rec->url, kQX_OBJURL_PASSWORD, QXP(""));
  STR_COPY_MAX(rec->title, title ? title : GETRESSTR(kStrings, kDefaultTitle), 63);
  rec->kind = kind;
  const u8 result = QX_DLG_DO(kQX_STDDLG_OBJURL_DIALOG, kQX_VIEW_KIND_DIALOG, _QX_STDDLG_ASK_OBJURL_HOOK, rec);
  if (result == 1) std::memcpy(url, rec->url, kQX_OBJURL_CAPACITY);
  secret::wipe(rec->password, sizeof rec->password);
  delete rec;
  return result == 1 ? 1 : 0;
}

s32 _QX_STDDLG_ASK_OBJURL_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                               void *hookData) {
  auto *rec = static_cast<QX_STDDLG_OBJURL_REC *>(hookData);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      make_fields(window, rec);
      return 0;
    case kQX_WIND_MSG_VALUE_CHANGED:
      if (p2 != 1) return 0;  // the program's own changes
      if (const KeyField *f = field_for(index)) {
        key_changed(window, rec, *f);
        return 0;
      }
      break;
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kOkItem) {
        confirm(window, rec);
        return 0;
      }
      if (index == kCancelItem) {
        QX_DLG_DONE(window, 0);
        return 0;
      }
      if (index == kBrowseItem) {
        browse(window, rec);
        return 0;
      }
      break;
    default:
      break;
  }
  return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
}
