// Drawing contexts and pens: entering and leaving, the context check, the draw lock, the
// override, clip, text settings, colour arithmetic, pixel copies, pen selection with
// its cache, and the standard pens.
#include "qx_gdi.h"

#include <gtest/gtest.h>

#include "clock.h"
#include "core_fixture.h"
#include "counted.h"
#include "gdi_fixture.h"
#include "message_texts.h"
#include "qx_core.h"
#include "qx_draw.h"
#include "qx_timer.h"

namespace {

using namespace gdi_test;
using vexa_test::DrainMessages;

// The base fixture hands each test gdi_ already entered and filled white, which is why these tests
// may draw into gdi_ at once but must enter every other context first.
class Context : public Offscreen {};

using gui_test::Messages;

TEST_F(Context, EnterMakesThePortAndContextCurrentAndLeaveRestores) {
  EXPECT_EQ(GDI_GET_CURRENT(), &gdi_);
  EXPECT_EQ(GFX_CURRENT_PORT(), gdi_.port);
  EXPECT_EQ(gdi_.enterCount, 1);
  QX_GDI other{};
  ASSERT_TRUE(GDI_NEW(&other, 4, 4, kQX_GDI_FORMAT_32BIT, 0));
  QX_GDI_SAVE s;
  RGBColor blue{0, 0, 65535};
  GDI_ENTER(&other, &s);
  EXPECT_EQ(GDI_GET_CURRENT(), &other);
  EXPECT_EQ(GFX_CURRENT_PORT(), other.port);
  // The back colour is changed while other is current so that the second entry below can tell
  // whether GDI_LEAVE put it back in other's port.
  RGBBackColor(&blue);
  GDI_LEAVE(&other, &s);
  EXPECT_EQ(GDI_GET_CURRENT(), &gdi_);
  EXPECT_EQ(GFX_CURRENT_PORT(), gdi_.port);
  RGBColor back;
  // GetBackColor reads the current port, so other has to be entered again before its back colour
  // can be seen.
  GDI_ENTER(&other, &s);
  GetBackColor(&back);
  EXPECT_TRUE(Same(back, kWhite)) << "leaving put the back colour of its entry back";
  GDI_LEAVE(&other, &s);
  GDI_DISPOSE(&other);
  EXPECT_EQ(_GDI_CRIT_SECT() != nullptr, true);
}

// gdi_ stays current throughout, so painting into other fails the context check. Its pixels keep
// the black that GDI_NEW gave them.
TEST_F(Context, DrawingThroughAnotherContextBeepsAndDrawsNothing) {
  QX_GDI other{};
  ASSERT_TRUE(GDI_NEW(&other, 4, 4, kQX_GDI_FORMAT_32BIT, 0));
  Messages core;
  u32 beeps = _SYS_BEEP_COUNT();
  Rect r{0, 0, 4, 4};
  GDI_SET_FORE_RGB(&gdi_, 65535, 0, 0);
  DRW_PAINT_RECT(&other, &r);
  // The same failure twice gives two beeps but just one "GDI is not set!" in the drained messages.
  DRW_PAINT_RECT(&other, &r);
  EXPECT_EQ(_SYS_BEEP_COUNT() - beeps, 2u);
  EXPECT_TRUE(Same(Px(other, 0, 0), kBlack));
  std::vector<std::string> msgs = DrainMessages();
  EXPECT_EQ(std::count(msgs.begin(), msgs.end(), "GDI is not set!"), 1);  // the repeat is counted
  // A null context fails the same check and adds the third beep instead of crashing.
  DRW_PAINT_RECT(nullptr, &r);
  EXPECT_EQ(_SYS_BEEP_COUNT() - beeps, 3u);
  GDI_DISPOSE(&other);
}

// The draw lock is a counter kept in the context. While it is above 0, painting is skipped without
// the beep that a wrong context causes.
TEST_F(Context, DrawLockSkipsSilentlyAndCountsDown) {
  u32 beeps = _SYS_BEEP_COUNT();
  GDI_SET_DRAW_LOCK(&gdi_, 1);
  GDI_SET_DRAW_LOCK(&gdi_, 1);
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  DRW_PAINT_RECT(&gdi_, &gdi_.bounds);
  EXPECT_EQ(Count(gdi_, kWhite), kW * kH);
  EXPECT_EQ(_SYS_BEEP_COUNT(), beeps);
  // Widths are measured also under the lock.
  EXPECT_EQ(GDI_GET_TEXT_WIDTH(&gdi_, QXP("ab")), 12);
  GDI_SET_DRAW_LOCK(&gdi_, 0);
  GDI_SET_DRAW_LOCK(&gdi_, 0);
  // Two locks are matched by two releases, and this third one has nothing to release. The counter
  // stays at 0 instead of going to -1, so the next lock would still take effect.
  GDI_SET_DRAW_LOCK(&gdi_, 0);
  EXPECT_EQ(gdi_.drawLock, 0);
  // A null context is ignored. The black fill below shows that the current context was not locked
  // in its place.
  GDI_SET_DRAW_LOCK(nullptr, 1);
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  DRW_PAINT_RECT(&gdi_, &gdi_.bounds);
  EXPECT_EQ(Count(gdi_, kBlack), kW * kH);
}

TEST_F(Context, NoGuiModeDrawsNothingAndMakesNoPens) {
  u32 flags = ap.runFlags;
  // With this flag set, _GDI_INIT leaves the private pen null and painting does nothing, so code
  // that uses privatePen must allow for null in this mode.
  ap.runFlags |= kQX_RUN_NO_UI;
  QX_GDI g{};
  _GDI_INIT(&g);
  EXPECT_EQ(g.privatePen, nullptr);
  DRW_PAINT_RECT(&gdi_, &gdi_.bounds);
  // The flags go back before the expectation, so the global state is right again whatever the
  // count gives.
  ap.runFlags = flags;
  EXPECT_EQ(Count(gdi_, kWhite), kW * kH);
}

// The first round enters and leaves once and must stay silent. The second disposes the context
// while its enter count is still 1, which gives exactly one message.
TEST_F(Context, KillingAnEnteredContextReportsTheImbalanceOnce) {
  QX_GDI g{};
  ASSERT_TRUE(GDI_NEW(&g, 2, 2, kQX_GDI_FORMAT_32BIT, 0));
  Messages core;
  QX_GDI_SAVE s;
  GDI_ENTER(&g, &s);
  GDI_LEAVE(&g, &s);
  GDI_DISPOSE(&g);
  EXPECT_TRUE(DrainMessages().empty());
  ASSERT_TRUE(GDI_NEW(&g, 2, 2, kQX_GDI_FORMAT_32BIT, 0));
  GDI_ENTER(&g, &s);
  GDI_DISPOSE(&g);  // still entered
  // The disposed context was never left, so the rest of the leave is done by hand: the count here,
  // the drawing lock next, then the port. Without the release the lock would stay held by this
  // thread.
  g.enterCount = 0;
  GDI_LEAVE(nullptr, &s);  // releases the lock only
  SetGWorld(gdi_.port, nullptr);
  std::vector<std::string> msgs = DrainMessages();
  EXPECT_EQ(msgs, (std::vector<std::string>{"GDi Enter/Leave not balanced!"}));
  // The context itself was left behind as current: make ours current again.
  QX_GDI_SAVE again;
  GDI_ENTER(&gdi_, &again);
  // The fixture's save record is replaced by the one just made, and the count is set to 1 to match
  // a single entry. The extra enter would otherwise leave the fixture's context unbalanced.
  save_ = again;
  gdi_.enterCount = 1;
}

TEST_F(Context, OverrideSendsDrawingIntoItsContext) {
  QX_GDI window{};
  ASSERT_TRUE(GDI_NEW(&window, 4, 4, kQX_GDI_FORMAT_32BIT, 0));
  ASSERT_EQ(GDI_SET_OVERRIDE(&gdi_), 1);
  // One override is in force at a time: the second request returns 0 and the first stays, as the
  // pixels below show. Passing nullptr ends it and returns 1.
  EXPECT_EQ(GDI_SET_OVERRIDE(&window), 0);
  EXPECT_EQ(GDI_IS_OVERIDE(), 1);
  QX_GDI_SAVE s;
  GDI_ENTER(&window, &s);  // only the lock
  EXPECT_EQ(GDI_GET_CURRENT(), &gdi_);
  GDI_SET_FORE_RGB(&window, 0, 0, 65535);
  Rect r{0, 0, 2, 2};
  // The rectangle is painted through window but lands in gdi_: 2 x 2 gives the 4 blue pixels
  // counted there, while window stays black.
  DRW_PAINT_RECT(&window, &r);
  GDI_LEAVE(&window, &s);
  EXPECT_EQ(GDI_SET_OVERRIDE(nullptr), 1);
  EXPECT_EQ(GDI_IS_OVERIDE(), 0);
  EXPECT_EQ(Count(gdi_, RGBColor{0, 0, 65535}), 4);
  EXPECT_TRUE(Same(Px(window, 0, 0), kBlack));
  // Entering under an override changes neither the current context nor the count, so the leave
  // must not lower the count either.
  EXPECT_EQ(window.enterCount, 0);
  GDI_DISPOSE(&window);
}

TEST_F(Context, ClipRectLimitsDrawingAndRestores) {
  Rect none;
  EXPECT_EQ(GDI_GET_CLIP_RECT(&gdi_, &none), 0);
  // Rect is top, left, bottom, right: rows 10 to 19 and columns 10 to 29, so a full fill reaches
  // 10 x 20 = 200 pixels.
  Rect c{10, 10, 20, 30};
  GDI_SET_CLIP_RECT(&gdi_, &c);
  Rect got{};
  EXPECT_EQ(GDI_GET_CLIP_RECT(&gdi_, &got), 1);
  EXPECT_EQ(got.right, 30);
  Fill(kBlack);
  EXPECT_EQ(Count(gdi_, kBlack), 10 * 20);
  GDI_SET_CLIP_RECT(&gdi_, nullptr);
  EXPECT_EQ(GDI_GET_CLIP_RECT(&gdi_, &got), 0);
  Fill(kBlack);
  EXPECT_EQ(Count(gdi_, kBlack), kW * kH);
}

TEST_F(Context, TextSpecsAreCachedAndUnknownFontsTakeTheFirstSorted) {
  // The font is found without regard to case, while fontName keeps the spelling asked for. A size
  // of 0 is replaced by 5.
  GDI_SET_TEXT_SPECS(&gdi_, QXP("monaco"), 0, 0);
  EXPECT_EQ(gdi_.size, 5);
  s16 monaco;
  GetFNum(QXP("Monaco"), &monaco);
  EXPECT_EQ(gdi_.port->txFont, monaco);
  EXPECT_EQ(vexa_test::Str(gdi_.fontName), "monaco");
  // For an unknown font the port gets the first installed name in sorted order, but fontName still
  // holds the requested name.
  GDI_SET_TEXT_SPECS(&gdi_, QXP("Nowhere Sans"), bold, 18);
  s16 first;
  GetFNum(QXP("Chicago"), &first);  // "Chicago" < "Geneva" < "Monaco" < "Vexa Bitmap"
  EXPECT_EQ(gdi_.port->txFont, first);
  EXPECT_EQ(gdi_.port->txFace, bold);
  EXPECT_EQ(gdi_.port->txSize, 18);
  EXPECT_EQ(vexa_test::Str(gdi_.fontName), "Nowhere Sans");
  // A cached value is not sent again: change the port behind the context's back.
  gdi_.port->txSize = 9;
  // A null name leaves the font alone. Face and size equal the cached values, so the port keeps
  // the 9 written directly into it.
  GDI_SET_TEXT_SPECS(&gdi_, nullptr, bold, 18);
  EXPECT_EQ(gdi_.port->txSize, 9);
  EXPECT_EQ(GDI_GET_TEXT_WIDTH(&gdi_, QXP("abc")), 21);  // 9 points, bold
}

TEST(GdiColour, ArithmeticFollowsItsTables) {
  struct Light {
    RGBColor c;
    s16 want;
  };
  // In these rows a channel counts only when it is full: one gives 33, two give 66, three give
  // 100. So 65534 adds nothing, and the second row gives 66 although it is nearly white.
  for (const Light &l : {Light{{65535, 65535, 0}, 66}, Light{{65534, 65535, 65535}, 66}, Light{{0, 0, 0}, 0},
                         Light{{65535, 65535, 65535}, 100}, Light{{65535, 0, 0}, 33}})
    EXPECT_EQ(GDI_RGB_LIGHTNESS(&l.c), l.want);
  struct Fade {
    u16 in;
    s16 percent;
    u16 want;
  };
  // 40000 at 200 percent would be 80000 and is held at 65535. 3 at 33 percent is 0.99 and is cut
  // to 0, not rounded to 1.
  for (const Fade &f : {Fade{40000, 200, 65535}, Fade{40000, 50, 20000}, Fade{3, 33, 0}, Fade{65535, 100, 65535},
                        Fade{100, 150, 150}}) {
    RGBColor in{f.in, f.in, f.in}, out;
    GDI_FADE_RGB(&in, &out, f.percent);
    EXPECT_EQ(out.red, f.want) << f.in << " at " << f.percent;
  }
  EXPECT_TRUE(Same(GDI_COLOR_2_RGB(33), kBlack));
  EXPECT_TRUE(Same(GDI_COLOR_2_RGB(0), kBlack));
  EXPECT_TRUE(Same(GDI_COLOR_2_RGB(273), (RGBColor{0, 65535, 65535})));
  EXPECT_TRUE(Same(GDI_COLOR_2_RGB(30), kWhite));
  RGBColor c{1, 2, 65535};
  // Each channel becomes 65535 minus itself, so 1 turns into 65534 and 65535 into 0.
  GDI_RGB_INVERT(&c);
  EXPECT_TRUE(Same(c, (RGBColor{65534, 65533, 0})));
  ap.colors[9] = RGBColor{100, 200, 300};
  // The result is the inverse of ap.colors[9]: 65535 - 100 = 65435 for red, and likewise for the
  // other channels.
  GDI_GET_HILITE_INV_COLOR(&c);
  EXPECT_TRUE(Same(c, (RGBColor{65435, 65335, 65235})));
}

TEST_F(Context, CopyBitsModesAndTheirGuards) {
  QX_GDI src{};
  ASSERT_TRUE(GDI_NEW(&src, 2, 2, kQX_GDI_FORMAT_1BIT, 0));  // all black
  Rect sr{0, 0, 2, 2}, dr{0, 0, 4, 4};
  RGBColor red{65535, 0, 0}, blue{0, 0, 65535};
  RGBForeColor(&blue);
  // Colorising needs both colours. With the back colour null nothing is drawn, and the blue fore
  // colour set beforehand is still in place.
  GDI_COPYBITS_EXTENDED(&src, nullptr, &gdi_, sr, dr, 0, kQX_GDI_COPY_COLORISE, &red, nullptr);
  EXPECT_EQ(Count(gdi_, kWhite), kW * kH);
  RGBColor fore;
  GetForeColor(&fore);
  EXPECT_TRUE(Same(fore, blue));

  GDI_COPYBITS_EXTENDED(&src, nullptr, &gdi_, sr, dr, 0, kQX_GDI_COPY_COLORISE, &red, &blue);
  EXPECT_EQ(Count(gdi_, red), 16);  // scaled 2x, source black became the fore colour
  GetForeColor(&fore);
  EXPECT_TRUE(Same(fore, blue)) << "colours restored";
  // The inverted black source turns the 16 red pixels white, so the whole context is white again
  // and the plain copy below starts clean.
  GDI_COPYBITS_EXTENDED(&src, nullptr, &gdi_, sr, dr, 1, kQX_GDI_COPY_INVERT, nullptr, nullptr);
  EXPECT_EQ(Count(gdi_, kWhite), kW * kH);
  GDI_COPYBITS_EXTENDED(&src, nullptr, &gdi_, sr, dr, 0, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
  EXPECT_EQ(Count(gdi_, kBlack), 16);
  // A null source is ignored: the count stays at the 16 black pixels of the copy before it.
  GDI_COPYBITS_EXTENDED(nullptr, nullptr, &gdi_, sr, Rect{10, 10, 14, 14}, 0, 0, nullptr, nullptr);
  EXPECT_EQ(Count(gdi_, kBlack), 16);
  GDI_DISPOSE(&src);
}

TEST_F(Context, MaskedCopyTakesTheMasksLightPixelsAndLeavesTheMaskAsItWas) {
  QX_GDI src{}, mask{};
  ASSERT_TRUE(GDI_NEW(&src, 4, 1, kQX_GDI_FORMAT_32BIT, 0));  // black
  ASSERT_TRUE(GDI_NEW(&mask, 4, 1, kQX_GDI_FORMAT_8BIT_MASK, 0));
  QX_GDI_SAVE s;
  // The mask must be the current context while it is painted, because drawing into any other
  // context is refused.
  GDI_ENTER(&mask, &s);
  GDI_SET_FORE_RGB(&mask, 65535, 65535, 65535);
  Rect half{0, 0, 1, 2};
  DRW_PAINT_RECT(&mask, &half);  // white left half: these pixels are copied
  GDI_LEAVE(&mask, &s);
  Rect sr{0, 0, 1, 4};
  GDI_COPYBITS_EXTENDED(&src, &mask, &gdi_, sr, sr, 0, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
  EXPECT_TRUE(Same(At(0, 0), kBlack));
  EXPECT_TRUE(Same(At(1, 0), kBlack));
  EXPECT_TRUE(Same(At(2, 0), kWhite));
  EXPECT_TRUE(Same(Px(mask, 0, 0), kWhite));
  EXPECT_TRUE(Same(Px(mask, 3, 0), kBlack));
  // The two copied black pixels are wiped first, so the full white count below proves that the
  // copy with a left edge of 1 drew nothing at all.
  Fill(kWhite);
  Rect off{0, 1, 1, 4};
  GDI_COPYBITS_EXTENDED(&src, &mask, &gdi_, off, off, 0, kQX_GDI_COPY_PLAIN, nullptr, nullptr);
  EXPECT_EQ(Count(gdi_, kWhite), kW * kH) << "a masked source must start at (0, 0)";
  GDI_DISPOSE(&src);
  GDI_DISPOSE(&mask);
}

// ---- pens ---------------------------------------------------------------------------------------

TEST_F(Context, SelectingTheSamePenAgainOnlySetsTheMode) {
  // A clone is used so that the shared standard pen stays untouched. After the first selection the
  // context's cache matches the pen, and the second has only the mode to send.
  QX_PEN *pen = QX_PEN_CLONE(QX_PEN_GET_STD(1), nullptr);
  QX_PEN_SELECT(pen, &gdi_);
  QX_PEN_CALLS before = _QX_PEN_CALL_COUNTS();
  EXPECT_EQ(QX_PEN_SELECT(pen, &gdi_), pen);
  QX_PEN_CALLS after = _QX_PEN_CALL_COUNTS();
  EXPECT_EQ(after.color, before.color);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.pattern, before.pattern);
  EXPECT_EQ(after.mode, before.mode + 1);
  QX_PEN_DISPOSE(pen);
}

TEST_F(Context, AFreshContextTakesEveryAttributeOnFirstSelection) {
  QX_GDI g{};
  ASSERT_TRUE(GDI_NEW_EXT(&g, 2, 2, kQX_GDI_FORMAT_32BIT, 0, kQX_GDI_NEW_NO_CLEAR));
  QX_GDI_SAVE s;
  GDI_ENTER(&g, &s);
  QX_PEN_CALLS before = _QX_PEN_CALL_COUNTS();
  // A null pen stands for standard pen 0. The new context's cache matches nothing yet, so each of
  // the four attribute setters runs exactly once.
  EXPECT_EQ(QX_PEN_SELECT(nullptr, &g), nullptr);
  QX_PEN_CALLS after = _QX_PEN_CALL_COUNTS();
  EXPECT_EQ(after.color - before.color, 1u);
  EXPECT_EQ(after.size - before.size, 1u);
  EXPECT_EQ(after.pattern - before.pattern, 1u);
  EXPECT_EQ(after.mode - before.mode, 1u);
  EXPECT_EQ(g.selected, QX_PEN_GET_STD(0));
  EXPECT_EQ(g.cache.size, 1);
  GDI_LEAVE(&g, &s);
  GDI_DISPOSE(&g);
}

TEST(Pen, ChangesAndDifferencesFollowTheirGroups) {
  QX_PEN *a = QX_PEN_CREATE();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->attr.size, 1);
  EXPECT_EQ(a->isNew, 1);
  QX_PEN_ATTR req{};
  req.mask = kQX_PEN_ATTR_MODE;  // mode and back equal to the pen's: nothing changes
  QX_PEN_ATTR was = a->attr;
  QX_PEN_CHANGE(a, &req);
  EXPECT_EQ(std::memcmp(&was, &a->attr, sizeof was), 0);
  req.mask = kQX_PEN_ATTR_COLOR | kQX_PEN_ATTR_PATTERN;
  req.fore = RGBColor{1, 2, 3};
  // Only groups named in the mask are copied. The size is set here but not named, so the pen keeps
  // its size of 1.
  req.size = 9;  // not in the mask
  req.patKind = kQX_PEN_PAT_CUSTOM;
  std::memset(req.pattern, 0x81, 8);
  QX_PEN_CHANGE(a, &req);
  EXPECT_EQ(a->attr.fore.blue, 3);
  EXPECT_EQ(a->attr.size, 1);
  EXPECT_EQ(a->attr.pattern[7], 0x81);

  QX_PEN *b = QX_PEN_CLONE(a, nullptr);
  EXPECT_EQ(_QX_PEN_ATRIB_DIFF(&a->attr, &b->attr), 0u);
  // The back colour belongs to the mode group and matters only in modes that use it. The same
  // difference is reported once both pens are switched to XOR.
  b->attr.back = RGBColor{9, 9, 9};
  EXPECT_EQ(_QX_PEN_ATRIB_DIFF(&a->attr, &b->attr), 0u) << "mode 0 ignores the back colour";
  b->attr.mode = kQX_PEN_MODE_XOR;
  a->attr.mode = kQX_PEN_MODE_XOR;
  EXPECT_EQ(_QX_PEN_ATRIB_DIFF(&a->attr, &b->attr), kQX_PEN_ATTR_MODE);
  b->attr.pattern[0] = 0;
  EXPECT_EQ(_QX_PEN_ATRIB_DIFF(&a->attr, &b->attr), kQX_PEN_ATTR_MODE | kQX_PEN_ATTR_PATTERN);
  b->attr.fore.red = 7;
  EXPECT_EQ(a->attr.fore.red, 1) << "a clone is independent";
  RGBColor c{};
  QX_PEN_GET_ATTRIB(b, kQX_PEN_ATTR_COLOR, &c);
  EXPECT_EQ(c.red, 7);
  QX_PEN_DISPOSE(a);
  QX_PEN_DISPOSE(b);
  QX_PEN_DISPOSE(nullptr);
}

TEST(Pen, StandardPensMatchTheirTable) {
  // The valid indexes run from 0 to 7, and the first one past the end gives null.
  EXPECT_EQ(QX_PEN_GET_STD(8), nullptr);
  ASSERT_NE(QX_PEN_GET_STD(0), nullptr);
  EXPECT_NE(_GDI_CRIT_SECT(), nullptr);
  struct Row {
    u16 index, mode, patKind;
    u8 firstPatternByte;
  };
  // The first pattern byte is filled in only for custom patterns. Solid and grey pens leave it 0,
  // so patKind has to be read before the bytes.
  const Row rows[] = {{0, kQX_PEN_MODE_COPY, kQX_PEN_PAT_SOLID, 0}, {1, kQX_PEN_MODE_COPY, kQX_PEN_PAT_SOLID, 0},
                      {2, kQX_PEN_MODE_XOR, kQX_PEN_PAT_GREY, 0},   {3, kQX_PEN_MODE_XOR, kQX_PEN_PAT_CUSTOM, 0xF8},
                      {4, kQX_PEN_MODE_INVERSE, kQX_PEN_PAT_CUSTOM, 0xF8},
                      {5, kQX_PEN_MODE_BIC, kQX_PEN_PAT_CUSTOM, 0x01}, {6, kQX_PEN_MODE_COPY, kQX_PEN_PAT_SOLID, 0},
                      {7, kQX_PEN_MODE_COPY, kQX_PEN_PAT_SOLID, 0}};
  for (const Row &r : rows) {
    const QX_PEN *p = QX_PEN_GET_STD(r.index);
    EXPECT_EQ(p->attr.mode, r.mode) << r.index;
    EXPECT_EQ(p->attr.patKind, r.patKind) << r.index;
    EXPECT_EQ(p->attr.pattern[0], r.firstPatternByte) << r.index;
  }
  EXPECT_TRUE(Same(QX_PEN_GET_STD(1)->attr.fore, kWhite));
}

TEST_F(Context, PenModesAndPatternsReachThePixels) {
  GDI_SET_FORE_RGB(&gdi_, 0, 0, 0);
  GDI_SET_PENMODE(&gdi_, 1);  // XOR
  Rect r{0, 0, 2, 2};
  DRW_PAINT_RECT(&gdi_, &r);
  // Painting the same rectangle a second time in XOR undoes the first, so no black pixel is left.
  DRW_PAINT_RECT(&gdi_, &r);
  EXPECT_EQ(Count(gdi_, kBlack), 0);
  GDI_SET_PENMODE(&gdi_, 2);  // copy
  GDI_SET_PENPAT(&gdi_, 1);   // grey
  // The rectangle covers 2 x 8 = 16 pixels and the grey pattern inks half of them, hence 8.
  Rect q{0, 0, 2, 8};
  DRW_PAINT_RECT(&gdi_, &q);
  EXPECT_EQ(Count(gdi_, kBlack), 8);
  GDI_SET_PENPAT(&gdi_, 2);
  GDI_SET_PENSIZE(&gdi_, 1, 3);
  EXPECT_EQ(gdi_.privatePen->attr.size, 3);
  Rect f{10, 10, 20, 20};
  DRW_FRAME_RECT(&gdi_, &f);
  // The 3-pixel frame lies inside the 10 x 10 rectangle and leaves a 4 x 4 hole: 100 - 16 = 84
  // black pixels.
  EXPECT_EQ(Count(gdi_, kBlack, &f), 100 - 16);
  // Bit-clear paints with the back colour, which the pen sets to its fore colour.
  QX_PEN *bic = QX_PEN_CLONE(QX_PEN_GET_STD(0), nullptr);
  bic->attr.mode = kQX_PEN_MODE_BIC;
  bic->attr.fore = RGBColor{65535, 0, 0};
  QX_PEN_SELECT(bic, &gdi_);
  Rect b{30, 30, 31, 31};
  // PaintRect is called directly, so the result depends only on what the pen selection left in the
  // port.
  PaintRect(&b);
  EXPECT_TRUE(Same(At(30, 30), (RGBColor{65535, 0, 0})));
  QX_PEN_DISPOSE(bic);
}

}  // namespace
