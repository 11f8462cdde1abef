// Object operations on fixture trees: delete, rename and move with their reports and 30-second
// retries against a fixed clock; the streamed copy with its messages, its hidden temporary
// file and its failures; mounts through a fake mount tool; zip texts; and the road of one
// clip from a drop folder to its destination.
// ctest-label: tsan
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qx_fs_object_fixture.h"
#include "proc.h"
#include "qx_fs_package.h"
#include "pstr.h"
#include "qx_mem.h"
#include "wait.h"

namespace {

using namespace fsobj_test;
using vexa_test::Counted;
using vexa_test::Pattern;
using vexa_test::read_file;
using vexa_test::write_file;

// Gives the bare names in a folder, sorted because directory_iterator promises no order. Hidden
// names are included, so a test that compares the whole list also proves that no ".copy-" file was
// left behind.
std::vector<std::string> Listing(const fsys::path &dir) {
  std::vector<std::string> out;
  for (const auto &e : fsys::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class FsOps : public FsObjTest {
 protected:
  // Lets the fixed clock run and polls the tasks once per second of it.
  void Wait(int seconds) {
    // The clock moves one second at a time with a poll after each step, so a task due at second 30
    // runs at second 30. A single jump of 30 seconds would give the tasks one poll and hide
    // whether they ran too early.
    for (int i = 0; i < seconds; ++i) {
      CLK_TEST_ADVANCE(1000000);
      Pump();
    }
  }
};

// ---- delete -------------------------------------------------------------------------------

TEST_F(FsOps, DeleteReportsAndOutcomes) {
  // An all-zero spec names nothing. The call still returns true and only leaves an informational
  // message with code 0, so true does not mean that something was deleted.
  FT_SPEC zero{};
  EXPECT_TRUE(QX_FS_OBJ_DELETE(&zero, 0));
  auto ms = DrainMessages();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].text, "[DELETE] ");
  EXPECT_EQ(ms[0].where, "Invalid FSpec for Directory or File");
  EXPECT_EQ(ms[0].module, "[QXFS]");
  EXPECT_EQ(ms[0].kind, kQX_MSG_KIND_INFO);
  EXPECT_EQ(ms[0].code, 0);

  // An object that is already gone counts as deleted: true, and without a message, unlike the
  // all-zero spec above.
  FT_SPEC missing = Item(base, "gone.dv");
  EXPECT_TRUE(QX_FS_OBJ_DELETE(&missing, 0));
  EXPECT_TRUE(DrainMessages().empty());

  write_file(base / "clip.dv", "x");
  FT_SPEC clip = Item(base, "clip.dv");
  EXPECT_TRUE(QX_FS_OBJ_DELETE(&clip, 0));
  EXPECT_FALSE(fsys::exists(base / "clip.dv"));

  fsys::create_directories(base / "Named");
  FT_SPEC named = Item(base, "Named");  // a folder named in its parent counts as missing
  EXPECT_TRUE(QX_FS_OBJ_DELETE(&named, 0));
  EXPECT_TRUE(fsys::exists(base / "Named"));
  // Folder() makes a spec that stands for the folder itself, while Item() names an entry in its
  // parent. Only the former deletes a folder.
  FT_SPEC folder = Folder(base / "Named");
  EXPECT_TRUE(QX_FS_OBJ_DELETE(&folder, 0));
  EXPECT_FALSE(fsys::exists(base / "Named"));

  write_file(base / "locked.dv", "x");
  FT_SPEC locked = Item(base, "locked.dv");
  // The lock property takes its value through a pointer to a byte, so both states need a variable.
  u8 on = 1, off = 0;
  ASSERT_TRUE(QX_FS_OBJ_SET_PROPERTY(&locked, kQX_FS_PROP_LOCKED, &on, 0, 0));
  EXPECT_FALSE(QX_FS_OBJ_DELETE(&locked, 0));
  ms = DrainMessages();
  ASSERT_EQ(ms.size(), 1u);
  // The text is the prefix "[DELETE] " with its trailing blank, then " - " and the quoted name,
  // which gives the two blanks in a row. The all-zero spec had no name and left the prefix alone.
  EXPECT_EQ(ms[0].text, "[DELETE]  - \"locked.dv\"");
  EXPECT_EQ(ms[0].where, "OS FSDeleteObject File Error");
  EXPECT_EQ(ms[0].code, fLckdErr);
  // Takes the lock off again so that it does not outlast the checks.
  QX_FS_OBJ_SET_PROPERTY(&locked, kQX_FS_PROP_LOCKED, &off, 0, 0);
}

// Attempts fall at seconds 0, 30 and 60 of the fixed clock. The waits of 29 and 1 seconds put a
// check on each side of the moment a retry is due.
TEST_F(FsOps, DeleteOfAFullFolderIsRetriedEveryThirtySeconds) {
  fsys::create_directories(base / "Full");
  write_file(base / "Full" / "held.dv", "x");
  const FT_SPEC full = Folder(base / "Full");
  // Without the retry flag the failure is final: false, one report and an empty retry queue.
  EXPECT_FALSE(QX_FS_OBJ_DELETE(&full, 0));
  auto ms = DrainMessages();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].where, "OS FSDeleteObject Directory Error");
  EXPECT_EQ(ms[0].code, fBsyErr);
  EXPECT_EQ(_QX_FS_OBJ_RETRY_COUNT(), 0u);

  // With the retry flag true means "done or queued". This first attempt fails just as the one
  // above did, yet the call returns true and one retry is waiting.
  EXPECT_TRUE(QX_FS_OBJ_DELETE(&full, kQX_FS_OBJ_RETRY));
  EXPECT_EQ(_QX_FS_OBJ_RETRY_COUNT(), 1u);
  // Drops what the first attempt reported, so that the next checks see only messages of later
  // attempts.
  DrainMessages();
  Wait(29);
  EXPECT_TRUE(DrainMessages().empty());  // no attempt before the 30 seconds
  Wait(1);
  EXPECT_EQ(DrainMessages().size(), 1u);  // the second attempt failed and reported
  EXPECT_TRUE(fsys::exists(base / "Full"));
  // The failed retry stays queued as the same single entry; it does not add a second one.
  EXPECT_EQ(_QX_FS_OBJ_RETRY_COUNT(), 1u);
  // The folder is empty from second 30 on, but it stays until the attempt at second 60, because
  // nothing watches for the obstacle to go away.
  fsys::remove(base / "Full" / "held.dv");
  Wait(29);
  EXPECT_TRUE(fsys::exists(base / "Full"));
  Wait(1);
  EXPECT_FALSE(fsys::exists(base / "Full"));
  EXPECT_EQ(_QX_FS_OBJ_RETRY_COUNT(), 0u);
  // A retry that succeeds says nothing; the only sign is the count going back to 0.
  EXPECT_TRUE(DrainMessages().empty());
}

// ---- rename -------------------------------------------------------------------------------

TEST_F(FsOps, Rename) {
  write_file(base / "clip.dv", "1");
  write_file(base / "taken.dv", "2");
  FT_SPEC clip = Item(base, "clip.dv");
  // A rename does not replace: the taken name makes it fail, and both files keep their contents.
  EXPECT_FALSE(QX_FS_OBJ_RENAME(&clip, Counted("taken.dv"), 0));
  auto ms = DrainMessages();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].text, "[RENAME]  - \"clip.dv\"");
  EXPECT_EQ(ms[0].where, "OS FSRenameUnicode File Error");
  // For a file the taken name is reported as -1, while the folder case at the end of this test
  // reports dupFNErr. Code that looks for a duplicate by its error value must know both.
  EXPECT_EQ(ms[0].code, -1);
  EXPECT_EQ(read_file(base / "taken.dv"), "2");

  EXPECT_TRUE(QX_FS_OBJ_RENAME(&clip, Counted("Caf\xE9.dv"), 0));  // cp1252 in, UTF-8 on disk
  EXPECT_EQ(read_file(base / "Caf\xC3\xA9.dv"), "1");

  // A missing object is a failure, and no retry is left waiting for it.
  FT_SPEC gone = Item(base, "gone.dv");
  // The retry flag does not turn this into true: a false return together with an empty queue tells
  // the caller that no later attempt will come.
  EXPECT_FALSE(QX_FS_OBJ_RENAME(&gone, Counted("x.dv"), kQX_FS_OBJ_RETRY));
  EXPECT_EQ(_QX_FS_OBJ_RETRY_COUNT(), 0u);
  ms = DrainMessages();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].where, "Directory or File does not exist");
  // So is a name the file system refuses.
  FT_SPEC cafe = Item(base, "Caf\xE9.dv");
  EXPECT_FALSE(QX_FS_OBJ_RENAME(&cafe, Counted("a:b"), kQX_FS_OBJ_RETRY));
  EXPECT_EQ(_QX_FS_OBJ_RETRY_COUNT(), 0u);
  DrainMessages();
  FT_SPEC zero{};
  // As with delete, an all-zero spec returns true and leaves one message.
  EXPECT_TRUE(QX_FS_OBJ_RENAME(&zero, Counted("x"), 0));
  EXPECT_EQ(DrainMessages().size(), 1u);

  // A folder keeps its directory id under its new name.
  fsys::create_directories(base / "Old" / "Inner");
  // The id is read before the rename, so that the check below compares the folder under its new
  // name with what it was under the old one.
  const s32 id = DirId(base / "Old");
  const FT_SPEC folder = Folder(base / "Old");
  EXPECT_TRUE(QX_FS_OBJ_RENAME(&folder, Counted("New"), 0));
  EXPECT_TRUE(fsys::is_directory(base / "New" / "Inner"));
  EXPECT_EQ(DirId(base / "New"), id);
  fsys::create_directories(base / "Other");
  const FT_SPEC other = Folder(base / "Other");
  EXPECT_FALSE(QX_FS_OBJ_RENAME(&other, Counted("New"), 0));
  ms = DrainMessages();
  ASSERT_EQ(ms.size(), 1u);
  // No quoted name follows the prefix here, unlike in the file case, because the folder was given
  // by its own spec and not by a name in its parent.
  EXPECT_EQ(ms[0].text, "[RENAME] ");
  EXPECT_EQ(ms[0].where, "OS HRename Directory Error");
  EXPECT_EQ(ms[0].code, dupFNErr);
}

// ---- move ---------------------------------------------------------------------------------

TEST_F(FsOps, Move) {
  fsys::create_directories(base / "Dest");
  write_file(base / "clip.mov", "new");
  write_file(base / "Dest" / "clip.mov", "old");
  const FT_SPEC dest = Folder(base / "Dest");
  FT_SPEC clip = Item(base, "clip.mov");

  // Without a new name nothing is deleted; the duplicate stops the move.
  EXPECT_FALSE(QX_FS_OBJ_MOVE(&clip, &dest, nullptr, kQX_FS_OBJ_REPLACE));
  auto ms = DrainMessages();
  ASSERT_EQ(ms.size(), 1u);
  // A move that the file system stops has its own text, "QXFS:FSMoveObject". The "[MOVE] " form
  // with the quoted name, checked further down, is for a source that does not exist.
  EXPECT_EQ(ms[0].text, "QXFS:FSMoveObject");
  EXPECT_EQ(ms[0].code, dupFNErr);
  EXPECT_EQ(read_file(base / "Dest" / "clip.mov"), "old");
  // With the new name the old file is replaced.
  EXPECT_TRUE(QX_FS_OBJ_MOVE(&clip, &dest, Counted("clip.mov"), kQX_FS_OBJ_REPLACE));
  EXPECT_EQ(read_file(base / "Dest" / "clip.mov"), "new");
  EXPECT_FALSE(fsys::exists(base / "clip.mov"));

  // The destination's name is ignored; the new name is cp1252 as in a rename.
  write_file(base / "b.mov", "b");
  FT_SPEC b = Item(base, "b.mov");
  FT_SPEC named_dest = dest;
  // A Str255 starts with its length: the byte 5, then the five characters of "junk!", six bytes in
  // all. The name must be ignored, or the file would not arrive directly in Dest.
  std::memcpy(named_dest.name, "\x05junk!", 6);
  EXPECT_TRUE(QX_FS_OBJ_MOVE(&b, &named_dest, Counted("Caf\xE9 2.mov"), 0));
  EXPECT_EQ(read_file(base / "Dest" / "Caf\xC3\xA9 2.mov"), "b");

  FT_SPEC gone = Item(base, "gone.mov");
  // A missing source fails at once even with the retry flag, as it does for a rename.
  EXPECT_FALSE(QX_FS_OBJ_MOVE(&gone, &dest, nullptr, kQX_FS_OBJ_RETRY));
  EXPECT_EQ(_QX_FS_OBJ_RETRY_COUNT(), 0u);
  ms = DrainMessages();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].text, "[MOVE]  - \"gone.mov\"");
  EXPECT_EQ(ms[0].where, "Directory or File does not exist");

  // A folder moves by its own spec.
  fsys::create_directories(base / "Sub" / "Inner");
  const FT_SPEC sub = Folder(base / "Sub");
  EXPECT_TRUE(QX_FS_OBJ_MOVE(&sub, &dest, nullptr, 0));
  EXPECT_TRUE(fsys::is_directory(base / "Dest" / "Sub" / "Inner"));
}

// A move with replace takes the old item away only by putting the new one in its place:
// wherever the move fails, the old item is still there.
int CrossDevice(u32 op, const char *) { return op == kFS_FAULT_RENAME ? EXDEV : 0; }

// Each case sets up a fresh source and an old item, makes the move fail in its own way and checks
// both ends: the old item must still be readable and the source must still be in place. The part
// after the loop covers the flag for callers that copy instead, and the one kind of folder that a
// file may replace.
TEST_F(FsOps, MoveWithReplaceKeepsTheOldItemWhenTheMoveFails) {
  fsys::create_directories(base / "Dest");
  const FT_SPEC dest = Folder(base / "Dest");
  // The fault procedure is asked with the operation and a path and answers with an errno value, or
  // 0 to let the operation go on. CrossDevice refuses only renames, so every other step of the
  // move runs for real. A null procedure means that the obstacle is on disk.
  struct Case {
    const char *what;
    bool old_is_folder_with_items;
    FS_FAULT_PROC fault;
    OSErr code;
  };
  const Case cases[] = {
      {.what = "the rename finds another device", .old_is_folder_with_items = false, .fault = CrossDevice,
       .code = diffVolErr},
      {.what = "a folder with items is in the way", .old_is_folder_with_items = true, .fault = nullptr,
       .code = fBsyErr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The name may hold a file or a full folder from the round before, and remove_all takes
    // either. Without it the second case could not create its folder where the first one left a
    // file.
    fsys::remove_all(base / "Dest" / "clip.mov");
    write_file(base / "clip.mov", "new");
    if (c.old_is_folder_with_items) {
      fsys::create_directories(base / "Dest" / "clip.mov");
      write_file(base / "Dest" / "clip.mov" / "inside", "old");
    } else {
      write_file(base / "Dest" / "clip.mov", "old");
    }
    FT_SPEC clip = Item(base, "clip.mov");
    // The fault is in force for this one call only, so the checks afterwards look at an
    // undisturbed file system.
    FS_SET_FAULT_PROC(c.fault);
    EXPECT_FALSE(QX_FS_OBJ_MOVE(&clip, &dest, Counted("clip.mov"), kQX_FS_OBJ_REPLACE));
    FS_SET_FAULT_PROC(nullptr);
    auto ms = DrainMessages();
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].text, "QXFS:FSMoveObject");
    EXPECT_EQ(ms[0].code, c.code);
    // In the folder case the proof is the file inside it, as a folder has no bytes of its own to
    // compare.
    EXPECT_EQ(read_file(base / "Dest" / (c.old_is_folder_with_items ? "clip.mov/inside" : "clip.mov")), "old");
    EXPECT_EQ(read_file(base / "clip.mov"), "new");
  }
  // A caller that copies when the move cannot be done hears nothing of the other volume.
  write_file(base / "Dest" / "clip.mov", "old");
  FT_SPEC clip2 = Item(base, "clip.mov");
  FS_SET_FAULT_PROC(CrossDevice);
  // The flag silences the report but not the result: false still tells the caller that it has to
  // copy.
  EXPECT_FALSE(QX_FS_OBJ_MOVE(&clip2, &dest, Counted("clip.mov"), kQX_FS_OBJ_REPLACE | kQX_FS_OBJ_OR_COPY));
  FS_SET_FAULT_PROC(nullptr);
  EXPECT_TRUE(DrainMessages().empty());
  EXPECT_EQ(read_file(base / "clip.mov"), "new");
  FT_SPEC otherVolume = dest;
  // Another volume number in the spec is enough for this check, so it needs no second mounted file
  // system. The two calls that follow differ only in the flag: both return false, and only the one
  // without it reports diffVolErr.
  otherVolume.vRefNum = s16(dest.vRefNum + 1);
  EXPECT_FALSE(QX_FS_OBJ_MOVE(&clip2, &otherVolume, nullptr, kQX_FS_OBJ_OR_COPY));
  EXPECT_TRUE(DrainMessages().empty());
  EXPECT_FALSE(QX_FS_OBJ_MOVE(&clip2, &otherVolume, nullptr, 0));
  auto told = DrainMessages();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].code, diffVolErr);
  // An empty folder of that name is replaced by the file (the two change places, then the
  // folder goes).
  fsys::remove_all(base / "Dest" / "clip.mov");
  fsys::create_directories(base / "Dest" / "clip.mov");
  FT_SPEC clip = Item(base, "clip.mov");
  // Only an empty folder gives way like this. The full one in the loop above stopped the move with
  // fBsyErr.
  EXPECT_TRUE(QX_FS_OBJ_MOVE(&clip, &dest, Counted("clip.mov"), kQX_FS_OBJ_REPLACE));
  EXPECT_EQ(read_file(base / "Dest" / "clip.mov"), "new");
  EXPECT_FALSE(fsys::exists(base / "clip.mov"));
}

TEST_F(FsOps, MoveRetriesUntilTheNameIsFree) {
  fsys::create_directories(base / "Dest");
  write_file(base / "clip.mov", "new");
  write_file(base / "Dest" / "clip.mov", "old");
  const FT_SPEC dest = Folder(base / "Dest");
  FT_SPEC clip = Item(base, "clip.mov");
  // A taken name is an obstacle that may go away, so with the retry flag the move is queued and
  // the call returns true, although nothing has moved yet.
  EXPECT_TRUE(QX_FS_OBJ_MOVE(&clip, &dest, nullptr, kQX_FS_OBJ_RETRY));
  EXPECT_EQ(_QX_FS_OBJ_RETRY_COUNT(), 1u);
  // Second 31 lies after the retry of second 30, which must have failed on the name that is still
  // taken. The name is freed now, and the wait of 30 more seconds ends at 61, past the retry due
  // at second 60.
  Wait(31);
  EXPECT_TRUE(fsys::exists(base / "clip.mov"));
  fsys::remove(base / "Dest" / "clip.mov");
  Wait(30);
  EXPECT_EQ(read_file(base / "Dest" / "clip.mov"), "new");
  EXPECT_EQ(_QX_FS_OBJ_RETRY_COUNT(), 0u);
}

TEST_F(FsOps, MoveToAnotherVolumeFailsAndIsNotRetried) {
  if (!MountTmpfs(vols / "Other")) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(base / "clip.mov", "x");
  const FT_SPEC other = Folder(vols / "Other");
  FT_SPEC clip = Item(base, "clip.mov");
  // Stops the test if both specs lie on one volume, since the move would then simply succeed and
  // prove nothing.
  ASSERT_NE(other.vRefNum, clip.vRefNum);
  // Unlike a taken name, another volume is a final failure: false in spite of the retry flag, and
  // nothing queued. A caller must copy instead.
  EXPECT_FALSE(QX_FS_OBJ_MOVE(&clip, &other, nullptr, kQX_FS_OBJ_RETRY));
  EXPECT_EQ(_QX_FS_OBJ_RETRY_COUNT(), 0u);
  auto ms = DrainMessages();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].text, "QXFS:FSMoveObject");
  EXPECT_EQ(ms[0].code, diffVolErr);
  EXPECT_TRUE(fsys::exists(base / "clip.mov"));
  // With replace, the file of that name on the other volume stays.
  write_file(vols / "Other" / "clip.mov", "old");
  EXPECT_FALSE(QX_FS_OBJ_MOVE(&clip, &other, Counted("clip.mov"), kQX_FS_OBJ_REPLACE));
  EXPECT_EQ(read_file(vols / "Other" / "clip.mov"), "old");
  EXPECT_EQ(read_file(base / "clip.mov"), "x");
}

// ---- copy ---------------------------------------------------------------------------------

struct CopyMsg {
  // One message of a copy. The meaning of a and b depends on msg: for progress (7) and done (8) a
  // is the whole size and b the bytes copied so far, but for a failure (9) it is the other way
  // round. Example: {7, 150000, 65536, 0} is under way, {9, 0, 150000, -1} failed before the first
  // byte. The error is 0 in the progress and done messages.
  u32 msg;
  u64 a, b;
  s32 error;
  bool operator==(const CopyMsg &o) const { return msg == o.msg && a == o.a && b == o.b && error == o.error; }
};
// Lets gtest print a message as its four numbers when a comparison of whole lists fails.
std::ostream &operator<<(std::ostream &os, const CopyMsg &m) {
  return os << "{" << m.msg << ", " << m.a << ", " << m.b << ", " << m.error << "}";
}

// Collects what one copy tells its hook. The copy holds a plain pointer to it, so it must stay
// alive until ended() is true.
struct CopyLog {
  std::vector<CopyMsg> msgs;
  // The identities the copy told before its file took its name (device, inode), and how
  // many messages had come before each.
  std::vector<std::pair<u64, u64>> placing;
  size_t placingAt = 0;
  // The placing message is kept out of msgs, so a last message that is not progress is either done
  // or failed, and nothing follows it. An empty log has not ended.
  bool ended() const { return !msgs.empty() && msgs.back().msg != kQX_FS_COPY_MSG_PROGRESS; }
};

// Sorts the messages: the identity goes into its own list, the rest into msgs in order of arrival.
// Thus the expected lists in the tests need no device or inode numbers, which differ from run to
// run.
s32 CopyHook(u32 msg, u64 a, u64 b, s32 error, void *user) {
  auto *log = static_cast<CopyLog *>(user);
  if (msg == kQX_FS_COPY_MSG_PLACING) {
    log->placing.emplace_back(a, b);
    // Remembers how many messages came first, so a test can show that the identity was told after
    // the last progress and before the end.
    log->placingAt = log->msgs.size();
    return 0;
  }
  log->msgs.push_back({msg, a, b, error});
  return 0;
}

// System reads of the file objects, seen on their workers.
std::mutex gIoLock;
// Kind and byte count of each system operation, in order. Workers add to it, so gIoLock must be
// held while a copy may be running.
std::vector<std::pair<u16, u64>> gIo;
void ProbeIo(QX_FS_FILE *, u16 kind, u64, u64 count) {
  std::lock_guard<std::mutex> g(gIoLock);
  gIo.push_back({kind, count});
}

class FsCopy : public FsOps {
 protected:
  fsys::path dest;
  void SetUp() override {
    // The base class goes first, because it provides the base folder that the destination is built
    // from.
    FsOps::SetUp();
    dest = base / "Dest";
    fsys::create_directories(dest);
  }
  void TearDown() override {
    // Runs even when a failed ASSERT ended the test early. Probes are passed by address and live
    // on the test's stack, so none may stay installed after it.
    _QX_FS_FILE_SET_TEST_PROBES(nullptr);
    FsOps::TearDown();
  }
  ::testing::AssertionResult PumpUntil(const CopyLog &log) {
    // Waiting has to pump: the messages of a copy reach the log while the tasks are polled, so
    // waiting without it would not end.
    return WAIT_FOR(log.ended(), [this] { Pump(); });
  }
  // Runs one copy without flags, so without replace, and waits for its end. The wait must come
  // before the return, because the hook writes into this local log.
  CopyLog Copy(const FT_SPEC &from, const FT_SPEC &to, u32 block) {
    CopyLog log;
    EXPECT_TRUE(QX_FS_OBJ_COPY(&from, &to, 0, block, CopyHook, &log));
    EXPECT_TRUE(PumpUntil(log));
    return log;
  }
};

TEST_F(FsCopy, BlocksProgressAndDone) {
  const std::string data = Pattern(150000, 7);
  write_file(base / "clip.mov", data);
  // Some file systems have no user attributes. Type and creator are set and checked only if this
  // trial attribute could be written.
  const bool xattrs = ::setxattr((base / "clip.mov").c_str(), "user.probe", "1", 1, 0) == 0;
  FT_SPEC from = Item(base, "clip.mov");
  if (xattrs) {
    // A four-character code travels in the value argument, with a null data pointer; the lock
    // property goes the other way, through the pointer.
    ASSERT_TRUE(QX_FS_OBJ_SET_PROPERTY(&from, kQX_FS_PROP_CREATOR, nullptr, FOURCC("JVQ "), 0));
    ASSERT_TRUE(QX_FS_OBJ_SET_PROPERTY(&from, kQX_FS_PROP_TYPE, nullptr, FOURCC("dvc!"), 0));
  }
  QX_FS_FILE_TEST_PROBES probes{nullptr, ProbeIo};
  gIo.clear();
  _QX_FS_FILE_SET_TEST_PROBES(&probes);
  CopyLog log = Copy(from, Item(dest, "clip.mov"), 65536);
  _QX_FS_FILE_SET_TEST_PROBES(nullptr);
  // 150000 bytes in blocks of 65536 are two full blocks (131072) and a rest of 18928, so there are
  // three progress messages. The last one already shows the full size, but only message 8 says
  // that the file has its name.
  EXPECT_EQ(log.msgs, (std::vector<CopyMsg>{{7, 150000, 65536, 0},
                                            {7, 150000, 131072, 0},
                                            {7, 150000, 150000, 0},
                                            {8, 150000, 150000, 0}}));
  EXPECT_EQ(read_file(dest / "clip.mov"), data);
  EXPECT_EQ(Listing(dest), std::vector<std::string>{"clip.mov"});  // no temporary file left
  // Told once, before the end, with the identity the file keeps under its final name.
  struct stat placed{};
  ASSERT_EQ(::stat((dest / "clip.mov").c_str(), &placed), 0);
  // The same device and inode as the finished file show that the hidden file was renamed into
  // place, not written a second time.
  EXPECT_EQ(log.placing, (std::vector<std::pair<u64, u64>>{{u64(placed.st_dev), u64(placed.st_ino)}}));
  // Three progress messages had come before, and the done message had not.
  EXPECT_EQ(log.placingAt, 3u);
  // The three blocks move in one kernel copy on the destination's worker; nothing is read
  // into memory.
  std::vector<std::pair<u16, u64>> io;
  {
    std::lock_guard<std::mutex> g(gIoLock);
    io = gIo;
  }
  EXPECT_EQ(io, (std::vector<std::pair<u16, u64>>{{kQX_FSFILEIO_DO_WRITE, 150000}}));
  if (xattrs) {
    FT_SPEC to = Item(dest, "clip.mov");
    u32 v = 0;
    ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&to, kQX_FS_PROP_CREATOR, &v));
    EXPECT_EQ(v, FOURCC("JVQ "));
    ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&to, kQX_FS_PROP_TYPE, &v));
    EXPECT_EQ(v, FOURCC("dvc!"));
  }
  // The end message comes with the copy already finished: none is counted as running any more.
  EXPECT_EQ(_QX_FS_OBJ_COPY_COUNT(), 0u);
  // The skip stands last so that all the checks before it have run; a failure among them still
  // fails the test.
  if (!xattrs) GTEST_SKIP() << "no user extended attributes here: the copied type and creator went unchecked";
}

// The copy's hidden name tells whose it is, on this machine; no other name does: not the older
// form without the machine, nor another machine's tag, nor another program's look-alike.
TEST(FsCopyNames, OnlyACopysHiddenNameNamesItsProcess) {
  // Changes only the first character of this machine's tag, giving a tag of the same length that
  // is certain to differ: "a..." becomes "b...", and anything else becomes "a...".
  const std::string me = PROC_MACHINE_TAG(), other = me[0] == 'a' ? "b" + me.substr(1) : "a" + me.substr(1);
  ASSERT_EQ(me.size(), kPROC_MACHINE_TAG_SIZE);
  // The accepted form is ".copy-", this machine's tag, the process id, a number and the name,
  // joined by '-'. The name may be empty, as the second case shows. An owner of 0 means that the
  // name is not a copy's, so whoever uses the result must not treat 0 as a process.
  struct Case {
    std::string name;
    pid_t owner;
  } cases[] = {
      {.name = ".copy-" + me + "-4242-7-clip.dv", .owner = 4242},
      {.name = ".copy-" + me + "-1-1-", .owner = 1},
      {.name = ".copy-" + other + "-4242-7-clip.dv", .owner = 0},
      {.name = ".copy-4242-7-clip.dv", .owner = 0},
      {.name = ".copy-999999-1-notes.txt", .owner = 0},
      {.name = "copy-" + me + "-4242-7-clip.dv", .owner = 0},
      {.name = ".copy-" + me + "-42x-7-clip.dv", .owner = 0},
      {.name = ".copy-" + me + "-4242-clip.dv", .owner = 0},
      {.name = ".copy-" + me + "--7-clip.dv", .owner = 0},
      {.name = ".copy-" + me + "4242-7-clip.dv", .owner = 0},
      {.name = ".copying-" + me + "-4242-7-clip.dv", .owner = 0},
  };
  for (const Case &c : cases) {
    Str255 n;
    pstr::set(n, c.name.c_str());
    EXPECT_EQ(QX_FS_OBJ_COPY_TEMP_OWNER(n), c.owner) << c.name;
  }
}

TEST_F(FsCopy, BlockSizeFromTheBehaviourSetting) {
  write_file(base / "clip.mov", Pattern(150000, 7));
  // The copy below passes a block size of 0, which stands for this setting: 16 KB, or 16384 bytes.
  gCORE->behavior.fileBlockKB = 16;
  CopyLog log = Copy(Item(base, "clip.mov"), Item(dest, "clip.mov"), 0);
  // Nine blocks make 147456 bytes and leave 2544, so ten progress messages take indexes 0 to 9 and
  // the done message is index 10.
  ASSERT_EQ(log.msgs.size(), 11u);  // 9 blocks of 16 KB, one of 2544 bytes, then done
  EXPECT_EQ(log.msgs[0], (CopyMsg{7, 150000, 16384, 0}));
  EXPECT_EQ(log.msgs[10], (CopyMsg{8, 150000, 150000, 0}));
}

TEST_F(FsCopy, EmptyFileAndMissingFolder) {
  write_file(base / "empty.mov", "");
  CopyLog log = Copy(Item(base, "empty.mov"), Item(dest, "empty.mov"), 65536);
  // An empty source has no block to report, so done is the first and only message. A caller must
  // not wait for progress before it expects the end.
  EXPECT_EQ(log.msgs, (std::vector<CopyMsg>{{8, 0, 0, 0}}));
  EXPECT_TRUE(fsys::exists(dest / "empty.mov"));
  EXPECT_EQ(fsys::file_size(dest / "empty.mov"), 0u);

  write_file(base / "clip.mov", Pattern(150000, 7));
  FT_SPEC nowhere = Item(dest, "clip.mov");
  nowhere.parID = 0x6FFFFFF0;  // a folder that does not exist
  log = Copy(Item(base, "clip.mov"), nowhere, 65536);
  // The source could be opened, so its size is known, in b, while a shows that nothing was
  // written.
  EXPECT_EQ(log.msgs, (std::vector<CopyMsg>{{9, 0, 150000, -1}}));

  // With a missing source not even the size is known, so both numbers are 0.
  log = Copy(Item(base, "gone.mov"), Item(dest, "gone.mov"), 65536);
  ASSERT_EQ(log.msgs.size(), 1u);
  EXPECT_EQ(log.msgs[0].msg, 9u);
  EXPECT_EQ(log.msgs[0].a, 0u);
  EXPECT_EQ(log.msgs[0].b, 0u);
  EXPECT_NE(log.msgs[0].error, 0);
  // Neither failed copy left a hidden file in the folder.
  EXPECT_EQ(Listing(dest), std::vector<std::string>{"empty.mov"});

  // A copy takes files only. A folder on either side is refused by the return value alone and the
  // hook is never called, so a caller that waits for an end message must check the result first.
  FT_SPEC folder = Folder(base);
  CopyLog none;
  EXPECT_FALSE(QX_FS_OBJ_COPY(&folder, &nowhere, 0, 0, CopyHook, &none));
  EXPECT_FALSE(QX_FS_OBJ_COPY(&nowhere, &folder, 0, 0, CopyHook, &none));
  EXPECT_TRUE(none.msgs.empty());
}

TEST_F(FsCopy, FinalNameShowsOnlyCompleteData) {
  // 4 MB in blocks of 65536 bytes make 64 blocks, enough for the copy to be still under way when
  // its first message arrives.
  const std::string data = Pattern(4 << 20, 3);
  write_file(base / "clip.mov", data);
  write_file(dest / "clip.mov", "previous version");
  CopyLog log;
  const FT_SPEC from = Item(base, "clip.mov"), to = Item(dest, "clip.mov");
  ASSERT_TRUE(QX_FS_OBJ_COPY(&from, &to, kQX_FS_OBJ_REPLACE, 65536, CopyHook, &log));
  while (log.msgs.empty()) Pump();
  ASSERT_EQ(log.msgs[0].msg, 7u);
  // Under way: the final name still holds the old file, the new data sits in a hidden file.
  EXPECT_EQ(read_file(dest / "clip.mov"), "previous version");
  std::vector<std::string> names = Listing(dest);
  ASSERT_EQ(names.size(), 2u);
  // '.' sorts before 'c', so the hidden file comes first in the list. Searching backwards from
  // position 0 can match only at the start, which makes it a test for the prefix.
  EXPECT_EQ(names[0].rfind(".copy-", 0), 0u) << names[0];
  FT_SPEC *specs = nullptr;
  const FT_SPEC dfolder = Folder(dest);
  // Two names are on disk but the iterator counts one, so a folder watcher does not take up the
  // half-written file. The list it allocates belongs to the caller.
  EXPECT_EQ(QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, &dfolder, &specs, nullptr, 0, nullptr), 1u);  // a watcher sees one
  MEM_DISPOSE_PTR(&specs);
  ASSERT_TRUE(PumpUntil(log));
  EXPECT_EQ(log.msgs.back().msg, 8u);
  EXPECT_EQ(read_file(dest / "clip.mov"), data);
  EXPECT_EQ(Listing(dest), std::vector<std::string>{"clip.mov"});
}

// Without the replace flag a copy never takes a name that is taken: not one taken before it
// began, nor one another writer took while it ran (its check and its placing are one step),
// on the same file system or another. It fails with dupFNErr, the other file keeps its bytes
// and no hidden file stays.
TEST_F(FsCopy, ACopyNeverReplacesAFileThatHasItsName) {
  const std::string data = Pattern(4 << 20, 5);
  write_file(base / "clip.mov", data);
  // The second folder is added only where a tmpfs can be mounted; otherwise the test still covers
  // the same file system.
  std::vector<fsys::path> folders{dest};
  if (MountTmpfs(vols / "Other")) folders.push_back(vols / "Other");
  for (const fsys::path &to : folders) {
    for (const bool before : {true, false}) {
      SCOPED_TRACE(to.string() + (before ? ": taken before the copy" : ": taken while it ran"));
      // The round before left its file here, and the case without an earlier file needs the name
      // free at the start.
      fsys::remove(to / "clip.mov");
      if (before) write_file(to / "clip.mov", "another clip");
      CopyLog log;
      const FT_SPEC from = Item(base, "clip.mov"), target = Item(to, "clip.mov");
      ASSERT_TRUE(QX_FS_OBJ_COPY(&from, &target, 0, 65536, CopyHook, &log));
      if (!before) {
        while (log.msgs.empty()) Pump();
        // The first message has arrived and the copy is still filling its hidden file, so this
        // writer takes the name after the copy began and before it is placed.
        write_file(to / "clip.mov", "another clip");
      }
      ASSERT_TRUE(PumpUntil(log));
      EXPECT_EQ(log.msgs.back().msg, 9u);
      // Both moments give the same error, so a caller need not tell them apart.
      EXPECT_EQ(log.msgs.back().error, dupFNErr);
      EXPECT_EQ(read_file(to / "clip.mov"), "another clip");
      EXPECT_EQ(Listing(to), std::vector<std::string>{"clip.mov"});
    }
  }
}

TEST_F(FsCopy, FailedCopyLeavesNoPartialFile) {
  // The source shrinks under the copy: a later kernel copy finds its end. Three copy jobs of
  // 1 MB blocks; the first one's progress comes block by block before the failure.
  const u64 block = 1 << 20;
  // Three jobs long, so that after the first messages there is still a job to start that can meet
  // the shortened source.
  const u64 size = 3 * kQX_FS_COPY_JOB_BYTES;
  write_file(base / "clip.mov", Pattern(size, 5));
  CopyLog log;
  FT_SPEC from = Item(base, "clip.mov"), to = Item(dest, "clip.mov");
  ASSERT_TRUE(QX_FS_OBJ_COPY(&from, &to, 0, u32(block), CopyHook, &log));
  while (log.msgs.empty()) Pump();
  // Emptied only after a first progress message, so the failure falls in the middle of the copy
  // and not at its opening.
  ASSERT_EQ(::truncate((base / "clip.mov").c_str(), 0), 0);
  ASSERT_TRUE(PumpUntil(log));
  const CopyMsg last = log.msgs.back();
  EXPECT_EQ(last.msg, 9u);
  // In a failure message b is the size the copy started with, not the shortened one, and a is what
  // had been written.
  EXPECT_EQ(last.b, size);
  EXPECT_LT(last.a, size);
  ASSERT_GE(log.msgs.size(), 2u);
  EXPECT_EQ(last.a, log.msgs[log.msgs.size() - 2].b);  // the bytes written so far
  // Leaves out the last entry, the failure. All others must be progress without gaps: 1 MB, 2 MB,
  // 3 MB and so on, each against the full size.
  for (size_t i = 0; i + 1 < log.msgs.size(); ++i) EXPECT_EQ(log.msgs[i], (CopyMsg{7, size, (i + 1) * block, 0}));
  EXPECT_NE(last.error, 0);
  EXPECT_TRUE(Listing(dest).empty());
}

// Refuses only writes, with the error of a full disk. Creating and removing files still work, so
// the copy can make its hidden file and clear it away.
int DiskFull(u32 op, const char *) { return op == kFS_FAULT_WRITE ? ENOSPC : 0; }

TEST_F(FsCopy, FullDestinationLeavesTheOldFile) {
  write_file(base / "clip.mov", Pattern(1 << 20, 7));
  // Both kinds of full disk go through the same checks. The copy has no replace flag and its name
  // is taken, yet the expected error is dskFulErr and not dupFNErr: writing fails before the name
  // is tried.
  auto check = [&](const fsys::path &to) {
    write_file(to / "clip.mov", "old");
    CopyLog log = Copy(Item(base, "clip.mov"), Item(to, "clip.mov"), 65536);
    ASSERT_FALSE(log.msgs.empty());
    EXPECT_EQ(log.msgs.back().msg, 9u);
    EXPECT_EQ(log.msgs.back().error, dskFulErr);
    EXPECT_EQ(read_file(to / "clip.mov"), "old");
    EXPECT_EQ(Listing(to), std::vector<std::string>{"clip.mov"});
  };
  {
    SCOPED_TRACE("every write refused by the file stand-in's fault seam");
    fsys::create_directories(base / "Full");
    FS_SET_FAULT_PROC(DiskFull);
    check(base / "Full");
    FS_SET_FAULT_PROC(nullptr);
  }
  SCOPED_TRACE("a small tmpfs that really fills up");
  fsys::create_directories(vols / "Tiny");
  // 256 KB cannot hold the 1 MB source, so the writes run out of room without any fault procedure.
  if (::mount("none", (vols / "Tiny").c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  mounts.push_back(vols / "Tiny");
  // As with the other mount that is made outside the fixture's helper, the reset comes before the
  // new volume is used.
  FS_RESET();
  check(vols / "Tiny");
}

TEST_F(FsCopy, AcrossFileSystemsTheBytesGoThroughABuffer) {
  if (!MountTmpfs(vols / "Other")) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string data = Pattern(3 << 20, 4);
  write_file(base / "clip.mov", data);
  CopyLog log = Copy(Item(base, "clip.mov"), Item(vols / "Other", "clip.mov"), 1 << 20);
  // The caller sees the same messages as for a copy within one file system: one per 1 MB block,
  // then done.
  EXPECT_EQ(log.msgs, (std::vector<CopyMsg>{{7, 3 << 20, 1 << 20, 0},
                                            {7, 3 << 20, 2 << 20, 0},
                                            {7, 3 << 20, 3 << 20, 0},
                                            {8, 3 << 20, 3 << 20, 0}}));
  EXPECT_EQ(read_file(vols / "Other" / "clip.mov"), data);
}

TEST_F(FsCopy, WaitingCopy) {
  const std::string data = Pattern(300000, 9);
  write_file(base / "clip.mov", data);
  FT_SPEC from = Item(base, "clip.mov"), to = Item(dest, "copy.mov");
  // Without a hook the call itself waits, and its result tells how the copy ended. That is why the
  // file can be read on the next line without any pumping.
  EXPECT_TRUE(QX_FS_OBJ_COPY(&from, &to, 0, 65536, nullptr, nullptr));
  EXPECT_EQ(read_file(dest / "copy.mov"), data);
  FT_SPEC gone = Item(base, "gone.mov");
  // The failed copy must leave the file from the first one as it was.
  EXPECT_FALSE(QX_FS_OBJ_COPY(&gone, &to, 0, 65536, nullptr, nullptr));
  EXPECT_EQ(read_file(dest / "copy.mov"), data);
}

// ---- mounts -------------------------------------------------------------------------------

class FsMount : public FsOps {
 protected:
  // The path of the fake tool and the file it writes its arguments to. The existence of that file
  // is the proof that the tool ran; next to it the script leaves ".cred", ".mode" and ".point".
  fsys::path tool, log;
  void SetUp() override {
    FsOps::SetUp();
    log = tmp / "tool.log";
    // Keeps the credentials of these tests in the temporary folder.
    CRED_SET_FOLDER((tmp / "settings").c_str());
    fsys::create_directories(tmp / "settings");
  }
  void TearDown() override {
    CRED_SET_FOLDER(nullptr);
    // Only one test registers a host name. Removing it here keeps the others from taking it for
    // their own.
    QX_CORE_VAR_UNREGISTER(kQX_CORE_VAR_HOST_NAME);
    FsOps::TearDown();
  }
  // A fake mount tool: records its arguments, the credentials file it was given and the
  // mode of the mount point, optionally mounts a tmpfs there, and exits with code.
  void MakeTool(u32 protocol, int code, bool really_mount = false, const char *options = nullptr) {
    // Named by protocol, so an SMB and an NFS tool can exist side by side; they share one log.
    tool = tmp / ("fake-mount-" + std::to_string(protocol));
    // The script empties the log first, so it holds one run only. For the credentials path it cuts
    // off all up to "credentials=" and then from the next comma: "vers=3.0,credentials=/x" gives
    // "/x". It copies that file while it runs, since the file is gone afterwards. The second
    // argument is the mount point.
    std::string script = "#!/bin/sh\nlog='" + log.string() + "'\n: > \"$log\"\n" +
                         "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n" +
                         "for a in \"$@\"; do case \"$a\" in *credentials=*) f=${a#*credentials=}; f=${f%%,*}; "
                         "cat \"$f\" > \"$log.cred\"; stat -c %a \"$f\" > \"$log.mode\";; esac; done\n" +
                         "stat -c %a \"$2\" > \"$log.point\"\n";
    // 32 keeps a failed real mount apart from the exit code that the test asked for.
    if (really_mount) script += "mount -t tmpfs none \"$2\" || exit 32\n";
    script += "exit " + std::to_string(code) + "\n";
    write_file(tool, script);
    ::chmod(tool.c_str(), 0755);
    ASSERT_TRUE(QX_FS_OBJ_SET_MOUNT_TOOL(protocol, tool.c_str(), options));
  }
  // One line of the log is one argument. If the tool never ran, the list is empty.
  std::vector<std::string> Args() {
    std::vector<std::string> out;
    if (!fsys::exists(log)) return out;
    std::string s = read_file(log), line;
    for (char c : s) {
      if (c == '\n') {
        out.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    return out;
  }
  // Tells about the latest call only if the log was removed before it, which is why tests that
  // reuse a tool delete the log first.
  bool Ran() { return fsys::exists(log); }
};

TEST_F(FsMount, SmbWithUserAndPassword) {
  MakeTool(kQX_FS_MOUNT_SMB, 0);
  const char *url = "[h=server][s=Clips][u=ed][w=pa ss][g=WORK][p=In]";
  EXPECT_TRUE(_QX_FS_OBJ_MOUNT_SHARE(url));
  std::vector<std::string> args = Args();
  ASSERT_EQ(args.size(), 4u);
  // The order is share, mount point, "-o" and options. The path p=In is no part of the mount.
  EXPECT_EQ(args[0], "//server/Clips");
  EXPECT_EQ(args[1], (vols / "Clips").string());
  EXPECT_EQ(args[2], "-o");
  EXPECT_EQ(args[3].rfind("credentials=", 0), 0u);
  // "credentials=" has 12 characters; the rest is the path of the file.
  const std::string cred = args[3].substr(12);
  EXPECT_FALSE(fsys::exists(cred));  // gone after the tool ran
  EXPECT_EQ(read_file(log.string() + ".cred"), "username=ed\npassword=pa ss\ndomain=WORK\n");
  // The password file is readable by its owner alone, and the mount point is closed to others as
  // well.
  EXPECT_EQ(read_file(log.string() + ".mode"), "600\n");
  EXPECT_EQ(read_file(log.string() + ".point"), "700\n");
  // An exit code of 0 is enough for the share to be remembered, although this tool mounted
  // nothing.
  ASSERT_EQ(gQXFSTEMPVOLS_COUNT, 1);
  EXPECT_EQ(Str(gQXFSTEMPVOLS[0]), "Clips");
  auto ms = DrainMessages();
  ASSERT_TRUE(HasMessage(ms, "Mount Command"));
  // The command line is logged, so the password must not be part of it. It travels in the file,
  // and only the path of that file appears.
  for (const auto &m : ms) {
    EXPECT_EQ(m.text.find("pa ss"), std::string::npos);
    EXPECT_EQ(m.where.find("pa ss"), std::string::npos);
    if (m.text == "Mount Command") {
      EXPECT_EQ(m.code, 0);
      // Compares up to "credentials=" only, as the path behind it is not known in advance.
      EXPECT_EQ(m.where.rfind(tool.string() + " //server/Clips " + (vols / "Clips").string() + " -o credentials=", 0),
                0u);
    }
  }
}

TEST_F(FsMount, PasswordFromTheCredentialsStore) {
  MakeTool(kQX_FS_MOUNT_SMB, 0, false, "vers=3.0");
  char url[kQX_OBJURL_CAPACITY] = "[h=server][s=Clips][u=ed]";
  // The URL keeps no password. The mount finds it again by host, share and user.
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_SET_PASSWORD(url, Counted("from store")));
  EXPECT_TRUE(_QX_FS_OBJ_MOUNT_SHARE(url));
  std::vector<std::string> args = Args();
  ASSERT_EQ(args.size(), 4u);
  // The configured options come first, joined to the credentials by a comma in a single "-o"
  // argument.
  EXPECT_EQ(args[3].rfind("vers=3.0,credentials=", 0), 0u);
  EXPECT_EQ(read_file(log.string() + ".cred"), "username=ed\npassword=from store\n");
}

TEST_F(FsMount, ToolsGetUtf8) {
  MakeTool(kQX_FS_MOUNT_SMB, 0);
  // The URL holds cp1252, where E9 is one byte; the tool must get the UTF-8 pair C3 A9. This goes
  // for the share, the folder name of the mount point and the lines of the credentials file alike.
  EXPECT_TRUE(_QX_FS_OBJ_MOUNT_SHARE("[h=srv][s=Caf\xE9][u=Jos\xE9][w=p\xE9]"));
  std::vector<std::string> args = Args();
  ASSERT_EQ(args.size(), 4u);
  EXPECT_EQ(args[0], "//srv/Caf\xC3\xA9");
  EXPECT_EQ(args[1], (vols / "Caf\xC3\xA9").string());
  EXPECT_EQ(read_file(log.string() + ".cred"), "username=Jos\xC3\xA9\npassword=p\xC3\xA9\n");
}

TEST_F(FsMount, GuestNfsAndAfp) {
  MakeTool(kQX_FS_MOUNT_SMB, 0);
  EXPECT_TRUE(_QX_FS_OBJ_MOUNT_SHARE("[h=server][s=Public][g=WORK]"));
  // Without a user the mount is made as guest, no credentials file is named, and the workgroup
  // goes into the options instead.
  EXPECT_EQ(Args(), (std::vector<std::string>{"//server/Public", (vols / "Public").string(), "-o", "guest,domain=WORK"}));

  // n, a and s all given: NFS with the share n.
  MakeTool(kQX_FS_MOUNT_NFS, 0, false, "noac");
  EXPECT_TRUE(_QX_FS_OBJ_MOUNT_SHARE("[h=10.0.0.5][n=Export][a=Afp][s=Smb][u=ed][w=secret]"));
  // User and password play no part for NFS: the options are just the configured ones. The share
  // name is completed to "/Volumes/Export" on the server.
  EXPECT_EQ(Args(), (std::vector<std::string>{"10.0.0.5:/Volumes/Export", (vols / "Export").string(), "-o", "noac"}));

  // The NFS run above wrote the log, so it must go before Ran() can show that no tool was started.
  fsys::remove(log);
  // AFP comes before SMB in the choice. The call fails and does not fall back to the share in s.
  EXPECT_FALSE(_QX_FS_OBJ_MOUNT_SHARE("[h=server][a=Afp][s=Smb]"));
  EXPECT_FALSE(Ran());
  EXPECT_TRUE(HasMessage(DrainMessages(), "[QXFS] AFP mount not supported"));
}

TEST_F(FsMount, NothingToRun) {
  MakeTool(kQX_FS_MOUNT_SMB, 0);
  // True also means that there is nothing to mount. False, as on the next line, means that a mount
  // was wanted but cannot be tried.
  EXPECT_TRUE(_QX_FS_OBJ_MOUNT_SHARE("[v=Media][l=News]"));        // no share at all
  EXPECT_FALSE(_QX_FS_OBJ_MOUNT_SHARE("[s=Clips][u=ed]"));         // no host
  QX_CORE_VAR_REGISTER_STRING(QXP("Host"), kQX_CORE_VAR_HOST_NAME, QXP("thismachine"));
  // The host is compared with the registered name without regard to case.
  EXPECT_TRUE(_QX_FS_OBJ_MOUNT_SHARE("[h=THISMACHINE][s=Clips]"));  // this machine
  EXPECT_TRUE(_QX_FS_OBJ_MOUNT_SHARE(("[h=server][s=Clips][v=" + volName + "]").c_str()));  // mounted volume
  // The share name becomes the folder of the mount point, and ".." would lead out of the volumes
  // folder.
  EXPECT_FALSE(_QX_FS_OBJ_MOUNT_SHARE("[h=server][s=..]"));
  EXPECT_FALSE(Ran());
  EXPECT_EQ(gQXFSTEMPVOLS_COUNT, 0);
}

TEST_F(FsMount, UnsafeAndOverlongValuesAreRefused) {
  MakeTool(kQX_FS_MOUNT_SMB, 0);
  // The limit for share and user lies between these two: 63 characters pass, 64 are refused.
  const std::string long63(63, 'a'), long64(64, 'a');
  // A leading '-' could be read by the tool as an option, a comma would split the "-o" list, and a
  // line break would start a new line in the credentials file. The accepted cases show what must
  // keep working: blanks in share and user, and an IPv6 host in brackets, which the URL can hold
  // because brackets nest.
  struct Case {
    std::string url;
    bool ok;
  } cases[] = {
      {"[h=-oevil][s=Clips]", false},        {"[h=srv x][s=Clips]", false},
      {"[h=srv/x][s=Clips]", false},         {"[h=ed@srv][s=Clips]", false},
      {"[h=srv][s=-Clips]", false},          {"[h=srv][s=a,b]", false},
      {"[h=srv][s=a\\b]", false},            {"[h=srv][s=Clips][u=-ed]", false},
      {"[h=srv][s=Clips][u=ed@other]", false}, {"[h=srv][s=Clips][u=ed%pw]", false},
      {"[h=srv][s=Clips][u=ed,guest]", false}, {"[h=srv][s=Clips][u=e\nd]", false},
      {"[h=srv][s=Clips][g=-W]", false},     {"[h=srv][s=Clips][g=W;X]", false},
      {"[h=srv][s=Clips][u=ed][w=a\nb]", false},
      {"[h=srv][s=" + long64 + "]", false},  {"[h=srv][s=Clips][u=" + long64 + "]", false},
      {"[h=[fe80::1]][s=V6]", true},         {"[h=srv.example.com][s=" + long63 + "]", true},
      {"[h=srv][s=Clips 2][u=John Smith]", true},
  };
  for (const auto &c : cases) {
    fsys::remove(log);
    EXPECT_EQ(_QX_FS_OBJ_MOUNT_SHARE(c.url.c_str()), c.ok) << c.url;
    // A refused value must stop the mount before the tool is started, not be left for the tool to
    // reject.
    EXPECT_EQ(Ran(), c.ok) << c.url;
  }
  DrainMessages();
}

TEST_F(FsMount, FailedToolRunsAreFailures) {
  MakeTool(kQX_FS_MOUNT_SMB, 1);
  EXPECT_FALSE(_QX_FS_OBJ_MOUNT_SHARE("[h=server][s=Clips]"));
  auto ms = DrainMessages();
  // The message uses the tool's file name without its folder, such as "fake-mount-" and the
  // protocol number, followed by " result".
  const std::string name = tool.filename().string() + " result";
  EXPECT_TRUE(HasMessage(ms, name)) << name;
  EXPECT_FALSE(HasMessage(ms, "mount_afp result"));
  // A share whose tool failed is not remembered.
  EXPECT_EQ(gQXFSTEMPVOLS_COUNT, 0);

  // 127 is what a shell returns for a command it cannot find, so it is reported like a tool that
  // could not be started, with the full path.
  MakeTool(kQX_FS_MOUNT_SMB, 127);
  EXPECT_FALSE(_QX_FS_OBJ_MOUNT_SHARE("[h=server][s=Clips]"));
  EXPECT_TRUE(HasMessage(DrainMessages(), "system can not execute " + tool.string()));

  ASSERT_TRUE(QX_FS_OBJ_SET_MOUNT_TOOL(kQX_FS_MOUNT_SMB, (tmp / "no-such-tool").c_str(), ""));
  EXPECT_FALSE(_QX_FS_OBJ_MOUNT_SHARE("[h=server][s=Clips]"));
  EXPECT_TRUE(HasMessage(DrainMessages(), "system can not execute " + (tmp / "no-such-tool").string()));

  // A mount point that is a link elsewhere is not used.
  MakeTool(kQX_FS_MOUNT_SMB, 0);
  fsys::create_directories(tmp / "elsewhere");
  ::symlink((tmp / "elsewhere").c_str(), (vols / "Linked").c_str());
  fsys::remove(log);
  EXPECT_FALSE(_QX_FS_OBJ_MOUNT_SHARE("[h=server][s=Linked]"));
  EXPECT_FALSE(Ran());
  DrainMessages();
}

TEST_F(FsMount, RememberedShareResolvesToItsRealVolumeOrFails) {
  // The tool says it mounted, but nothing is there: the URL must not resolve to volume 0.
  MakeTool(kQX_FS_MOUNT_SMB, 0);
  fsys::create_directories(tmp / "x");
  const char *url = "[h=server][s=Clips][p=In]";
  FT_SPEC s;
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_TO_FSPEC(url, &s, kQX_OBJURL_MOUNT, 0));
  ASSERT_EQ(gQXFSTEMPVOLS_COUNT, 1);
  FT_SPEC probe{};
  // A value set beforehand shows that a failed search leaves the caller's spec untouched. A 0
  // written there could be taken for a volume.
  probe.vRefNum = 7;
  EXPECT_FALSE(_QX_FS_OBJ_MAC_FINDVOLUME(QXP("Clips"), &probe));
  EXPECT_EQ(probe.vRefNum, 7);
  // Asked again, the share is mounted again rather than taken on trust.
  fsys::remove(log);
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_TO_FSPEC(url, &s, kQX_OBJURL_MOUNT, 0));
  EXPECT_TRUE(Ran());
  DrainMessages();

  // A tool that really mounts: the file spec is on the new volume.
  if (!tmpfs) GTEST_SKIP() << "cannot mount a tmpfs here";
  MakeTool(kQX_FS_MOUNT_SMB, 0, true);
  // The tool mounts the share, but the new volume is empty, so the folder In is missing and
  // MUST_EXIST makes the call fail. The mount itself stays for the steps below.
  ASSERT_FALSE(QX_FS_OBJ_OBJURL_TO_FSPEC(url, &s, kQX_OBJURL_MOUNT | kQX_OBJURL_MUST_EXIST, 0));  // no In yet
  // The tool made this mount, not the fixture's helper, so it is entered in the list by hand.
  mounts.push_back(vols / "Clips");
  FS_RESET();
  fsys::create_directories(vols / "Clips" / "In");
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_TO_FSPEC(url, &s, kQX_OBJURL_MOUNT | kQX_OBJURL_MUST_EXIST, 0));
  // Neither 0 nor the test's own volume: the spec must lie on the volume that the tool mounted.
  EXPECT_NE(s.vRefNum, 0);
  EXPECT_NE(s.vRefNum, Vol());
  EXPECT_EQ(s.parID, DirId(vols / "Clips" / "In"));
  Str255 name;
  ASSERT_EQ(FT_VOLNAME_FROM_VREF(&s, name), noErr);
  EXPECT_EQ(Str(name), "Clips");
  DrainMessages();
}

TEST(FsZip, ExitTexts) {
  EXPECT_EQ(Str(_QX_FS_PACKAGE_ZIP_GET_ERROR_STRING(2)), "U0nexpected end of zip file");
  EXPECT_EQ(Str(_QX_FS_PACKAGE_ZIP_GET_ERROR_STRING(12)), "Zip has nothing to do");
  EXPECT_EQ(Str(_QX_FS_PACKAGE_ZIP_GET_ERROR_STRING(18)), "Zip could not open a specified file to read");
  // Counts the codes below 40 that have a text. The others give null, so a caller must check
  // before it prints.
  int listed = 0;
  for (u32 c = 0; c < 40; ++c) listed += _QX_FS_PACKAGE_ZIP_GET_ERROR_STRING(c) != nullptr;
  EXPECT_EQ(listed, 16);
  for (u32 c : {0u, 1u, 17u, 19u, 0xFFFFFFFFu}) EXPECT_EQ(_QX_FS_PACKAGE_ZIP_GET_ERROR_STRING(c), nullptr) << c;
}

// ---- the road of one clip -----------------------------------------------------------------

TEST_F(FsCopy, DropFolderToDestinationAndDone) {
  const fsys::path drop = base / "Drop";
  fsys::create_directories(drop);
  const std::string data = Pattern(100000, 11);
  write_file(drop / "clip.dv", data);
  write_file(drop / ".DS_Store", "x");
  SetDates(drop / "clip.dv", kT0_1904, kT0_1904);  // it has just arrived

  // The watcher lists the drop folder.
  const FT_SPEC dropFolder = Folder(drop);
  FT_SPEC *specs = nullptr;
  FT_FINFO *infos = nullptr;
  // Only the clip is counted although ".DS_Store" lies beside it. Both arrays are allocated for
  // the caller and released below.
  ASSERT_EQ(QX_FS_OBJ_ITERATOR_GET_ALL(nullptr, &dropFolder, &specs, &infos, kQX_FS_ITER_FILES_ONLY, nullptr), 1u);
  // Copied out before the list is released, because the spec is needed to the end of the test.
  const FT_SPEC clip = specs[0];
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
  EXPECT_EQ(Str(clip.name), "clip.dv");

  // It waits until the file is quiet.
  int waited = 0;
  // The answer is preset to busy, so the loop ends only when the call has written 0. The bound of
  // 600 seconds turns a file that never gets quiet into a failure instead of a hang.
  for (;;) {
    u8 busy = 1;
    ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&clip, kQX_FS_PROP_BUSY, &busy));
    if (!busy) break;
    ASSERT_LT(waited, 600);
    Wait(10);
    waited += 10;
  }
  // At 120 seconds the file still counts as busy; the next look is at 130.
  EXPECT_EQ(waited, 130);  // more than 120 seconds after its last change, in steps of 10
  u64 size = 0;
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&clip, kQX_FS_PROP_SIZE, &size));
  EXPECT_EQ(size, data.size());

  // Copy into the destination, as the destination URL names it.
  char url[kQX_OBJURL_CAPACITY];
  const FT_SPEC destFolder = Folder(dest);
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_FROM_FSPEC(&destFolder, url, 2));
  FT_SPEC target;
  ASSERT_TRUE(QX_FS_OBJ_OBJURL_TO_FSPEC(url, &target, kQX_OBJURL_MUST_EXIST, 0));
  // The URL leads to the destination folder, so the clip's name has to be added to get the spec of
  // a file. A copy onto a folder spec would be refused. The same spec serves as input and output.
  QX_FS_OBJ_FSPEC_MAKE(kQX_FS_OBJ_KIND_ITEM, &target, clip.name, &target);
  CopyLog log = Copy(clip, target, 65536);
  // 100000 bytes are one block of 65536 and a rest of 34464: two progress messages, then done.
  EXPECT_EQ(log.msgs, (std::vector<CopyMsg>{{7, 100000, 65536, 0}, {7, 100000, 100000, 0}, {8, 100000, 100000, 0}}));
  EXPECT_EQ(read_file(dest / "clip.dv"), data);

  // Then the source goes into "DONE".
  FT_SPEC done;
  ASSERT_TRUE(QX_FS_OBJ_GET_CHILD(&dropFolder, &done, QXP("DONE"), kQX_FS_OBJ_CREATE));
  // The source is moved only now that the copy has reported its end; moved earlier, it would
  // change place while being read.
  EXPECT_TRUE(QX_FS_OBJ_MOVE(&clip, &done, nullptr, kQX_FS_OBJ_RETRY));
  // The retry flag was given, but the first attempt succeeded, so the true above means moved and
  // not merely queued.
  EXPECT_EQ(_QX_FS_OBJ_RETRY_COUNT(), 0u);
  EXPECT_EQ(read_file(drop / "DONE" / "clip.dv"), data);
  EXPECT_EQ(Listing(drop), (std::vector<std::string>{".DS_Store", "DONE"}));
  EXPECT_EQ(Listing(dest), std::vector<std::string>{"clip.dv"});
}

}  // namespace
