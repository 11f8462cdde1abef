// A folder that is a small volume of its own: a tmpfs of a given size mounted on it in the
// test's own mount namespace (see read_only_folder.h), so that the test and the programs it
// starts afterwards meet a full disk there, and room again once a file in it is removed.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "read_only_folder.h"

namespace vexa_test {

class SmallVolume {
 public:
  SmallVolume(std::filesystem::path dir, unsigned long bytes) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string &ns = OwnMountNamespace();
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (!ns.empty())
      why_ = ns;
    else if (mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      why_ = std::string("tmpfs: ") + strerror(errno);
    else
      mounted_ = true;
  }
  ~SmallVolume() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallVolume(const SmallVolume &) = delete;
  SmallVolume &operator=(const SmallVolume &) = delete;

  bool ok() const { return mounted_; }
  const std::string &why() const { return why_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace vexa_test
