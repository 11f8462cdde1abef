// Text windows over the application's dialog 6000: the size rule, saving and loading with the
// styles in the resource fork, a text without its styles, and a modified text that a close
// must not lose.
#include "qx_twind.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app_window_fixture.h"
#include "text_windows.h"
#include "message_texts.h"
#include "qx_dirs.h"
#include "qx_drag.h"
#include "qx_files.h"
#include "qx_menus.h"
#include "qx_texte.h"

namespace {

constexpr u32 kTextKind = 23;

// What the installed questions answered and were asked.
struct Questions {
  // As the close tests use it, 1 saves first, 2 throws the text away and 3 cancels the close.
  u8 closeAnswer = 2;
  // While false, the file question returns 0, as if the user had backed out of it, and the chosen
  // file is not handed over.
  bool chooseFile = false;
  FT_SPEC chosen{};
  int closeAsked = 0, fileAsked = 0;
};
// The installed questions are plain function pointers, so their lambdas cannot capture the fixture
// and reach its answers and counters through this pointer.
Questions *gQuestions = nullptr;

// Replaces the close and save questions with prepared answers and counts them, so a test can play
// the user and also prove that nothing was asked. Files go to a temporary directory belonging to
// the fixture.
class TextWindows : public widgets_test::AppWindowTest {
 protected:
  void SetUp() override {
    AppWindowTest::SetUp();
    gQuestions = &questions_;
    QX_QUESTION_PROCS d{};
    d.AskDocClose = [](ConstStringPtr) {
      ++gQuestions->closeAsked;
      return gQuestions->closeAnswer;
    };
    d.AskSaveFile = [](FT_SPEC *spec, ConstStringPtr) -> u8 {
      ++gQuestions->fileAsked;
      if (!gQuestions->chooseFile) return 0;
      *spec = gQuestions->chosen;
      return 1;
    };
    QX_QUESTIONS_SET(&d);
  }
  void TearDown() override {
    // The windows go first, while the questions and the record behind gQuestions are still in
    // place; the pointer is cleared after the questions have been taken out.
    widgets_test::KillTextWindows();
    QX_QUESTIONS_SET(nullptr);
    gQuestions = nullptr;
    AppWindowTest::TearDown();
  }
  QX_WINDOW *Make(u32 kind = kTextKind) {
    QX_WINDOW *w = TW_NEW(kTW_DIALOG, kind, nullptr, nullptr, nullptr);
    EXPECT_NE(w, nullptr);
    EXPECT_NE(TW_GET(w), nullptr);
    EXPECT_NE(TW_GET(w)->editor, nullptr);
    return w;
  }
  // The text typed: the engine's text replaced, and the change reported as typing does.
  static void Type(QX_WINDOW *w, const std::string &text) {
    QX_TEXTED *e = TW_GET(w)->editor;
    QX_TEXTED_SET_TEXT(e, text.data(), u32(text.size()));
    // The window's own key procedure hears the change, with the data it was registered with. This
    // is what marks the window modified; no key is passed.
    e->keyProc(e, kQX_TEXTED_EVENT_CHANGED, nullptr, e->linkedData);
  }
  static std::string Text(QX_WINDOW *w) {
    QX_TEXTED *e = TW_GET(w)->editor;
    std::string s(QX_TEXTED_COUNT_TEXT(e), '\0');
    QX_TEXTED_GET_TEXT(e, s.data(), u32(s.size()), 0);
    return s;
  }
  // The directory comes from the path and the file name is written in afterwards, so the file need
  // not exist yet.
  FT_SPEC Spec(const std::string &name) {
    FT_SPEC s{};
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH(dir_.path().c_str(), &s));
    STR_C2P(name.c_str(), s.name);
    return s;
  }
  // Binary mode keeps the carriage returns that end lines in these texts. A file that cannot be
  // opened reads as an empty string.
  std::string FileText(const std::string &name) {
    std::ifstream in(dir_.path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool Modified(QX_WINDOW *w) { return w->flags & kQX_WIND_FLAG_MODIFIED; }

  vexa_test::TempDir dir_;
  Questions questions_;
};

// Width and height go in as wishes and come back corrected in the same variables. The second half
// checks the layout this leaves: for 400 by 300 the text ends at 381 and 281, and the bars start
// at 383 and 283.
TEST_F(TextWindows, TheSizeRuleKeepsTheWindowUsable) {
  QX_WINDOW *w = Make();
  struct Case {
    u16 width, height, wantWidth, wantHeight;
  };
  const Case cases[] = {
      {80, 300, 100, 300},   // at least 100 wide
      {300, 40, 300, 61},    // at least top margin 1 + 60 high
      {1500, 300, 1500, 300},  // without a printer the page width follows the width
  };
  for (const Case &c : cases) {
    u16 width = c.width, height = c.height;
    EXPECT_EQ(_TW_CLEANUP(w, &width, &height), 1);
    EXPECT_EQ(width, c.wantWidth) << c.width << " x " << c.height;
    EXPECT_EQ(height, c.wantHeight) << c.width << " x " << c.height;
  }
  u16 width = 400, height = 300;
  _TW_CLEANUP(w, &width, &height);
  Rect text{}, vBar{}, hBar{};
  QX_ELEMENT_GETPOS(w, 1, &text);
  QX_ELEMENT_GETPOS(w, 2, &vBar);
  QX_ELEMENT_GETPOS(w, 3, &hBar);
  EXPECT_EQ(text.top, 3);
  EXPECT_EQ(text.left, 3);
  EXPECT_EQ(text.bottom, 300 - 19);
  EXPECT_EQ(text.right, 400 - 19);
  EXPECT_EQ(vBar.left, 400 - 17);
  EXPECT_EQ(hBar.top, 300 - 17);
  EXPECT_EQ(w->windowId, kTW_WINDOW_ID);
  EXPECT_TRUE(w->flags & kQX_WIND_FLAG_NO_REOPEN);
}

// The widths differ from pass to pass, so each call is a new request. No hook at all passes too;
// what must not happen is one more entry in the core's table per resize.
TEST_F(TextWindows, PageWidthRequestsRegisterThePrinterHookOnce) {
  QX_WINDOW *w = Make();
  auto printer_hooks = [] {
    int n = 0;
    for (u16 i = 0; i < gCORE->hookCount; ++i) n += STR_COMPARE(gCORE->hooks[i].name, QXP("Printer Kill")) == 0;
    return n;
  };
  for (int i = 0; i < 5; ++i) {
    u16 width = u16(200 + i), height = 200;
    _TW_CLEANUP(w, &width, &height);
  }
  EXPECT_LE(printer_hooks(), 1);
}

TEST_F(TextWindows, SavingWritesTheTextAndItsStylesAndLoadingBringsBothBack) {
  QX_WINDOW *w = Make();
  Type(w, "Hello styled world");
  ASSERT_TRUE(Modified(w));
  QX_TEXTED_STYLE big{};
  big.size = 24;
  QX_TEXTED_SET_STYLE(TW_GET(w)->editor, 6, 12, big, kQX_TEXTED_STYLE_SIZE);
  FT_SPEC target = Spec("note.txt");
  ASSERT_EQ(TW_SAVE(w, &target, FOURCC("VeXa")), 1);
  EXPECT_FALSE(Modified(w));
  EXPECT_EQ(FileText("note.txt"), "Hello styled world") << "the data fork holds the text as it is";
  EXPECT_EQ(std::string(reinterpret_cast<char *>(TW_GET(w)->file.name) + 1, TW_GET(w)->file.name[0]), "note.txt");

  // Loading into a second window proves that text and styles come from the file and not from what
  // the first window still holds.
  QX_WINDOW *again = Make();
  ASSERT_EQ(TW_LOAD(again, &target), 1);
  EXPECT_EQ(Text(again), "Hello styled world");
  QX_TEXTED_STYLE at{};
  QX_TEXTED_GET_STYLE(TW_GET(again)->editor, 8, &at);
  // Offset 8 lies inside "styled", 6 to 12, and offset 1 before it, so the pair shows that the
  // size came back for its range and not for the whole text.
  EXPECT_EQ(at.size, 24) << "the styles came back from the resource fork";
  QX_TEXTED_GET_STYLE(TW_GET(again)->editor, 1, &at);
  EXPECT_NE(at.size, 24);
  EXPECT_FALSE(Modified(again));
}

// Selected text dragged from one text window into another keeps its styles there; the
// window it lands in counts as changed.
TEST_F(TextWindows, StyledTextDraggedIntoAnotherWindowKeepsItsStyles) {
  QX_WINDOW *from = Make(), *to = Make();
  for (QX_WINDOW *w : {from, to}) {
    std::vector<u32> flavors;
    for (const QX_DRAG_TARGET &t : _QX_DRAG_TARGETS())
      if (t.window == w && t.element->index == 1) flavors.push_back(t.flavor);
    EXPECT_EQ(flavors, (std::vector<u32>{kQX_FLAVOR_TEXT, kQX_FLAVOR_STYLE})) << "the text takes text and styles";
  }
  QX_VIEW_SET_POS_EXTENDED(from->view, 10, 60, 0);
  QX_VIEW_SET_POS_EXTENDED(to->view, 540, 60, 0);
  QX_WIND_SHOW(from);
  QX_WIND_SHOW(to);
  Type(from, "Hello styled world");
  Type(to, "ab");
  // Type has just marked the target as modified; clearing the flag makes the last check prove that
  // the drop sets it.
  to->flags &= ~u32(kQX_WIND_FLAG_MODIFIED);
  QX_TEXTED_STYLE big{};
  big.size = 24;
  QX_TEXTED *source = TW_GET(from)->editor;
  QX_TEXTED_SET_STYLE(source, 6, 12, big, kQX_TEXTED_STYLE_SIZE);
  QX_TEXTED_FOCUS(source);
  QX_TEXTED_SET_SELECTION(source, 6, 12);

  // released at the end of the other window's text
  const Rect text = TW_GET(to)->textRect;
  u16 left = 0, top = 0;
  QX_VIEW_GET_POS(to->view, &left, &top);
  // Screen coordinates: the view's position plus the text rectangle. The point is 3 pixels down,
  // in the first line, and near the right edge, well past the short "ab", so the text lands behind
  // it.
  const Point at{s16(top + text.top + 3), s16(left + text.right - 20)};
  // Both mouse events are queued before the drag starts, because the drag follows the mouse to its
  // release inside the one call below.
  WM_INJECT_MOUSE_MOVE(Point{s16(at.v - 1), at.h});
  WM_INJECT_MOUSE_UP(at);
  ASSERT_TRUE(_QX_TEXTED_DRAG_SELECTION(source));
  EXPECT_EQ(Text(to), "abstyled");
  EXPECT_EQ(Text(from), "Hello styled world") << "a drag to another window copies";
  QX_TEXTED_STYLE got{};
  // The dropped word begins at offset 2 of "abstyled", so 4 is inside it and 0 is in the old text.
  QX_TEXTED_GET_STYLE(TW_GET(to)->editor, 4, &got);
  EXPECT_EQ(got.size, 24) << "the style runs came along";
  QX_TEXTED_GET_STYLE(TW_GET(to)->editor, 0, &got);
  EXPECT_NE(got.size, 24);
  EXPECT_TRUE(Modified(to));

  QX_WIND_KILL(to);
  for (const QX_DRAG_TARGET &t : _QX_DRAG_TARGETS()) EXPECT_NE(t.window, to) << "a closed window takes no drops";
}

// A file written by an ordinary stream has no style resource, and that must not count as a failed
// load. A missing file does fail, and the text already in the window has to survive it.
TEST_F(TextWindows, ATextWithoutItsStylesStillOpens) {
  {
    std::ofstream out(dir_.path() / "plain.txt", std::ios::binary);
    out << "just text\rsecond line";
  }
  QX_WINDOW *w = Make();
  FT_SPEC plain = Spec("plain.txt");
  ASSERT_EQ(TW_LOAD(w, &plain), 1);
  EXPECT_EQ(Text(w), "just text\rsecond line");
  FT_SPEC missing = Spec("missing.txt");
  EXPECT_EQ(TW_LOAD(w, &missing), 0);
  EXPECT_EQ(Text(w), "just text\rsecond line") << "a failed open changes nothing";
}

// Saving reports success although nothing is written: with no change there is nothing to do, and
// the user is not asked for a file.
TEST_F(TextWindows, AnUnmodifiedTextIsNotWritten) {
  QX_WINDOW *w = Make();
  FT_SPEC target = Spec("never.txt");
  EXPECT_EQ(TW_SAVE(w, &target, FOURCC("VeXa")), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "never.txt"));
  EXPECT_EQ(questions_.fileAsked, 0);
}

TEST_F(TextWindows, AModifiedTextIsNeverLostByAClose) {
  QX_WINDOW *w = Make();
  Type(w, "precious");
  // Clears out earlier messages, so the one searched for below must come from the failed save.
  vexa_test::DrainMessages();

  questions_.closeAnswer = 3;  // cancel
  // Result 1 goes with a close that did not happen. The hook is called directly, as the close
  // message would reach it.
  EXPECT_EQ(w->hook(w, kQX_WIND_MSG_CLOSE, 0, 0, nullptr, nullptr, w->hookData), 1);
  EXPECT_TRUE(QX_WIND_EXISTS(w));

  questions_.closeAnswer = 1;  // save, but no file is chosen
  w->hook(w, kQX_WIND_MSG_CLOSE, 0, 0, nullptr, nullptr, w->hookData);
  EXPECT_TRUE(QX_WIND_EXISTS(w)) << "the save failed: the window stays";
  EXPECT_EQ(Text(w), "precious");
  EXPECT_TRUE(Modified(w));
  bool said = false;
  for (const std::string &m : vexa_test::DrainMessages()) said |= m.find("no file chosen") != std::string::npos;
  EXPECT_TRUE(said) << "the user is told why";

  questions_.chooseFile = true;
  questions_.chosen = Spec("kept.txt");
  // The answer is still 1, save, and this time a file is chosen. The window is gone afterwards, so
  // w is used only to look it up.
  w->hook(w, kQX_WIND_MSG_CLOSE, 0, 0, nullptr, nullptr, w->hookData);
  EXPECT_FALSE(QX_WIND_EXISTS(w)) << "saved, then closed";
  EXPECT_EQ(FileText("kept.txt"), "precious");
}

TEST_F(TextWindows, AnUnwantedTextClosesWithoutAQuestionOnceSaidSo) {
  QX_WINDOW *w = Make();
  Type(w, "scratch");
  questions_.closeAnswer = 2;
  w->hook(w, kQX_WIND_MSG_CLOSE, 0, 0, nullptr, nullptr, w->hookData);
  EXPECT_FALSE(QX_WIND_EXISTS(w));
  EXPECT_EQ(questions_.closeAsked, 1);

  QX_WINDOW *plain = Make();
  // Without this flag the close neither asks nor saves, even though Type has reported a change, so
  // the counter stays at 1 from the first window.
  plain->flags &= ~kQX_WIND_FLAG_NO_REOPEN;  // not document-like: never asks
  Type(plain, "log");
  plain->hook(plain, kQX_WIND_MSG_CLOSE, 0, 0, nullptr, nullptr, plain->hookData);
  EXPECT_FALSE(QX_WIND_EXISTS(plain));
  EXPECT_EQ(questions_.closeAsked, 1);
}

// The answer 1 hands the key back, so the area does not type it. The change event is sent by hand
// to show that even a reported change does not mark the window.
TEST_F(TextWindows, AReadOnlyTextHandsKeysBackAndIsNeverModified) {
  QX_WINDOW *w = Make();
  TW_GET(w)->readOnly = 1;
  QX_TEXTED *e = TW_GET(w)->editor;
  u16 key = 'x';
  EXPECT_EQ(e->keyProc(e, kQX_TEXTED_EVENT_KEY, &key, e->linkedData), 1);
  e->keyProc(e, kQX_TEXTED_EVENT_CHANGED, &key, e->linkedData);
  EXPECT_FALSE(Modified(w));
}

// Sixty lines are more than the window shows, which gives a scroll range to check. A null string
// adds nothing, and after each append the view is expected to stand at the end.
TEST_F(TextWindows, AppendingShowsTheEndAndClearingEmpties) {
  QX_WINDOW *w = Make();
  QX_WIND_SHOW(w);
  std::string all;
  for (int i = 0; i < 60; ++i) {
    const std::string line = "line " + std::to_string(i) + "\r";
    all += line;
    Str255 s;
    STR_C2P(line.c_str(), s);
    TW_ADD_STRING(w, s);
  }
  TW_ADD_STRING(w, nullptr);
  EXPECT_EQ(Text(w), all);
  EXPECT_FALSE(Modified(w)) << "appending is not typing";
  u16 v = 0, vMax = 0;
  QX_TEXTED_GET_SCROLL(TW_GET(w)->editor, nullptr, &v);
  QX_TEXTED_GET_SCROLL_MAX(TW_GET(w)->editor, nullptr, &vMax);
  EXPECT_GT(vMax, 0);
  EXPECT_EQ(v, vMax) << "the end is in view";
  TW_CLEAR(w);
  EXPECT_EQ(Text(w), "");
}

// Menu setup before the menus show: the Edit menu follows the front text window's selection.
TEST_F(TextWindows, TheEditMenuFollowsTheSelection) {
  QX_MENU *edit = QX_MENU_GET(130);
  ASSERT_NE(edit, nullptr);
  QX_WINDOW *w = Make(kQX_VIEW_KIND_DOCUMENT);
  QX_WIND_SHOW(w);
  Type(w, "some text");
  struct Case {
    u32 start, end;
    bool cut;  // cut, copy and clear
  } cases[] = {{3, 3, false}, {0, 4, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.end);
    // Starts from the wrong state: undo is enabled, while paste and select all are disabled. The
    // expected values can then come only from the menu setup and not from what was there before.
    for (s16 item = 1; item <= 8; ++item) QX_MENU_SET_ITEM_ENABLE(edit, item, item == 1);
    QX_TEXTED_SET_SELECTION(TW_GET(w)->editor, c.start, c.end);
    _QX_CORE_DISPATCH_MENU_SETUP();
    EXPECT_FALSE(QX_MENU_GET_ITEM_ENABLE(edit, 1));  // undo
    EXPECT_TRUE(QX_MENU_GET_ITEM_ENABLE(edit, 5));   // paste
    EXPECT_TRUE(QX_MENU_GET_ITEM_ENABLE(edit, 8));   // select all
    for (s16 item : {3, 4, 6}) EXPECT_EQ(QX_MENU_GET_ITEM_ENABLE(edit, item) != 0, c.cut) << item;
  }
  QX_MENU_KILL(edit);
}

TEST_F(TextWindows, TheSizeMenuKeepsSizesInRange) {
  QX_WINDOW *w = Make(kQX_VIEW_KIND_DOCUMENT);
  QX_WIND_SHOW(w);
  Type(w, "abc");
  QX_TEXTED *e = TW_GET(w)->editor;
  QX_TEXTED_SET_SELECTION(e, 0, 3);
  // Sets the whole text to a starting size, picks the menu item and reads the size back from the
  // second character. TW_SIZEMENU is given no window, so the assertion below first makes sure that
  // w is in front.
  auto size_after = [&](s16 item, s16 start) {
    QX_TEXTED_STYLE s{};
    s.size = start;
    QX_TEXTED_SET_STYLE(e, 0, 3, s, kQX_TEXTED_STYLE_SIZE);
    TW_SIZEMENU(item);
    QX_TEXTED_GET_STYLE(e, 1, &s);
    return s.size;
  };
  ASSERT_EQ(QX_WIND_GET_TOP_WINDOW(), w);
  EXPECT_EQ(size_after(4, 9), 14);
  EXPECT_EQ(size_after(12, 3), 3);
  // Item 13 adds one point, 20 to 21, but stops at 1024. In the line above, item 12 leaves a size
  // of 3 as it is.
  EXPECT_EQ(size_after(13, 1024), 1024);
  EXPECT_EQ(size_after(13, 20), 21);
  EXPECT_EQ(size_after(11, 20), 20);
}

// Modal runs, played from an idle pass: the text typed, then the run ended.
struct ModalPlay {
  std::string typed;
  bool ok = true;
  bool readOnly = false;
  std::string shown;
  int passes = 0;
};
ModalPlay *gModal = nullptr;

// Runs from idle passes inside the modal loop, where the test itself is blocked. It acts in the
// first pass only: notes what the window shows, puts in the new text, then ends the run with the
// OK button or with result 0.
void PlayModal(void *) {
  if (!gModal || gModal->passes++ != 0) return;
  QX_WINDOW *d = QX_WIND_GET_TOP_DIALOG();
  QX_TEXT_WINDOW *t = TW_GET(d);
  if (!t) return;
  gModal->readOnly = t->readOnly;
  gModal->shown.assign(QX_TEXTED_COUNT_TEXT(t->editor), '\0');
  QX_TEXTED_GET_TEXT(t->editor, gModal->shown.data(), u32(gModal->shown.size()), 0);
  if (!gModal->typed.empty()) QX_TEXTED_SET_TEXT(t->editor, gModal->typed.data(), u32(gModal->typed.size()));
  if (gModal->ok)
    QX_WIND_HIT_ELEMENT(d, s16(t->okButton));
  else
    QX_DLG_DONE(d, 0);
}

class ModalText : public TextWindows {
 protected:
  void SetUp() override {
    TextWindows::SetUp();
    StartModalRuns(PlayModal);
  }
  void TearDown() override {
    // The play record is a local of the test and no longer exists here, so the pointer is cleared
    // before the teardown can cause another idle pass.
    gModal = nullptr;
    TextWindows::TearDown();
  }
};

// The typed text has 6 characters against an old length of 3. If it may grow, block and length
// both change; if not, the result is cut to "abc"; after a cancel the old "xyz" stays.
TEST_F(ModalText, TheModalEditorCopiesTheTextBackOnlyWhenConfirmed) {
  struct Case {
    const char *what;
    bool ok, mayGrow;
    std::string want;
  };
  const Case cases[] = {{"grows", true, true, "abcdef"},
                        {"cut to the old length", true, false, "abc"},
                        {"cancelled", false, true, "xyz"}};
  for (const Case &c : cases) {
    ModalPlay play;
    play.typed = "abcdef";
    play.ok = c.ok;
    gModal = &play;
    // The block comes from the program's own allocator and is passed by address, since the editor
    // has to fit a longer text into it. It has no terminating zero, so it is read back by its
    // length.
    void *block = MEM_NEW_PTR(3, kMEM_FLAG_ALLOC);
    std::memcpy(block, "xyz", 3);
    u32 length = 3;
    EXPECT_EQ(TW_DO_MODALTEXTEDIT_EXTENDED(&block, &length, nullptr, nullptr, 0, 1, c.mayGrow, QXP("Edit")),
              c.ok ? 1 : 0)
        << c.what;
    EXPECT_EQ(play.shown, "xyz") << c.what;
    EXPECT_EQ(std::string(static_cast<char *>(block), length), c.want) << c.what;
    MEM_DISPOSE_PTR(&block);
  }
}

TEST_F(ModalText, TheHelpTextShowsReadOnly) {
  // The defaults fit here: no text is typed, and the run ends with the OK button.
  ModalPlay play;
  gModal = &play;
  TW_SHOW_HANDY_ABOUT(0, 2000, QXP("Help"));
  EXPECT_EQ(play.passes > 0, true) << "the help window ran";
  EXPECT_TRUE(play.readOnly);
  EXPECT_NE(play.shown.find("VEXA Relayon watches"), std::string::npos);
  // Walks the windows that are left: TW_GET gives null for one that is not a text window, so a
  // help window still open would be found.
  for (QX_WINDOW *w = gWINDLIST; w; w = reinterpret_cast<QX_WINDOW *>(w->links.next))
    EXPECT_EQ(TW_GET(w), nullptr) << "the help window is gone";
}

}  // namespace
