// Shared fixtures of the media tests that touch files: the file-system fixture with files of
// the test's own, and for the media-file object a hook that records every message (from any
// thread) and waits for a message with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "../core/qx_fs_object_fixture.h"
#include "dff.h"
#include "dff_transfer.h"
#include "qt_main.h"
#include "media_fixtures.h"
#include "wait.h"

namespace dff_test {

struct Heard {
  s32 msg;
  DFF_ARG a[6];
  std::string data;  // message 3: the bytes read; 9: the audio bytes
  bool onWorker;
};

// The hook's record; refcon of every object under test.
struct Recorder {
  std::mutex lock;
  std::vector<Heard> heard;
  std::thread::id main = std::this_thread::get_id();
  bool keepData = true;

  std::vector<s32> Messages() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<s32> out;
    for (const Heard &h : heard) out.push_back(h.msg);
    return out;
  }
  std::vector<Heard> Of(s32 msg) {
    std::lock_guard<std::mutex> g(lock);
    std::vector<Heard> out;
    for (const Heard &h : heard)
      if (h.msg == msg) out.push_back(h);
    return out;
  }
  size_t Count(s32 msg) { return Of(msg).size(); }
};

inline s32 RecordingHook(DFF_FILE *, s32 msg, DFF_ARG a1, DFF_ARG a2, DFF_ARG a3, DFF_ARG a4, DFF_ARG a5, DFF_ARG a6,
                         void *refcon) {
  auto *r = static_cast<Recorder *>(refcon);
  Heard h{msg, {a1, a2, a3, a4, a5, a6}, {}, std::this_thread::get_id() != r->main};
  if (r->keepData && msg == kDFF_MSG_SAMPLES_READ && a1)
    h.data.assign(reinterpret_cast<const char *>(a1), std::size_t(DFF_ARG_U64(a2, a3)));
  if (r->keepData && msg == kDFF_MSG_DV_AUDIO && a1)
    h.data.assign(reinterpret_cast<const char *>(a1), std::size_t(DFF_ARG_U64(a2, a3)));
  std::lock_guard<std::mutex> g(r->lock);
  r->heard.push_back(std::move(h));
  return 0;
}

// The file-system fixture of the media tests (its end waits for the threaded files to go),
// with files made in the test's folder.
class MediaFsTest : public fsobj_test::FsObjTest {
 protected:
  FT_SPEC File(const std::string &name, const std::string &content) {
    vexa_test::write_file(base / name, content);
    return Item(base, name);
  }
  FT_SPEC Copy(const std::filesystem::path &from, const std::string &name) {
    std::filesystem::copy_file(from, base / name, std::filesystem::copy_options::overwrite_existing);
    return Item(base, name);
  }
  std::string Read(const std::string &name) { return vexa_test::read_file(base / name); }
};

class DffTest : public MediaFsTest {
 protected:
  Recorder rec;

  // Runs the main loop's file deliveries until the hook has heard msg count times.
  ::testing::AssertionResult WaitFor(s32 msg, size_t count = 1) {
    return WAIT_FOR(rec.Count(msg) >= count, [this] {
      _QX_FS_FILE_WAIT_DONE(100000);
      Pump();
    }) << " (message " << msg << " x" << count << ")";
  }
};

// One transfer into dst heard by rec; its end message (0: none in time), once every movie
// and file has closed. pump runs the deliveries between looks. A table's cases write one name
// again: an older file there is replaced.
template <class Pump>
s32 transfer_to_end(Recorder &rec, FT_SPEC src, FT_SPEC dst, u32 format, Pump pump) {
  rec.heard.clear();
  EXPECT_TRUE(DFF_TRANSFER_FILE(&src, &dst, format, 0, 0, 0, RecordingHook, &rec, kDFF_TRANSFER_REPLACE));
  s32 end = 0;
  EXPECT_TRUE(WAIT_FOR(
      [&] {
        for (s32 m : rec.Messages())
          if (m >= kDFF_MSG_TRANSFER_DONE && m <= kDFF_MSG_TRANSFER_FAILED) end = m;
        return end && _QX_QT_COUNT() == 0 && _QX_FS_FILE_OPEN_COUNT() == 0;
      }(),
      pump))
      << " (the end of the transfer and every file closed)";
  return end;
}

}  // namespace dff_test
