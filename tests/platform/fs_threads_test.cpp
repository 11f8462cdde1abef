// ctest-label: tsan
// The file-system stand-in is called from every file object's worker thread at once.
#include "fs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace fsys = std::filesystem;

// Six threads each make their own folder inside one shared temporary folder, then run forty rounds
// of creating, writing, reading and closing a file, listing the folder and asking for volume
// information. Workers only add to an atomic count, which is checked once all have joined. The
// volumes root and the table folder are set before any thread starts and cleared after the last
// ends.
TEST(FsThreads, ForksListingsAndFoldersFromManyThreads) {
  vexa_test::TempDir tmp;
  fsys::create_directories(tmp / "Settings");
  FS_SET_VOLUMES_ROOT((tmp / "Volumes").c_str());
  ASSERT_EQ(FS_SET_ID_TABLE_FOLDER((tmp / "Settings").c_str()), noErr);
  FS_RESET();
  FS_REF top;
  ASSERT_EQ(FS_REF_FROM_UNIX_PATH(tmp.path().c_str(), &top), noErr);
  constexpr int kThreads = 6, kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while workers start; everything else captured
    // outlives them through the join.
    threads.emplace_back([&, t] {
      u8 name[32];
      std::string n = "worker" + std::to_string(t);
      // The length byte comes first and no terminator follows: "worker3" is stored as 7, then
      // seven characters.
      name[0] = u8(n.size());
      std::memcpy(name + 1, n.data(), n.size());
      s32 dir = 0;
      if (FS_CREATE_DIR(top.volume, top.nodeID, name, &dir, nullptr) != noErr) {
        ++failures;
        return;
      }
      for (int r = 0; r < kRounds; ++r) {
        std::string fn = "f" + std::to_string(r);
        u8 fname[32];
        fname[0] = u8(fn.size());
        std::memcpy(fname + 1, fn.data(), fn.size());
        FS_REF f;
        s16 fork = 0;
        u64 n2 = 0;
        char buf[8];
        if (FS_CREATE_FILE(top.volume, dir, fname, 0, 0, &f) != noErr ||
            FS_OPEN_FORK(&f, kFS_DATA_FORK, fsRdWrPerm, &fork) != noErr ||
            FS_WRITE_FORK(fork, fsFromStart, 0, 8, "abcdefgh", &n2) != noErr ||
            FS_READ_FORK(fork, fsFromStart, 0, 8, buf, &n2) != noErr ||
            FS_ADVISE_FORK_CACHE(fork, 0, 8, kFS_CACHE_WILL_NEED_LATER) != noErr || FS_CLOSE_FORK(fork) != noErr)
          ++failures;
        FS_REF item;
        // Index 1 has an entry to find once this thread's first file is created.
        if (FS_GET_NTH(top.volume, dir, 1, kFS_CAT_ALL, nullptr, &item) != noErr) ++failures;
        FS_VOL_INFO vi;
        if (FS_GET_VOL_INFO(1, 0, &vi) != noErr) ++failures;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(FS_ADVICE_WAIT_GIVEN(60000)) << "the advice asked from every thread was not given within a minute";
  EXPECT_EQ(FS_FLUSH_ID_TABLE(), noErr);
  FS_SET_ID_TABLE_FOLDER(nullptr);
  FS_SET_VOLUMES_ROOT(nullptr);
  FS_RESET();
}
