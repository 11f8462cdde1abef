// The file-system stand-in of a test's own: a volumes folder, a settings folder for the
// directory id table, a working tree, and tmpfs volumes mounted under the volumes folder
// (detached again at the end). Header-only, so core tests can derive from it too.
#pragma once

#include <sys/mount.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "fs.h"
#include "test_support.h"

namespace vexa_test {

class FsTreeTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::filesystem::path vols, settings, tree;
  std::vector<std::filesystem::path> mounts;

  void SetUp() override {
    vols = tmp / "Volumes";
    settings = tmp / "Settings";
    tree = tmp / "tree";
    std::filesystem::create_directories(vols);
    std::filesystem::create_directories(settings);
    std::filesystem::create_directories(tree);
    FS_SET_VOLUMES_ROOT(vols.c_str());
    ASSERT_EQ(FS_SET_ID_TABLE_FOLDER(settings.c_str()), noErr);
    FS_RESET();
  }
  void TearDown() override {
    FS_RESET();
    for (auto &m : mounts) ::umount2(m.c_str(), MNT_DETACH);
    AfterUnmount();
    FS_SET_ID_TABLE_FOLDER(nullptr);
    FS_SET_VOLUMES_ROOT(nullptr);
    FS_RESET();
  }
  // What a test's own tear-down needs once the volumes are gone, before the tables close.
  virtual void AfterUnmount() {}

  // A small tmpfs at `at`; false where the machine does not let us mount one.
  bool mount_tmpfs(const std::filesystem::path &at) {
    std::filesystem::create_directories(at);
    if (::mount("none", at.c_str(), "tmpfs", 0, "size=4m") != 0) return false;
    mounts.push_back(at);
    return true;
  }
};

}  // namespace vexa_test
