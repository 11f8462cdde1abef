// fuzz-layer: media
// The raw DV and AIFF drivers on arbitrary files through the media-file object: describe,
// open, read the first frames (raw DV, with their audio and metadata) and close. Byte 0
// picks the kind (bit 0: raw DV) and, for DV, how many times the rest is repeated to make a
// file of whole frames and more (a DV frame is 120000 bytes at least).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dff.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_dirs.h"

namespace {

std::string gDir;

bool start() {
  if (!_QX_CORE_CREATE()) return false;
  _DTU_INIT();
  SMPTE_SET_FORMAT(kSMPTE_25);
  _QX_ASYNC_INIT();
  ap.running = 1;
  char dir[] = "/tmp/dff_fuzz.XXXXXX";
  if (!::mkdtemp(dir)) return false;
  gDir = dir;
  return true;
}

// What the main loop would do until every file has gone; the log lines are dropped.
void settle() {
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
s32 touch(DFF_FILE *, s32 msg, DFF_ARG a1, DFF_ARG a2, DFF_ARG a3, DFF_ARG a4, DFF_ARG, DFF_ARG, void *refcon) {
  auto *sum = static_cast<u32 *>(refcon);
  if ((msg == kDFF_MSG_SAMPLES_READ || msg == kDFF_MSG_DV_AUDIO) && a1) {
    const auto *p = reinterpret_cast<const u8 *>(a1);
    for (u64 i = 0, n = DFF_ARG_U64(a2, a3); i < n; ++i) *sum += p[i];
  }
  if (msg == kDFF_MSG_DV_AUDIO && a4) *sum += reinterpret_cast<const DV_STD_METADATA *>(a4)->hours;
  return 0;
}

bool write_all(const std::string &path, const std::string &bytes) {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = start();
  if (!ready || size < 2) return 0;
  const bool dv = data[0] & 1;
  std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
  if (dv) {
    const std::size_t target = std::size_t(data[0] >> 1) % 4 * 144000 + body.size();
    std::string file;
    while (file.size() + body.size() <= target) file += body;
    body = file + body.substr(0, target - file.size());
  }
  const std::string path = gDir + (dv ? "/in.dv" : "/in.aif");
  FT_SPEC spec{};
  if (!write_all(path, body) || !FT_SPEC_FROM_UNIX_PATH(path.c_str(), &spec)) return 0;

  DEF_DATADESCRIPTION d{};
  DFF_DESCRIBE(&spec, 0, &d);
  u32 sum = 0;
  DFF_FILE *f = DFF_OPEN(&spec, kDFF_OPEN_SYNC | (data[0] & 2 ? kDFF_OPEN_READ_ON_WORKER : 0), touch, &sum);
  if (f) {
    for (u64 i = 0; i < 3; ++i) DFF_READ_SAMPLES(f, i, 1 + i % 2, 0, 0, 0);
    if (f->file) QX_FS_FILE_FINISH_IO(f->file);
    DFF_CLOSE(&f, kDFF_CLOSE_NOW);
  }
  settle();
  return 0;
}
