// The appearance and behaviour editor driven as the user drives it: its pages fill from the
// records and store into them on OK (a page left keeps its edits), Cancel stores nothing,
// Defaults and presets reach only the shown page, dropped appearances, the idle speed that
// reads back as stored, the restart note, and the way there from the preferences.
#include "qx_apbe_edit.h"

#include <cstring>
#include <filesystem>

#include "dialog_fixture.h"
#include "golden_png.h"
#include "qx_appearance.h"
#include "qx_core_error.h"
#include "qx_drag.h"
#include "qx_fonts.h"
#include "qx_log_settings.h"
#include "qx_ncolp.h"
#include "qx_npopup.h"
#include "qx_nslid.h"
#include "qx_pane.h"
#include "qx_ppanel.h"
#include "qx_stddlg_ask.h"

namespace {

using widgets_test::DialogTest;

// The id of the dialog that the font test expects on top after its click on the fonts page.
constexpr s16 kListChooser = 2013;

// Tests queue their steps with Then first and call QX_APBE_EDIT afterwards. The steps run from the
// fixture's idle hook inside that call, so they may capture the test's locals by reference.
// Element indexes are those of a page's own window, except where a step hits the dialog itself
// (OK, Cancel, Defaults, Store).
class Editor : public DialogTest {
 protected:
  // Both records start from the defaults, so a test sets only the fields it is about.
  void SetUp() override {
    DialogTest::SetUp();
    QX_APBE_APPE_DEFAULT(&a_);
    QX_APBE_BEHA_DEFAULT(&b_);
  }
  void TearDown() override {
    // OK applies the behaviour: a message window it switched on would open for the messages
    // the test leaves behind.
    QX_CORE_ERROR_WIND_SETUP(0);
    DialogTest::TearDown();
  }
  static QX_PANE *Pane(QX_WINDOW *dialog) { return dialog->panes; }
  // Switches to the page with this key and returns its window. A page that is missing is reported
  // but still returned as null, because gtest's ASSERT macros work only in functions returning
  // void.
  static QX_WINDOW *Show(QX_WINDOW *dialog, u32 key) {
    EXPECT_TRUE(QX_PANE_SELECT(Pane(dialog), key, 1));
    QX_WINDOW *page = QX_PANE_GET_SELECTED_WIND(Pane(dialog));
    EXPECT_NE(page, nullptr) << "page " << key;
    return page;
  }
  // The page on show now, without switching; right after opening this is the application page.
  static QX_WINDOW *Shown(QX_WINDOW *dialog) { return QX_PANE_GET_SELECTED_WIND(Pane(dialog)); }
  // A user's click on a check box: flipped, and the change reported as the user's.
  static void Flip(QX_WINDOW *page, s16 index) { QX_ELEMENT_FLIP(page, index); }
  static bool On(QX_WINDOW *page, s16 index) { return QX_ELEMENT_GETVAL(page, index) != 0; }
  // Reads the widget itself. The cast is unchecked, so the index must be a slider's; the popup and
  // text helpers below ask the same of theirs.
  static u32 SliderValue(QX_WINDOW *page, s16 index) {
    return N_SL_GETVAL(static_cast<N_SLIDER *>(Element(page, u16(index))->widget));
  }
  static void SetSlider(QX_WINDOW *page, s16 index, u32 v) {
    N_SL_SETVAL(static_cast<N_SLIDER *>(Element(page, u16(index))->widget), v);
  }
  // Popup items count from 1, so an enum value v is shown as item v + 1, as in the timecode check
  // below.
  static u16 Popup(QX_WINDOW *page, s16 index) { return N_PU_GETVAL(static_cast<N_POPUP *>(Element(page, u16(index))->widget)); }
  static void SetPopup(QX_WINDOW *page, s16 index, u16 item) {
    N_PU_SETVAL(static_cast<N_POPUP *>(Element(page, u16(index))->widget), item);
  }
  // Checks the element's kind before the cast and gives null for anything that is not a colour
  // picker.
  static N_COLORPICKER *Picker(QX_WINDOW *page, s16 index) {
    QX_ELEMENT *e = Element(page, u16(index));
    return e && e->kind == kQX_ELEM_KIND_COLOR_PICKER ? static_cast<N_COLORPICKER *>(e->widget) : nullptr;
  }
  // Without a picker it returns 1, 2, 3, which is none of the colours the tests spell out, so such
  // a comparison fails instead of following a null pointer.
  static RGBColor PickerColour(QX_WINDOW *page, s16 index) {
    N_COLORPICKER *p = Picker(page, index);
    return p ? RGBColor{p->colour[0], p->colour[1], p->colour[2]} : RGBColor{1, 2, 3};
  }
  // Replaces the field's whole text in one call; no key events are sent, unlike Type in the
  // fixture.
  static void TypeInto(QX_WINDOW *page, s16 index, const char *text) {
    auto *f = static_cast<N_TEXTFIELD *>(Element(page, u16(index))->widget);
    N_TN_SETTEXT(f, QXP(text));
  }
  // Reports the element as hit directly, whereas ClickItem sends a mouse click through the event
  // queue and so also depends on the element's place and size.
  static void Hit(QX_WINDOW *dialog, s16 index) { QX_WIND_HIT_ELEMENT(dialog, index); }
  // Compares the packed forms byte by byte, so padding inside the structs cannot make equal
  // records differ.
  static bool Same(const QX_APPEARANCE &x, const QX_APPEARANCE &y) {
    u8 p[kQX_APPEARANCE_SIZE], q[kQX_APPEARANCE_SIZE];
    QX_APBE_APPE_PACK(&x, p);
    QX_APBE_APPE_PACK(&y, q);
    return std::memcmp(p, q, sizeof p) == 0;
  }
  static bool Same(const QX_BEHAVIOR &x, const QX_BEHAVIOR &y) {
    u8 p[kQX_BEHAVIOR_SIZE], q[kQX_BEHAVIOR_SIZE];
    QX_APBE_BEHA_PACK(&x, p);
    QX_APBE_BEHA_PACK(&y, q);
    return std::memcmp(p, q, sizeof p) == 0;
  }
  static bool SameColour(RGBColor x, RGBColor y) { return x.red == y.red && x.green == y.green && x.blue == y.blue; }

  // The caller's records: handed to the editor by pointer and read again once it has returned, to
  // see what it stored.
  QX_APPEARANCE a_{};
  QX_BEHAVIOR b_{};
};

TEST_F(Editor, ThePagesShowTheRecordsAndOkStoresEveryPageTheUserChanged) {
  b_.windowOptions = kQX_BEHA_RESTORE_POSITIONS | kQX_BEHA_FIXED_POSITIONS;
  b_.messageOptions = kQX_BEHA_LOG_ALL;
  b_.timecodeFormat = kSMPTE_30;
  b_.extraPasses = 7;
  b_.busySeconds = 30;
  a_.text = RGBColor{1000, 2000, 3000};
  a_.fontSizes[2] = 14;
  // What the pages showed is gathered by name inside the step and checked after the editor
  // returns. A failed ASSERT in a step leaves only that step, not the test; with no OK hit, the
  // dialog would then stay up until the fixture ends it with 99.
  std::map<std::string, bool> shown;
  Then(kQX_APBE_DIALOG, [&](QX_WINDOW *d) {
    QX_WINDOW *app = Shown(d);
    ASSERT_NE(app, nullptr) << "the application page first";
    EXPECT_EQ(app->windowId, kQX_APBE_PAGE_APPLICATION);
    shown["log all"] = On(app, 5);
    shown["message window off"] = !On(app, 4);
    shown["timecode"] = Popup(app, 7) == kSMPTE_30 + 1;
    // The slider counts half passes: 7 extra passes stand at 14. The other way the half is
    // dropped, so the 7 set below is stored as 3.
    shown["passes"] = SliderValue(app, 9) == 14;
    Flip(app, 4);  // the message window on
    SetSlider(app, 9, 7);  // 3 extra passes

    QX_WINDOW *be = Show(d, kQX_APBE_PAGE_BEHAVIOR);
    shown["fixed"] = On(be, 3) && !On(be, 7);
    shown["restore"] = On(be, 2) && !On(be, 1);
    // With start position 0, rfind can match only at the beginning, so this tests a prefix and
    // ignores whatever the field shows after the number.
    shown["busy"] = FieldText(be, 15).rfind("30", 0) == 0;
    Flip(be, 6);   // no tooltips
    Flip(be, 18);  // shown inverted: click-through on
    TypeInto(be, 16, "512");

    QX_WINDOW *fonts = Show(d, kQX_APBE_PAGE_FONTS);
    // Size fields 1 and 3 belong to fontSizes[0] and fontSizes[2]. One is only read and the other
    // only typed into, so the checks at the end cover both a kept and a changed size.
    shown["font size"] = FieldText(fonts, 3) == "14";
    TypeInto(fonts, 1, "10");

    QX_WINDOW *colours = Show(d, kQX_APBE_PAGE_COLORS);
    shown["text colour"] = SameColour(PickerColour(colours, 5), RGBColor{1000, 2000, 3000});
    const u16 red[3] = {65535, 0, 0};
    N_QX_SETVAL(Picker(colours, 17), red);
    Flip(colours, 36);  // flat
    // The colours page is still on show here, while the other three have been left. OK therefore
    // has to store the shown page as well as the edits kept from the earlier ones.
    Hit(d, kQX_APBE_OK);
  });
  const QX_APPEARANCE beforeA = a_;
  // Runs the queued step and returns 1 after OK, 0 after Cancel.
  ASSERT_EQ(QX_APBE_EDIT(&a_, &b_), 1);
  for (const auto &[what, ok] : shown) EXPECT_TRUE(ok) << what;
  EXPECT_TRUE(b_.messageOptions & kQX_BEHA_MESSAGE_WINDOW) << "the application page, left before OK";
  EXPECT_TRUE(b_.messageOptions & kQX_BEHA_LOG_ALL);
  EXPECT_EQ(b_.extraPasses, 3);
  EXPECT_EQ(b_.windowOptions, u32(kQX_BEHA_RESTORE_POSITIONS | kQX_BEHA_FIXED_POSITIONS | kQX_BEHA_NO_TOOLTIPS |
                                  kQX_BEHA_CLICK_THROUGH))
      << "rebuilt from the boxes alone; the click-through box shows the bit inverted";
  EXPECT_EQ(b_.fileBlockKB, 512);
  EXPECT_EQ(a_.fontSizes[0], 10);
  EXPECT_EQ(a_.fontSizes[2], 14);
  EXPECT_TRUE(SameColour(a_.field, RGBColor{65535, 0, 0})) << "the page shown at OK";
  EXPECT_TRUE(a_.flags & kQX_APPE_FLAT);
  EXPECT_TRUE(SameColour(a_.text, beforeA.text));
  EXPECT_TRUE(std::filesystem::exists(SettingsFile("Appearance"))) << "stored at once";
  EXPECT_TRUE(std::filesystem::exists(SettingsFile("Behavior")));
  EXPECT_EQ(ap.flat, 1) << "applied at once";
  // No window remains on the list, neither the dialog nor one of its pages.
  EXPECT_EQ(gWINDLIST, nullptr);
}

// A stored busy threshold of 0 stands for the built-in 120 seconds: the page shows 120, OK
// with it untouched keeps the 0, and a time typed there is stored.
TEST_F(Editor, AStoredZeroBusyThresholdShowsTheBuiltInTimeAndATypedOneIsStored) {
  const struct {
    const char *typed;  // null: left as shown
    u16 stored;
  } cases[] = {{nullptr, 0}, {"45", 45}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed ? c.typed : "untouched");
    // Reset in each round, because the editor writes its result into b_.
    b_.busySeconds = 0;
    std::string shown;
    Then(kQX_APBE_DIALOG, [&](QX_WINDOW *d) {
      QX_WINDOW *be = Show(d, kQX_APBE_PAGE_BEHAVIOR);
      shown = FieldText(be, 15);
      if (c.typed) TypeInto(be, 15, c.typed);
      Hit(d, kQX_APBE_OK);
    });
    ASSERT_EQ(QX_APBE_EDIT(&a_, &b_), 1);
    // Only the first three characters count. Taking them from position 0 is valid even for an
    // empty text, so a step that never ran fails here rather than throwing.
    EXPECT_EQ(shown.substr(0, 3), "120");
    EXPECT_EQ(b_.busySeconds, c.stored);
  }
}

TEST_F(Editor, CancelStoresNothingWhateverThePagesHeld) {
  // Copies from before the run, since the editor gets pointers to a_ and b_ themselves.
  const QX_APPEARANCE a = a_;
  const QX_BEHAVIOR b = b_;
  Then(kQX_APBE_DIALOG, [&](QX_WINDOW *d) {
    // Each of the four pages gets an edit, so a store from any one of them would show in the
    // comparisons below.
    Flip(Shown(d), 5);
    Flip(Show(d, kQX_APBE_PAGE_BEHAVIOR), 1);
    TypeInto(Show(d, kQX_APBE_PAGE_FONTS), 6, "Courier");
    QX_WINDOW *colours = Show(d, kQX_APBE_PAGE_COLORS);
    Flip(colours, 36);
    Hit(d, kQX_APBE_STORE_ACTION);  // stored into the working copies only
    Hit(d, kQX_APBE_CANCEL);
  });
  EXPECT_EQ(QX_APBE_EDIT(&a_, &b_), 0);
  EXPECT_TRUE(Same(a, a_));
  EXPECT_TRUE(Same(b, b_));
  EXPECT_FALSE(std::filesystem::exists(SettingsFile("Appearance")));
  EXPECT_FALSE(std::filesystem::exists(SettingsFile("Behavior")));
}

TEST_F(Editor, DefaultsReachOnlyTheShownPage) {
  QX_APPEARANCE defaults{};
  QX_APBE_APPE_DEFAULT(&defaults);
  // Values are set on three pages: a size and a name for the fonts page, a colour, and a behaviour
  // option. Only the first two may change, which shows that Defaults stops at the page on view.
  a_.fontSizes[0] = 11;
  STR_SLOT_COPYC(a_.fontNames[2], 64, "Courier");
  a_.base = RGBColor{100, 200, 300};
  b_.windowOptions = kQX_BEHA_NO_DRAG;
  Then(kQX_APBE_DIALOG, [&](QX_WINDOW *d) {
    Show(d, kQX_APBE_PAGE_FONTS);
    Hit(d, kQX_APBE_DEFAULTS);
    Hit(d, kQX_APBE_OK);
  });
  ASSERT_EQ(QX_APBE_EDIT(&a_, &b_), 1);
  EXPECT_EQ(a_.fontSizes[0], defaults.fontSizes[0]);
  // A name slot holds its length in byte 0 and the text after it, hence the + 1.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(a_.fontNames[2] + 1), a_.fontNames[2][0]), "Monaco");
  EXPECT_TRUE(SameColour(a_.base, RGBColor{100, 200, 300})) << "colours stay";
  EXPECT_EQ(b_.windowOptions, u32(kQX_BEHA_NO_DRAG)) << "behaviour stays";
}

TEST_F(Editor, APresetOrADroppedAppearanceIsShownAndStoredOnlyWithThePage) {
  a_.base = RGBColor{100, 200, 300};
  STR_SLOT_COPYC(a_.fontNames[0], 64, "Geneva");
  QX_APPEARANCE other{};
  QX_APBE_APPE_DEFAULT(&other);
  QX_APBE_PRESET(&other, 7);
  // A font name unlike the one in a_, so that fonts wrongly taken from the dropped record would be
  // noticed.
  STR_SLOT_COPYC(other.fontNames[0], 64, "Courier");
  u8 dropped[kQX_APPEARANCE_SIZE];
  QX_APBE_APPE_PACK(&other, dropped);
  bool presetShown = false, recordKept = false, shortRefused = false, dropShown = false;
  Then(kQX_APBE_DIALOG, [&](QX_WINDOW *d) {
    QX_WINDOW *page = Show(d, kQX_APBE_PAGE_COLORS);
    // The page's hook data holds the editor's working copies, which lie between the controls and
    // the caller's records.
    QX_APBE_WORK *k = static_cast<QX_APBE_WORK *>(page->hookData);
    // Calls the page's hook directly with the message for context menu item 9, so no menu has to
    // be opened; the drops below are delivered the same way.
    page->hook(page, kQX_WIND_MSG_CONTEXT_ITEM, 9, 1, Element(page, 1), nullptr, page->hookData);
    presetShown = SameColour(PickerColour(page, 35), RGBColor{24020, 24020, 24020}) && Popup(page, 25) == 1 &&
                  On(page, 36);
    recordKept = SameColour(k->appearance.base, RGBColor{100, 200, 300});

    QX_DROP_ITEM shortItem{};
    shortItem.flavor = kQX_FLAVOR_APPEARANCE_COLOR;
    shortItem.data = dropped;
    // One byte short of a packed appearance. The controls must go on showing the grey of preset 9.
    shortItem.size = kQX_APPEARANCE_SIZE - 1;
    page->hook(page, kQX_WIND_MSG_DROP, 1, 1, Element(page, 1), &shortItem, page->hookData);
    shortRefused = SameColour(PickerColour(page, 35), RGBColor{24020, 24020, 24020});

    // Copies flavour and data from the refused item, so the size is the only difference between
    // the two drops.
    QX_DROP_ITEM item = shortItem;
    item.size = kQX_APPEARANCE_SIZE;
    page->hook(page, kQX_WIND_MSG_DROP, 1, 1, Element(page, 1), &item, page->hookData);
    dropShown = SameColour(PickerColour(page, 35), other.base) && Popup(page, 25) == 2;
    Hit(d, kQX_APBE_OK);
  });
  ASSERT_EQ(QX_APBE_EDIT(&a_, &b_), 1);
  EXPECT_TRUE(presetShown) << "preset 9 on the controls";
  EXPECT_TRUE(recordKept) << "the working record waits for the page to store";
  EXPECT_TRUE(shortRefused) << "an appearance that is not 440 bytes is refused";
  EXPECT_TRUE(dropShown);
  EXPECT_TRUE(SameColour(a_.base, other.base));
  EXPECT_EQ(a_.lookStyle, kQX_LOOK_COLOR);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(a_.fontNames[0] + 1), a_.fontNames[0][0]), "Geneva")
      << "the colours page shows no fonts, so none are taken";
}

TEST_F(Editor, TheIdleSpeedReadsBackAsItWasStored) {
  // The first two columns are the stored pair, the third the slider position. From 2 up,
  // idleSlider counts down from 100: 86 shows as 14 and 2 as 98. At 1, customIdle is added to 100,
  // so 50 shows as 150; 0 with 100 is the top, 200. The caption gives half the position with the
  // fraction dropped, so 199 reads 99%, and the two ends have words instead.
  struct Case {
    u16 slider;
    u32 custom;
    u16 shown;
    const char *caption;
  } cases[] = {
      {86, 0, 14, "Speed: 7%"},  {1, 50, 150, "Speed: 75%"}, {1, 0, 100, "Speed: 50%"},
      {0, 100, 200, "Speed: Maximum"}, {100, 0, 0, "Speed: Off"}, {1, 99, 199, "Speed: 99%"},
      {2, 0, 98, "Speed: 49%"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.caption);
    QX_BEHAVIOR b = b_;
    b.idleSlider = c.slider;
    b.customIdle = c.custom;
    EXPECT_EQ(QX_APBE_IDLE_SHOWN(&b), c.shown);
    QX_BEHAVIOR back = b_;
    QX_APBE_IDLE_STORE(c.shown, &back);
    EXPECT_EQ(back.idleSlider, c.slider);
    EXPECT_EQ(back.customIdle, c.custom);
    // A Pascal string: caption[0] is the length and the text starts at caption + 1.
    Str255 caption;
    QX_APBE_SPEED_CAPTION(c.shown, caption);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(caption + 1), caption[0]), c.caption);
  }
  // Stores each position, shows it and stores it again. The two records are compared, not the
  // position with v, so positions that share a stored form are allowed as long as the record no
  // longer changes.
  for (u16 v = 0; v <= 200; ++v) {
    QX_BEHAVIOR once = b_;
    QX_APBE_IDLE_STORE(v, &once);
    QX_BEHAVIOR twice = b_;
    QX_APBE_IDLE_STORE(QX_APBE_IDLE_SHOWN(&once), &twice);
    EXPECT_EQ(twice.idleSlider, once.idleSlider) << v;
    EXPECT_EQ(twice.customIdle, once.customIdle) << v;
  }
  const struct {
    u16 v;
    const char *caption;
  } passes[] = {{0, "Passes: None"}, {1, "Passes: 1x"}, {14, "Passes: 7x"}, {200, "Passes: 100x"}};
  for (const auto &p : passes) {
    Str255 caption;
    QX_APBE_PASSES_CAPTION(p.v, caption);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(caption + 1), caption[0]), p.caption);
  }

  // Through the dialog: OK after OK leaves the record as it was.
  b_.idleSlider = 1;
  b_.customIdle = 50;
  // Each run opens on what the one before stored, so even a small drift in the conversion would
  // show by the third.
  for (int run = 0; run < 3; ++run) {
    Then(kQX_APBE_DIALOG, [&](QX_WINDOW *d) { Hit(d, kQX_APBE_OK); });
    ASSERT_EQ(QX_APBE_EDIT(&a_, &b_), 1);
    EXPECT_EQ(b_.idleSlider, 1) << "run " << run;
    EXPECT_EQ(b_.customIdle, 50u) << "run " << run;
  }
}

TEST_F(Editor, OnlyAChangeThatNeedsARestartBringsTheNote) {
  struct Case {
    const char *what;
    bool startOn;  // the desktop window box
    bool note;
  } cases[] = {{"turned on", false, true}, {"turned off", true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    b_.windowOptions = c.startOn ? u32(kQX_BEHA_DESKTOP_WINDOW) : 0u;
    bool noted = false;
    Then(kQX_APBE_DIALOG, [&](QX_WINDOW *d) {
      Flip(Show(d, kQX_APBE_PAGE_BEHAVIOR), 4);
      Hit(d, kQX_APBE_OK);
    });
    // The step is queued only where the note is due. An unexpected alert would find no step
    // waiting, and the fixture would report it and end it after its 30 s.
    if (c.note)
      Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *) {
        noted = true;
        Key(kQX_KEY_RETURN);
      });
    ASSERT_EQ(QX_APBE_EDIT(&a_, &b_), 1);
    EXPECT_EQ(noted, c.note);
    EXPECT_EQ((b_.windowOptions & kQX_BEHA_DESKTOP_WINDOW) != 0, !c.startOn) << "applied either way";
  }
}

TEST_F(Editor, TheApplicationAndColoursPagesLookAsTheyShould) {
  // Colours picked by the test, so the golden picture of the colours page does not rest on the
  // default text and tooltip colours.
  a_.text = RGBColor{0, 0, 30000};
  a_.tooltip = RGBColor{65535, 50000, 0};
  bool app = false, colours = false;
  Then(kQX_APBE_DIALOG, [&](QX_WINDOW *d) {
    // Draws the dialog before its pixmap is compared; this is needed again after the page changes.
    QX_WIND_UPDATE(d);
    app = vexa_test::MatchesGolden(d->view->gdi.pixmap, "tests/widgets/golden/apbe_application.png");
    Show(d, kQX_APBE_PAGE_COLORS);
    QX_WIND_UPDATE(d);
    colours = vexa_test::MatchesGolden(d->view->gdi.pixmap, "tests/widgets/golden/apbe_colours.png");
    Hit(d, kQX_APBE_CANCEL);
  });
  EXPECT_EQ(QX_APBE_EDIT(&a_, &b_), 0);
  EXPECT_TRUE(app);
  EXPECT_TRUE(colours);
}

TEST_F(Editor, AFontChosenForANameTakesItsPlaceAndBringsTheNote) {
  STR_SLOT_COPYC(a_.fontNames[0], 64, "Geneva");
  std::string chosen;
  // The steps run strictly in the order queued, each waiting for its own dialog. The click only
  // enters the event queue, so this step returns before the chooser opens; the third step waits
  // until the editor is on top again.
  Then(kQX_APBE_DIALOG, [&](QX_WINDOW *d) { ClickItem(Show(d, kQX_APBE_PAGE_FONTS), 6); });
  // Return accepts the entry the list opened on, without moving the selection.
  Then(kListChooser, [&](QX_WINDOW *) { Key(kQX_KEY_RETURN); });
  Then(kQX_APBE_DIALOG, [&](QX_WINDOW *d) {
    chosen = FieldText(Shown(d), 6);
    Hit(d, kQX_APBE_OK);
  });
  bool noted = false;
  Then(kQX_STDDLG_ALERT_DIALOG, [&](QX_WINDOW *) {
    noted = true;
    Key(kQX_KEY_RETURN);
  });
  ASSERT_EQ(QX_APBE_EDIT(&a_, &b_), 1);
  const QX_FONT_ENTRY *geneva = QX_FONTS_FIND_BY_NAME(QXP("Geneva"));
  ASSERT_NE(geneva, nullptr);
  // The expected text is the name in the font table's own entry, not the literal used to look it
  // up.
  EXPECT_EQ(chosen, std::string(reinterpret_cast<const char *>(geneva->name + 1), geneva->name[0]))
      << "the list opens on the font the field names";
  EXPECT_EQ(std::string(reinterpret_cast<char *>(a_.fontNames[0] + 1), a_.fontNames[0][0]), chosen);
  EXPECT_TRUE(noted) << "a font takes effect after a restart";
}

TEST_F(Editor, ThePreferencesReachTheEditorAndItsApplicationPageTheLogSettings) {
  QX_BEHAVIOR *core = QX_CORE_GET_BEHAVIOR();
  ASSERT_NE(core, nullptr);
  // A copy, because core points at the live record that the editor works from here.
  const QX_BEHAVIOR before = *core;
  bool logDialog = false;
  Then(kQX_APBE_DIALOG, [&](QX_WINDOW *d) {
    QX_WINDOW *app = Shown(d);
    ASSERT_NE(app, nullptr);
    ClickItem(app, 6);  // "Log Settings…", through the event queue
  });
  // Stays 0 when the log dialog has no pane or no first element, so the width check below fails in
  // that case too.
  s16 nameWidth = 0;
  Then(kQX_LOG_SETTINGS_DIALOG, [&](QX_WINDOW *log) {
    logDialog = true;
    if (QX_WINDOW *page = log->panes ? QX_PANE_GET_SELECTED_WIND(log->panes) : nullptr)
      if (QX_ELEMENT *name = Element(page, 1)) nameWidth = s16(name->bounds.right - name->bounds.left);
    // Has to close the log settings, since the next step waits for the editor to be the top dialog
    // again.
    Hit(log, 2);
  });
  Then(kQX_APBE_DIALOG, [&](QX_WINDOW *d) { Hit(d, kQX_APBE_CANCEL); });
  EXPECT_EQ(PP_HANDLE_PANEL(nullptr), 0) << "an empty panel set opens the editor, cancelled";
  EXPECT_TRUE(logDialog);
  EXPECT_GT(nameWidth, 100) << "the log name field keeps its layout's width, so it can be clicked";
  EXPECT_TRUE(Same(before, *core));
}

}  // namespace
