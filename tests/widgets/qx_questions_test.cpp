// The questions the framework's windows ask, answered by the standard dialogs the widget layer
// installs at start: a changed text asks before it closes, the message list before it empties.
#include "qx_questions.h"

#include <gtest/gtest.h>

#include <string>

#include "dialog_fixture.h"
#include "text_windows.h"
#include "message_texts.h"
#include "qx_core_error.h"
#include "qx_fp.h"
#include "qx_msgwind.h"
#include "qx_nrowv.h"
#include "qx_stddlg_ask.h"
#include "qx_twind.h"

namespace {

using widgets_test::DialogTest;

constexpr u32 kTextKind = 23;
constexpr s16 kClearButton = 10;

// The tests cause a question through a window's ordinary messages and answer it in a step queued
// beforehand. A step leaves steps_ when its dialog comes up, so an empty steps_ proves that the
// question was asked.
class InstalledQuestions : public DialogTest {
 protected:
  void TearDown() override {
    // Windows and error procs made here are cleared away before the base fixture takes down what
    // they stand on.
    widgets_test::KillTextWindows();
    _QX_CORE_ERROR_CLOSE_WINDOW();  // made by an error a test reports
    QX_CORE_ERROR_SET_GUI_PROCS(nullptr);
    DialogTest::TearDown();
  }
  static QX_WINDOW *ChangedText(const std::string &text) {
    QX_WINDOW *w = TW_NEW(kTW_DIALOG, kTextKind, nullptr, nullptr, nullptr);
    EXPECT_NE(TW_GET(w), nullptr);
    // The EXPECT above does not stop the function, so a missing text record has to be caught here
    // before its editor is read.
    if (!TW_GET(w)) return nullptr;
    QX_TEXTED *e = TW_GET(w)->editor;
    QX_TEXTED_SET_TEXT(e, text.data(), u32(text.size()));
    // Reports the change through the editor's own callback, as typing would, so that the window
    // counts its text as unsaved.
    e->keyProc(e, kQX_TEXTED_EVENT_CHANGED, nullptr, e->linkedData);
    return w;
  }
  static void CloseBox(QX_WINDOW *w) { ViewMessage(w, kQX_VIEW_MSG_CLOSE_BOX); }
};

TEST_F(InstalledQuestions, EveryQuestionIsAnsweredByAStandardDialog) {
  const QX_QUESTION_PROCS *q = QX_QUESTIONS();
  EXPECT_NE(q->AskDocClose, nullptr);
  EXPECT_NE(q->AskSaveFile, nullptr);
  EXPECT_NE(q->AskQuestion, nullptr);
  EXPECT_NE(q->AskObjUrl, nullptr);
}

TEST_F(InstalledQuestions, AChangedTextAsksBeforeItCloses) {
  QX_WINDOW *w = ChangedText("draft");
  ASSERT_NE(w, nullptr);
  std::string asked;
  Then(kQX_STDDLG_DOC_CLOSE_DIALOG, [&](QX_WINDOW *d) {
    asked = FieldText(d, 4);
    Key('c');
  });
  CloseBox(w);
  EXPECT_TRUE(steps_.empty()) << "the save-changes question was shown";
  EXPECT_TRUE(QX_WIND_EXISTS(w)) << "cancel keeps the window and its text";

  // The cancelled close changed nothing, so the same window can be closed again. This time the
  // answer lets it go without saving.
  Then(kQX_STDDLG_DOC_CLOSE_DIALOG, [](QX_WINDOW *d) { ClickItem(d, 3); });  // don't save
  CloseBox(w);
  EXPECT_FALSE(QX_WIND_EXISTS(w));
}

TEST_F(InstalledQuestions, SavingAnUnnamedTextOpensTheSavePicker) {
  QX_WINDOW *w = ChangedText("draft");
  ASSERT_NE(w, nullptr);
  QX_BEHAVIOR *b = QX_CORE_GET_BEHAVIOR();
  // The behaviour record is shared, so its options are kept here and put back once the close has
  // returned.
  const u32 was = b->fileOptions;
  b->fileOptions |= kQX_BEHA_FILE_PICKER;
  bool picker = false;
  Then(kQX_STDDLG_DOC_CLOSE_DIALOG, [](QX_WINDOW *) { Key('y'); });
  // Queued second because the picker opens only after the save question is answered with yes.
  // Escape there also calls off the close.
  Then(kQX_FP_DIALOG, [&](QX_WINDOW *) {
    picker = true;
    Key(kQX_KEY_ESCAPE);
  });
  CloseBox(w);
  b->fileOptions = was;
  EXPECT_TRUE(picker) << "the file picker asked where to save";
  EXPECT_TRUE(QX_WIND_EXISTS(w)) << "no file chosen: the text stays";
  // Handles whatever is still waiting, so that it does not reach the next test.
  vexa_test::DrainMessages();
}

TEST_F(InstalledQuestions, TheMessageListAsksBeforeItEmpties) {
  // Starts from an empty history, so the counts below depend only on the error reported here.
  QX_CORE_ERROR_HISTORY_CLEAR();
  QX_CORE_ERROR_WIND_SETUP(1);
  QX_CORE_ERROR(QXP("Trouble"), -1, QXP("test"));
  // The reported error gets its window in the idle pass, so this must run before the window is
  // fetched.
  _QX_CORE_ERROR_IDLE();
  QX_WINDOW *w = QX_MSGWIND_GET();
  ASSERT_NE(w, nullptr);
  // No comes first on purpose: it must leave the entry in place for the yes pass to remove.
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    Then(kQX_STDDLG_ALERT_DIALOG, [yes](QX_WINDOW *d) { ClickItem(d, yes ? 1 : 3); });
    // Stands for a press of the clear button, sent straight to the window's hook.
    w->hook(w, kQX_WIND_MSG_ELEMENT_HIT, 0, kClearButton, nullptr, nullptr, w->hookData);
    EXPECT_TRUE(steps_.empty()) << "the question was shown";
    EXPECT_EQ(QX_CORE_ERROR_HISTORY_COUNT() == 0, yes);
  }
  vexa_test::DrainMessages();
}

}  // namespace
