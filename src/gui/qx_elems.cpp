// Elements: records, kind table, hook dispatch, lookup, drawing, setters, focus and input.
#include "qx_elems.h"

#include "loop.h"
#include "qx_core.h"
#include "qx_draw.h"
#include "qx_drag.h"
#include "qx_gdi.h"
#include "qx_gdi_pen.h"
#include "qx_res.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"
#include "wm.h"

namespace {

// Kinds 0 to 25 have a slot; the built-in controls fill theirs at start-up.
constexpr u16 kKindSlots = 26;
// A null slot means the kind has no hook of its own; kind_hook then answers the dummy hook, so a
// kind may be used before or without being registered.
QX_ELEMENT_HOOK g_kind_hooks[kKindSlots] = {};

// String list 2004: titles a dialog's untitled OK and Cancel buttons get.
constexpr s16 kDialogStrings = 2004;
constexpr s16 kDefaultTitle = 8;
constexpr s16 kCancelTitle = 9;

// The system's text cursor, shown over a user item whose text area has the focus.
constexpr s16 kTextCursor = 1;

// The 2-bit shadow-icon style sits at bits 8 and 9 of the flags.
constexpr u32 kShadowShift = 8;

// The pressed value a short highlight shows.
constexpr u16 kPressedValue = 4;
// Eight ticks at 60 a second, about 0.13 seconds, handed to LOOP_PAUSE in seconds.
constexpr double kHiliteShortTicks = 4 * 2;  // how long a hit button shows pressed

QX_ELEMENT *next_of(QX_ELEMENT *e) { return reinterpret_cast<QX_ELEMENT *>(e->links.next); }
QX_ELEMENT *prev_of(QX_ELEMENT *e) { return reinterpret_cast<QX_ELEMENT *>(e->links.prev); }

// (window, index) or (element, 0).
QX_ELEMENT *resolve(QX_WINDOW *window, s16 index) {
  // Index 0 means the first argument is really an element cast to a window pointer, the form this
  // code uses to call its own setters. Other indexes are compared unsigned, so -1 looks for
  // element 65535.
  if (!window) return nullptr;
  if (index == 0) return reinterpret_cast<QX_ELEMENT *>(window);
  return QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index));
}

// The typed setters need a window and an index.
QX_ELEMENT *resolve_indexed(QX_WINDOW *window, s16 index) { return index ? resolve(window, index) : nullptr; }

// True when at least one bit of the mask is set, so a mask of several bits does not test for all
// of them.
bool has(const QX_ELEMENT *e, u32 flag) { return (e->flags & flag) != 0; }
void set_flag(QX_ELEMENT *e, u32 flag, bool on) { e->flags = on ? e->flags | flag : e->flags & ~flag; }
bool locked(const QX_ELEMENT *e) { return has(e, kQX_ELEM_FLAG_LOCKED); }
bool user_item(const QX_ELEMENT *e) { return e->kind == kQX_ELEM_KIND_USER_ITEM; }

// A null window counts as not hidden; callers that need a view check for it separately.
bool page_hidden(const QX_WINDOW *w) { return w && (w->flags & kQX_WIND_FLAG_PAGE_HIDDEN); }
QX_VIEW *view_of(const QX_ELEMENT *e) { return e->window ? e->window->view : nullptr; }
// The element's view can be drawn into: it exists and is visible, and the window is not a
// pane page that is not selected.
QX_VIEW *drawable_view(const QX_ELEMENT *e) {
  QX_VIEW *view = view_of(e);
  return view && !page_hidden(e->window) && QX_VIEW_IS_VISIBLE(view) ? view : nullptr;
}

// The hook itself, without the parent (create, dispose, idle, linked, hit test, add's rect).
s32 call_hook(QX_ELEMENT *e, s16 message, u16 value, void *ptr) {
  // A missing hook answers 0, the same as a hook that leaves the message alone. Callers read 0 as
  // "do the standard work" for most messages and as success for CREATE.
  return e && e->hook ? e->hook(e, message, value, ptr, e->hookData) : 0;
}

s32 tell_window(QX_ELEMENT *e, s16 message, s16 p2, void *ptr) { return _QX_ELEMENT_TELL_WINDOW(e, message, p2, ptr); }

// VALUE_CHANGED carries the value itself in the pointer slot.
void tell_value(QX_ELEMENT *e, u8 byUser) {
  tell_window(e, kQX_WIND_MSG_VALUE_CHANGED, byUser, reinterpret_cast<void *>(uintptr_t(e->value)));
}

// Puts the erase rectangle back on the bounds and the focus ring two pixels outside them: top 10,
// left 20, bottom 30, right 80 gives a ring of 8, 18, 32, 82. RECT_CHANGED has to go out after
// this, so that the hook sees the new rectangles.
void set_rects(QX_ELEMENT *e, const Rect &r) {
  e->bounds = e->eraseRect = r;
  e->focusRect = Rect{s16(r.top - 2), s16(r.left - 2), s16(r.bottom + 2), s16(r.right + 2)};
}

// Runs draw inside the view's context when the view can be drawn into.
template <class Draw>
void in_view(QX_ELEMENT *e, Draw draw) {
  // Enter and leave must stay paired around draw. Nothing runs when the view cannot be drawn into,
  // so draw must not hold work that is needed regardless of visibility.
  QX_VIEW *view = drawable_view(e);
  if (!view) return;
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  draw(view);
  GDI_LEAVE(&view->gdi, &save);
}

// Never answers null: a kind past the table or with an empty slot gets the dummy hook, which
// bind_hook then recognises by comparing pointers.
QX_ELEMENT_HOOK kind_hook(u16 kind) {
  QX_ELEMENT_HOOK hook = kind < kKindSlots ? g_kind_hooks[kind] : nullptr;
  return hook ? hook : _QX_ELEMENT_DUMMY_HOOK;
}

// Fields every add sets, on a new record or one reused in place.
void fill_new(QX_ELEMENT *e, QX_WINDOW *window, u16 kind, u16 index, u16 parameter, void *userData) {
  // On a reused record, whatever is not set here stays, such as the group and the tooltip; flags
  // are added to what is there rather than replaced.
  e->value = 0;
  e->index = index;
  // The creation parameter only borrows this field: the hook can read it during CREATE, and
  // QX_ELEMENT_ADD sets it back to 0 afterwards so it is not taken for a real link.
  e->linkedIndex = parameter;
  // Kind 0 is stored as a user item, so later tests on the kind need not know about 0.
  e->kind = kind ? kind : u16(kQX_ELEM_KIND_USER_ITEM);
  e->window = window;
  e->windowUserData = userData;
  e->flags |= kQX_ELEM_FLAG_ENABLED | kQX_ELEM_FLAG_VISIBLE;
  set_flag(e, kQX_ELEM_FLAG_FLAT, ap.flat != 0);
  e->fontFace = 0;
  e->fontSize = u16(ap.fontSizes[0]);
  STR_SLOT_COPY(e->fontName, sizeof(e->fontName), ap.fontNames[0]);
}

// Replaces two kinds by the icon button before the hook is chosen. It has to run before bind_hook,
// which looks the hook up by the final kind; subKind 1 is what still tells a former icon item
// apart.
void map_kind(QX_ELEMENT *e) {
  if (e->kind == kQX_ELEM_KIND_ICON_ITEM) {
    e->kind = kQX_ELEM_KIND_ICON_BUTTON;
    e->subKind = 1;
  } else if (e->kind == kQX_ELEM_KIND_RESOURCE_CONTROL) {
    e->kind = kQX_ELEM_KIND_ICON_BUTTON;
  }
}

// An untitled push button of a dialog becomes its OK (index 1) or Cancel (2, 3) button.
void dialog_button_title(QX_ELEMENT *e) {
  QX_VIEW *view = view_of(e);
  if (!view || !(view->kind & kQX_VIEW_KIND_DIALOG)) return;
  // A button that came with a title keeps it and gets neither the default nor the cancel flag
  // here, whatever its index.
  if (e->kind != kQX_ELEM_KIND_PUSH_BUTTON || e->title[0] != 0) return;
  // The flag set with the title is what QX_ELEMENT_FIND_DEFAULT and QX_ELEMENT_FIND_CANCEL search
  // for. An untitled push button with index 3, for example, gets string 9 of list 2004 and the
  // cancel flag.
  if (e->index == 1) {
    GET_IND_STRING(e->title, kDialogStrings, kDefaultTitle);
    e->flags |= kQX_ELEM_FLAG_DEFAULT;
  } else if (e->index == 2 || e->index == 3) {
    GET_IND_STRING(e->title, kDialogStrings, kCancelTitle);
    e->flags |= kQX_ELEM_FLAG_CANCEL;
  }
}

void bind_hook(QX_ELEMENT *e) {
  e->hook = kind_hook(e->kind);
  // Without a hook of its own the element cannot take part in the focus order. subKind is cleared
  // because the dummy hook answers it as the cursor of a user item.
  if (e->hook == _QX_ELEMENT_DUMMY_HOOK) {
    e->subKind = 0;
    e->flags &= ~kQX_ELEM_FLAG_IN_FOCUS_LIST;
  }
  // Undoes the flat flag that fill_new took from the appearance settings; this kind does not
  // follow them when it is added.
  if (e->kind == kQX_ELEM_KIND_JVQ_BUTTON) e->flags &= ~kQX_ELEM_FLAG_FLAT;
}

// Deletes every entry of the window's focus order that names index; the focus position
// stays on the same entry, or inside the shorter list.
void drop_focus_entries(QX_WINDOW *w, u16 index) {
  constexpr u32 size = sizeof(QX_WIND_FOCUS_ENTRY);
  u32 count = MEM_DB_OBJCOUNT(w->focusList, size);
  // Runs from the end so that a deletion only shifts entries already looked at. With indexes 3, 5,
  // 3, 7 and the focus position at 3, dropping index 3 leaves 5, 7 and moves the position 3 to 2
  // to 1, still on the 7.
  for (u32 i = count; i-- > 0;) {
    // The list pointer is read afresh each time round, since the delete call is given its address
    // and may change it.
    if (static_cast<QX_WIND_FOCUS_ENTRY *>(w->focusList)[i].index != index) continue;
    MEM_DB_DELETE_BY_INDEX(&w->focusList, size, i);
    --count;
    // Only entries in front of the position move it. When the entry at the position itself goes,
    // the position stays and names the one that followed.
    if (i < w->focusPosition) --w->focusPosition;
  }
  w->focusCount = u16(count);
  // Covers the case where the last entry was the current one, and an empty list, which gets
  // position 0.
  if (w->focusPosition >= count) w->focusPosition = count ? u16(count - 1) : 0;
}

// A hit of a lookup: the hook's hit test, or the bounds without a hook.
bool hits(QX_ELEMENT *e, Point where) {
  // An invisible element is never hit, and its hook is not asked. The hit test goes straight to
  // the element's own hook, so a parent cannot intercept it.
  if (!has(e, kQX_ELEM_FLAG_VISIBLE)) return false;
  if (!e->hook) return DRW_PTINRECT(where, &e->bounds);
  return call_hook(e, kQX_ELEM_MSG_HIT_TEST, 0, &where) != 0;
}

// Walk of the lookups by point: the first hit that is not a user item wins; a user item hit
// counts only when nothing else is hit after it.
template <class Step>
QX_ELEMENT *find_hit(QX_ELEMENT *first, Point where, bool skipUnclickable, Step step) {
  // Keeps the first user item hit while the walk goes on looking for a control. With user items A
  // and B and then button C under the point, C is returned; without C the answer is A.
  QX_ELEMENT *userHit = nullptr;
  for (QX_ELEMENT *e = first; e; e = step(e)) {
    if (skipUnclickable && has(e, kQX_ELEM_FLAG_NOT_CLICKABLE)) continue;
    if (!hits(e, where)) continue;
    if (!user_item(e)) return e;
    if (!userHit) userHit = e;
  }
  return userHit;
}

// Only visibility is checked, not the enabled flag, so a disabled button can be returned and the
// caller has to test for that.
QX_ELEMENT *find_flagged(QX_ELEMENT *list, u32 flag) {
  for (QX_ELEMENT *e = list; e; e = next_of(e))
    if (has(e, kQX_ELEM_FLAG_VISIBLE) && has(e, flag)) return e;
  return nullptr;
}

// Switches the other radio buttons of e's group off, each heard by the window.
void group_off(QX_ELEMENT *e) {
  // The match is on the group number alone, not on the kind. Callers must make sure the group is
  // not 0, as that is the value of ungrouped elements.
  for (QX_ELEMENT *o = e->window ? e->window->elements : nullptr; o; o = next_of(o)) {
    if (o == e || o->group != e->group || o->value == 0) continue;
    // Written directly because QX_ELEMENT_SETVAL refuses to switch a grouped radio button off. The
    // hook gets no SET_VALUE for this change, and a locked element is switched off too.
    o->value = 0;
    QX_ELEMENT_DRAW(o);
    tell_value(o, 0);
  }
}

// Frames the outline of an element flagged kQX_ELEM_FLAG_OUTLINE, with its index and the
// window's item list id, instead of the focus ring.
void draw_outline(QX_ELEMENT *e, QX_GDI *gdi) {
  // Only user items get a frame; other kinds get just the label. With the mark flag a second frame
  // in another pen is drawn over the first.
  if (user_item(e)) {
    QX_PEN_SELECT(QX_PEN_GET_STD(0), gdi);
    DRW_FRAME_RECT(gdi, &e->eraseRect);
    if (has(e, kQX_ELEM_FLAG_OUTLINE_MARK)) {
      QX_PEN_SELECT(QX_PEN_GET_STD(4), gdi);
      DRW_FRAME_RECT(gdi, &e->eraseRect);
    }
  }
  QX_PEN_SELECT(QX_PEN_GET_STD(0), gdi);
  DRW_MOVETO(gdi, s16(e->eraseRect.left + 2), s16(e->eraseRect.top + 12));
  Str255 text;
  NUM_TO_STRING(e->index, text);
  // A Pascal string: length byte 1, then a space. Index 5 in a window with item list 130 is
  // labelled "5 130".
  STR_ADD(text, reinterpret_cast<ConstStringPtr>("\001 "));
  STR_ADD_NUM(text, e->window ? e->window->ditlId : 0);
  DRW_STRING(gdi, text);
}

// Saturating float to u32, negative (and NaN) as 0.
u32 bar_count(float f) {
  // Written as a negated comparison because every comparison with NaN is false, so NaN ends here
  // as well.
  if (!(f > 0.0f)) return 0;
  // As a float this limit rounds up to 2 to the 32nd. Anything that reaches it must not be
  // converted, since converting an out-of-range float to an integer is undefined; the next smaller
  // float, 4294967040, still fits.
  if (f >= 4294967295.0f) return 0xFFFFFFFFu;
  return u32(f);
}

// Set side of the properties the record keeps: the call's answer, or kOfferToHook when the
// hook is asked next.
constexpr int kOfferToHook = -1;
// An answer of 0 or 1 is final and goes back to the caller of QX_ELEMENT_SET_PROPERTY; the hook is
// not told. kOfferToHook means the record may already be changed and the hook still has its say.
int set_kept_property(QX_ELEMENT *e, u16 property, void *ptr) {
  switch (property) {
    case kQX_ELEM_PROP_PICTURE: {
      if (e->kind != kQX_ELEM_KIND_PICTURE) return kOfferToHook;
      if (!ptr) return 0;
      // For a picture element hookData holds the picture handle. The old one is disposed of before
      // the field is overwritten, as nothing else in the record refers to it.
      PicHandle old = static_cast<PicHandle>(e->hookData);
      DISPOSEPICTURE(old);
      e->hookData = GETPICTURE(*static_cast<s16 *>(ptr));
      QX_ELEMENT_DRAW(e);
      return 1;
    }
    case kQX_ELEM_PROP_MENU:
      // A popup with its record takes the menu itself and recomputes (popups, when built).
      if (!(e->kind == kQX_ELEM_KIND_POPUP && e->widget)) e->menu = ptr;
      // Offered to the hook even when the record stored the menu, so a control can rebuild
      // whatever it derives from it.
      return kOfferToHook;
    case kQX_ELEM_PROP_PARENT:
      // The pointer is the parent itself, not the address of a variable holding it; null detaches
      // the element. From then on QX_ELEMENT_DISPATCH_MESSAGE shows the parent each message first.
      e->parent = static_cast<QX_ELEMENT *>(ptr);
      return 1;
    case kQX_ELEM_PROP_VISIBLE:
      if (!ptr) return 0;
      // Goes through the normal setter, so the lock, the hook and the drawing apply. The answer is
      // 1 even if the setter found nothing to change or the element was locked.
      QX_ELEMENT_SETVIS(reinterpret_cast<QX_WINDOW *>(e), 0, *static_cast<u8 *>(ptr));
      return 1;
    case kQX_ELEM_PROP_TITLE:
      if (!ptr) return 0;
      _QX_ELEMENT_SETTEXT(reinterpret_cast<QX_WINDOW *>(e), 0, static_cast<ConstStringPtr>(ptr));
      return 1;
    case kQX_ELEM_PROP_TOOLTIP:
      if (!ptr) return 0;
      STR_SLOT_COPY(e->tooltip, sizeof(e->tooltip), static_cast<ConstStringPtr>(ptr));
      return 1;
    case kQX_ELEM_PROP_BLINK: {
      if (!ptr) return 0;
      const bool was = has(e, kQX_ELEM_FLAG_BLINK);
      const bool on = *static_cast<u8 *>(ptr) != 0;
      set_flag(e, kQX_ELEM_FLAG_BLINK, on);
      // Only switching off draws at once, so the element does not stay in whatever phase the
      // blinking left it. Switching on just sets the flag.
      if (was && !on) QX_ELEMENT_DRAW(e);
      return 1;
    }
    case kQX_ELEM_PROP_FLAT:
      // The pointer itself is the value: any non-null pointer switches flat on, whatever it points
      // to, and null switches it off.
      set_flag(e, kQX_ELEM_FLAG_FLAT, ptr != nullptr);
      return kOfferToHook;
    default:
      break;
  }
  // Below this point the value is stored first and then offered to the hook, so the hook finds the
  // new value already in the record.
  if (!ptr) return kOfferToHook;  // widget properties may pass no value
  switch (property) {
    case kQX_ELEM_PROP_SHADOW_ICON:
      // Only the low two bits of the style count: style 2 becomes 0x200, and 5 is cut down to 1.
      // The old style is masked out first so the two do not mix.
      e->flags = (e->flags & ~kQX_ELEM_FLAG_SHADOW_ICON) | (u32(*static_cast<u8 *>(ptr) & 3) << kShadowShift);
      break;
    case kQX_ELEM_PROP_CLICKABLE:
      // The flag has the opposite sense of the property: a clickable value of 0 sets it.
      set_flag(e, kQX_ELEM_FLAG_NOT_CLICKABLE, *static_cast<u8 *>(ptr) == 0);
      break;
    case kQX_ELEM_PROP_VARIANT: {
      const u16 variant = *static_cast<u16 *>(ptr);
      // An unchanged variant saves the redraw, but the hook is still offered the property.
      if (variant == e->variant) break;
      e->variant = variant;
      // For a label the variant also decides the shadow style: variant 1 gives style 1, any other
      // clears it. A style set earlier through the shadow property is lost here.
      if (e->kind == kQX_ELEM_KIND_LABEL)
        e->flags = (e->flags & ~kQX_ELEM_FLAG_SHADOW_ICON) | (variant == 1 ? 1u << kShadowShift : 0);
      QX_ELEMENT_DRAW(e);
      break;
    }
    // These plain fields are stored without a redraw, so a change shows at the next draw unless
    // the hook draws by itself.
    case kQX_ELEM_PROP_SUB_KIND: e->subKind = *static_cast<u16 *>(ptr); break;
    case kQX_ELEM_PROP_GROUP: e->group = *static_cast<u16 *>(ptr); break;
    case kQX_ELEM_PROP_FONT_SIZE: e->fontSize = *static_cast<u16 *>(ptr); break;
    case kQX_ELEM_PROP_FONT_FACE: e->fontFace = *static_cast<u16 *>(ptr); break;
    case kQX_ELEM_PROP_FONT_NAME:
      STR_SLOT_COPY(e->fontName, sizeof(e->fontName), static_cast<ConstStringPtr>(ptr));
      break;
    case kQX_ELEM_PROP_MAXIMUM: e->maximum = *static_cast<u16 *>(ptr); break;
    default: break;
  }
  return kOfferToHook;
}

// Get side of the properties the record keeps; false when the hook is asked instead.
bool get_kept_property(QX_ELEMENT *e, u16 property, void *out) {
  // The caller's buffer must fit the property: a pointer for menu and parent, one byte for
  // visible, shadow and clickable, 16 bits for variant and group, and a whole string for the
  // title.
  switch (property) {
    case kQX_ELEM_PROP_MENU: *static_cast<void **>(out) = e->menu; return true;
    case kQX_ELEM_PROP_PARENT: *static_cast<QX_ELEMENT **>(out) = e->parent; return true;
    // The element's own flag only. On a page that is not selected this still answers 1, while
    // QX_ELEMENT_GETVIS answers 0.
    case kQX_ELEM_PROP_VISIBLE: *static_cast<u8 *>(out) = has(e, kQX_ELEM_FLAG_VISIBLE) ? 1 : 0; return true;
    case kQX_ELEM_PROP_SHADOW_ICON:
      *static_cast<u8 *>(out) = u8((e->flags & kQX_ELEM_FLAG_SHADOW_ICON) >> kShadowShift);
      return true;
    case kQX_ELEM_PROP_CLICKABLE:
      *static_cast<u8 *>(out) = has(e, kQX_ELEM_FLAG_NOT_CLICKABLE) ? 0 : 1;
      return true;
    case kQX_ELEM_PROP_VARIANT: *static_cast<u16 *>(out) = e->variant; return true;
    case kQX_ELEM_PROP_GROUP: *static_cast<u16 *>(out) = e->group; return true;
    case kQX_ELEM_PROP_TITLE: STR_COPY(static_cast<StringPtr>(out), e->title); return true;
    // Reached also for properties the set side stores, such as the font, the tooltip and the
    // maximum; reading those is left to the hook.
    default: return false;
  }
}

}  // namespace

// ---- kind table ---------------------------------------------------------------------------------

void _QX_ELEMENT_SET_KIND_HOOK(u16 kind, QX_ELEMENT_HOOK hook) {
  // Affects only elements added later, since each record keeps the hook bound when it was created.
  // A null hook empties the slot again; a kind outside the table is ignored.
  if (kind < kKindSlots) g_kind_hooks[kind] = hook;
}

// ---- creation and removal -----------------------------------------------------------------------

QX_ELEMENT *QX_ELEMENT_ADD(QX_WINDOW *window, u16 kind, u16 index, const Rect *bounds, u16 creationParameter,
                           ConstStringPtr title, void *windowUserData) {
  if (!window) return nullptr;
  // An index already in use does not fail: its record is reused, keeping its place in the list and
  // its address.
  QX_ELEMENT *e = index ? QX_ELEMENT_FIND_BY_INDEX(window->elements, index) : nullptr;
  if (!index) index = _QX_ELEMENT_FIND_FREE(window);
  // A reused index: the old element's hook lets go of its widget first, so nothing of it
  // dangles once the record is filled anew.
  if (e) {
    QX_DRAG_REMOVE_ELEMENT_FLAVOR(window, s16(index), 0);
    call_hook(e, kQX_ELEM_MSG_DISPOSE, 0, nullptr);
    e->hookData = nullptr;
    e->widget = nullptr;
  }
  // New records go in at the head of the list, which is why the lookup by point starts at the tail
  // to meet the oldest first. The memory is cleared, so fields that fill_new leaves out start at
  // 0.
  if (!e) e = MEM_LLD_CREATE_BEFORE(&window->elements, sizeof(QX_ELEMENT), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (!e) return nullptr;
  fill_new(e, window, kind, index, creationParameter, windowUserData);
  // Without bounds or a title, a reused record keeps its old ones.
  if (bounds) set_rects(e, *bounds);
  if (title && title[0]) STR_COPY(e->title, title);
  // The order matters: the kind must be final before the title test and the hook lookup, and the
  // title must be in place before CREATE runs.
  map_kind(e);
  dialog_button_title(e);
  bind_hook(e);
  // A nonzero answer means creation failed. The dummy hook is put in before the kill so that the
  // kind's hook gets no DISPOSE for something it never finished; it must clean up itself before
  // failing.
  if (call_hook(e, kQX_ELEM_MSG_CREATE, 0, nullptr) != 0) {
    e->hook = _QX_ELEMENT_DUMMY_HOOK;
    QX_ELEMENT_KILL(window, e);
    return nullptr;
  }
  e->linkedIndex = 0;
  call_hook(e, kQX_ELEM_MSG_RECT_CHANGED, 0, nullptr);
  return e;
}

// Turns the element into a plain user item but leaves the record in the window, with its index,
// title and bounds.
void QX_ELEMENT_UNUSE(QX_ELEMENT *element) {
  if (!element) return;
  // Comes first because the hook may still need hookData and widget, which are cleared below.
  call_hook(element, kQX_ELEM_MSG_DISPOSE, 0, nullptr);
  element->kind = kQX_ELEM_KIND_USER_ITEM;
  element->hook = _QX_ELEMENT_DUMMY_HOOK;
  element->focusProc = nullptr;
  element->hookData = nullptr;
  element->widget = nullptr;
  element->flags &= ~(kQX_ELEM_FLAG_LOCKED | kQX_ELEM_FLAG_IN_FOCUS_LIST);
  element->linkedIndex = element->group = element->subKind = 0;
  // Brings the erase and focus rectangles back to the bounds, dropping any adjustment made for the
  // old kind.
  set_rects(element, element->bounds);
}

void QX_ELEMENT_KILL(QX_WINDOW *window, QX_ELEMENT *element) {
  // An element of another window is left alone, since it would otherwise be unlinked from the
  // wrong list.
  if (!window || !element || element->window != window) return;
  QX_DRAG_REMOVE_ELEMENT_FLAVOR(window, s16(element->index), 0);
  // The focus is taken away while the record and its hook are still whole. Drag data, focus
  // entries and the hook's own data go next, and the record last; the caller's pointer must not be
  // used after this.
  if (gFOCUSWINDOW == window && gFOCUSINDEX == element->index) QX_WIND_SETFOCUS(window, 0);
  drop_focus_entries(window, element->index);
  QX_ELEMENT_UNUSE(element);
  MEM_LLD_DELETE(element, &window->elements);
}

// ---- lookup -------------------------------------------------------------------------------------

QX_ELEMENT *QX_ELEMENT_FIND_BY_INDEX(QX_ELEMENT *list, u16 index) {
  // Index 0 never names an element; resolve uses it to mean "the pointer is the element".
  if (!index) return nullptr;
  for (QX_ELEMENT *e = list; e; e = next_of(e))
    if (e->index == index) return e;
  return nullptr;
}

QX_ELEMENT *QX_ELEMENT_FIND_DEFAULT(QX_ELEMENT *list) { return find_flagged(list, kQX_ELEM_FLAG_DEFAULT); }
QX_ELEMENT *QX_ELEMENT_FIND_CANCEL(QX_ELEMENT *list) { return find_flagged(list, kQX_ELEM_FLAG_CANCEL); }

QX_ELEMENT *QX_ELEMENT_FIND_BY_POINT(QX_ELEMENT *list, Point where) {
  // Checked here because prev_of(list) reads the head. The head's previous link leads to the tail,
  // so the walk has to stop at the head or it would go round again.
  if (!list) return nullptr;
  // oldest first: from the tail back to the head
  return find_hit(prev_of(list), where, false, [list](QX_ELEMENT *e) { return e == list ? nullptr : prev_of(e); });
}

// Walks the other way from QX_ELEMENT_FIND_BY_POINT, newest first, and passes over elements
// flagged not clickable, so a click can reach one beneath them.
QX_ELEMENT *QX_ELEMENT_FIND_BY_CLICK(QX_ELEMENT *list, Point where) {
  return find_hit(list, where, true, next_of);
}

u16 _QX_ELEMENT_FIND_FREE(QX_WINDOW *window) {
  if (!window) return 0;
  // Finds the lowest free index: with 1, 2 and 4 taken the answer is 3. The counter is 32 bits
  // wide because a 16-bit one would wrap at 65535 and never end the loop. 0 means that all are
  // taken.
  for (u32 index = 1; index <= 0xFFFF; ++index)
    if (!QX_ELEMENT_FIND_BY_INDEX(window->elements, u16(index))) return u16(index);
  return 0;
}

// ---- queries ------------------------------------------------------------------------------------

u16 QX_ELEMENT_GETVAL(QX_WINDOW *window, s16 index) {
  QX_ELEMENT *e = resolve(window, index);
  return e ? u16(e->value) : 0;
}

u8 QX_ELEMENT_GETVIS(QX_WINDOW *window, s16 index) {
  QX_ELEMENT *e = resolve(window, index);
  // Needs both the element's own flag and a window that is not an unselected page; whether the
  // view itself is shown is not considered.
  return e && has(e, kQX_ELEM_FLAG_VISIBLE) && !page_hidden(e->window) ? 1 : 0;
}

u8 QX_ELEMENT_GETPOS(QX_WINDOW *window, s16 index, Rect *out) {
  QX_ELEMENT *e = resolve(window, index);
  // On failure the caller's rectangle is left untouched.
  if (!e || !out) return 0;
  *out = e->bounds;
  return 1;
}

// ---- value setters ------------------------------------------------------------------------------

void QX_ELEMENT_SETVAL(QX_WINDOW *window, s16 index, u16 value) {
  QX_ELEMENT *e = resolve(window, index);
  // Setting the value it already has does nothing at all: no hook, no redraw, no message to the
  // window. That also ends a loop of handlers setting each other's values.
  if (!e || e->value == value || locked(e)) return;
  // a grouped radio button goes off only when another of its group goes on
  if (e->kind == kQX_ELEM_KIND_RADIO_BUTTON && e->group && value == 0) return;
  // A nonzero answer means the hook or the parent took over the storing, drawing and telling. The
  // address of the local copy is passed, so a new value written through it is the one stored here.
  if (QX_ELEMENT_DISPATCH_MESSAGE(e, kQX_ELEM_MSG_SET_VALUE, kQX_VALTYPE_U16, &value, 0) == 0) {
    e->value = value;
    QX_ELEMENT_DRAW(e);
    tell_value(e, 0);
  }
  // Runs whether or not the hook handled the value, and after the element itself is on, so in the
  // standard case the window hears of the new button before the old ones go off.
  if (value && e->group) group_off(e);
}

s32 QX_ELEMENT_SETVAL_BY_TYPE(QX_WINDOW *window, s16 index, u16 type, void *value) {
  // An element pointer with index 0 is not accepted here and yields 0. Storing and redrawing are
  // left entirely to the hook, as the type decides what value points to.
  QX_ELEMENT *e = resolve_indexed(window, index);
  if (!e || locked(e)) return 0;
  return QX_ELEMENT_DISPATCH_MESSAGE(e, kQX_ELEM_MSG_SET_VALUE, type, value, 0);
}

s32 QX_ELEMENT_GETVAL_BY_TYPE(QX_WINDOW *window, s16 index, u16 type, void *result) {
  QX_ELEMENT *e = resolve_indexed(window, index);
  // Unlike the setter, this ignores the lock, since reading changes nothing.
  return e ? QX_ELEMENT_DISPATCH_MESSAGE(e, kQX_ELEM_MSG_GET_VALUE, type, result, 0) : 0;
}

u16 QX_ELEMENT_FLIP(QX_WINDOW *window, s16 index) {
  QX_ELEMENT *e = resolve(window, index);
  if (!e) return 0;
  // Any nonzero value counts as on, so 4 flips to 0 and not to 1.
  const u16 asked = QX_ELEMENT_GETVAL(reinterpret_cast<QX_WINDOW *>(e), 0) == 0 ? 1 : 0;
  QX_ELEMENT_SETVAL(reinterpret_cast<QX_WINDOW *>(e), 0, asked);
  // Reports the change as made by the user, in addition to the message SETVAL sends for a program
  // change. It carries the value the record now holds, while the return value is the one asked
  // for.
  tell_value(e, 1);
  return asked;
}

void QX_ELEMENT_HILITESHORT(QX_WINDOW *window, s16 index) {
  QX_ELEMENT *e = resolve(window, index);
  if (!e) return;
  if (e->kind != kQX_ELEM_KIND_PUSH_BUTTON && e->kind != kQX_ELEM_KIND_ICON_BUTTON &&
      e->kind != kQX_ELEM_KIND_JVQ_BUTTON)
    return;
  auto *self = reinterpret_cast<QX_WINDOW *>(e);
  // The old value is put back after the pause instead of 0, so a button that was on stays on. Both
  // changes go through SETVAL, so the window is told of each unless the hook handles it.
  const u16 old = QX_ELEMENT_GETVAL(self, 0);
  QX_ELEMENT_SETVAL(self, 0, kPressedValue);
  // Four frames of two ticks, waited on the loop: its present shows the pressed look first
  // (a sleep held the picture back until it was over), and events wait their turn.
  LOOP_PAUSE(kHiliteShortTicks / 60.0);
  QX_ELEMENT_SETVAL(self, 0, old);
}

void QX_ELEMENT_SETBAR(QX_WINDOW *window, s16 index, float value, float maximum) {
  // Fractions are cut off and negatives become 0: 2.7 gives 2 and -1 gives 0. The maximum is sent
  // first so that the hook knows the new range when the value arrives.
  u32 max = bar_count(maximum), val = bar_count(value);
  QX_ELEMENT_SETVAL_BY_TYPE(window, index, kQX_VALTYPE_MAX, &max);
  QX_ELEMENT_SETVAL_BY_TYPE(window, index, kQX_VALTYPE_U32, &val);
}

// ---- state setters ------------------------------------------------------------------------------

void QX_ELEMENT_SETVIS(QX_WINDOW *window, s16 index, u8 visible) {
  QX_ELEMENT *e = resolve(window, index);
  const bool on = visible != 0;
  if (!e || has(e, kQX_ELEM_FLAG_VISIBLE) == on || locked(e)) return;
  // Changed before the hook is asked, so the hook sees the new state. A nonzero answer to SHOW
  // means the hook has dealt with the picture as well.
  set_flag(e, kQX_ELEM_FLAG_VISIBLE, on);
  if (QX_ELEMENT_DISPATCH_MESSAGE(e, kQX_ELEM_MSG_SHOW, on, nullptr, 0) != 0) return;
  if (on)
    QX_ELEMENT_DRAW(e);
  else
    QX_ELEMENT_UNDRAW(e);
}

void QX_ELEMENT_SETSTATE(QX_WINDOW *window, s16 index, u8 enabled) {
  QX_ELEMENT *e = resolve(window, index);
  const bool on = enabled != 0;
  if (!e || has(e, kQX_ELEM_FLAG_ENABLED) == on || locked(e)) return;
  // Must come before the enabled flag is cleared: _QX_ELEMENT_SETFOCUS ignores a disabled control,
  // so the focused flag could no longer be taken off.
  if (!on && has(e, kQX_ELEM_FLAG_FOCUSED)) QX_WIND_SETFOCUS(e->window, 0);
  set_flag(e, kQX_ELEM_FLAG_ENABLED, on);
  if (QX_ELEMENT_DISPATCH_MESSAGE(e, kQX_ELEM_MSG_ENABLE, on, nullptr, 0) == 0) QX_ELEMENT_DRAW(e);
}

void QX_ELEMENT_SETPOS_EXTENDED(QX_WINDOW *window, s16 index, const Rect *bounds, u8 redraw) {
  QX_ELEMENT *e = resolve(window, index);
  if (!e || locked(e)) return;
  const bool draw = redraw && has(e, kQX_ELEM_FLAG_VISIBLE) && !page_hidden(e->window);
  // The old place has to be erased while the rectangles still describe it. With null bounds the
  // position stays, but the hook still gets RECT_CHANGED and can lay itself out again.
  if (draw) QX_ELEMENT_UNDRAW(e);
  if (bounds) set_rects(e, *bounds);
  // The value tells the hook whether a redraw follows.
  QX_ELEMENT_DISPATCH_MESSAGE(e, kQX_ELEM_MSG_RECT_CHANGED, draw, nullptr, 0);
  if (draw) QX_ELEMENT_DRAW(e);
}

void _QX_ELEMENT_SETTEXT(QX_WINDOW *window, s16 index, ConstStringPtr text) {
  QX_ELEMENT *e = resolve(window, index);
  if (!e || locked(e)) return;
  if (!text) text = reinterpret_cast<ConstStringPtr>("");
  // The same text causes no message and no redraw, which avoids flicker when a title is set
  // repeatedly.
  if (STR_COMPARE_CASE(text, e->title) == 0) return;
  STR_COPY(e->title, text);
  // Sent even for an invisible element, so a hook that keeps its own copy of the title stays in
  // step.
  QX_ELEMENT_DISPATCH_MESSAGE(e, kQX_ELEM_MSG_TITLE_CHANGED, 0, nullptr, 0);
  if (!has(e, kQX_ELEM_FLAG_VISIBLE)) return;
  // Erasing and drawing share one context. The erase also repaints overlapping neighbours but
  // leaves this element out, so it is drawn once, after them.
  in_view(e, [e](QX_VIEW *view) {
    _QX_ELEMENT_ERASE_BACKGROUND(e->window, &view->gdi, e, e->eraseRect);
    _QX_ELEMENT_DRAW_ONE(e);
  });
}

// ---- properties ---------------------------------------------------------------------------------

u8 QX_ELEMENT_SET_PROPERTY(QX_WINDOW *window, s16 index, u16 property, void *ptr) {
  QX_ELEMENT *e = resolve(window, index);
  if (!e) return 0;
  if (const int answer = set_kept_property(e, property, ptr); answer != kOfferToHook) return u8(answer);
  // The sense is turned round here: a hook answers 0 when all is well, and the caller gets 1. The
  // dummy hook answers 0, so a plain user item accepts any property.
  return QX_ELEMENT_DISPATCH_MESSAGE(e, kQX_ELEM_MSG_SET_PROPERTY, property, ptr, 0) == 0 ? 1 : 0;
}

u8 QX_ELEMENT_GET_PROPERTY(QX_WINDOW *window, s16 index, u16 property, void *out) {
  QX_ELEMENT *e = resolve(window, index);
  if (!e || !out) return 0;
  if (get_kept_property(e, property, out)) return 1;
  return QX_ELEMENT_DISPATCH_MESSAGE(e, kQX_ELEM_MSG_GET_PROPERTY, property, out, 0) == 0 ? 1 : 0;
}

u8 QX_ELEMENT_SET_PROPERTY_BY_VAL(QX_WINDOW *window, s16 index, u16 property, s32 value) {
  // The property number decides whether the value is passed as a 16-bit word or a byte, as the
  // receiver reads through the pointer at that width; 256 as a byte arrives as 0. The pointer is
  // to a local, so a hook must copy the value. Numbers not listed are refused.
  switch (property) {
    case 11: case 17: case 18: case 19: case 26: case 38: case 48: {
      u16 word = u16(value);
      return QX_ELEMENT_SET_PROPERTY(window, index, property, &word);
    }
    case 14: case 15: case 16: case 29: case 45: case 47: {
      u8 byte = u8(value);
      return QX_ELEMENT_SET_PROPERTY(window, index, property, &byte);
    }
    default:
      return 0;
  }
}

void QX_ELEMENT_SETSHADOWICON(QX_WINDOW *window, s16 index, u8 style) {
  QX_ELEMENT_SET_PROPERTY(window, index, kQX_ELEM_PROP_SHADOW_ICON, &style);
}

void QX_ELEMENT_SETVARIANT(QX_WINDOW *window, s16 index, u16 variant) {
  QX_ELEMENT_SET_PROPERTY(window, index, kQX_ELEM_PROP_VARIANT, &variant);
}

// Only stores the number and offers it to the hook. Buttons that are already on are not switched
// off until a value is next set in the group.
void QX_ELEMENT_SETGROUP(QX_WINDOW *window, s16 index, u16 group) {
  QX_ELEMENT_SET_PROPERTY(window, index, kQX_ELEM_PROP_GROUP, &group);
}

CIcon *QX_ELEMENT_SETICON(QX_WINDOW *window, s16 index, s16 slot, CIcon *icon) {
  QX_ELEMENT *e = resolve(window, index);
  // the icon set (qx_gui.h) opens with its nine colour icons
  constexpr s16 kIconSlots = 9;
  // hookData is read as an array of icon pointers, which holds only for an icon button that has
  // its data. Slots run from 0 to 8.
  if (!e || e->kind != kQX_ELEM_KIND_ICON_BUTTON || !e->hookData || slot < 0 || slot >= kIconSlots)
    return nullptr;
  CIcon **icons = static_cast<CIcon **>(e->hookData);
  // The replaced icon is handed back and not freed here, so the caller decides what becomes of it.
  // Null can mean either an empty slot or a refused call.
  CIcon *old = icons[slot];
  icons[slot] = icon;
  QX_ELEMENT_DRAW(e);
  return old;
}

// ---- drawing ------------------------------------------------------------------------------------

void QX_ELEMENT_DRAW(QX_ELEMENT *element) {
  // For calls from outside a drawing pass: it enters the view's context and then draws. Code
  // already inside the context calls _QX_ELEMENT_DRAW_ONE directly.
  if (!element || !has(element, kQX_ELEM_FLAG_VISIBLE)) return;
  in_view(element, [element](QX_VIEW *) { _QX_ELEMENT_DRAW_ONE(element); });
}

void QX_ELEMENT_UNDRAW(QX_ELEMENT *element) {
  // The visible flag is deliberately not tested: QX_ELEMENT_SETVIS clears it before calling here,
  // and the picture still has to go.
  if (!element) return;
  in_view(element, [element](QX_VIEW *view) {
    if (QX_ELEMENT_DISPATCH_MESSAGE(element, kQX_ELEM_MSG_ERASE, 0, nullptr, 0) == 0)
      QX_VIEW_APPEARANCE_ERASE_RECT_EXT(view, &element->eraseRect, nullptr);
  });
}

// Expects the caller to have entered the view's context. The checks are repeated because
// _QX_ELEMENT_DRAW_ALL and the background repaint come here without making them.
void _QX_ELEMENT_DRAW_ONE(QX_ELEMENT *element) {
  if (!element || !has(element, kQX_ELEM_FLAG_VISIBLE)) return;
  QX_VIEW *view = drawable_view(element);
  if (!view) return;
  QX_ELEMENT_DISPATCH_MESSAGE(element, kQX_ELEM_MSG_DRAW, 0, nullptr, 0);
  if (has(element, kQX_ELEM_FLAG_OUTLINE))
    draw_outline(element, &view->gdi);
  else
    _QX_ELEMENT_DRAW_FOCUS(element);
}

void _QX_ELEMENT_DRAW_ALL(QX_ELEMENT *first) {
  for (QX_ELEMENT *e = first; e; e = next_of(e)) _QX_ELEMENT_DRAW_ONE(e);
}

void _QX_ELEMENT_DRAW_FOCUS(QX_ELEMENT *element) {
  if (!element) return;
  const bool shown = has(element, kQX_ELEM_FLAG_ENABLED) && has(element, kQX_ELEM_FLAG_VISIBLE);
  // A control shows a ring only while enabled and visible; a user item is let through regardless.
  if (!user_item(element) && !shown) return;
  if (!has(element, kQX_ELEM_FLAG_IN_FOCUS_LIST) && !has(element, kQX_ELEM_FLAG_QUIET_FOCUS)) return;
  const u8 focused = has(element, kQX_ELEM_FLAG_FOCUSED) ? 1 : 0;
  // Three stages, the first that applies wins: the hook or the parent, then the element's own
  // focusProc, then the standard ring. Each is also called with focused 0 and must then remove its
  // mark.
  if (QX_ELEMENT_DISPATCH_MESSAGE(element, kQX_ELEM_MSG_DRAW_FOCUS, focused, nullptr, 0) != 0) return;
  if (element->focusProc) return element->focusProc(element, focused);
  QX_VIEW *view = view_of(element);
  if (!view) return;
  // the unfocused ring is drawn in the background colour, which takes it away
  QX_VIEW_APPEARANCE_SET_PEN_EXT(view, kQX_APPEAR_PEN_FOCUS, QX_VIEW_IS_COLOR(view),
                                 focused ? kQX_APPEAR_STATE_SELECTED : kQX_APPEAR_STATE_ENABLED, nullptr);
  // the ring leaves the window's grow box to the box, as the bars beside it do
  const Rect grow = QX_WIND_GROW_RECT(element->window);
  DRW_FRAME_RECT_CLEAR_OF(&view->gdi, &element->focusRect, &grow);
}

// Clears the area and repaints the other elements that overlap it. The area is passed by value, so
// it stays fixed even if a hook changes the element's eraseRect while drawing.
void _QX_ELEMENT_ERASE_BACKGROUND(QX_WINDOW *window, QX_GDI *gdi, QX_ELEMENT *element, Rect area) {
  if (!window || !window->view) return;
  QX_GDI *g = gdi ? gdi : &window->view->gdi;
  QX_VIEW_APPEARANCE_ERASE_RECT_EXT(window->view, &area, g);
  Rect saved;
  const bool hadClip = GDI_GET_CLIP_RECT(g, &saved);
  bool clipped = false;
  for (QX_ELEMENT *e = window->elements; e; e = next_of(e)) {
    Rect common;
    if (e == element || !DRW_SECTRECT(&e->eraseRect, &area, &common)) continue;
    // The clip is set only at the first overlapping neighbour, so the usual case without overlap
    // leaves it alone. It keeps neighbours from painting outside the cleared area.
    if (!clipped) {
      GDI_SET_CLIP_RECT(g, &area);
      clipped = true;
    }
    _QX_ELEMENT_DRAW_ONE(e);
  }
  if (!clipped) return;
  // Puts back the clip found on entry, or removes clipping if there was none, so the caller's
  // drawing goes on as before.
  if (hadClip)
    GDI_SET_CLIP_RECT(g, &saved);
  else
    GDI_RESTORE_CLIP(g);
}

// ---- messages and input -------------------------------------------------------------------------

s32 QX_ELEMENT_DISPATCH_MESSAGE(QX_ELEMENT *element, s16 message, u16 value, void *ptr, s32 extra) {
  if (!element) return 0;
  if (QX_ELEMENT *parent = element->parent) {
    // The parent gets the message in a changeable form. A nonzero answer ends the dispatch with
    // m.result, which starts at 0; otherwise the child's hook gets the message, value and pointer
    // as the parent left them. Only the direct parent is asked, and extra reaches no one else.
    QX_ELEMENT_CHILD_MSG m{element, message, value, ptr, extra, 0};
    if (call_hook(parent, kQX_ELEM_MSG_CHILD, 0, &m) != 0) return m.result;
    message = m.message;
    value = m.value;
    ptr = m.ptr;
  }
  return call_hook(element, message, value, ptr);
}

void QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT *element, u8 byUser) {
  if (!element) return;
  // A linked element hears of the change first and can swallow it with a nonzero answer, in which
  // case the window is not told. It gets the address of a local copy of the index, valid only
  // during the call.
  if (element->linkedIndex && element->window) {
    QX_ELEMENT *linked = QX_ELEMENT_FIND_BY_INDEX(element->window->elements, element->linkedIndex);
    u16 index = element->index;
    if (linked && linked->hook && call_hook(linked, kQX_ELEM_MSG_LINKED_CHANGED, byUser, &index) != 0) return;
  }
  tell_value(element, byUser);
}

void _QX_ELEMENT_SETFOCUS(QX_ELEMENT *element, u8 on) {
  if (!element || !has(element, kQX_ELEM_FLAG_VISIBLE) || page_hidden(element->window)) return;
  if (!user_item(element) && !has(element, kQX_ELEM_FLAG_ENABLED)) return;
  const bool focus = on != 0;
  const bool quiet = has(element, kQX_ELEM_FLAG_QUIET_FOCUS);
  // An element in the focus order ignores a repeated request. One with quiet focus outside the
  // order is let through each time, even if nothing changes; without either flag it cannot take
  // the focus.
  if (has(element, kQX_ELEM_FLAG_IN_FOCUS_LIST)) {
    if (has(element, kQX_ELEM_FLAG_FOCUSED) == focus) return;
  } else if (!quiet) {
    return;
  }
  // Set before the messages and the drawing, since _QX_ELEMENT_DRAW_FOCUS reads the flag to choose
  // between drawing the ring and removing it.
  set_flag(element, kQX_ELEM_FLAG_FOCUSED, focus);
  QX_ELEMENT_DISPATCH_MESSAGE(element, focus ? kQX_ELEM_MSG_FOCUS_IN : kQX_ELEM_MSG_FOCUS_OUT, 0, nullptr, 0);
  // Quiet focus is known to the element's hook and parent but not reported to the window.
  if (!quiet) tell_window(element, focus ? kQX_WIND_MSG_FOCUS_IN : kQX_WIND_MSG_FOCUS_OUT, 0, nullptr);
  in_view(element, [element](QX_VIEW *) { _QX_ELEMENT_DRAW_FOCUS(element); });
}

u8 _QX_ELEMENT_KEY(QX_ELEMENT *element, u16 key) {
  // The key travels in the value slot; a nonzero answer means it was used.
  return element && QX_ELEMENT_DISPATCH_MESSAGE(element, kQX_ELEM_MSG_KEY, key, nullptr, 0) != 0 ? 1 : 0;
}

u8 _QX_ELEMENT_TRACK(QX_ELEMENT *element, Point *local) {
  if (!element || has(element, kQX_ELEM_FLAG_NOT_CLICKABLE)) return 0;
  QX_WINDOW *w = element->window;
  // The click moves the focus before tracking starts, to the linked element if there is one.
  QX_WIND_SETFOCUS(w, s16(element->linkedIndex ? element->linkedIndex : element->index));
  QX_VIEW *view = view_of(element);
  if (!view) return QX_ELEMENT_DISPATCH_MESSAGE(element, kQX_ELEM_MSG_TRACK, 0, local, 0) != 0 ? 1 : 0;
  // The context stays entered for the whole of the tracking, so the hook can draw its pressed look
  // as it goes. The answer is held in a variable so that the context is left before returning.
  QX_GDI_SAVE save;
  GDI_ENTER(&view->gdi, &save);
  const s32 answer = QX_ELEMENT_DISPATCH_MESSAGE(element, kQX_ELEM_MSG_TRACK, 0, local, 0);
  GDI_LEAVE(&view->gdi, &save);
  return answer != 0 ? 1 : 0;
}

s16 _QX_ELEMENT_DETERMIN_CURSOR(QX_ELEMENT *element, Point *local) {
  // 0 means the element has no cursor to offer.
  if (!element || !has(element, kQX_ELEM_FLAG_VISIBLE)) return 0;
  return s16(QX_ELEMENT_DISPATCH_MESSAGE(element, kQX_ELEM_MSG_CURSOR, 0, local, 0));
}

s32 _QX_ELEMENT_DUMMY_HOOK(QX_ELEMENT *element, s16 message, u16, void *ptr, void *) {
  if (!element) return 0;
  switch (message) {
    // Tests the erase rectangle, whereas the lookup falls back on the bounds for an element with
    // no hook at all.
    case kQX_ELEM_MSG_HIT_TEST: return ptr && DRW_PTINRECT(*static_cast<Point *>(ptr), &element->eraseRect);
    // Reports the click as handled although nothing is tracked, so _QX_ELEMENT_TRACK answers 1 for
    // a plain user item.
    case kQX_ELEM_MSG_TRACK: return 1;
    case kQX_ELEM_MSG_CURSOR: {
      if (!user_item(element)) return 0;
      const QX_WIND_WIDGET_PROCS *w = QX_WIND_WIDGET();
      // The text area procedures may be absent, so each pointer is tested before it is called.
      QX_TEXTED *text = w->textAreaOfElement ? w->textAreaOfElement(element) : nullptr;
      if (text && w->textAreaIsFocused && w->textAreaIsFocused(text)) return kTextCursor;
      // For a user item without a focused text area subKind serves as the cursor number, as set
      // through the sub-kind property.
      return element->subKind;
    }
    // Leaves everything else to the standard handling: values are stored and drawn by the setters,
    // and CREATE counts as a success.
    default: return 0;
  }
}

s32 _QX_ELEMENT_TELL_WINDOW(QX_ELEMENT *element, s16 message, s16 p2, void *ptr) {
  QX_WINDOW *w = element ? element->window : nullptr;
  // Without a window or a window hook the message is dropped and the answer is 0.
  if (!w || !w->hook) return 0;
  return w->hook(w, message, p2, s16(element->index), element, ptr, w->hookData);
}
