// The application's preferences dialog: the "Timings" panel shows the nine timings, takes what
// the user typed (brought into the accepted range) only when the dialog ends with OK, and the
// preferences command then writes "Setup"; Cancel changes and writes nothing. The "MXF" panel
// does the same for the two MXF folders, stored as "MXF Paths" and read back at the next start;
// the "Web" panel for the web view, stored as "Web" with its token in the credentials store.
#include "vexa_rln_prefs.h"

#include <filesystem>

#include "../widgets/dialog_fixture.h"
#include "credentials.h"
#include "http_server.h"
#include "vexa_rln_web.h"
#include "test_support.h"
#include "pstr.h"
#include "qx_ppanel.h"
#include "rtc.h"

namespace {

using widgets_test::DialogTest;

class Timings : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    for (int k = 0; k < kRLN_TIMING_COUNT; ++k) d_.timings[k] = kRLN_TIMING_DEFAULTS[k];
  }
  void TearDown() override {
    VEXA_RLN_SET_WINDOW_PROCS(nullptr);
    gRLNDATA = nullptr;
    DialogTest::TearDown();
  }
  RLN_DATA d_{};
};

TEST_F(Timings, TypedTimingsTakeEffectOnlyOnOk) {
  const struct {
    const char *typed;
    u16 end;
    bool confirmed;
    s32 scan;
  } cases[] = {
      {"45", kQX_KEY_ESCAPE, false, kRLN_TIMING_DEFAULTS[RLN_TIMING_FOLDER_SCAN]},
      {"45", kQX_KEY_RETURN, true, 45},
      {"9999", kQX_KEY_RETURN, true, 300},
      {"abc", kQX_KEY_RETURN, true, 300},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " " + std::to_string(c.end));
    std::string shown, caption;
    Then(kPP_DIALOG, [&](QX_WINDOW *w) {
      shown = FieldText(w, 5);
      caption = Title(w, kPP_ITEM_BOX);
      QX_WIND_SETFOCUS(w, 4);
      Type(c.typed);
      Key(c.end);
    });
    EXPECT_EQ(VEXA_RLN_RUN_PREFERENCES(&d_), c.confirmed);
    EXPECT_EQ(d_.timings[RLN_TIMING_FOLDER_SCAN], c.scan);
    EXPECT_EQ(shown, std::to_string(d_.timings[RLN_TIMING_NEXT_STEP]));
    EXPECT_EQ(caption, "Preferences:") << "two panels: the box carries the set's title";
  }
}

TEST_F(Timings, ThePreferencesCommandWritesSetupOnlyWhenConfirmed) {
  gRLNDATA = &d_;
  VEXA_RLN_PREFS_INSTALL();
  const std::filesystem::path setup = SettingsFile("Setup");
  Then(kPP_DIALOG, [&](QX_WINDOW *w) {
    QX_WIND_SETFOCUS(w, 4);
    Type("12");
    ClickItem(w, kPP_ITEM_CANCEL);
  });
  VEXA_RLN_PREF();
  EXPECT_FALSE(std::filesystem::exists(setup));
  EXPECT_EQ(d_.timings[RLN_TIMING_FOLDER_SCAN], kRLN_TIMING_DEFAULTS[RLN_TIMING_FOLDER_SCAN]);
  Then(kPP_DIALOG, [&](QX_WINDOW *w) {
    QX_WIND_SETFOCUS(w, 4);
    Type("12");
    ClickItem(w, kPP_ITEM_OK);
  });
  VEXA_RLN_PREF();
  EXPECT_TRUE(std::filesystem::exists(setup));
  EXPECT_EQ(d_.timings[RLN_TIMING_FOLDER_SCAN], 12);
}

// The station clock's panel sits beside the timings and edits a copy: its changes reach the
// processor's settings only on OK.
TEST_F(Timings, TheStationClockPanelEditsACopyTakenOnlyOnOk) {
  d_.rtc.options = kRTC_OPT_MONITOR;
  for (const bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    std::vector<std::string> names;
    Then(kPP_DIALOG, [&](QX_WINDOW *w) {
      auto *set = static_cast<PP_PANELS *>(w->hookData);
      ASSERT_NE(set, nullptr);
      for (const PP_PANEL &p : set->panels) {
        names.push_back(pstr::text(p.name));
        // What the clock's panel does to its settings when the user changes them.
        if (names.back() == "RTC") static_cast<RTC_SETTINGS *>(p.hookData)->options = kRTC_OPT_JUMP_WATCH;
      }
      ClickItem(w, ok ? kPP_ITEM_OK : kPP_ITEM_CANCEL);
    });
    EXPECT_EQ(VEXA_RLN_RUN_PREFERENCES(&d_), ok);
    EXPECT_EQ(names, (std::vector<std::string>{"Timings", "RTC", "MXF", "Web"}));
    EXPECT_EQ(d_.rtc.options, ok ? u32(kRTC_OPT_JUMP_WATCH) : u32(kRTC_OPT_MONITOR));
  }
}

constexpr u16 kDown = 31;  // the panel list's next row

TEST_F(Timings, TheMxfPanelsFoldersAreStoredOnOkAndReadAtTheNextStart) {
  gRLNDATA = &d_;
  VEXA_RLN_PREFS_INSTALL();
  const std::filesystem::path record = SettingsFile("MXF Paths");
  const std::string keep = "Omneon:keep:", clip = "Omneon:clips:";
  for (const s16 end : {kPP_ITEM_CANCEL, kPP_ITEM_OK}) {
    SCOPED_TRACE(end);
    std::string shown = "?";
    Then(kPP_DIALOG, [&](QX_WINDOW *w) {
      Key(kDown);
      Key(kDown);
      shown = FieldText(w, kRLN_MXF_KEEP_ITEM);
      QX_WIND_SETFOCUS(w, kRLN_MXF_KEEP_ITEM);
      Type(keep);
      QX_WIND_SETFOCUS(w, kRLN_MXF_CLIP_ITEM);
      Type(clip);
      ClickItem(w, end);
    });
    VEXA_RLN_PREF();
    EXPECT_EQ(shown, "") << "both empty by default";
    EXPECT_EQ(std::filesystem::exists(record), end == kPP_ITEM_OK);
    EXPECT_EQ(pstr::text(d_.RLN_MXF_KEEP_PATH), end == kPP_ITEM_OK ? keep : "");
    EXPECT_EQ(pstr::text(d_.RLN_MXF_CLIP_PATH), end == kPP_ITEM_OK ? clip : "");
  }
  // The stored record: each path a counted string in its 256-byte slot.
  const std::string bytes = vexa_test::read_file(record);
  ASSERT_EQ(bytes.size(), kRLN_MXF_PATHS_SIZE);
  EXPECT_EQ(bytes.substr(0, 1 + keep.size()), char(keep.size()) + keep);
  EXPECT_EQ(bytes.substr(256, 1 + clip.size()), char(clip.size()) + clip);
  RLN_DATA next{};
  EXPECT_TRUE(_VEXA_RLN_READ_MXF_PATHS(&next));
  EXPECT_EQ(pstr::text(next.RLN_MXF_KEEP_PATH), keep);
  EXPECT_EQ(pstr::text(next.RLN_MXF_CLIP_PATH), clip);
  // Shown again when the dialog opens; emptied both, the record goes.
  std::string again;
  Then(kPP_DIALOG, [&](QX_WINDOW *w) {
    Key(kDown);
    Key(kDown);
    again = FieldText(w, kRLN_MXF_CLIP_ITEM);
    for (s16 item : {kRLN_MXF_KEEP_ITEM, kRLN_MXF_CLIP_ITEM}) {
      Str255 none{};
      QX_ELEMENT_SETVAL_BY_TYPE(w, item, kQX_VALTYPE_PSTRING, none);
    }
    ClickItem(w, kPP_ITEM_OK);
  });
  VEXA_RLN_PREF();
  EXPECT_EQ(again, clip);
  EXPECT_FALSE(std::filesystem::exists(record));
  // A record of another size is refused: no move is made from half a path.
  vexa_test::write_file(record, std::string(100, 'x'));
  next.RLN_MXF_KEEP_PATH[0] = 3;
  EXPECT_FALSE(_VEXA_RLN_READ_MXF_PATHS(&next));
  EXPECT_EQ(next.RLN_MXF_KEEP_PATH[0], 0);
  EXPECT_FALSE(std::filesystem::exists(record)) << "kept aside under another name";
}

}  // namespace

namespace {

TEST_F(Timings, TheWebPanelIsStoredOnOkWithItsTokenKeptOutOfTheRecord) {
  gRLNDATA = &d_;
  VEXA_RLN_PREFS_INSTALL();
  // The panel's OK starts the web view again: here without its module, so nothing listens.
  HTTP_SET_MODULE_FILE("/nonexistent/vexa-relayon-http.so");
  const std::filesystem::path record = SettingsFile("Web");
  // The start keeps the credentials with the settings; the fixture starts no core.
  CRED_SET_FOLDER(record.parent_path().c_str());
  for (const s16 end : {kPP_ITEM_CANCEL, kPP_ITEM_OK}) {
    SCOPED_TRACE(end);
    std::string address, port;
    Then(kPP_DIALOG, [&](QX_WINDOW *w) {
      for (int k = 0; k < 3; ++k) Key(kDown);
      address = FieldText(w, kRLN_WEB_ADDRESS_ITEM);
      port = FieldText(w, kRLN_WEB_PORT_ITEM);
      ClickItem(w, kRLN_WEB_ON_ITEM);
      QX_WIND_SETFOCUS(w, kRLN_WEB_ADDRESS_ITEM);
      Type("0.0.0.0");
      QX_WIND_SETFOCUS(w, kRLN_WEB_PORT_ITEM);
      Type("9099");
      QX_WIND_SETFOCUS(w, kRLN_WEB_TOKEN_ITEM);
      Type("s3cr3t-token");
      ClickItem(w, end);
    });
    VEXA_RLN_PREF();
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(port, "8080");
    EXPECT_EQ(std::filesystem::exists(record), end == kPP_ITEM_OK);
    EXPECT_EQ(RLN_WEB_STORED_TOKEN(), end == kPP_ITEM_OK ? "s3cr3t-token" : "");
  }
  const RLN_WEB_SETTINGS s = RLN_WEB_READ();
  EXPECT_EQ(s.on, 1);
  EXPECT_EQ(s.port, 9099);
  EXPECT_EQ(pstr::text(s.address), "0.0.0.0");
  EXPECT_EQ(vexa_test::read_file(record).find("s3cr3t"), std::string::npos);
  // A token longer than the field holds (stored by hand) is not shown, and an OK keeps it.
  const std::string longer(40, 'k');
  ASSERT_TRUE(RLN_WEB_STORE_TOKEN(longer));
  Then(kPP_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kPP_ITEM_OK); });
  VEXA_RLN_PREF();
  EXPECT_EQ(RLN_WEB_STORED_TOKEN(), longer);
  VEXA_RLN_WEB_STOP();
  CRED_SET_FOLDER(nullptr);
}

}  // namespace
