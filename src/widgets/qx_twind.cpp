// Text windows: creation, the size rule, scroll bars in step with the text, the window hook,
// saving and loading with the styles in the resource fork, and the menu commands.
#include "qx_twind.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dlg.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_elems.h"
#include "qx_files_io.h"
#include "qx_fonts.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_menus.h"
#include "qx_print.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_texte.h"
#include "qx_view.h"
#include "res.h"
#include "res_compile.h"

// Keeps a styled text area, two scroll bars and a per-window record in step inside one window.
// TW_NEW builds the set and hangs the record on the window as hook data; after that _TW_HOOK
// receives the window's messages, offers them to the caller's own hook and passes the rest to
// own_messages. _TW_CLEANUP computes the layout, and code that changes the text or its size calls
// TW_UPDATESCROLLS to refresh the bars. The flag below is set while a bar is being tracked, so the
// bars move the text only then. On the way out the closing message kills the editor and the later
// closed message frees the record, so code in between must expect a null editor.
u8 gINSCROLL = 0;

namespace {

constexpr s16 kTextStrings = 2000;    // 6 default file name, 19 save prompt
constexpr s16 kButtonStrings = 2055;  // 1-3 modal editor buttons, 7-9 help window buttons
constexpr s16 kHelpText = 2000, kHelpStrings = 2050;  // the help text and its title (1)
// Element indexes inside the window. modal_text_window removes the layout's elements from 4
// upwards, so these three must stay below that.
constexpr u16 kTextElement = 1, kVBarElement = 2, kHBarElement = 3;
constexpr s16 kMaxPageWidth = 1000;
constexpr s16 kEditMenu = 130;


// Null for a window that is not a text window as well as for one whose editor is already killed;
// callers need just the one test.
QX_TEXTED *editor_of(QX_WINDOW *w) {
  QX_TEXT_WINDOW *t = TW_GET(w);
  return t ? t->editor : nullptr;
}

bool document_like(const QX_WINDOW *w) { return w->flags & kQX_WIND_FLAG_NO_REOPEN; }
bool modified(const QX_WINDOW *w) { return w->flags & kQX_WIND_FLAG_MODIFIED; }
void set_modified(QX_WINDOW *w, bool on) {
  if (on)
    w->flags |= kQX_WIND_FLAG_MODIFIED;
  else
    w->flags &= ~kQX_WIND_FLAG_MODIFIED;
}

// Marks the text element as focused (1) or not (0). The callers pair it with QX_TEXTED_FOCUS and
// QX_TEXTED_DEFOCUS, so that the element and the engine agree.
void set_sub_kind(QX_WINDOW *w, u16 kind) {
  if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, kTextElement)) e->subKind = kind;
}

void scroll_to(QX_TEXT_WINDOW *t, u16 h, u16 v) {
  if (t->editor) QX_TEXTED_SET_SCROLL(t->editor, h, v);
}

// Carries the bars' values to the text, both at once, whichever bar moved. Outside the tracking in
// element_hit the flag is 0 and the call does nothing, so values set by TW_UPDATESCROLLS cannot
// come back as a scroll.
void bar_proc(N_SLIDER *bar) {
  if (!gINSCROLL || !bar || !bar->element || !bar->element->window) return;
  QX_TEXT_WINDOW *t = TW_GET(bar->element->window);
  if (t) scroll_to(t, u16(N_SL_GETVAL(&t->hBar)), u16(N_SL_GETVAL(&t->vBar)));
}

// For a read-only window the answer 1 hands the key back before the engine sees it, arrow keys
// included. The changed event comes after the edit, so the bars are measured against the new text;
// a change in a read-only window refreshes the bars but does not mark it modified.
s32 key_filter(QX_TEXTED *, s16 event, u16 *, void *user) {
  auto *w = static_cast<QX_WINDOW *>(user);
  QX_TEXT_WINDOW *t = TW_GET(w);
  if (!t) return 0;
  if (event == kQX_TEXTED_EVENT_KEY) return t->readOnly ? 1 : 0;
  TW_UPDATESCROLLS(w);
  if (!t->readOnly) set_modified(w, true);
  return 0;
}

// Draws a ring two pixels wide just outside textRect: with textRect.left at 5 the frame starts at
// 3 and the 2-pixel pen fills columns 3 and 4. Losing the focus paints the same ring in the area's
// background colour, which erases it; an element without the quiet-focus flag gets the background
// colour in both cases. The pen size goes back to 1 before the context is left.
void hilite(QX_ELEMENT *e, u8 focused) {
  QX_WINDOW *w = e ? e->window : nullptr;
  QX_TEXT_WINDOW *t = TW_GET(w);
  if (!t || !t->editor || !w->view) return;
  QX_GDI *gdi = &w->view->gdi;
  QX_GDI_SAVE save;
  GDI_ENTER(gdi, &save);
  Rect r = t->textRect;
  DRW_INSETRECT(&r, -2, -2);
  GDI_SET_PENSIZE(gdi, 2, 2);
  if (focused && (e->flags & kQX_ELEM_FLAG_QUIET_FOCUS))
    GDI_SET_HILITE_RGB(gdi);
  else
    GDI_SET_FORE_RGB(gdi, t->editor->backColor.red, t->editor->backColor.green, t->editor->backColor.blue);
  DRW_FRAME_RECT(gdi, &r);
  GDI_SET_PENSIZE(gdi, 1, 1);
  GDI_LEAVE(gdi, &save);
}

void title_of(QX_WINDOW *w, StringPtr out) {
  // Makes the result an empty Pascal string should the property call write nothing, so that
  // callers can test the length byte.
  out[0] = 0;
  QX_VIEW_GET_PROPERTY(w->view, kQX_VIEW_PROP_TITLE, out);
}

// The file's name for a target not named yet: the title, else the default name.
void name_target(QX_WINDOW *w, FT_SPEC *target) {
  if (target->name[0]) return;
  Str255 title;
  title_of(w, title);
  if (!title[0]) GET_IND_STRING(title, kTextStrings, 6);
  STR_COPY_MAX(target->name, title, 255);
}

// False when the user chose no file and also when no save question is installed; save then reports
// no_file.
bool ask_file(FT_SPEC *target) {
  Str255 prompt;
  GET_IND_STRING(prompt, kTextStrings, 19);
  return QX_QUESTIONS()->AskSaveFile && QX_QUESTIONS()->AskSaveFile(target, prompt);
}

// ---- styles in the resource fork --------------------------------------------------------------

std::vector<u8> read_fork(const FT_SPEC *spec, bool rsrc) {
  std::vector<u8> bytes;
  FT_FILEREF *ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(spec, &ref, rsrc ? 1 : 0) || !ref) return bytes;
  const u64 size = FT_GET_EOF(ref);
  if (size > 0 && size < (u64(1) << 31)) {
    bytes.resize(size_t(size));
    if (!FT_R_READOBJ(ref, u32(size), bytes.data())) bytes.clear();
  }
  FT_R_CLOSE(&ref);
  return bytes;
}

// Every resource of a resource file in memory except the one replaced.
void keep_other_resources(const std::vector<u8> &fork, std::vector<rescomp::Resource> *out) {
  if (fork.empty()) return;
  const s16 ref = RES_OPEN_MEMORY(fork.data(), fork.size(), "text styles");
  if (ref <= 0) return;
  // The Get1 and Count1 calls look in the current resource file alone, so the memory file is made
  // current for the walk and the former one is put back before it is closed.
  const s16 was = CurResFile();
  UseResFile(ref);
  for (s16 t = 1; t <= Count1Types(); ++t) {
    OSType type = 0;
    if (!Get1IndType(&type, t)) continue;
    UseResFile(ref);
    for (s16 i = 1; i <= Count1Resources(type); ++i) {
      ResHandle h = Get1IndResource(type, i);
      if (!h) continue;
      rescomp::Resource r;
      Str255 name;
      GetResInfo(h, &r.id, &r.type, name);
      // The old style resource is left out because save_styles appends a fresh one with the same
      // type and id; keeping both would put a duplicate into the fork.
      if (!(r.type == kTW_STYLES_TYPE && r.id == kTW_STYLES_ID)) {
        r.named = name[0] != 0;
        r.name.assign(reinterpret_cast<const char *>(name + 1), name[0]);
        const u8 *data = h->data;
        // The bytes are copied before ReleaseResource, since the handle's data is gone after it.
        r.data.assign(data, data + RES_HANDLE_SIZE(h));
        out->push_back(std::move(r));
      }
      ReleaseResource(h);
    }
  }
  UseResFile(was);
  CloseResFile(ref);
}

// The styles go into the resource fork; a fork that cannot be written only loses them.
void save_styles(QX_TEXT_WINDOW *t, const FT_SPEC *target, u32 creator) {
  TEHandle te = t->editor->te;
  if (!te) return;
  // The scrap call collects the styles of the current selection, so the selection is widened to
  // the whole text for that one call. The fields are set directly rather than through the engine's
  // select call, which would redraw the highlight, and they are restored before any return.
  const s32 start = te->selStart, end = te->selEnd;
  te->selStart = 0, te->selEnd = te->teLength;
  StScrpHandle scrap = TEGetStyleScrapHandle(te);
  te->selStart = start, te->selEnd = end;
  if (!scrap) return;
  std::vector<rescomp::Resource> resources;
  // The write below replaces the fork as a whole, so the target's other resources are read first
  // and written back together with the styles.
  keep_other_resources(read_fork(target, true), &resources);
  rescomp::Resource styl;
  styl.type = kTW_STYLES_TYPE;
  styl.id = kTW_STYLES_ID;
  styl.data = QX_TEXTED_STYLES_ENCODE(*scrap);
  TEDisposeStyleScrap(scrap);
  resources.push_back(std::move(styl));
  std::vector<u8> bytes;
  std::string why;
  if (!rescomp::write(resources, bytes, why)) return;
  FT_FILEREF *ref = nullptr;
  if (!FT_W_OPEN_EXTENDED2(target, creator, FOURCC("TEXT"), &ref, 1, 0, 0) || !ref) return;
  FT_W_WRITEOBJ(ref, u32(bytes.size()), bytes.data());
  FT_W_CLOSE_EXTENDED(&ref);
}

// Why a save did not happen, for the message that keeps the window open.
enum class SaveResult { saved, no_file, no_memory, not_written };

// Writes the text, then the styles, and clears the modified mark once the text is safely closed.
// An unmodified window counts as saved without touching the disk, which is why save_as sets the
// mark first. With a null spec the window's own file is the target; another spec becomes the
// window's file after the text is written.
SaveResult save(QX_WINDOW *w, FT_SPEC *spec, u32 creator) {
  QX_TEXT_WINDOW *t = TW_GET(w);
  if (!t || !t->editor) return SaveResult::not_written;
  if (!modified(w)) return SaveResult::saved;
  FT_SPEC *target = spec ? spec : &t->file;
  if (!target->name[0]) {
    name_target(w, target);
    if (!ask_file(target)) {
      // The proposed name is taken out again, because a non-empty name means that the file was
      // chosen; left in place, the next save would write there without asking.
      target->name[0] = 0;
      return SaveResult::no_file;
    }
  }
  const u32 length = QX_TEXTED_COUNT_TEXT(t->editor);
  // An empty text still gets a one-byte block, so a null result can mean nothing but lack of
  // memory. The write is then skipped, and the file ends up with no text.
  void *block = MEM_NEW_PTR(length ? length : 1, kMEM_FLAG_ALLOC);
  if (!block) return SaveResult::no_memory;
  QX_TEXTED_GET_TEXT(t->editor, block, length, 0);
  FT_FILEREF *ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(target, creator, FOURCC("TEXT"), &ref, 0, 0) || !ref) {
    MEM_DISPOSE_PTR(&block);
    return SaveResult::not_written;
  }
  // The file is closed even when the write failed, and a failing close counts as a failed save as
  // well.
  const bool written = length == 0 || FT_W_WRITEOBJ(ref, length, block);
  const bool closed = FT_W_CLOSE_EXTENDED(&ref);
  MEM_DISPOSE_PTR(&block);
  if (!written || !closed) return SaveResult::not_written;
  if (target != &t->file) FT_FSSpec_COPY(target, &t->file);
  // Comes after the text file is closed and has no say in the result: a text whose styles could
  // not be stored is still reported as saved.
  save_styles(t, target, creator);
  QX_VIEW_SET_PROPERTY(w->view, kQX_VIEW_PROP_TITLE, 0, target->name);
  set_modified(w, false);
  return SaveResult::saved;
}

// A close that would lose the text keeps the window and says why.
void report_kept(QX_WINDOW *w, SaveResult why) {
  Str255 title;
  title_of(w, title);
  const char *text = why == SaveResult::no_file     ? "Text not saved (no file chosen); the window stays open"
                     : why == SaveResult::no_memory ? "Text not saved (no memory); the window stays open"
                                                    : "Text not saved (the file could not be written); the window stays open";
  // The code -108 is the classic Mac OS number for a full memory (memFullErr); the other reasons
  // share -1.
  QX_CORE_ERROR(QXP(text), why == SaveResult::no_memory ? -108 : -1, title);
}

// Answer 1 saves, 3 keeps the window, and any other answer closes it without saving; with no
// question installed the code acts as if 1 had been given. A save that fails, or that the user
// leaves without choosing a file, keeps the window open. After QX_WIND_KILL neither w nor t may be
// used, since the closed message has freed the record.
s32 close_window(QX_WINDOW *w, QX_TEXT_WINDOW *t) {
  if (document_like(w) && !t->readOnly && modified(w)) {
    Str255 title;
    title_of(w, title);
    const u8 answer = QX_QUESTIONS()->AskDocClose ? QX_QUESTIONS()->AskDocClose(title) : 1;
    if (answer == 3) return 1;
    if (answer == 1) {
      const SaveResult r = save(w, nullptr, ap.creator);
      if (r != SaveResult::saved) {
        report_kept(w, r);
        return 1;
      }
    }
  }
  QX_WIND_KILL(w);
  return 1;
}

// The focus comes first so that the click lands in an active engine. The bars are refreshed
// afterwards because dragging a selection can scroll the text. Without a point the area just takes
// the focus.
void click_text(QX_WINDOW *w, QX_TEXT_WINDOW *t, void *ptr) {
  QX_TEXTED_FOCUS(t->editor);
  if (ptr) QX_TEXTED_CLICK(t->editor, *static_cast<Point *>(ptr));
  TW_UPDATESCROLLS(w);
}

void save_as(QX_WINDOW *w, QX_TEXT_WINDOW *t) {
  const bool was = modified(w);
  // save returns at once for an unmodified window, so the mark is forced on to get the file
  // written under its new name.
  set_modified(w, true);
  // The dialog works on a copy, so cancelling it leaves the window's file as it was.
  FT_SPEC target = t->file;
  name_target(w, &target);
  if (ask_file(&target)) {
    t->file = target;
    if (save(w, &t->file, ap.creator) != SaveResult::saved) report_kept(w, SaveResult::not_written);
  }
  set_modified(w, was);
}

s32 element_hit(QX_WINDOW *w, QX_TEXT_WINDOW *t, s16 index, void *ptr) {
  if (index == kTextElement) {
    click_text(w, t, ptr);
  } else if (index == kVBarElement || index == kHBarElement) {
    // Opens bar_proc for the length of the tracking, so that the text follows the bar while the
    // button is held.
    gINSCROLL = 1;
    N_SL_HANDLE(index == kVBarElement ? &t->vBar : &t->hBar);
    gINSCROLL = 0;
  } else if (w->flags & kQX_WIND_FLAG_MODAL) {
    // The button fields are 0 when the window has no such button, so each is tested before it is
    // compared with the index.
    if (t->okButton && index == t->okButton) {
      QX_DLG_DONE(w, 1);
    } else if (t->saveAsButton && index == t->saveAsButton) {
      save_as(w, t);
    } else if (t->printButton && index == t->printButton) {
      Str255 title;
      title_of(w, title);
      QX_PRINT(QX_PRINT_TEXTED_PROC, title, t->editor);
    }
  }
  return 0;
}

// The text takes dropped text with its styles; a read-only one takes none.
void take_drops(QX_WINDOW *w, bool on) {
  for (u32 flavor : {kQX_FLAVOR_TEXT, kQX_FLAVOR_STYLE}) {
    if (on) QX_DRAG_ADD_ELEMENT_FLAVOR(w, kTextElement, flavor);
    else QX_DRAG_REMOVE_ELEMENT_FLAVOR(w, kTextElement, flavor);
  }
}

// Kills the editor while the window still exists and clears the pointer, which the other functions
// test. The record itself stays until the closed message. A window that served as the core's
// message window is also taken out of that role, so nothing keeps pointing at it.
void closing(QX_WINDOW *w, QX_TEXT_WINDOW *t) {
  take_drops(w, false);
  QX_TEXTED_KILL(t->editor);
  t->editor = nullptr;
  for (u16 i : {kVBarElement, kHBarElement})
    if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, i)) QX_ELEMENT_UNUSE(e);
  if (gCORE && ap.msgWindow == w) ap.msgWindow = nullptr;
}

// The window's own answers, reached when the caller's hook returned 0. Between the closing and the
// closed message t->editor is null, so cases that need an editor either test it or call a function
// that accepts null.
s32 own_messages(QX_WINDOW *w, QX_TEXT_WINDOW *t, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr) {
  // Idle comes every frame and asks nothing here: answered before the switch's table is read.
  if (message == kQX_WIND_MSG_IDLE) return 0;
  switch (message) {
    case kQX_WIND_MSG_CLOSE:
      return close_window(w, t);
    case kQX_WIND_MSG_ZOOM:
      return QX_WIND_HANDLE_STD_EVENT(w, message, p2, index, element, ptr);
    case kQX_WIND_MSG_ACTIVATE:
      QX_ELEMENT_SETSTATE(w, kVBarElement, 1);
      QX_ELEMENT_SETSTATE(w, kHBarElement, 1);
      if (document_like(w)) {
        QX_TEXTED_FOCUS(t->editor);
        set_sub_kind(w, 1);
      }
      return 0;
    case kQX_WIND_MSG_DEACTIVATE:
      QX_ELEMENT_SETSTATE(w, kVBarElement, 0);
      QX_ELEMENT_SETSTATE(w, kHBarElement, 0);
      set_sub_kind(w, 0);
      QX_TEXTED_DEFOCUS(t->editor);
      return 0;
    case kQX_WIND_MSG_DRAW:
      if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(w->elements, kTextElement))
        QX_VIEW_SHADOWRECT(w->view, &e->bounds, 1, 0, 1);
      QX_TEXTED_DRAW(t->editor);
      return 0;
    case kQX_WIND_MSG_ELEMENT_HIT:
      return t->editor ? element_hit(w, t, index, ptr) : 0;
    case kQX_WIND_MSG_FOCUS_IN:
    case kQX_WIND_MSG_FOCUS_OUT:
      if (index != kTextElement) return 0;
      if (message == kQX_WIND_MSG_FOCUS_IN)
        QX_TEXTED_FOCUS(t->editor);
      else
        QX_TEXTED_DEFOCUS(t->editor);
      set_sub_kind(w, message == kQX_WIND_MSG_FOCUS_IN ? 1 : 0);
      return 0;
    case kQX_WIND_MSG_CLOSED:
      // The window's pointer is cleared before the record is freed, so a later TW_GET on this
      // window gives null instead of a stale record.
      w->hookData = nullptr;
      MEM_DISPOSE_PTR(&t);
      return 0;
    case kQX_WIND_MSG_CLOSING:
      closing(w, t);
      return 0;
    case kQX_WIND_MSG_DROP:
      TW_UPDATESCROLLS(w);
      set_modified(w, true);
      return 0;
    case kQX_WIND_MSG_SELECT_ALL:
      if (!t->editor) return 0;
      // An area that is not focused takes the focus first, so that the selection is made in an
      // active engine and the element is marked to match.
      if (!QX_TEXTED_IS_FOCUSED(t->editor)) {
        QX_TEXTED_FOCUS(t->editor);
        set_sub_kind(w, 1);
      }
      QX_TEXTED_SET_SELECTION(t->editor, 0, QX_TEXTED_COUNT_TEXT(t->editor));
      return 0;
    case kQX_WIND_MSG_SAVE:
      // TW_FILEMENU works on the front text window rather than on w, so this relies on the
      // message's window being the front one.
      TW_FILEMENU(4);
      return 0;
    case kQX_WIND_MSG_SAVE_AS:
      TW_FILEMENU(5);
      return 0;
    case kQX_WIND_MSG_PRINT:
      QX_PRINT(QX_PRINT_TEXTED_PROC, t->file.name, t->editor);
      return 0;
    case kQX_WIND_MSG_PAGE_SETUP:
      TW_FILEMENU(6);
      return 0;
    case kQX_WIND_MSG_EXPORT:
      if (index == kTextElement) TW_FILEMENU(5);
      return 0;
    default:
      return 0;
  }
}

// The front document window, when it is a text window.
QX_WINDOW *front_text_window() {
  QX_WINDOW *w = QX_WIND_GET_TOP_WINDOW();
  return TW_GET(w) ? w : nullptr;
}

// Restyles the current selection; mode tells which fields of style count, so callers fill in just
// those and leave the rest zero.
void apply_style(QX_TEXT_WINDOW *t, QX_TEXTED_STYLE style, u32 mode) {
  u32 start = 0, end = 0;
  QX_TEXTED_GET_SELECTION(t->editor, &start, &end);
  QX_TEXTED_SET_STYLE(t->editor, start, end, style, mode);
}

}  // namespace


// The gate to the record: the window must still exist, carry this id and have _TW_HOOK as its
// hook. The hook test matters because hookData is cast without any other check. The result is null
// for a null window and after the closed message.
QX_TEXT_WINDOW *TW_GET(QX_WINDOW *window) {
  if (!window || !QX_WIND_EXISTS(window) || window->windowId != kTW_WINDOW_ID || window->hook != _TW_HOOK) return nullptr;
  return static_cast<QX_TEXT_WINDOW *>(window->hookData);
}

// Returns null when memory runs out or the window does not open. The record exists before the
// window because the open message already needs it. From a successful open onwards it belongs to
// the window, and nobody else may free it.
QX_WINDOW *TW_NEW(u16 dialogId, u32 viewKind, QX_WINDOW_HOOK hook, QX_WINDOW_SIZE_HOOK sizeHook, void *hookData) {
  auto *t = mem_new_cleared<QX_TEXT_WINDOW>();
  if (!t) return nullptr;
  t->hook = hook;
  t->sizeHook = sizeHook;
  t->hookData = hookData;
  t->pageWidth = kMaxPageWidth;
  t->topMargin = 1;
  // A refused open destroys the window, whose closed message frees the record.
  QX_WINDOW *w = QX_WIND_NEW_EXT(dialogId, viewKind, _TW_HOOK, t, 0, nullptr, 0);
  if (!w) return nullptr;
  // The bars, the size hook and the editor are set up after the window has opened, so the caller's
  // hook sees the open message while t->editor is still null.
  N_SL_INIT(&t->vBar, w, QXP("").b, kVBarElement, kN_SL_STYLE_V_SCROLL, 0, 0, bar_proc);
  N_SL_INIT(&t->hBar, w, QXP("").b, kHBarElement, kN_SL_STYLE_H_SCROLL, 0, 0, bar_proc);
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_SIZE_HOOK, 0, reinterpret_cast<void *>(_TW_CLEANUP));
  QX_ELEMENT *text = QX_ELEMENT_FIND_BY_INDEX(w->elements, kTextElement);
  if (text) {
    t->editor = QX_TEXTED_NEW(w->view, text, t->textRect, ap.fontNames[2], 0, ap.fontSizes[2], 5, key_filter, w);
    text->focusProc = hilite;
    take_drops(w, true);
  }
  // Ties both bars to the text element they scroll.
  for (u16 i : {kVBarElement, kHBarElement})
    if (QX_ELEMENT *bar = QX_ELEMENT_FIND_BY_INDEX(w->elements, i)) bar->linkedIndex = kTextElement;
  TW_UPDATESCROLLS(w);
  return w;
}

// Sets the id at the open message, before the caller's hook runs, so that this hook can already
// use TW_GET and the other calls on the window. A non-zero answer from the caller's hook ends the
// message here; a caller that answers the closing or closed message that way keeps the editor or
// the record from being released.
[[gnu::section(".text.sorted.idle_frame")]]
s32 _TW_HOOK(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *hookData) {
  auto *t = static_cast<QX_TEXT_WINDOW *>(hookData);
  if (!window || !t) return 0;
  if (message == kQX_WIND_MSG_OPEN) {
    window->windowId = kTW_WINDOW_ID;
    window->flags |= kQX_WIND_FLAG_NO_REOPEN;
  }
  if (t->hook)
    if (s32 r = t->hook(window, message, p2, index, element, ptr, t->hookData)) {
      // The window goes at once; its closed message must still free the record.
      if (message == kQX_WIND_MSG_OPEN) t->hook = nullptr;
      return r;
    }
  return own_messages(window, t, message, p2, index, element, ptr);
}

// Fits the proposed size to the limits, places the three elements and moves the editor along. It
// reads hookData directly instead of through TW_GET. modal_text_window and TW_SHOW_HANDY_ABOUT
// also call it by hand after changing topMargin, since the layout depends on that field.
u8 _TW_CLEANUP(QX_WINDOW *window, u16 *width, u16 *height) {
  QX_TEXT_WINDOW *t = static_cast<QX_TEXT_WINDOW *>(window ? window->hookData : nullptr);
  if (!t || !width || !height) return 1;
  u16 page = u16(t->pageWidth);
  if (document_like(window) && QX_PRINT_GET_PAGE_SIZE(&page)) {
    t->pageWidth = s16(page);
    if (*width > page) *width = page;
  } else {
    t->pageWidth = s16(std::min<u32>(*width, 0x7FFF));
  }
  if (*width < 100) *width = 100;
  if (*height < t->topMargin + 60) *height = u16(t->topMargin + 60);
  // This upper limit comes after the minimum of 100 and wins over it: without a page size a width
  // of 50 makes pageWidth 50, is raised to 100 and ends at 76. The caller's size hook runs last
  // and may override all the limits.
  if (*width > t->pageWidth + 26) *width = u16(t->pageWidth + 26);
  if (t->sizeHook) t->sizeHook(window, width, height);
  const s16 w = s16(*width), h = s16(*height), m = s16(t->topMargin);
  // Rectangles are top, left, bottom, right. For width 200, height 100 and margin 1 the vertical
  // bar is 2, 183, 82, 198, the horizontal bar 83, 2, 98, 182 and the text element 3, 3, 81, 181.
  const Rect vBar{s16(m + 1), s16(w - 17), s16(h - 18), s16(w - 2)};
  const Rect hBar{s16(h - 17), 2, s16(h - 2), s16(w - 18)};
  const Rect text{s16(m + 2), 3, s16(h - 19), s16(w - 19)};
  QX_ELEMENT_SETPOS_EXTENDED(window, kVBarElement, &vBar, 0);
  QX_ELEMENT_SETPOS_EXTENDED(window, kHBarElement, &hBar, 0);
  QX_ELEMENT_SETPOS_EXTENDED(window, kTextElement, &text, 0);
  if (QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(window->elements, kTextElement)) {
    e->flags |= kQX_ELEM_FLAG_IN_FOCUS_LIST;
    // Continuing that example, the focus rectangle becomes 0, 0, 83, 183, and textRect, two pixels
    // inside the element, is 5, 5, 79, 179. The two pixels between element and textRect are where
    // hilite draws its ring.
    Rect f = e->bounds;
    DRW_INSETRECT(&f, -3, -3);
    f.bottom = s16(f.bottom - 1);
    f.right = s16(f.right - 1);
    e->focusRect = f;
    t->textRect = e->bounds;
    DRW_INSETRECT(&t->textRect, 2, 2);
  }
  if (t->editor) {
    QX_TEXTED_SET_VIEW_RECT(t->editor, &t->textRect);
    TW_UPDATESCROLLS(window);
  }
  return 1;
}

// Copies the editor's scroll state into the bars, the opposite direction of bar_proc. It has to
// follow anything that changes the text, its styles or the window size. Without a live editor it
// does nothing.
void TW_UPDATESCROLLS(QX_WINDOW *window) {
  QX_TEXT_WINDOW *t = TW_GET(window);
  if (!t || !t->editor) return;
  u16 hMax = 0, vMax = 0, h = 0, v = 0;
  QX_TEXTED_GET_SCROLL_MAX(t->editor, &hMax, &vMax);
  QX_TEXTED_GET_SCROLL(t->editor, &h, &v);
  if (t->hBar.element) t->hBar.element->value = h;
  if (t->vBar.element) t->vBar.element->value = v;
  // One vertical page is the visible height in pixels, 74 for a textRect from 5 to 79, and never
  // below 0. The horizontal page is an integer quotient, so a text width of 0 must be kept away
  // from the division.
  N_SL_SETPAGESIZE(&t->vBar, u32(std::max(0, t->textRect.bottom - t->textRect.top)));
  const s32 textWidth = t->textRect.right - t->textRect.left;
  if (textWidth > 0) N_SL_SETPAGESIZE(&t->hBar, u32(t->pageWidth / textWidth));
  N_SL_SETMAX(&t->hBar, hMax);
  N_SL_SETMAX(&t->vBar, vMax);
  // When there is nothing to scroll sideways, the text is set to the positions the bars hold after
  // their new maximum.
  if (hMax == 0) scroll_to(t, u16(N_SL_GETVAL(&t->hBar)), u16(N_SL_GETVAL(&t->vBar)));
}

// Appends at the end and scrolls down to it, keeping the horizontal position. An append to a text
// beyond 32000 characters drops characters from its start, so offsets a caller remembered may no
// longer fit.
void TW_ADD_BUF(QX_WINDOW *window, const char *text, s32 length) {
  QX_TEXT_WINDOW *t = TW_GET(window);
  if (!t || !t->editor || !text || length <= 0) return;
  QX_TEXTED_SET_INSERT_TEXT(t->editor, text, u32(length), QX_TEXTED_COUNT_TEXT(t->editor));
  // Needed before the scroll: the bar's maximum read below must already count the new text. The
  // second call then shows the new position in the bars.
  TW_UPDATESCROLLS(window);
  u16 h = 0;
  QX_TEXTED_GET_SCROLL(t->editor, &h, nullptr);
  scroll_to(t, h, u16(t->vBar.element ? t->vBar.element->maximum : 0));
  TW_UPDATESCROLLS(window);
}

void TW_ADD_STRING(QX_WINDOW *window, ConstStringPtr text) {
  if (text) TW_ADD_BUF(window, reinterpret_cast<const char *>(text + 1), text[0]);
}

// Empties the text but keeps t->file, so text typed afterwards is saved to the same file without a
// question. The mark is cleared after the text is set, so a change event raised by that call
// cannot leave the window modified.
void TW_CLEAR(QX_WINDOW *window) {
  QX_TEXT_WINDOW *t = TW_GET(window);
  if (!t || !t->editor) return;
  QX_TEXTED_SET_TEXT(t->editor, nullptr, 0);
  set_modified(window, false);
  TW_UPDATESCROLLS(window);
  u16 h = 0;
  QX_TEXTED_GET_SCROLL(t->editor, &h, nullptr);
  scroll_to(t, h, u16(t->vBar.element ? t->vBar.element->maximum : 0));
  TW_UPDATESCROLLS(window);
}

u8 TW_GET_SELECTION(QX_WINDOW *window, u32 *start, u32 *end) {
  QX_TEXTED *e = editor_of(window);
  return e ? QX_TEXTED_GET_SELECTION(e, start, end) : 0;
}

u8 TW_SAVE(QX_WINDOW *window, FT_SPEC *spec, u32 creator) {
  return save(window, spec, creator) == SaveResult::saved ? 1 : 0;
}

// Replaces text, styles, file and title. When the file cannot be opened it returns 0 with the
// window untouched.
u8 TW_LOAD(QX_WINDOW *window, const FT_SPEC *spec) {
  QX_TEXT_WINDOW *t = TW_GET(window);
  if (!t || !t->editor || !spec) return 0;
  FT_FILEREF *ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(spec, &ref, 0) || !ref) return 0;
  FT_R_CLOSE(&ref);
  const std::vector<u8> text = read_fork(spec, false);
  // A longer file is cut: of 40000 bytes the first 32000 are loaded. The same length goes to the
  // style decoder, which drops runs that lie beyond it.
  const s32 length = s32(std::min<size_t>(text.size(), kQX_TEXTED_MAX_BEFORE_INSERT));
  QX_TEXTED_SET_TEXT(t->editor, text.data(), u32(length));
  StScrpRec runs;
  const std::vector<u8> fork = read_fork(spec, true);
  if (!fork.empty()) {
    const s16 res = RES_OPEN_MEMORY(fork.data(), fork.size(), "text styles");
    if (res > 0) {
      const s16 was = CurResFile();
      UseResFile(res);
      if (ResHandle h = Get1Resource(kTW_STYLES_TYPE, kTW_STYLES_ID)) {
        // The result is not needed, because runs stays empty when nothing usable was found and the
        // plain text set above remains.
        QX_TEXTED_STYLES_DECODE(h->data, RES_HANDLE_SIZE(h), length, &runs);
        ReleaseResource(h);
      }
      UseResFile(was);
      CloseResFile(res);
    }
  }
  if (!runs.runs.empty() && t->editor->te) {
    // The styled insert in the editor's drawing context: the text again, with its runs.
    QX_TEXTED_SET_TEXT_NO_DRAW(t->editor, nullptr, 0);
    QX_GDI_SAVE save;
    GDI_ENTER(&window->view->gdi, &save);
    TEStyleInsert(text.data(), length, &runs, t->editor->te);
    GDI_LEAVE(&window->view->gdi, &save);
    QX_TEXTED_DRAW(t->editor);
  }
  t->file = *spec;
  QX_VIEW_SET_PROPERTY(window->view, kQX_VIEW_PROP_TITLE, 0, t->file.name);
  set_modified(window, false);
  TW_UPDATESCROLLS(window);
  return 1;
}

// Works on the front window and does nothing when that is not a text window. After item 3 the
// window and its record may be gone, so neither is used again.
void TW_FILEMENU(s16 item) {
  QX_WINDOW *w = front_text_window();
  QX_TEXT_WINDOW *t = TW_GET(w);
  if (!t) return;
  switch (item) {
    case 1: TW_CLEAR(w); break;
    case 3: QX_WIND_HIT_CLOSEBOX(w); break;
    case 4:
      if (SaveResult r = save(w, nullptr, ap.creator); r != SaveResult::saved) report_kept(w, r);
      break;
    case 5: save_as(w, t); break;
    case 6: QX_PRINT_SHOW_PAGESETUP(); break;
    case 7: QX_PRINT(QX_PRINT_TEXTED_PROC, t->file.name, t->editor); break;
    default: break;
  }
}

// Leaves the menu alone unless a text window is in front. Cut, copy and clear follow the
// selection, while paste and select all are on regardless of it.
void _TW_ADJUST_MENUS() {
  enum : s16 { kUNDO = 1, kCUT = 3, kCOPY = 4, kPASTE = 5, kCLEAR = 6, kSELECT_ALL = 8 };
  QX_MENU *edit = QX_MENU_GET_REF(kEditMenu);
  QX_WINDOW *front = QX_WIND_GET_TOP_WINDOW();
  if (!edit || !TW_GET(front)) return;
  const u8 selected = TW_GET_SELECTION(front, nullptr, nullptr);  // 1 over a selection
  QX_MENU_SET_ITEM_ENABLE(edit, kUNDO, 0);
  for (s16 item : {kPASTE, kSELECT_ALL}) QX_MENU_SET_ITEM_ENABLE(edit, item, 1);
  for (s16 item : {kCUT, kCOPY, kCLEAR}) QX_MENU_SET_ITEM_ENABLE(edit, item, selected);
}

void TW_FONTMENU(s16 item) {
  QX_TEXT_WINDOW *t = TW_GET(front_text_window());
  // Menu items count from 1 and gFONTS from 0, so item 1 is gFONTS[0]; the range test keeps the
  // index inside the table.
  if (!t || !t->editor || item < 1 || item > gFONT_COUNT) return;
  QX_TEXTED_STYLE style{};
  STR_SLOT_COPY(style.fontName, sizeof style.fontName, gFONTS[item - 1].name);
  apply_style(t, style, kQX_TEXTED_STYLE_FONT);
}

void TW_STYLEMENU(s16 item) {
  QX_TEXT_WINDOW *t = TW_GET(front_text_window());
  if (!t || !t->editor) return;
  // The faces are QuickDraw's style bits: item 2 gives 1 (bold), item 3 gives 2 (italic), item 4
  // gives 4 (underline). Any item outside 1 to 8 gives plain.
  static constexpr s16 kFaces[] = {0, 0, 1, 2, 4, 8, 16, 32, 64};  // by item, 1 = plain
  QX_TEXTED_STYLE style{};
  style.face = item >= 1 && item <= 8 ? kFaces[item] : 0;
  apply_style(t, style, kQX_TEXTED_STYLE_FACE);
}

namespace {

struct SizeQuestion {
  s16 size;
};

// Without the typed text field the size question reads its edit item's title as a number.
s32 size_hook(QX_WINDOW *w, s16 message, s16, s16 index, QX_ELEMENT *, void *, void *data) {
  auto *q = static_cast<SizeQuestion *>(data);
  if (message == kQX_WIND_MSG_OPEN) {
    Str255 text;
    NUM_TO_STRING(q->size, text);
    _QX_ELEMENT_SETTEXT(w, 4, text);
    return 0;
  }
  if (message == kQX_WIND_MSG_ELEMENT_HIT && index == 1) {
    QX_ELEMENT *field = QX_ELEMENT_FIND_BY_INDEX(w->elements, 4);
    if (field) q->size = s16(std::clamp<s32>(STRING_TO_NUM(field->title, nullptr), 3, 1024));
    QX_DLG_DONE(w, 1);
    return 1;
  }
  return 0;
}

}  // namespace

// Takes the size at the start of the selection as its base and gives the whole selection one size.
// Items 1 to 9 come from the table (5 is 14), 10 asks, 12 is one smaller and 13 one larger. If the
// selection starts in size 12 and goes on in 18, item 13 makes all of it 13. Cancelling the
// question changes nothing.
void TW_SIZEMENU(s16 item) {
  QX_TEXT_WINDOW *t = TW_GET(front_text_window());
  if (!t || !t->editor) return;
  u32 start = 0;
  QX_TEXTED_GET_SELECTION(t->editor, &start, nullptr);
  QX_TEXTED_STYLE style{};
  QX_TEXTED_GET_STYLE(t->editor, start, &style);
  static constexpr s16 kSizes[] = {0, 9, 10, 12, 14, 18, 24, 36, 48, 96};
  if (item >= 1 && item <= 9) {
    style.size = kSizes[item];
  } else if (item == 10) {
    SizeQuestion q{style.size};
    if (!QX_DLG_DO(kTW_SIZE_DIALOG, kQX_VIEW_KIND_DIALOG, size_hook, &q)) return;
    style.size = q.size;
  } else if (item == 12) {
    if (style.size > 3) --style.size;
  } else if (item == 13) {
    if (style.size < 1024) ++style.size;
  }
  apply_style(t, style, kQX_TEXTED_STYLE_SIZE);
}

namespace {

constexpr u32 kModalKind = 23;  // close box, zoom box, grow box, dialog layer

// A text window for a modal run from the layout 6000, without the layout's own buttons (the
// runs add theirs above the text), laid out for its top margin.
QX_WINDOW *modal_text_window(u16 topMargin) {
  QX_WINDOW *w = TW_NEW(kTW_DIALOG, kModalKind, nullptr, nullptr, nullptr);
  QX_TEXT_WINDOW *t = TW_GET(w);
  if (!t) return nullptr;
  QX_WIND_REMOVE_DITL_EXTENDED(w, 4, 0xFFFF, 0);
  t->topMargin = topMargin;
  // The window was laid out for the margin that TW_NEW sets, so the layout is run again for the
  // new one. add_buttons depends on the textRect that results.
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(w->view, &width, &height);
  if (_TW_CLEANUP(w, &width, &height)) QX_VIEW_SET_SIZE(w->view, s16(width), s16(height), 0);
  return w;
}

// OK, print and save-as buttons in a row above the text, titled from string list 2055.
void add_buttons(QX_WINDOW *w, QX_TEXT_WINDOW *t, s16 width, s16 firstString, bool firstCancels) {
  // The row is 20 pixels high and ends 5 above the text. With margin 23 textRect starts at 27, so
  // the buttons run from 2 to 22. At width 75 and textRect.left 5 their left edges are 2, 82 and
  // 162. With margin 1 there would be no room for them.
  const s16 L = t->textRect.left, top = s16(t->textRect.top - 25), bottom = s16(t->textRect.top - 5);
  u16 *slots[3] = {&t->okButton, &t->printButton, &t->saveAsButton};
  for (s16 i = 0; i < 3; ++i) {
    Str255 label;
    GET_IND_STRING(label, kButtonStrings, s16(firstString + i));
    const s16 left = s16(L - 3 + i * (width + 5));
    const Rect r{top, left, bottom, s16(left + width)};
    const u16 index = _QX_ELEMENT_FIND_FREE(w);
    QX_ELEMENT *e = QX_ELEMENT_ADD(w, kQX_ELEM_KIND_PUSH_BUTTON, index, &r, 0, label, nullptr);
    // A button that could not be added leaves its field at 0, which element_hit takes as absent.
    if (!e) continue;
    *slots[i] = index;
    if (i == 0 && firstCancels) e->flags |= kQX_ELEM_FLAG_CANCEL;
  }
}

}  // namespace

// Edits the caller's block in a modal window and returns the low byte of the dialog result. Block,
// length and selection are written back when the result is not 0; a read-only run returns the
// selection alone. The block stays the caller's, but it may be resized and *block changed when
// mayGrow is set.
u8 TW_DO_MODALTEXTEDIT_EXTENDED(void **block, u32 *length, u32 *selStart, u32 *selEnd, u8 readOnly, u8 withButtons,
                                u8 mayGrow, ConstStringPtr title) {
  if (!block || !length) return 0;
  QX_WINDOW *w = modal_text_window(withButtons ? 23 : 1);
  QX_TEXT_WINDOW *t = TW_GET(w);
  if (!t) return 0;
  t->readOnly = readOnly;
  // TW_NEW has switched drops on for every window; key_filter stops typing, but dropped text must
  // be refused separately.
  if (readOnly) take_drops(w, false);
  if (withButtons) add_buttons(w, t, 75, 1, false);
  if (title && title[0]) QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, const_cast<u8 *>(title));
  if (*block && *length) TW_ADD_BUF(w, static_cast<const char *>(*block), s32(*length));
  // Set after the text is in, since the offsets refer to it.
  if (selStart && selEnd) QX_TEXTED_SET_SELECTION(t->editor, *selStart, *selEnd);
  QX_DLG_HANDLE(w);
  const s16 result = QX_DLG_GETRESULT();
  if (result && t->editor) {
    if (selStart && selEnd) QX_TEXTED_GET_SELECTION(t->editor, selStart, selEnd);
    if (!readOnly) {
      const u32 n = QX_TEXTED_COUNT_TEXT(t->editor);
      // Without growth the text is cut to the old length: 500 characters over a length of 200
      // return 200. When the resize succeeds, all 500 are copied; when it fails, the cut stands.
      u32 copy = std::min(n, *length);
      if (mayGrow && MEM_SET_SIZE_PTR(block, n ? n : 1)) copy = n;
      *length = copy;
      if (*block && copy) QX_TEXTED_GET_TEXT(t->editor, *block, copy, 0);
    }
  }
  // The editor dies with the window, so text and selection have to be fetched before this.
  QX_WIND_KILL(w);
  return u8(result & 0xFF);
}

// Shows a text resource read-only under an optional picture, and returns when the dialog ends.
// Without the text resource nothing opens.
void TW_SHOW_HANDY_ABOUT(s16 pictureId, s16 textId, ConstStringPtr title) {
  void *text = GET_RESOURCE(FOURCC("TEXT"), textId);
  if (!text) return;
  const u32 textSize = MEM_GET_SIZE_PTR(text);
  QX_WINDOW *w = modal_text_window(25);
  QX_TEXT_WINDOW *t = TW_GET(w);
  if (!t) {
    DISPOSE_RESOURCE(text);
    return;
  }
  t->readOnly = 1;
  take_drops(w, false);
  Rect frame{};
  if (pictureId) {
    if (PicHandle pic = GETPICTURE(pictureId)) {
      GETPICTURE_BOX(pic, &frame);
      u16 width = 0, height = 0;
      QX_VIEW_GET_SIZE(w->view, &width, &height);
      // The window becomes the picture's width plus 4, but at least 300 for pictures up to 300
      // wide.
      QX_VIEW_SET_SIZE(w->view, frame.right <= 300 ? 300 : s16(frame.right + 4), s16(height), 0);
      // Makes room for the picture and the button row under it: a picture 100 high gives margin
      // 126, so textRect starts at 130 and the buttons run from 105 to 125, while the picture,
      // moved down by 2, ends at 102.
      if (frame.right != 0 && frame.bottom > t->topMargin) t->topMargin = u16(frame.bottom + 26);
      DISPOSEPICTURE(pic);
    }
  }
  u16 width = 0, height = 0;
  QX_VIEW_GET_SIZE(w->view, &width, &height);
  if (_TW_CLEANUP(w, &width, &height)) QX_VIEW_SET_SIZE(w->view, s16(width), s16(height), 0);
  if (title) QX_VIEW_SET_PROPERTY(w->view, kQX_VIEW_PROP_TITLE, 0, const_cast<u8 *>(title));
  QX_VIEW_CENTRE(w->view);
  // frame.right stays 0 when the picture was not found, and then no picture element is added.
  if (pictureId && frame.right) {
    Rect at = frame;
    DRW_OFFSETRECT(&at, 2, 2);
    QX_ELEMENT_ADD(w, kQX_ELEM_KIND_PICTURE, _QX_ELEMENT_FIND_FREE(w), &at, u16(pictureId), nullptr, nullptr);
  }
  add_buttons(w, t, 35, 7, true);
  StScrpRec runs;
  void *styl = GET_RESOURCE(kTW_STYLES_TYPE, textId);
  // Styles are used when the resource decodes to at least one usable run; otherwise the text goes
  // in plain. The editor is still empty here, so the styled insert needs no clearing first.
  if (styl && QX_TEXTED_STYLES_DECODE(static_cast<const u8 *>(styl), MEM_GET_SIZE_PTR(styl), s32(textSize), &runs) &&
      t->editor->te) {
    QX_GDI_SAVE save;
    GDI_ENTER(&w->view->gdi, &save);
    TEStyleInsert(text, s32(textSize), &runs, t->editor->te);
    GDI_LEAVE(&w->view->gdi, &save);
    QX_TEXTED_DRAW(t->editor);
    TW_UPDATESCROLLS(w);
  } else {
    TW_ADD_BUF(w, static_cast<const char *>(text), s32(textSize));
  }
  if (styl) DISPOSE_RESOURCE(styl);
  DISPOSE_RESOURCE(text);
  // TW_ADD_BUF leaves the text scrolled to its end; the reader should start at the top.
  scroll_to(t, 0, 0);
  QX_DLG_HANDLE(w);
  QX_WIND_KILL(w);
}

// Starts from the table now in force and replaces five entries, so hooks installed earlier by
// others survive. It also makes TW_ADD_STRING the writer for string dumps.
void TW_INSTALL() {
  QX_GUI_PROCS p{};
  if (const QX_GUI_PROCS *cur = QX_CORE_GUI_PROCS()) p = *cur;
  p.textStyleMenu = TW_STYLEMENU;
  p.textSizeMenu = TW_SIZEMENU;
  p.textFontMenu = TW_FONTMENU;
  p.textMenusAdjust = _TW_ADJUST_MENUS;
  p.showHelpText = [] {
    Str255 title;
    GET_IND_STRING(title, kHelpStrings, 1);
    TW_SHOW_HANDY_ABOUT(0, kHelpText, title);
  };
  QX_CORE_SET_GUI_PROCS(&p);
  QX_STR_SET_DUMP_WRITER(TW_ADD_STRING);
}
