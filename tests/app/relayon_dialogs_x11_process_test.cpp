// The program's dialogs on an X server of the test's own, as the window manager and a user
// meet them: a tooltip goes away when the editor its button opens comes up; a folder's
// "Choose…" and the location editor's "Browse…" open the folder picker at home with an empty
// location and at the typed folder with one, logging nothing; the dialogs of one size tell the
// window manager they neither grow, maximise nor minimise, while the monitor window stays
// resizable. Everything is read back from the X server.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "relayon_process.h"
#include "test_support.h"
#include "wait.h"

// Xlib's macros would break the test framework's headers: included last.
#include "relayon_screen.h"
#include "../fakes/fake_xdnd_source.h"

namespace {

using namespace relayon_test;

constexpr int kSplashWidth = 460, kSplashHeight = 260;
constexpr int kMenuItem = 16, kMenuRule = 8;
// Content points of the preset editor (the drop folder's field and its "Choose…"), the
// location editor ("Browse…") and the folder picker (its list's area, Cancel).
constexpr Spot kEditorName{58, 135}, kEditorDropFolder{138, 150}, kEditorDropChoose{137, 320};
constexpr Spot kLocationBrowse{384, 59};
constexpr int kPickerListTop = 58, kPickerListBottom = 278, kPickerListLeft = 22, kPickerListRight = 330;
constexpr Spot kPickerCancel{374, 381}, kPickerVolumes{66, 427};

// What the window tells the window manager, read from the X server.
struct Hints {
  std::string type;           // the _NET_WM_WINDOW_TYPE atom's name
  bool modal = false;         // _NET_WM_STATE holds _NET_WM_STATE_MODAL
  int minW = 0, minH = 0, maxW = 0, maxH = 0;  // WM_NORMAL_HINTS; 0 when not given
  std::vector<long> motif;    // _MOTIF_WM_HINTS: flags, functions, decorations, ...
  bool Fixed() const { return minW > 0 && minW == maxW && minH > 0 && minH == maxH; }
};

Hints HintsOf(Display *d, Window w) {
  Hints h;
  const std::vector<long> type = vexa_test::WindowLongs(d, w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  if (type.size() == 1) {
    char *name = XGetAtomName(d, Atom(type[0]));
    if (name) h.type = name;
    if (name) XFree(name);
  }
  const Atom modal = XInternAtom(d, "_NET_WM_STATE_MODAL", False);
  for (long s : vexa_test::WindowLongs(d, w, "_NET_WM_STATE", XA_ATOM)) h.modal = h.modal || Atom(s) == modal;
  XSizeHints size{};
  long supplied = 0;
  if (XGetWMNormalHints(d, w, &size, &supplied)) {
    if (size.flags & PMinSize) h.minW = size.min_width, h.minH = size.min_height;
    if (size.flags & PMaxSize) h.maxW = size.max_width, h.maxH = size.max_height;
  }
  h.motif = vexa_test::WindowLongs(d, w, "_MOTIF_WM_HINTS", XInternAtom(d, "_MOTIF_WM_HINTS", False));
  return h;
}

// The texts of the program's dark dialogs.
bool Light(unsigned long p) { return ((p >> 16) & 0xFF) > 0xA0 && ((p >> 8) & 0xFF) > 0xA0 && (p & 0xFF) > 0xA0; }

// The Motif functions a window offers: all of them when it gives none.
constexpr long kFuncResize = 1L << 1, kFuncMinimize = 1L << 3, kFuncMaximize = 1L << 4, kFuncClose = 1L << 5;
long Functions(const Hints &h) {
  if (h.motif.size() < 2 || !(h.motif[0] & 1) || (h.motif[1] & 1)) return ~0L;
  return h.motif[1];
}

class DialogsOnScreen : public ::testing::Test {
 protected:
  OwnXServer x;
  vexa_test::TempDir dir;
  std::optional<Desk> screen;
  Child r;
  Window monitor = 0;
  int strip = 0;

  void SetUp() override {
    if (!fs::exists(Program())) GTEST_SKIP() << "build the program first";
    ASSERT_FALSE(x.display().empty()) << "Xvfb named no display: scripts/install-deps test installs xvfb";
    // The user's desktop, named where the desktop names it: two folders and a file.
    for (const char *sub : {"Desk One", "Desk Two"}) fs::create_directories(Desktop() / sub);
    std::ofstream(Desktop() / "note.txt") << "a file, never listed when a folder is chosen";
    fs::create_directories(dir.path() / "config");
    std::ofstream(dir.path() / "config" / "user-dirs.dirs")
        << "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_DESKTOP_DIR=\"" << Desktop().string() << "\"\n";
    r = Spawn(Program().string(), {"--settings", (dir.path() / "s").string(), "--display", "x11"},
              {{"DISPLAY", x.display()}, {"ASAN_OPTIONS", "detect_leaks=0"}, {"TZ", "UTC"}, {"LC_ALL", "C"},
               {"XDG_CONFIG_HOME", (dir.path() / "config").string()}, {"XDG_DESKTOP_DIR", std::nullopt}});
    ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
    screen.emplace(x.display());
    ASSERT_TRUE(Until("the monitor window", [&] { return (monitor = screen->Named("VEXA Relayon Monitor")) != 0; }));
    ASSERT_TRUE(Until("the splash gone",
                      [&] { return vexa_test::ViewableOfSize(screen->display(), kSplashWidth, kSplashHeight) == 0; }));
    XRaiseWindow(screen->display(), monitor);
    strip = screen->Strip(monitor);
  }
  fs::path Desktop() const { return dir.path() / "Desk"; }
  void TearDown() override {
    screen.reset();
    if (r.pid > 0 && r.errFd >= 0) Stop(r, SIGKILL);
  }
  ::testing::AssertionResult Until(const char *what, const std::function<bool()> &done) {
    return vexa_test::WaitFor(what, done, [&] { ReadSome(r); }, std::chrono::seconds(60)) << "\n" << r.err;
  }
  // Everything the program logged so far: it answers a SIGUSR1 (no --screenshots given) with
  // one "Signal Ignored" line, after every line logged before it.
  ::testing::AssertionResult LogCaughtUp() {
    const size_t marks = Count(r.err, "Signal Ignored") + 1;
    kill(r.pid, SIGUSR1);
    return Until("the log caught up", [&] { return Count(r.err, "Signal Ignored") >= marks; });
  }
  std::vector<Window> Tips() {
    std::vector<Window> tips;
    for (Window w : vexa_test::ViewableWindows(screen->display(), true))
      if (vexa_test::IsTooltip(screen->display(), w)) tips.push_back(w);
    return tips;
  }
  // The new-preset button (a green cross beside the preset list), as a root point.
  Spot AddButton() {
    Spot add{-1, -1};
    EXPECT_TRUE(Until("the new-preset button", [&] {
      const Picture p(screen->display(), monitor);
      const auto rows = p.ListRows(600);
      return !rows.empty() && vexa_test::FindAddButton(screen->display(), monitor, rows[0].first,
                                                       rows[0].second + 40, 612, &add.h, &add.v);
    }));
    return screen->Root(monitor, Spot{add.v, add.h});
  }
  Window OpenEditor() {
    screen->Click(AddButton());
    Window editor = 0;
    EXPECT_TRUE(Until("the preset editor", [&] { return (editor = screen->Named("Preset")) != 0; }));
    return editor;
  }
  // An item of a menu of the monitor window's menu bar, its title at h along the strip.
  void MenuItem(int h, int top) {
    screen->Click(screen->Root(monitor, Spot{strip / 2, h}));
    std::vector<Window> menus;
    ASSERT_TRUE(Until("the menu", [&] { return (menus = screen->Popups()).size() == 1; }));
    screen->Click(screen->Root(menus[0], Spot{top, 20}));
  }
  // The picker's list as the X server shows it: its lines of text while it rests, else -1.
  int RestingLines(Window picker) {
    const Picture a(screen->display(), picker), b(screen->display(), picker);
    if (!a || a.Differs(b, 0, a.height(), 0, a.width()) || !a.Any(0, a.height(), 0, a.width(), Dark)) return -1;
    return a.InkBands(kPickerListTop, kPickerListBottom, kPickerListLeft, kPickerListRight);
  }
  int PickerLines(Window picker) {
    int lines = -1;
    EXPECT_TRUE(Until("the picker's list drawn and resting", [&] { return (lines = RestingLines(picker)) >= 0; }));
    return lines;
  }
  // "Choose…" of the drop folder, then "Browse…" in the location editor: the picker's window.
  Window Browse(Window editor) {
    screen->Click(screen->Root(editor, kEditorDropChoose));
    Window location = 0;
    EXPECT_TRUE(Until("the location editor", [&] { return (location = screen->Named("Drop Folder")) != 0; }));
    if (!location) return 0;
    screen->Click(screen->Root(location, kLocationBrowse));
    Window picker = 0;
    EXPECT_TRUE(Until("the folder picker", [&] { return (picker = screen->Named("Choose")) != 0; }));
    return picker;
  }
  // Cancel in the picker, then Escape in the location editor: back to the preset editor.
  void Close(Window picker) {
    screen->Click(screen->Root(picker, kPickerCancel));
    EXPECT_TRUE(Until("the picker closed", [&] { return screen->Named("Choose") == 0; }));
    screen->Key(XK_Escape);
    EXPECT_TRUE(Until("the location editor closed", [&] { return screen->Named("Drop Folder") == 0; }));
  }
};

// Another program holding a selection (xclip, serving it until another client takes it),
// ended with the test whichever way it ends.
class SelectionOwner {
 public:
  SelectionOwner(const std::string &display, const fs::path &file, const char *selection, const std::string &text) {
    std::ofstream(file) << text;
    c_ = Spawn("/usr/bin/xclip", {"-quiet", "-selection", selection, "-i", file.string()}, {{"DISPLAY", display}});
  }
  ~SelectionOwner() {
    if (c_.pid > 0) Stop(c_, SIGKILL);
  }
  Child &child() { return c_; }

 private:
  Child c_;
};

// The text the CLIPBOARD's owner gives, read by the test as another client would paste it.
std::string ClipboardText(Display *d) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  std::string text;
  if (!vexa_test::ReadSelection(d, w, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "UTF8_STRING", False), &text))
    text = "(no answer)";
  XDestroyWindow(d, w);
  return text;
}

// The pixels of a field's line (from its point, 130 left and 150 right: its text starts at the
// field's left edge) that stand out from the line's commonest colour: more the longer its text.
int Ink(const Picture &p, Spot field) {
  std::map<unsigned long, int> seen;
  for (int v = field.v - 6; v < field.v + 6; ++v)
    for (int h = std::max(0, field.h - 130); h < field.h + 150; ++h) ++seen[p.at(h, v)];
  unsigned long ground = 0;
  int most = -1, ink = 0;
  for (const auto &[colour, n] : seen)
    if (n > most) most = n, ground = colour;
  for (const auto &[colour, n] : seen) ink += Apart(colour, ground) ? n : 0;
  return ink;
}

// A fresh run pastes another program's text: Control+V takes its CLIPBOARD, a middle click in
// a field its PRIMARY selection. Each field shows the text; copied out again, the CLIPBOARD
// holds it as it was.
TEST_F(DialogsOnScreen, AnotherProgramsTextIsPastedByControlVAndByTheMiddleButton) {
  if (!fs::exists("/usr/bin/xclip")) GTEST_SKIP() << "xclip is needed: scripts/install-deps test installs it";
  Display *d = screen->display();
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), primary = XA_PRIMARY;
  struct Row {
    const char *selection;
    Atom atom;
    Spot field;
    bool middle;
    const char *text;
  } rows[] = {{"clipboard", clipboard, kEditorName, false, "Pasted Caf\xc3\xa9"},
              {"primary", primary, kEditorDropFolder, true, "/srv/primary"}};
  Window editor = OpenEditor();
  ASSERT_NE(editor, Window(0));
  screen->Focus(editor);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.selection);
    SelectionOwner owner(x.display(), dir.path() / "owned.txt", row.selection, row.text);
    ASSERT_TRUE(Until("xclip owning the selection", [&] { return XGetSelectionOwner(d, row.atom) != 0; }));
    const Spot at = screen->Root(editor, row.field);
    const int empty = Ink(Picture(d, editor), row.field);
    screen->Click(at);  // the field takes the focus
    if (row.middle) {
      screen->Click(at, 2);
    } else {
      screen->Key(XK_v, true);
    }
    EXPECT_TRUE(Until("the pasted text in the field", [&] { return Ink(Picture(d, editor), row.field) > empty + 60; }));
    screen->Key(XK_a, true);
    screen->Key(XK_c, true);
    std::string copied;
    EXPECT_TRUE(Until("the field's text on the CLIPBOARD", [&] { return (copied = ClipboardText(d)) == row.text; }))
        << copied;
  }
}

// Control with a window's number brings it forward or shows it; pressed while that window is
// in front it keeps it there. Each step is read from the X server's stacking: the message
// window coming up says the keys before it were taken.
TEST_F(DialogsOnScreen, ControlAndAWindowsNumberBringsItForwardAndNeverHidesItInFront) {
  const auto above = [&](Window a, Window b) {
    const std::vector<Window> stack = screen->Stack();
    const auto at = [&](Window w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
    return at(a) > at(b);
  };
  screen->Focus(monitor);
  screen->Key(XK_1, true);  // the monitor window's own, in front
  screen->Key(XK_2, true);
  Window messages = 0;
  ASSERT_TRUE(Until("Control+2 shows the message window", [&] { return (messages = screen->Named("Messages")) != 0; }));
  ASSERT_TRUE(Until("the message window in front", [&] { return above(messages, monitor); }));
  EXPECT_NE(screen->Named("VEXA Relayon Monitor"), Window(0)) << "Control+1 hid the monitor window in front";
  screen->Focus(messages);
  screen->Key(XK_2, true);  // its own, in front
  screen->Key(XK_1, true);
  ASSERT_TRUE(Until("Control+1 brings the monitor window forward", [&] { return above(monitor, messages); }));
  EXPECT_NE(screen->Named("Messages"), Window(0)) << "Control+2 hid the message window in front";
}

// A path as a file manager writes it in a URI: every byte but letters, digits, "-._~/" escaped.
std::string UriPath(const std::string &path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path)
    if (std::isalnum(c) || std::strchr("-._~/", c)) out.push_back(char(c));
    else out += {'%', kHex[c >> 4], kHex[c & 15]};
  return out;
}

// A file manager's drag: the task list takes nothing and its source hears so; while the preset
// editor is up, the monitor window behind it takes nothing either; the editor's drop folder
// field takes a dropped folder as its text, and a dropped file is said in one line and leaves
// the field as it was.
TEST_F(DialogsOnScreen, FilesFromAFileManagerAreRefusedWhereNothingTakesThemAndAFolderSetsTheDropFolder) {
  Display *d = screen->display();
  vexa_test::FakeXdndSource source(x.display());
  ASSERT_TRUE(source.ok());
  const fs::path folder = dir.path() / "Dropped Here", file = dir.path() / "clip.dv";
  fs::create_directories(folder);
  std::ofstream(file) << "not a folder";
  const auto list = [](const fs::path &p) { return "file://" + UriPath(p.string()) + "\r\n"; };
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(Until("the monitor window's three lists", [&] { return (rows = Picture(d, monitor).ListRows(600)).size() >= 3; }));
  const Spot taskList = screen->Root(monitor, Spot{rows[2].first + 8 - strip, 60}, strip);
  auto out = source.Drop(monitor, taskList.h, taskList.v, list(folder));
  ASSERT_TRUE(out.why.empty()) << out.why;
  EXPECT_FALSE(out.accepted) << "the task list takes no files";

  Window editor = OpenEditor();
  ASSERT_NE(editor, Window(0));
  const Spot presetList = screen->Root(monitor, Spot{rows[0].first + 8 - strip, 60}, strip);
  out = source.Drop(monitor, presetList.h, presetList.v, list(folder));
  ASSERT_TRUE(out.why.empty()) << out.why;
  EXPECT_FALSE(out.accepted) << "a window behind the editor took a drop";

  const Spot field = screen->Root(editor, kEditorDropFolder);
  const int empty = Ink(Picture(d, editor), kEditorDropFolder);
  out = source.Drop(editor, field.h, field.v, list(file));
  ASSERT_TRUE(out.why.empty()) << out.why;
  EXPECT_TRUE(out.accepted && out.taken) << "the field takes a drop";
  EXPECT_TRUE(Until("the file said not taken", [&] { return Count(r.err, "Dropped item not taken") == 1; }));
  EXPECT_EQ(Ink(Picture(d, editor), kEditorDropFolder), empty) << "a file changed the field";

  out = source.Drop(editor, field.h, field.v, list(folder));
  ASSERT_TRUE(out.why.empty()) << out.why;
  EXPECT_TRUE(out.accepted && out.taken);
  EXPECT_TRUE(Until("the folder in the field", [&] { return Ink(Picture(d, editor), kEditorDropFolder) > empty + 60; }));
  screen->Focus(editor);
  screen->Click(field);
  screen->Key(XK_a, true);
  screen->Key(XK_c, true);
  std::string copied;
  EXPECT_TRUE(Until("the field's text on the CLIPBOARD", [&] { return (copied = ClipboardText(d)) == folder.string(); }))
      << copied;
  EXPECT_EQ(Count(r.err, "Dropped item not taken"), 1u);
}

TEST_F(DialogsOnScreen, TheTipOfTheButtonGoesWhenTheEditorItOpensComesUp) {
  const Spot add = AddButton();
  XTestFakeMotionEvent(screen->display(), DefaultScreen(screen->display()), add.h - 1, add.v, 0);
  XTestFakeMotionEvent(screen->display(), DefaultScreen(screen->display()), add.h, add.v, 0);
  XFlush(screen->display());
  ASSERT_TRUE(Until("the button's tip", [&] { return !Tips().empty(); }));
  screen->Click(add);
  Window editor = 0;
  ASSERT_TRUE(Until("the preset editor drawn", [&] {
    return (editor = screen->Named("Preset")) != 0 && Picture(screen->display(), editor).Any(0, 200, 0, 400, Light);
  }));
  EXPECT_TRUE(Tips().empty()) << "the tip stayed in front of the editor";
}

TEST_F(DialogsOnScreen, TheFolderPickerStartsAtHomeOrAtTheTypedFolderAndLogsNothing) {
  const fs::path typed = dir.path() / "typed";
  for (const char *sub : {"Alpha", "Beta", "Gamma"}) fs::create_directories(typed / sub);
  Window editor = OpenEditor();
  ASSERT_NE(editor, Window(0));
  screen->Focus(editor);

  // An empty location: the picker lists the program's folder; nothing is logged or shown.
  Window picker = Browse(editor);
  ASSERT_NE(picker, Window(0));
  EXPECT_GE(PickerLines(picker), 1) << "the home folder's folders listed";
  ASSERT_TRUE(LogCaughtUp());
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  EXPECT_EQ(screen->Named("Messages"), Window(0)) << "the message window came up";
  Close(picker);

  // A folder typed into the field: the picker opens there, listing its three folders.
  screen->Click(screen->Root(editor, kEditorDropFolder));
  screen->Type(FolderUrl(typed));
  picker = Browse(editor);
  ASSERT_NE(picker, Window(0));
  EXPECT_EQ(PickerLines(picker), 3) << "Alpha, Beta and Gamma";
  ASSERT_TRUE(LogCaughtUp());
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  Close(picker);
}

// "Volumes" lists the mounted volumes and then the folders on the user's desktop (the file
// there is no folder to choose); a folder put on the desktop meanwhile is there the next time.
TEST_F(DialogsOnScreen, TheVolumeListEndsWithTheDesktopsFolders) {
  const fs::path typed = dir.path() / "typed";
  for (const char *sub : {"A", "B", "C", "D", "E"}) fs::create_directories(typed / sub);
  Window editor = OpenEditor();
  ASSERT_NE(editor, Window(0));
  screen->Focus(editor);
  screen->Click(screen->Root(editor, kEditorDropFolder));
  screen->Type(FolderUrl(typed));
  Window picker = Browse(editor);
  ASSERT_NE(picker, Window(0));
  ASSERT_EQ(PickerLines(picker), 5) << "the typed folder's five folders";

  screen->Click(screen->Root(picker, kPickerVolumes));
  int roots = -1;
  ASSERT_TRUE(Until("the volume list", [&] {
    roots = RestingLines(picker);
    return roots >= 0 && roots != 5;
  }));
  EXPECT_GE(roots, 3) << "at least the root volume, then Desk One and Desk Two";
  Close(picker);

  fs::create_directories(Desktop() / "Desk Three");
  picker = Browse(editor);
  ASSERT_NE(picker, Window(0));
  ASSERT_EQ(PickerLines(picker), 5);
  screen->Click(screen->Root(picker, kPickerVolumes));
  EXPECT_TRUE(Until("the new desktop folder listed", [&] { return RestingLines(picker) == roots + 1; }));
  ASSERT_TRUE(LogCaughtUp());
  EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
  Close(picker);
}

TEST_F(DialogsOnScreen, DialogsOfOneSizeNeitherGrowNorMinimiseAndTheMonitorWindowStaysResizable) {
  Display *d = screen->display();
  const Hints main = HintsOf(d, monitor);
  EXPECT_EQ(main.type, "_NET_WM_WINDOW_TYPE_NORMAL");
  EXPECT_FALSE(main.Fixed());
  EXPECT_TRUE(main.maxW == 0 || main.maxW > main.minW) << "the monitor window can be made wider";
  const long mainFunctions = Functions(main);
  EXPECT_TRUE((mainFunctions & kFuncResize) && (mainFunctions & kFuncMaximize) && (mainFunctions & kFuncMinimize));

  // The about box: item 1 of the program's menu.
  MenuItem(57, 2 + kMenuItem / 2);
  Window about = 0;
  const auto aboutBox = [&] { return vexa_test::ViewableOfSize(d, kSplashWidth, kSplashHeight); };
  ASSERT_TRUE(Until("the about box", [&] { return (about = aboutBox()) != 0; }));
  const Hints aboutHints = HintsOf(d, about);
  screen->Click(screen->Root(about, Spot{20, 20}));
  ASSERT_TRUE(Until("the about box closed", [&] { return aboutBox() == 0; }));
  // Preferences: the last item of Edit (Undo, a rule, four items, a rule, Select All, a rule).
  MenuItem(168, 2 + 6 * kMenuItem + 3 * kMenuRule + kMenuItem / 2);
  Window prefs = 0;
  ASSERT_TRUE(Until("the preferences dialog", [&] { return (prefs = screen->Named("Preferences")) != 0; }));
  const Hints prefsHints = HintsOf(d, prefs);
  EXPECT_EQ(prefsHints.type, "_NET_WM_WINDOW_TYPE_DIALOG");
  EXPECT_TRUE(prefsHints.modal);

  for (const auto &[name, h] : {std::pair{"the about box", aboutHints}, std::pair{"Preferences", prefsHints}}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(h.Fixed()) << h.minW << "x" << h.minH << " to " << h.maxW << "x" << h.maxH;
    const long f = Functions(h);
    EXPECT_FALSE(f & kFuncResize);
    EXPECT_FALSE(f & kFuncMaximize);
    EXPECT_FALSE(f & kFuncMinimize);
    EXPECT_TRUE(f & kFuncClose);
    ASSERT_GE(h.motif.size(), 3u);
    constexpr long kDecorMinimize = 1L << 5, kDecorMaximize = 1L << 6;
    EXPECT_FALSE(h.motif[2] & (kDecorMinimize | kDecorMaximize)) << "the frame offers no such buttons";
  }
}

}  // namespace
