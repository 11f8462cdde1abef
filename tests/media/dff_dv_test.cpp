// The raw DV driver through the media-file object: describing ffmpeg's DV files, bad files,
// reading frames at their place with their audio, a write and read round trip with the hook's
// messages in order, frame counting, and readers on workers each with their own audio buffer.
// ctest-label: tsan
#include "dff_dv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "def_dataformats.h"
#include "def_fileformats.h"
#include "dff_fixture.h"

namespace {

using dff_test::DffTest;
using dff_test::Heard;
using dff_test::RecordingHook;
using fsobj_test::DrainMessages;
using fsobj_test::HasMessage;
using media_test::DvVariant;
using media_test::kDV_VARIANTS;
namespace fs = std::filesystem;

// Finds a fixture by name. An unknown name marks the test as failed and yields the first variant,
// so the reference returned is valid either way.
const DvVariant &variant(const std::string &name) {
  for (const DvVariant &v : kDV_VARIANTS)
    if (name == v.name) return v;
  ADD_FAILURE() << name;
  return kDV_VARIANTS[0];
}

// Gets the frame size from the first frame's own header, passing at most 576000 bytes of the file.
// Returns 0 when the bytes are no DV frame, so a caller that divides by the result has to check
// it.
u32 frame_bytes_of(const std::string &file) {
  DEF_DATADESCRIPTION d{};
  if (!DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8 *>(file.data()), u32(std::min<size_t>(file.size(), 576000)), &d))
    return 0;
  return d.frameBytes;
}

class DffDv : public DffTest {};

TEST_F(DffDv, DescribeGivesFormatRateChannelsAndFrameCountOfEveryFixture) {
  MOVIES_NEED_TOOLS();
  for (const DvVariant &v : kDV_VARIANTS) {
    SCOPED_TRACE(v.name);
    fs::path p = media_test::dv_fixture(v);
    ASSERT_FALSE(p.empty());
    FT_SPEC spec = Copy(p, std::string(v.name) + ".dv");
    // The whole file is read as well, so that the expected sizes are worked out from its bytes and
    // not from the description under test.
    const std::string bytes = vexa_test::read_file(p);
    DEF_DATADESCRIPTION d{};
    ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
    EXPECT_EQ(d.dataFormat, kDEF_DF_DV);
    EXPECT_EQ(d.totalBytes, bytes.size());
    const u32 fb = frame_bytes_of(bytes);
    // Guards the division below.
    ASSERT_NE(fb, 0u);
    EXPECT_EQ(d.frameBytes, fb);
    EXPECT_EQ(d.frames, bytes.size() / fb);
    // For DV one frame is one unit of duration, so the two counts agree whatever the frame rate.
    EXPECT_EQ(d.duration.total, d.frames);
    const auto streams = movies_test::probe(p);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(long(d.frames), streams[0].frames) << "ffprobe's frame count";
    const bool hz50 = std::string(v.rate) == "25";
    EXPECT_FLOAT_EQ(d.frameRate, hz50 ? 25.0f : 29.97f);
    // A variant with a sample rate of 0 has no sound, and its description must then report no
    // channels.
    if (v.sampleRate) {
      EXPECT_EQ(d.channels, 2);
      EXPECT_EQ(DEF_RATE_HZ(d.sampleRate), u32(v.sampleRate));
    } else {
      EXPECT_EQ(d.channels, 0);
    }
  }
}

TEST_F(DffDv, PartialLastFramesAreNotCounted) {
  MOVIES_NEED_TOOLS();
  const std::string pal = vexa_test::read_file(media_test::dv_fixture(variant("pal48")));
  ASSERT_GE(pal.size(), 7u * 144000);
  struct Case {
    size_t bytes;
    u64 frames;
  };
  // The count is the file size divided by the frame size, rounded down: one byte beyond seven
  // frames is still 7, and one byte short of two is 1.
  for (const Case &c : {Case{7 * 144000, 7}, Case{7 * 144000 + 1, 7}, Case{144000, 1}, Case{2 * 144000 - 1, 1}}) {
    SCOPED_TRACE(c.bytes);
    FT_SPEC spec = File("cut.dv", pal.substr(0, c.bytes));
    DEF_DATADESCRIPTION d{};
    ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
    EXPECT_EQ(d.frames, c.frames);
    EXPECT_EQ(d.duration.total, c.frames);
  }
}

TEST_F(DffDv, TruncatedEmptyAndMalformedFilesGiveAClearError) {
  MOVIES_NEED_TOOLS();
  const std::string pal = vexa_test::read_file(media_test::dv_fixture(variant("pal48")));
  std::string noise(300000, '\0');
  // Noise from a fixed formula, the same in each run, so a failure can be repeated.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
  struct Case {
    const char *what;
    std::string content;
  };
  // 130000 bytes would hold a whole 525/60 frame of 120000 but not this PAL one of 144000. The
  // header can be read there, and the file must still be refused.
  const Case cases[] = {
      {"empty", ""},
      {"cut inside the first 120000 bytes", pal.substr(0, 100000)},
      {"cut inside the first frame", pal.substr(0, 130000)},
      {"no DV header", noise},
      {"text", std::string(200000, 'x')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DrainMessages();
    FT_SPEC spec = File("clip.dv", c.content);
    DEF_DATADESCRIPTION d{};
    EXPECT_FALSE(DFF_DESCRIBE(&spec, 0, &d));
    EXPECT_EQ(d.dataFormat, 0u);
    EXPECT_EQ(d.frames, 0u) << "no frame count without a frame";
    EXPECT_TRUE(HasMessage(DrainMessages(), "Incorrect File Format"));

    rec.heard.clear();
    // Opening without the sync flag returns an object even for bad content; the failure arrives
    // later as a message, and the object must still be closed.
    DFF_FILE *f = DFF_OPEN(&spec, 0, RecordingHook, &rec);
    ASSERT_NE(f, nullptr) << "opened, then reported";
    ASSERT_TRUE(WaitFor(kDFF_MSG_OPEN_ERROR));
    EXPECT_FALSE(DFF_READ_SAMPLES(f, 0, 1, 0, 0, 0)) << "nothing to read without a frame size";
    // This close is not immediate. It clears the pointer at once, while the closed message has to
    // be waited for.
    ASSERT_TRUE(DFF_CLOSE(&f, 0));
    EXPECT_EQ(f, nullptr);
    ASSERT_TRUE(WaitFor(kDFF_MSG_CLOSED));
    // The opening sends 10 twice, then 2 reports the open error and 5 the close. The refused read
    // adds no message.
    EXPECT_EQ(rec.Messages(), (std::vector<s32>{10, 10, 2, 5}));
  }
}

TEST_F(DffDv, FramesAreReadFromTheirPlaceWithTheirAudioFirst) {
  MOVIES_NEED_TOOLS();
  const std::string pal = vexa_test::read_file(media_test::dv_fixture(variant("pal48")));
  FT_SPEC spec = Copy(media_test::dv_fixture(variant("pal48")), "read.dv");
  DFF_FILE *f = DFF_OPEN(&spec, 0, RecordingHook, &rec);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(WaitFor(kDFF_MSG_OPENED));
  // Two frames from frame 3: offset 3 * 144000 = 432000 and length 2 * 144000 = 288000.
  ASSERT_TRUE(DFF_READ_SAMPLES(f, 3, 2, 0, 0, 0));
  ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_READ));
  const Heard h = rec.Of(kDFF_MSG_SAMPLES_READ)[0];
  // The 64-bit byte count arrives split over two message arguments.
  EXPECT_EQ(DFF_ARG_U64(h.a[1], h.a[2]), 288000u);
  EXPECT_EQ(h.a[4], 0u) << "no error";
  EXPECT_NE(h.a[5], 0u) << "the pooled buffer object";
  EXPECT_TRUE(h.data == pal.substr(432000, 288000)) << "frames 3 and 4 are the bytes at 432000";

  // The audio of the frame, as the frame standard takes it out, comes before message 3.
  ASSERT_EQ(rec.Count(kDFF_MSG_DV_AUDIO), 1u);
  // Two frames were read in one request, but there is one audio message, and it carries the sound
  // of the first of them.
  const Heard a = rec.Of(kDFF_MSG_DV_AUDIO)[0];
  DEF_DATADESCRIPTION fd{}, ad{};
  const auto *frame = reinterpret_cast<const u8 *>(pal.data() + 432000);
  ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(frame, 144000, &fd));
  // Sized for the largest frame the standard code can produce; ad.audioBytesPerFrame then tells
  // how much of it is filled.
  std::vector<s16> want(kDV_STD_AUDIO_SLOTS_MAX);
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame, want.data(), nullptr, nullptr, &fd, &ad);
  EXPECT_EQ(DFF_ARG_U64(a.a[1], a.a[2]), ad.audioBytesPerFrame);
  // 48000 / 25 = 1920 samples, times 2 channels, times 2 bytes.
  EXPECT_EQ(ad.audioBytesPerFrame, 7680u);
  EXPECT_TRUE(a.data == std::string(reinterpret_cast<const char *>(want.data()), ad.audioBytesPerFrame));
  auto *meta = reinterpret_cast<const DV_STD_METADATA *>(a.a[3]);
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->timecodeSource, kDV_TIMECODE_VITC);
  EXPECT_EQ(meta->hours, 10);
  const auto order = rec.Messages();
  // The audio message, 9, must come directly before the samples message, 3, so a receiver has the
  // sound when the picture arrives.
  EXPECT_EQ(std::vector<s32>(order.end() - 2, order.end()), (std::vector<s32>{9, 3}));

  EXPECT_FALSE(DFF_READ_SAMPLES(f, 0, 0, 0, 0, 0)) << "zero frames";
  EXPECT_TRUE(DFF_CLOSE(&f, kDFF_CLOSE_NOW));
  // Unlike a close with flags 0, this one needs no wait for the message.
  EXPECT_EQ(rec.Count(kDFF_MSG_CLOSED), 1u) << "closed before the return";
  // The log line would mean that a pooled read buffer was still held at the close.
  EXPECT_FALSE(HasMessage(DrainMessages(), "Close Readpool Not Freed"));
}

TEST_F(DffDv, AWriteAndReadRoundTripKeepsEveryFrameWithTheMessagesInOrder) {
  MOVIES_NEED_TOOLS();
  const std::string pal = vexa_test::read_file(media_test::dv_fixture(variant("pal48")));
  const auto frames = media_test::split_frames(pal, 144000);
  ASSERT_GE(frames.size(), 6u);
  FT_SPEC out = Item(base, "copy.dv");
  DFF_FILE *w = DFF_NEW(&out, kDEF_FF_DV, 0, RecordingHook, &rec);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(WaitFor(kDFF_MSG_OPENED));
  for (size_t i = 0; i < frames.size(); ++i) {
    // Frames go in alternately by plain pointer and by memory object, so both ways of passing data
    // are tested within one file.
    if (i % 2) {
      // By reference: the object keeps its own reference until the write is done.
      MEM_OBJ *o = MEM_OBJ_NEW(nullptr, 144000, kMEM_FLAG_ALLOC);
      ASSERT_TRUE(MEM_OBJ_SET_DATA(o, frames[i].data(), 144000, 0));
      ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(w, i, 1, nullptr, 144000, o, nullptr));
      // The test gives up its reference before the write is known to be finished, which works only
      // if the object took one of its own.
      MEM_OBJ_REFCOUNT_DEC(&o);
    } else {
      // This copy goes out of scope before the wait below, so the object must be finished with the
      // pointer when the call returns.
      std::string copy = frames[i];
      ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(w, i, 1, copy.data(), copy.size(), nullptr, nullptr));
    }
    // Waiting for each write before starting the next keeps the messages of two writes from
    // mixing, which the exact list below depends on.
    ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_WRITTEN, i + 1));
  }
  DEF_DATADESCRIPTION d{};
  ASSERT_TRUE(DFF_GET_PROPERTY(w, kDFF_PROP_DESC, &d));
  EXPECT_EQ(d.dataFormat, kDEF_DF_DV) << "described from the first frame written";
  EXPECT_EQ(d.frames, frames.size());
  EXPECT_TRUE(DFF_CLOSE(&w, kDFF_CLOSE_NOW));

  // The first write brings 7, 8, 6, 4, each later one only 7, 4, and the close 8, 5. Six frames
  // would thus give 6 + 5 * 2 + 2 = 18 messages. The header message is sent although raw DV has no
  // header to write.
  std::vector<s32> want{10, 1, 7, 8, 6, 4};
  for (size_t i = 1; i < frames.size(); ++i) want.insert(want.end(), {7, 4});
  want.insert(want.end(), {8, 5});
  EXPECT_EQ(rec.Messages(), want) << "created, opened, bytes written, header due, ready, written ... closed";
  EXPECT_EQ(rec.Of(kDFF_MSG_CLOSED)[0].a[4], 0u);
  const std::string copy = Read("copy.dv");
  ASSERT_EQ(copy.size(), frames.size() * 144000) << "no header, no padding";

  rec.heard.clear();
  DFF_FILE *r = DFF_OPEN(&out, 0, RecordingHook, &rec);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(WaitFor(kDFF_MSG_OPENED));
  // The reads are all requested before any answer is awaited, so the comparison below also shows
  // that the answers come in the order of the requests.
  for (size_t i = 0; i < frames.size(); ++i) ASSERT_TRUE(DFF_READ_SAMPLES(r, i, 1, 0, 0, 0));
  ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_READ, frames.size()));
  const auto reads = rec.Of(kDFF_MSG_SAMPLES_READ);
  for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(reads[i].data == frames[i]) << "frame " << i;
  EXPECT_EQ(rec.Count(kDFF_MSG_DV_AUDIO), frames.size());
  EXPECT_TRUE(DFF_CLOSE(&r, kDFF_CLOSE_NOW));
  // Opening to read sends 10 twice and then 1. Each frame then gives its audio and its samples as
  // a pair, never mixed with those of another frame, and 5 ends the list.
  std::vector<s32> read_want{10, 10, 1};
  for (size_t i = 0; i < frames.size(); ++i) read_want.insert(read_want.end(), {9, 3});
  read_want.push_back(5);
  EXPECT_EQ(rec.Messages(), read_want);
}

TEST_F(DffDv, TheFrameCountCountsFramesNotCalls) {
  MOVIES_NEED_TOOLS();
  const std::string pal = vexa_test::read_file(media_test::dv_fixture(variant("pal48")));
  FT_SPEC out = Item(base, "count.dv");
  DFF_FILE *w = DFF_NEW(&out, kDEF_FF_DV, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_NE(w, nullptr);
  std::string two = pal.substr(0, 288000);
  // Three calls write 2 + 1 + 2 = 5 frames, so a counter that goes up once per call would end at
  // 3.
  ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(w, 0, 2, two.data(), two.size(), nullptr, nullptr)) << "two frames in one call";
  ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(w, 2, 1, two.data(), 144000, nullptr, nullptr));
  // Byte count 0: the frames' size from the description.
  ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(w, 3, 2, two.data(), 0, nullptr, nullptr));
  DEF_DATADESCRIPTION d{};
  ASSERT_TRUE(DFF_GET_PROPERTY(w, kDFF_PROP_DESC, &d));
  EXPECT_EQ(d.frames, 5u);
  EXPECT_TRUE(DFF_CLOSE(&w, kDFF_CLOSE_NOW));
  EXPECT_EQ(Read("count.dv").size(), 5u * 144000);
  DEF_DATADESCRIPTION back{};
  // Describing the closed file takes the count from its size, a check that does not depend on the
  // writer's own counter.
  ASSERT_TRUE(DFF_DESCRIBE(&out, 0, &back));
  EXPECT_EQ(back.frames, 5u);
}

TEST_F(DffDv, ReadersOnWorkersEachTakeAudioIntoTheirOwnBuffer) {
  MOVIES_NEED_TOOLS();
  // The variants differ in frame size or sample rate, so sound put into the wrong buffer would
  // show up as wrong bytes.
  const char *names[] = {"pal48", "ntsc48", "pal32"};
  // One open file together with the bytes it was copied from, which are used later to work out the
  // sound it should have delivered.
  struct Reader {
    DFF_FILE *f;
    std::string bytes;
    u32 frameBytes;
    size_t frames;
  };
  std::vector<Reader> readers;
  for (const char *n : names) {
    fs::path p = media_test::dv_fixture(variant(n));
    Reader r{};
    r.bytes = vexa_test::read_file(p);
    r.frameBytes = frame_bytes_of(r.bytes);
    r.frames = r.bytes.size() / r.frameBytes;
    FT_SPEC spec = Copy(p, std::string(n) + ".dv");
    // Opened synchronously but read on workers. The readers share one recorder, so their messages
    // arrive mixed.
    r.f = DFF_OPEN(&spec, kDFF_OPEN_SYNC | kDFF_OPEN_READ_ON_WORKER, RecordingHook, &rec);
    ASSERT_NE(r.f, nullptr);
    readers.push_back(r);
  }
  size_t total = 0;
  for (Reader &r : readers) {
    // The requests of all the readers are queued before the wait, so that the readers can overlap.
    for (size_t i = 0; i < r.frames; ++i) ASSERT_TRUE(DFF_READ_SAMPLES(r.f, i, 1, 0, 0, 0));
    total += r.frames;
  }
  ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_READ, total));
  std::map<DFF_ARG, int> buffers;
  for (const Heard &h : rec.Of(kDFF_MSG_DV_AUDIO)) {
    EXPECT_TRUE(h.onWorker);
    // The first argument identifies the audio buffer. Counting distinct values shows both that a
    // reader keeps its buffer from frame to frame and that no two readers share one.
    buffers[h.a[0]]++;
  }
  EXPECT_EQ(buffers.size(), readers.size()) << "one audio buffer per reader";
  // Each reader's audio is its own frames' audio, untouched by the others.
  std::multiset<std::string> want, got;
  // Multisets are compared because the order between readers is not fixed and two frames may have
  // equal sound; a plain set would hide a lost or doubled message.
  for (const Reader &r : readers) {
    for (size_t i = 0; i < r.frames; ++i) {
      const auto *frame = reinterpret_cast<const u8 *>(r.bytes.data() + i * r.frameBytes);
      DEF_DATADESCRIPTION fd{}, ad{};
      ASSERT_TRUE(DV_STD_FRAME2DATADESCRIPTION(frame, r.frameBytes, &fd));
      std::vector<s16> s(kDV_STD_AUDIO_SLOTS_MAX);
      DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame, s.data(), nullptr, nullptr, &fd, &ad);
      want.insert(std::string(reinterpret_cast<const char *>(s.data()), ad.audioBytesPerFrame));
    }
  }
  for (const Heard &h : rec.Of(kDFF_MSG_DV_AUDIO)) got.insert(h.data);
  EXPECT_TRUE(got == want);
  // Closes through a reference to the stored entry, so it is the pointer in the list that gets
  // cleared.
  for (Reader &r : readers) EXPECT_TRUE(DFF_CLOSE(&r.f, kDFF_CLOSE_NOW));
}

}  // namespace
