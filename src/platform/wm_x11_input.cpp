// The X11 back end's input: the X server's events turned into loop events (keys and their
// modifiers, buttons, moves, the wheel, focus, the window manager's close), dispatched on the
// service thread. Keys: the X key symbols map to the platform's virtual key codes and character
// codes; Control acts as the command key, Alt as option and Super as control, as PC keyboards
// are used with the platform.
#include "wm_x11_internal.h"

#if VEXA_HAVE_X11

#include <X11/keysym.h>

namespace x11_detail {

std::atomic<u32> gPointerSerial{0xFFFFFFFF};  // the window the pointer was last in
WM_SERVER_CLOCK gServerClock;  // the server's input times on our ticks; under gXCalls
std::atomic<bool> gActive{false};

// One row per key: X key symbol, the platform's virtual key code, its character code.
struct KeyRow {
  KeySym sym;
  u32 keyCode;
  u8 charCode;  // 0: from the text XLookupString gives
};
constexpr KeyRow kKeys[] = {
    {.sym = XK_Return, .keyCode = 36, .charCode = 13},      {.sym = XK_KP_Enter, .keyCode = 76, .charCode = 3},
    {.sym = XK_Tab, .keyCode = 48, .charCode = 9},          {.sym = XK_space, .keyCode = 49, .charCode = 32},
    {.sym = XK_BackSpace, .keyCode = 51, .charCode = 8},    {.sym = XK_Escape, .keyCode = 53, .charCode = 27},
    {.sym = XK_Left, .keyCode = 123, .charCode = 28},       {.sym = XK_Right, .keyCode = 124, .charCode = 29},
    {.sym = XK_Down, .keyCode = 125, .charCode = 31},       {.sym = XK_Up, .keyCode = 126, .charCode = 30},
    {.sym = XK_Home, .keyCode = 115, .charCode = 1},        {.sym = XK_End, .keyCode = 119, .charCode = 4},
    {.sym = XK_Prior, .keyCode = 116, .charCode = 11},      {.sym = XK_Next, .keyCode = 121, .charCode = 12},
    {.sym = XK_Delete, .keyCode = 117, .charCode = 127},    {.sym = XK_Help, .keyCode = 114, .charCode = 5},
    {.sym = XK_F1, .keyCode = 122, .charCode = 16},         {.sym = XK_F2, .keyCode = 120, .charCode = 16},
    {.sym = XK_F3, .keyCode = 99, .charCode = 16},          {.sym = XK_F4, .keyCode = 118, .charCode = 16},
    {.sym = XK_F5, .keyCode = 96, .charCode = 16},          {.sym = XK_F6, .keyCode = 97, .charCode = 16},
    {.sym = XK_F7, .keyCode = 98, .charCode = 16},          {.sym = XK_F8, .keyCode = 100, .charCode = 16},
    {.sym = XK_F9, .keyCode = 101, .charCode = 16},         {.sym = XK_F10, .keyCode = 109, .charCode = 16},
    {.sym = XK_F11, .keyCode = 103, .charCode = 16},        {.sym = XK_F12, .keyCode = 111, .charCode = 16},
    {.sym = XK_a, .keyCode = 0, .charCode = 0},  {.sym = XK_s, .keyCode = 1, .charCode = 0},
    {.sym = XK_d, .keyCode = 2, .charCode = 0},  {.sym = XK_f, .keyCode = 3, .charCode = 0},
    {.sym = XK_h, .keyCode = 4, .charCode = 0},  {.sym = XK_g, .keyCode = 5, .charCode = 0},
    {.sym = XK_z, .keyCode = 6, .charCode = 0},  {.sym = XK_x, .keyCode = 7, .charCode = 0},
    {.sym = XK_c, .keyCode = 8, .charCode = 0},  {.sym = XK_v, .keyCode = 9, .charCode = 0},
    {.sym = XK_b, .keyCode = 11, .charCode = 0}, {.sym = XK_q, .keyCode = 12, .charCode = 0},
    {.sym = XK_w, .keyCode = 13, .charCode = 0}, {.sym = XK_e, .keyCode = 14, .charCode = 0},
    {.sym = XK_r, .keyCode = 15, .charCode = 0}, {.sym = XK_y, .keyCode = 16, .charCode = 0},
    {.sym = XK_t, .keyCode = 17, .charCode = 0}, {.sym = XK_1, .keyCode = 18, .charCode = 0},
    {.sym = XK_2, .keyCode = 19, .charCode = 0}, {.sym = XK_3, .keyCode = 20, .charCode = 0},
    {.sym = XK_4, .keyCode = 21, .charCode = 0}, {.sym = XK_6, .keyCode = 22, .charCode = 0},
    {.sym = XK_5, .keyCode = 23, .charCode = 0}, {.sym = XK_equal, .keyCode = 24, .charCode = 0},
    {.sym = XK_9, .keyCode = 25, .charCode = 0}, {.sym = XK_7, .keyCode = 26, .charCode = 0},
    {.sym = XK_minus, .keyCode = 27, .charCode = 0}, {.sym = XK_8, .keyCode = 28, .charCode = 0},
    {.sym = XK_0, .keyCode = 29, .charCode = 0}, {.sym = XK_bracketright, .keyCode = 30, .charCode = 0},
    {.sym = XK_o, .keyCode = 31, .charCode = 0}, {.sym = XK_u, .keyCode = 32, .charCode = 0},
    {.sym = XK_bracketleft, .keyCode = 33, .charCode = 0}, {.sym = XK_i, .keyCode = 34, .charCode = 0},
    {.sym = XK_p, .keyCode = 35, .charCode = 0}, {.sym = XK_l, .keyCode = 37, .charCode = 0},
    {.sym = XK_j, .keyCode = 38, .charCode = 0}, {.sym = XK_apostrophe, .keyCode = 39, .charCode = 0},
    {.sym = XK_k, .keyCode = 40, .charCode = 0}, {.sym = XK_semicolon, .keyCode = 41, .charCode = 0},
    {.sym = XK_backslash, .keyCode = 42, .charCode = 0}, {.sym = XK_comma, .keyCode = 43, .charCode = 0},
    {.sym = XK_slash, .keyCode = 44, .charCode = 0}, {.sym = XK_n, .keyCode = 45, .charCode = 0},
    {.sym = XK_m, .keyCode = 46, .charCode = 0}, {.sym = XK_period, .keyCode = 47, .charCode = 0},
    {.sym = XK_grave, .keyCode = 50, .charCode = 0},
};

// X modifier masks to the platform's bits (command 0x100, shift 0x200, caps 0x400, option
// 0x800, control 0x1000).
u32 platform_modifiers(unsigned state) {
  u32 m = 0;
  if (state & ShiftMask) m |= 0x200;
  if (state & LockMask) m |= 0x400;
  if (state & ControlMask) m |= 0x100;
  if (state & Mod1Mask) m |= 0x800;
  if (state & Mod4Mask) m |= 0x1000;
  return m;
}

Point global_of(const XWin &x, int px, int py) { return Point{s16(x.top + py), s16(x.left + px)}; }

// A button (kinds 1, 2) or a move (5, 6), at the tick the user acted.
void post_mouse(u32 kind, const XWin &x, int px, int py, unsigned state, u16 button, u32 tick) {
  Point where = global_of(x, px, py);
  u32 mods = platform_modifiers(state);
  bool down = kind == 1 ? true : kind == 2 ? false : (state & (Button1Mask | Button2Mask | Button3Mask)) != 0;
  gPointerSerial = x.serial;
  _WM_NOTE_POINTER(where, down, mods);
  _WM_POST_MOUSE_AT(kind, where, button, mods, tick);
}

// The mask a modifier key holds, 0 for any other key (Caps Lock toggles: its state comes with
// the next event).
unsigned modifier_mask(KeySym sym) {
  switch (sym) {
    case XK_Shift_L: case XK_Shift_R: return ShiftMask;
    case XK_Control_L: case XK_Control_R: return ControlMask;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return Mod1Mask;
    case XK_Super_L: case XK_Super_R: return Mod4Mask;
    default: return 0;
  }
}

void post_key(XKeyEvent *k, bool down) {
  char text[8] = {};
  KeySym sym = 0;
  int n = XLookupString(k, text, sizeof text, &sym, nullptr);
  // A modifier key alone changes what is held: X tells the state before the event, so the
  // release of Control after Control+2 would leave the program thinking it still held, and the
  // next plain click in a list would add to the selection instead of replacing it.
  if (const unsigned mask = modifier_mask(sym)) {
    const unsigned after = down ? (k->state | mask) : (k->state & ~mask);
    const u32 modifiers = platform_modifiers(after);
    _WM_NOTE_POINTER(WM_GET_MOUSE(), WM_BUTTON(), modifiers);
    LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_KEYB, kLOOP_KEYB_MODIFIERS, kLOOP_HAS_MODIFIERS);
    e.modifiers = modifiers;
    LOOP_POST_EVENT(e);
    return;
  }
  KeySym lower = sym >= XK_A && sym <= XK_Z ? sym + (XK_a - XK_A) : sym;
  const KeyRow *row = nullptr;
  for (const KeyRow &r : kKeys)
    if (r.sym == lower) row = &r;
  if (!row && n != 1) return;  // a key with neither a code nor a character: nothing to tell
  u8 charCode = row && row->charCode ? row->charCode : u8(n == 1 ? text[0] : 0);
  // With Control as the command key, the character is the key's own, not a control code:
  // XLookupString makes Control+2 a NUL and Control+3 to 8 ESC to DEL, so the Window menu's
  // Control+2 (the second window) never matched its item.
  if ((k->state & ControlMask) && lower >= XK_space && lower <= XK_asciitilde) charCode = u8(lower);
  _WM_POST_KEY(down ? 1 : 3, row ? row->keyCode : 0x7F, charCode, platform_modifiers(k->state));
}

// Focus moving between two of our windows is no switch of the program.
bool focus_stays_ours() {
  XEvent next;
  if (XPending(gDisplay) == 0) return false;
  XPeekEvent(gDisplay, &next);
  return next.type == FocusIn && find_xwin(next.xfocus.window);
}

void handle(XEvent &ev) {
  if (screens_event(ev)) return;
  if (ev.type == SelectionRequest || ev.type == SelectionClear || ev.type == SelectionNotify) {
    selection_event(ev);
    return;
  }
  if (ev.type == ClientMessage && ev.xclient.window == gSelWin) {
    outgoing_reply(ev.xclient);  // a target of our drag answers
    return;
  }
  XWin *x = find_xwin(ev.xany.window);
  if (!x) return;
  switch (ev.type) {
    case Expose: {
      const XExposeEvent &e = ev.xexpose;
      x->damage.add(Rect{s16(e.y), s16(e.x), s16(e.y + e.height), s16(e.x + e.width)});
      if (e.count == 0) _WM_PRESENT_DUE();  // sent on the main thread, where windows are drawn
      break;
    }
    case ConfigureNotify:
      configured(*x, ev.xconfigure);
      break;
    case EnterNotify:
      gPointerSerial = x->serial;
      break;
    case LeaveNotify: {
      // No motion comes from outside our windows: the move to where the pointer left tells
      // the program it is gone (a tip over the window goes, as over a place without one).
      const XCrossingEvent &c = ev.xcrossing;
      if (c.mode != NotifyNormal || (c.state & (Button1Mask | Button2Mask | Button3Mask))) break;
      const Point where = global_of(*x, c.x, c.y);
      const u32 mods = platform_modifiers(c.state);
      _WM_NOTE_POINTER(where, false, mods);
      _WM_POST_MOUSE(5, where, 0, mods);
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      unsigned b = ev.xbutton.button;
      bool press = ev.type == ButtonPress;
      if (b >= 4 && b <= 7) {
        if (press)
          _WM_POST_WHEEL(global_of(*x, ev.xbutton.x, ev.xbutton.y), (b == 4 || b == 6) ? 1 : -1, b <= 5 ? 1 : 0,
                         platform_modifiers(ev.xbutton.state));
        break;
      }
      u16 button = b == 1 ? 1 : b == 3 ? 2 : b == 2 ? 3 : u16(b);
      post_mouse(press ? 1 : 2, *x, ev.xbutton.x, ev.xbutton.y, ev.xbutton.state, button,
                 _WM_TICK_OF_SERVER_TIME(&gServerClock, u32(ev.xbutton.time), LOOP_GET_TICKS()));
      break;
    }
    case MotionNotify: {
      bool dragging = ev.xmotion.state & (Button1Mask | Button2Mask | Button3Mask);
      post_mouse(dragging ? 6 : 5, *x, ev.xmotion.x, ev.xmotion.y, ev.xmotion.state, 0,
                 _WM_TICK_OF_SERVER_TIME(&gServerClock, u32(ev.xmotion.time), LOOP_GET_TICKS()));
      break;
    }
    case KeyPress:
    case KeyRelease:
      post_key(&ev.xkey, ev.type == KeyPress);
      break;
    case FocusIn:
      if (!gActive.exchange(true)) _WM_POST_APPL(1);
      break;
    case FocusOut:
      if (ev.xfocus.detail != NotifyInferior && !focus_stays_ours() && gActive.exchange(false)) _WM_POST_APPL(2);
      break;
    case ClientMessage:
      if (ev.xclient.message_type == gXdndEnter || ev.xclient.message_type == gXdndPosition ||
          ev.xclient.message_type == gXdndLeave || ev.xclient.message_type == gXdndDrop) {
        desktop_drag(*x, ev.xclient);
        break;
      }
      if (Atom(ev.xclient.data.l[0]) != gDeleteAtom) break;
      if (x->serial == kMenuBarWindow) {
        WM_INJECT_QUIT();  // the window that stands for the program
      } else {
        LOOP_EVENT e = _WM_EVENT(kLOOP_CLASS_WIND, kLOOP_WIND_CLOSE, kLOOP_HAS_WINDOW);
        e.window = reinterpret_cast<void *>(uintptr_t(x->serial));
        LOOP_POST_EVENT(e);
      }
      break;
  }
}

}  // namespace x11_detail

#endif
