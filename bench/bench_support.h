// Small helpers the file benches share: timing, rates and the scratch files they read.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "qx_types.h"

namespace bench {

inline double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

inline double MBps(u64 bytes, double s) { return s > 0 ? double(bytes) / (1024.0 * 1024.0) / s : 0; }

// Writes `size` bytes to `path`, `block` repeated (the last copy cut short).
inline bool MakeFile(const std::string &path, u64 size, const std::vector<char> &block) {
  if (block.empty()) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  for (u64 done = 0; done < size;) {
    const size_t n = size_t(std::min<u64>(block.size(), size - done));
    const ssize_t w = ::write(fd, block.data(), n);
    if (w <= 0) {
      ::close(fd);
      return false;
    }
    done += u64(w);
  }
  ::close(fd);
  return true;
}

// A fresh folder "<where>/<stem>-XXXXXX"; empty when it cannot be made.
inline std::string MakeScratchFolder(const std::string &where, const std::string &stem) {
  std::string tmpl = (std::filesystem::path(where) / (stem + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

}  // namespace bench
