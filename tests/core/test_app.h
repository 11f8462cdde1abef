// A small application for the framework's tests: STD routines and an application hook that
// record what the framework asks of them, with answers the test sets.
#pragma once

#include <string>
#include <vector>

#include "qx_core.h"

namespace test_app {

struct State {
  std::vector<std::string> calls;  // "kill", "key 13", "hook 9 13", "menu 129 4" ...
  u8 killAnswer = 1;
  u8 openDocAnswer = 0;
  s32 menuHitAnswer = 0;     // application hook answer to the menu-hit message
  s32 openDocsHookAnswer = 0;
  s32 lastMenuHitA3 = 0, lastMenuHitA4 = 0;
};

inline State &S() {
  static State s;
  return s;
}

inline void Log(const std::string &c) { S().calls.push_back(c); }

inline s32 Hook(s32 msg, s32 a1, void *, s32 a3, s32 a4, void *) {
  switch (msg) {
    case kQX_APP_MSG_KEY:
      Log("hook key " + std::to_string(a1));
      return 0;
    case kQX_APP_MSG_MENU_HIT:
      S().lastMenuHitA3 = a3;
      S().lastMenuHitA4 = a4;
      Log("hook menu " + std::to_string(a3) + " " + std::to_string(a4));
      return S().menuHitAnswer;
    case kQX_APP_MSG_OPEN_DOCUMENTS:
      Log("hook docs");
      return S().openDocsHookAnswer;
    case kQX_APP_MSG_RESUME:
      Log("hook resume");
      return 0;
    case kQX_APP_MSG_SUSPEND:
      Log("hook suspend");
      return 0;
    case kQX_APP_MSG_INIT:
      Log("hook init");
      return 0;
    case kQX_APP_MSG_EXIT:
      Log("hook exit");
      return 0;
    default:
      return 0;
  }
}

inline const QX_APP_PROCS *Procs() {
  static const QX_APP_PROCS p = {
      [] {
        ap.hook = Hook;
        ap.runFlags = kQX_RUN_NO_UI | kQX_RUN_SETTINGS_BESIDE;
      },
      [] { Log("initlibs"); },
      [] { Log("initap"); },
      [] {},
      []() -> u8 {
        Log("kill");
        return S().killAnswer;
      },
      [](u16 key) { Log("apkey " + std::to_string(key)); },
      [](u8 fg) { Log(std::string("susres ") + (fg ? "1" : "0")); },
      [](s16 menu, s16 item) { Log("stdmenu " + std::to_string(menu) + " " + std::to_string(item)); },
      [] {},
      [](FT_SPEC *) -> u8 {
        Log("opendoc");
        return S().openDocAnswer;
      },
      [] { Log("about"); },
  };
  return &p;
}

// Resets the framework and installs this application.
inline void Install() {
  S() = State{};
  _QX_CORE_TEST_RESET();
  QX_CORE_SET_APP_PROCS(Procs());
  Procs()->setAppParams();
  ap.running = 1;
  ap.foreground = 1;
}

}  // namespace test_app
