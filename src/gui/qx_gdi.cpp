// Drawing contexts: life cycle, entering and leaving under the drawing lock, the check that
// precedes every drawing call, clip, text settings (font, size, face), colour and pen setters, colour
// arithmetic and the pixel copy.
#include "qx_gdi.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_draw.h"
#include "qx_fonts.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "text.h"
#include "wm.h"

namespace {

// Tracks which drawing context is current and routes clip, text, colour and pen settings to it.
// GDI_ENTER takes the shared lock, stores the previous port and context in the caller's
// QX_GDI_SAVE and makes the new context current; GDI_LEAVE puts them back, so pairs must nest,
// each with its own save record. Drawing setters first ask _GDI_CHECKGDI whether they may go on,
// and the colour and pen ones then change the context's private pen. While an override is set,
// that check swaps in the override context, and enter and leave handle only the lock.
QX_MUTEX gGDI_CRIT_SECT = nullptr;
QX_GDI *gCURGDI = nullptr;
u8 gOVERIDEGDI = 0;

constexpr RGBColor kBlack{0, 0, 0};
constexpr RGBColor kWhite{65535, 65535, 65535};

bool no_gui() { return (ap.runFlags & kQX_RUN_NO_UI) != 0; }

// The context's pixel map, from its world for an offscreen.
PixMapHandle pixmap_of(QX_GDI *gdi) {
  if (gdi->world) return GetGWorldPixMap(gdi->world);
  return gdi->port ? &gdi->port->pixmap : nullptr;
}

// Changes the private pen with one request group and selects it.
void set_private(QX_GDI *gdi, const QX_PEN_ATTR &request) {
  // A context has no private pen after _GDI_INIT in a run without UI; the request is then dropped.
  if (!gdi->privatePen) return;
  QX_PEN_CHANGE(gdi->privatePen, &request);
  QX_PEN_SELECT(gdi->privatePen, gdi);
}

QX_PEN_ATTR request(u32 mask) {
  QX_PEN_ATTR r{};
  r.mask = mask;
  return r;
}

}  // namespace

void _GDI_MAKE_CRIT_SECT() {
  static std::once_flag once;
  std::call_once(once, [] { gGDI_CRIT_SECT = QX_ASYNC_CRITSECT_CREATE(); });
}

QX_MUTEX_CELL *_GDI_CRIT_SECT() { return gGDI_CRIT_SECT; }

// ---- life cycle ------------------------------------------------------------------------------

void _GDI_INIT(QX_GDI *gdi) {
  if (!gdi) return;
  gdi->format = 0;
  gdi->depth = 0;
  gdi->enterCount = 0;
  gdi->flags |= kQX_GDI_FLAG_COLOR;
  gdi->face = 0;
  gdi->size = 12;
  gdi->fontName[0] = 0;
  // A clone of its own, so that colours and sizes set on this context leave the shared standard
  // pen alone.
  if (!no_gui()) gdi->privatePen = QX_PEN_CLONE(QX_PEN_GET_STD(0), nullptr);
  std::memset(&gdi->cache, 0xFE, sizeof gdi->cache);
}

void _GDI_KILL(QX_GDI *gdi) {
  if (!gdi) return;
  QX_PEN_DISPOSE(gdi->privatePen);
  // Keeps the context from pointing at the pen just disposed of. Another selected pen stays, as it
  // is not owned here.
  if (gdi->selected == gdi->privatePen) gdi->selected = nullptr;
  gdi->privatePen = nullptr;
  if (gdi->enterCount != 0) QX_CORE_ERROR(QXP("GDi Enter/Leave not balanced!"), 0, QXP("GDI_KILL"));
}

// ---- entering and leaving ----------------------------------------------------------------------

namespace {

void enter(QX_GDI *gdi, QX_GDI_SAVE *save, void (*set_port)(CGrafPtr, GDHandle)) {
  // Made here too (not only by the pens' start-up): a section that appeared between an enter
  // and its leave would be left without having been entered.
  _GDI_MAKE_CRIT_SECT();
  // The lock is taken before the early return below because GDI_LEAVE releases it in those cases
  // too: every enter needs its leave, even with a null context. The override must also be in the
  // same state at both ends, or the enter count and saved port go out of step.
  QX_ASYNC_CRITSECT_ENTER(gGDI_CRIT_SECT);
  if (gOVERIDEGDI || !gdi || !save) return;
  if (gdi->port) {
    GetGWorld(&save->port, &save->device);
    set_port(gdi->port, gdi->device);
    // Read after the switch, since the background colour belongs to the port now current.
    GetBackColor(&save->back);
    gdi->pixmap = pixmap_of(gdi);
  }
  // A context without a port is still counted and made current; only the port handling is skipped.
  ++gdi->enterCount;
  save->gdi = gCURGDI;
  gCURGDI = gdi;
}

}  // namespace

void GDI_ENTER(QX_GDI *gdi, QX_GDI_SAVE *save) { enter(gdi, save, SetGWorld); }
void GDI_ENTER_TO_MEASURE(QX_GDI *gdi, QX_GDI_SAVE *save) { enter(gdi, save, GFX_SET_PORT_FOR_STATE); }

void GDI_LEAVE(QX_GDI *gdi, QX_GDI_SAVE *save) {
  if (!gOVERIDEGDI && gdi && save) {
    if (gdi->port) {
      WM_PORT_DRAWN(gdi->port);  // a window's changes go to the screen with the loop's next pass
      // Must come before the switch back, or the colour would land in the port being returned to.
      RGBBackColor(&save->back);
      // The port that was current is current again as it was: not a drawing of its own.
      GFX_SET_PORT_FOR_STATE(save->port, save->device);
    }
    --gdi->enterCount;
    // Entering A and then B leaves A in B's save record, so leaving B makes A current again.
    gCURGDI = save->gdi;
  }
  if (gGDI_CRIT_SECT) QX_ASYNC_CRITSECT_LEAVE(gGDI_CRIT_SECT);
}

QX_GDI *GDI_GET_CURRENT() { return gCURGDI; }

// Only one override can be in force: a second is refused with 0 until a null call ends the first.
u8 GDI_SET_OVERRIDE(QX_GDI *gdi) {
  if (!gdi) {
    gOVERIDEGDI = 0;
    return 1;
  }
  if (gOVERIDEGDI) return 0;
  gCURGDI = gdi;
  gOVERIDEGDI = 1;
  return 1;
}

u8 GDI_IS_OVERIDE() { return gOVERIDEGDI; }

// Locks are counted, so two locks need two unlocks; an unlock at zero does nothing.
void GDI_SET_DRAW_LOCK(QX_GDI *gdi, u8 lock) {
  if (!gdi) return;
  if (lock) ++gdi->drawLock;
  else if (gdi->drawLock) --gdi->drawLock;
}

// A nonzero answer tells the caller to skip its drawing. Under an override the caller's own
// pointer is replaced, which is why callers pass the address of their parameter. A run without UI
// and a draw lock refuse silently; a null context or one that is not current also beeps. A zero
// enter count is reported, but is not by itself a refusal.
u8 _GDI_CHECKGDI(QX_GDI **gdi) {
  if (gOVERIDEGDI) *gdi = gCURGDI;
  if (no_gui()) return 1;
  QX_GDI *g = *gdi;
  if (g && g->enterCount == 0) QX_CORE_ERROR(QXP("GDI is not set!"), 0, QXP("GDI_CHECKGDI"));
  if (!g || g != gCURGDI) {
    SYS_BEEP(1);
    return 1;
  }
  return g->drawLock != 0;
}

// ---- clip ---------------------------------------------------------------------------------------

void GDI_RESTORE_CLIP(QX_GDI *gdi) {
  if (_GDI_CHECKGDI(&gdi)) return;
  // The all-zero rectangle stands for "no clip" and makes GDI_GET_CLIP_RECT answer 0.
  gdi->clip = Rect{0, 0, 0, 0};
  Rect whole;
  GetPortBounds(gdi->port, &whole);
  ClipRect(&whole);
}

void GDI_SET_CLIP_RECT(QX_GDI *gdi, const Rect *r) {
  // Handed over before the check, so that the check and its possible beep run once.
  if (!r) return GDI_RESTORE_CLIP(gdi);
  if (_GDI_CHECKGDI(&gdi)) return;
  ClipRect(r);
  gdi->clip = *r;
}

u8 GDI_GET_CLIP_RECT(QX_GDI *gdi, Rect *out) {
  if (_GDI_CHECKGDI(&gdi)) return 0;
  const Rect &c = gdi->clip;
  if (c.left == 0 && c.bottom == 0 && c.right == 0) return 0;
  if (out) *out = c;
  return 1;
}

// ---- text ---------------------------------------------------------------------------------------

void GDI_SET_TEXT_SPECS(QX_GDI *gdi, ConstStringPtr fontName, s16 face, s16 size) {
  _GDI_CHECKGDI(&gdi);  // the verdict does not count: specs are kept also under a draw lock
  if (!gdi) return;
  if (size == 0) size = 5;
  if (fontName) {
    QX_FONT_ENTRY *e = QX_FONTS_FIND_BY_NAME(fontName);
    // With no fonts at all the call ends here, leaving face and size unchanged as well.
    if (!e) return;
    // The requested name is kept even if unknown, when the number is that of the first font;
    // asking for the same name again then changes nothing. Font, face and size reach the port only
    // when they differ from the context's record.
    if (STR_COMPARE(fontName, gdi->fontName) != 0) {
      STR_COPY_MAX(gdi->fontName, fontName, 63);
      TextFont(e->number);
    }
  }
  if (face != gdi->face) {
    gdi->face = face;
    TextFace(face);
  }
  if (size != gdi->size) {
    gdi->size = size;
    TextSize(size);
  }
}

s16 GDI_GET_TEXT_WIDTH(QX_GDI *gdi, ConstStringPtr text) {
  // Called for the override swap and its reports; the width is measured in the current port even
  // under a draw lock.
  _GDI_CHECKGDI(&gdi);
  return StringWidth(text);
}

// ---- colour and pen setters ---------------------------------------------------------------------

void GDI_SET_FORE_RGB(QX_GDI *gdi, u16 red, u16 green, u16 blue) {
  if (_GDI_CHECKGDI(&gdi)) return;
  QX_PEN_ATTR r = request(kQX_PEN_ATTR_COLOR);
  r.fore = RGBColor{red, green, blue};
  set_private(gdi, r);
}

void GDI_FORE_COLOR(QX_GDI *gdi, s16 classic) {
  RGBColor c = GDI_COLOR_2_RGB(classic);
  GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue);
}

void GDI_SET_HILITE_RGB(QX_GDI *gdi) {
  RGBColor c;
  GDI_GET_HILITE_COLOR(&c);
  GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue);
}

void GDI_SET_HILITE_INV_RGB(QX_GDI *gdi) {
  RGBColor c;
  GDI_GET_HILITE_INV_COLOR(&c);
  GDI_SET_FORE_RGB(gdi, c.red, c.green, c.blue);
}

void GDI_SET_PENSIZE(QX_GDI *gdi, s16 width, s16 height) {
  if (_GDI_CHECKGDI(&gdi)) return;
  QX_PEN_ATTR r = request(kQX_PEN_ATTR_SIZE);
  // The pen has a single size, so the larger side counts: 3 by 1 gives 3.
  r.size = u16(std::max(width, height));
  set_private(gdi, r);
}

void GDI_SET_PENMODE(QX_GDI *gdi, s16 mode) {
  // The pen is tested here as well as in set_private because its background is read below.
  if (_GDI_CHECKGDI(&gdi) || !gdi->privatePen) return;
  // Indexed by mode: entry 0 only fills the place, and modes 1 and 4 both give XOR.
  static const u16 kModes[5] = {0xFFFF, kQX_PEN_MODE_XOR, kQX_PEN_MODE_COPY, kQX_PEN_MODE_INVERSE, kQX_PEN_MODE_XOR};
  if (mode < 1 || mode > 4) return;  // callers pass 1 to 4
  QX_PEN_ATTR r = request(kQX_PEN_ATTR_MODE);
  r.mode = kModes[mode];
  // A fresh request is all zero, which would mean a black background, so the pen's own is passed
  // along.
  r.back = gdi->privatePen->attr.back;
  set_private(gdi, r);
}

void GDI_SET_PENPAT(QX_GDI *gdi, s16 pattern) {
  if (_GDI_CHECKGDI(&gdi)) return;
  if (pattern < 1 || pattern > 4) return;
  QX_PEN_ATTR r = request(kQX_PEN_ATTR_PATTERN);
  // Pattern 2 is solid; 1, 3 and 4 all give grey.
  r.patKind = pattern == 2 ? kQX_PEN_PAT_SOLID : kQX_PEN_PAT_GREY;
  set_private(gdi, r);
}

void GDI_GET_FORE(QX_GDI *gdi, RGBColor *out) {
  // Reads the selected pen, which need not be the private one; without one, out is left alone.
  if (gdi && out && gdi->selected) *out = gdi->selected->attr.fore;
}

// ---- colour arithmetic ------------------------------------------------------------------------

RGBColor GDI_COLOR_2_RGB(s16 classic) {
  struct Classic {
    s16 code;
    RGBColor rgb;
  };
  static const Classic kTable[] = {
      {.code = kQX_GDI_WHITE, .rgb = kWhite},          {.code = kQX_GDI_BLACK, .rgb = kBlack},
      {.code = kQX_GDI_YELLOW, .rgb = {65535, 65535, 0}}, {.code = kQX_GDI_MAGENTA, .rgb = {65535, 0, 65535}},
      {.code = kQX_GDI_RED, .rgb = {65535, 0, 0}},      {.code = kQX_GDI_CYAN, .rgb = {0, 65535, 65535}},
      {.code = kQX_GDI_GREEN, .rgb = {0, 65535, 0}},    {.code = kQX_GDI_BLUE, .rgb = {0, 0, 65535}},
  };
  for (const Classic &c : kTable)
    if (c.code == classic) return c.rgb;
  // An unknown code gives black.
  return kBlack;
}

void GDI_RGB_INVERT(RGBColor *c) {
  if (!c) return;
  c->red = u16(65535 - c->red);
  c->green = u16(65535 - c->green);
  c->blue = u16(65535 - c->blue);
}

void GDI_GET_HILITE_COLOR(RGBColor *out) {
  if (out) *out = ap.colors[9];  // applied colour 10
}

void GDI_GET_HILITE_INV_COLOR(RGBColor *out) {
  GDI_GET_HILITE_COLOR(out);
  GDI_RGB_INVERT(out);
}

void _GDI_GET_SYS_HILITE_COLOR(RGBColor *out) {
  if (out) *out = RGBColor{0xA4A4, 0xC8C8, 0xFFFF};  // the platform's default light blue
}

s16 GDI_RGB_LIGHTNESS(const RGBColor *c) {
  if (!c) return 0;
  // Counts only channels at full strength: yellow has two, giving 66, while a grey of 65534 gives
  // 0.
  int n = (c->red == 65535) + (c->green == 65535) + (c->blue == 65535);
  return s16(n * 100 / 3);
}

// Scales each channel: 50 turns 40000 into 20000, 100 keeps it, and 200 is held at 65535. Negative
// percentages give 0. The result is built before it is stored, so in and out may be the same
// colour.
void GDI_FADE_RGB(const RGBColor *in, RGBColor *out, s16 percent) {
  if (!in || !out) return;
  float f = float(percent) / 100.0f;
  auto fade = [f](u16 v) -> u16 {
    float x = float(v) * f;
    if (x > 65535.0f) return 65535;
    if (x < 0.0f) return 0;
    return u16(x);
  };
  *out = RGBColor{fade(in->red), fade(in->green), fade(in->blue)};
}

namespace {
// Relative luminance of an sRGB colour, from 0 for black to 1 for white: each channel is made
// linear before weighting.
double luminance(const RGBColor &c) {
  auto channel = [](u16 v) {
    const double x = double(v) / 65535.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.red) + 0.7152 * channel(c.green) + 0.0722 * channel(c.blue);
}
constexpr double kReadableContrast = 4.5;
// The order of the arguments does not matter. The added 0.05 keeps the divisor above zero; white
// against black gives 1.05 / 0.05 = 21.
double contrast_of(double la, double lb) { return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05); }
}  // namespace

double GDI_RGB_CONTRAST(const RGBColor &a, const RGBColor &b) { return contrast_of(luminance(a), luminance(b)); }

RGBColor GDI_RGB_READABLE(const RGBColor &wanted, const RGBColor &background) {
  const double back = luminance(background);
  if (contrast_of(luminance(wanted), back) >= kReadableContrast) return wanted;
  // Near luminance 0.18 white and black contrast about equally with the background: 1.05 / 0.23 is
  // about 4.57 and 0.23 / 0.05 is 4.6. The chosen end therefore reaches 4.5 on any background;
  // moving this limit far would break that.
  const u16 end = back < 0.18 ? 65535 : 0;  // light text on dark, dark on light
  auto mix = [&](int step) {
    // Moves a channel step twentieths of the way: 40000 towards 0 at step 5 gives 30000, and step
    // 20 gives the end exactly.
    auto m = [&](u16 v) { return u16(v + (int(end) - int(v)) * step / 20); };
    return RGBColor{m(wanted.red), m(wanted.green), m(wanted.blue)};
  };
  // Takes the first step that suffices, to stay as close as possible to the wanted colour.
  for (int step = 1; step <= 20; ++step)
    if (RGBColor c = mix(step); contrast_of(luminance(c), back) >= kReadableContrast) return c;
  return mix(20);
}

// ---- copying pixels ------------------------------------------------------------------------------

namespace {

// Inverts r on the mask context (the masked copy takes the mask's dark pixels).
void invert_mask(QX_GDI *mask, const Rect &r) {
  QX_GDI_SAVE save;
  GDI_ENTER(mask, &save);
  DRW_INVERT_RECT(mask, &r);
  GDI_LEAVE(mask, &save);
}

}  // namespace

void GDI_COPYBITS_EXTENDED(QX_GDI *src, QX_GDI *mask, QX_GDI *dst, Rect srcRect, Rect dstRect, u8 dither, u16 mode,
                           const RGBColor *fore, const RGBColor *back) {
  // The screen bit rides on top of the mode and is removed so that the switch below matches; with
  // it set, src may be null.
  bool fromScreen = mode & kQX_GDI_COPY_SCREEN;
  mode = u16(mode & ~kQX_GDI_COPY_SCREEN);
  if (!dst || (!fromScreen && !src)) return;
  const PixMap *from = fromScreen ? GetMainDevice()->gdPMap : pixmap_of(src);
  PixMap *to = pixmap_of(dst);
  if (!from || !to) return;
  // Tested before the port's colours are touched, so returning here needs no restoring.
  if (mode == kQX_GDI_COPY_COLORISE && (!fore || !back)) return;
  RGBColor savedFore, savedBack;
  GetForeColor(&savedFore);
  GetBackColor(&savedBack);
  s16 copyMode = srcCopy;
  switch (mode) {
    case kQX_GDI_COPY_PLAIN:
      // CopyBits tints with the current port's colours; black on white keeps the source's own.
      RGBForeColor(&kBlack);
      RGBBackColor(&kWhite);
      break;
    case kQX_GDI_COPY_COLORISE:
      RGBForeColor(fore);
      RGBBackColor(back);
      break;
    case kQX_GDI_COPY_INVERT:
      copyMode = notSrcCopy;
      RGBForeColor(&kBlack);
      RGBBackColor(&kWhite);
      break;
    default: break;
  }
  if (dither) copyMode = s16(copyMode | ditherCopy);
  if (!mask) {
    CopyBits(from, to, &srcRect, &dstRect, copyMode, nullptr);
  } else if (srcRect.top == 0 && srcRect.left == 0) {
    invert_mask(mask, srcRect);
    CopyMask(from, pixmap_of(mask), to, &srcRect, &srcRect, &dstRect);
    // The second inversion gives the caller's mask its former pixels back.
    invert_mask(mask, srcRect);
  }
  RGBForeColor(&savedFore);
  RGBBackColor(&savedBack);
}
