// Saved window positions ("Desktop Layout") and list layouts ("Listview Layouts 2") through
// the preference files of a temporary settings folder, and the tooltips by ticks.
#include <gtest/gtest.h>

#include "app_resources.h"
#include "bytes.h"
#include "clock.h"
#include "qx_timer.h"
#include "window_fixture.h"

namespace {

using gui_test::HookLog;
using gui_test::Item;
using namespace bytes;

// Turns a rectangle into top, left, bottom, right, so that one comparison covers four edges and a
// failure prints them.
std::string Text(const Rect &r) {
  return std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
         std::to_string(r.right);
}

// Grow and close are included on purpose: the stored record must hold the document flag without
// them.
constexpr u32 kDocKind = kQX_VIEW_KIND_DOCUMENT | kQX_VIEW_KIND_GROW | kQX_VIEW_KIND_CLOSE;

// Fixture for whatever is kept between runs. A test stores by killing windows and calls
// _QX_WIND_INIT again to play the next start.
class Saved : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    gCORE->behavior.windowOptions = kQX_BEHA_RESTORE_POSITIONS;
    _QX_WIND_INIT();
  }
  // Takes left before top and width before height, the reverse of the order in Rect and in the
  // stored record.
  static void Place(QX_WINDOW *w, s16 left, s16 top, s16 width, s16 height) {
    QX_VIEW_SET_POS_EXTENDED(w->view, left, top, 0);
    QX_VIEW_SET_SIZE(w->view, width, height, 0);
  }
  // The view gives unsigned positions. The casts to s16 make a place left of or above the origin
  // come out negative.
  static Rect Where(QX_WINDOW *w) {
    u16 left, top, width, height;
    QX_VIEW_GET_POS(w->view, &left, &top);
    QX_VIEW_GET_SIZE(w->view, &width, &height);
    return Rect{s16(top), s16(left), s16(top + height), s16(left + width)};
  }
  std::string FileBytes(const std::string &record) const { return vexa_test::read_file(SettingsFile(record)); }
  // A member rather than a local, so it is still there for windows a test leaves open at its end.
  HookLog log_;
};

TEST_F(Saved, APositionIsStoredAs104BytesAndRestoredAtTheNextStart) {
  // The id ties a window to its record; the second window below gets the same one.
  QX_WINDOW *w = MakeWindow(kDocKind, &log_, {}, FOURCC("DOCU"));
  QX_WIND_SET_PROPERTY(w, kQX_WIND_PROP_TITLE, 0, QXP("Recorder").b);
  QX_WIND_SHOW(w);
  Place(w, 300, 200, 400, 250);
  // Plays the program's end: the record is written to the file and the array in memory is emptied,
  // so the later restore has to come from the file.
  _QX_WIND_KILL_ALL();

  const std::string b = FileBytes("Desktop Layout");
  ASSERT_EQ(b.size(), 104u);
  const u8 *p = reinterpret_cast<const u8 *>(b.data());
  // Fields are read by byte offset and in little-endian order, which pins the layout of the file
  // itself and not that of a struct in memory.
  EXPECT_EQ(get_u32_le(p + 0), FOURCC("DOCU"));
  EXPECT_EQ(get_s16_le(p + 4), 0) << "no dialog resource";
  EXPECT_EQ(get_u16_le(p + 6), 0);
  EXPECT_EQ(get_u32_le(p + 8), kQX_VIEW_KIND_DOCUMENT) << "the layer flags only";
  EXPECT_EQ(p[12], 1) << "reopen";
  EXPECT_EQ(p[13], 1) << "visible";
  EXPECT_EQ(p[14], 0) << "collapsed";
  // Top, left, height, width: the values given to Place as 300, 200, 400, 250 appear here as 200,
  // 300, 250, 400.
  EXPECT_EQ(get_s16_le(p + 16), 200);
  EXPECT_EQ(get_s16_le(p + 18), 300);
  EXPECT_EQ(get_u16_le(p + 20), 250);
  EXPECT_EQ(get_u16_le(p + 22), 400);
  // The title is a length byte at 24 followed by its characters from 25.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(p + 25), p[24]), "Recorder");
  for (int i = 88; i < 104; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_FALSE(std::filesystem::exists(SettingsFile("Listview Layouts 2"))) << "an empty array deletes the file";
  EXPECT_EQ(gNUMAUTOPOSI, 0u);

  _QX_WIND_INIT();
  ASSERT_EQ(gNUMAUTOPOSI, 1u);
  QX_WINDOW *again = MakeWindow(kDocKind, &log_, {}, FOURCC("DOCU"));
  QX_WIND_SHOW(again);
  // Top 200 plus height 250 gives 450, and left 300 plus width 400 gives 700.
  EXPECT_EQ(Text(Where(again)), "200,300,450,700");
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(again->view));
}

TEST_F(Saved, APositionOfImpossibleSizeIsDroppedAtStart) {
  std::string bytes(3 * 104, '\0');
  u8 *p = reinterpret_cast<u8 *>(bytes.data());
  // Width, then height. The first pair is plausible, the second is too wide and the third too
  // high.
  const u16 sizes[3][2] = {{400, 300}, {20000, 300}, {400, 65535}};
  for (int r = 0; r < 3; ++r) {
    // Ids 1 to 3 tell afterwards which record was kept.
    put_u32_le(p + r * 104, u32(r + 1));
    put_u16_le(p + r * 104 + 20, sizes[r][1]);
    put_u16_le(p + r * 104 + 22, sizes[r][0]);
  }
  // The name "x" serves only to get at the settings folder, which may not exist yet.
  std::filesystem::create_directories(SettingsFile("x").parent_path());
  vexa_test::write_file(SettingsFile("Desktop Layout"), bytes);
  // Earlier messages are thrown away, so the list below holds those of this start.
  vexa_test::DrainMessages();
  _QX_WIND_INIT();
  // Two records are dropped, but the message comes once.
  EXPECT_EQ(vexa_test::DrainMessages(),
            std::vector<std::string>{"Saved window positions with impossible sizes ignored"});
  ASSERT_EQ(gNUMAUTOPOSI, 1u);
  EXPECT_EQ(gAUTOPOSI[0].windowId, 1u);
  EXPECT_EQ(gAUTOPOSI[0].width, 400);
}

TEST_F(Saved, ADialogIsFoundByItsDialogId) {
  // Dialog 6001 comes from the application's resources, so that file must be open before the
  // dialog is made.
  const s16 res = vexa_test::OpenAppResources();
  ASSERT_GT(res, 0);
  QX_WINDOW *d = QX_WIND_NEW_EXT(6001, kQX_VIEW_KIND_DIALOG, gui_test::RecordingHook, &log_, 0, nullptr, 0);
  QX_WIND_SHOW(d);
  QX_VIEW_SET_POS_EXTENDED(d->view, 500, 400, 0);
  QX_WIND_KILL(d);
  // Killing the dialog already puts its record into the array; no file and no restart are needed
  // to find it again.
  ASSERT_EQ(gNUMAUTOPOSI, 1u);
  EXPECT_EQ(gAUTOPOSI[0].dialogId, 6001);
  EXPECT_EQ(gAUTOPOSI[0].reopen, 0) << "dialogs are not reopened";
  d = QX_WIND_NEW_EXT(6001, kQX_VIEW_KIND_DIALOG, gui_test::RecordingHook, &log_, 0, nullptr, 0);
  QX_WIND_SHOW_PREFERED(d);
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(d->view));
  EXPECT_EQ(Where(d).left, 500);
  EXPECT_EQ(Where(d).top, 400);
  QX_WIND_KILL(d);
  CloseResFile(res);
}

TEST_F(Saved, ASecondWindowOfOneIdCascadesFromTheFirstAndTakesItsSize) {
  QX_WINDOW *a = MakeWindow(kDocKind, &log_, {}, FOURCC("DOCU"));
  QX_WIND_SHOW(a);
  Place(a, 300, 200, 400, 250);
  // Stores the first window's place while it is still open, so the second finds a record whose
  // place is taken.
  QX_WIND_AUTOPOSI_REMEMBER(a);
  QX_WINDOW *b = MakeWindow(kDocKind, &log_, {}, FOURCC("DOCU"));
  QX_WIND_SHOW(b);
  // The second window moves down by the height of its title frame and right by its left frame, and
  // keeps the size of 400 by 250.
  EXPECT_EQ(Text(Where(b)), Text(Rect{s16(200 + b->view->frameTop), s16(300 + b->view->frameLeft),
                                      s16(200 + b->view->frameTop + 250), s16(300 + b->view->frameLeft + 400)}));
  // With a frame of zero the check above would also pass for a window lying exactly on the first.
  EXPECT_GT(b->view->frameTop, 0);
}

TEST_F(Saved, ARecordOfAHiddenWindowPlacesItButLeavesItHidden) {
  QX_WINDOW *w = MakeWindow(kDocKind, &log_, {}, FOURCC("HIDE"));
  QX_WIND_SHOW(w);
  Place(w, 250, 150, 300, 200);
  // Hidden before the kill, so the record says reopen but not visible.
  QX_WIND_HIDE(w);
  QX_WIND_KILL(w);
  ASSERT_EQ(gNUMAUTOPOSI, 1u);
  EXPECT_EQ(gAUTOPOSI[0].reopen, 1);
  EXPECT_EQ(gAUTOPOSI[0].visible, 0);

  w = MakeWindow(kDocKind, &log_, {}, FOURCC("HIDE"));
  QX_WIND_SHOW_PREFERED(w);
  EXPECT_FALSE(QX_VIEW_IS_VISIBLE(w->view));
  // The flag is cleared although nothing is on screen: placing the window counted as its first
  // show, and a later show must not restore again.
  EXPECT_FALSE(w->flags & kQX_WIND_FLAG_NOT_SHOWN);
  EXPECT_EQ(Where(w).left, 250);
  QX_WIND_SHOW(w);
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(w->view));
  EXPECT_EQ(Where(w).left, 250) << "the second show does not restore again";
}

TEST_F(Saved, TheBehaviourDecidesWhetherPositionsAreRestoredAndRemembered) {
  const struct {
    u32 options;
    bool restored, remembered;
  } rows[] = {{kQX_BEHA_RESTORE_POSITIONS, true, true},
              {0, false, true},
              {kQX_BEHA_RESTORE_POSITIONS | kQX_BEHA_FIXED_POSITIONS, true, false}};
  for (const auto &row : rows) {
    _QX_WIND_INIT();
    // The first window of a row is stored at left 222 under plain restoring; the row's own options
    // apply from the second window on.
    gCORE->behavior.windowOptions = kQX_BEHA_RESTORE_POSITIONS;
    QX_WINDOW *w = MakeWindow(kDocKind, &log_, {}, FOURCC("BEHA"));
    QX_WIND_SHOW(w);
    Place(w, 222, 111, 300, 200);
    QX_WIND_KILL(w);
    gCORE->behavior.windowOptions = row.options;
    w = MakeWindow(kDocKind, &log_, {}, FOURCC("BEHA"));
    QX_WIND_SHOW_PREFERED(w);
    // Without restoring, the preferred show leaves the window hidden and does not move it to 222.
    EXPECT_EQ(bool(QX_VIEW_IS_VISIBLE(w->view)), row.restored) << row.options;
    EXPECT_EQ(Where(w).left == 222, row.restored) << row.options;
    // Shown explicitly, because the row without restoring left it hidden. The move to 333 then
    // tests remembering: with fixed positions the record must still say 222.
    QX_WIND_SHOW(w);
    Place(w, 333, 111, 300, 200);
    QX_WIND_KILL(w);
    EXPECT_EQ(gAUTOPOSI[0].left == 333, row.remembered) << row.options;
  }
}

// ---- list layouts ----

struct FakeList {
  // Just what the procs below read and write. The 30 slots of 4 bytes make the 120 bytes that are
  // stored.
  u16 columns, header;
  u8 slots[30][4];
};

// Adds row views to the fixture. The window code reaches them through a table of procs, which here
// work on a FakeList.
class Layouts : public Saved {
 protected:
  void SetUp() override {
    Saved::SetUp();
    QX_WIND_WIDGET_PROCS p{};
    // The pointer is cast back to FakeList without a check, so a widget given to these windows
    // must be one.
    p.rowViewColumnCount = [](N_ROWVIEW *rv) { return reinterpret_cast<FakeList *>(rv)->columns; };
    p.rowViewHeaderHeight = [](N_ROWVIEW *rv) { return reinterpret_cast<FakeList *>(rv)->header; };
    p.rowViewGetColumns = [](N_ROWVIEW *rv, u8 out[30][4]) {
      // The size is spelled out because an array parameter is a pointer, and sizeof would not give
      // 120.
      std::memcpy(out, reinterpret_cast<FakeList *>(rv)->slots, 120);
    };
    p.rowViewSetColumns = [](N_ROWVIEW *rv, const u8 in[30][4]) {
      std::memcpy(reinterpret_cast<FakeList *>(rv)->slots, in, 120);
    };
    QX_WIND_SET_WIDGET_PROCS(&p);
  }
  QX_WINDOW *WithList(FakeList *list) {
    QX_WINDOW *w = MakeWindow(kDocKind, &log_, {{kQX_ELEM_KIND_ROW_VIEW, 3, Rect{0, 0, 80, 80}}}, FOURCC("LIST"));
    // Attached after creation, so the stored columns cannot be applied before the first show. The
    // list must outlive the window, which keeps a bare pointer to it.
    Element(w, 3)->widget = list;
    return w;
  }
};

TEST_F(Layouts, ColumnsAreStoredAs136BytesAndAppliedAtTheFirstShow) {
  FakeList saved{4, 16, {}};
  // The first byte runs from 1 to 30, so saved slots cannot be mistaken for the zeros of a fresh
  // list.
  for (int i = 0; i < 30; ++i) saved.slots[i][0] = u8(i + 1), saved.slots[i][3] = 0xC0;
  // The window was never shown; killing it is enough to store its columns.
  QX_WIND_KILL(WithList(&saved));
  _QX_WIND_KILL_ALL();
  const std::string b = FileBytes("Listview Layouts 2");
  // 14 bytes of header, 120 of slots and 2 at the end.
  ASSERT_EQ(b.size(), 136u);
  const u8 *p = reinterpret_cast<const u8 *>(b.data());
  EXPECT_EQ(get_u32_le(p), FOURCC("LIST"));
  EXPECT_EQ(get_u16_le(p + 4), 3) << "element index";
  EXPECT_EQ(get_u16_le(p + 6), 4) << "version";
  EXPECT_EQ(get_u16_le(p + 8), 0) << "not a pane page";
  EXPECT_EQ(get_u16_le(p + 10), 4) << "columns";
  EXPECT_EQ(get_u16_le(p + 12), 30) << "slots";
  EXPECT_EQ(0, std::memcmp(p + 14, saved.slots, 120));
  EXPECT_EQ(get_u16_le(p + 134), 0);

  _QX_WIND_INIT();
  // A layout is applied when the column count equals the stored 4 and the header height is not
  // zero. The second and third rows each break one of these.
  const struct {
    u16 columns, header;
    bool applied;
  } rows[] = {{4, 16, true}, {5, 16, false}, {4, 0, false}};
  for (const auto &row : rows) {
    FakeList fresh{row.columns, row.header, {}};
    QX_WINDOW *w = WithList(&fresh);
    EXPECT_EQ(fresh.slots[0][0], 0) << "not yet: the element came after creation";
    QX_WIND_SHOW(w);
    EXPECT_EQ(std::memcmp(fresh.slots, saved.slots, 120) == 0, row.applied) << row.columns << " " << row.header;
    w->hook = [](QX_WINDOW *, s16, s16, s16, QX_ELEMENT *, void *, void *) { return s32(0); };
    QX_ELEMENT_KILL(w, Element(w, 3));  // this one's columns are not to be saved
    QX_WIND_KILL(w);
  }
}

TEST_F(Layouts, AFileOfAnotherVersionIsIgnoredWhole) {
  const struct {
    u16 version, slots;
    u32 kept;
  } rows[] = {{4, 30, 2}, {3, 30, 0}, {4, 20, 0}};
  for (const auto &row : rows) {
    // Two records of 136 bytes and 50 more make the 322 bytes named in the message.
    std::string bytes(2 * 136 + 50, '\0');  // a partial third record is dropped
    u8 *p = reinterpret_cast<u8 *>(bytes.data());
    for (int r = 0; r < 2; ++r) {
      put_u32_le(p + r * 136, FOURCC("LIST"));
      put_u16_le(p + r * 136 + 6, row.version);
      put_u16_le(p + r * 136 + 12, row.slots);
    }
    std::filesystem::create_directories(SettingsFile("x").parent_path());
    const std::filesystem::path file = SettingsFile("Listview Layouts 2");
    // Every row expects the copy under the same name, so the one left by the previous row is
    // removed.
    std::filesystem::remove(file.string() + ".refused-1");
    vexa_test::write_file(file, bytes);
    _QX_WIND_INIT();
    // The partial tail costs no whole record, but a wrong version or slot count drops both.
    EXPECT_EQ(gNUMAUTOROVI, row.kept) << row.version << " " << row.slots;
    // Either way the file is kept aside and named once, with the reason.
    EXPECT_EQ(vexa_test::read_file(file.string() + ".refused-1"), bytes);
    const std::vector<std::string> lines = vexa_test::DrainEveryLine();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // The length is wrong in all three rows, yet the last two must name the version and slots:
    // that reason takes precedence.
    EXPECT_NE(lines[0].find(row.kept ? "322 bytes, not a multiple of 136" : "slots, not version 4 with 30"),
              std::string::npos)
        << lines[0];
  }
}

// ---- tooltips ----

class Tips : public Saved {
 protected:
  // Elements 1 and 2 get a tip and element 3 gets none, for the case of moving onto an element
  // without one.
  void SetUp() override {
    Saved::SetUp();
    w_ = MakeWindow(0, &log_,
                    {{kQX_ELEM_KIND_USER_ITEM, 1, Rect{10, 10, 30, 40}},
                     {kQX_ELEM_KIND_USER_ITEM, 2, Rect{10, 60, 30, 95}},
                     {kQX_ELEM_KIND_USER_ITEM, 3, Rect{60, 10, 80, 40}}});
    QX_ELEMENT_SET_PROPERTY(w_, 1, kQX_ELEM_PROP_TOOLTIP, QXP("Record").b);
    QX_ELEMENT_SET_PROPERTY(w_, 2, kQX_ELEM_PROP_TOOLTIP, QXP("Stop").b);
    QX_WIND_SHOW(w_);
  }
  // The mouse moves onto the local point now. A shown tip lies 16 below the mouse: the
  // elements are placed so that no move lands on it.
  void MoveTo(s16 v, s16 h) {
    // Place and tick are set before the call because it takes no arguments. The delay of a tip
    // counts from this tick.
    ap.mouseLoc = Screen(w_, v, h);
    ap.mouseMoveTick = s32(QX_TIMERS_IDLE());
    _QX_WIND_TOOLTIPS_MOUSE_MOVE();
  }
  // Moves the clock and then runs a single idle step, however many ticks went by. With 0 it is an
  // idle step alone.
  void Pass(u32 ticks) {
    CLK_TEST_ADVANCE_TICKS(ticks);
    _QX_WIND_TOOLTIPS_IDLE();
  }
  static std::string Tip() {
    // An empty string means no tip is showing.
    if (!ap.tooltipShown || !gTOOLTIPWINDOW) return "";
    // The tip window's hook data is its text, with the length in the first byte.
    auto *text = static_cast<const u8 *>(gTOOLTIPWINDOW->hookData);
    return std::string(reinterpret_cast<const char *>(text + 1), text[0]);
  }
  QX_WINDOW *w_ = nullptr;
};

TEST_F(Tips, ATipShowsAfterOneSecondAndGoesAfterEight) {
  // Gives the focus a known owner, so the later check can show that the tip window did not take
  // it.
  QX_WIND_SETFOCUS(w_, 0);
  MoveTo(20, 20);
  // There are 60 ticks to a second: at 59 there is no tip yet, and one more brings it.
  Pass(59);
  EXPECT_EQ(Tip(), "");
  Pass(1);
  ASSERT_EQ(Tip(), "Record");
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(gTOOLTIPWINDOW->view));
  EXPECT_TRUE(gTOOLTIPWINDOW->view->kind & kQX_VIEW_KIND_FRONTMOST);
  EXPECT_EQ(QX_WIND_GETFOCUS(nullptr), w_) << "the focus stays where it was";
  u16 left, top;
  QX_VIEW_GET_POS(gTOOLTIPWINDOW->view, &left, &top);
  EXPECT_EQ(s16(top), ap.mouseLoc.v + 16);
  EXPECT_EQ(s16(left), ap.mouseLoc.h);
  // Eight seconds are 480 ticks from the moment the tip appeared; at 479 it is still there.
  Pass(479);
  EXPECT_EQ(Tip(), "Record");
  Pass(1);
  EXPECT_EQ(Tip(), "");
  EXPECT_EQ(gTOOLTIPWINDOW, nullptr);
}

TEST_F(Tips, TheMouseLeavingElementsHidesTheTipAfterTwoSeconds) {
  MoveTo(20, 20);
  Pass(60);
  ASSERT_EQ(Tip(), "Record");
  // Below the two upper elements, which end at 30, and above the third, which starts at 60. The
  // tip stays for 120 more ticks, far less than its full 480.
  MoveTo(35, 90);  // between elements
  Pass(119);
  EXPECT_EQ(Tip(), "Record");
  Pass(1);
  EXPECT_EQ(Tip(), "");
}

TEST_F(Tips, AnotherElementSwitchesTheTipAndTheLastOneNeedsAnotherFirst) {
  MoveTo(20, 20);
  Pass(60);
  MoveTo(20, 80);
  EXPECT_EQ(Tip(), "Stop") << "moving onto another element with a tip switches at once";
  // Hides the tip at once and also forgets the last element, which is why element 2 can show its
  // tip again below.
  MoveTo(70, 20);  // an element without a tip
  EXPECT_EQ(Tip(), "");
  EXPECT_EQ(gTOOLTIPLASTELEMENT, nullptr);
  MoveTo(20, 80);
  Pass(60);
  EXPECT_EQ(Tip(), "Stop");
  // Unlike the move onto element 3, hiding keeps the last element. A move of one point within it
  // therefore brings no tip, while element 1 still gets one.
  _QX_WIND_TOOLTIPS_HIDE();
  MoveTo(21, 80);
  Pass(60);
  EXPECT_EQ(Tip(), "") << "the element whose tip was shown last does not show it again";
  MoveTo(20, 20);
  Pass(60);
  EXPECT_EQ(Tip(), "Record");
}

TEST_F(Tips, TheMouseOnTheTipHidesItAtTheNextStep) {
  MoveTo(20, 20);
  Pass(60);
  ASSERT_EQ(Tip(), "Record");
  // In the tip window's own coordinates. The cursor message is how its view learns that the mouse
  // is on it.
  Point local{2, 2};
  _QX_VIEW_CALL(gTOOLTIPWINDOW->view, kQX_VIEW_MSG_CURSOR, &local);
  // No ticks pass, so the tip goes because of the mouse and not because its time is up.
  Pass(0);
  EXPECT_EQ(Tip(), "");
}

TEST_F(Tips, NoTipsWhenTheBehaviourSaysSoButAShownOneStillHides) {
  MoveTo(20, 20);
  Pass(60);
  ASSERT_EQ(Tip(), "Record");
  // Set while a tip is showing: its eight seconds still have to run out, and afterwards even 600
  // ticks on element 2 bring nothing.
  gCORE->behavior.windowOptions |= kQX_BEHA_NO_TOOLTIPS;
  Pass(480);
  EXPECT_EQ(Tip(), "");
  MoveTo(20, 80);
  Pass(600);
  EXPECT_EQ(Tip(), "");
}

}  // namespace
