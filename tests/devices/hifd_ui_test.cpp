// The HID driver's settings window as the user works it: made from the program's resources
// with the keyboard and a joystick fed through a pipe, a control assigned to an action by a
// double click on the action's cell and by a drop on it (clicks and the drop injected), the
// cells and the tree's texts, the picture. A pane-like registrant offers its actions through
// the registration calls a device pane makes, and the joystick's events reach them.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include "../widgets/dialog_fixture.h"
#include "clock.h"
#include "qx_async.h"
#include "qx_drag.h"
#include "fixed_clock.h"
#include "golden_png.h"
#include "hid.h"
#include "hifd.h"
#include "mpr_pane.h"
#include "qx_view_layer.h"
#include "qx_widgets.h"
#include "wm.h"

namespace {

// A transport pane's part in the driver: it offers its actions when it opens and takes them
// back when it closes, and counts what reached it.
struct TransportPane {
  enum : u16 { kPlay = 1, kStop = 2, kShuttle = 3 };
  explicit TransportPane(const char *deviceName) {
    Str255 owner;
    pstr::set(owner, deviceName);
    HIFD_ADD_NEEDS(owner, QXP("Play"), kPlay, kHIFD_CONTROL_BUTTON, Heard, this);
    HIFD_ADD_NEEDS(owner, QXP("Stop"), kStop, kHIFD_CONTROL_BUTTON, Heard, this);
    HIFD_ADD_NEEDS(owner, QXP("Shuttle"), kShuttle, kHIFD_CONTROL_KNOB, Heard, this);
  }
  ~TransportPane() { HIFD_REMOVE_NEEDS(Heard, this); }
  static int Heard(f32 value, HIFD_CONTROL *, u32 action, void *owner) {
    auto *pane = static_cast<TransportPane *>(owner);
    if (action == kPlay && value != 0) ++pane->plays;
    if (action == kStop && value != 0) ++pane->stops;
    if (action == kShuttle) pane->speed = value;
    return 0;
  }
  int plays = 0, stops = 0;
  f32 speed = 0;
};

class HifdWindow : public widgets_test::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    ap.running = 1;  // the properties dialog runs its modal loop while the program runs
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<HID_ELEMENT> stick = {{kHID_EV_ABS, ABS_X, 0, 255}, {kHID_EV_ABS, ABS_Y, 0, 255}};
    for (u16 b = 0; b < 4; ++b) stick.push_back({kHID_EV_KEY, u16(BTN_TRIGGER + b), 0, 1});
    HID_TEST_ADD_DEVICE("Stick", stick, fds[0]);
    writer_ = fds[1];
    static HifdWindow *self;
    self = this;
    HIFD_UI_PROCS procs{};
    procs.alert = [](ConstStringPtr t) { self->alerts_.push_back(pstr::text(t)); };
    HIFD_SET_UI_PROCS(&procs);
    N_TV_PROCS tv{};
    tv.dropTarget = [](QX_WINDOW *w, s16 index, u32 flavor) { self->targets_.push_back({w, index, flavor}); };
    tv.drag = [](QX_WINDOW *, s16, u32 flavor, const void *data, u32 size, const Rect *) -> s32 {
      self->dragged_.assign(static_cast<const u8 *>(data), static_cast<const u8 *>(data) + size);
      self->dragFlavor_ = flavor;
      return 1;
    };
    N_TV_SET_PROCS(&tv);
    ASSERT_TRUE(HIFD_INIT(kHIFD_INIT_KEYBOARD | kHIFD_INIT_USB));
    window_ = gHIFD->window;
    ASSERT_NE(window_, nullptr);
    // The shown window's update, as the loop's next pass would handle it.
    WM_DRAW_DUE(window_->view->window);
    QX_VIEW_SET_POS_EXTENDED(window_->view, 20, 20, 0);
    QX_VIEW_SET_SIZE(window_->view, 640, 440, 0);
  }
  void TearDown() override {
    pane_.reset();
    _HIFD_TEST_RESET();
    N_TV_SET_PROCS(nullptr);
    HIFD_SET_UI_PROCS(nullptr);
    close(writer_);
    HID_TEST_RESET();
    _N_RV_KILL();
    DialogTest::TearDown();
  }
  HIFD_DEVICE *Device(const char *name) {
    for (HIFD_DEVICE *d : gHIFD->devices)
      if (pstr::text(d->name) == name) return d;
    return nullptr;
  }
  HIFD_CONTROL *Control(const char *device, const char *name) {
    HIFD_DEVICE *d = Device(device);
    if (d)
      for (HIFD_CONTROL *k : d->controls)
        if (pstr::text(k->name) == name) return k;
    ADD_FAILURE() << device << "." << name;
    return nullptr;
  }
  void SelectInTree(HIFD_CONTROL *k) {
    N_TV_ITEM *parent = k->item->parent;
    for (N_TV_ITEM *p = parent; p; p = p->parent) {
      u8 one = 1;
      N_TV_SET_ITEM_PROPERTY(gHIFD->tree, p, kN_TV_ITEM_OPENED, &one, 1);
    }
    N_TV_BUILD_ARRAY(gHIFD->tree);
    _N_TV_SELECT_ROW(gHIFD->tree, k->item->row, 1);
    ASSERT_EQ(N_TV_GET_SELECTED(gHIFD->tree), k->item);
  }
  // The middle of a cell of the action list, local to the window.
  Point Cell(u32 row, u16 column) {
    const Rect r = N_RV_GETITEMRECT(&gHIFD->list, 0, 0, column, row);
    return Point{s16((r.top + r.bottom) / 2), s16((r.left + r.right) / 2)};
  }
  void DoubleClick(Point p) {
    for (u8 count = 1; count <= 2; ++count) {
      ap.clickCount = count;
      const Point at = Screen(window_, p.v, p.h);
      WM_INJECT_MOUSE_UP(at);
      _QX_VIEW_SYSTEM_EVENT_MAC(1, kWM_IN_CONTENT, window_->view->window, at);
    }
    ap.clickCount = 1;
  }
  // Drags the control from the tree onto a cell of the action list and lets the drop be
  // delivered, through the drag layer and the tree's drag procs as the program has them.
  void DragOnto(HIFD_CONTROL *k, Point cell) {
    const N_TV_PROCS fakes = _N_TV_PROCS();
    QX_WIDGETS_INSTALL();
    _N_TV_PROCS().dropTarget(window_, kHIFD_ELEM_LIST, kHIFD_ITEM_CONTROL);  // as the window's open does
    SelectInTree(k);
    LOOP_EVENT left;
    while (LOOP_RECEIVE_NEXT_EVENT(0, &left) == kLOOP_OK) {
    }  // the releases of the clicks before
    const Point at = Screen(window_, cell.v, cell.h);
    WM_INJECT_MOUSE_MOVE(Point{s16(at.v - 2), at.h});
    WM_INJECT_MOUSE_UP(at);
    _N_TV_PANE_DRAG_PROC(&gHIFD->tree->rv);
    _QX_ASYNC_TASKS();
    N_TV_SET_PROCS(&fakes);
  }
  // A drop list as the drag layer delivers it, naming a control by its address.
  s32 DropAddress(const void *address, u32 row, s16 column) {
    QX_DROP_ITEM item;
    item.flavor = kHIFD_ITEM_CONTROL;
    item.data = &address;
    item.size = sizeof address;
    item.row = row;
    item.column = column;
    item.count = 1;
    return _HIFD_UI_HOOK(window_, kQX_WIND_MSG_DROP, 1, kHIFD_ELEM_LIST, nullptr, &item, gHIFD);
  }
  void Send(u16 type, u16 code, s32 value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    ASSERT_EQ(write(writer_, &e, sizeof e), ssize_t(sizeof e));
  }
  u32 RowOf(const char *action) {
    for (u32 r = 0; r < gHIFD->needs.size(); ++r)
      if (pstr::text(gHIFD->needs[r].name) == std::string("Stick Deck - ") + action) return r;
    ADD_FAILURE() << action;
    return 0;
  }

  struct Target {
    QX_WINDOW *window;
    s16 index;
    u32 flavor;
  };
  QX_WINDOW *window_ = nullptr;
  int writer_ = -1;
  std::unique_ptr<TransportPane> pane_;
  std::vector<std::string> alerts_;
  std::vector<Target> targets_;
  std::vector<u8> dragged_;
  u32 dragFlavor_ = 0;
};

TEST_F(HifdWindow, TheWindowShowsTheDevicesAndTheActionsOfAPane) {
  EXPECT_EQ(window_->windowId, kHIFD_WINDOW_ID);
  EXPECT_TRUE(QX_VIEW_IS_VISIBLE(window_->view));
  Str255 title{};
  QX_WIND_GET_PROPERTY(window_, kQX_WIND_PROP_TITLE, title);
  EXPECT_EQ(pstr::text(title), "HIFD Control");
  ASSERT_EQ(targets_.size(), 1u);
  EXPECT_EQ(targets_[0].index, kHIFD_ELEM_LIST);
  EXPECT_EQ(targets_[0].flavor, kHIFD_ITEM_CONTROL);
  ASSERT_NE(gHIFD->tree, nullptr);
  ASSERT_NE(gHIFD->usbGroup, nullptr);
  EXPECT_EQ(Device("Stick")->item->parent, gHIFD->usbGroup);

  pane_ = std::make_unique<TransportPane>("Stick Deck");
  EXPECT_EQ(gHIFD->list.rowCount, 3u) << "the list follows each registration";
  EXPECT_EQ(_HIFD_UI_CELL_TEXT(0, 0), "Stick Deck - Play");
  EXPECT_EQ(_HIFD_UI_CELL_TEXT(0, 1), "-");

  HIFD_CONTROL *x = Control("Stick", "X"), *trigger = Control("Stick", "Button 1");
  x->raw = 127;
  x->centre = 127;
  EXPECT_EQ(_HIFD_UI_CONTROL_TEXT(trigger, 1), "Released");
  EXPECT_EQ(_HIFD_UI_CONTROL_TEXT(trigger, 2), "[RANGE = On - Off]");
  EXPECT_EQ(_HIFD_UI_CONTROL_TEXT(x, 2), "[RANGE = 0 <-> +255 C=127]");
  EXPECT_EQ(_HIFD_UI_CONTROL_TEXT(x, 3), "127");
  HIFD_CONTROL *shuttle = Device("Keyboard")->shuttle;
  EXPECT_EQ(_HIFD_UI_CONTROL_TEXT(shuttle, 2), "[CENTERED][CENTER][RANGE = -15 <-> +15 C=0]");
  EXPECT_EQ(_HIFD_UI_CONTROL_TEXT(shuttle, 1), "0.00");

  pane_.reset();
  EXPECT_EQ(gHIFD->list.rowCount, 0u) << "a pane that closes takes its rows";
}

TEST_F(HifdWindow, ADoubleClickAndADropAssignControlsAndThePanesActionsFire) {
  pane_ = std::make_unique<TransportPane>("Stick Deck");
  HIFD_CONTROL *trigger = Control("Stick", "Button 1"), *x = Control("Stick", "X");
  HIFD_CONTROL *second = Control("Stick", "Button 2"), *key = Control("Keyboard", "P");
  const u32 play = RowOf("Play"), stop = RowOf("Stop"), speed = RowOf("Shuttle");

  // A double click on "Main Control" of Play with the trigger selected in the tree.
  SelectInTree(trigger);
  DoubleClick(Cell(play, 1));
  EXPECT_EQ(_HIFD_UI_CELL_TEXT(play, 1), "Stick.Button 1");
  EXPECT_EQ(gHIFD->savePending, 1);
  // A knob is not a modifier, a button is no shuttle.
  SelectInTree(x);
  DoubleClick(Cell(play, 2));
  EXPECT_EQ(_HIFD_UI_CELL_TEXT(play, 2), "-");
  DoubleClick(Cell(speed, 1));
  EXPECT_EQ(_HIFD_UI_CELL_TEXT(speed, 1), "Stick.X");

  // Drops: a key on the shuttle is refused, the second button on Stop taken, and then a
  // modifier for Stop. The button is dragged out of the tree with the mouse, the key's drops
  // are the lists the drag layer delivers.
  EXPECT_EQ(DropAddress(key, speed, 1), 0);
  EXPECT_EQ(_HIFD_UI_CELL_TEXT(speed, 1), "Stick.X");
  DragOnto(second, Cell(stop, 1));
  EXPECT_EQ(_HIFD_UI_CELL_TEXT(stop, 1), "Stick.Button 2");
  EXPECT_FALSE(QX_DRAG_DRAGGING());
  EXPECT_EQ(DropAddress(key, stop, 2), 1);
  EXPECT_EQ(_HIFD_UI_CELL_TEXT(stop, 2), "Keyboard.P");
  EXPECT_EQ(DropAddress(&alerts_, stop, 3), 0) << "an address that names no control is refused";
  EXPECT_EQ(DropAddress(key, u32(gHIFD->needs.size()), 3), 0) << "below the last row";
  EXPECT_EQ(_HIFD_UI_CELL_TEXT(stop, 3), "-");

  _HIFD_IDLE();  // apply and save
  Send(EV_KEY, BTN_TRIGGER, 1);
  Send(EV_ABS, ABS_X, 255);
  Send(EV_KEY, BTN_TRIGGER + 1, 1);
  Send(EV_SYN, SYN_REPORT, 0);
  _HIFD_IDLE();
  EXPECT_EQ(pane_->plays, 1);
  EXPECT_EQ(pane_->speed, 1.0f);
  EXPECT_EQ(pane_->stops, 0) << "its modifier, the P key, is up";

  // Option held: a double click clears the cell, and the last cell takes the link with it.
  modifiers = kQX_MOD_OPTION;
  DoubleClick(Cell(stop, 2));
  EXPECT_EQ(_HIFD_UI_CELL_TEXT(stop, 2), "-");
  EXPECT_EQ(_HIFD_UI_CELL_TEXT(stop, 1), "Stick.Button 2");
  const size_t links = gHIFD->links.size();
  DoubleClick(Cell(stop, 1));
  modifiers = 0;
  EXPECT_EQ(gHIFD->links.size(), links - 1);
  for (u16 c = 1; c <= 4; ++c) EXPECT_EQ(_HIFD_UI_CELL_TEXT(stop, c), "-");

  SelectInTree(trigger);
  N_RV_REDRAW(&gHIFD->list);
  N_TV_DRAW(gHIFD->tree);
  QX_WIND_UPDATE(window_);
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/devices/golden/hifd_window.png"));
}

TEST_F(HifdWindow, TheTreeDragsItsControlsAndTheWindowKeepsItsLeastSize) {
  HIFD_CONTROL *trigger = Control("Stick", "Button 1");
  SelectInTree(trigger);
  Rect bounds{};
  EXPECT_EQ(_HIFD_UI_TV(gHIFD->tree, kN_TV_MSG_DRAG_START, trigger->item, trigger, nullptr, &bounds, window_, gHIFD), 2);
  EXPECT_EQ(dragFlavor_, kHIFD_ITEM_CONTROL);
  ASSERT_EQ(dragged_.size(), sizeof(void *));
  HIFD_CONTROL *carried = nullptr;
  std::memcpy(&carried, dragged_.data(), sizeof carried);
  EXPECT_EQ(carried, trigger);
  u32 mask = 0;
  EXPECT_EQ(_HIFD_UI_TV(gHIFD->tree, kN_TV_MSG_CONTEXT_SETUP, trigger->item, trigger, nullptr, nullptr, &mask, gHIFD),
            kN_TV_REPLY_USE_MASK);
  EXPECT_EQ(mask, 0xB80u);

  u16 w = 50, h = 50;
  ASSERT_NE(window_->sizeHook, nullptr);
  window_->sizeHook(window_, &w, &h);
  EXPECT_GE(w, 120);
  EXPECT_GE(h, 300);

  // A device that goes takes its tree items with it; the rest of the tree stays.
  HIFD_DEVICE *stick = Device("Stick");
  HIFD_REMOVE_DEVICE(&stick);
  EXPECT_EQ(stick, nullptr);
  EXPECT_EQ(Device("Stick"), nullptr);
  ASSERT_NE(gHIFD->usbGroup, nullptr);
  EXPECT_EQ(gHIFD->usbGroup->children, nullptr);
  N_TV_DRAW(gHIFD->tree);

  QX_WIND_HIT_CLOSEBOX(window_);
  EXPECT_FALSE(QX_VIEW_IS_VISIBLE(window_->view)) << "closed: hidden";
  EXPECT_EQ(gHIFD->window, window_) << "and kept";
}

TEST_F(HifdWindow, TheTreeOpensAControlsPropertiesAndOkStoresThem) {
  HIFD_CONTROL *x = Control("Stick", "X");
  x->raw = 200;
  HIFD_SET_UI_PROCS(nullptr);
  _HIFD_INSTALL_DIALOGS();  // the program's dialog
  SelectInTree(x);
  std::string shownMinimum, shownDeadZone;
  HIFD_CONTROL *a = Control("Keyboard", "A"), *f1 = Control("Keyboard", "F1");
  s32 typedA = -1, typedF1 = -1;
  Then(kHIFD_PROPERTIES_DIALOG, [&](QX_WINDOW *w) {
    // Typing into a text field is no key press of the driver's, except the function keys.
    ASSERT_NE(QX_TEXTED_GET_THE_ONE(nullptr), nullptr);
    for (auto [c, vk] : {std::pair<u8, u8>{'a', 0}, std::pair<u8, u8>{16, 122}}) {
      QX_EVENT_RECORD e{};
      e.what = kQX_EVENT_KEY_DOWN;
      e.message = u32(c) | (u32(vk) << 8);
      QX_EVENT_RECORD *p = &e;
      _HIFD_KEY_OSHOOK(&p, nullptr);
    }
    typedA = a->raw;
    typedF1 = f1->raw;
    shownMinimum = FieldText(w, 3);
    shownDeadZone = FieldText(w, 5);
    EXPECT_EQ(Title(w, 9), "Control Properties:");
    ClickItem(w, 6);  // centred
    ClickItem(w, 11);  // jog, and again: off
    ClickItem(w, 11);
    QX_ELEMENT_SETVAL_BY_TYPE(w, 3, kQX_VALTYPE_PSTRING, const_cast<u8 *>(QXP("-20").b));
    QX_ELEMENT_SETVAL_BY_TYPE(w, 5, kQX_VALTYPE_PSTRING, const_cast<u8 *>(QXP("99999").b));
    ClickItem(w, 1);
  });
  EXPECT_EQ(_HIFD_UI_TV(gHIFD->tree, kN_TV_MSG_OPEN, x->item, x, nullptr, nullptr, nullptr, gHIFD), 2);
  EXPECT_EQ(typedA, 0);
  EXPECT_EQ(typedF1, 1);
  EXPECT_EQ(shownMinimum, "0");
  EXPECT_EQ(shownDeadZone, "0");
  HIFD_PROPERTIES *p = _HIFD_FIND_PROPERTIES(x->id);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flags, kHIFD_PROP_CENTERED);
  EXPECT_EQ(p->minimum, -20);
  EXPECT_LE(p->deadZone, kHIFD_PROP_LIMIT) << "bounded as the field is";
  EXPECT_EQ(x->hasProperties, 1);
  EXPECT_EQ(gHIFD->savePending, 1);

  Then(kHIFD_PROPERTIES_DIALOG, [&](QX_WINDOW *w) {
    ClickItem(w, 7);
    ClickItem(w, 2);  // cancel
  });
  _HIFD_UI_TV(gHIFD->tree, kN_TV_MSG_OPEN, x->item, x, nullptr, nullptr, nullptr, gHIFD);
  EXPECT_EQ(_HIFD_FIND_PROPERTIES(x->id)->flags, kHIFD_PROP_CENTERED) << "cancel changes nothing";
}

// The program's start hands the device panes the driver's registration: a pane's actions
// become needs of the driver under the pane's title.
TEST_F(HifdWindow, DevicePanesOfferTheirActionsThroughTheDriver) {
  HIFD_INSTALL();
  int token = 0;
  auto *pane = reinterpret_cast<MPR_PANE *>(&token);  // never touched until an action fires
  const size_t before = gHIFD->needs.size();
  ASSERT_TRUE(_MPR_PANE_HIFD_REGISTER(pane, QXP("Deck")));
  u32 count = 0;
  MPR_PANE_HID_ACTIONS(&count);
  EXPECT_EQ(gHIFD->needs.size(), before + count);
  MPR_PANE_SET_HID_PROCS(nullptr);
}

}  // namespace
