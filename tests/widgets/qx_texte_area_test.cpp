// Styled text areas on headless views: creation and the font check, focus, the key entry
// point with its key procedure, the edit commands with plain or styled paste by view kind,
// the insert rule of long texts, scrolling, styles, the application hook's translation and
// copy messages, clicks, and what the area draws (colours, erasing, caret blink, locked and
// hidden views, a golden picture).
#include "qx_texte.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "clock.h"
#include "../gui/core_fixture.h"
#include "counted.h"
#include "golden_png.h"
#include "../gui/headless_views.h"
#include "qx_core.h"
#include "qx_elems.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_str.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace {

// SetUp puts these two into ap.colors[7] and ap.colors[10], and a new area is expected to take its
// text and background colour from there. They differ from the blue and grey that Paint lays down,
// so a pixel count tells text, erased field and untouched ground apart.
constexpr RGBColor kText{0x2222, 0x2222, 0x2222};
constexpr RGBColor kField{0xFFFF, 0xFFFF, 0xEEEE};
constexpr s16 kW = 6, kLine = 10;  // the built-in font at size 9
// Rect lists top, left, bottom, right, so the area is 40 pixels high and 120 wide: four lines of
// kLine, and 4800 pixels when a test counts the whole of it.
constexpr Rect kArea{10, 10, 50, 130};

// The match is exact on all three channels. The colours used here repeat one byte in both halves
// of a channel, as in 0x2222, so a pixmap that keeps 8 bits a channel can give them back
// unchanged.
bool Same(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// Answers 0 to whatever the view sends and draws nothing, so the pixels a test counts come from
// Paint or from the area.
s32 QuietView(QX_VIEW *, s16, void *, void *) { return 0; }

// What a key procedure heard and how it answers event 1.
struct KeyLog {
  // Runs parallel to keys: entry i of both belongs to the same call, which lets a test ask which
  // key came with which event.
  std::vector<s16> events;
  std::vector<u16> keys;  // key of each event, 0 for none
  // Returned whole for a key event, upper bytes included, so a test can show which part of the
  // 32-bit answer the area looks at.
  s32 answer = 0;
  bool zeroKey = false;
  // 0 means no rewriting. It is applied after zeroKey, so a log with both set would end with the
  // rewritten key.
  u16 rewriteTo = 0;
};

// Logs the key before changing it, so keys[0] holds what was pressed and keys[1], for the change
// event, what the area passed on afterwards. The data pointer must be a KeyLog; Make installs this
// procedure just when it has one to give.
s32 LoggingKeyProc(QX_TEXTED *, s16 event, u16 *key, void *data) {
  auto *log = static_cast<KeyLog *>(data);
  log->events.push_back(event);
  log->keys.push_back(key ? *key : 0);
  // The pointer test matters because a change made by an edit command brings no key; such an event
  // is logged with key 0.
  if (event == kQX_TEXTED_EVENT_KEY && key) {
    if (log->zeroKey) *key = 0;
    if (log->rewriteTo) *key = log->rewriteTo;
  }
  return event == kQX_TEXTED_EVENT_KEY ? log->answer : 0;
}

// A test holds down a modifier by writing it here; the area reads it through FakeModKeys, which
// SetUp installs. SetUp clears it, so a Shift left from one test does not reach the next.
u16 gModKeys = 0;
u16 FakeModKeys() { return gModKeys; }

// Each test gets a dialog and a document view, because paste treats the two kinds differently, and
// one plain QX_WINDOW record that is never opened. The window serves as owner of the elements, and
// its flags can be set directly to play a hidden page.
class Areas : public ::testing::Test {
 protected:
  void SetUp() override {
    gui_test::StartHeadlessViews(Rect{0, 0, 768, 1024});
    // The colours have to be in place before a test makes an area: the first test compares the new
    // area's own textColor and backColor fields with them.
    ap.colors[7] = kText;
    ap.colors[10] = kField;
    QX_GUI_PROCS gui{};
    gui.modifierKeys = FakeModKeys;
    QX_CORE_SET_GUI_PROCS(&gui);
    gModKeys = 0;
    dialog_ = MakeView(kQX_VIEW_KIND_DIALOG);
    document_ = MakeView(kQX_VIEW_KIND_DOCUMENT);
    // The scrap is shared by the whole process, so it is emptied before and after a test;
    // otherwise a paste could bring in text copied by an earlier one.
    TESetScrapLength(0);
  }
  // The loop ends because killing an area unlinks it, which moves gTEXTEDS to the next one. The
  // areas go first, while the views they point to still exist, and the headless views are stopped
  // last.
  void TearDown() override {
    while (gTEXTEDS) QX_TEXTED_KILL(gTEXTEDS);
    ap.hook = nullptr;
    QX_CORE_SET_GUI_PROCS(nullptr);
    TESetScrapLength(0);
    gui_test::StopHeadlessViews();
  }
  // The view is 220 wide and 140 high, which holds kArea with a margin around it and equals the
  // rectangle that Paint fills.
  static QX_VIEW *MakeView(u32 kind) {
    QX_VIEW *v = QX_VIEW_NEW(0, kind, QuietView, nullptr);
    EXPECT_NE(v, nullptr);
    QX_VIEW_SET_SIZE(v, 220, 140, 0);
    QX_VIEW_SHOW(v);
    return v;
  }
  // An element of `window_`, in the focus order unless asked otherwise.
  QX_ELEMENT *Element(bool inFocusOrder = true) {
    auto &e = elements_.emplace_back();
    std::memset(&e, 0, sizeof e);
    e.window = &window_;
    // The size is taken after the new element is added, so indexes count from 1.
    e.index = u16(elements_.size());
    // Without the focus list flag an element can still carry an area, but QX_TEXTED_FOCUS will not
    // give that area the focus.
    e.flags = kQX_ELEM_FLAG_ENABLED | kQX_ELEM_FLAG_VISIBLE | (inFocusOrder ? u32(kQX_ELEM_FLAG_IN_FOCUS_LIST) : 0u);
    return &e;
  }
  // The starting text goes in without drawing, which sends no change event either, so logs and
  // pixels begin untouched. It leaves the insertion point behind the last character: an x typed
  // into "ab" gives "abx". The new area does not take the focus.
  QX_TEXTED *Make(QX_VIEW *view, const std::string &text = "", KeyLog *log = nullptr, Rect r = kArea) {
    QX_TEXTED *a = QX_TEXTED_NEW(view, Element(), r, QXP("Geneva"), 0, 9, kMEM_FLAG_ALLOC,
                                 log ? LoggingKeyProc : nullptr, log);
    EXPECT_NE(a, nullptr);
    if (a && !text.empty()) QX_TEXTED_SET_TEXT_NO_DRAW(a, text.data(), u32(text.size()));
    return a;
  }
  // The copy passes the application hook, so with a converting hook this returns the converted
  // text. The hook test reads the engine's text directly where it wants the stored characters.
  static std::string Text(QX_TEXTED *a) {
    std::string s(QX_TEXTED_COUNT_TEXT(a), '\0');
    QX_TEXTED_GET_TEXT(a, s.data(), u32(s.size()), 0);
    return s;
  }
  // Takes the horizontal coordinate first, the reverse of the order inside Point and Rect.
  static RGBColor Pixel(QX_VIEW *v, s16 h, s16 vv) {
    const PixMap *pm = &v->gdi.port->pixmap;
    return GFX_VALUE_COLOR(pm, GFX_GET_VALUE(pm, h, vv));
  }
  // Right and bottom edges are left out, as in QuickDraw rectangles, so a fully matching kArea
  // gives exactly 40 * 120 = 4800.
  static int Count(QX_VIEW *v, Rect r, RGBColor c) {
    int n = 0;
    for (s16 y = r.top; y < r.bottom; ++y)
      for (s16 x = r.left; x < r.right; ++x) n += Same(Pixel(v, x, y), c);
    return n;
  }
  // Lays a known colour over the whole view before the step under test. A pixel that still has it
  // afterwards was not drawn, which is how the tests prove both erasing and the absence of
  // drawing.
  static void Paint(QX_VIEW *v, RGBColor c) {
    QX_GDI_SAVE save;
    GDI_ENTER(&v->gdi, &save);
    RGBForeColor(&c);
    Rect all{0, 0, 140, 220};
    PaintRect(&all);
    GDI_LEAVE(&v->gdi, &save);
  }
  gui_test::Messages messages_;
  QX_WINDOW window_{};
  // A deque, because areas keep pointers to their elements and emplace_back on a deque does not
  // move the ones already there; a vector could leave those pointers dangling.
  std::deque<QX_ELEMENT> elements_;
  QX_VIEW *dialog_ = nullptr, *document_ = nullptr;
};

// Besides the font check this pins the list order: b, made after a, becomes the head and links to
// a, so once a is killed b is the head with no successor.
TEST_F(Areas, AFontThatIsNotInstalledGivesNoAreaAndNewAreasComeFirst) {
  EXPECT_EQ(QX_TEXTED_NEW(dialog_, Element(), kArea, QXP("Zapf Nowhere"), 0, 9, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(gTEXTEDS, nullptr) << "nothing is left allocated";
  QX_TEXTED *a = QX_TEXTED_NEW(dialog_, Element(), kArea, QXP("geneva"), 1, 9, 1, nullptr, nullptr);
  ASSERT_NE(a, nullptr) << "font names are compared regardless of case";
  QX_TEXTED *b = Make(dialog_);
  EXPECT_EQ(gTEXTEDS, b);
  EXPECT_EQ(QX_TEXTED_FIND_BY_ELEMENT(a->element), a);
  EXPECT_EQ(QX_TEXTED_GET_ELEMENT(b), b->element);
  EXPECT_EQ(QX_TEXTED_FIND_BY_ELEMENT(nullptr), nullptr);
  EXPECT_TRUE(Same(a->textColor, kText));
  EXPECT_TRUE(Same(a->backColor, kField));
  // The text is laid out 2 pixels right of the view rectangle's edge, from 12 instead of 10. That
  // inset comes back in the scroll, box width, click and caret figures of the later tests.
  EXPECT_EQ(a->te->destRect.left, kArea.left + 2);
  EXPECT_EQ(a->te->viewRect.left, kArea.left);
  EXPECT_TRUE(a->te->autoView);
  TextStyle s{};
  TEGetStyle(0, &s, nullptr, nullptr, a->te);
  EXPECT_EQ(s.tsFace, 1) << "the engine starts in the area's font, face and size";
  EXPECT_EQ(s.tsSize, 9);
  QX_TEXTED_KILL(a);
  QX_TEXTED_KILL(nullptr);
  EXPECT_EQ(gTEXTEDS, b);
  EXPECT_EQ(b->links.next, nullptr);
}

TEST_F(Areas, OnlyOneAreaHoldsTheFocusAndOnlyOneInTheFocusOrderCanTakeIt) {
  QX_TEXTED *a = Make(dialog_), *b = Make(dialog_);
  QX_TEXTED *outside = QX_TEXTED_NEW(dialog_, Element(false), kArea, QXP("Geneva"), 0, 9, 0, nullptr, nullptr);
  ASSERT_NE(outside, nullptr) << "allocation flags 0 allocate too";
  // A junk pointer that is never followed: it proves that the call writes null into the window
  // when no area has the focus, instead of leaving the variable alone.
  QX_WINDOW *w = reinterpret_cast<QX_WINDOW *>(1);
  EXPECT_EQ(QX_TEXTED_GET_THE_ONE(&w), nullptr);
  EXPECT_EQ(w, nullptr);
  QX_TEXTED_FOCUS(a);
  EXPECT_TRUE(QX_TEXTED_IS_FOCUSED(a));
  EXPECT_TRUE(a->te->active);
  QX_TEXTED_FOCUS(b);
  EXPECT_FALSE(QX_TEXTED_IS_FOCUSED(a));
  EXPECT_FALSE(a->te->active);
  EXPECT_TRUE(QX_TEXTED_IS_FOCUSED(b));
  EXPECT_EQ(QX_TEXTED_GET_THE_ONE(&w), b);
  EXPECT_EQ(w, &window_);
  // Focusing an area outside the focus order still takes the focus from b, so afterwards nobody
  // has it.
  QX_TEXTED_FOCUS(outside);
  EXPECT_FALSE(QX_TEXTED_IS_FOCUSED(outside));
  EXPECT_FALSE(QX_TEXTED_IS_FOCUSED(b));
  EXPECT_EQ(QX_TEXTED_GET_THE_ONE(nullptr), nullptr) << "no area is focused";
  QX_TEXTED_FOCUS(a);
  QX_TEXTED_DEFOCUS(a);
  EXPECT_EQ(QX_TEXTED_GET_THE_ONE(nullptr), nullptr);
  QX_TEXTED_FOCUS(b);
  QX_TEXTED_FOCUS(nullptr);
  EXPECT_EQ(QX_TEXTED_GET_THE_ONE(nullptr), nullptr) << "focusing none defocuses all";
}

// The field taken is the result of _QX_TEXTED_KEY: 1 when the key was used up, 0 when the caller
// may go on with it. keyAfter is what the caller's variable then holds. The answer, zeroKey and
// rewriteTo fields matter only with withProc set.
struct KeyCase {
  const char *name;
  bool withProc;
  s32 answer;
  bool zeroKey;
  u16 rewriteTo;
  u8 taken;
  u16 keyAfter;
  std::string text;
};

// The low byte of the answer decides: 0x301 ends in 01 and hands the key back, while 0x100 ends in
// 00 and lets it be typed. A key set to 0 also gives result 0, but then the caller has no key left
// to act on.
TEST_F(Areas, TheKeyProcedureCanHandTheKeyBackSpendItOrRewriteIt) {
  const KeyCase cases[] = {
      {"no key procedure: typed", false, 0, false, 0, 1, 'x', "abx"},
      {"answer 0: typed", true, 0, false, 0, 1, 'x', "abx"},
      {"answer 1: handed back unchanged", true, 1, false, 0, 0, 'x', "ab"},
      {"only the low byte counts", true, 0x301, false, 0, 0, 'x', "ab"},
      {"a low byte other than 1 lets the engine have it", true, 0x100, false, 0, 1, 'x', "abx"},
      {"key set to 0: nobody acts on it", true, 0, true, 0, 0, 0, "ab"},
      {"a rewritten key is typed as rewritten", true, 0, false, 'y', 1, 'y', "aby"},
  };
  for (const KeyCase &c : cases) {
    SCOPED_TRACE(c.name);
    KeyLog log{{}, {}, c.answer, c.zeroKey, c.rewriteTo};
    QX_TEXTED *a = Make(dialog_, "ab", c.withProc ? &log : nullptr);
    QX_TEXTED_FOCUS(a);
    u16 key = 'x';
    EXPECT_EQ(_QX_TEXTED_KEY(&key), c.taken);
    EXPECT_EQ(key, c.keyAfter);
    EXPECT_EQ(Text(a), c.text);
    // A typed key gives two events, the key and then the change. When the key is handed back or
    // zeroed the text stays as it was, so the second event must be missing.
    if (c.withProc && c.taken) {
      ASSERT_EQ(log.events, (std::vector<s16>{kQX_TEXTED_EVENT_KEY, kQX_TEXTED_EVENT_CHANGED}));
      EXPECT_EQ(log.keys[1], c.keyAfter) << "event 2 carries the key";
    }
    if (c.withProc && !c.taken) {
      EXPECT_EQ(log.events, (std::vector<s16>{kQX_TEXTED_EVENT_KEY}));
    }
    // Killing the focused area leaves none with the focus, which the call after the loop depends
    // on for its result 0.
    QX_TEXTED_KILL(a);
  }
  u16 key = 'x';
  EXPECT_EQ(_QX_TEXTED_KEY(&key), 0) << "no focused area";
}

// The area outlives its view: the pointer ends up null and the text can still be read. A key and a
// command still count as taken, so they do not go on to someone else, while idle and draw have to
// cope with the missing view.
TEST_F(Areas, AnAreaWhoseViewIsGoneSwallowsKeys) {
  QX_VIEW *doomed = MakeView(kQX_VIEW_KIND_DIALOG);
  QX_TEXTED *a = Make(doomed, "ab");
  QX_TEXTED_FOCUS(a);
  QX_VIEW_KILL(doomed);
  u16 key = 'x';
  EXPECT_EQ(_QX_TEXTED_KEY(&key), 1);
  EXPECT_EQ(a->view, nullptr);
  EXPECT_EQ(Text(a), "ab");
  _QX_TEXTED_IDLE();
  QX_TEXTED_DRAW(a);
  EXPECT_EQ(_QX_TEXTED_CMD(kQX_TEXTED_CMD_SELECT_ALL), 1);
}

// The word BOLD fills offsets 6 to 10 and is copied once. The same scrap is then pasted into both
// kinds of view, so a difference in face can come only from the view kind.
TEST_F(Areas, EditCommandsPastePlainInDialogsAndStyledInDocuments) {
  KeyLog log;
  QX_TEXTED *source = Make(document_, "plain BOLD", &log);
  QX_TEXTED_STYLE bold{};
  bold.face = 1;
  QX_TEXTED_SET_STYLE(source, 6, 10, bold, kQX_TEXTED_STYLE_FACE);
  EXPECT_EQ(_QX_TEXTED_CMD(kQX_TEXTED_CMD_COPY), 0) << "no focused area";
  QX_TEXTED_FOCUS(source);
  QX_TEXTED_SET_SELECTION(source, 6, 10);
  EXPECT_EQ(_QX_TEXTED_CMD(kQX_TEXTED_CMD_COPY), 1);
  EXPECT_TRUE(log.events.empty()) << "a copy changes nothing";

  QX_TEXTED *inDialog = Make(dialog_, "x", &log), *inDocument = Make(document_, "x", &log);
  QX_TEXTED_STYLE got{};
  for (auto [area, face] : {std::pair{inDialog, s16(0)}, std::pair{inDocument, s16(1)}}) {
    // All three areas share one log, so it is emptied before each paste to leave just that paste's
    // event.
    log.events.clear();
    QX_TEXTED_FOCUS(area);
    EXPECT_EQ(_QX_TEXTED_CMD(kQX_TEXTED_CMD_PASTE), 1);
    EXPECT_EQ(Text(area), "xBOLD");
    // Offset 2 is the O of "xBOLD", inside the pasted part; offset 0 would report the style of the
    // old x.
    QX_TEXTED_GET_STYLE(area, 2, &got);
    EXPECT_EQ(got.face, face);
    EXPECT_EQ(log.events, (std::vector<s16>{kQX_TEXTED_EVENT_CHANGED}));
    EXPECT_EQ(log.keys[0], 0) << "an edit command changes the text without a key";
  }
  log.events.clear();
  EXPECT_EQ(_QX_TEXTED_CMD(kQX_TEXTED_CMD_SELECT_ALL), 1);
  // The starting values differ from the expected 0 and 5, so the checks fail if the call does not
  // write them. The focus is still on inDocument from the last pass of the loop.
  u32 start = 9, end = 0;
  EXPECT_TRUE(QX_TEXTED_GET_SELECTION(inDocument, &start, &end));
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(end, 5u);
  EXPECT_TRUE(log.events.empty());
  QX_TEXTED_SET_SELECTION(inDocument, 0, 1);
  EXPECT_EQ(_QX_TEXTED_CMD(kQX_TEXTED_CMD_CUT), 1);
  EXPECT_EQ(Text(inDocument), "BOLD");
  QX_TEXTED_SET_SELECTION(inDocument, 0, 2);
  EXPECT_EQ(_QX_TEXTED_CMD(kQX_TEXTED_CMD_CLEAR), 1);
  EXPECT_EQ(Text(inDocument), "LD");
  EXPECT_EQ(log.events.size(), 2u);
  EXPECT_EQ(_QX_TEXTED_CMD(58), 1) << "other commands do nothing, but the area had the command";
  EXPECT_EQ(Text(inDocument), "LD");
  // After the clear the selection is empty, which gives false; both result pointers may be null.
  EXPECT_FALSE(QX_TEXTED_GET_SELECTION(inDocument, nullptr, nullptr));
}

TEST_F(Areas, AnInsertIntoATextOver32000CharactersFirstDropsAsManyFromItsStart) {
  std::string big(32050, '.');
  // Repeating letters make a wrong shift visible: 100 is not a multiple of 26, so text moved by
  // 100 characters does not look like text left in place.
  for (size_t i = 0; i < big.size(); ++i) big[i] = char('a' + i % 26);
  QX_TEXTED *a = Make(dialog_, big);
  const std::string inserted(100, '#');
  // With 32050 characters the insert of 100 first removes the first 100, so offset 500 becomes
  // 400. The result is old 100 to 499, the insert, then old 500 onward: 400 + 100 + 31550 = 32050,
  // the same length as before.
  QX_TEXTED_SET_INSERT_TEXT(a, inserted.data(), 100, 500);
  std::string now = Text(a);
  ASSERT_EQ(now.size(), 32050u);
  EXPECT_EQ(now.substr(0, 400), big.substr(100, 400));
  EXPECT_EQ(now.substr(400, 100), inserted);
  EXPECT_EQ(now.substr(500), big.substr(500));
  EXPECT_FALSE(QX_TEXTED_IS_FOCUSED(a));
  EXPECT_FALSE(a->te->active) << "an unfocused area is active only for the insert";

  // Offset 30 lies within the 100 characters being dropped, and 30 - 100 would be negative, so it
  // is held at 0.
  QX_TEXTED_SET_INSERT_TEXT(a, inserted.data(), 100, 30);
  now = Text(a);
  EXPECT_EQ(now.substr(0, 100), inserted) << "an offset inside the dropped start goes to the start";

  // A short text loses nothing, and the offset is used as given.
  QX_TEXTED *small = Make(dialog_, "hello");
  QX_TEXTED_SET_INSERT_TEXT(small, "abc", 3, 1);
  EXPECT_EQ(Text(small), "habcello");
}

TEST_F(Areas, ScrollOffsetsAndRanges) {
  std::string lines;
  for (int i = 0; i < 9; ++i) lines += "line\r";
  lines += "end";
  QX_TEXTED *a = Make(dialog_, lines);  // 10 lines of 10 pixels in a view 40 high
  // Values other than 0 show that the getters really write their results.
  u16 h = 9, v = 9;
  QX_TEXTED_GET_SCROLL(a, &h, &v);
  EXPECT_EQ(h, 0) << "the left margin is compensated";
  EXPECT_EQ(v, 0);
  QX_TEXTED_GET_SCROLL_MAX(a, &h, &v);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(v, 10 * kLine - 40);
  s16 width = 0, height = 0;
  QX_TEXTED_GET_BOX_SIZE(a, &width, &height);
  EXPECT_EQ(width, kArea.right - kArea.left - 2);
  EXPECT_EQ(height, 10 * kLine);
  // Scrolling moves the engine's destination rectangle and not the view rectangle: its top becomes
  // 10 - 25 = -15.
  QX_TEXTED_SET_SCROLL(a, 0, 25);
  QX_TEXTED_GET_SCROLL(a, &h, &v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(v, 25);
  EXPECT_EQ(a->te->destRect.top, kArea.top - 25);
  // The new rectangle is 60 high, so the 100 pixels of text leave a vertical range of 40 instead
  // of 60.
  Rect moved{20, 20, 80, 100};
  QX_TEXTED_SET_VIEW_RECT(a, &moved);
  QX_TEXTED_GET_SCROLL(a, &h, &v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(v, 0) << "a new view rectangle resets the scrolling";
  EXPECT_EQ(a->viewRect.top, 20);
  QX_TEXTED_GET_SCROLL_MAX(a, &h, &v);
  EXPECT_EQ(v, 10 * kLine - 60);
  QX_TEXTED_GET_SCROLL_MAX(a, nullptr, nullptr);
}

// The styled range 2 to 5 and the selection 1 to 2 are kept apart on purpose, so a selection moved
// in order to apply the style, and not put back, would show.
TEST_F(Areas, StylesApplyToTheRangeAndKeepTheSelection) {
  QX_TEXTED *a = Make(document_, "abcdef");
  QX_TEXTED_SET_SELECTION(a, 1, 2);
  QX_TEXTED_STYLE s{};
  STR_COPY_MAX(s.fontName, QXP("Monaco"), 63);
  s.size = 18;
  // 0x104 & 0xFF = 4, which is the face read back further down.
  s.face = 0x104;  // only the low byte is a face
  s.color = RGBColor{65535, 0, 0};
  QX_TEXTED_SET_STYLE(a, 2, 5, s, kQX_TEXTED_STYLE_FONT | kQX_TEXTED_STYLE_SIZE | kQX_TEXTED_STYLE_FACE |
                                      kQX_TEXTED_STYLE_COLOR);
  u32 start = 0, end = 0;
  QX_TEXTED_GET_SELECTION(a, &start, &end);
  EXPECT_EQ(start, 1u);
  EXPECT_EQ(end, 2u);
  QX_TEXTED_STYLE got{};
  STR_COPY_MAX(got.fontName, QXP("kept"), 63);
  QX_TEXTED_GET_STYLE(a, 3, &got);
  EXPECT_EQ(got.size, 18);
  EXPECT_EQ(got.face, 4);
  EXPECT_TRUE(Same(got.color, s.color));
  EXPECT_EQ(vexa_test::Str(got.fontName), "kept") << "the font name is left as it is";
  // QX_TEXTED_GET_STYLE does not report the font, so the font number is checked in the engine
  // itself.
  s16 monaco = 0;
  GetFNum(QXP("Monaco"), &monaco);
  TextStyle ts{};
  TEGetStyle(3, &ts, nullptr, nullptr, a->te);
  EXPECT_EQ(ts.tsFont, monaco);
  QX_TEXTED_GET_STYLE(a, 0, &got);
  EXPECT_EQ(got.size, 9);
  EXPECT_TRUE(Same(got.color, kText)) << "uncoloured text reports the area's text colour";

  Paint(document_, RGBColor{0, 0, 65535});
  // The mode bits choose which fields of s count: font, face and colour are still filled in, but
  // only the size reaches the first character.
  QX_TEXTED_SET_STYLE(a, 0, 1, s, kQX_TEXTED_STYLE_SIZE | kQX_TEXTED_STYLE_NO_DRAW);
  EXPECT_EQ(Count(document_, kArea, RGBColor{0, 0, 65535}), (kArea.bottom - kArea.top) * (kArea.right - kArea.left))
      << "mode 0x10 draws nothing";
  QX_TEXTED_GET_STYLE(a, 0, &got);
  EXPECT_EQ(got.size, 18);
  QX_TEXTED_SET_ALIGNMENT(a, 1);
}

struct Translation {
  std::vector<s32> messages;
  bool own = false;
  std::string replacement;
};
// The hook's parameters offer no pointer of the test's own, so it finds its settings through this
// global, which must be set before the hook is installed.
Translation *gTranslation = nullptr;

// The arguments mean different things per message. For a translation a2 points to the length, a4
// holds the same length by value and a5 points to the text pointer, both to be overwritten. For a
// copied text a5 is the buffer itself and a4 the number of characters to convert.
s32 TranslatingHook(s32 msg, s32, void *a2, s32, s32 a4, void *a5) {
  Translation &t = *gTranslation;
  t.messages.push_back(msg);
  if (msg == kQX_APP_MSG_TRANSLATE_TEXT) {
    if (t.replacement.empty()) return 0;
    auto *length = static_cast<u32 *>(a2);
    EXPECT_EQ(s32(*length), a4);
    void *mine = t.own ? MEM_NEW_PTR(u32(t.replacement.size()), 1) : const_cast<char *>(t.replacement.data());
    if (t.own) std::memcpy(mine, t.replacement.data(), t.replacement.size());
    *static_cast<void **>(a5) = mine;
    *length = u32(t.replacement.size());
    // The result tells who owns the new text. With 1 the area frees the block; with 0 it must
    // leave it alone, since the pointer leads into t.replacement. The replacement is used in both
    // cases.
    return t.own ? 1 : 0;
  }
  if (msg == kQX_APP_MSG_TEXT_COPIED) {
    char *buffer = static_cast<char *>(a5);
    // The cast to u8 is needed because toupper is undefined for negative values, which a plain
    // char can hold.
    for (s32 i = 0; i < a4; ++i) buffer[i] = char(std::toupper(u8(buffer[i])));
  }
  return 0;
}

TEST_F(Areas, TextPassesTheApplicationHookOnTheWayInAndOut) {
  Translation t;
  gTranslation = &t;
  ap.hook = TranslatingHook;
  KeyLog log;
  QX_TEXTED *a = Make(dialog_, "", &log);
  t.replacement = "translated";
  t.own = true;  // a text of the hook's own: freed by the area (the leak checker would say)
  QX_TEXTED_SET_TEXT(a, "raw", 3);
  // Read straight from the engine, because QX_TEXTED_GET_TEXT would send the text through the hook
  // and return it in capitals.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(TEGetText(a->te)), size_t(a->te->teLength)), "translated");
  EXPECT_EQ(log.events, (std::vector<s16>{kQX_TEXTED_EVENT_CHANGED}));
  t.own = false;
  t.replacement = "kept";
  QX_TEXTED_SET_TEXT_NO_DRAW(a, "raw", 3);
  EXPECT_EQ(a->te->teLength, 4);
  EXPECT_EQ(log.events.size(), 1u) << "no event 2 without drawing";
  t.replacement = "++";
  // The length the hook sets counts, not the 3 passed in: "++" goes into "kept" at offset 1 and
  // gives "k++ept".
  QX_TEXTED_SET_INSERT_TEXT(a, "raw", 3, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(TEGetText(a->te)), size_t(a->te->teLength)), "k++ept");
  t.replacement.clear();
  char buffer[8];
  std::memset(buffer, '?', sizeof buffer);
  t.messages.clear();
  QX_TEXTED_GET_TEXT(a, buffer, 3, 1);
  EXPECT_EQ(std::string(buffer, 3), "++E") << "the hook converts the copy in place";
  EXPECT_EQ(t.messages, (std::vector<s32>{kQX_APP_MSG_TEXT_COPIED}));
  // Offset 4 of the six characters leaves two to copy out of the 8 asked for, so buffer[2] to
  // buffer[7] must be cleared; the earlier fill with question marks makes that visible.
  QX_TEXTED_GET_TEXT(a, buffer, 8, 4);
  EXPECT_EQ(std::string(buffer, 2), "PT");
  EXPECT_EQ(buffer[2], 0) << "past the text the buffer is cleared";
  EXPECT_EQ(buffer[7], 0);
  // The hook must be gone before t goes out of scope, since gTranslation points to it and TearDown
  // kills the areas before it clears ap.hook.
  ap.hook = nullptr;
  gTranslation = nullptr;
}

TEST_F(Areas, AClickReachesOnlyTheFocusedAreaAndShiftExtends) {
  QX_TEXTED *a = Make(dialog_, "hello world");
  const s16 left = kArea.left + 2, v = kArea.top + 3;
  // Horizontally 12 + 2 * 6 + 1 = 25, one pixel past the boundary before the third character, so
  // the click should resolve to offset 2. The later click at 12 + 7 * 6 + 1 = 55 gives 7.
  EXPECT_EQ(QX_TEXTED_CLICK(a, Point{v, s16(left + 2 * kW + 1)}), 0);
  EXPECT_EQ(a->te->selStart, 11) << "an unfocused area ignores the click";
  QX_TEXTED_FOCUS(a);
  QX_TEXTED_CLICK(a, Point{v, s16(left + 2 * kW + 1)});
  EXPECT_EQ(a->te->selStart, 2);
  EXPECT_EQ(a->te->selEnd, 2);
  gModKeys = kQX_MOD_SHIFT;
  QX_TEXTED_CLICK(a, Point{v, s16(left + 7 * kW + 1)});
  EXPECT_EQ(a->te->selStart, 2);
  EXPECT_EQ(a->te->selEnd, 7);
}

TEST_F(Areas, DrawingFillsTheAreaInItsColoursAndTheCaretBlinksOnIdle) {
  const RGBColor blue{0, 0, 65535};
  const int cells = (kArea.bottom - kArea.top) * (kArea.right - kArea.left);
  QX_TEXTED *a = Make(dialog_);
  Paint(dialog_, blue);
  QX_TEXTED_DRAW(a);
  EXPECT_EQ(Count(dialog_, kArea, kField), cells) << "an empty text erases the whole view rectangle";
  EXPECT_TRUE(Same(Pixel(dialog_, kArea.left - 1, kArea.top), blue)) << "nothing outside it";

  Paint(dialog_, blue);
  QX_TEXTED_SET_TEXT(a, "abc", 3);
  EXPECT_EQ(Count(dialog_, kArea, blue), 0);
  const int ink = Count(dialog_, kArea, kText);
  EXPECT_GT(ink, 0) << "the text is drawn in the area's text colour";
  // Text and field pixels together make up all 4800, so the text is drawn without blended edge
  // colours.
  EXPECT_EQ(Count(dialog_, kArea, kField), cells - ink);

  QX_TEXTED_FOCUS(a);
  // Three characters end at 10 + 2 + 18 = 30 and the caret is drawn one pixel to the left of that,
  // in column 29. The strip checked is one pixel wide and one line high.
  const s16 caretH = kArea.left + 2 + 3 * kW - 1;
  const Rect caret{kArea.top, caretH, s16(kArea.top + kLine), s16(caretH + 1)};
  const int before = Count(dialog_, caret, kField);
  EXPECT_LT(before, kLine) << "the focused area shows its caret";
  // Moving the test clock on by one caret interval lets the next idle call blink at once, without
  // real waiting.
  CLK_TEST_ADVANCE_TICKS(kTE_CARET_TICKS);
  _QX_TEXTED_IDLE();
  EXPECT_EQ(Count(dialog_, caret, kField), kLine) << "and blinks it on idle";

  // The focus is given up before repainting, so no caret is in play when the locked view is
  // tested.
  QX_TEXTED_DEFOCUS(a);
  Paint(dialog_, blue);
  GDI_SET_DRAW_LOCK(&dialog_->gdi, 1);
  QX_TEXTED_DRAW(a);
  QX_TEXTED_SET_SELECTION(a, 0, 3);
  QX_TEXTED_FOCUS(a);
  EXPECT_EQ(Count(dialog_, kArea, blue), cells) << "a locked view gets no pixels";
  GDI_SET_DRAW_LOCK(&dialog_->gdi, 0);

  QX_TEXTED_DEFOCUS(a);
  Paint(dialog_, blue);
  QX_TEXTED_SET_TEXT_NO_DRAW(a, "other", 5);
  EXPECT_EQ(Count(dialog_, kArea, blue), cells) << "no drawing means no pixels";
  window_.flags = kQX_WIND_FLAG_PAGE_HIDDEN;
  QX_TEXTED_SET_TEXT(a, "hidden", 6);
  QX_TEXTED_DRAW(a);
  EXPECT_EQ(Count(dialog_, kArea, blue), cells) << "a hidden page draws nothing";
  EXPECT_EQ(Text(a), "hidden");
  // Setting and drawing text on the hidden page must leave the view's lock count as it was; a lock
  // kept by mistake would also make the next check pass for the wrong reason.
  EXPECT_EQ(dialog_->gdi.drawLock, 0);
  window_.flags = 0;
  QX_VIEW_HIDE(dialog_);
  QX_TEXTED_DRAW(a);
  EXPECT_EQ(Count(dialog_, kArea, blue), cells) << "an invisible view draws nothing";
}

TEST_F(Areas, AStyledAreaMatchesItsPicture) {
  QX_TEXTED *a = Make(document_, "Plain, bold and red text that wraps over the lines\rof a styled area", nullptr,
                      Rect{10, 10, 80, 130});
  QX_TEXTED_STYLE s{};
  s.face = 1;
  s.color = RGBColor{0xCCCC, 0, 0};
  // Offsets 7 to 11 are "bold" and 16 to 19 are "red". The larger size further down runs from 60
  // to 66, over "ed are", so it starts and ends inside words and mixes two sizes in a line.
  QX_TEXTED_SET_STYLE(a, 7, 11, s, kQX_TEXTED_STYLE_FACE);
  QX_TEXTED_SET_STYLE(a, 16, 19, s, kQX_TEXTED_STYLE_COLOR);
  s.size = 18;
  QX_TEXTED_SET_STYLE(a, 60, 66, s, kQX_TEXTED_STYLE_SIZE);
  // Grey ground makes a part the area fails to erase stand out in the picture. The focus is taken
  // next so that the selected word "text", 20 to 24, is shown as selected.
  Paint(document_, RGBColor{0x8888, 0x8888, 0x8888});
  QX_TEXTED_FOCUS(a);
  QX_TEXTED_SET_SELECTION(a, 20, 24);
  EXPECT_TRUE(vexa_test::MatchesGolden(&document_->gdi.port->pixmap, "tests/widgets/golden/qx_texte_area.png"));
}

}  // namespace
