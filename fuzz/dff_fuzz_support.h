// What the media-file fuzz targets share: the core set up once with a scratch folder, the
// main loop run until every file has gone, a hook that touches every byte handed out, and
// the input written as a file.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dff.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_date.h"

namespace dff_fuzz {

inline std::string gDir;

inline bool start() {
  if (!_QX_CORE_CREATE()) return false;
  _DTU_INIT();
  SMPTE_SET_FORMAT(kSMPTE_25);
  _QX_ASYNC_INIT();
  ap.running = 1;
  char dir[] = "/tmp/dff_fuzz.XXXXXX";
  if (!::mkdtemp(dir)) return false;
  gDir = dir;
  // The fuzzer ends through exit(): the scratch folder goes with it, not left in /tmp.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gDir, ec);
  });
  return true;
}

// What the main loop would do until every file has gone; the log lines are dropped.
inline void settle() {
  while (_QX_FS_FILE_OPEN_COUNT() > 0) {
    // A worker's end is no file delivery: short waits, then the async tasks free the file.
    _QX_FS_FILE_WAIT_DONE(1000);
    _QX_FS_FILE_IDLE(nullptr);
    _QX_ASYNC_TASKS();
  }
  while (QX_CORE_ERROR_PENDING() > 0) _QX_CORE_ERROR_IDLE();
  QX_CORE_ERROR_HISTORY_CLEAR();
}

// Touches every byte a message hands out, so that a bad length shows.
inline s32 touch(DFF_FILE *, s32 msg, DFF_ARG a1, DFF_ARG a2, DFF_ARG a3, DFF_ARG a4, DFF_ARG, DFF_ARG, void *refcon) {
  auto *sum = static_cast<u32 *>(refcon);
  if ((msg == kDFF_MSG_SAMPLES_READ || msg == kDFF_MSG_DV_AUDIO) && a1) {
    const auto *p = reinterpret_cast<const u8 *>(a1);
    for (u64 i = 0, n = DFF_ARG_U64(a2, a3); i < n; ++i) *sum += p[i];
  }
  if (msg == kDFF_MSG_DV_AUDIO && a4) *sum += reinterpret_cast<const DV_STD_METADATA *>(a4)->hours;
  return 0;
}

inline bool write_all(const std::string &path, const std::string &bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += std::size_t(n);
  }
  ::close(fd);
  return done == bytes.size();
}

}  // namespace dff_fuzz
