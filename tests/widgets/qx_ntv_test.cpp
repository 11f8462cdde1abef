// Tree views on a window of the headless window server, with the application's resources:
// scripted cases of opening and closing, deleting, dragging to reorder and the owner's
// replies, the context menu's entries, the button column and the drawn picture.
#include "qx_ntv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../gui/window_fixture.h"
#include "app_widgets.h"
#include "golden_png.h"
#include "pstr.h"
#include "qx_appearance.h"
#include "qx_async.h"
#include "qx_ctxtmenu.h"
#include "qx_drag.h"
#include "qx_draw.h"
#include "qx_gui.h"
#include "qx_menus.h"
#include "qx_pane.h"
#include "qx_widgets.h"

namespace {

using gui_test::Item;

// Top, left, bottom, right: the tree gets an area 280 wide and 180 high inside the 300 by 200
// window.
constexpr Rect kHost{10, 10, 190, 290};

// The menu that the fixture's procs fill through an untyped pointer: label and enabled flag, in
// the order appended.
struct Menu {
  std::vector<std::pair<std::string, bool>> entries;
};

// Owner of the tree under test. It answers the tree's messages from replies_ and logs them in
// heard_, while its procs record menu registrations and drags. Build makes the tree, and Rows and
// Heard turn the result into values that are easy to compare.
class TreeView : public gui_test::WindowTest {
 public:  // the scripted cases act on the fixture
  void SetUp() override {
    WindowTest::SetUp();
    res_ = widgets_test::OpenAppWidgets();
    ASSERT_GT(res_, 0);
    // The procs are lambdas without captures and get no user pointer, so they reach the fixture
    // through this static. It must be set before one of them runs.
    current_ = this;
    N_TV_PROCS procs{};
    procs.contextRegister = [](QX_WINDOW *w, s16) { current_->registered_.push_back(w); };
    procs.contextUnregister = [](QX_WINDOW *w) { std::erase(current_->registered_, w); };
    procs.menuClear = [](void *m) { static_cast<Menu *>(m)->entries.clear(); };
    procs.menuAppend = [](void *m, ConstStringPtr label, u8 enabled) {
      static_cast<Menu *>(m)->entries.emplace_back(pstr::text(label), enabled != 0);
    };
    procs.drag = [](QX_WINDOW *, s16, u32 flavor, const void *, u32 size, const Rect *) -> s32 {
      current_->drags_.push_back(flavor == kN_TV_SWAP_FLAVOR && size == 3);
      return 1;
    };
    // Installed before any tree exists, because a page registers its context menu through these
    // procs while it is being made.
    N_TV_SET_PROCS(&procs);
    window_ = MakeWindow(kQX_VIEW_KIND_DOCUMENT, nullptr, {Item{kQX_ELEM_KIND_USER_ITEM, 1, kHost}});
    ASSERT_NE(window_, nullptr);
    QX_VIEW_SET_SIZE(window_->view, 300, 200, 0);
    QX_WIND_SHOW(window_);
  }
  void TearDown() override {
    // The tree goes first, while the procs and current_ are still in place, since its page
    // unregisters the menu through them. The check on registered_ below depends on that.
    if (tv_) N_TV_KILL(tv_);
    EXPECT_TRUE(registered_.empty()) << "the page's context menu stays registered";
    N_TV_SET_PROCS(nullptr);
    current_ = nullptr;
    widgets_test::CloseAppWidgets(res_);
    WindowTest::TearDown();
  }

  // Logs the message before choosing a reply, so even unanswered messages show up in heard_. Names
  // come from a lookup by pointer and the item itself is not read, which also suits messages about
  // deletion. Without an entry in replies_ the answer is 0.
  static s32 Callback(N_TREEVIEW *, s32 message, N_TV_ITEM *item, void *, void *, void *, void *p3, void *user) {
    auto *self = static_cast<TreeView *>(user);
    self->heard_.push_back({message, item ? self->NameOf(item) : ""});
    if (message == kN_TV_MSG_DRAW_CELL && item && p3 && *static_cast<s16 *>(p3) == 0) {
      QX_GDI *gdi = N_RV_GET_GDI(&self->tv_->rv);
      Str255 s;
      pstr::set(s, self->NameOf(item));
      DRW_STRING(gdi, s);
    }
    // With a mask set, the entries' state comes from the mask instead of the selection. Without
    // one the message falls through to the reply table.
    if (message == kN_TV_MSG_CONTEXT_SETUP && self->mask_) {
      *static_cast<u32 *>(p3) = *self->mask_;
      return kN_TV_REPLY_USE_MASK;
    }
    if (message == kN_TV_MSG_DRAW_ICON) return kN_TV_REPLY_FOLDER_ICON;
    auto it = self->replies_.find(message);
    return it == self->replies_.end() ? 0 : it->second;
  }

  // A, with a1 and a2 (which holds a21), then B and C at the top level.
  void Build(u32 flags = 0) {
    tv_ = N_TV_NEW(window_, 1, QXP("Devices"), 0, 0, Callback, flags | kN_TV_FLAG_FOLDER_ICONS, this);
    ASSERT_NE(tv_, nullptr);
    A = N_TV_ADD_ITEM(tv_, nullptr, nullptr, 0, 1);
    a1 = N_TV_ADD_ITEM(tv_, A, nullptr, 0, 2);
    a2 = N_TV_ADD_ITEM(tv_, A, nullptr, 0, 3);
    a21 = N_TV_ADD_ITEM(tv_, a2, nullptr, 0, 4);
    B = N_TV_ADD_ITEM(tv_, nullptr, nullptr, 0, 5);
    C = N_TV_ADD_ITEM(tv_, nullptr, nullptr, 1, 6);
    // Filled after the items are added, so messages sent during the adding are logged without
    // these names. The log is cleared below for that reason too.
    names_ = {{A, "A"}, {a1, "a1"}, {a2, "a2"}, {a21, "a21"}, {B, "B"}, {C, "C"}};
    EXPECT_EQ(N_TV_GET_SELECTED(tv_), A) << "a list that gets its first rows selects the first";
    // Adding the first rows selected A. Dropping that selection and the log gives each test the
    // same start: nothing selected, nothing heard.
    N_RV_SELECT_NONE(&tv_->rv, 0);
    heard_.clear();
  }
  std::string NameOf(N_TV_ITEM *item) const {
    auto it = names_.find(item);
    return it == names_.end() ? "?" : it->second;
  }
  // The visible rows, each indented by its level, and the selected one in brackets.
  std::string Rows() const {
    std::string out;
    // The selection is read once and compared by pointer. Brackets go around the dots as well, so
    // a selected C at level 1 prints as "[.C]", and a21 at level 2 as "..a21".
    N_TV_ITEM *sel = N_TV_GET_SELECTED(tv_);
    for (const N_TV_VISIBLE &v : tv_->visible) {
      if (!out.empty()) out += ' ';
      std::string n = std::string(v.level, '.') + NameOf(v.item);
      out += v.item == sel ? "[" + n + "]" : n;
    }
    EXPECT_EQ(tv_->rv.rowCount, tv_->visible.size()) << "the row view follows the visible list";
    return out;
  }
  // Without arguments it returns everything except the two drawing messages, whose number depends
  // on redraws. With arguments it keeps just the listed messages, still in the order heard.
  std::vector<s32> Heard(std::initializer_list<s32> only = {}) const {
    std::vector<s32> out;
    for (auto &h : heard_)
      if (only.size() == 0 ? (h.first != kN_TV_MSG_DRAW_ICON && h.first != kN_TV_MSG_DRAW_CELL)
                           : std::find(only.begin(), only.end(), h.first) != only.end())
        out.push_back(h.first);
    return out;
  }
  std::vector<std::string> DeletedOrder() const {
    std::vector<std::string> out;
    for (auto &h : heard_)
      if (h.first == kN_TV_MSG_ITEM_DELETED) out.push_back(h.second);
    return out;
  }
  // Sets an opened property to 1 as a one-byte value. The recursive property goes the same way but
  // opens the descendants with children too.
  void Open(N_TV_ITEM *item, u16 prop = kN_TV_ITEM_OPENED) {
    u8 one = 1;
    ASSERT_TRUE(N_TV_SET_ITEM_PROPERTY(tv_, item, prop, &one, 1));
  }
  void Select(N_TV_ITEM *item) { _N_TV_SELECT_ROW(tv_, item->row, 0); }
  // Hands the pane hook the swap message directly, without mouse or drag layer. The target row
  // comes first in the record, the dragged row second. Only row numbers travel, so both items must
  // be visible.
  void Swap(N_TV_ITEM *from, N_TV_ITEM *to) {
    QX_DRAG_SWAP rows{to->row, from->row};
    _N_TV_PANE_HOOK(tv_->window, kQX_WIND_MSG_SWAP, s16(from->row), kN_TV_LIST, nullptr, &rows, tv_);
  }
  // The global point over a visible row of the list.
  Point OverRow(u32 row) const {
    // Aims 3 below the row's top edge and 60 in from the left. Row 2 starts two row heights below
    // the top of the list, which holds while the list is not scrolled.
    const Rect r = tv_->rv.rowRect;
    return Screen(window_, s16(r.top + s16(row * tv_->rowHeight) + 3), s16(r.left + 60));
  }

  static inline TreeView *current_ = nullptr;
  s16 res_ = -1;
  QX_WINDOW *window_ = nullptr;
  N_TREEVIEW *tv_ = nullptr;
  N_TV_ITEM *A{}, *a1{}, *a2{}, *a21{}, *B{}, *C{};
  std::map<N_TV_ITEM *, std::string> names_;
  // Message and item name in order of arrival; the name is empty when the message had no item. It
  // lives in the fixture, so it can still be read after the tree is killed.
  std::vector<std::pair<s32, std::string>> heard_;
  // The owner's answer for each message; a message that is not listed gets 0.
  std::map<s32, s32> replies_;
  // Borrowed, not owned: what it points to must live until the menu setup has run. Null leaves the
  // choice to the tree.
  const u32 *mask_ = nullptr;
  std::vector<QX_WINDOW *> registered_;
  // One entry per call of the drag proc, true when the drag carried the row flavor with 3 bytes of
  // data.
  std::vector<bool> drags_;
};

TEST_F(TreeView, ThePageOpensWithItsListAndRegistersItsMenuForItsOwnWindow) {
  Build();
  ASSERT_NE(tv_->window, nullptr);
  EXPECT_EQ(tv_->window->windowId, kN_TV_PAGE_KEY);
  EXPECT_EQ(registered_, std::vector<QX_WINDOW *>{tv_->window});
  EXPECT_EQ(Rows(), "A B C");
  EXPECT_EQ(N_TV_GET_SELECTED(tv_), nullptr);
  // Copied out because tv_ cannot be read after the kill.
  QX_WINDOW *page = tv_->window;
  N_TV_KILL(tv_);
  // Keeps TearDown from killing the same tree again.
  tv_ = nullptr;
  EXPECT_FALSE(QX_WIND_EXISTS(page));
  EXPECT_EQ(DeletedOrder(), (std::vector<std::string>{"a1", "a21", "a2", "A", "B", "C"}))
      << "every item is deleted, descendants before their ancestor";
}

// One script: act runs on a freshly built tree with these replies, then the rows and the messages
// heard are compared. Messages caused by preparation count too unless act clears the log.
struct Case {
  const char *name;
  std::map<s32, s32> replies;
  std::function<void(TreeView &)> act;
  std::string rows;             // visible rows after, the selection in brackets
  std::vector<s32> heard;       // owner messages, drawing left out
};

class TreeCases : public TreeView {
 protected:
  // Each case gets its own tree on the shared window. Killing it sends deletion messages, so names
  // and log are cleared afterwards, and no pointer to a freed item stays in names_ for the next
  // case.
  void Run(const Case &c) {
    SCOPED_TRACE(c.name);
    Build();
    replies_ = c.replies;
    c.act(*this);
    EXPECT_EQ(Rows(), c.rows);
    EXPECT_EQ(Heard(), c.heard);
    N_TV_KILL(tv_);
    tv_ = nullptr;
    names_.clear();
    heard_.clear();
  }
};

TEST_F(TreeCases, Scripted) {
  const std::vector<Case> cases = {
      {"opening one item shows its children", {}, [](TreeView &t) { t.Open(t.A); }, "A .a1 .a2 B C",
       {kN_TV_MSG_OPENED}},
      {"a recursive open opens every item with children", {},
       [](TreeView &t) { t.Open(t.A, kN_TV_ITEM_OPENED_RECURSIVE); }, "A .a1 .a2 ..a21 B C",
       {kN_TV_MSG_OPENED, kN_TV_MSG_OPENED_RECURSIVE}},
      {"an item with children is not deleted alone", {},
       [](TreeView &t) { EXPECT_FALSE(N_TV_DELETE_ITEM(t.tv_, t.A, 0, 1)); }, "A B C", {}},
      {"deleting with children tells of descendants first", {},
       [](TreeView &t) {
         t.Open(t.A);
         // C is selected so that the selection outlives the deletion. Its row moves from 4 to 1,
         // and the owner hears one selection change although the item is the same.
         t.Select(t.C);
         t.heard_.clear();
         EXPECT_TRUE(N_TV_DELETE_ITEM(t.tv_, t.A, 1, 1));
         EXPECT_EQ(t.DeletedOrder(), (std::vector<std::string>{"a1", "a21", "a2", "A"}));
       },
       "B [C]",
       {kN_TV_MSG_ITEM_DELETED, kN_TV_MSG_ITEM_DELETED, kN_TV_MSG_ITEM_DELETED, kN_TV_MSG_ITEM_DELETED,
        kN_TV_MSG_SELECTION_CHANGED}},
      {"deleting the selected item leaves no selection", {},
       [](TreeView &t) {
         t.Select(t.B);
         t.heard_.clear();
         EXPECT_TRUE(N_TV_DELETE_ITEM(t.tv_, t.B, 0, 1));
       },
       "A C", {kN_TV_MSG_ITEM_DELETED, kN_TV_MSG_SELECTION_LOST}},
      {"the delete button deletes the whole subtree on reply 5",
       {{kN_TV_MSG_DELETE_REQUEST, kN_TV_REPLY_DELETE_TREE}},
       [](TreeView &t) {
         t.Select(t.A);
         t.heard_.clear();
         // Hits the delete button through the hook. The tree first asks the owner, and the reply
         // from the table decides how much is deleted.
         _N_TV_PANE_HOOK(t.tv_->window, kQX_WIND_MSG_ELEMENT_HIT, 0, kN_TV_BUTTON5, nullptr, nullptr, t.tv_);
       },
       "B C",
       {kN_TV_MSG_DELETE_REQUEST, kN_TV_MSG_ITEM_DELETED, kN_TV_MSG_ITEM_DELETED, kN_TV_MSG_ITEM_DELETED,
        kN_TV_MSG_ITEM_DELETED, kN_TV_MSG_SELECTION_LOST}},
      {"reply 4 keeps an item with children", {{kN_TV_MSG_DELETE_REQUEST, kN_TV_REPLY_DELETE_LEAF}},
       [](TreeView &t) {
         t.Select(t.A);
         t.heard_.clear();
         // A has children, so the leaf reply deletes nothing and the request is the one message
         // heard.
         _N_TV_PANE_HOOK(t.tv_->window, kQX_WIND_MSG_ELEMENT_HIT, 0, kN_TV_BUTTON5, nullptr, nullptr, t.tv_);
       },
       "[A] B C", {kN_TV_MSG_DELETE_REQUEST}},
      {"dragging a row before another inserts it there", {{kN_TV_MSG_ITEM_DROPPED, kN_TV_REPLY_INSERT_BEFORE}},
       [](TreeView &t) { t.Swap(t.C, t.A); }, "[C] A B",
       {kN_TV_MSG_ITEM_DROPPED, kN_TV_MSG_SELECTION_CHANGED, kN_TV_MSG_SELECTION_CHANGED}},
      {"dragging into a closed item selects that item", {{kN_TV_MSG_ITEM_DROPPED, kN_TV_REPLY_MOVE_INTO}},
       [](TreeView &t) {
         t.Swap(t.B, t.A);
         // A stays closed, so B has no visible row and its new place must be checked through its
         // links. The selection falls to A, the nearest row that can show it.
         EXPECT_EQ(t.B->parent, t.A);
         EXPECT_EQ(t.B->level, 1);
       },
       "[A] C", {kN_TV_MSG_ITEM_DROPPED, kN_TV_MSG_SELECTION_CHANGED}},
      {"dragging into an open item selects the moved one", {{kN_TV_MSG_ITEM_DROPPED, kN_TV_REPLY_MOVE_INTO}},
       [](TreeView &t) {
         t.Open(t.A);
         t.heard_.clear();
         // C becomes the last child, after a1 and a2, and is visible because A is open.
         t.Swap(t.C, t.A);
       },
       "A .a1 .a2 [.C] B", {kN_TV_MSG_ITEM_DROPPED, kN_TV_MSG_SELECTION_CHANGED}},
      {"a row dropped on itself does nothing", {{kN_TV_MSG_ITEM_DROPPED, kN_TV_REPLY_MOVE_INTO}},
       [](TreeView &t) { t.Swap(t.B, t.B); }, "A B C", {}},
      {"a row dropped on its own child is refused", {{kN_TV_MSG_ITEM_DROPPED, kN_TV_REPLY_MOVE_INTO}},
       [](TreeView &t) {
         t.Open(t.A);
         t.heard_.clear();
         // a2 lies below A, so the move would make A its own descendant. The tree refuses without
         // asking the owner, hence no drop message. The direct call uses a21, which has no visible
         // row, and adds the second refusal.
         t.Swap(t.A, t.a2);
         EXPECT_FALSE(N_TV_MOVE_ITEM(t.tv_, t.A, t.a21)) << "nor may it be moved there by call";
       },
       "A .a1 .a2 B C", {kN_TV_MSG_ILLEGAL_MOVE, kN_TV_MSG_ILLEGAL_MOVE}},
      {"an unanswered drop changes nothing", {}, [](TreeView &t) { t.Swap(t.C, t.A); }, "A B C",
       {kN_TV_MSG_ITEM_DROPPED}},
      {"the right arrow opens a closed leaf without changing the list", {},
       [](TreeView &t) {
         // The list needs the focus before the key is sent.
         QX_WIND_SETFOCUS(t.tv_->window, kN_TV_LIST);
         t.Select(t.B);
         t.heard_.clear();
         // Character 29 is the right arrow. B has no children, so its opened flag changes and the
         // owner is told, but the rows stay as they were.
         _N_TV_PANE_HOOK(t.tv_->window, kQX_WIND_MSG_KEY, 29, 0, nullptr, nullptr, t.tv_);
         EXPECT_EQ(t.B->opened, 1);
       },
       "A [B] C", {kN_TV_MSG_OPENED}},
      {"closing a parent of the selection by its button selects the parent", {},
       [](TreeView &t) {
         t.Open(t.A);
         t.Select(t.a2);
         t.heard_.clear();
         const Rect rows = t.tv_->rv.rowRect;
         // Lands on the button of row 0, which closes A and hides the selected a2. Closing is
         // reported with the same message as opening.
         EXPECT_TRUE(_N_TV_HANDLE_CLICK(t.tv_, Point{s16(rows.top + 2), s16(rows.left + 3)}, 0));
       },
       "[A] B C", {kN_TV_MSG_OPENED, kN_TV_MSG_SELECTION_CHANGED}},
      {"a button click on a leaf changes nothing", {},
       [](TreeView &t) {
         const Rect rows = t.tv_->rv.rowRect;
         // One row height further down is row 1, which is B while A is closed. The click is still
         // reported as handled.
         const s16 v = s16(rows.top + t.tv_->rowHeight + 2);  // B
         EXPECT_TRUE(_N_TV_HANDLE_CLICK(t.tv_, Point{v, s16(rows.left + 3)}, 0));
       },
       "A B C", {}},
      {"edit commands reach the owner only while the list has the focus", {},
       [](TreeView &t) {
         t.Select(t.B);
         t.heard_.clear();
         // Moves the focus off the list, so the copy is answered with 0 and does not reach the
         // owner. After the focus returns, the cut gives 1.
         QX_WIND_SETFOCUS(t.tv_->window, 0);
         EXPECT_EQ(_N_TV_PANE_HOOK(t.tv_->window, kQX_WIND_MSG_COPY, 0, 0, nullptr, nullptr, t.tv_), 0);
         QX_WIND_SETFOCUS(t.tv_->window, kN_TV_LIST);
         EXPECT_EQ(_N_TV_PANE_HOOK(t.tv_->window, kQX_WIND_MSG_CUT, 0, 0, nullptr, nullptr, t.tv_), 1);
       },
       "A [B] C", {kN_TV_MSG_CUT}},
  };
  for (const Case &c : cases) Run(c);
}

TEST_F(TreeView, ItemLinksAndLimits) {
  Build();
  N_TV_ITEM *out = nullptr;
  EXPECT_TRUE(N_TV_GET_ITEM_PROPERTY(tv_, B, kN_TV_ITEM_PREV, &out));
  EXPECT_EQ(out, A);
  // Previous links wrap around and next links do not: the first sibling leads back to the last,
  // while the last one's next is null. Walking forward therefore ends by itself, but walking
  // backward needs a check for the first sibling.
  EXPECT_TRUE(N_TV_GET_ITEM_PROPERTY(tv_, A, kN_TV_ITEM_PREV, &out));
  EXPECT_EQ(out, C) << "the first sibling's previous link is the last sibling";
  EXPECT_TRUE(N_TV_GET_ITEM_PROPERTY(tv_, C, kN_TV_ITEM_NEXT, &out));
  EXPECT_EQ(out, nullptr);
  // A null item means the top level here, so its children start at A. It has no level, which is
  // why that query fails further down.
  EXPECT_TRUE(N_TV_GET_ITEM_PROPERTY(tv_, nullptr, kN_TV_ITEM_CHILDREN, &out));
  EXPECT_EQ(out, A);
  EXPECT_EQ(N_TV_GET_ITEM_LIST_HEADER(a2), a1);
  EXPECT_FALSE(N_TV_GET_ITEM_PROPERTY(tv_, nullptr, kN_TV_ITEM_LEVEL, &out));
  EXPECT_FALSE(N_TV_SET_ITEM_PROPERTY(tv_, A, kN_TV_ITEM_LEVEL, &out, 0)) << "read-only";

  N_TV_ITEM *deep = C;
  // C is at level 0, so 31 nested additions reach level 31 and the next one must return null.
  for (int i = 0; i < 31; ++i) deep = N_TV_ADD_ITEM(tv_, deep, nullptr, 0, 0);
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(deep->level, 31);
  EXPECT_EQ(N_TV_ADD_ITEM(tv_, deep, nullptr, 0, 0), nullptr) << "nothing below level 31";
  // The list starts with one column, so 29 more make 30 and the following call fails.
  for (int i = 0; i < 29; ++i) EXPECT_TRUE(N_TV_ADD_COLUMN(tv_, QXP("Col"), 40, 0));
  EXPECT_FALSE(N_TV_ADD_COLUMN(tv_, QXP("One too many"), 40, 0));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(N_TV_ADD_CUSTOM_CTXM_ITEM(tv_, QXP("Custom")));
  EXPECT_FALSE(N_TV_ADD_CUSTOM_CTXM_ITEM(tv_, QXP("Eleventh")));
  u16 columns = 0;
  EXPECT_TRUE(N_TV_GET_PROPERTY(tv_, kN_TV_PROP_COLUMNS, &columns));
  EXPECT_EQ(columns, 30);
}

TEST_F(TreeView, ContextMenuEntriesFollowTheFlagsAndTheSelection) {
  struct MenuCase {
    u32 flags;
    bool select;
    std::vector<std::pair<std::string, bool>> entries;
  };
  // The flag against context menus wins over the others and leaves the menu empty. Without a
  // selection New and Paste stay enabled, while entries that need an item are disabled. Separators
  // are disabled entries and stand just between groups that are present.
  const std::vector<MenuCase> cases = {
      {kN_TV_FLAG_NO_CONTEXT | kN_TV_FLAG_DELETE, true, {}},
      {kN_TV_FLAG_BUTTON4 | kN_TV_FLAG_BUTTON7 | kN_TV_FLAG_EDIT_ENTRIES | kN_TV_FLAG_DELETE, false,
       {{"New", true}, {"Edit", false}, {"-", false}, {"Cut", false}, {"Copy", false}, {"Paste", true},
        {"-", false}, {"Delete", false}, {"-", false}, {"Open", false}}},
      {kN_TV_FLAG_DELETE, true, {{"Delete", true}, {"-", false}, {"Open", true}}},
  };
  for (const MenuCase &c : cases) {
    // The flags are given when the tree is made, so each case needs a new tree.
    Build(c.flags);
    if (c.select) Select(B);
    Menu menu;
    _N_TV_PANE_HOOK(tv_->window, kQX_WIND_MSG_CONTEXT_SETUP, 0, 0, nullptr, &menu, tv_);
    EXPECT_EQ(menu.entries, c.entries) << "flags " << c.flags;
    N_TV_KILL(tv_);
    tv_ = nullptr;
  }
}

// With the widgets' own procs the page's context menu is a menu of the menu layer, registered
// for the page's window while the tree lives.
TEST_F(TreeView, TheMenuLayerHoldsThePagesContextMenu) {
  // Must come before Build, so that the page registers with the menu layer and not with the
  // fixture's procs. registered_ stays empty in this test.
  QX_WIDGETS_INSTALL();
  Build(kN_TV_FLAG_DELETE);
  Select(B);
  QX_WINDOW *page = tv_->window;
  QX_MENU *menu = nullptr;
  // Element 0 marks the menu that belongs to the page as a whole.
  for (const QX_CTXM_ENTRY &e : gCNTXTMENUS)
    if (e.window == page && e.element == 0) menu = e.menu;
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(QX_MENU_GET_ID(menu), kN_TV_CONTEXT_MENU);
  _N_TV_PANE_HOOK(page, kQX_WIND_MSG_CONTEXT_SETUP, 0, 0, nullptr, menu, tv_);
  std::vector<std::pair<std::string, bool>> entries;
  // Menu items are numbered from 1, so the count itself is the last valid number.
  for (s16 i = 1; i <= s16(QX_MENU_COUNT_ITEMS(menu)); ++i) {
    Str255 t;
    QX_MENU_GET_ITEM_TEXT(menu, i, t);
    entries.emplace_back(pstr::text(t), QX_MENU_GET_ITEM_ENABLE(menu, i) != 0);
  }
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, bool>>{{"Delete", true}, {"-", false}, {"Open", true}}));
  N_TV_KILL(tv_);
  tv_ = nullptr;
  // The page is gone by now; its pointer serves as a plain value to compare.
  for (const QX_CTXM_ENTRY &e : gCNTXTMENUS) EXPECT_FALSE(e.window == page && e.element == 0);
}

TEST_F(TreeView, ContextChoicesActAsTheirButtonsAndCustomEntriesCarryTheirIndex) {
  Build(kN_TV_FLAG_BUTTON7 | kN_TV_FLAG_DELETE);
  ASSERT_TRUE(N_TV_ADD_CUSTOM_CTXM_ITEM(tv_, QXP("Rescan")));
  ASSERT_TRUE(N_TV_ADD_CUSTOM_CTXM_ITEM(tv_, QXP("Reset")));
  Select(B);
  // Custom entries take consecutive bits from the first custom one, so a shift by 1 means the
  // second, "Reset". No other bit is set, which disables Edit even though B is selected.
  const u32 mask = kN_TV_CTX_CUSTOM << 1;
  mask_ = &mask;
  Menu menu;
  _N_TV_CONTEXT_MENU_SETUP(tv_, &menu);
  ASSERT_EQ(menu.entries.size(), 8u);  // Edit, -, Rescan, Reset, -, Delete, -, Open
  EXPECT_FALSE(menu.entries[0].second) << "the mask decides";
  EXPECT_TRUE(menu.entries[3].second);
  heard_.clear();
  replies_[kN_TV_MSG_CONTEXT_ITEM] = 0;
  // The handler counts entries from 1, so 4 is the entry checked above as index 3. The menu must
  // have been set up first, because the number refers to that layout.
  _N_TV_CONTEXT_MENU_HANDLE(tv_, &menu, 4);  // "Reset"
  _N_TV_CONTEXT_MENU_HANDLE(tv_, &menu, 1);  // the button-7 entry
  _N_TV_CONTEXT_MENU_HANDLE(tv_, &menu, 2);  // a separator: nothing
  EXPECT_EQ(Heard(), (std::vector<s32>{kN_TV_MSG_CONTEXT_ITEM, kN_TV_MSG_BUTTON7}));
}

TEST_F(TreeView, TheBuiltInDragStartsOnlyForOneRowAndAReply1) {
  Build();
  Select(B);
  heard_.clear();
  replies_[kN_TV_MSG_DRAG_START] = 1;
  // The owner is asked both times, but just the reply 1 leads to a drag: two start messages, one
  // entry in drags_.
  _N_TV_PANE_DRAG_PROC(&tv_->rv);
  replies_[kN_TV_MSG_DRAG_START] = 0;
  _N_TV_PANE_DRAG_PROC(&tv_->rv);
  EXPECT_EQ(drags_, std::vector<bool>{true});
  EXPECT_EQ(Heard(), (std::vector<s32>{kN_TV_MSG_DRAG_START, kN_TV_MSG_DRAG_START}));
}

TEST_F(TreeView, DrawsButtonsIconsAndTexts) {
  Build(kN_TV_FLAG_DELETE | kN_TV_FLAG_BUTTON4);
  // Adds a second column; the callback draws names just where the number behind p3 is 0.
  ASSERT_TRUE(N_TV_ADD_COLUMN(tv_, QXP("State"), 60, 0));
  Open(A);
  Select(a1);
  N_RV_REDRAW(&tv_->rv);
  // Runs the pending drawing, so that the pixmap holds the new state before it is compared.
  QX_WIND_UPDATE(window_);
  EXPECT_TRUE(vexa_test::MatchesGolden(window_->view->gdi.pixmap, "tests/widgets/golden/tree_view.png"));
}

}  // namespace

namespace {

// The tree with the drag layer's procs, as the program installs them: a row dragged with the
// mouse onto another row reorders, a drag from elsewhere reaches the owner as a drop on the
// row's item.
TEST_F(TreeView, TheMouseDragsRowsThroughTheDragLayer) {
  // Replaces the fixture's drag proc, so drags go to the drag layer and drags_ stays empty. Both
  // calls come before the tree is built.
  QX_WIDGETS_INSTALL();
  _QX_DRAG_INIT();
  Build();
  const Rect outside{150, 10, 190, 60};
  // A second element to drag from, so that the drag's source is not the tree's list.
  ASSERT_NE(QX_ELEMENT_ADD(window_, kQX_ELEM_KIND_USER_ITEM, 9, &outside, 0, nullptr, nullptr), nullptr);
  replies_ = {{kN_TV_MSG_DRAG_START, 1}, {kN_TV_MSG_ITEM_DROPPED, kN_TV_REPLY_INSERT_BEFORE}};

  Select(C);
  heard_.clear();
  // The whole gesture is queued before the drag proc is called, since nothing can be injected
  // while that call is running: from row 1 to row 0, then the release.
  WM_INJECT_MOUSE_MOVE(OverRow(1));
  WM_INJECT_MOUSE_MOVE(OverRow(0));
  WM_INJECT_MOUSE_UP(OverRow(0));
  _N_TV_PANE_DRAG_PROC(&tv_->rv);
  // Pending tasks run before the outcome of the drop is checked.
  _QX_ASYNC_TASKS();
  EXPECT_FALSE(QX_DRAG_DRAGGING());
  EXPECT_EQ(Heard({kN_TV_MSG_DRAG_START, kN_TV_MSG_ITEM_DROPPED}),
            (std::vector<s32>{kN_TV_MSG_DRAG_START, kN_TV_MSG_ITEM_DROPPED}));
  EXPECT_EQ(Rows(), "[C] A B") << "C went before A";

  // A 'swap' item from another element is no row move of this list.
  heard_.clear();
  QX_DRAG_FLAVOR item;
  item.flavor = kN_TV_SWAP_FLAVOR;
  // Same flavor and size as the list's own row drag, so just the source tells the two apart. The
  // cast is there because the field is not const.
  item.data = const_cast<char *>("Hoi");
  item.size = 3;
  WM_INJECT_MOUSE_MOVE(OverRow(2));
  WM_INJECT_MOUSE_UP(OverRow(2));
  ASSERT_TRUE(QX_DRAG(window_, 9, &item, 1, nullptr, nullptr, 0));
  _QX_ASYNC_TASKS();
  // replies_ would still answer a row drop with an insertion, so the missing drop message shows
  // that the list did not take this for a move of its own.
  ASSERT_EQ(Heard({kN_TV_MSG_EXTERNAL_DROP, kN_TV_MSG_ITEM_DROPPED}), std::vector<s32>{kN_TV_MSG_EXTERNAL_DROP});
  for (auto &h : heard_) {
    if (h.first == kN_TV_MSG_EXTERNAL_DROP) {
      // After the reorder the rows are C, A, B, so the drop on row 2 must name B.
      EXPECT_EQ(h.second, NameOf(tv_->visible[2].item));
    }
  }
}

}  // namespace
