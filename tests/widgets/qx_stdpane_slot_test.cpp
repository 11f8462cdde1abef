// Schedule presets: the three defaults without a record, the stored record byte for byte,
// adding (a cancelled name question adds nothing), deleting, names cut to 35 characters, one
// record for reading and writing, and a damaged record refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "../gui/window_fixture.h"
#include "app_resources.h"
#include "bytes.h"
#include "pstr.h"
#include "qx_pane.h"
#include "qx_stdpane.h"

namespace {

// Gives each test the application's resources and an empty preset list in memory. Resetting that
// list stands in for a new run of the program, after which loading has to go back to the stored
// record.
class Presets : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    res_ = vexa_test::OpenAppResources();
    ASSERT_GT(res_, 0);
    _QXS_PRESETS_RESET();
  }
  void TearDown() override {
    _QXS_PRESETS_RESET();
    // Teardown also runs when the setup failed, so the file is closed just when it was really
    // opened; -1 marks that it was not.
    if (res_ > 0) CloseResFile(res_);
    WindowTest::TearDown();
  }
  std::filesystem::path Record() const { return SettingsFile("Schedule Presets"); }
  static std::string Name(u32 i) { return pstr::text(gQXSPRESETS[i].name); }
  // Weekdays run from 1 to 7 and are shifted to the array's 0 to 6. Just the start of hour 0 is
  // looked at, which tells whether the day is in use, not how long its slot lasts.
  static bool AllDay(const QXS_PRESET &p, int weekday) {
    const QXS_SLOT &s = p.schedule.slots[weekday - 1][0];
    return !SMPTE_IS_UNSET(s.start);
  }
  s16 res_ = -1;
};

TEST_F(Presets, WithoutARecordThreeDefaultsAreMadeAndNothingIsWritten) {
  ASSERT_EQ(QXS_PRESETS_LOAD(), 1);
  ASSERT_EQ(QXS_PRESETS_COUNT(), 3u);
  EXPECT_EQ(Name(0), "Every Day");
  EXPECT_EQ(Name(1), "Monday to Friday");
  EXPECT_EQ(Name(2), "Weekend");
  for (int d = 1; d <= 7; ++d) {
    SCOPED_TRACE(d);
    // Days 2 to 6 are Monday to Friday, leaving 1 and 7 for the weekend; the second and third
    // presets must split the week between them without overlap.
    const bool weekday = d >= 2 && d <= 6;
    EXPECT_TRUE(AllDay(gQXSPRESETS[0], d));
    EXPECT_EQ(AllDay(gQXSPRESETS[1], d), weekday);
    EXPECT_EQ(AllDay(gQXSPRESETS[2], d), !weekday);
  }
  EXPECT_FALSE(std::filesystem::exists(Record()));
}

TEST_F(Presets, TheRecordRoundTripsByteForByte) {
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  // Four different bytes in the day number make a wrong byte order show up in the stored record.
  s.start = QXT_TIME{SMPTE_TIME{1, 2, 3, 4}, 0x01020304};
  s.reserved = 0x21;
  s.slots[3][5] = QXS_SLOT{SMPTE_TIME{5, 0, 0, 0}, SMPTE_TIME{6, 30, 0, 0}};
  ASSERT_EQ(QXS_PRESETS_ADD(QXP("Night shift"), &s), 1);
  const std::string stored = vexa_test::read_file(Record());
  // Adding to an unloaded list brings in the three defaults first, so four records are stored and
  // the new one begins after three.
  ASSERT_EQ(stored.size(), 4 * kQXS_PRESET_STORED_SIZE);
  const auto *b = reinterpret_cast<const u8 *>(stored.data()) + 3 * kQXS_PRESET_STORED_SIZE;
  // The name is a length byte followed by its characters. It takes up the first 36 bytes, which
  // leaves room for 35 characters.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 1), b[0]), "Night shift");
  EXPECT_EQ(b[36], 1);                                  // start: hours, minutes, seconds, frames
  EXPECT_EQ(bytes::get_u32_le(b + 40), 0x01020304u);    // then its day number, little-endian
  EXPECT_EQ(bytes::get_u32_le(b + 36 + 16), 0x21u);     // the exception word
  // The slots begin at byte 56, in rows of 24 hours with 8 bytes to a slot. Day 3, hour 5 is slot
  // 77, 616 bytes further on, at byte 672. Its first four bytes are the start time and the next
  // four the end, so slot[5] is the end's minutes.
  const u8 *slot = b + 36 + 20 + (3 * 24 + 5) * 8;
  EXPECT_EQ(slot[0], 5);
  EXPECT_EQ(slot[5], 30);
  // Read back by a new run: the same list, and the same bytes when written again.
  _QXS_PRESETS_RESET();
  ASSERT_EQ(QXS_PRESETS_LOAD(), 1);
  ASSERT_EQ(QXS_PRESETS_COUNT(), 4u);
  EXPECT_EQ(Name(3), "Night shift");
  EXPECT_EQ(QXS_COMPARE(&gQXSPRESETS[3].schedule, &s), 0);
  // Packs the list in memory without writing it, so the comparison is between what was loaded and
  // the file's first contents.
  const std::vector<u8> again = QXS_PRESETS_PACK(gQXSPRESETS, QXS_PRESETS_COUNT());
  EXPECT_EQ(std::string(again.begin(), again.end()), stored);
}

TEST_F(Presets, NamesAreCutTo35Characters) {
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  ASSERT_EQ(QXS_PRESETS_ADD(QXP("A name of forty characters, far too long"), &s), 1);
  // The name has 40 characters; the 35 that are kept end with "far too".
  EXPECT_EQ(Name(3), std::string("A name of forty characters, far too long").substr(0, 35));
}

TEST_F(Presets, ACancelledNameQuestionAddsNothing) {
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  // The question answers 0, which stops the adding before anything is stored. The list does not
  // even receive the defaults, so its count stays at 0.
  EXPECT_EQ(QXS_PRESETS_ADD_ASKED(&s, [](ConstStringPtr, StringPtr) -> u8 { return 0; }), 0);
  EXPECT_EQ(QXS_PRESETS_COUNT(), 0u);
  EXPECT_FALSE(std::filesystem::exists(Record()));
  EXPECT_EQ(QXS_PRESETS_ADD_ASKED(&s,
                                  [](ConstStringPtr prompt, StringPtr answer) -> u8 {
                                    EXPECT_EQ(pstr::text(prompt), "Name of the new preset:");
                                    pstr::set(answer, "Late");
                                    return 1;
                                  }),
            1);
  // After an accepted answer the defaults are loaded too, and the new preset follows them at index
  // 3.
  ASSERT_EQ(QXS_PRESETS_COUNT(), 4u);
  EXPECT_EQ(Name(3), "Late");
}

TEST_F(Presets, DeletingStoresTheListUnderTheSameRecord) {
  ASSERT_EQ(QXS_PRESETS_LOAD(), 1);
  // Indexes count from 0, so 7 lies beyond the three presets and is refused without changing the
  // list.
  EXPECT_EQ(QXS_PRESETS_DELETE(7), 0);
  ASSERT_EQ(QXS_PRESETS_DELETE(1), 1);
  // The record is rewritten whole and shrinks to two entries. "Weekend" moves from index 2 to 1,
  // and the reload shows that this order was stored.
  EXPECT_EQ(vexa_test::read_file(Record()).size(), 2 * kQXS_PRESET_STORED_SIZE);
  _QXS_PRESETS_RESET();
  ASSERT_EQ(QXS_PRESETS_LOAD(), 1);
  ASSERT_EQ(QXS_PRESETS_COUNT(), 2u);
  EXPECT_EQ(Name(1), "Weekend");
}

TEST_F(Presets, ADamagedRecordIsRefusedForTheDefaults) {
  // The settings folder may not exist yet, since no record has been written in this test.
  std::filesystem::create_directories(Record().parent_path());
  // Seven bytes more than one record, so the length is not a whole number of records.
  vexa_test::write_file(Record(), std::string(kQXS_PRESET_STORED_SIZE + 7, '\x01'));
  // Earlier messages are cleared away so that the one counted below comes from loading. The load
  // itself still answers 1, because the defaults give a usable list.
  vexa_test::DrainMessages();
  ASSERT_EQ(QXS_PRESETS_LOAD(), 1);
  EXPECT_EQ(QXS_PRESETS_COUNT(), 3u);
  const auto said = vexa_test::DrainMessages();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "Schedule presets record is damaged; the defaults are used");
}

}  // namespace

namespace {

// The editor's pages over windows made from their item lists, as the pane layer will make them.
class Pages : public Presets {
 protected:
  void TearDown() override {
    // The questions are set globally and so are cleared here. The editor is removed before the
    // base class takes down the windows it lives in.
    QX_STDPANE_SET_SLOT_QUESTIONS(nullptr, nullptr);
    if (editor_) QX_STDPANE_EDIT_QXTSLOT_REMOVE(&editor_);
    Presets::TearDown();
  }
  QX_WINDOW *Page(s16 itemList, QX_WINDOW_HOOK hook, u32 flags, u32 day = 0) {
    // The editor is made on the first call and shared by later pages. The flags of a later call
    // have no effect unless the editor was removed in between.
    if (!editor_) editor_ = QX_STDPANE_EDIT_QXTSLOT_CREATE(Host(), 1, flags, nullptr);
    QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log_);
    EXPECT_GT(QX_WIND_APPEND_DITL_EXTENDED(w, nullptr, itemList, 1), 0);
    // The day goes into userValue before the open message, because the page fills its fields from
    // that day's slots while opening.
    w->userValue = day;
    w->hook = hook;
    w->hookData = editor_;
    hook(w, kQX_WIND_MSG_OPEN, 0, 0, nullptr, nullptr, editor_);
    return w;
  }
  // A window whose element 1 holds the editor's tabbed pane.
  QX_WINDOW *Host() {
    QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log_, {gui_test::Item{kQX_ELEM_KIND_USER_ITEM, 1, {10, 10, 325, 485}}});
    QX_VIEW_SET_SIZE(w->view, 500, 340, 0);
    return w;
  }
  static std::string Shown(QX_WINDOW *w, s16 item) {
    Str255 s{};
    QX_ELEMENT_GETVAL_BY_TYPE(w, item, kQX_VALTYPE_PSTRING, s);
    return pstr::text(s);
  }
  static bool Enabled(QX_WINDOW *w, s16 item) {
    // The item must exist on the page, as the element found is read without a check.
    return QX_ELEMENT_FIND_BY_INDEX(w->elements, u16(item))->flags & kQX_ELEM_FLAG_ENABLED;
  }
  // Sends just the hit and leaves the box's value to the page's hook; the same call presses the
  // page's buttons. QX_ELEMENT_FLIP, used on the day pages, changes the value itself.
  static void UserFlip(QX_WINDOW *w, s16 item) {  // a click on a box, as the window layer reports it
    w->hook(w, kQX_WIND_MSG_ELEMENT_HIT, 0, item, nullptr, nullptr, w->hookData);
  }
  gui_test::HookLog log_;
  QX_STDPANE_EDIT_QXTSLOT *editor_ = nullptr;
};

TEST_F(Pages, ANewEditorShowsEveryDayWithOneSlotAllDay) {
  // Day 3 is slots[2]. Hour h has its box at item 49 + h and its two time fields at 2h + 1 and 2h
  // + 2, so item 3 is the start of hour 1, which is unticked and therefore disabled.
  QX_WINDOW *w = Page(kQXS_DAY_PAGE, _QX_STDPANE_EDIT_QXTSLOT_DAY_PANE, 0, 3);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 49), 1);
  EXPECT_EQ(Shown(w, 1), "00:00:00");
  EXPECT_EQ(Shown(w, 2), "23:59:59");
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 50), 0);
  EXPECT_FALSE(Enabled(w, 3));
  EXPECT_EQ(editor_->schedule.start.day, kQXS_OPEN_START);
}

TEST_F(Pages, UntickingAnHourStoresItsSlotAsEmpty) {
  QX_WINDOW *w = Page(kQXS_DAY_PAGE, _QX_STDPANE_EDIT_QXTSLOT_DAY_PANE, kQXS_EDIT_FRAMES, 3);
  // At 25 frames a second the last frame of the day is number 24.
  EXPECT_EQ(Shown(w, 2), "23:59:59:24");  // frames shown with the option
  QX_ELEMENT_FLIP(w, 49);                 // reported as the user's change
  EXPECT_FALSE(Enabled(w, 1));
  EXPECT_TRUE(SMPTE_IS_UNSET(editor_->schedule.slots[2][0].start));
  QX_ELEMENT_FLIP(w, 54);  // hour 5 ticked, with the times typed into its fields
  EXPECT_TRUE(Enabled(w, 11));
  SMPTE_TIME from{5, 0, 0, 0}, to{5, 30, 0, 0};
  QX_ELEMENT_SETVAL_BY_TYPE(w, 11, kQX_VALTYPE_TIMECODE, &from);
  QX_ELEMENT_SETVAL_BY_TYPE(w, 12, kQX_VALTYPE_TIMECODE, &to);
  // The times were set without reporting a change, so they reach the schedule when the page is
  // told to accept its fields.
  w->hook(w, kQX_WIND_MSG_PAGE_OK, 0, 0, nullptr, nullptr, editor_);
  EXPECT_EQ(editor_->schedule.slots[2][5].end.minutes, 30);
  EXPECT_FALSE(SMPTE_IS_UNSET(editor_->schedule.slots[1][0].start));  // other days untouched
}

TEST_F(Pages, ExceptionBoxesAreUsedOnlyWithTheirOption) {
  QX_WINDOW *off = Page(kQXS_RANGE_PAGE, _QX_STDPANE_EDIT_QXTSLOT_RANGE_PANE, 0);
  EXPECT_FALSE(Enabled(off, 4));
  EXPECT_EQ(editor_->rangePage, off);
  // Without this removal the next page would reuse the editor made without the option, and its
  // boxes would stay disabled.
  QX_STDPANE_EDIT_QXTSLOT_REMOVE(&editor_);
  QX_WINDOW *on = Page(kQXS_RANGE_PAGE, _QX_STDPANE_EDIT_QXTSLOT_RANGE_PANE, kQXS_EDIT_EXCEPTIONS);
  EXPECT_TRUE(Enabled(on, 4));
  UserFlip(on, 4);
  UserFlip(on, 7);
  // Two ticked boxes set two separate bits, 0x28 together.
  EXPECT_EQ(editor_->schedule.reserved, 0x20u | 0x8u);
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  s.reserved = 0x1;
  // Setting a schedule must also refresh the page that is already open: box 3 shows bit 0x1, and
  // box 4, ticked a moment ago, is cleared.
  ASSERT_EQ(QX_STDPANE_EDIT_QXTSLOT_SET(editor_, 0, &s), 1);
  EXPECT_EQ(QX_ELEMENT_GETVAL(on, 3), 1);
  EXPECT_EQ(QX_ELEMENT_GETVAL(on, 4), 0);
  QXS_SCHEDULE out{};
  ASSERT_EQ(QX_STDPANE_EDIT_QXTSLOT_GET(editor_, 0, &out), 1);
  EXPECT_EQ(QXS_COMPARE(&out, &s), 0);
}

TEST_F(Pages, WithoutItsHostElementThereIsNoEditor) {
  // The window has no element 1 to hold the pane, so creation answers null. Setting and getting
  // accept that null editor and answer 0.
  editor_ = QX_STDPANE_EDIT_QXTSLOT_CREATE(MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log_), 1, 0, nullptr);
  EXPECT_EQ(editor_, nullptr);
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  EXPECT_EQ(QX_STDPANE_EDIT_QXTSLOT_SET(editor_, 0, &s), 0);
  EXPECT_EQ(QX_STDPANE_EDIT_QXTSLOT_GET(editor_, 0, &s), 0);
  // Clears whatever was reported on the way, so that it is not counted in a later test.
  vexa_test::DrainMessages();
}

TEST_F(Pages, TheEditorIsATabbedPaneOfTheRangeAndSevenDays) {
  editor_ = QX_STDPANE_EDIT_QXTSLOT_CREATE(Host(), 1, 0, nullptr);
  ASSERT_NE(editor_, nullptr);
  ASSERT_NE(editor_->pane, nullptr);
  EXPECT_EQ(editor_->pane->pageCount, 8);
  EXPECT_EQ(QX_PANE_GET_SELECTED(editor_->pane), kQXS_RANGE_KEY);
  ASSERT_NE(editor_->rangePage, nullptr);

  // Wednesday's page: hour 0 unticked by the user is stored when the page goes.
  ASSERT_TRUE(QX_PANE_SELECT(editor_->pane, 3, 1));
  EXPECT_EQ(editor_->rangePage, nullptr) << "the range page's window went with it";
  // The window is fetched after the page was selected, because changing pages does away with the
  // old page's window.
  QX_WINDOW *day = QX_PANE_GET_SELECTED_WIND(editor_->pane);
  ASSERT_NE(day, nullptr);
  EXPECT_EQ(QX_ELEMENT_GETVAL(day, 49), 1);
  QX_ELEMENT_FLIP(day, 49);
  QXS_SCHEDULE out{};
  // Reading back must include the box just flipped, although its page is still open and has not
  // been told to accept its fields.
  ASSERT_EQ(QX_STDPANE_EDIT_QXTSLOT_GET(editor_, 0, &out), 1) << "read back while a day is shown";
  EXPECT_TRUE(SMPTE_IS_UNSET(out.slots[2][0].start));
  EXPECT_FALSE(SMPTE_IS_UNSET(out.slots[1][0].start));

  // Setting a schedule shows the range page again.
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  ASSERT_EQ(QX_STDPANE_EDIT_QXTSLOT_SET(editor_, 0, &s), 1);
  EXPECT_EQ(QX_PANE_GET_SELECTED(editor_->pane), kQXS_RANGE_KEY);
  EXPECT_NE(editor_->rangePage, nullptr);
  // Removing the editor sets the fixture's pointer to null, so the teardown does not remove it a
  // second time.
  QX_STDPANE_EDIT_QXTSLOT_REMOVE(&editor_);
  EXPECT_EQ(editor_, nullptr);
}

TEST_F(Pages, AddPresetAsksForTheNameAndRemoveNeedsLoadedPresets) {
  QX_WINDOW *w = Page(kQXS_RANGE_PAGE, _QX_STDPANE_EDIT_QXTSLOT_RANGE_PANE, 0);
  // Item 11 removes a preset. It does not load the list for that purpose, as the flag checked next
  // shows.
  UserFlip(w, 11);  // nothing loaded yet: nothing happens
  EXPECT_EQ(gQXSPRESETS_LOADED, 0);
  // The first question supplies the name for a new preset; the second stays unset because nothing
  // is removed after this point.
  QX_STDPANE_SET_SLOT_QUESTIONS(
      [](ConstStringPtr, StringPtr answer) -> u8 {
        pstr::set(answer, "Early");
        return 1;
      },
      nullptr);
  UserFlip(w, 9);
  // Adding, unlike removing, loads the list first: three defaults and then "Early" at index 3,
  // with the record written at once.
  ASSERT_EQ(QXS_PRESETS_COUNT(), 4u);
  EXPECT_EQ(Name(3), "Early");
  EXPECT_TRUE(std::filesystem::exists(Record()));
}

}  // namespace
