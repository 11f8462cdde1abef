// Drop targets, the wire forms of dropped files, drops of files from the desktop delivered to
// the target's window after the drag, and the clipboard's flavours (headless: the process's).
#include <gtest/gtest.h>

#include <fstream>

#include "file_url.h"
#include "fs.h"
#include "mac_main.h"
#include "message_texts.h"
#include "handles.h"
#include "qx_async.h"
#include "qx_dirs.h"
#include "qx_drag.h"
#include "qx_fs_object.h"
#include "qx_mem.h"
#include "window_fixture.h"

namespace {

using gui_test::HookLog;
using gui_test::WindowTest;
namespace fsys = std::filesystem;

// Exercises element registration for flavours, the encoding of files as records and URLs, drops of
// desktop paths, tracked rectangle drags and the clipboard. The fixture gives a test its own
// temporary folders and a window whose hook copies a drop into `seen`. A desktop drop takes two
// steps: _QX_DRAG_DROP_PATHS finds the target and queues the delivery, and a later _QX_ASYNC_TASKS
// runs the hook. Tracked drags work the other way round: the mouse events are injected first,
// because the tracking call returns only after the release. In literals a Point is {v, h} and a
// Rect is {top, left, bottom, right}.
constexpr u16 kUserItem = kQX_ELEM_KIND_USER_ITEM;

// What a drop's list held, copied while the hook ran (the list is freed afterwards).
struct SeenDrop {
  s16 p2 = 0, index = 0;
  u32 flavor = 0, flags = 0, row = 0;
  u16 count = 0;
  // Parallel to `folders`: entry k of both comes from the same QX_DROP_FILE, in the order of the
  // list.
  std::vector<std::string> paths;
  std::vector<u8> folders;
};

class Drag : public WindowTest {
 protected:
  // The table folder is created before it is handed over, and lies in this test's own temporary
  // directory, so tests share no table on disk. FS_RESET and _QX_DRAG_INIT follow, so that each
  // test begins from a fresh file system state and drag state.
  void SetUp() override {
    WindowTest::SetUp();
    fsys::create_directories(ids_.path());
    ASSERT_EQ(FS_SET_ID_TABLE_FOLDER(ids_.path().c_str()), noErr);
    FS_RESET();
    _QX_DRAG_INIT();
  }
  // Runs while `ids_` still exists, since members are destroyed after TearDown. The table folder
  // is therefore unset before its directory goes.
  void TearDown() override {
    FS_RESET();
    FS_SET_ID_TABLE_FOLDER(nullptr);
    WindowTest::TearDown();
  }
  // A window with two user items, 5 taking files and 6 taking text only.
  QX_WINDOW *Targets(HookLog *log) {
    QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DOCUMENT, log,
                              {{kUserItem, 5, Rect{10, 10, 60, 200}}, {kUserItem, 6, Rect{80, 10, 120, 200}}});
    for (u16 i : {5, 6}) Element(w, i)->flags |= kQX_ELEM_FLAG_VISIBLE;
    EXPECT_TRUE(QX_DRAG_ADD_ELEMENT_FLAVOR(w, 5, kQX_FLAVOR_HFS));
    EXPECT_TRUE(QX_DRAG_ADD_ELEMENT_FLAVOR(w, 6, kQX_FLAVOR_TEXT));
    // The hook captures the fixture by pointer and answers 0 to every message. It has to copy what
    // it needs: the list and its file array are gone once the delivery ends, and the tests look at
    // `seen` only afterwards.
    log->on = [this](QX_WINDOW *, s16 message, s16 p2, s16 index, QX_ELEMENT *, void *ptr) -> s32 {
      if (message != kQX_WIND_MSG_DROP) return 0;
      SeenDrop s;
      s.p2 = p2;
      s.index = index;
      auto *items = static_cast<QX_DROP_ITEM *>(ptr);
      s.flavor = items->flavor;
      s.flags = items->flags;
      s.row = items->row;
      s.count = items->count;
      const auto *files = static_cast<const QX_DROP_FILE *>(items->data);
      // The number of files is not stored, it follows from the byte size: two files give 2 *
      // sizeof(QX_DROP_FILE), so k runs over 0 and 1. Only the first item of the list is read,
      // which is enough while the drops tested here have a count of 1.
      for (u32 k = 0; k < items->size / sizeof(QX_DROP_FILE); ++k) {
        std::string path;
        EXPECT_TRUE(FT_SPEC_TO_UNIX_PATH(&files[k].spec, path));
        s.paths.push_back(path);
        s.folders.push_back(files[k].folder);
      }
      seen.push_back(s);
      return 0;
    };
    return w;
  }
  // Calling this twice with one name rewrites the same file and returns the same path, which the
  // tests use to name a file again. The temporary stream closes at the end of its statement, so
  // the file is complete on return.
  std::string File(const std::string &name) {
    const fsys::path p = files_ / name;
    fsys::create_directories(files_.path());
    std::ofstream(p) << "x";
    return p.string();
  }
  std::vector<SeenDrop> seen;
  vexa_test::TempDir ids_, files_;
};

TEST_F(Drag, TheRegistryKeepsOneEntryPerElementAndFlavourUntilItsElementOrWindowGoes) {
  HookLog log;
  QX_WINDOW *w = Targets(&log);
  EXPECT_TRUE(QX_DRAG_ADD_ELEMENT_FLAVOR(w, 5, kQX_FLAVOR_HFS)) << "already there is fine";
  EXPECT_TRUE(QX_DRAG_ADD_ELEMENT_FLAVOR(w, 5, kQX_FLAVOR_TEXT));
  // Targets registered files on 5 and text on 6. The repeated registration of files on 5 added
  // nothing and text on 5 is new, which makes three.
  EXPECT_EQ(_QX_DRAG_TARGETS().size(), 3u);
  EXPECT_FALSE(QX_DRAG_ADD_ELEMENT_FLAVOR(w, 99, kQX_FLAVOR_TEXT)) << "no such element";
  QX_DRAG_REMOVE_ELEMENT_FLAVOR(w, 5, kQX_FLAVOR_TEXT);
  EXPECT_EQ(_QX_DRAG_TARGETS().size(), 2u);
  // Killing element 6 takes its text entry along, so the files entry of element 5 is the one left.
  QX_ELEMENT_KILL(w, Element(w, 6));
  ASSERT_EQ(_QX_DRAG_TARGETS().size(), 1u);
  EXPECT_EQ(_QX_DRAG_TARGETS()[0].flavor, kQX_FLAVOR_HFS);
  // A new element at a used index starts without the old one's registrations.
  Rect r{10, 10, 60, 200};
  ASSERT_NE(QX_ELEMENT_ADD(w, kUserItem, 5, &r, 0, nullptr, nullptr), nullptr);
  EXPECT_TRUE(_QX_DRAG_TARGETS().empty());
  // Replacing element 5 emptied the registry, so an entry is added again. Without it the check
  // after QX_WIND_KILL would pass even if closing a window removed nothing.
  ASSERT_TRUE(QX_DRAG_ADD_ELEMENT_FLAVOR(w, 5, kQX_FLAVOR_ANY));
  QX_WIND_KILL(w);
  EXPECT_TRUE(_QX_DRAG_TARGETS().empty());
}

TEST_F(Drag, AFileRecordHoldsItsFieldsInTheirPlacesAndLongNamesAreRefused) {
  QX_DROP_FILE f;
  f.type = FOURCC("MooV");
  f.creator = FOURCC("TVOD");
  f.finderFlags = 0x0102;
  f.spec.vRefNum = -3;
  f.spec.parID = 0x01020304;
  STR_SLOT_COPYC(f.spec.name, sizeof f.spec.name, "clip one.mov");
  u8 rec[kQX_DRAG_HFS_RECORD_SIZE];
  ASSERT_TRUE(QX_DRAG_HFS_ENCODE(&f, rec));
  // The numbers are little-endian, so the four-character codes appear reversed. Type and creator
  // take 4 bytes each, the flags 2, vRefNum 2 (-3 is 0xFFFD, stored FD FF) and parID 4. The name's
  // length byte, 12, is at offset 16 and its characters start at 17.
  const u8 head[] = {'V', 'o', 'o', 'M', 'D', 'O', 'V', 'T', 0x02, 0x01, 0xFD, 0xFF, 0x04, 0x03, 0x02, 0x01, 12};
  EXPECT_EQ(std::vector<u8>(rec, rec + sizeof head), std::vector<u8>(head, head + sizeof head));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(rec + 17), 12), "clip one.mov");
  // The unused part of the name slot must be zeroed. The buffer was never initialised here, so the
  // encoder has to write those bytes itself.
  for (size_t i = 17 + 12; i < sizeof rec; ++i) EXPECT_EQ(rec[i], 0) << i;
  QX_DROP_FILE back;
  QX_DRAG_HFS_DECODE(rec, &back);
  EXPECT_EQ(back.type, f.type);
  EXPECT_EQ(back.creator, f.creator);
  EXPECT_EQ(back.finderFlags, f.finderFlags);
  EXPECT_EQ(back.spec.vRefNum, f.spec.vRefNum);
  EXPECT_EQ(back.spec.parID, f.spec.parID);
  // 13 bytes are the length byte and the 12 characters. What follows them in the slot is not
  // compared.
  EXPECT_EQ(std::memcmp(back.spec.name, f.spec.name, 13), 0);
  EXPECT_EQ(back.folder, 0);
  // 64 characters would not fit the record's slot: cut, it would name another file.
  STR_SLOT_COPYC(f.spec.name, sizeof f.spec.name, std::string(64, 'n').c_str());
  // The fill value shows whether a refused encoding has begun to write: the first byte must still
  // be 0xAA afterwards.
  std::memset(rec, 0xAA, sizeof rec);
  EXPECT_FALSE(QX_DRAG_HFS_ENCODE(&f, rec));
  EXPECT_EQ(rec[0], 0xAA);
}

TEST_F(Drag, AFileUrlIsItsPathWithEachSegmentEncodedAndComesBackToTheSameFile) {
  struct Row {
    const char *name, *encoded;
  } rows[] = {
      {"plain.dv", "plain.dv"},
      {"a b#c?d%e", "a%20b%23c%3Fd%25e"},
      {"slash:in name", "slash%3Ain%20name"},  // a '/' of the platform's names is a ':' on disk
      {"Caf\xc3\xa9", "Caf%C3%A9"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.name);
    QX_DROP_FILE f;
    ASSERT_TRUE(QX_DRAG_FILE_FROM_PATH(File(r.name), &f));
    const std::string url = QX_DRAG_FILE_URL(&f);
    ASSERT_EQ(url.rfind("file://", 0), 0u) << url;
    // Only the tail is compared, because the folder before it is a temporary one whose path
    // differs from run to run.
    EXPECT_EQ(url.substr(url.size() - std::strlen(r.encoded)), r.encoded);
    QX_DROP_FILE back;
    ASSERT_TRUE(QX_DRAG_FILE_FROM_URL(url, &back));
    EXPECT_TRUE(QX_FS_OBJ_FSPEC_EQUAL(&back.spec, &f.spec));
  }
  QX_DROP_FILE f;
  EXPECT_FALSE(QX_DRAG_FILE_FROM_URL("http://host/x", &f));
  // A file URL that names another host is refused, even though its scheme is right.
  EXPECT_FALSE(QX_DRAG_FILE_FROM_URL("file://elsewhere/tmp/x", &f));
}

// What other programs are offered once a drag leaves the program's windows.
TEST_F(Drag, ADragOffersOtherProgramsItsFilesAsUrlsAndItsTextAsUtf8) {
  QX_DROP_FILE a, b;
  ASSERT_TRUE(QX_DRAG_FILE_FROM_PATH(File("a b.dv"), &a));
  ASSERT_TRUE(QX_DRAG_FILE_FROM_PATH(File("c#d"), &b));
  // Every URL ends in CR LF, the last one too. Both files share a single offer, so the expected
  // bytes are the two lines joined.
  const std::string urls = FILE_URL_FROM_PATH(File("a b.dv")) + "\r\n" + FILE_URL_FROM_PATH(File("c#d")) + "\r\n";
  const std::vector<std::string> kText{"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};
  // The item holds just the pointer it is given, so `a`, `b` and the character arrays must live
  // until the offers have been made.
  auto item = [](u32 flavor, void *data, u32 size) {
    QX_DRAG_FLAVOR it;
    it.flavor = flavor;
    it.data = data;
    it.size = size;
    return it;
  };
  // Six bytes without the terminating zero, hence the size 6 in the row. The offer has seven: E9
  // becomes the two bytes C3 A9, and the CR becomes a line feed.
  char text[] = "Caf\xe9\r2";  // the program's code page, CR line ends
  char swap[] = "Hoi";
  struct Row {
    const char *what;
    std::vector<QX_DRAG_FLAVOR> items;
    std::vector<std::string> types;
    std::string bytes;  // of the first type, and the same for each text type
  } rows[] = {
      {"two files", {item(kQX_FLAVOR_HFS, &a, sizeof a), item(kQX_FLAVOR_HFS, &b, sizeof b)}, {"text/uri-list"}, urls},
      {"text", {item(kQX_FLAVOR_TEXT, text, 6)}, kText, "Caf\xc3\xa9\n2"},
      {"a row of a list stays inside", {item(kQX_FLAVOR_SWAP, swap, 3)}, {}, ""},
      {"an item without data", {item(kQX_FLAVOR_TEXT, nullptr, 0)}, {}, ""},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    const std::vector<WM_DRAG_OFFER> offers = QX_DRAG_DESKTOP_OFFERS(r.items.data(), u16(r.items.size()));
    std::vector<std::string> types;
    for (const WM_DRAG_OFFER &o : offers) {
      types.push_back(o.type);
      EXPECT_EQ(o.bytes, r.bytes) << o.type;
    }
    // Compares the order of the types as well as their names. For the rows that expect no offer
    // this is the check that counts, since the loop above then has nothing to run over.
    EXPECT_EQ(types, r.types);
  }
}

TEST_F(Drag, FilesFromTheDesktopReachTheTargetUnderTheDropAfterTheDrag) {
  HookLog log;
  QX_WINDOW *w = Targets(&log);
  const std::string a = File("a b.dv");
  const std::string sub = (fsys::path(files_.path()) / "Folder").string();
  fsys::create_directories(sub);
  void *platform = w->view->window;
  // 40 Cyrillic letters: 80 bytes on disk, 280 characters once escaped, taken under a stand-in.
  std::string cyrillic;
  for (int k = 0; k < 40; ++k) cyrillic += "\xd1\x8e";
  const std::string unnamed = File(cyrillic + ".dv");
  struct Row {
    const char *what;
    // Local to the window as {v, h}. {20, 20} lies in element 5 (rows 10 to 60), {90, 20} in
    // element 6 (rows 80 to 120), and {200, 300} is below and to the right of both.
    Point local;
    std::vector<std::string> paths;
    bool queued;
    const char *said;  // the one line logged, if any
  } rows[] = {
      {"on the file target", {20, 20}, {a, sub}, true, nullptr},
      {"on the text target", {90, 20}, {a}, false, nullptr},
      {"off every target", {200, 300}, {a}, false, nullptr},
      {"nothing there", {20, 20}, {"/no/such/volume/x"}, false, "Dropped file is gone"},
      {"a name too long once escaped", {20, 20}, {unnamed}, true, nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    seen.clear();
    // Throws away lines logged earlier, so that the comparison after the drop sees this row's
    // messages alone.
    vexa_test::DrainMessages();
    const Point global = Screen(w, r.local.v, r.local.h);
    EXPECT_EQ(_QX_DRAG_DROP_PATHS(platform, global, r.paths), r.queued);
    EXPECT_EQ(vexa_test::DrainMessages(), r.said ? std::vector<std::string>{r.said} : std::vector<std::string>{});
    EXPECT_EQ(QX_DRAG_DRAGGING(), r.queued) << "the delivery waits for the next asynchronous pass";
    EXPECT_TRUE(seen.empty()) << "no hook runs inside the drag";
    // Run for refused drops too: a delivery queued in spite of the false answer would show up in
    // `seen` here.
    _QX_ASYNC_TASKS();
    EXPECT_FALSE(QX_DRAG_DRAGGING());
    if (!r.queued) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_EQ(seen.size(), 1u);
    const SeenDrop &s = seen[0];
    EXPECT_EQ(s.p2, 1);
    EXPECT_EQ(s.index, 5);
    EXPECT_EQ(s.flavor, kQX_FLAVOR_HFS);
    EXPECT_EQ(s.flags, u32(kQX_DROP_DATA_FILES));
    // All the files travel in one list item, so the count stays 1 even for the row that drops a
    // file and a folder. The number of paths is checked separately below.
    EXPECT_EQ(s.count, 1);
    EXPECT_EQ(s.row, 0u);
    ASSERT_EQ(s.paths.size(), r.paths.size());
    // Compares which file a path leads to and not its spelling, so a path that comes back written
    // differently still matches.
    for (size_t k = 0; k < r.paths.size(); ++k) EXPECT_TRUE(fsys::equivalent(s.paths[k], r.paths[k])) << s.paths[k];
    if (r.paths.size() == 2) {
      EXPECT_EQ(s.folders, (std::vector<u8>{0, 1})) << "a folder arrives as its own directory";
    }
  }
}

TEST_F(Drag, ADropWhoseWindowClosedBeforeItsDeliveryIsFreedUnheard) {
  HookLog log;
  QX_WINDOW *w = Targets(&log);
  ASSERT_TRUE(_QX_DRAG_DROP_PATHS(w->view->window, Screen(w, 20, 20), {File("x.dv")}));
  // The window goes while its delivery is still queued. The next pass must notice that, call no
  // hook and still end the dragging state.
  QX_WIND_KILL(w);
  _QX_ASYNC_TASKS();
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(QX_DRAG_DRAGGING());
}

TEST_F(Drag, ADropHandedOnAsADragCarriesEachFileAsOneEntry) {
  QX_DROP_FILE files[2];
  ASSERT_TRUE(QX_DRAG_FILE_FROM_PATH(File("one.dv"), &files[0]));
  ASSERT_TRUE(QX_DRAG_FILE_FROM_PATH(File("two.dv"), &files[1]));
  QX_DROP_ITEM list[2];
  list[0].flavor = kQX_FLAVOR_TEXT;  // not files: left out
  list[0].data = const_cast<char *>("t");
  list[0].size = 1;
  list[1].flavor = kQX_FLAVOR_HFS;
  list[1].flags = kQX_DROP_DATA_FILES;
  list[1].data = files;
  // The size covers the whole array, so one list item stands for two files. The drag made from it
  // likewise has one item, whose HFS flavour holds two entries one after the other.
  list[1].size = sizeof files;
  DragRef drag = QX_DRAG_DROP_AS_DRAG(list, 2);
  ASSERT_NE(drag, nullptr);
  u16 items = 0;
  ASSERT_EQ(CountDragItems(drag, &items), noErr);
  ASSERT_EQ(items, 1);
  DragItemRef ref = 0;
  ASSERT_EQ(GetDragItemReferenceNumber(drag, 1, &ref), noErr);
  size_t size = 0;
  ASSERT_EQ(GetFlavorDataSize(drag, ref, kDragFlavorTypeHFS, &size), noErr);
  ASSERT_EQ(size, 2 * kQX_DROP_FILE_ENTRY_SIZE);
  std::vector<u8> bytes(size);
  ASSERT_EQ(GetFlavorData(drag, ref, kDragFlavorTypeHFS, bytes.data(), &size, 0), noErr);
  for (int k = 0; k < 2; ++k) {
    FT_SPEC spec;
    // The file specification starts 10 bytes into an entry and is stored little-endian. Entry k
    // begins at k * kQX_DROP_FILE_ENTRY_SIZE.
    FT_SPEC_DECODE(bytes.data() + k * kQX_DROP_FILE_ENTRY_SIZE + 10, &spec, kFT_SPEC_LITTLE_ENDIAN);
    EXPECT_TRUE(QX_FS_OBJ_FSPEC_EQUAL(&spec, &files[k].spec)) << k;
    EXPECT_EQ(bytes[k * kQX_DROP_FILE_ENTRY_SIZE + 532], 0);
  }
  DisposeDrag(drag);
  EXPECT_EQ(QX_DRAG_DROP_AS_DRAG(list, 1), nullptr) << "no files, no drag";
}

TEST_F(Drag, ARectangleDraggedOntoAnotherWindowEndsThereInItsCoordinates) {
  HookLog la, lb;
  QX_WINDOW *a = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &la), *b = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &lb);
  ASSERT_TRUE(a && b);
  QX_VIEW_SET_POS_EXTENDED(a->view, 20, 80, 0);
  QX_VIEW_SET_POS_EXTENDED(b->view, 420, 100, 0);
  QX_WIND_SHOW(a);
  QX_WIND_SHOW(b);
  struct Call {
    QX_WINDOW *window;
    Point at;
  };
  std::vector<Call> calls;
  // Records each call through the data pointer, which leads to `calls`. Its answer is 1 over a
  // window and 0 over none, and the drag is expected to return the same.
  const QX_DRAG_RECT_PROC note = [](QX_WINDOW *w, Point at, void *data) -> u8 {
    static_cast<std::vector<Call> *>(data)->push_back(Call{w, at});
    return w ? 1 : 0;
  };
  struct Row {
    const char *what;
    QX_WINDOW *over;  // null: far from every window
    u8 answer;
  } rows[] = {{.what = "onto the other window", .over = b, .answer = 1},
              {.what = "onto no window", .over = nullptr, .answer = 0}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    calls.clear();
    const Point to = r.over ? Screen(r.over, 30, 40) : Point{700, 1000};
    // Both events are queued before the drag starts, because QX_DRAG_RECT tracks the mouse itself
    // and this thread cannot inject anything while it waits.
    WM_INJECT_MOUSE_MOVE(to);
    WM_INJECT_MOUSE_UP(to);
    // Point, window and outline are both input and output: they go in relative to window `a` and
    // come back relative to the window under the release, or in screen coordinates when there is
    // none.
    Point at{10, 20};
    QX_WINDOW *w = a;
    Rect outline{5, 10, 25, 60};
    EXPECT_EQ(QX_DRAG_RECT(&at, &w, &outline, note, &calls), r.answer);
    EXPECT_EQ(w, r.over);
    const Point start = Screen(a, 10, 20);
    const Point origin = r.over ? Screen(r.over, 0, 0) : Point{0, 0};
    EXPECT_EQ(at.v, to.v - origin.v);
    EXPECT_EQ(at.h, to.h - origin.h);
    // the outline moved by the mouse's travel, in the release window's coordinates
    const Point a0 = Screen(a, 0, 0);
    // The outline keeps its distance from the mouse. It starts 5 above and 10 left of the grabbed
    // point {10, 20}, so a release at {30, 40} in `b` puts its top at 25 and its left at 30. Over
    // no window, {700, 1000} gives 695 and 990.
    EXPECT_EQ(outline.top, 5 + a0.v + (to.v - start.v) - origin.v);
    EXPECT_EQ(outline.left, 10 + a0.h + (to.h - start.h) - origin.h);
    EXPECT_EQ(outline.bottom - outline.top, 20);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().window, r.over);
    EXPECT_EQ(calls.back().at.v, at.v);
  }
  EXPECT_FALSE(QX_DRAG_DRAGGING()) << "nothing left tracking";
}

// The idle timer fires while a drag is tracked: it passes on the keys the user presses (the
// tracking keeps their events for later) and leaves the drag's cursor alone.
TEST_F(Drag, WhileADragRunsTheIdleStepPassesOnTheModifiersAndKeepsTheDragCursor) {
  constexpr s16 kWindowCursor = 2012;  // the cursor the window asks for under the mouse
  HookLog log;
  log.answers[kQX_WIND_MSG_CURSOR] = kWindowCursor;
  QX_WINDOW *w = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log);
  ASSERT_NE(w, nullptr);
  QX_VIEW_SET_POS_EXTENDED(w->view, 20, 80, 0);
  QX_WIND_SHOW(w);
  gMACOS = static_cast<QX_MACOS *>(std::calloc(1, sizeof(QX_MACOS)));
  // Starts from a copy of the current table, so every procedure except modifierKeys stays as it
  // was.
  QX_GUI_PROCS procs = *QX_CORE_GUI_PROCS();
  procs.modifierKeys = _Mac_GetModKeys;  // the modifiers as the main loop last heard them
  QX_CORE_SET_GUI_PROCS(&procs);
  ap.foreground = 1;
  struct Seen {
    std::vector<u16> modifiers;  // the os hooks' reports
    u16 during = 0;              // the core's modifier keys in the drag
    s16 cursor = -1;             // the cursor after an idle step in the drag
    bool done = false;
  } seen;
  // The hook and the drag procedure are plain function pointers, so their lambdas cannot capture.
  // A static pointer is how both reach the local `seen`, and it is cleared at the end because it
  // outlives that object.
  static Seen *gSeen = nullptr;
  gSeen = &seen;
  ASSERT_GT(QX_CORE_HOOK_REGISTER_OSHOOK(
                [](QX_EVENT_RECORD **e, void *) -> u8 {
                  if ((*e)->what == kQX_OSHOOK_MODIFIERS_CHANGED) gSeen->modifiers.push_back((*e)->modifiers);
                  return 0;
                },
                nullptr, QXP("modifiers")),
            0);
  // Called by the drag while it tracks, which is the place to imitate the timer firing. `done`
  // limits the step to one run however often the drag calls, so exactly one modifier report is
  // expected.
  const QX_DRAG_RECT_PROC step = [](QX_WINDOW *, Point, void *) -> u8 {
    if (gSeen->done) return 1;
    gSeen->done = true;
    WM_INJECT_MODIFIERS(kMAC_MOD_OPTION);  // the user presses option
    _Mac_Timer(nullptr, gMACOS);
    _QX_WIND_IDLE_ALL();  // the windows' part of the step, which the core runs once a frame
    gSeen->during = QX_CORE_GET_MODKEYS();
    gSeen->cursor = WM_GET_CURSOR();
    return 1;
  };
  const Point to = Screen(w, 40, 60);
  WM_INJECT_MOUSE_MOVE(to);
  WM_INJECT_MOUSE_UP(to);
  Point at{10, 20};
  QX_WINDOW *over = w;
  Rect outline{5, 10, 25, 60};
  EXPECT_EQ(QX_DRAG_RECT(&at, &over, &outline, step, nullptr), 1);
  EXPECT_TRUE(seen.done);
  EXPECT_EQ(seen.modifiers, std::vector<u16>{u16(kMAC_MOD_OPTION)});
  EXPECT_TRUE(seen.during & kQX_MOD_OPTION) << "the drop sees option held";
  EXPECT_NE(seen.cursor, kWindowCursor) << "the drag keeps its own cursor";
  // The same idle step now does set the window's cursor. This shows that the running drag held it
  // back before, and not that the step never sets one.
  _QX_WIND_IDLE_ALL();
  EXPECT_EQ(WM_GET_CURSOR(), kWindowCursor) << "after the drag the window's cursor comes back";
  std::free(gMACOS);
  gMACOS = nullptr;
  gSeen = nullptr;
}

TEST_F(Drag, TheClipboardKeepsEachFlavourAndHandsOutCopies) {
  QX_CLIP_CLEAR();
  EXPECT_FALSE(QX_CLIP_HAS_FLAVOR(kQX_FLAVOR_TEXT));
  EXPECT_EQ(QX_CLIP_GET(nullptr, kQX_FLAVOR_TEXT), nullptr);
  ASSERT_TRUE(QX_CLIP_SET("Caf\xe9", 4, kQX_FLAVOR_TEXT));
  const u8 rgb[] = {1, 2, 3, 4, 5, 6};
  ASSERT_TRUE(QX_CLIP_SET(rgb, sizeof rgb, kQX_FLAVOR_RGB));
  Handle pict = NewHandle(3);
  std::memcpy(*pict, "pic", 3);
  ASSERT_TRUE(QX_CLIP_SET(pict, 0, kQX_FLAVOR_PICTURE));  // a handle's own size counts
  // Disposed before anything is read back, so the picture can only come from a copy the clipboard
  // made.
  DisposeHandle(pict);
  struct Row {
    u32 flavor;
    std::string bytes;
  } rows[] = {{kQX_FLAVOR_TEXT, "Caf\xe9"}, {kQX_FLAVOR_RGB, std::string("\1\2\3\4\5\6", 6)}, {kQX_FLAVOR_PICTURE, "pic"}};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.bytes);
    EXPECT_TRUE(QX_CLIP_HAS_FLAVOR(r.flavor));
    u32 size = 0;
    void *got = QX_CLIP_GET(&size, r.flavor);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(size, r.bytes.size());
    // A picture comes back as a new Handle and the other flavours as a plain block. The caller
    // owns either one and must release it by the matching call.
    if (r.flavor == kQX_FLAVOR_PICTURE) {
      Handle h = static_cast<Handle>(got);
      EXPECT_EQ(GetHandleSize(h), 3);
      EXPECT_EQ(std::string(reinterpret_cast<const char *>(*h), 3), r.bytes);
      DisposeHandle(h);
    } else {
      EXPECT_EQ(std::string(static_cast<char *>(got), size), r.bytes);
      MEM_DISPOSE_PTR(&got);
    }
  }
  QX_CLIP_CLEAR();
  for (const Row &r : rows) EXPECT_FALSE(QX_CLIP_HAS_FLAVOR(r.flavor));
}

}  // namespace
