// The serial setup dialogs on an X server of the test's own, driven by a user's hand through
// XTest and read back from the X server: the baud rate picked from its popup's list shows in
// the control and is the port's on OK; a double click on a cell of the port list opens its
// in-place editor, the digits typed show in it, and Return shows and stores them in the port; a
// number wider than its cell keeps to the cell's line and shows its end, where the caret is.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "../widgets/dialog_fixture.h"
#include "cls_client.h"
#include "mac_main.h"
#include "connect_dlgs.h"
#include "qx_menus.h"
#include "qx_nrowv.h"
#include "serial.h"

// Xlib's macros would break the test framework's headers: included last.
#include <X11/keysym.h>

#include "../widgets/x11_screen.h"

namespace {

using Hand = vexa_test::X11Hand;
using vexa_test::RootRect;

std::string Str(ConstStringPtr s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

// A picture's most common colour, and how many of its pixels are of a colour.
unsigned long Ground(const std::vector<unsigned long> &p) {
  std::map<unsigned long, int> count;
  for (unsigned long c : p) ++count[c];
  return std::max_element(count.begin(), count.end(), [](auto &a, auto &b) { return a.second < b.second; })->first;
}
int Count(const std::vector<unsigned long> &p, unsigned long colour) {
  return int(std::count(p.begin(), p.end(), colour));
}

// Pixels unlike the rectangle's ground: text in whichever colours the row's state gives it.
int Marks(const std::vector<unsigned long> &p) { return p.empty() ? 0 : int(p.size()) - Count(p, Ground(p)); }

// A rectangle's columns [from, to) as rows of pixels.
std::vector<unsigned long> Columns(const std::vector<unsigned long> &p, int width, int from, int to) {
  std::vector<unsigned long> out;
  for (size_t row = 0; row + size_t(width) <= p.size(); row += size_t(width))
    out.insert(out.end(), p.begin() + long(row) + from, p.begin() + long(row) + to);
  return out;
}

// The first column at which `part` (rows of `partWidth`) stands in a picture of the same
// height, or -1.
int Find(const std::vector<unsigned long> &p, int width, const std::vector<unsigned long> &part, int partWidth) {
  for (int x = 0; x + partWidth <= width; ++x)
    if (Columns(p, width, x, x + partWidth) == part) return x;
  return -1;
}

class SerialOnX : public widgets_test::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    std::string why;
    ASSERT_TRUE(screen_.Open(&why)) << why;
    for (const char *n : {"ttyA", "ttyB", "ttyC"}) ASSERT_GE(SER_TEST_ADD_PTY(n), 0);
    ASSERT_TRUE(C_INIT());
    C_DIALOGS_INSTALL();
  }
  void TearDown() override {
    if (user_.joinable()) user_.join();
    C_SET_DIALOG_PROCS(nullptr);
    _C_KILL(nullptr);
    C_SET_MENU_PROCS(nullptr);
    _QX_MENU_RESET();
    SER_TEST_RESET();
    _N_RV_KILL();
    DialogTest::TearDown();
  }
  // Once the dialog is up, `user` acts from a thread of its own on the places `where` finds.
  template <typename Where, typename User>
  void OnceUp(s16 dialog, Where where, User user) {
    Then(dialog, [this, where, user](QX_WINDOW *w) {
      auto at = where(w);
      userDone_ = false;
      user_ = std::thread([this, user, at] {
        user(at);
        userDone_ = true;
      });
    });
  }
  // Once the user is done, the dialog ends with OK.
  std::function<void(QX_WINDOW *)> OkOnceDone(s16 dialog) {
    return [this, dialog](QX_WINDOW *w) {
      if (userDone_) return ClickItem(w, kC_OK);
      steps_.push_front(Step{dialog, OkOnceDone(dialog)});  // again at the next pass
    };
  }
  const std::string &display() const { return screen_.server().display(); }
  // A cell (or with wholeRow, a row) of the dialog's port list on the root.
  static RootRect OfPortList(QX_WINDOW *w, u8 wholeRow, u16 column, u32 row) {
    auto *list = static_cast<N_ROWVIEW *>(QX_ELEMENT_FIND_BY_INDEX(w->elements, 4)->widget);
    const Rect r = N_RV_GETITEMRECT(list, wholeRow, 0, column, row);
    u16 left = 0, top = 0;
    QX_VIEW_GET_POS(w->view, &left, &top);
    return RootRect{Rect{s16(top + r.top), s16(left + r.left), s16(top + r.bottom), s16(left + r.right)}};
  }

  vexa_test::X11Screen screen_;
  std::thread user_;
  std::atomic<bool> userDone_{false};
  std::vector<std::string> failures_;
};

TEST_F(SerialOnX, TheBaudRatePickedFromItsListShowsInTheControlAndIsThePortsOnOk) {
  C_PORT *port = C_CON_FROM_INDEX(0);
  constexpr int kStored = 9, kPicked = 12;  // 9600 and 38400 in menu 3001
  struct Places {
    RootRect baud, ok;
  };
  OnceUp(
      kC_SETUP_DIALOG,
      [](QX_WINDOW *w) { return Places{vexa_test::RootRectOf(w, kC_SETUP_BAUD), vexa_test::RootRectOf(w, kC_OK)}; },
      [this](const Places &at) {
        Hand hand(display());
        if (!hand.ok()) return failures_.push_back("no connection to the X server");
        std::vector<unsigned long> before;
        if (!Hand::Until([&] {
              return hand.Titled("Serial Port Settings") && vexa_test::Drawn(before = hand.Pixels(at.baud.r));
            }))
          return failures_.push_back("the dialog on the screen");
        hand.Click(at.baud.midV(), at.baud.midH());
        int top = 0, left = 0;
        if (!Hand::Until([&] { return hand.List(&top, &left) && hand.Lit(top, left, vexa_test::ItemRow(kStored)); }))
          return failures_.push_back("the list with the port's rate lit");
        hand.Click(top + vexa_test::ItemRow(kPicked), left + 30);
        const int width = at.baud.r.right - at.baud.r.left;
        if (!Hand::Until([&] {
              const std::vector<unsigned long> now = hand.Pixels(at.baud.r);
              return !hand.List(&top, &left) && vexa_test::ArrowAsBefore(now, before, width) && now != before &&
                     hand.Pixels(at.baud.r) == now;
            }))
          return failures_.push_back("the control shows the rate picked");
        hand.Click(at.ok.midV(), at.ok.midH());
      });
  const bool ok = C_SER_PORT_SETUP(port);
  if (user_.joinable()) user_.join();
  EXPECT_TRUE(ok);
  EXPECT_EQ(failures_, std::vector<std::string>{});
  EXPECT_EQ(port->baud, kPicked);
}

TEST_F(SerialOnX, ACellOfThePortListIsEditedInPlaceAndReturnStoresIt) {
  struct Places {
    RootRect cell;
  };
  OnceUp(
      kC_CONTYPE_DIALOG,
      [](QX_WINDOW *w) { return Places{OfPortList(w, 0, kC_COLUMN_PHONE, 1)}; },
      [this](const Places &at) {
        Hand hand(display());
        if (!hand.ok()) return failures_.push_back("no connection to the X server");
        const Rect cell = at.cell.r;
        std::vector<unsigned long> closed;
        if (!Hand::Until(
                [&] { return hand.Titled("Connection Type") && vexa_test::Drawn(closed = hand.Pixels(cell)); }))
          return failures_.push_back("the dialog on the screen");
        const int empty = Marks(closed);
        // A double click on the cell opens the editor over it.
        hand.Click(at.cell.midV(), cell.left + 4);
        hand.Click(at.cell.midV(), cell.left + 4);
        std::vector<unsigned long> editing;
        if (!Hand::Until([&] { return (editing = hand.Pixels(cell)) != closed; }))
          return failures_.push_back("the editor over the cell");
        for (char c : std::string("004930123")) hand.Key(XK_0 + (c - '0'));
        std::vector<unsigned long> typed;
        if (!Hand::Until([&] { return Marks(typed = hand.Pixels(cell)) > Marks(editing) + 40; }))
          return failures_.push_back("the digits typed in the editor");
        hand.Key(XK_Return);
        // The editor gone, the list draws the cell with its number.
        if (!Hand::Until([&] {
              const std::vector<unsigned long> now = hand.Pixels(cell);
              return now != typed && Marks(now) > empty + 40 && hand.Pixels(cell) == now;
            }))
          return failures_.push_back("the number in the cell once the editor closed");
      });
  Then(kC_CONTYPE_DIALOG, OkOnceDone(kC_CONTYPE_DIALOG));
  const s16 chosen = C_ASK_CONTYPE(2);
  if (user_.joinable()) user_.join();
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(failures_, std::vector<std::string>{});
  EXPECT_EQ(Str(C_CON_FROM_INDEX(1)->phone), "004930123");
}

TEST_F(SerialOnX, ANumberWiderThanItsCellKeepsToTheCellsLineAndShowsItsEnd) {
  const std::string number = "000000000000008";  // wider than the column; only its end is an 8
  struct Places {
    RootRect cell, below;
  };
  OnceUp(
      kC_CONTYPE_DIALOG,
      [](QX_WINDOW *w) { return Places{OfPortList(w, 0, kC_COLUMN_PHONE, 1), OfPortList(w, 1, 0, 2)}; },
      [this, number](const Places &at) {
        Hand hand(display());
        if (!hand.ok()) return failures_.push_back("no connection to the X server");
        const Rect cell = at.cell.r;
        const int width = cell.right - cell.left;
        std::vector<unsigned long> closed;
        if (!Hand::Until(
                [&] { return hand.Titled("Connection Type") && vexa_test::Drawn(closed = hand.Pixels(cell)); }))
          return failures_.push_back("the dialog on the screen");
        hand.Click(at.cell.midV(), cell.left + 4);
        hand.Click(at.cell.midV(), cell.left + 4);
        std::vector<unsigned long> editing;
        if (!Hand::Until([&] { return (editing = hand.Pixels(cell)) != closed; }))
          return failures_.push_back("the editor over the cell");
        const std::vector<unsigned long> below = hand.Pixels(at.below.r);
        // The last digit alone, with the caret after it: the picture the number's end must show.
        hand.Key(XK_0 + (number.back() - '0'));
        std::vector<unsigned long> alone;
        if (!Hand::Until([&] {
              alone = hand.Pixels(cell);
              return Marks(alone) > Marks(editing) + 10 && hand.Pixels(cell) == alone;
            }))
          return failures_.push_back("the last digit in the editor");
        // The editor's text is in the inverse of its ground.
        const unsigned long ink = Ground(alone) ^ 0xFFFFFF;
        int first = -1, last = -1;
        for (int x = 0; x < width; ++x)
          if (Count(Columns(alone, width, x, x + 1), ink) > 0) last = x, first = first < 0 ? x : first;
        if (first < 0) return failures_.push_back("the digit's picture");
        const std::vector<unsigned long> digit = Columns(alone, width, first, last + 1);
        const int digitWidth = last + 1 - first;
        hand.Key(XK_BackSpace);
        for (char c : number) hand.Key(XK_0 + (c - '0'));
        int at8 = -1;
        const bool shown = Hand::Until([&] {
          const std::vector<unsigned long> now = hand.Pixels(cell);
          at8 = Find(now, width, digit, digitWidth);
          return at8 >= 0 && at8 + digitWidth >= width - 8 && Count(Columns(now, width, 0, at8), ink) > 40 &&
                 hand.Pixels(at.below.r) == below;
        });
        if (!shown) {
          if (hand.Pixels(at.below.r) != below) failures_.push_back("the row below as it was");
          failures_.push_back("the number's end at the cell's right edge (its 8 at " + std::to_string(at8) + " of " +
                              std::to_string(width) + ")");
        }
        hand.Key(XK_Return);
        if (!Hand::Until([&] { return hand.Pixels(cell) != closed && hand.Pixels(at.below.r) == below; }))
          failures_.push_back("the cell drawn with its number, the row below as it was");
      });
  Then(kC_CONTYPE_DIALOG, OkOnceDone(kC_CONTYPE_DIALOG));
  C_ASK_CONTYPE(2);
  if (user_.joinable()) user_.join();
  EXPECT_EQ(failures_, std::vector<std::string>{});
  EXPECT_EQ(Str(C_CON_FROM_INDEX(1)->phone), number);
}

// A connect to a host that never answers (a listener whose queue is full drops every further
// SYN) gives up when the user presses Escape on the X screen: the wait's cancel poll reads the
// key from the X server and takes it, and the key typed before it stays queued for the window.
TEST_F(SerialOnX, AConnectToASilentHostIsCancelledByEscapeAndTheKeysBeforeItStayQueued) {
  QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
  procs.loopSystemNullEvents = _OS_SYS_NULL_EVENTS;
  procs.userAbortPressed = TestUserAbort;
  QX_CORE_SET_GUI_PROCS(&procs);
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } listener{::socket(AF_INET, SOCK_STREAM, 0)}, filler{::socket(AF_INET, SOCK_STREAM, 0)};
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener.fd, 0), 0);
  ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr *>(&at), &size), 0);
  ASSERT_EQ(::connect(filler.fd, reinterpret_cast<sockaddr *>(&at), sizeof at), 0) << "the listener's one place taken";

  gui_test::HookLog log;
  QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log);
  ASSERT_NE(w, nullptr);
  WM_SET_TITLE(w->view->window, "Connecting");
  QX_WIND_SHOW(w);
  ASSERT_TRUE(screen_.Find("Connecting", w->view));
  Hand hand(display());
  ASSERT_TRUE(hand.ok());
  const Point middle = Screen(w, 40, 40);
  hand.Click(middle.v, middle.h);  // the pointer over the window: its keys go there
  hand.Key(XK_a);
  hand.Key(XK_Escape);

  CLS_CLIENT *client = CLS_CLIENT_INIT(nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(client, nullptr);
  CLS_ADR a;
  CLS_ADR_INIT(&a);
  a.kind = kCLS_KIND_TCPIP;
  STR_SLOT_COPYC(a.host, 64, "127.0.0.1");
  a.port = ntohs(at.sin_port);
  EXPECT_FALSE(CLS_CLIENT_OPEN(client, &a));
  CLS_CLIENT_KILL(client);
  const auto key = [](u8 c) {
    static u8 wanted;
    wanted = c;
    return LOOP_TAKE_IF(
        [](const LOOP_EVENT &e) { return e.eventClass == kLOOP_CLASS_KEYB && e.kind == kLOOP_KEYB_DOWN && e.charCode == wanted; },
        nullptr);
  };
  EXPECT_FALSE(key(27)) << "Escape was left queued: the wait did not see it";
  EXPECT_TRUE(key('a')) << "the key before Escape was lost";
}

}  // namespace
