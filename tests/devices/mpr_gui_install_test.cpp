// The station clock's and the timecode reader's panels as the program's start installs them,
// driven through the real preferences dialog: the popups show and take the sources and the
// variant, check boxes and OK store the options, Cancel stores nothing, and the connection
// button edits the address in the one-line ask.
#include <gtest/gtest.h>

#include "cls_dlgs.h"
#include "qx_pane.h"
#include "../widgets/dialog_fixture.h"
#include "cls_dlgs.h"
#include "cls_utils.h"
#include "counted.h"
#include "mpr_gui_install.h"
#include "qx_npopup.h"
#include "qx_pane.h"
#include "qx_ppanel.h"
#include "qx_stddlg_ask.h"

namespace {

using vexa_test::Str;
using widgets_test::DialogTest;

// The answer for the next popup hit. Chooser ignores the menu, the point and the current value,
// and no SetUp resets this, so a test sets it right before it hits a popup.
u16 gChosen = 0;
u16 Chooser(N_POPUP *, N_PU_MENU *, Point, u16) { return gChosen; }

class ClockPanels : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    MPR_GUI_INSTALL();
    N_PU_SET_CHOOSER(Chooser);
  }
  void TearDown() override {
    N_PU_SET_CHOOSER(nullptr);
    // The popup chooser and the panel procs are cleared before the base class takes the dialogs
    // down, the reverse of the order in SetUp.
    TC100_SET_PANEL_PROCS(nullptr);
    DialogTest::TearDown();
  }
  static u16 PopupValue(QX_WINDOW *w, s16 index) {
    // The kind is checked before the cast because widget is only an N_POPUP for popup elements. A
    // missing element or one of another kind gives 0, which looks the same as a popup whose value
    // is 0.
    QX_ELEMENT *e = Element(w, u16(index));
    return e && e->kind == kQX_ELEM_KIND_POPUP ? N_PU_GETVAL(static_cast<N_POPUP *>(e->widget)) : 0;
  }
  static u8 *Address(const char *host, u16 port) {
    // One static buffer serves every call, so the next call overwrites the last result; a caller
    // copies the bytes out at once.
    static u8 bytes[kCLS_ADR_SIZE];
    CLS_ADR a{};
    CLS_ADR_INIT(&a);
    a.kind = kCLS_KIND_TCPIP;
    STR_SLOT_COPYC(a.host, sizeof a.host, host);
    a.port = port;
    CLS_ADR_ENCODE(&a, bytes, false);
    return bytes;
  }
  static std::string Host(const u8 *address) {
    Str255 t;
    MPR_GUI_ADDRESS_TEXT(address, t);
    return Str(t);
  }
};

TEST_F(ClockPanels, TheReadersDialogShowsItsVariantAndTakesTheChosenOneOnlyOnOk) {
  // Cancel runs first, then OK, each with fresh settings. The popup is changed to the generator
  // both times, so only the closing button can explain why the variant stays at line input or
  // changes.
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok);
    TC100_SETTINGS s{};
    s.variant = kTC100_VARIANT_LINE;
    u16 shown = 0;
    Then(kPP_DIALOG, [&](QX_WINDOW *w) {
      // Read before the popup is hit, so it is the value the dialog took from the settings and not
      // the one chosen here.
      shown = PopupValue(w, 1);
      gChosen = kTC100_VARIANT_GENERATOR;
      QX_WIND_HIT_ELEMENT(w, 1);
      ClickItem(w, ok ? kPP_ITEM_OK : kPP_ITEM_CANCEL);
    });
    TC100_EDIT_PREFS(&s);
    EXPECT_EQ(shown, kTC100_VARIANT_LINE);
    EXPECT_EQ(s.variant, ok ? kTC100_VARIANT_GENERATOR : kTC100_VARIANT_LINE);
  }
}

TEST_F(ClockPanels, TheConnectionButtonEditsTheAddressInTheHostDialog) {
  TC100_SETTINGS s{};
  s.variant = kTC100_VARIANT_POLLED;
  std::memcpy(s.address, Address("reader", 4000), kCLS_ADR_SIZE);
  std::string asked;
  // A click through the event queue: the dialog runs from the main loop, not inside this step.
  Then(kPP_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kTC100_PANEL_CONNECTION); });
  Then(kCLS_SELECT_HOST_DIALOG, [&](QX_WINDOW *w) {
    // The host and port fields sit two levels down: the selected window of the dialog's panes,
    // then the selected window of that one's panes.
    QX_WINDOW *main = QX_PANE_GET_SELECTED_WIND(w->panes);
    ASSERT_NE(main, nullptr);
    QX_WINDOW *tcp = QX_PANE_GET_SELECTED_WIND(main->panes);
    ASSERT_NE(tcp, nullptr);
    asked = FieldText(tcp, 1);
    Str255 host;
    STR_C2P("10.0.0.7", host);
    QX_ELEMENT_SETVAL_BY_TYPE(tcp, 1, kQX_VALTYPE_PSTRING, host);
    // Each value set from code is followed by its value-changed dispatch, so the dialog gets a
    // change notice for the host and for the port.
    QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(tcp->elements, 1), 1);
    u32 port = 4010;
    QX_ELEMENT_SETVAL_BY_TYPE(tcp, 2, kQX_VALTYPE_U32, &port);
    QX_ELEMENT_DISPATCH_VALCHANGED(QX_ELEMENT_FIND_BY_INDEX(tcp->elements, 2), 1);
    ClickItem(w, 1);
  });
  Then(kPP_DIALOG, [&](QX_WINDOW *w) { ClickItem(w, kPP_ITEM_OK); });
  TC100_EDIT_PREFS(&s);
  EXPECT_EQ(asked, "reader");
  EXPECT_EQ(Host(s.address), "10.0.0.7:4010");
}

TEST_F(ClockPanels, TheClockPanelShowsAndStoresItsSourcesAndOptions) {
  RTC_SETTINGS s{};
  s.options = kRTC_OPT_MONITOR;
  s.source[0] = kRTC_SOURCE_LOCAL;
  s.source[1] = s.source[2] = kRTC_SOURCE_MASTER;
  std::vector<u16> shown;
  Then(kPP_DIALOG, [&](QX_WINDOW *w) {
    // Elements 2 to 4 are the popups for source[0] to source[2]; 1 and 8 are read as plain values.
    // With only the monitor option set, 1 reads as 1 and 8 as 0.
    for (s16 e : {1, 2, 3, 4, 8}) shown.push_back(e >= 2 && e <= 4 ? PopupValue(w, e) : QX_ELEMENT_GETVAL(w, e));
    gChosen = kRTC_SOURCE_TC_READER;
    QX_WIND_HIT_ELEMENT(w, 3);
    QX_WIND_HIT_ELEMENT(w, 1);   // the monitor off
    QX_WIND_HIT_ELEMENT(w, 10);  // the jump watch on
    ClickItem(w, kPP_ITEM_OK);
  });
  PP_PANELS *set = PP_INIT(0, 0, QXP("Preferences:"));
  RTC_APPEND_PREFS(set, &s);
  EXPECT_EQ(PP_HANDLE_PANEL(set), 1);
  PP_KILL(set);
  EXPECT_EQ(shown, (std::vector<u16>{1, kRTC_SOURCE_LOCAL, kRTC_SOURCE_MASTER, kRTC_SOURCE_MASTER, 0}));
  // The options began as the monitor bit alone. One hit clears it and the other sets the jump
  // watch, and comparing the whole word also shows that no other bit changed.
  EXPECT_EQ(s.options, u32(kRTC_OPT_JUMP_WATCH));
  EXPECT_EQ(s.source[1], kRTC_SOURCE_TC_READER);
  EXPECT_EQ(s.source[2], kRTC_SOURCE_MASTER);
}

TEST(AddressText, HostAndPortGoIntoTheStoredAddressOrNothingChanges) {
  struct Case {
    const char *text;
    bool taken;
    const char *after;
  } cases[] = {
      {"host:8026", true, "host:8026"},
      {"10.1.2.3", true, "10.1.2.3:1"},
      {"", false, "old:1"},
      {":80", false, "old:1"},
      {"host:", false, "old:1"},
      {"host:0", false, "old:1"},
      {"host:65536", false, "old:1"},
      {"host:12x", false, "old:1"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    u8 address[kCLS_ADR_SIZE];
    CLS_ADR a{};
    CLS_ADR_INIT(&a);
    STR_SLOT_COPYC(a.host, sizeof a.host, "old");
    a.port = 1;
    CLS_ADR_ENCODE(&a, address, false);
    Str255 t;
    STR_C2P(c.text, t);
    EXPECT_EQ(MPR_GUI_ADDRESS_FROM_TEXT(t, address), c.taken);
    MPR_GUI_ADDRESS_TEXT(address, t);
    EXPECT_EQ(Str(t), c.after);
  }
}

}  // namespace
