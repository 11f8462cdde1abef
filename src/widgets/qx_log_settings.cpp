// The log settings dialog and the page it hosts.
#include "qx_log_settings.h"

#include <algorithm>
#include <cstring>

#include "qx_core.h"
#include "qx_dirs.h"
#include "qx_dlg.h"
#include "qx_elems.h"
#include "qx_files.h"
#include "qx_mem.h"
#include "qx_npopup.h"
#include "qx_ntext.h"
#include "qx_pane.h"
#include "qx_questions.h"
#include "qx_res.h"
#include "qx_stdpane_internal.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

constexpr u32 kPaneFlags =
    kQX_PANE_FLAG_ELEMENT_RECT | kQX_PANE_FLAG_NO_TABS | kQX_PANE_FLAG_NO_FRAME | kQX_PANE_FLAG_KEEP_PAGES;
// The limit is applied twice: the text field gets it as its maximum length, and
// _QX_LOG_SETTINGS_FIX_NAME cuts to it again after repairing the name.
constexpr u8 kNameMax = 26;
constexpr s16 kTitleMax = 63;
constexpr s32 kObjUrlMode = 2;
enum : s16 { kName = 1, kFolder = 2, kNewFiles = 3, kPeriod = 4, kDelete = 5, kRetention = 6 };
enum : s16 { kOk = 1, kCancel = 2, kHost = 3 };
enum : s16 { kTitleString = 1, kNameTitle = 3, kExistsQuestion = 4, kFolderPrompt = 5 };
constexpr s16 kPeriodMenu = 2014, kRetentionMenu = 2015;
// fill_page clamps the stored indexes to this range before it sets the popups, so a stored 0 is
// shown as item 1 and a stored 9 as item 6.
constexpr s32 kFirstIndex = 1, kLastIndex = 6;  // the items of both menus

// Lives on the stack of QX_LOG_SETTINGS_EDIT_DIALOG for the length of the modal run. The hosted
// element points at copy, so edits made on the page land there and not in the caller's record.
struct DialogState {
  QX_LOG_SETTINGS copy;
  u32 enable;
  ConstStringPtr title;
  QX_LOG_SETTINGS_ELEMENT *element;
};

void set_enabled(QX_WINDOW *w, s16 index, bool on) { QX_ELEMENT_SETSTATE(w, index, on ? 1 : 0); }

// A popup needs both its enable bit and its check box. With enable 0x4 and newFilePerPeriod 0, the
// new-files box can be clicked but the period popup stays off until the box is checked. This must
// run again after either box changes.
void apply_enables(QX_WINDOW *w, const QX_LOG_SETTINGS_ELEMENT *e) {
  const QX_LOG_SETTINGS &s = *e->settings;
  set_enabled(w, kName, e->enable & kQX_LOG_ENABLE_NAME);
  set_enabled(w, kFolder, e->enable & kQX_LOG_ENABLE_FOLDER);
  set_enabled(w, kNewFiles, e->enable & kQX_LOG_ENABLE_PERIOD);
  set_enabled(w, kPeriod, (e->enable & kQX_LOG_ENABLE_PERIOD) && s.newFilePerPeriod);
  set_enabled(w, kDelete, e->enable & kQX_LOG_ENABLE_DELETE);
  set_enabled(w, kRetention, (e->enable & kQX_LOG_ENABLE_DELETE) && s.deleteOld);
}

void set_name(QX_WINDOW *w, ConstStringPtr name) {
  QX_ELEMENT_SETVAL_BY_TYPE(w, kName, kQX_VALTYPE_PSTRING, const_cast<u8 *>(name));
}

// The text field and both popups are made before any value is put into them. The enables come
// last, since they depend on the check box flags in the settings.
void fill_page(QX_WINDOW *w, QX_LOG_SETTINGS_ELEMENT *e) {
  const QX_LOG_SETTINGS &s = *e->settings;
  Str255 title;
  GET_IND_STRING(title, kQX_LOG_SETTINGS_STRINGS, kNameTitle);
  N_TN_INIT(nullptr, w, kName, title, kN_TN_TYPE_TEXT, 0, nullptr, nullptr, 0, 1, kNameMax);
  N_POPUP *period = e->periodPopup = N_PU_INIT(nullptr, kPeriodMenu, w, kPeriod, 0);
  N_POPUP *retention = e->retentionPopup = N_PU_INIT(nullptr, kRetentionMenu, w, kRetention, 0);
  set_name(w, s.name);
  QX_ELEMENT_SETVAL(w, kNewFiles, s.newFilePerPeriod ? 1 : 0);
  QX_ELEMENT_SETVAL(w, kDelete, s.deleteOld ? 1 : 0);
  N_PU_SETVAL(period, u16(std::clamp<s32>(s.periodIndex, kFirstIndex, kLastIndex)));
  N_PU_SETVAL(retention, u16(std::clamp<s32>(s.retentionIndex, kFirstIndex, kLastIndex)));
  // This loop relies on the element numbers running from kName to kRetention without a gap.
  for (s16 i = kName; i <= kRetention; ++i) QX_WIND_ADD_FOCUS(w, i);
  apply_enables(w, e);
}

// A file of that name already in the log folder is reused only when the user says so.
bool may_use_name(const QX_LOG_SETTINGS &s, ConstStringPtr name) {
  FT_SPEC file{};
  // The folder lookup gets a copy that carries the new name, because the real settings must keep
  // the old name until this one is accepted.
  QX_LOG_SETTINGS probe = s;
  STR_COPY_MAX(probe.name, name, 32);
  // Without a log folder there is no file to clash with, so the name is accepted.
  if (!_QX_LOG_FOLDER(&probe, &file)) return true;
  Str255 fileName;
  STR_COPY(fileName, name);
  STR_ADD(fileName, QXP(".txt"));
  // The name goes in after the lookup has filled the folder part. For the log name Server the file
  // tested is Server.txt.
  STR_COPY(file.name, fileName);
  if (!FT_FILE_EXISTS(&file)) return true;
  Str255 question;
  GET_IND_STRING(question, kQX_LOG_SETTINGS_STRINGS, kExistsQuestion);
  const QX_QUESTION_PROCS *q = QX_QUESTIONS();
  return q->AskQuestion ? q->AskQuestion(question) != 0 : true;
}

// An empty or declined name falls back to the stored one. The result is written to both the record
// and the field, so the user sees the repaired name that is in force.
void name_changed(QX_WINDOW *w, QX_LOG_SETTINGS_ELEMENT *e) {
  Str255 typed{}, name;
  QX_ELEMENT_GETVAL_BY_TYPE(w, kName, kQX_VALTYPE_PSTRING, typed);
  _QX_LOG_SETTINGS_FIX_NAME(typed, name);
  if (!name[0] || !may_use_name(*e->settings, name)) STR_COPY(name, e->settings->name);
  STR_COPY_MAX(e->settings->name, name, 32);
  set_name(w, name);
}

// The question works on a local buffer, so declining it leaves the stored folder unchanged.
// Without an AskObjUrl procedure the button does nothing.
void choose_folder(QX_LOG_SETTINGS_ELEMENT *e) {
  const QX_QUESTION_PROCS *q = QX_QUESTIONS();
  if (!q->AskObjUrl) return;
  Str255 prompt;
  GET_IND_STRING(prompt, kQX_LOG_SETTINGS_STRINGS, kFolderPrompt);
  char url[sizeof e->settings->folderURL];
  std::memcpy(url, e->settings->folderURL, sizeof url);
  if (q->AskObjUrl(url, prompt, kObjUrlMode)) {
    // Forces a terminator into the last byte, so the stored URL ends within its array whatever the
    // procedure wrote.
    url[sizeof url - 1] = 0;
    std::memcpy(e->settings->folderURL, url, sizeof url);
  }
}

}  // namespace

void _QX_LOG_SETTINGS_FIX_NAME(ConstStringPtr typed, StringPtr out) {
  Str255 s;
  STR_COPY(s, typed ? typed : QXP("").b);
  while (s[0] && (s[s[0]] == ' ' || s[s[0]] == '\r' || s[s[0]] == '\n')) --s[0];
  // Web.log becomes Web, and a name that starts with a dot becomes empty, which name_changed then
  // replaces with the stored name.
  for (u8 i = 1; i <= s[0]; ++i)
    if (s[i] == '.') {
      s[0] = u8(i - 1);
      break;
    }
  // The repair comes before the length cut, so the limit holds even if the repair changes the
  // length.
  FT_FIX_FILENAME(s);
  if (s[0] > kNameMax) s[0] = kNameMax;
  STR_COPY(out, s);
}

// Carries the page's edits straight into the settings record as they happen; there is no separate
// step that collects the values at the end.
s32 _QX_LOG_SETTINGS_ELEMENT_PANE_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element,
                                       void *ptr, void *hookData) {
  auto *e = static_cast<QX_LOG_SETTINGS_ELEMENT *>(hookData);
  if (!e || !e->settings) return 0;
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      e->page = w;
      fill_page(w, e);
      return 0;
    case kQX_WIND_MSG_CLOSED:
      // Forgets the page only if it is the window now closing.
      if (e->page == w) e->page = nullptr;
      e->periodPopup = e->retentionPopup = nullptr;  // the elements owned them
      return 0;
    case kQX_WIND_MSG_VALUE_CHANGED:
      switch (index) {
        case kName:
          if (p2 == 1) name_changed(w, e);  // the page's own repair is no user change
          return 0;
        case kNewFiles:
          e->settings->newFilePerPeriod = QX_ELEMENT_GETVAL(w, kNewFiles) ? 1 : 0;
          apply_enables(w, e);
          return 0;
        case kDelete:
          e->settings->deleteOld = QX_ELEMENT_GETVAL(w, kDelete) ? 1 : 0;
          apply_enables(w, e);
          return 0;
        case kPeriod: e->settings->periodIndex = N_PU_GETVAL(e->periodPopup); return 0;
        case kRetention: e->settings->retentionIndex = N_PU_GETVAL(e->retentionPopup); return 0;
        default: return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
      }
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kFolder) {
        choose_folder(e);
        return 0;
      }
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
  }
}

// The settings are borrowed and written to while the page is in use, so they must outlive the
// element. The caller ends it with QX_LOG_SETTINGS_ELEMENT_REMOVE.
QX_LOG_SETTINGS_ELEMENT *QX_LOG_SETTINGS_ELEMENT_ADD(QX_WINDOW *window, s16 element, QX_LOG_SETTINGS *settings,
                                                    u32 enable) {
  if (!window || !settings) return nullptr;
  auto *e = mem_new_cleared<QX_LOG_SETTINGS_ELEMENT>();
  if (!e) return nullptr;
  // These fields are filled before the pane is made, because the page hook receives e and reads
  // settings and enable when the page opens.
  e->window = window;
  e->settings = settings;
  e->enable = enable;
  if (!qx_stdpane::make_one_page_pane(&e->pane, window, u16(element), kPaneFlags, QXP("Log settings element"),
                                      u16(kQX_LOG_SETTINGS_PAGE), _QX_LOG_SETTINGS_ELEMENT_PANE_HOOK, e))
    MEM_DISPOSE_PTR(&e);
  return e;
}

void QX_LOG_SETTINGS_ELEMENT_REMOVE(QX_LOG_SETTINGS_ELEMENT **element) {
  if (!element || !*element) return;
  QX_LOG_SETTINGS_ELEMENT *e = *element;
  // The pane goes before the record, since its page hook still uses the record as hook data while
  // the page closes.
  QX_PANE_KILL(e->pane);
  MEM_DISPOSE_PTR(element);
}

s32 _QX_LOG_SETTINGS_DIALOG_HOOK(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                                 void *hookData) {
  auto *d = static_cast<DialogState *>(hookData);
  if (!d) return 0;
  switch (message) {
    case kQX_WIND_MSG_OPEN: {
      Str255 title;
      if (d->title && d->title[0])
        STR_COPY_MAX(title, d->title, kTitleMax);
      else
        GET_IND_STRING(title, kQX_LOG_SETTINGS_STRINGS, kTitleString);
      QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, title);
      d->element = QX_LOG_SETTINGS_ELEMENT_ADD(w, kHost, &d->copy, d->enable);
      // A page that could not be made is reported with 1 instead of 0.
      return d->element ? 0 : 1;
    }
    case kQX_WIND_MSG_ELEMENT_HIT:
      if (index == kOk || index == kCancel) {
        QX_DLG_DONE(w, index == kOk ? 1 : 0);
        return 1;
      }
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
    case kQX_WIND_MSG_CLOSE:
      QX_DLG_DONE(w, 0);
      return 1;
    case kQX_WIND_MSG_CLOSING:
      // The element is removed while the dialog's window and DialogState still exist; both are
      // needed by the page as it closes.
      QX_LOG_SETTINGS_ELEMENT_REMOVE(&d->element);
      return 0;
    default:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
  }
}

u8 QX_LOG_SETTINGS_EDIT_DIALOG(ConstStringPtr title, QX_LOG_SETTINGS *settings, u32 enable) {
  if (!settings) return 0;
  DialogState d{};
  d.copy = *settings;
  d.enable = enable;
  d.title = title;
  // The caller's record is overwritten only after a nonzero result, the value the hook passes to
  // QX_DLG_DONE for OK. Cancel and the close box pass 0 and leave it unchanged.
  if (!QX_DLG_DO(kQX_LOG_SETTINGS_DIALOG, 16, _QX_LOG_SETTINGS_DIALOG_HOOK, &d)) return 0;
  *settings = d.copy;
  return 1;
}
