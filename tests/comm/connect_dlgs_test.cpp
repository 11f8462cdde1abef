// The serial setup dialogs driven as the user would drive them: a dialog runner of the test's
// own plays clicks, popup choices, typed numbers and in-place edits into the hooks, and the
// ports, their stored settings and the ports menu are checked afterwards. The dialogs' item
// lists in the program's resources are checked against the elements the hooks use.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "../gui/headless_views.h"
#include "app_resources.h"
#include "connect_dlgs.h"
#include "serial_fixture.h"

namespace {

using namespace vexa_test;

// ---- the test's dialog runner: the user's actions as a script ------------------------------

struct SetupDialog {
  C_SETUP_FORM *form;
  C_SETUP_HOOK hook;
  void click(s16 e) {  // a check box or radio: the element flips, then the hook hears it
    form->value[e] = !form->value[e];
    hook(form, kC_DLG_MSG_HIT, e);
  }
  void set(s16 e, u16 v) {  // a popup choice or a typed number
    form->value[e] = v;
    hook(form, kC_DLG_MSG_VALUE_CHANGED, e);
  }
  void button(s16 e) { hook(form, kC_DLG_MSG_HIT, e); }
};
struct List {
  C_PORT_LIST *list;
  C_LIST_HOOK hook;
  void double_click(s16 row, s16 column) {
    list->current = row;
    hook(list, kC_DLG_MSG_DOUBLE_CLICK, column);
  }
  void button(s16 e) { hook(list, kC_DLG_MSG_HIT, e); }
};

std::function<void(SetupDialog &)> gSetupScript;
std::function<void(List &)> gListScript;
std::vector<std::pair<s16, std::string>> gEditsAsked;  // column, text shown
std::string gTyped;                                    // what the user types in a cell edit
int gRedraws = 0;
std::vector<std::string> gSetupsRun;                   // ports the setup dialog ran on

const C_DIALOG_PROCS kRunner = {
    .RunSetup = [](C_SETUP_FORM *form, C_SETUP_HOOK hook) -> s16 {
      gSetupsRun.push_back(Str(form->port->name));
      hook(form, kC_DLG_MSG_OPEN, 0);
      SetupDialog s{form, hook};
      if (gSetupScript) gSetupScript(s);
      return form->result;
    },
    .RunList = [](C_PORT_LIST *list, C_LIST_HOOK hook) -> s16 {
      hook(list, kC_DLG_MSG_OPEN, 0);
      List l{list, hook};
      if (gListScript) gListScript(l);
      return list->result;
    },
    .EditCell =
        [](C_PORT_LIST *list, s16 column, ConstStringPtr text, s16) {
          gEditsAsked.emplace_back(column, Str(text));
          SetCounted(list->editText, gTyped);
          _C_ASK_CONTYPE_HOOK(list, kC_DLG_MSG_EDIT_DONE, 0);
        },
    .RedrawList = [](C_PORT_LIST *) { ++gRedraws; },
};

class SerialDialogs : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    AddPorts({"ttyA", "ttyB", "ttyC"});
    // The program's own resources, over the fixture's: their texts and item lists.
    app_ = OpenAppResources();
    ASSERT_GT(app_, 0);
    ASSERT_TRUE(C_INIT());
    C_SET_DIALOG_PROCS(&kRunner);
    gSetupScript = nullptr;
    gListScript = nullptr;
    gEditsAsked.clear();
    gSetupsRun.clear();
    gRedraws = 0;
  }
  void TearDown() override {
    C_SET_DIALOG_PROCS(nullptr);
    C_SET_MENU_PROCS(nullptr);
    if (app_ > 0) CloseResFile(app_);
    SerialTest::TearDown();
  }
  // Saves the list as the exit does and builds it again from the stored settings.
  void Restart() {
    _C_KILL(nullptr);
    ASSERT_TRUE(C_INIT());
  }
  static std::set<s16> Enabled(const C_SETUP_FORM &f) {
    std::set<s16> on;
    for (s16 e = 1; e <= kC_SETUP_ELEMENTS; ++e)
      if (f.enabled[e]) on.insert(e);
    return on;
  }
  s16 app_ = -1;
};

TEST_F(SerialDialogs, TheSetupDialogShowsThePortAndStoresItOnOK) {
  C_PORT *port = C_CON_FROM_INDEX(0);
  port->handshake = kC_HANDSHAKE_HARDWARE;
  port->options = 0x1 | 0x8;
  port->lineBits = 0x8 | 0x10;
  C_SETUP_FORM shown{};
  gSetupScript = [&](SetupDialog &s) {
    shown = *s.form;
    s.set(kC_SETUP_BAUD, kC_BAUD_CUSTOM);
    EXPECT_TRUE(s.form->enabled[kC_SETUP_CUSTOM_RATE]);
    s.set(kC_SETUP_BAUD, 12);
    EXPECT_FALSE(s.form->enabled[kC_SETUP_CUSTOM_RATE]);
    s.set(kC_SETUP_BAUD, kC_BAUD_CUSTOM);
    s.set(kC_SETUP_CUSTOM_RATE, 31250);
    s.set(kC_SETUP_PARITY, kC_PARITY_EVEN);
    s.set(kC_SETUP_XON, 0x21);
    s.set(kC_SETUP_PACKET_SIZE, 40000);  // more than the field takes
    s.click(kC_SETUP_DUMP);
    s.click(11);  // radio group 1: 0x2 in place of 0x8
    s.click(23);  // radio group 2: 0x2 in place of 0x8
    s.click(12);  // line 0x10 off
    s.button(kC_OK);
  };
  ASSERT_TRUE(C_SER_PORT_SETUP(port));

  // What the dialog showed: the settings, the port's box title, the elements its mask offers.
  EXPECT_EQ(Str(shown.groupTitle), "ttyA:");
  EXPECT_EQ(shown.value[kC_SETUP_BAUD], 9);
  EXPECT_EQ(shown.value[kC_SETUP_HANDSHAKE], kC_HANDSHAKE_HARDWARE);
  EXPECT_EQ(shown.value[kC_SETUP_PACKET_SIZE], 2000);
  EXPECT_EQ(shown.value[kC_SETUP_CUSTOM_RATE], 75);
  EXPECT_EQ(shown.value[kC_SETUP_CTS], 1);
  EXPECT_EQ(shown.value[21], 1);
  EXPECT_EQ(shown.value[25], 1);
  EXPECT_EQ(shown.value[12], 1);
  std::set<s16> offered = Enabled(shown);
  for (s16 e : {6, 25}) EXPECT_TRUE(offered.count(e)) << e;  // the serial mask 0x11
  for (s16 e : {9, 11, 12, 16, 17, 20, 21, 22, 23, 24, 27}) EXPECT_FALSE(offered.count(e)) << e;

  EXPECT_EQ(port->baud, kC_BAUD_CUSTOM);
  EXPECT_EQ(port->setting2, 31250);
  EXPECT_EQ(port->parity, kC_PARITY_EVEN);
  EXPECT_EQ(port->xon, 0x21);
  EXPECT_EQ(port->packetSize, 32000);
  EXPECT_EQ(port->flags, kC_FLAG_DUMP);
  EXPECT_EQ(port->options, 0x1 | 0x2);
  EXPECT_EQ(port->lineBits, 0x2);

  // The stored settings bring it all back at the next start.
  Restart();
  port = C_CON_FROM_INDEX(0);
  EXPECT_EQ(port->baud, kC_BAUD_CUSTOM);
  EXPECT_EQ(port->setting2, 31250);
  EXPECT_EQ(port->packetSize, 32000);
  EXPECT_EQ(port->options, 0x1 | 0x2);
  EXPECT_EQ(port->lineBits, 0x2);
  EXPECT_EQ(port->flags, kC_FLAG_DUMP);
}

TEST_F(SerialDialogs, CancellingOrNoDialogLayerLeavesThePortAlone) {
  C_PORT *port = C_CON_FROM_INDEX(1);
  gSetupScript = [](SetupDialog &s) {
    s.set(kC_SETUP_BAUD, 3);
    s.click(kC_SETUP_DUMP);
    s.button(kC_SETUP_CANCEL_BUTTON);
  };
  EXPECT_FALSE(C_SER_PORT_SETUP(port));
  EXPECT_EQ(port->baud, 9);
  EXPECT_EQ(port->flags, 0);
  C_SET_DIALOG_PROCS(nullptr);
  EXPECT_FALSE(C_SER_PORT_SETUP(port));
  EXPECT_EQ(C_ASK_CONTYPE(2), 2);
}

TEST_F(SerialDialogs, TheCapabilityMaskEnablesItsElements) {
  struct Case {
    u32 mask;
    std::set<s16> offered;  // of the elements a mask bit governs
  } cases[] = {
      {0x0, {}},
      {0x1, {6}},
      {0x2, {22, 27}},
      {0x4 | 0x8, {11, 20, 21}},
      {0x10 | 0x20, {23, 24, 25}},
      {0x40 | 0x80 | 0x200, {12, 16, 17}},
  };
  const std::set<s16> governed = {6, 11, 12, 16, 17, 20, 21, 22, 23, 24, 25, 27};
  C_PORT *port = C_CON_FROM_INDEX(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mask);
    port->handshakeMask = c.mask;
    C_SETUP_FORM f{};
    f.port = port;
    _C_SER_PORT_SETUP_HOOK(&f, kC_DLG_MSG_OPEN, 0);
    std::set<s16> on;
    for (s16 e : Enabled(f))
      if (governed.count(e)) on.insert(e);
    EXPECT_EQ(on, c.offered);
    for (s16 e : {1, 3, 4, 5, 7, 8, 10, 13, 19, 28, 29}) EXPECT_TRUE(f.enabled[e]) << e;
  }
}

TEST_F(SerialDialogs, TheListShowsTheModemColumns) {
  C_PORT *port = C_CON_FROM_INDEX(0);
  std::vector<std::string> titles;
  for (s16 c = 0; c < kC_COLUMNS; ++c) {
    Str255 t;
    _C_PORT_LIST_COLUMN_TITLE(c, t);
    titles.push_back(Str(t));
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Port", "Modem", "Init String", "Phone", "Dialling"}));
  auto row = [&](std::vector<u8> *colours) {
    std::vector<std::string> cells;
    for (s16 c = 0; c < kC_COLUMNS; ++c) {
      Str255 t;
      u8 enabled = 9;
      _C_PORT_LIST_CELL(port, c, t, &enabled);
      cells.push_back(Str(t));
      colours->push_back(enabled);
    }
    return cells;
  };
  std::vector<u8> colours;
  EXPECT_EQ(row(&colours), (std::vector<std::string>{"ttyA", "No", "E0Q0V1X4&K3\\N0", "", "Tone"}));
  EXPECT_EQ(colours, (std::vector<u8>{1, 1, 0, 0, 0}));
  port->modem = 1;
  port->dialMode = 1;
  SetCounted(port->phone, "0049");
  colours.clear();
  EXPECT_EQ(row(&colours), (std::vector<std::string>{"ttyA", "Yes", "E0Q0V1X4&K3\\N0", "0049", "Pulse"}));
  EXPECT_EQ(colours, (std::vector<u8>{1, 1, 1, 1, 1}));
}

TEST_F(SerialDialogs, TheConnectionTypeDialogEditsTheListAtOnce) {
  gTyped = "01234567890123456789";  // longer than a phone number may be
  s16 openedOn = -2;
  gListScript = [&](List &l) {
    openedOn = l.list->current;
    l.double_click(1, kC_COLUMN_MODEM);
    l.double_click(1, kC_COLUMN_DIAL);
    l.double_click(1, kC_COLUMN_PHONE);
    l.double_click(2, kC_COLUMN_NAME);  // the setup dialog of ttyC
    l.list->current = 2;
    l.button(10);                       // and again by its button
    l.button(6);                        // a fourth port
    EXPECT_EQ(l.list->rows, 4);
    l.list->current = 0;
    l.button(8);                        // the first two are never deleted
    EXPECT_EQ(l.list->rows, 4);
    l.list->current = 3;
    l.button(8);
    EXPECT_EQ(l.list->rows, 3);
    EXPECT_EQ(l.list->current, 2);      // the current row stays in the list
    l.list->current = 1;
    l.button(kC_OK);
  };
  EXPECT_EQ(C_ASK_CONTYPE(2), 1);
  EXPECT_EQ(openedOn, 2);
  C_PORT *port = C_CON_FROM_INDEX(1);
  EXPECT_EQ(port->modem, 1);
  EXPECT_EQ(port->dialMode, 1);
  EXPECT_EQ(Str(port->phone), "012345678901234");
  EXPECT_EQ(gEditsAsked, (std::vector<std::pair<s16, std::string>>{{kC_COLUMN_PHONE, ""}}));
  EXPECT_EQ(gSetupsRun, (std::vector<std::string>{"ttyC", "ttyC"}));
  EXPECT_GT(gRedraws, 0);
  EXPECT_EQ(C_GETSYSPTR()->count, 3);

  // Cancelled: the index given comes back, the edits made in the list stay.
  gTyped = std::string(70, 'Z');
  gListScript = [](List &l) {
    l.double_click(0, kC_COLUMN_INIT);
    l.double_click(0, kC_COLUMN_MODEM);
    l.button(kC_CONTYPE_CANCEL_BUTTON);
  };
  EXPECT_EQ(C_ASK_CONTYPE(2), 2);
  EXPECT_EQ(Str(C_CON_FROM_INDEX(0)->initString), std::string(63, 'Z'));
  EXPECT_EQ(C_CON_FROM_INDEX(0)->modem, 1);
  Restart();
  EXPECT_EQ(Str(C_CON_FROM_INDEX(0)->initString), std::string(63, 'Z'));
  EXPECT_EQ(Str(C_CON_FROM_INDEX(1)->phone), "012345678901234");
}

TEST_F(SerialDialogs, APhoneNumberThatIsNotADialStringIsRefused) {
  DrainMessages();
  for (const char *typed : {"1;ATZ", "12\rATH", "0-49", "9ABC"}) {
    SCOPED_TRACE(typed);
    gTyped = typed;
    gListScript = [](List &l) {
      l.double_click(0, kC_COLUMN_PHONE);
      l.button(kC_OK);
    };
    C_ASK_CONTYPE(0);
    EXPECT_EQ(Str(C_CON_FROM_INDEX(0)->phone), "");
    EXPECT_EQ(DrainMessages(),
              std::vector<std::string>{"[SER] Refused a phone number with characters other than dial characters"});
  }
  gTyped = "0,9W 123*#P!@T";
  C_ASK_CONTYPE(0);
  EXPECT_EQ(Str(C_CON_FROM_INDEX(0)->phone), "0,9W 123*#P!@T");
}

TEST_F(SerialDialogs, ThePacketSizeStaysInTheRangeThePacketLayerTakes) {
  struct Case {
    u16 typed, stored;
  } cases[] = {{0, kC_PACKET_SIZE_MIN}, {1, kC_PACKET_SIZE_MIN}, {127, 128}, {1500, 1500}, {40000, 32000}};
  C_PORT *port = C_CON_FROM_INDEX(0);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    gSetupScript = [&](SetupDialog &s) {
      s.set(kC_SETUP_PACKET_SIZE, c.typed);
      s.button(kC_OK);
    };
    ASSERT_TRUE(C_SER_PORT_SETUP(port));
    EXPECT_EQ(port->packetSize, c.stored);
  }
}

TEST_F(SerialDialogs, ThePanelAddsDeletesAndKeepsTheChosenPort) {
  C_PORT_LIST list{};
  s16 current = 2;
  ASSERT_TRUE(C_PORT_PANNEL(&list, kC_DLG_MSG_OPEN, 0, &current));
  EXPECT_EQ(list.current, 2);
  EXPECT_EQ(list.rows, 3);
  C_PORT_PANNEL(&list, kC_DLG_MSG_HIT, 3, &current);  // add
  EXPECT_EQ(list.rows, 4);
  list.current = 3;
  list.key = 'x';
  EXPECT_EQ(C_PORT_PANNEL(&list, kC_DLG_MSG_KEY, 0, &current), 0);
  list.key = kC_KEY_FORWARD_DELETE;
  C_PORT_PANNEL(&list, kC_DLG_MSG_KEY, 0, &current);
  EXPECT_EQ(list.rows, 3);
  list.current = 2;
  C_PORT_PANNEL(&list, kC_DLG_MSG_HIT, 4, &current);  // delete ttyC
  EXPECT_EQ(list.rows, 2);
  list.current = 1;
  C_PORT_PANNEL(&list, kC_DLG_MSG_DOUBLE_CLICK, kC_COLUMN_NAME, &current);
  EXPECT_EQ(gSetupsRun, std::vector<std::string>{"ttyB"});
  EXPECT_EQ(current, 2);  // only page OK stores the choice
  C_PORT_PANNEL(&list, kC_DLG_MSG_PAGE_OK, 0, &current);
  EXPECT_EQ(current, 1);
}

TEST_F(SerialDialogs, AnOpenPortIsNotDeletedFromTheList) {
  C_PORT_LIST list{};
  list.chosen = 2;
  _C_ASK_CONTYPE_HOOK(&list, kC_DLG_MSG_OPEN, 0);
  ASSERT_NE(C_OPEN(2, nullptr), nullptr);
  _C_ASK_CONTYPE_HOOK(&list, kC_DLG_MSG_HIT, 8);
  EXPECT_EQ(list.rows, 3);
  EXPECT_EQ(C_CON_FROM_INDEX(2)->state, kC_STATE_OPEN);
}

TEST_F(SerialDialogs, ThePortsMenuHasOneItemPerPortInListOrder) {
  static std::vector<std::string> items;
  static s16 asked;
  items.clear();
  asked = 0;
  static int menu;
  const C_MENU_PROCS procs = {
      .Get = [](s16 id) -> void * {
        asked = id;
        return &menu;
      },
      .Append = [](void *m, ConstStringPtr text) {
        if (m == &menu) items.push_back(Str(text));
      },
  };
  C_SET_MENU_PROCS(&procs);
  Restart();
  EXPECT_EQ(asked, kC_PORTS_MENU);
  EXPECT_EQ(C_GETSYSPTR()->portsMenu, &menu);
  EXPECT_EQ(items, (std::vector<std::string>{"ttyA", "ttyB", "ttyC"}));
}

// The item lists the hooks rely on: which element is a button, check box or radio.
TEST_F(SerialDialogs, TheDialogsItemListsHaveTheElementsTheHooksUse) {
  using gui_test::ExpectItemKinds;
  ExpectItemKinds(kC_SETUP_DIALOG, 29,
                  {{1, kQX_DITL_KIND_BUTTON},   {3, kQX_DITL_KIND_BUTTON},   {6, kQX_DITL_KIND_CHECKBOX},
                   {12, kQX_DITL_KIND_CHECKBOX}, {16, kQX_DITL_KIND_CHECKBOX}, {17, kQX_DITL_KIND_CHECKBOX},
                   {19, kQX_DITL_KIND_CHECKBOX}, {22, kQX_DITL_KIND_CHECKBOX}, {27, kQX_DITL_KIND_CHECKBOX},
                   {28, kQX_DITL_KIND_CHECKBOX}, {29, kQX_DITL_KIND_CHECKBOX}, {11, kQX_DITL_KIND_RADIO},
                   {20, kQX_DITL_KIND_RADIO},    {21, kQX_DITL_KIND_RADIO},    {23, kQX_DITL_KIND_RADIO},
                   {24, kQX_DITL_KIND_RADIO},    {25, kQX_DITL_KIND_RADIO},    {7, kQX_DITL_KIND_USER},
                   {8, kQX_DITL_KIND_USER},      {9, kQX_DITL_KIND_USER},      {10, kQX_DITL_KIND_USER},
                   {4, kQX_DITL_KIND_USER},      {5, kQX_DITL_KIND_USER},      {13, kQX_DITL_KIND_USER},
                   {14, kQX_DITL_KIND_USER},     {15, kQX_DITL_KIND_USER}});
  ExpectItemKinds(kC_CONTYPE_DIALOG, 10,
                  {{1, kQX_DITL_KIND_BUTTON},
                   {2, kQX_DITL_KIND_BUTTON},
                   {4, kQX_DITL_KIND_USER},
                   {6, kQX_DITL_KIND_BUTTON},
                   {8, kQX_DITL_KIND_BUTTON},
                   {10, kQX_DITL_KIND_BUTTON}});
  ExpectItemKinds(kC_PORT_PANEL_DITL, 4, {{1, kQX_DITL_KIND_USER}, {3, kQX_DITL_KIND_BUTTON}, {4, kQX_DITL_KIND_BUTTON}});
}

}  // namespace
