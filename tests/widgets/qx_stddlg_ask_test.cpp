// Alerts, questions and the simple asks, driven by keys, clicks and the close box: what each
// shows, what each answers, the countdown that answers by itself, and the runs without a user
// interface (the save-changes question then keeps the document).
#include "qx_stddlg_ask.h"

#include <set>

#include "dialog_fixture.h"
#include "golden_png.h"
#include "qx_str.h"

namespace {

using widgets_test::DialogTest;

// Then takes one of these ids and runs its step once that dialog is up.
constexpr s16 kAlert = kQX_STDDLG_ALERT_DIALOG, kAsk = kQX_STDDLG_ASK_STRING_DIALOG;
constexpr s16 kDoc = kQX_STDDLG_DOC_CLOSE_DIALOG;

// The asks block until their dialog ends, so a case queues its step with Then before the call. The
// step reads the fields while the window still exists and then sends the input that ends it; the
// answer is checked after the return.
class Asks : public DialogTest {};

TEST_F(Asks, AnAlertShowsItsTextAndAnswersOkOnly) {
  // Without a text the message comes from list and number. List 0 shows the number itself as
  // unsigned, so -1 reads 4294967295. List 2004 is looked up: entry 10 is "Yes", while entry 999
  // gives an empty text in an alert that still has to be answered. In the third row an Escape
  // ahead of Return must not turn the answer into 0.
  const struct {
    const char *text;
    s16 list;
    s32 number;
    std::vector<u16> keys;
    u8 answer;
    std::string shown;
  } cases[] = {
      {"Disk full", 0, 0, {kQX_KEY_RETURN}, 1, "Disk full"},
      {nullptr, 0, -1, {kQX_KEY_ENTER}, 1, "4294967295"},
      {nullptr, 2004, 10, {kQX_KEY_ESCAPE, kQX_KEY_RETURN}, 1, "Yes"},
      {nullptr, 2004, 999, {kQX_KEY_RETURN}, 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown);
    std::string shown, caption;
    // Both flags start at the value that fails, so a step that never ran cannot pass the checks
    // below.
    bool noVisible = true, countdown = true;
    Then(kAlert, [&](QX_WINDOW *w) {
      shown = FieldText(w, 5);
      caption = Title(w, 6);
      noVisible = Visible(w, 3);
      // No element 7, or one of another kind, both count as no countdown.
      countdown = Element(w, 7) && Element(w, 7)->kind == kQX_ELEM_KIND_LABEL;
      for (u16 k : c.keys) Key(k);
    });
    const u8 answer = QX_STDDLG_ALERT(c.text ? QXP(c.text).b : nullptr, c.list, c.number, 0);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(caption, "Note");
    EXPECT_FALSE(noVisible) << "an alert has one button";
    EXPECT_FALSE(countdown) << "no countdown without seconds";
    EXPECT_EQ(gWINDLIST, nullptr);
  }
}

TEST_F(Asks, AQuestionAnswersYesOrNo) {
  // Escape and the close box both mean No. The actions get the window because clicks and the close
  // box need a target, while keys do not.
  const struct {
    std::function<void(QX_WINDOW *)> act;
    u8 answer;
  } cases[] = {
      {[](QX_WINDOW *) { Key(kQX_KEY_RETURN); }, 1},
      {[](QX_WINDOW *) { Key(kQX_KEY_ESCAPE); }, 0},
      {[](QX_WINDOW *w) { ClickItem(w, 3); }, 0},
      {[](QX_WINDOW *w) { ClickItem(w, 1); }, 1},
      {[](QX_WINDOW *w) { ViewMessage(w, kQX_VIEW_MSG_CLOSE_BOX); }, 0},
  };
  for (const auto &c : cases) {
    std::string yes, no, caption;
    Then(kAlert, [&](QX_WINDOW *w) {
      yes = Title(w, 1);
      no = Title(w, 3);
      caption = Title(w, 6);
      c.act(w);
    });
    // The 0 after the text is the number of seconds, so this question waits for an answer without
    // a limit.
    EXPECT_EQ(QX_STDDLG_ASK_QUESTION(QXP("Delete the preset?"), 0, 0), c.answer);
    EXPECT_EQ(yes, "Yes");
    EXPECT_EQ(no, "No");
    EXPECT_EQ(caption, "Question");
  }
}

TEST_F(Asks, ACountdownAnswersByItselfAtTheExpiry) {
  // When the time runs out a question answers 0 with defaultNo set and 1 without it. An alert has
  // nothing to refuse and answers 1.
  const struct {
    bool alert;
    u8 defaultNo;
    u8 answer;
  } cases[] = {{false, 1, 0}, {false, 0, 1}, {true, 0, 1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.defaultNo);
    std::set<std::string> shown;
    bool up = false;
    // The step sends no input, so the countdown alone can end the dialog. It just tells the idle
    // hook that the clock may start moving.
    Then(kAlert, [&](QX_WINDOW *) { up = true; });
    onIdle = [&] {
      QX_WINDOW *w = QX_WIND_GET_TOP_DIALOG();
      if (!up || !w) return;
      shown.insert(Title(w, 7));
      // A pass moves the test clock by 0.1 s, so 2 seconds take about 20 passes. The title is read
      // before the step: with 1.9 s left it shows 1, with 0.9 s left it shows 0.
      CLK_TEST_ADVANCE(100000);
    };
    const u8 answer = c.alert ? QX_STDDLG_ALERT(QXP("Going on"), 0, 0, 2) : QX_STDDLG_ASK_QUESTION(QXP("Go on?"), 2, c.defaultNo);
    // The hook refers to locals of this round and must be gone before they are.
    onIdle = nullptr;
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(shown.count("1")) << "whole seconds left are shown";
    EXPECT_TRUE(shown.count("0")) << "the last second shows 0 until the expiry has passed";
    EXPECT_FALSE(shown.count("3"));
  }
}

TEST_F(Asks, SecondsLeftAreTruncated) {
  QXT_TIME now{}, expiry{};
  QXT_GET(&now);
  expiry = now;
  // At 25 frames a second 49 frames are 1.96 s, one frame short of 2, and the result is 1. With
  // the times swapped the expiry has passed, and the result is 0 instead of a negative or wrapped
  // number.
  QXT_ADD_FRAMES(&expiry, 49);
  EXPECT_EQ(QX_STDDLG_SECONDS_LEFT(&now, &expiry), 1);
  EXPECT_EQ(QX_STDDLG_SECONDS_LEFT(&expiry, &now), 0);
  EXPECT_EQ(QX_STDDLG_SECONDS_LEFT(&now, &now), 0);
}

TEST_F(Asks, TheAskStringEditsTheCallersStringOnlyWhenConfirmed) {
  // An empty typed text means the field is left alone: Enter then confirms the old name with
  // answer 1. Escape drops what was typed and leaves the caller's string as it was.
  const struct {
    std::string typed;
    u16 end;
    u8 answer;
    std::string after;
  } cases[] = {
      {"Clips", kQX_KEY_RETURN, 1, "Clips"},
      {"Clips", kQX_KEY_ESCAPE, 0, "old name"},
      {"", kQX_KEY_ENTER, 1, "old name"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed + std::to_string(c.end));
    Str255 s;
    // The string is both the start value and the result, so it is filled again each round; a
    // confirmed "Clips" would otherwise carry over into the next case.
    STR_SLOT_COPYC(s, sizeof s, "old name");
    std::string prompt;
    Then(kAsk, [&](QX_WINDOW *w) {
      prompt = Title(w, 5);
      if (!c.typed.empty()) Type(c.typed);  // the field starts selected: typing replaces it
      Key(c.end);
    });
    EXPECT_EQ(QX_STDDLG_ASK_STRING(s, QXP("New name:")), c.answer);
    EXPECT_EQ(pstr::text(s), c.after);
    EXPECT_EQ(prompt, "New name:");
  }
}

TEST_F(Asks, TheSaveChangesQuestionAnswersByKeyOrButton) {
  // The letters work in both cases of the alphabet. The close box must answer cancel and not
  // discard, since closing the question is no consent to lose the document.
  const struct {
    std::function<void(QX_WINDOW *)> act;
    u8 answer;
  } cases[] = {
      {[](QX_WINDOW *) { Key('y'); }, kQX_STDDLG_DOC_SAVE},
      {[](QX_WINDOW *) { Key('Y'); }, kQX_STDDLG_DOC_SAVE},
      {[](QX_WINDOW *) { Key('n'); }, kQX_STDDLG_DOC_DISCARD},
      {[](QX_WINDOW *) { Key('N'); }, kQX_STDDLG_DOC_DISCARD},
      {[](QX_WINDOW *) { Key('c'); }, kQX_STDDLG_DOC_CANCEL},
      {[](QX_WINDOW *) { Key('C'); }, kQX_STDDLG_DOC_CANCEL},
      {[](QX_WINDOW *) { Key(kQX_KEY_RETURN); }, kQX_STDDLG_DOC_SAVE},
      {[](QX_WINDOW *) { Key(kQX_KEY_ESCAPE); }, kQX_STDDLG_DOC_CANCEL},
      {[](QX_WINDOW *w) { ClickItem(w, 3); }, kQX_STDDLG_DOC_DISCARD},
      {[](QX_WINDOW *w) { ViewMessage(w, kQX_VIEW_MSG_CLOSE_BOX); }, kQX_STDDLG_DOC_CANCEL},
  };
  for (const auto &c : cases) {
    std::string question, save, discard;
    Then(kDoc, [&](QX_WINDOW *w) {
      question = FieldText(w, 4);
      save = Title(w, 1);
      discard = Title(w, 3);
      c.act(w);
    });
    EXPECT_EQ(QX_STDDLG_ASK_DOC_CLOSE(QXP("Notes")), c.answer);
    // The name has to appear somewhere in the question; the wording around it is left open.
    EXPECT_NE(question.find("Notes"), std::string::npos) << question;
    EXPECT_EQ(save, "Yes");
    EXPECT_EQ(discard, "No");
  }
}

TEST_F(Asks, TheColourAskEditsTheColourOnlyWhenConfirmed) {
  for (bool confirm : {true, false}) {
    RGBColor c{100, 200, 300};
    Then(kQX_STDDLG_COLOR_DIALOG, [&](QX_WINDOW *) {
      // The typing lands in the red field, which has the focus at the start, so green and blue
      // must come back unchanged. 65535 is the highest value of a 16-bit component.
      Type("65535");
      // The bool picks the key by multiplying: true gives Return * 1 + Escape * 0, which is
      // Return, and false gives Escape.
      Key(kQX_KEY_RETURN * confirm + kQX_KEY_ESCAPE * !confirm);
    });
    EXPECT_EQ(QX_STDDLG_ASK_COLOR(&c, nullptr), confirm ? 1 : 0);
    EXPECT_EQ(c.red, confirm ? 65535 : 100);
    EXPECT_EQ(c.green, 200);
    EXPECT_EQ(c.blue, 300);
  }
}

TEST_F(Asks, WithoutAUserInterfaceNothingShowsAndTheDocumentIsKept) {
  // No step is queued here, so a dialog that did open would have nobody to answer it.
  ap.runFlags |= kQX_RUN_NO_UI;
  Str255 s;
  STR_SLOT_COPYC(s, sizeof s, "kept");
  RGBColor c{1, 2, 3};
  EXPECT_EQ(QX_STDDLG_ALERT(QXP("x"), 0, 0, 0), 0);
  // A shown alert answers 1, so 0 tells the caller that nobody saw it. The seconds make no
  // difference.
  EXPECT_EQ(QX_STDDLG_ALERT(QXP("x"), 0, 0, 5), 0);
  // With defaultNo at 0 an expired countdown would answer 1. Without a user interface the default
  // is not taken and the answer is 0.
  EXPECT_EQ(QX_STDDLG_ASK_QUESTION(QXP("x"), 5, 0), 0);
  EXPECT_EQ(QX_STDDLG_ASK_STRING(s, QXP("p")), 0);
  EXPECT_EQ(QX_STDDLG_ASK_COLOR(&c, nullptr), 0);
  EXPECT_EQ(QX_STDDLG_ASK_DOC_CLOSE(QXP("Notes")), kQX_STDDLG_DOC_CANCEL) << "nobody said throw it away";
  EXPECT_EQ(pstr::text(s), "kept");
  EXPECT_EQ(gWINDLIST, nullptr);
}

TEST_F(Asks, TheAlertLooksAsItShould) {
  bool matched = false;
  Then(kAlert, [&](QX_WINDOW *w) {
    // The window is drawn before its pixmap is compared. The comparison has to happen inside the
    // step, because the view is gone once the alert has returned.
    QX_WIND_UPDATE(w);
    matched = vexa_test::MatchesGolden(w->view->gdi.pixmap, "tests/widgets/golden/alert.png");
    Key(kQX_KEY_RETURN);
  });
  QX_STDDLG_ALERT(QXP("The drop folder cannot be read."), 0, 0, 0);
  EXPECT_TRUE(matched);
}

}  // namespace
