// The AVI driver: ffmpeg's type-2 DV AVI and the tests' own type-1 and damaged files
// described and read through the index, frames checked against the raw DV they came from and
// ffmpeg's reading, the selectors each type accepts, streams that are not DV, the index
// bounds, the audio stream's true rate, and transfers of AVI into raw DV.
#include "dff_avi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avi_fixture.h"
#include "def_dataformats.h"
#include "def_fileformats.h"
#include "dff_fixture.h"
#include "dff_transfer.h"

namespace {

using avi_test::AviSpec;
using avi_test::make_avi;
using dff_test::DffTest;
using dff_test::RecordingHook;
using fsobj_test::DrainMessages;
using fsobj_test::HasMessage;
namespace fs = std::filesystem;

// Bytes of one 625/50 DV frame at 25 Mbit/s: 12 sequences of 150 blocks of 80 bytes.
constexpr u32 kPAL = 144000;

// Fixture that holds the raw DV stream and the same stream cut into frames, the reference for what
// the AVI reader returns. The first DV variant has to be a PAL one, because the cutting uses kPAL.
class DffAvi : public DffTest {
 protected:
  std::string pal;
  std::vector<std::string> frames;

  void SetUp() override {
    DffTest::SetUp();
    // Without the tools there is no fixture to load and both members stay empty, so each test
    // starts with MOVIES_NEED_TOOLS before it indexes frames.
    if (!movies_test::have_tools()) return;
    pal = vexa_test::read_file(media_test::dv_fixture(media_test::kDV_VARIANTS[0]));
    frames = media_test::split_frames(pal, kPAL);
  }

  // ffmpeg's type-2 DV AVI of the PAL fixture, its frames copied as they are.
  fs::path Type2() {
    const fs::path p = media_test::fixture_dir() / "pal48-type2.avi";
    // Copying the stream without encoding it leaves the DV bytes alone, which is what lets the
    // tests compare frames byte for byte with the raw file.
    media_test::make_once(p, {"-v", "error", "-i", media_test::dv_fixture(media_test::kDV_VARIANTS[0]).string(), "-c",
                              "copy", "-f", "avi", "-y"});
    return p;
  }

  // Opens synchronously, so the description and the index can be used on return. EXPECT does not
  // end the test, so a null pointer can reach the caller.
  DFF_FILE *Open(const FT_SPEC &spec) {
    DFF_FILE *f = DFF_OPEN(&spec, kDFF_OPEN_SYNC, RecordingHook, &rec);
    EXPECT_NE(f, nullptr);
    return f;
  }
  // The bytes of frame n read through the object; empty when the read was refused.
  std::string ReadFrame(DFF_FILE *f, u64 n, u32 selector, u32 data_format = kDEF_DF_DV) {
    // Old messages are dropped so that entry 0 below belongs to this read. A read that was
    // accepted but never answered also gives an empty string.
    rec.heard.clear();
    if (!DFF_READ_SAMPLES(f, n, 1, 0, selector, data_format)) return "";
    if (!WaitFor(kDFF_MSG_SAMPLES_READ)) return "";
    return rec.Of(kDFF_MSG_SAMPLES_READ)[0].data;
  }
  // Runs a transfer into raw DV and returns the message that ended it, or 0 when it was refused at
  // the start or did not end in time.
  s32 Transfer(const FT_SPEC &src, const std::string &out) {
    rec.heard.clear();
    FT_SPEC dst = Item(base, out);
    if (!DFF_TRANSFER_FILE(&src, &dst, kDEF_FF_DV, 0, 0, 0, RecordingHook, &rec)) return 0;
    // The end message alone is not enough: the tests read the output from disk next, so the open
    // file count must have dropped to 0 as well. The loop body completes pending file work and
    // delivers messages, without which neither condition would come about.
    EXPECT_TRUE(WAIT_FOR(EndOf() != 0 && _QX_FS_FILE_OPEN_COUNT() == 0, [this] {
      _QX_FS_FILE_WAIT_DONE(0, 100000);
      Pump();
    }));
    return EndOf();
  }
  // Returns the first message between kDFF_MSG_TRANSFER_DONE and kDFF_MSG_TRANSFER_FAILED, which
  // relies on the end messages having neighbouring values. 0 means that none has come yet.
  s32 EndOf() {
    for (s32 m : rec.Messages())
      if (m >= kDFF_MSG_TRANSFER_DONE && m <= kDFF_MSG_TRANSFER_FAILED) return m;
    return 0;
  }
};

TEST_F(DffAvi, FfmpegsType2AviDescribesAsTheDvItCarriesAndReadsEachFrame) {
  MOVIES_NEED_TOOLS();
  const fs::path p = Type2();
  ASSERT_TRUE(fs::exists(p));
  FT_SPEC spec = Copy(p, "clip.avi");
  DEF_DATADESCRIPTION d{};
  ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
  EXPECT_EQ(d.dataFormat, kDEF_DF_DV);
  EXPECT_EQ(d.subFormat, kDEF_SF_DV_SD50);
  EXPECT_EQ(d.width, 720);
  EXPECT_EQ(d.height, 576);
  EXPECT_EQ(d.depth, 32) << "from the DV frame";
  EXPECT_EQ(d.frames, frames.size());
  EXPECT_EQ(d.duration.total, frames.size());
  EXPECT_EQ(DEF_RATE_HZ(d.sampleRate), 48000u);

  DFF_FILE *f = Open(spec);
  ASSERT_NE(f, nullptr);
  // The first, an inner and the last frame, so that both ends of the index are used.
  for (u64 n : {u64(0), u64(3), u64(frames.size() - 1)}) EXPECT_EQ(ReadFrame(f, n, 1), frames[n]) << n;
  EXPECT_EQ(ReadFrame(f, 0, 3), "") << "type 2 has no interleaved selector";
  EXPECT_EQ(ReadFrame(f, frames.size(), 1), "") << "past the index";
  // The bytes are a good DV frame of the right size, so the refusal is due to the AVI object and
  // not to the data.
  EXPECT_FALSE(DFF_WRITE_VIDEO_SAMPLES(f, 0, 1, frames[0].data(), kPAL, nullptr, nullptr));
  DFF_CLOSE(&f, kDFF_CLOSE_NOW);

  // ReadFrame has already asked the first object for DV, so a request without a data format is
  // tried on an object that has had none before.
  DFF_FILE *fresh = Open(spec);
  EXPECT_FALSE(DFF_READ_SAMPLES(fresh, 0, 1, 0, 1, 0)) << "no data format asked for yet";
  DFF_CLOSE(&fresh, kDFF_CLOSE_NOW);
}

TEST_F(DffAvi, Type1AcceptsBothSelectors) {
  MOVIES_NEED_TOOLS();
  AviSpec a;
  a.frames = frames;
  // Type 1 carries sound and picture in a single "iavs" stream. Both selectors must return the
  // whole DV frame, the interleaved one included, which type 2 refuses.
  a.type = "iavs";
  FT_SPEC spec = File("type1.avi", make_avi(a));
  DEF_DATADESCRIPTION d{};
  ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
  EXPECT_EQ(d.frames, frames.size());
  DFF_FILE *f = Open(spec);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(ReadFrame(f, 2, 1), frames[2]);
  EXPECT_EQ(ReadFrame(f, 4, 3), frames[4]);
  DFF_CLOSE(&f, kDFF_CLOSE_NOW);
}

TEST_F(DffAvi, AvisThatCarryNoDvFailToDescribe) {
  MOVIES_NEED_TOOLS();
  // The logged text tells the cases apart: each must fail at its own check, not merely fail.
  struct Case {
    const char *what;
    std::string content;
    const char *logged;
  };
  AviSpec mjpg;
  mjpg.frames = frames;
  mjpg.handler = "mjpg";
  std::string not_avi = make_avi(AviSpec{.frames = frames});
  // Bytes 8 to 11 of a RIFF file hold the form type. Only these change, so the sizes and the rest
  // of the structure stay valid.
  not_avi.replace(8, 4, "WAVE");
  // The cut at 60000 bytes leaves less than half of the first 144000-byte frame. The last case has
  // a complete chunk, but its 100000 bytes are no DV frame size.
  const Case cases[] = {
      {"an MJPEG stream", make_avi(mjpg), "streamh.fccHandler"},
      {"a RIFF that is not AVI", not_avi, "AVI RIFF TAG"},
      {"a file cut inside its first frame", make_avi(AviSpec{.frames = frames}).substr(0, 60000), "AVI TAG"},
      {"frames of another size", make_avi(AviSpec{.frames = {frames[0].substr(0, 100000)}}), "AVI TAG"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DrainMessages();
    FT_SPEC spec = File("bad.avi", c.content);
    DEF_DATADESCRIPTION d{};
    EXPECT_FALSE(DFF_DESCRIBE(&spec, 0, &d));
    const auto logged = DrainMessages();
    // Two messages are expected from one failure, the specific reason and the general one.
    EXPECT_TRUE(HasMessage(logged, c.logged));
    EXPECT_TRUE(HasMessage(logged, "Incorrect File Format"));
  }
}

TEST_F(DffAvi, TheIndexIsBoundedByTheFileAndTheFrameCount) {
  MOVIES_NEED_TOOLS();
  struct Case {
    const char *what;
    AviSpec spec;
    u64 indexed;
  };
  const std::vector<std::string> three(frames.begin(), frames.begin() + 3);
  // The index must be no longer than the smallest of its limits. With 3 frames, 5 extra entries
  // and a header that says 2, it holds 2. With a claimed size or a frame count near 4 G it holds
  // the 3 entries that are there, so neither number may be used unchecked to size or fill it.
  const Case cases[] = {
      {"more entries than frames", AviSpec{.frames = three, .totalFrames = 2, .extraEntries = 5}, 2},
      {"an index claiming 4 GB", AviSpec{.frames = three, .idx1Claim = 0xFFFFFFF0u}, 3},
      {"a frame count of 4 G", AviSpec{.frames = three, .totalFrames = 0xFFFFFFFFu}, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FT_SPEC spec = File("index.avi", make_avi(c.spec));
    DFF_FILE *f = Open(spec);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->desc.dataFormat, kDEF_DF_DV);
    // Looks at the driver's own state, because the description does not tell how many entries were
    // kept.
    EXPECT_EQ(dff::state<DFF_AVI_STATE>(f, DFF_AVI_DRIVER)->indexCount, c.indexed);
    // The last entry kept must also lead to the right bytes, so a count that is right by chance
    // does not pass.
    EXPECT_EQ(ReadFrame(f, c.indexed - 1, 1), three[c.indexed - 1]);
    DFF_CLOSE(&f, kDFF_CLOSE_NOW);
  }
}

TEST_F(DffAvi, ThePcmStreamIsDescribedAtItsOwnRate) {
  MOVIES_NEED_TOOLS();
  // Frames without audio of their own: the stream header is all that tells the rate.
  std::vector<std::string> silent(frames.begin(), frames.begin() + 2);
  // These are copies, so the fixture's own frames keep their audio source packs.
  for (std::string &f : silent) media_test::write_aaux_source(f, 0, 7, 0);
  // Three different rates rule out a fixed default as the source of the answer.
  for (unsigned rate : {44100u, 48000u, 32000u}) {
    SCOPED_TRACE(rate);
    FT_SPEC spec = File("pcm.avi", make_avi(AviSpec{.frames = silent, .audioRate = rate}));
    DEF_DATADESCRIPTION d{};
    ASSERT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
    EXPECT_EQ(DEF_RATE_HZ(d.sampleRate), rate);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.bits, 16);
  }
}

TEST_F(DffAvi, TransfersIntoRawDvKeepEveryFrameAndItsAudio) {
  MOVIES_NEED_TOOLS();
  const fs::path p = Type2();
  FT_SPEC type2 = Copy(p, "type2.avi");
  ASSERT_EQ(Transfer(type2, "from2.dv"), kDFF_MSG_TRANSFER_DONE);
  // The output must be the frames and nothing else: no AVI header, chunk header or index may get
  // into it. The reference is limited to whole frames.
  EXPECT_EQ(Read("from2.dv"), pal.substr(0, frames.size() * kPAL));
  const auto a = media_test::video_md5s(p), b = media_test::video_md5s(base / "from2.dv", "dv");
  // Two empty lists would compare equal, so a failed ffmpeg run has to be ruled out first.
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b) << "ffmpeg's frames of the AVI and of the copy";
  std::vector<s16> src_audio, out_audio;
  ASSERT_TRUE(media_test::ffmpeg_audio(p, &src_audio));
  ASSERT_TRUE(media_test::ffmpeg_audio(base / "from2.dv", &out_audio));
  EXPECT_EQ(src_audio, out_audio) << "ffmpeg's decoded audio of the AVI and of the copy";

  // A type-1 source carries the same frames and so must give the same output file.
  FT_SPEC type1 = File("type1.avi", make_avi(AviSpec{.frames = frames, .type = "iavs"}));
  ASSERT_EQ(Transfer(type1, "from1.dv"), kDFF_MSG_TRANSFER_DONE);
  EXPECT_EQ(Read("from1.dv"), pal.substr(0, frames.size() * kPAL));
}

}  // namespace
