// Modal dialogs run in the main loop's event cycle: ended from the hook on idle, by the keys
// of the top dialog, by a click outside, by quitting; the result's low byte, the focus given
// back, no user interface, and close-all with the option key.
#include <gtest/gtest.h>

#include <cstdlib>

#include "window_fixture.h"

namespace {

using gui_test::HookLog;

// Runs modal dialogs to their end without a user. QX_DLG_DO blocks in the main loop's event cycle,
// so each test acts from the dialog's hook, usually on an idle message. These messages come
// through the core idle hook registered in SetUp; without it most of the runs here would never
// end. The outcome is read from the returned byte and from gDLGRESULT and gCLOSEALL, two globals
// that outlast a run and are therefore reset for each test.
class Modal : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    gMACOS = static_cast<QX_MACOS *>(std::calloc(1, sizeof(QX_MACOS)));
    // A pass every 5 ms keeps the runs short; the other fields start at zero from calloc.
    gMACOS->idleInterval = 0.005;
    ASSERT_TRUE(LOOP_INIT());
    // The window idle pass on every core idle pass, as the core's own idle hook runs it.
    idleHook_ = QX_CORE_HOOK_REGISTER_EXTENDED([](void *) { _QX_WIND_IDLE_ALL(); }, nullptr,
                                               kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND, QXP("Windows"), 1);
    // Cleared by hand, since a result or a close-all left by another test would change how the
    // next dialog ends.
    gDLGRESULT = 0;
    gCLOSEALL = 0;
  }
  void TearDown() override {
    // The idle hook walks the windows, so it goes before the base class takes the window layer
    // down.
    QX_CORE_HOOK_UNREGISTER(idleHook_);
    std::free(gMACOS);
    gMACOS = nullptr;
    WindowTest::TearDown();
  }
  s32 idleHook_ = 0;
};

// A dialog's hook: ends the run on its first idle with `result`.
struct EndOnIdle {
  s16 result;
  int idles = 0;
  // Static, so it can serve as a plain hook function; the object comes back through `data`.
  static s32 Hook(QX_WINDOW *w, s16 m, s16, s16, QX_ELEMENT *, void *, void *data) {
    auto *self = static_cast<EndOnIdle *>(data);
    // Only the first idle ends the run, but later ones are still counted, so the tests can see how
    // many passes were made.
    if (m == kQX_WIND_MSG_IDLE && self->idles++ == 0) QX_DLG_DONE(w, self->result);
    return 0;
  }
};

TEST_F(Modal, TheHookEndsTheRunAndTheLowByteIsTheAnswer) {
  // The return value is the low byte of the result, so -1 becomes 255 and 0x1234 becomes 0x34,
  // while QX_DLG_GETRESULT keeps all 16 bits.
  const struct {
    s16 result;
    u8 answer;
  } rows[] = {{1, 1}, {0, 0}, {3, 3}, {-1, 255}, {0x1234, 0x34}};
  for (const auto &row : rows) {
    EndOnIdle hook{row.result};
    EXPECT_EQ(QX_DLG_DO(0, 0, EndOnIdle::Hook, &hook), row.answer) << row.result;
    EXPECT_EQ(QX_DLG_GETRESULT(), row.result);
    EXPECT_EQ(hook.idles, 1) << "one pass after the end";
    EXPECT_EQ(gWINDLIST, nullptr) << "the window is destroyed";
  }
}

TEST_F(Modal, AnEndDuringOpenDoesNotPreventTheRun) {
  struct State {
    bool opened = false, shownModal = false;
  } state;
  auto hook = [](QX_WINDOW *w, s16 m, s16, s16, QX_ELEMENT *, void *, void *data) -> s32 {
    auto *s = static_cast<State *>(data);
    if (m == kQX_WIND_MSG_OPEN) {
      s->opened = true;
      // Ending here, before the loop starts, has no lasting effect: the run goes on to its first
      // idle, and the 3 given there replaces this 2.
      QX_DLG_DONE(w, 2);
    }
    if (m == kQX_WIND_MSG_IDLE) {
      // Read during an idle pass, because the window has to be both modal and visible while the
      // loop runs, not just after it is made.
      s->shownModal = (w->flags & kQX_WIND_FLAG_MODAL) && QX_VIEW_IS_VISIBLE(w->view);
      QX_DLG_DONE(w, 3);
    }
    return 0;
  };
  EXPECT_EQ(QX_DLG_DO(0, 0, hook, &state), 3);
  EXPECT_TRUE(state.opened);
  EXPECT_TRUE(state.shownModal) << "shown and modal while it runs";
}

TEST_F(Modal, TheTopDialogsKeysPressItsButtons) {
  // Return and Enter press the default button and give 1; Escape presses the cancel button, which
  // has index 2 but gives 0.
  const struct {
    u16 key;
    u8 result;
  } rows[] = {{kQX_KEY_RETURN, 1}, {kQX_KEY_ENTER, 1}, {kQX_KEY_ESCAPE, 0}};
  for (const auto &row : rows) {
    struct State {
      u16 key;
      int idles = 0;
      HookLog log;
    } state{row.key, 0, {}};
    state.log.standard = true;
    auto hook = [](QX_WINDOW *w, s16 m, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *data) -> s32 {
      auto *s = static_cast<State *>(data);
      if (m == kQX_WIND_MSG_OPEN) {
        QX_ELEMENT_ADD(w, kQX_ELEM_KIND_PUSH_BUTTON, 1, nullptr, 0, QXP("OK"), nullptr)->flags |= kQX_ELEM_FLAG_DEFAULT;
        QX_ELEMENT_ADD(w, kQX_ELEM_KIND_PUSH_BUTTON, 2, nullptr, 0, QXP("Cancel"), nullptr)->flags |= kQX_ELEM_FLAG_CANCEL;
      }
      // The key is sent from inside the run, when the dialog is on top, and only once, so exactly
      // one button press is expected.
      if (m == kQX_WIND_MSG_IDLE && s->idles++ == 0) _QX_CORE_DISPATCH_KEY_HIT(s->key);
      return gui_test::RecordingHook(w, m, p2, index, e, ptr, &s->log);
    };
    // A value no row expects, so an answer of 0 or 1 must come from the button and not from an
    // earlier run.
    gDLGRESULT = 9;
    EXPECT_EQ(QX_DLG_DO(0, 0, hook, &state), row.result) << row.key;
    EXPECT_EQ(state.log.count(kQX_WIND_MSG_ELEMENT_HIT), 1u) << row.key;
  }
}

TEST_F(Modal, TheFocusComesBackAfterTheRun) {
  HookLog log;
  QX_WINDOW *doc = MakeWindow(0, &log, {{kQX_ELEM_KIND_USER_ITEM, 1, Rect{0, 0, 10, 10}}, {kQX_ELEM_KIND_USER_ITEM, 2, Rect{0, 20, 10, 30}}});
  QX_WIND_ADD_FOCUS(doc, 1);
  QX_WIND_ADD_FOCUS(doc, 2);
  QX_WIND_SHOW(doc);
  // The second element gets the focus, so giving it back to the window's first element would be
  // noticed.
  QX_WIND_SETFOCUS(doc, 2);
  struct State {
    QX_WINDOW *focusDuring = nullptr;
    int idles = 0;
  } state;
  auto hook = [](QX_WINDOW *w, s16 m, s16, s16, QX_ELEMENT *, void *, void *data) -> s32 {
    auto *s = static_cast<State *>(data);
    if (m == kQX_WIND_MSG_IDLE && s->idles++ == 0) {
      // Taken while the dialog runs, to show that the focus really left the document before it
      // came back.
      s->focusDuring = QX_WIND_GETFOCUS(nullptr);
      QX_DLG_DONE(w, 1);
    }
    return 0;
  };
  EXPECT_EQ(QX_DLG_DO(0, 0, hook, &state), 1);
  EXPECT_NE(state.focusDuring, doc) << "the dialog had the focus";
  // Starts at 0, so the 2 checked below must have been written by the call.
  s16 index = 0;
  EXPECT_EQ(QX_WIND_GETFOCUS(&index), doc);
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(QX_ELEMENT_FIND_BY_INDEX(doc->elements, 2)->flags & kQX_ELEM_FLAG_FOCUSED);
}

TEST_F(Modal, WithoutUserInterfaceNothingIsMadeAndTheAnswerIsZero) {
  ap.runFlags |= kQX_RUN_NO_UI;
  HookLog log;
  // Set to 1 so that the answer 0 cannot be the old result; the empty log shows that not even an
  // open message was sent.
  gDLGRESULT = 1;
  EXPECT_EQ(QX_DLG_DO(0, 0, gui_test::RecordingHook, &log), 0);
  EXPECT_TRUE(log.heard.empty());
  EXPECT_EQ(gWINDLIST, nullptr);
}

TEST_F(Modal, QuittingEndsTheRunWithTheLastResult) {
  auto hook = [](QX_WINDOW *, s16 m, s16, s16, QX_ELEMENT *, void *, void *) -> s32 {
    // The hook never calls QX_DLG_DONE; clearing ap.running alone has to end the loop.
    if (m == kQX_WIND_MSG_IDLE) ap.running = 0;
    return 0;
  };
  // Nothing changes this 2 during the run, so getting it back also shows that QX_DLG_DO does not
  // clear the result at the start.
  gDLGRESULT = 2;
  EXPECT_EQ(QX_DLG_DO(0, 0, hook, nullptr), 2);
}

TEST_F(Modal, AClickOutsideEndsADialogThatAsksForIt) {
  // The same steps run with and without the flag, so the difference in outcome comes from the flag
  // alone.
  for (bool flagged : {true, false}) {
    struct State {
      bool flagged;
      QX_MAC_SEAMS *seams;
      int idles = 0;
    } state{flagged, &seams};
    auto hook = [](QX_WINDOW *w, s16 m, s16, s16, QX_ELEMENT *, void *, void *data) -> s32 {
      auto *s = static_cast<State *>(data);
      if (m == kQX_WIND_MSG_OPEN && s->flagged) w->flags |= kQX_WIND_FLAG_CLOSE_ON_OUTSIDE_CLICK;
      if (m == kQX_WIND_MSG_IDLE) {
        if (s->idles++ == 0) {
          // The 5 shows that an outside click writes its own result: the flagged run returns 0,
          // not 5.
          gDLGRESULT = 5;
          // Calls the seam directly in place of a real click outside the window.
          s->seams->EndTopDialogOnOutsideClick();
        } else {
          // Without the flag the outside click is ignored, so a second idle has to end the run,
          // here with 7.
          QX_DLG_DONE(w, 7);
        }
      }
      return 0;
    };
    EXPECT_EQ(QX_DLG_DO(0, 0, hook, &state), flagged ? 0 : 7) << flagged;
    EXPECT_EQ(state.idles, flagged ? 1 : 2);
  }
}

TEST_F(Modal, OptionOKConfirmsTheNextDialogWithoutTheUser) {
  auto first = [](QX_WINDOW *w, s16 m, s16, s16, QX_ELEMENT *, void *, void *) -> s32 {
    if (m == kQX_WIND_MSG_IDLE) {
      // The option key is held only around QX_DLG_DONE, which sets gCLOSEALL; it is released at
      // once so that the next dialog is not ended with it too.
      modifiers = kQX_MOD_OPTION;
      QX_DLG_DONE(w, 1);
      modifiers = 0;
    }
    return 0;
  };
  EXPECT_EQ(QX_DLG_DO(0, 0, first, nullptr), 1);
  EXPECT_EQ(gCLOSEALL, 1);

  HookLog second;
  second.standard = true;
  auto hook = [](QX_WINDOW *w, s16 m, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *data) -> s32 {
    // The second dialog needs a default button, as that is what the idle pass presses for the
    // user. Its hook never ends the run itself.
    if (m == kQX_WIND_MSG_OPEN)
      QX_ELEMENT_ADD(w, kQX_ELEM_KIND_PUSH_BUTTON, 1, nullptr, 0, QXP("OK"), nullptr)->flags |= kQX_ELEM_FLAG_DEFAULT;
    return gui_test::RecordingHook(w, m, p2, index, e, ptr, data);
  };
  EXPECT_EQ(QX_DLG_DO(0, 0, hook, &second), 1);
  EXPECT_EQ(second.count(kQX_WIND_MSG_IDLE), 0u) << "pressed by the idle pass before any idle message";
  EXPECT_EQ(second.count(kQX_WIND_MSG_ELEMENT_HIT), 1u);
  EXPECT_EQ(gCLOSEALL, 0) << "the pressed button ended without the option key";
}

TEST_F(Modal, ABackgroundClickNeverDragsADialog) {
  HookLog log;
  QX_WINDOW *d = MakeWindow(kQX_VIEW_KIND_DIALOG, &log);
  // Asked of the dialog directly, before it is shown, the drag is refused with 0.
  EXPECT_EQ(QX_DLG_DRAG(d), 0);
  QX_WIND_SHOW(d);
  // Drops the messages from showing the window, so the list below holds only what the click
  // caused.
  log.clear();
  EXPECT_EQ(Click(d, 50, 50), 0);
  EXPECT_EQ(log.messages(), std::vector<s16>{kQX_WIND_MSG_CLICK});
}

}  // namespace
