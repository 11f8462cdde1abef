// Preference panels: the dialog lays itself out round its panels, shows one at a time, tells
// each panel what happens through window messages, and a Cancel after visiting several panels
// answers 0 with every visited panel told to drop what it kept.
#include "qx_ppanel.h"

#include "dialog_fixture.h"

namespace {

using gui_test::HookLog;
using widgets_test::DialogTest;

constexpr s16 kSerialPanel = 3003, kReaderPanel = 4700, kTimingsPanel = 2805;
// Sent as a key, this moves the selection from the first panel to the second.
constexpr u16 kDown = 31;

// Every test builds a set of panels, queues with Then what to do once the dialog is up, and runs
// PP_HANDLE_PANEL, which returns only when the dialog has ended. The panels share one hook and are
// told apart by the log passed as its data.
class Panels : public DialogTest {
 protected:
  void TearDown() override {
    // The editor is a global setting, so a replacement left behind would be called by later tests.
    PP_SET_APBE_EDITOR(nullptr);
    DialogTest::TearDown();
  }
  static s32 Hook(QX_WINDOW *w, s16 m, s16 p2, s16 i, QX_ELEMENT *e, void *ptr, void *data) {
    auto *log = static_cast<HookLog *>(data);
    log->heard.push_back(gui_test::Heard{m, p2, i, e});
    (void)w;
    (void)ptr;
    return 0;
  }
  // Panels are named in the order given, from "Panel 1". The number also advances for a panel
  // whose item list is missing, so names need not match places in the set.
  static PP_PANELS *Set(std::initializer_list<std::pair<s16, HookLog *>> panels, bool std = true) {
    PP_PANELS *set = PP_INIT(0, 0, QXP("Preferences:"));
    if (std) PP_ADD_STD_PREFS(set);
    int n = 0;
    for (auto [ditl, log] : panels) {
      Str255 name;
      STR_SLOT_COPYC(name, sizeof name, ("Panel " + std::to_string(++n)).c_str());
      PP_ADD_PANEL(set, name, ditl, 2016, Hook, log, 0x54455354);
    }
    return set;
  }
  static size_t Count(const HookLog &log, s16 message) { return log.count(message); }
};

TEST_F(Panels, AnEmptySetRunsTheAppearanceDialogInstead) {
  for (u8 answer : {u8(1), u8(0)}) {
    // A lambda with a capture cannot become a plain function pointer. A static needs no capture,
    // so the replaced editor can still return a different answer on each pass.
    static u8 given;
    given = answer;
    PP_SET_APBE_EDITOR([](QX_APPEARANCE *, QX_BEHAVIOR *) { return given; });
    PP_PANELS *set = Set({});
    EXPECT_EQ(PP_HANDLE_PANEL(set), answer);
    EXPECT_EQ(gWINDLIST, nullptr) << "no preferences window";
    PP_KILL(set);
  }
  PP_SET_APBE_EDITOR(nullptr);
  // A null set is accepted and answers 0, the same as a cancel.
  EXPECT_EQ(PP_HANDLE_PANEL(nullptr), 0);
}

TEST_F(Panels, AMissingItemListLeavesThePanelOut) {
  HookLog log;
  // The first item list does not exist, so of two additions only one panel counts.
  PP_PANELS *set = Set({{12345, &log}, {kReaderPanel, &log}});
  EXPECT_EQ(set->count, 1);
  PP_KILL(set);
}

TEST_F(Panels, OnePanelHidesTheListAndNamesTheCaption) {
  HookLog one, a, b;
  struct Seen {
    // The list starts as visible, so the later check that a single panel hides it fails if the
    // queued step never ran.
    bool list = true, appearance = false;
    std::string caption;
    u16 width = 0;
  } single, several;
  auto look = [](Seen *s) {
    return [s](QX_WINDOW *w) {
      s->list = Visible(w, kPP_ITEM_LIST);
      s->appearance = Visible(w, kPP_ITEM_APPEARANCE);
      s->caption = Title(w, kPP_ITEM_BOX);
      QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_WIDTH, &s->width);
      // Escape ends the dialog from inside the step; without it PP_HANDLE_PANEL would not return.
      Key(kQX_KEY_ESCAPE);
    };
  };
  PP_PANELS *set = Set({{kReaderPanel, &one}}, false);
  Then(kPP_DIALOG, look(&single));
  EXPECT_EQ(PP_HANDLE_PANEL(set), 0);
  PP_KILL(set);
  set = Set({{kReaderPanel, &a}, {kTimingsPanel, &b}});
  Then(kPP_DIALOG, look(&several));
  EXPECT_EQ(PP_HANDLE_PANEL(set), 0);
  PP_KILL(set);

  EXPECT_FALSE(single.list);
  // A lone panel gives the caption its own name and a colon, while several panels show the caption
  // given to the set.
  EXPECT_EQ(single.caption, "Panel 1:");
  EXPECT_FALSE(single.appearance) << "no appearance button without the standard settings";
  EXPECT_TRUE(several.list);
  EXPECT_EQ(several.caption, "Preferences:");
  EXPECT_TRUE(several.appearance);
  EXPECT_LT(single.width, several.width);
}

TEST_F(Panels, ADeepPanelMakesTheAreaAndTheListGrow) {
  constexpr s16 kDeepPanel = 3001;  // items down to 420, below the usual area
  HookLog a, b;
  struct {
    Rect list{}, box{};
  } usual, deep;
  auto look = [](Rect *list, Rect *box) {
    return [list, box](QX_WINDOW *w) {
      QX_ELEMENT_GETPOS(w, kPP_ITEM_LIST, list);
      QX_ELEMENT_GETPOS(w, kPP_ITEM_BOX, box);
      Key(kQX_KEY_ESCAPE);
    };
  };
  PP_PANELS *set = Set({{kReaderPanel, &a}, {kTimingsPanel, &b}});
  Then(kPP_DIALOG, look(&usual.list, &usual.box));
  PP_HANDLE_PANEL(set);
  PP_KILL(set);
  set = Set({{kReaderPanel, &a}, {kDeepPanel, &b}});
  // Read now because the set is killed before the checks.
  const s16 deepest = set->deepest;
  Then(kPP_DIALOG, look(&deep.list, &deep.box));
  PP_HANDLE_PANEL(set);
  PP_KILL(set);
  EXPECT_EQ(usual.list.bottom - usual.list.top, 240);
  EXPECT_EQ(deepest, 420);
  // The list grows with the deepest item: 420 + 60 = 480, against the usual 240.
  EXPECT_EQ(deep.list.bottom - deep.list.top, deepest + 60);
  EXPECT_GE(deep.box.bottom, deepest) << "the framed area holds the deepest item";
}

TEST_F(Panels, OkStoresTheCurrentPanelCancelTellsEveryPanelVisited) {
  const struct {
    bool switchFirst;
    u16 end;
    u8 answer;
    size_t aOk, aCancel, bOk, bCancel;
  } cases[] = {
      {false, kQX_KEY_RETURN, 1, 1, 0, 0, 0},
      {false, kQX_KEY_ESCAPE, 0, 0, 1, 0, 0},
      {true, kQX_KEY_RETURN, 1, 1, 0, 1, 0},
      {true, kQX_KEY_ESCAPE, 0, 1, 1, 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.switchFirst) + " " + std::to_string(c.end));
    HookLog a, b;
    PP_PANELS *set = Set({{kReaderPanel, &a}, {kTimingsPanel, &b}});
    bool bShown = false;
    Then(kPP_DIALOG, [&](QX_WINDOW *w) {
      if (c.switchFirst) {
        Key(kDown);
        // Item 12 is looked up only after the switch, and finding it shows that the second panel's
        // items are in the dialog.
        bShown = set->selected == 1 && Element(w, 12) != nullptr;
      }
      Key(c.end);
    });
    EXPECT_EQ(PP_HANDLE_PANEL(set), c.answer);
    EXPECT_EQ(bShown, c.switchFirst) << "the second panel's items replaced the first's";
    // Leaving a panel already stores it. So a switch followed by Escape gives the first panel one
    // OK, on leaving, and one cancel at the end, while the second hears only the cancel. A panel
    // never visited hears neither.
    EXPECT_EQ(Count(a, kQX_WIND_MSG_PAGE_OK), c.aOk);
    EXPECT_EQ(Count(a, kQX_WIND_MSG_PAGE_CANCEL), c.aCancel);
    EXPECT_EQ(Count(b, kQX_WIND_MSG_PAGE_OK), c.bOk);
    EXPECT_EQ(Count(b, kQX_WIND_MSG_PAGE_CANCEL), c.bCancel);
    // A panel that was left is not closed at once and opened again: it opens once and closes once
    // per run, which is why a late cancel can still reach it.
    EXPECT_EQ(Count(a, kQX_WIND_MSG_OPEN), 1u);
    EXPECT_EQ(Count(a, kQX_WIND_MSG_CLOSED), 1u);
    // The selection is back at the first panel after each run, however the dialog ended.
    EXPECT_EQ(set->selected, 0);
    PP_KILL(set);
  }
}

TEST_F(Panels, APanelHearsItsOwnItemsAndTheSameSetShowsTheFirstPanelEachRun) {
  HookLog a, b;
  PP_PANELS *set = Set({{kSerialPanel, &a}, {kReaderPanel, &b}});
  for (int run = 0; run < 2; ++run) {
    bool firstShown = false;
    Then(kPP_DIALOG, [&](QX_WINDOW *w) {
      firstShown = set->selected == 0 && Element(w, 3) && Element(w, 3)->kind == kQX_ELEM_KIND_PUSH_BUTTON;
      // The hit has to come before the key, while the first panel's items are in the dialog.
      QX_WIND_HIT_ELEMENT(w, 3);
      // Ends each run on the second panel, so the second run proves that the set starts again at
      // the first.
      Key(kDown);
      ClickItem(w, kPP_ITEM_OK);
    });
    EXPECT_EQ(PP_HANDLE_PANEL(set), 1);
    EXPECT_TRUE(firstShown);
  }
  size_t hits = 0;
  for (const auto &h : a.heard) hits += h.message == kQX_WIND_MSG_ELEMENT_HIT && h.index == 3;
  // The log is not cleared between runs, so one hit in each of two runs makes 2.
  EXPECT_EQ(hits, 2u);
  PP_KILL(set);
}

TEST_F(Panels, TheCloseBoxIsACancel) {
  HookLog a, b;
  PP_PANELS *set = Set({{kReaderPanel, &a}, {kTimingsPanel, &b}});
  // The close box message goes to the view, and the panel shown hears a cancel and no OK.
  Then(kPP_DIALOG, [](QX_WINDOW *w) { ViewMessage(w, kQX_VIEW_MSG_CLOSE_BOX); });
  EXPECT_EQ(PP_HANDLE_PANEL(set), 0);
  EXPECT_EQ(Count(a, kQX_WIND_MSG_PAGE_CANCEL), 1u);
  EXPECT_EQ(Count(a, kQX_WIND_MSG_PAGE_OK), 0u);
  PP_KILL(set);
}

TEST_F(Panels, WithoutAUserInterfaceTheDialogAnswers0) {
  // No step is queued here: with this flag the call has to return by itself, storing nothing.
  ap.runFlags |= kQX_RUN_NO_UI;
  HookLog a;
  PP_PANELS *set = Set({{kReaderPanel, &a}});
  EXPECT_EQ(PP_HANDLE_PANEL(set), 0);
  EXPECT_EQ(Count(a, kQX_WIND_MSG_PAGE_OK), 0u);
  PP_KILL(set);
}

}  // namespace
