// Windows: creation from dialog layouts and without resources, a refused open, the data block,
// disabled items, the standard buttons' layout, item lists appended and removed, the
// properties, and the order of messages at destruction.
#include <gtest/gtest.h>

#include "app_resources.h"
#include "qx_desktop.h"
#include "qx_gdi.h"
#include "qx_res.h"
#include "window_fixture.h"

namespace {

using gui_test::HookLog;
using gui_test::Item;

// A dialog with the standard buttons (untitled: the elements give them the standard texts),
// a disabled label and a user item; and an item list to append.
const char *kDialogs = R"(
resource 'STR#' (2004, "Dialogs") { "", "", "", "", "", "", "", "OK", "Cancel" }
resource 'DLOG' (500) { 40, 40, 240, 340, 500, "Buttons" }
resource 'DITL' (500) {
  button 160, 200, 180, 290, "";
  button 160, 10, 180, 80, "";
  disabled static 20, 15, 36, 80, "Name:";
  user 50, 10, 60, 100
}
resource 'DLOG' (501) { 40, 40, 240, 340, 501, "Far cancel" }
resource 'DITL' (501) {
  button 160, 200, 180, 290, "";
  button 160, 60, 180, 120, ""
}
resource 'DLOG' (502) { 40, 40, 240, 340, 777, "No list" }
resource 'DLOG' (2000) { 0, 0, 100, 100, 2000, "Desktop" }
resource 'DITL' (2000) { }
)";

// Every test gets the layouts of kDialogs through its own resource file. The number of that file
// lives in resFile_, which a test may replace as long as it closes the old file first.
class Windows : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    resFile_ = vexa_test::OpenResourceSource(kDialogs, "windows test");
  }
  // Order matters: the base fixture cleans up first, while the resource file is still open, and
  // the file is closed last.
  void TearDown() override {
    WindowTest::TearDown();
    // resFile_ starts at -1, so nothing is closed when SetUp did not get as far as opening a file.
    if (resFile_ > 0) CloseResFile(resFile_);
  }
  s16 resFile_ = -1;
};

// Measures text in the font the expected button widths are based on, index 1 of ap's font names
// and sizes. The specs are set between GDI_ENTER and GDI_LEAVE, which share the saved state, so
// the window's drawing state is meant to come out as it went in.
s16 TextWidth(QX_WINDOW *w, ConstStringPtr text) {
  QX_GDI *gdi = QX_WIND_GET_GDI(w);
  QX_GDI_SAVE save;
  GDI_ENTER(gdi, &save);
  GDI_SET_TEXT_SPECS(gdi, ap.fontNames[1], 0, ap.fontSizes[1]);
  const s16 width = GDI_GET_TEXT_WIDTH(gdi, text);
  GDI_LEAVE(gdi, &save);
  return width;
}

TEST_F(Windows, ADialogOfTheProgramsResourcesGetsOneElementPerItem) {
  // The fixture's file is closed before resFile_ is overwritten. Otherwise its number would be
  // lost and TearDown would close only the new file.
  CloseResFile(resFile_);
  resFile_ = vexa_test::OpenAppResources();
  ASSERT_GT(resFile_, 0);
  HookLog log;
  QX_WINDOW *w = QX_WIND_NEW_EXT(6001, kQX_VIEW_KIND_DIALOG, gui_test::RecordingHook, &log, 0, nullptr, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->ditlId, 6001);
  EXPECT_EQ(MEM_LLD_COUNT(w->elements), 4u);
  const struct {
    u16 index, kind;
    const char *title;
  } rows[] = {{1, kQX_ELEM_KIND_PUSH_BUTTON, "OK"},
              {2, kQX_ELEM_KIND_PUSH_BUTTON, "Cancel"},
              {3, kQX_ELEM_KIND_LABEL, "Size:"},
              {4, kQX_ELEM_KIND_LABEL, "12"}};
  // Titles are Pascal strings: byte 0 holds the length and the text starts at byte 1, so "OK" is
  // the bytes 2, 'O', 'K'. The std::string is therefore built from title + 1 with title[0]
  // characters.
  for (const auto &row : rows) {
    QX_ELEMENT *e = Element(w, row.index);
    ASSERT_NE(e, nullptr) << row.index;
    EXPECT_EQ(e->kind, row.kind) << row.index;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(e->title + 1), e->title[0]), row.title);
  }
  EXPECT_EQ(log.messages(), std::vector<s16>{kQX_WIND_MSG_OPEN}) << "created, opened, not shown";
  EXPECT_TRUE(w->flags & kQX_WIND_FLAG_OPENED);
  EXPECT_TRUE(w->flags & kQX_WIND_FLAG_NOT_SHOWN);
  EXPECT_FALSE(QX_VIEW_IS_VISIBLE(w->view));
  EXPECT_EQ(w->view->ownerTag, kQX_VIEW_OWNER_WINDOW);
}

TEST_F(Windows, WithoutResourcesOrItemListAWindowIsEmptyButOpened) {
  struct Row {
    u16 dialog;
    bool made;
  } rows[] = {{0, true}, {502, true}, {31000, false}};
  // Three cases: 0 asks for no layout at all, 502 has a layout whose item list 777 does not exist
  // in kDialogs, and 31000 has no layout there. Only the last fails; a missing item list merely
  // leaves the window without elements.
  for (const Row &row : rows) {
    HookLog log;
    QX_WINDOW *w = QX_WIND_NEW_EXT(row.dialog, 0, gui_test::RecordingHook, &log, 0, nullptr, FOURCC("TEST"));
    EXPECT_EQ(w != nullptr, row.made) << row.dialog;
    if (!w) continue;
    EXPECT_EQ(w->elements, nullptr) << row.dialog;
    EXPECT_EQ(log.messages(), std::vector<s16>{kQX_WIND_MSG_OPEN}) << row.dialog;
    EXPECT_EQ(w->windowId, FOURCC("TEST"));
    // The window holds a pointer to this round's log as its hook data, so it has to go before the
    // log leaves scope, because destruction sends messages too.
    QX_WIND_KILL(w);
  }
  EXPECT_EQ(QX_WIND_NEW_EXT(0, 0, nullptr, nullptr, 0, nullptr, 0), nullptr) << "a window needs a hook";
  EXPECT_EQ(gWINDLIST, nullptr);
}

TEST_F(Windows, ARefusedOpenDestroysTheWindowThroughTheWholePath) {
  // Refusal is tried on an empty window and on one with elements. Answering 1 to the open message
  // makes creation return null, yet the hook still hears closing and closed, as in an ordinary
  // destruction.
  for (u16 dialog : {u16(0), u16(500)}) {
    HookLog log;
    log.answers[kQX_WIND_MSG_OPEN] = 1;
    EXPECT_EQ(QX_WIND_NEW_EXT(dialog, kQX_VIEW_KIND_DIALOG, gui_test::RecordingHook, &log, 0, nullptr, 0), nullptr);
    // Hide messages are filtered out, so this fixes only the order of open, closing and closed and
    // says nothing about whether a hide is sent.
    EXPECT_EQ(log.messages_except({kQX_WIND_MSG_HIDE}),
              (std::vector<s16>{kQX_WIND_MSG_OPEN, kQX_WIND_MSG_CLOSING, kQX_WIND_MSG_CLOSED}))
        << dialog;
    EXPECT_EQ(gWINDLIST, nullptr);
    EXPECT_EQ(QX_VIEW_LIST_HEAD(), nullptr) << "the view went too";
  }
}

TEST_F(Windows, TheDataBlockIsTheHookDataOnlyWithoutHookData) {
  void *out = nullptr;
  QX_WINDOW *w = QX_WIND_NEW_EXT(0, 0, [](QX_WINDOW *, s16, s16, s16, QX_ELEMENT *, void *, void *) { return s32(0); },
                                 nullptr, 64, &out, 0);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(out, w->hookData);
  // The data block is no separate allocation: it lies directly behind the QX_WINDOW in the same
  // memory block, which is why the size below is the structure plus 64. It lives and dies with the
  // window, and its bytes start as zero.
  EXPECT_EQ(out, reinterpret_cast<u8 *>(w) + sizeof(QX_WINDOW));
  EXPECT_EQ(MEM_GET_SIZE_PTR(w), sizeof(QX_WINDOW) + 64);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(static_cast<u8 *>(out)[i], 0) << i;

  HookLog log;
  void *untouched = &log;
  QX_WINDOW *v = QX_WIND_NEW_EXT(0, 0, gui_test::RecordingHook, &log, 64, &untouched, 0);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->hookData, &log);
  EXPECT_EQ(untouched, &log) << "nothing is stored through dataOut with hook data given";
  // The 64 bytes are allocated even though hook data was given; the hook data pointer just does
  // not refer to them.
  EXPECT_EQ(MEM_GET_SIZE_PTR(v), sizeof(QX_WINDOW) + 64);
}

TEST_F(Windows, DisabledItemsMakeDisabledElementsAlsoWhenAppended) {
  HookLog log;
  QX_WINDOW *w = QX_WIND_NEW_EXT(500, kQX_VIEW_KIND_DIALOG, gui_test::RecordingHook, &log, 0, nullptr, 0);
  ASSERT_NE(w, nullptr);
  // Elements are numbered by their place in the item list from 1, so the disabled label, third in
  // layout 500, is element 3.
  for (u16 i : {1, 2, 4}) EXPECT_TRUE(Element(w, i)->flags & kQX_ELEM_FLAG_ENABLED) << i;
  EXPECT_FALSE(Element(w, 3)->flags & kQX_ELEM_FLAG_ENABLED);

  // The last argument is the index of the first appended item, not an offset added to the item's
  // number: items 1 to 4 become elements 10 to 13. The disabled label, item 3, is thus 10 + 2 =
  // 12. The result is the number of items added, and 0 when there is no list.
  EXPECT_EQ(QX_WIND_APPEND_DITL_EXTENDED(w, nullptr, 500, 10), 4);
  EXPECT_FALSE(Element(w, 12)->flags & kQX_ELEM_FLAG_ENABLED);
  EXPECT_TRUE(Element(w, 13)->flags & kQX_ELEM_FLAG_ENABLED);
  EXPECT_EQ(QX_WIND_APPEND_DITL_EXTENDED(w, nullptr, 31000, 20), 0) << "no list";
  EXPECT_EQ(QX_WIND_APPEND_DITL_EXTENDED(w, nullptr, 0, 0), 0);

  // The upper bound is exclusive: 10 to 13 removes elements 10, 11 and 12, while 13 and the
  // window's original four stay.
  QX_WIND_REMOVE_DITL_EXTENDED(w, 10, 13, 1);
  for (u16 i : {10, 11, 12}) EXPECT_EQ(Element(w, i), nullptr) << i;
  for (u16 i : {1, 2, 3, 4, 13}) EXPECT_NE(Element(w, i), nullptr) << i;
}

// Both buttons get the width of the wider title plus 20. OK keeps its right edge at 290 and grows
// or shrinks on the left. Cancel keeps its left edge when it starts at 10, as in layout 500; in
// layout 501 it starts at 60 and is moved to end 15 before OK. With a widest title of 40, OK would
// span 230 to 290, and Cancel 10 to 70 in the first layout and 155 to 215 in the second.
TEST_F(Windows, TheStandardButtonsAreSizedToTheWiderTitle) {
  struct Row {
    u16 dialog;
    bool cancelAtEdge;
  } rows[] = {{500, true}, {501, false}};
  for (const Row &row : rows) {
    HookLog log;
    QX_WINDOW *w = QX_WIND_NEW_EXT(row.dialog, kQX_VIEW_KIND_DIALOG, gui_test::RecordingHook, &log, 0, nullptr, 0);
    ASSERT_NE(w, nullptr);
    QX_ELEMENT *ok = Element(w, 1), *cancel = Element(w, 2);
    ASSERT_TRUE(ok->flags & kQX_ELEM_FLAG_DEFAULT);
    ASSERT_TRUE(cancel->flags & kQX_ELEM_FLAG_CANCEL);
    const s16 wide = std::max(TextWidth(w, ok->title), TextWidth(w, cancel->title));
    // Guards the test itself: if OK were as wide as Cancel, sizing each button to its own title
    // would pass too.
    ASSERT_GT(wide, TextWidth(w, ok->title)) << "the bitmap font makes Cancel the wider";
    EXPECT_EQ(ok->bounds.right, 290) << row.dialog;
    EXPECT_EQ(ok->bounds.right - ok->bounds.left, wide + 20) << row.dialog;
    EXPECT_EQ(cancel->bounds.right - cancel->bounds.left, wide + 20) << row.dialog;
    if (row.cancelAtEdge) {
      EXPECT_EQ(cancel->bounds.left, 10);
    } else {
      EXPECT_EQ(cancel->bounds.right, ok->bounds.left - 15);
    }
    QX_WIND_KILL(w);
  }
}

TEST_F(Windows, ButtonsWithAnotherDefaultTitleKeepTheirPlaces) {
  HookLog log;
  QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DIALOG, &log,
                            {{kQX_ELEM_KIND_PUSH_BUTTON, 1, Rect{160, 200, 180, 290}, "Start", kQX_ELEM_FLAG_DEFAULT},
                             {kQX_ELEM_KIND_PUSH_BUTTON, 2, Rect{160, 10, 180, 80}, "Stop", kQX_ELEM_FLAG_CANCEL}});
  // Calls the layout step directly on buttons with their own titles. The two edges checked are the
  // ones that would move if the standard layout applied: the left of the default button and the
  // right of the cancel button.
  _QX_WIND_CLEANUP_BUTTONS(w);
  EXPECT_EQ(Element(w, 1)->bounds.left, 200);
  EXPECT_EQ(Element(w, 2)->bounds.right, 80);
}

TEST_F(Windows, PropertiesAnswerAsTheirTableSays) {
  HookLog log;
  QX_WINDOW *w = MakeWindow(0, &log);
  QX_VIEW_SET_SIZE(w->view, 300, 200, 0);
  struct Row {
    u16 property;
    bool accepted;
  } gets[] = {{kQX_WIND_PROP_ID, true},        {kQX_WIND_PROP_WIDTH, true},      {kQX_WIND_PROP_HEIGHT, true},
              {kQX_WIND_PROP_RECT, true},      {kQX_WIND_PROP_SIZE_HOOK, false}, {kQX_WIND_PROP_MODIFIED, true},
              {kQX_WIND_PROP_IS_PAGE, true},   {kQX_WIND_PROP_NO_REOPEN, true},  {8, false},
              {kQX_WIND_PROP_PANE, true},      {kQX_WIND_PROP_ZOOM, false},      {kQX_WIND_PROP_USER_VALUE, true},
              {15, false},                     {200, false}};
  // The buffer is filled with 0xAB so that a write by a refused property shows. Its 16 bytes hold
  // the properties in this table; the title is left out because it can need a whole Str255, and is
  // read into one further down.
  for (const Row &row : gets) {
    u8 out[16];
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(QX_WIND_GET_PROPERTY(w, row.property, out), row.accepted) << row.property;
    if (!row.accepted) {
      EXPECT_EQ(out[0], 0xAB) << "a refused property leaves the output alone: " << row.property;
    }
  }
  u16 width = 0, height = 0;
  Rect r{};
  // The caller must supply a variable of the property's own size, since the output is an untyped
  // pointer: u16 for width and height, a Rect for the rectangle, u32 for the id and user value, u8
  // for the flags.
  QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_WIDTH, &width);
  QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_HEIGHT, &height);
  QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_RECT, &r);
  EXPECT_EQ(width, 300);
  EXPECT_EQ(height, 200);
  EXPECT_EQ(r.bottom, 200);
  EXPECT_EQ(r.right, 300);

  struct Set {
    u16 property;
    s32 value;
    bool accepted;
  } sets[] = {{kQX_WIND_PROP_ID, s32(FOURCC("ABCD")), true}, {kQX_WIND_PROP_WIDTH, 5, false},
              {kQX_WIND_PROP_MODIFIED, 3, true},            {kQX_WIND_PROP_NO_REOPEN, 1, true},
              {kQX_WIND_PROP_USER_VALUE, 77, true},         {kQX_WIND_PROP_IS_PAGE, 1, false},
              {8, 1, false},                                {15, 1, false}};
  // Being readable does not make a property settable: width and the page flag answer a get but
  // refuse a set. The size hook is the reverse, refused on reading but taken on setting.
  for (const Set &s : sets) EXPECT_EQ(QX_WIND_SET_PROPERTY(w, s.property, s.value, nullptr), s.accepted) << s.property;
  u32 id = 0, user = 0;
  u8 modified = 0, noReopen = 0;
  QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_ID, &id);
  QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_USER_VALUE, &user);
  QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_MODIFIED, &modified);
  QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_NO_REOPEN, &noReopen);
  EXPECT_EQ(id, FOURCC("ABCD"));
  EXPECT_EQ(user, 77u);
  EXPECT_EQ(modified, 1) << "bit 0 of the value";
  EXPECT_EQ(noReopen, 1);
  // 2 has bit 0 clear, so the flag becomes 0 although the byte is not zero and the value argument
  // is 1. A plain test for non-zero would give 1 here.
  u8 off = 2;
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_MODIFIED, 1, &off);
  QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_MODIFIED, &modified);
  EXPECT_EQ(modified, 0) << "the byte at ptr wins over the value";

  // A size hook is applied at once.
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_SIZE_HOOK, 0, reinterpret_cast<void *>(+[](QX_WINDOW *, u16 *wd, u16 *ht) -> u8 {
                         *wd = 123;
                         *ht = 45;
                         return 1;
                       }));
  // The view was 300 by 200; the hook wrote its own numbers through the two pointers, and the view
  // has them without any further call.
  QX_VIEW_GET_SIZE(w->view, &width, &height);
  EXPECT_EQ(width, 123);
  EXPECT_EQ(height, 45);

  Str255 title;
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, QXP("Ingest").b);
  ASSERT_TRUE(QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_TITLE, title));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(title + 1), title[0]), "Ingest");
  EXPECT_FALSE(QX_WIND_GET_PROPERTY(nullptr, kQX_WIND_PROP_ID, &id));
  EXPECT_FALSE(QX_WIND_SET_PROPERTY(nullptr, kQX_WIND_PROP_ID, 1, nullptr));
}

TEST_F(Windows, DestructionHidesThenClosesThenDisposesThenReportsClosed) {
  std::vector<std::string> order;
  HookLog log;
  // Only the three destruction messages are recorded, because showing and focusing the window may
  // send others that would clutter the order.
  log.on = [&](QX_WINDOW *, s16 m, s16, s16, QX_ELEMENT *, void *) {
    if (m == kQX_WIND_MSG_HIDE || m == kQX_WIND_MSG_CLOSING || m == kQX_WIND_MSG_CLOSED)
      order.push_back("window " + std::to_string(m));
    return s32(0);
  };
  QX_WINDOW *w = MakeWindow(0, &log,
                            {{kQX_ELEM_KIND_USER_ITEM, 1, Rect{0, 0, 10, 10}}, {kQX_ELEM_KIND_USER_ITEM, 2, Rect{0, 10, 10, 20}}});
  // An element hook is a plain function pointer, so its lambda cannot capture order and reaches it
  // through this static. The pointer is set on each run because order is a local.
  static std::vector<std::string> *gOrder;
  gOrder = &order;
  for (u16 i : {1, 2})
    Element(w, i)->hook = [](QX_ELEMENT *e, s16 m, u16, void *, void *) {
      if (m == kQX_ELEM_MSG_DISPOSE) gOrder->push_back("dispose " + std::to_string(e->index));
      return s32(0);
    };
  QX_WIND_SHOW(w);
  QX_WIND_SETFOCUS(w, 0);
  QX_WIND_KILL(w);
  // Window messages appear by number: 9 is hide, 20 is closing and 19 is closed. Between the last
  // two, the elements are disposed from the last to the first, so a hook still has its elements at
  // closing but no longer at closed.
  EXPECT_EQ(order, (std::vector<std::string>{"window 9", "window 20", "dispose 2", "dispose 1", "window 19"}));
  EXPECT_EQ(QX_WIND_GETFOCUS(nullptr), nullptr) << "the focus went with the window";
  // From here on w is a stale pointer. It may be handed to the existence check and to another
  // kill, but its fields must not be read.
  EXPECT_FALSE(QX_WIND_EXISTS(w));
  QX_WIND_KILL(w);  // no longer a window: ignored
  QX_WIND_KILL(nullptr);
}

TEST_F(Windows, AHookDestroyingItsWindowWhileItClosesChangesNothing) {
  HookLog log;
  log.on = [](QX_WINDOW *w, s16 m, s16, s16, QX_ELEMENT *, void *) {
    // The hook calls back into the destruction that is already running, at both messages. Nested
    // calls must do nothing; if they started over, closing would be sent again and recurse without
    // end. Hence the counts of exactly one.
    if (m == kQX_WIND_MSG_CLOSING || m == kQX_WIND_MSG_CLOSED) QX_WIND_KILL(w);
    return s32(0);
  };
  QX_WINDOW *w = MakeWindow(0, &log, {{kQX_ELEM_KIND_USER_ITEM, 1, Rect{0, 0, 10, 10}}});
  QX_WIND_KILL(w);
  EXPECT_EQ(gWINDLIST, nullptr);
  EXPECT_EQ(log.count(kQX_WIND_MSG_CLOSING), 1u);
  EXPECT_EQ(log.count(kQX_WIND_MSG_CLOSED), 1u);
}

TEST_F(Windows, KillAllByIdTakesEveryWindowOfThatId) {
  HookLog log;
  QX_WINDOW *a = MakeWindow(0, &log, {}, FOURCC("LIST"));
  QX_WINDOW *b = MakeWindow(0, &log, {}, 0);
  QX_WINDOW *c = MakeWindow(0, &log, {}, FOURCC("LIST"));
  QX_WIND_KILL_ALL_BY_ID(FOURCC("LIST"));
  EXPECT_FALSE(QX_WIND_EXISTS(a));
  EXPECT_TRUE(QX_WIND_EXISTS(b));
  EXPECT_FALSE(QX_WIND_EXISTS(c));
  EXPECT_EQ(QX_WIND_GET_LIST_HEADER(), b);
  // The surviving window b was made with id 0, and a call with 0 takes it as well, which empties
  // the list.
  QX_WIND_KILL_ALL_BY_ID(0);
  EXPECT_EQ(QX_WIND_GET_LIST_HEADER(), nullptr);
}

TEST_F(Windows, KillAllAtExitLeavesElementsWithoutDisposeMessages) {
  HookLog log;
  QX_WINDOW *w = MakeWindow(0, &log, {{kQX_ELEM_KIND_USER_ITEM, 1, Rect{0, 0, 10, 10}}});
  static int disposed;
  // The static keeps its value between runs in one process, so it is reset before use.
  disposed = 0;
  Element(w, 1)->hook = [](QX_ELEMENT *, s16 m, u16, void *, void *) {
    disposed += m == kQX_ELEM_MSG_DISPOSE;
    return s32(0);
  };
  // Unlike QX_WIND_KILL, this path sends the elements no dispose message, so cleanup done in an
  // element's hook does not happen here. The window's own hook still hears closed.
  _QX_WIND_KILL_ALL();
  EXPECT_EQ(gWINDLIST, nullptr);
  EXPECT_EQ(disposed, 0);
  EXPECT_EQ(gKILLELEMS, 1);
  EXPECT_EQ(log.count(kQX_WIND_MSG_CLOSED), 1u);
}

TEST_F(Windows, TheDesktopWindowCoversTheDesktopBehindEverything) {
  const QX_GUI_PROCS *procs = QX_CORE_GUI_PROCS();
  ASSERT_NE(procs->createDesktopWindow, nullptr);
  // The desktop window is made, shown and destroyed through the procedure table. Its size has to
  // match the desktop's rectangle, not the 100 by 100 of the "Desktop" layout in kDialogs.
  QX_WINDOW *desk = procs->createDesktopWindow();
  ASSERT_NE(desk, nullptr);
  Rect d;
  QX_DESKTOP_GET_RECT(&d);
  u16 left, top, width, height;
  QX_VIEW_GET_POS(desk->view, &left, &top);
  QX_VIEW_GET_SIZE(desk->view, &width, &height);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(width, d.right - d.left);
  EXPECT_EQ(height, d.bottom - d.top);
  EXPECT_TRUE(desk->view->kind & kQX_VIEW_KIND_BACKGROUND);
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(desk->view));
  procs->desktopShow(desk, 0);
  EXPECT_FALSE(QX_VIEW_IS_VISIBLE(desk->view));
  procs->desktopShow(desk, 1);
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(desk->view));
  procs->destroyWindow(desk);
  EXPECT_FALSE(QX_WIND_EXISTS(desk));
}

TEST_F(Windows, TopWindowsAreFoundByLayer) {
  HookLog log;
  QX_WINDOW *doc = MakeWindow(0, &log), *pal = MakeWindow(kQX_VIEW_KIND_PALETTE, &log),
            *dlg = MakeWindow(kQX_VIEW_KIND_DIALOG, &log);
  EXPECT_EQ(QX_WIND_GET_TOP_WINDOW(), nullptr) << "nothing shown";
  // The dialog is shown last, yet each lookup below answers for its own layer: the top window is
  // the document, not whatever was shown most recently.
  for (QX_WINDOW *w : {doc, pal, dlg}) QX_WIND_SHOW(w);
  EXPECT_EQ(QX_WIND_GET_TOP_WINDOW(), doc);
  EXPECT_EQ(QX_WIND_GET_TOP_PALETTE(), pal);
  EXPECT_EQ(QX_WIND_GET_TOP_DIALOG(), dlg);
  QX_WIND_SET_PROPERTY(doc, kQX_WIND_PROP_ID, s32(FOURCC("DOCU")), nullptr);
  EXPECT_EQ(QX_WIND_GET_TOP_MOST_VISIBLE_BY_ID(FOURCC("DOCU"), 0, 0), doc);
  // Id and kind must both match: the document has the id but is no palette, so nothing is found.
  // An id of 0 does not narrow the search, and the palette is found by kind alone.
  EXPECT_EQ(QX_WIND_GET_TOP_MOST_VISIBLE_BY_ID(FOURCC("DOCU"), 0, kQX_VIEW_KIND_PALETTE), nullptr);
  EXPECT_EQ(QX_WIND_GET_TOP_MOST_VISIBLE_BY_ID(0, 0, kQX_VIEW_KIND_PALETTE), pal);
  EXPECT_EQ(QX_WIND_GET_TOP_MOST_VISIBLE_BY_ID(0, 0, 0), doc) << "document views first";

  const Point inside = Screen(dlg, 5, 5);
  QX_VIEW *view = nullptr;
  // Starts as a non-null dummy, so the null expected below proves that the call wrote it; the
  // dialog has no elements to find.
  QX_ELEMENT *element = reinterpret_cast<QX_ELEMENT *>(1);
  EXPECT_EQ(QX_WIND_GET_FROM_SCREEN_LOCATION(&inside, &view, &element), dlg) << "the front window at the point";
  EXPECT_EQ(view, dlg->view);
  EXPECT_EQ(element, nullptr);
  const Point outside{700, 1000};
  // The element output is optional and may be null. A miss also clears the view, which still held
  // the dialog's from the call before.
  EXPECT_EQ(QX_WIND_GET_FROM_SCREEN_LOCATION(&outside, &view, nullptr), nullptr);
  EXPECT_EQ(view, nullptr);
}

}  // namespace
