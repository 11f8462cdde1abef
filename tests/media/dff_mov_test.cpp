// The QuickTime file driver: ffmpeg's DV movies described by the atom parser (movie atom
// first and last, fed in 1- and 7-byte chunks), hand-built movies for the headers and the
// malformed atoms, DV movies transferred to raw DV with their sound (ffmpeg's decode as the
// oracle), raw DV written as movies that ffprobe reads at their exact rate, and reference
// movies whose media files are listed, missing or appended to.
#include "dff_mov.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "def_fileformats.h"
#include "dff_fixture.h"
#include "dff_transfer.h"
#include "qt_movie_tools.h"
#include "qx_mem.h"

namespace {

using dff_test::DffTest;
using dff_test::Heard;
using dff_test::RecordingHook;
using fsobj_test::DrainMessages;
using fsobj_test::HasMessage;
using media_test::DvVariant;
namespace fs = std::filesystem;

// A name that is not in the table gives the first variant, not an error, so a new caller has to
// spell the name as the table does.
const DvVariant &variant(const char *name) {
  for (const DvVariant &v : media_test::kDV_VARIANTS)
    if (std::string(v.name) == name) return v;
  return media_test::kDV_VARIANTS[0];
}

// ffmpeg's movie of a DV fixture: the DV frames as they are, the first sound as 'twos'.
fs::path movie_fixture(const char *name, bool movie_atom_first, bool sound = true) {
  const fs::path dv = media_test::dv_fixture(variant(name));
  if (dv.empty()) return {};
  // Each choice of options has a file name of its own, such as "pal48-fast.mov" or
  // "pal48-mute.mov", so that one movie is never taken for another. An empty path means that the
  // fixture could not be made.
  fs::path p = media_test::fixture_dir() /
               (std::string(name) + (movie_atom_first ? "-fast" : "") + (sound ? "" : "-mute") + ".mov");
  // Only mapped streams reach the movie: without the second -map it has no sound. The video is
  // copied, not encoded again, which lets the tests compare it byte by byte with the raw DV.
  std::vector<std::string> args{"-v", "error", "-i", dv.string(), "-map", "0:v"};
  if (sound) args.insert(args.end(), {"-map", "0:a:0", "-c:a", "pcm_s16be"});
  args.insert(args.end(), {"-c:v", "copy"});
  if (movie_atom_first) args.insert(args.end(), {"-movflags", "faststart"});
  args.insert(args.end(), {"-f", "mov", "-y"});
  return media_test::make_once(p, args) ? p : fs::path();
}

// ---- atoms by hand ---------------------------------------------------------------------------

std::string be32(u32 v) {
  u8 b[4];
  bytes::put_u32_be(b, v);
  return std::string(reinterpret_cast<char *>(b), 4);
}
std::string be64(u64 v) { return be32(u32(v >> 32)) + be32(u32(v)); }
std::string zeros(size_t n) { return std::string(n, '\0'); }
// The size counts its own eight bytes of header, so an empty payload gives 8. The type has to be
// four characters long, spaces included, or everything behind it shifts.
std::string atom(const char *type, const std::string &payload) { return be32(u32(8 + payload.size())) + type + payload; }
// A version byte and three zero bytes of flags stand in front of the payload: eight bytes of
// payload make an atom of 8 + 4 + 8 = 20.
std::string full(const char *type, u8 version, const std::string &payload) {
  return atom(type, std::string(1, char(version)) + zeros(3) + payload);
}
// Version 1 widens the two dates and the duration to 64 bits and leaves the time scale at 32. The
// atoms are 108 and 120 bytes long. Version 0 keeps just the low 32 bits of the duration.
std::string mvhd(u8 version, u32 scale, u64 duration) {
  if (version == 1) return full("mvhd", 1, be64(0) + be64(0) + be32(scale) + be64(duration) + zeros(80));
  return full("mvhd", 0, be32(0) + be32(0) + be32(scale) + be32(u32(duration)) + zeros(80));
}
// The smallest track that counts as video: 'vmhd' is the one atom in it that names the kind of
// media. It has no sample table, so the frames can come only from the movie header.
std::string video_track() {
  return atom("trak", full("tkhd", 0, zeros(8) + be32(1) + zeros(68)) +
                          atom("mdia", atom("minf", full("vmhd", 0, zeros(8)))));
}

// Starts the movie toolbox for each test and resets it afterwards. Tests that switch the timecode
// format set it back to 25 themselves, since the others count their frames by it.
class DffMov : public DffTest {
 protected:
  void SetUp() override {
    DffTest::SetUp();
    QT_INIT();
    // A fatal failure in SetUp keeps the test body from running, so no test works with a toolbox
    // that has not started.
    ASSERT_TRUE(gQTVARS.started);
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the toolbox first, then the file-system fixture,
    // whose end waits for the threaded files.
    _QT_TEST_RESET();
    DffTest::TearDown();
  }

  // What DFF_DESCRIBE says of a file; false when it says nothing.
  bool Describe(const FT_SPEC &spec, DEF_DATADESCRIPTION *d) {
    // Cleared first, so that a field the parser leaves alone cannot keep its value from an earlier
    // case.
    DEF_DATADESCRIPTION_CLEAR(d);
    return DFF_DESCRIBE(&spec, 0, d);
  }

  // The parser fed the file's bytes in chunks of n, skips honoured.
  DEF_DATADESCRIPTION ParseInChunks(const std::string &file, u32 n) {
    // The parser collects into this buffer across calls, so it has to live as long as the state
    // does.
    std::vector<u8> collect(kDFF_MOV_COLLECT_MAX);
    DFF_MOV_PARSE_STATE s;
    _DFF_MOV_PARSE_RESET(&s, collect.data(), u32(collect.size()), file.size());
    DEF_DATADESCRIPTION d;
    DEF_DATADESCRIPTION_CLEAR(&d);
    for (u64 at = 0; at < file.size();) {
      const u32 len = u32(std::min<u64>(n, file.size() - at));
      u64 skip = 0;
      if (!_DFF_MOV_PARSE_LOOP(&s, len, reinterpret_cast<const u8 *>(file.data()) + at, &skip, &d, nullptr)) break;
      // The skip is counted from the end of the chunk: after 7 bytes at 0 with a skip of 100, the
      // next chunk starts at 107. A skip past the end of the file ends the loop.
      at += len + skip;
    }
    // The parser is called directly here, so the total is worked out by hand. same_description
    // compares it along with the other encoded fields.
    d.totalBytes = d.frames * d.bytesPerFrame;
    return d;
  }

  // Transfers and waits for the end message and every file closed; a table's cases write one
  // name again.
  s32 Transfer(const FT_SPEC &src, const FT_SPEC &dst, u32 format) {
    rec.heard.clear();
    EXPECT_TRUE(DFF_TRANSFER_FILE(&src, &dst, format, 0, 0, 0, RecordingHook, &rec, kDFF_TRANSFER_REPLACE));
    // The end messages form a range from DONE to FAILED, and 0 stands for none yet. The caller
    // gets the message itself, so a failed transfer and one that ran out of time both differ from
    // DONE.
    auto ended = [this] {
      for (s32 m : rec.Messages())
        if (m >= kDFF_MSG_TRANSFER_DONE && m <= kDFF_MSG_TRANSFER_FAILED) return m;
      return 0;
    };
    // Both conditions are needed: callers read the output at once, and the next case of a table
    // writes the same name again. The pump delivers what the worker has finished, without which
    // neither condition would be met.
    EXPECT_TRUE(WAIT_FOR(ended() != 0 && _QX_FS_FILE_OPEN_COUNT() == 0, [this] {
      _QX_FS_FILE_WAIT_DONE(0, 100000);
      Pump();
    }));
    return ended();
  }
};

bool same_description(const DEF_DATADESCRIPTION &a, const DEF_DATADESCRIPTION &b) {
  u8 x[kDEF_DATADESCRIPTION_SIZE], y[kDEF_DATADESCRIPTION_SIZE];
  // The encoded form has no padding, whose bytes may differ between two equal structs.
  DEF_DATADESCRIPTION_ENCODE(&a, x);
  DEF_DATADESCRIPTION_ENCODE(&b, y);
  return std::memcmp(x, y, sizeof x) == 0;
}

// "dvcp" becomes 'p' << 24 | 'c' << 16 | 'v' << 8 | 'd' = 0x70637664.
u32 reversed(const char *c) { return u32(u8(c[3])) << 24 | u32(u8(c[2])) << 16 | u32(u8(c[1])) << 8 | u8(c[0]); }

// ---- describing ------------------------------------------------------------------------------

TEST_F(DffMov, FfmpegMoviesDescribeAlikeWithTheMovieAtomFirstOrLastAndInAnyChunks) {
  MOVIES_NEED_TOOLS();
  struct Case {
    const char *name;
    const char *codec;
    u32 frameBytes;
    float rate;
    u16 width, height;
  };
  const Case cases[] = {
      {.name = "pal48", .codec = "dvcp", .frameBytes = 144000, .rate = 25.0f, .width = 720, .height = 576},
      {.name = "ntsc48", .codec = "dvc ", .frameBytes = 120000, .rate = 29.97f, .width = 720, .height = 480},
      {.name = "dv50pal", .codec = "dv5p", .frameBytes = 288000, .rate = 25.0f, .width = 720, .height = 576},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path last = movie_fixture(c.name, false), first = movie_fixture(c.name, true);
    ASSERT_FALSE(last.empty());
    ASSERT_FALSE(first.empty());
    // Atom 0 is the file type, so a movie atom at 1 lies in front of the media data. Without this
    // check both files could have the same layout and the comparison below would show nothing.
    EXPECT_EQ(movies_test::top_atoms(first)[1], FOURCC("moov")) << "faststart puts the movie atom first";
    DEF_DATADESCRIPTION a, b;
    ASSERT_TRUE(Describe(Copy(last, "last.mov"), &a));
    ASSERT_TRUE(Describe(Copy(first, "first.mov"), &b));
    EXPECT_TRUE(same_description(a, b));
    EXPECT_EQ(a.dataFormat, FOURCC("movi"));
    EXPECT_EQ(a.contentFlags & 0x3, kDEF_CONTENT_VIDEO | kDEF_CONTENT_AUDIO_STEREO);
    EXPECT_EQ(a.codec, reversed(c.codec)) << "the file's bytes read as a little-endian word";
    EXPECT_EQ(a.frameBytes, c.frameBytes) << "the codec's own frame size";
    EXPECT_NEAR(a.frameRate, c.rate, 0.001);
    EXPECT_EQ(a.width, c.width);
    EXPECT_EQ(a.height, c.height);
    EXPECT_EQ(a.sampleFormat, FOURCC("twos"));
    EXPECT_EQ(a.channels, 2);
    EXPECT_EQ(a.bits, 16);
    // 48000 in 16.16 fixed point. It sets the top bit, so the signed field is compared as
    // unsigned.
    EXPECT_EQ(u32(a.sampleRate), 0xBB800000u);
    // Frames are counted by the timecode format, which this test does not switch. Only the movies
    // at 25 frames a second can therefore be checked against the size of the DV file.
    if (c.rate == 25.0f) {
      const u64 frames = fs::file_size(media_test::dv_fixture(variant(c.name))) / c.frameBytes;
      EXPECT_EQ(a.frames, frames) << "PAL: the movie's length in frames";
    }
    const std::string bytes = vexa_test::read_file(last);
    // Chunks of 1 and 7 bytes are shorter than the 8-byte atom header, so each header arrives in
    // pieces. As 7 is odd, the cuts also move through the fields from one chunk to the next.
    for (u32 n : {1u, 7u, kDFF_MOV_CHUNK}) {
      SCOPED_TRACE(n);
      EXPECT_TRUE(same_description(ParseInChunks(bytes, n), a)) << "chunks of " << n << " bytes";
    }
  }
}

TEST_F(DffMov, A64BitMdatInFrontOfTheMovieAtomIsSkippedExactly) {
  MOVIES_NEED_TOOLS();
  const fs::path first = movie_fixture("pal48", true);
  ASSERT_FALSE(first.empty());
  const std::string file = vexa_test::read_file(first);
  DEF_DATADESCRIPTION want;
  ASSERT_TRUE(Describe(Copy(first, "first.mov"), &want));
  // The movie atom of the fast-start file, behind an 'mdat' of 64-bit size whose data look
  // like atoms: a skip that is off by any byte parses them.
  const u32 moovAt = bytes::get_u32_be(reinterpret_cast<const u8 *>(file.data()));
  const u32 moovSize = bytes::get_u32_be(reinterpret_cast<const u8 *>(file.data()) + moovAt);
  // One piece is a complete movie atom of 8 + 108 = 116 bytes, and 2587 of them make 300092 bytes.
  // A parser that stepped into them would find a movie with time scale 1 and duration 1.
  std::string junk;
  while (junk.size() < 300000) junk += atom("moov", mvhd(0, 1, 1));
  // A size field of 1 says that the real size follows the type in 64 bits. That size counts the 16
  // bytes of this longer header: 16 + 300092 = 300108.
  const std::string built = atom("ftyp", "qt  " + be32(0x200) + "qt  ") + be32(1) + "mdat" + be64(16 + junk.size()) +
                            junk + file.substr(moovAt, moovSize);
  DEF_DATADESCRIPTION got;
  ASSERT_TRUE(Describe(File("wide.mov", built), &got));
  EXPECT_TRUE(same_description(got, want));
  // The skip is far longer than a chunk here, so it has to be reported whole and not cut to the
  // bytes at hand.
  EXPECT_TRUE(same_description(ParseInChunks(built, 7), want));
}

TEST_F(DffMov, MovieHeadersOfBothVersionsGiveTheFrames) {
  struct Case {
    u8 version;
    u32 scale;
    u64 duration;
    u64 frames;
  };
  // 18000 / 600 is 30 seconds, or 750 frames at 25. With a scale of 25 a tick is a frame, so the
  // third case needs 64 bits all the way from the header to the frame count. The last is 1/24 of a
  // frame and is raised to 1.
  const Case cases[] = {
      {.version = 0, .scale = 600, .duration = 18000, .frames = 750},
      {.version = 1, .scale = 600, .duration = 18000, .frames = 750},
      {.version = 1, .scale = 25, .duration = 0x100000000ull, .frames = 0x100000000ull},
      {.version = 0, .scale = 600, .duration = 1, .frames = 1},  // a tick is still a frame
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << int(c.version) << ", " << c.duration);
    DEF_DATADESCRIPTION d;
    ASSERT_TRUE(Describe(File("h.mov", atom("moov", mvhd(c.version, c.scale, c.duration) + video_track())), &d));
    EXPECT_EQ(d.frames, c.frames);
    EXPECT_EQ(d.contentFlags, kDEF_CONTENT_VIDEO);
  }
  // Frames go by the timecode format; 30 drop frame counts at 29.97.
  EXPECT_EQ(QT_GETMOVIE_VIDEO_FRAMECOUNT(600, 18000), 750u);
  SMPTE_SET_FORMAT(kSMPTE_30DF);
  // 30 seconds at 30000/1001 are 899.1 frames, and the part of a frame is dropped.
  EXPECT_EQ(QT_GETMOVIE_VIDEO_FRAMECOUNT(600, 18000), 899u);
  SMPTE_SET_FORMAT(kSMPTE_25);
  EXPECT_EQ(QT_GETMOVIE_VIDEO_FRAMECOUNT(0, 18000), 0u) << "no time scale, no frames";
}

// 29.97 is 30000/1001 exactly: 30 frames of 1001 in 30000 are 30 frames, not 29.99997 of them.
// A video media at the format's rate is counted by its sample table, where the movie's length
// in its own scale (ffmpeg's milliseconds) is rounded below the last frame.
TEST(DffMovFrames, FramesAreCountedAtExactRatesAndFromTheSampleTable) {
  struct Case {
    const char *what;
    s16 format;
    u64 movieScale, movieDuration, mediaScale, sampleDuration, samples;
    u64 frames;
  };
  // Worked out by length: 59993 ms give 1797.992 frames, a rounding loss against 1798 samples, so
  // the table counts. Two seconds give 59, but the picture has only 30 samples. 30 / 25 seconds at
  // 29.97 give 35.96, so 35, because media at 25 does not match the format. A movie of 20 frames
  // over 30 samples is a cut, and there the length counts.
  const Case cases[] = {
      {"30 frames of 29.97 in 30000", kSMPTE_30DF, 30000, 30030, 0, 0, 0, 30},
      {"the same in 2997", kSMPTE_2997, 2997, 3000, 0, 0, 0, 30},
      {"a minute of drop frame", kSMPTE_30DF, 30000, 1798 * 1001, 0, 0, 0, 1798},
      {"30 seconds in 600", kSMPTE_30DF, 600, 18000, 0, 0, 0, 899},
      {"a minute in milliseconds, rounded down", kSMPTE_30DF, 1000, 59993, 30000, 1001, 1798, 1798},
      {"sound longer than the picture", kSMPTE_30DF, 1000, 2000, 30000, 1001, 30, 30},
      {"media at another rate goes by the length", kSMPTE_30DF, 25, 30, 25, 1, 30, 35},
      {"PAL media in 2500", kSMPTE_25, 600, 720, 2500, 100, 30, 30},
      {"a movie cut shorter than its media", kSMPTE_25, 25, 20, 25, 1, 30, 20},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SMPTE_SET_FORMAT(c.format);
    EXPECT_EQ(DFF_MOV_VIDEO_FRAMES(c.movieScale, c.movieDuration, c.mediaScale, c.sampleDuration, c.samples), c.frames);
  }
  // The format is global and this test has no fixture, so it is set back by hand for the tests
  // that count at 25.
  SMPTE_SET_FORMAT(kSMPTE_25);
}

TEST_F(DffMov, MalformedAtomsEndTheParseInsideTheirParent) {
  // The movie header comes first in each case, so its 750 frames are known before the parser meets
  // the bad atom.
  const std::string head = mvhd(0, 600, 18000);
  // An entry's size includes its own header, so neither 0 nor 5 is possible. A size of 0 would
  // also give a walk over the entries nothing to step by.
  const std::string dref_entries = be32(0) + "alis" + be32(0) + be32(5) + "alis" + be32(0);
  const std::string dref = full("dref", 0, be32(2) + dref_entries);
  struct Case {
    const char *what;
    std::string moov;
    const char *message;  // "": none
    u16 mostReferences;
  };
  // The first case puts an atom that claims 400 bytes into a track with 28 left. The sample
  // description has 60000 bytes of payload, too much for the buffer the parser collects into. A
  // proper video track follows the bad atom each time.
  const Case cases[] = {
      {.what = "a child larger than its container",
       .moov = head + atom("trak", be32(400) + "tkhd" + zeros(20)) + video_track(),
       .message = "[QT PARSE] Bad Atom", .mostReferences = 0},
      {.what = "a size below its own header", .moov = head + be32(3) + "free" + video_track(),
       .message = "[QT PARSE] Bad Atom", .mostReferences = 0},
      {.what = "data-reference entries of size 0 and 5",
       .moov = head + atom("trak", atom("mdia", atom("minf", atom("dinf", dref)))) + video_track(),
       .message = "[QT PARSE] Bad Atom", .mostReferences = 2},
      {.what = "a sample description too large to collect",
       .moov = head + atom("trak", atom("mdia", atom("minf", atom("stbl", full("stsd", 0, zeros(60000)))))) + video_track(),
       .message = "[QT PARSE] Buffer to small", .mostReferences = 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    DrainMessages();
    FT_SPEC spec = File("bad.mov", atom("moov", c.moov));
    DFF_FILE *d = DFF_OPEN(&spec, kDFF_OPEN_SYNC | kDFF_OPEN_PARSE | kDFF_OPEN_LIST_REFS, nullptr, nullptr);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->desc.frames, 750u) << "what came before stays";
    const DFF_MOV_REFLIST *list = DFF_MOV_GET_REFLIST(d);
    ASSERT_TRUE(list);
    // The number of references is the count the 'dref' atom declares, 2, even though neither entry
    // gives a file.
    EXPECT_EQ(list->mostReferences, c.mostReferences);
    EXPECT_EQ(list->fileCount, 0);
    if (c.mostReferences) {
      EXPECT_EQ(d->desc.contentFlags, kDEF_CONTENT_VIDEO) << "the walk went on after the entries";
    }
    DFF_CLOSE(&d, kDFF_CLOSE_NOW);
    EXPECT_TRUE(HasMessage(DrainMessages(), c.message));
  }
}

// ---- reading and writing -----------------------------------------------------------------------

TEST_F(DffMov, DvMoviesTransferToRawDvWithTheirVideoAndTheirSound) {
  MOVIES_NEED_TOOLS();
  for (const char *name : {"pal48", "ntsc48", "dv50pal"}) {
    SCOPED_TRACE(name);
    // The transfer counts frames by the timecode format, so it has to match the movie before the
    // transfer starts.
    if (std::string(name) == "ntsc48") SMPTE_SET_FORMAT(kSMPTE_2997);
    const fs::path movie = movie_fixture(name, false);
    ASSERT_FALSE(movie.empty());
    FT_SPEC src = Copy(movie, "clip.mov"), dst = Item(base, "clip.dv");
    EXPECT_EQ(Transfer(src, dst, kDEF_FF_DV), kDFF_MSG_TRANSFER_DONE);
    // Set back before the next ASSERT, which would leave the test and pass the wrong format on to
    // later ones.
    SMPTE_SET_FORMAT(kSMPTE_25);
    const auto want = media_test::video_md5s(movie);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(media_test::video_md5s(base / "clip.dv", "dv"), want) << "the frames as the movie holds them";
    std::vector<s16> a, b;
    ASSERT_TRUE(media_test::ffmpeg_audio(movie, &a));
    ASSERT_TRUE(media_test::ffmpeg_audio(base / "clip.dv", &b));
    // With n the shorter length, the sum below is the difference, whichever side is longer. 2 *
    // 1920 is one PAL frame of two channels. Beyond that tolerance for the length, the common part
    // has to match sample for sample.
    const size_t n = std::min(a.size(), b.size());
    EXPECT_LT(a.size() - n + b.size() - n, 2u * 1920) << "at most a frame's sound apart: " << a.size() << " " << b.size();
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + n, b.begin())) << "the movie's sound in the DV frames";
  }
}

TEST_F(DffMov, AMovieWithoutSoundIsReadExactlyAsStored) {
  MOVIES_NEED_TOOLS();
  const fs::path movie = movie_fixture("pal48", false, false);
  ASSERT_FALSE(movie.empty());
  // The raw DV is what the reads are compared with: without a sound track nothing is written into
  // the frames, so they have to match it byte for byte.
  const std::string dv = vexa_test::read_file(media_test::dv_fixture(variant("pal48")));
  FT_SPEC src = Copy(movie, "mute.mov");
  DFF_FILE *d = DFF_OPEN(&src, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_TRUE(d);
  ASSERT_EQ(rec.Count(kDFF_MSG_OPENED), 1u);
  EXPECT_EQ(d->desc.bytesPerFrame, 144000u);
  // Two reads of two frames that leave out frame 2, so the second has to move ahead and not just
  // continue.
  for (u64 first : {0u, 3u}) {
    ASSERT_TRUE(DFF_READ_SAMPLES(d, first, 2, 0, 1, 0));
    // The main loop has not run between the calls, so the read just asked for must not have been
    // heard: none after the first call, at most one after the second.
    EXPECT_TRUE(rec.Of(kDFF_MSG_SAMPLES_READ).size() < (first ? 2u : 1u)) << "delivered from the main loop, not inside";
  }
  ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_READ, 2));
  const auto reads = rec.Of(kDFF_MSG_SAMPLES_READ);
  EXPECT_EQ(reads[0].data, dv.substr(0, 2 * 144000));
  EXPECT_EQ(reads[1].data, dv.substr(3 * 144000, 2 * 144000));
  // Closed without kDFF_CLOSE_NOW, the object sends its last message from the main loop. The test
  // waits for it, because the hook still writes into rec.
  DFF_CLOSE(&d, 0);
  ASSERT_TRUE(WaitFor(kDFF_MSG_CLOSED));
}

TEST_F(DffMov, RawDvBecomesAMovieThatFfprobeReadsAtItsExactRate) {
  MOVIES_NEED_TOOLS();
  struct Case {
    const char *name;
    const char *rate;
  };
  // The rate is compared as a fraction: 29.97 stored as 2997/100 would look right when rounded,
  // but drift from the DV over time.
  for (const Case &c : {Case{"pal48", "25/1"}, Case{"ntsc48", "30000/1001"}}) {
    SCOPED_TRACE(c.name);
    const fs::path dv = media_test::dv_fixture(variant(c.name));
    FT_SPEC src = Copy(dv, "clip.dv"), dst = Item(base, "clip.mov");
    EXPECT_EQ(Transfer(src, dst, kDEF_FF_MOVIE), kDFF_MSG_TRANSFER_DONE);
    std::string out;
    ASSERT_TRUE(movies_test::run_tool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type,r_frame_rate",
                                                  "-of", "csv=p=0", (base / "clip.mov").string()},
                                      &out));
    // Both fixtures carry a timecode: the movie keeps it as a timecode track (a data stream).
    EXPECT_EQ(out, std::string("video,") + c.rate + "\ndata,0/0\n") << "one video stream at the exact rate";
    EXPECT_EQ(media_test::video_md5s(base / "clip.mov"), media_test::video_md5s(dv, "dv"));
  }
}

TEST_F(DffMov, AWriteBeforeTheDescriptionIsRefusedAndLeavesNoFile) {
  FT_SPEC spec = Item(base, "none.mov");
  DFF_FILE *d = DFF_NEW(&spec, kDEF_FF_MOVIE, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_TRUE(d);
  EXPECT_EQ(rec.Count(kDFF_MSG_OPENED), 1u);
  std::string frame(144000, 'x');
  // The call accepts the frame and the refusal comes with the message: -1 in a[4] and 0 bytes in
  // the pair a[1], a[2]. A caller that looks only at the return value misses it.
  EXPECT_TRUE(DFF_WRITE_VIDEO_SAMPLES(d, 0, 1, frame.data(), frame.size(), nullptr, nullptr));
  ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_WRITTEN));
  const Heard h = rec.Of(kDFF_MSG_SAMPLES_WRITTEN)[0];
  EXPECT_EQ(s32(h.a[4]), -1);
  EXPECT_EQ(DFF_ARG_U64(h.a[1], h.a[2]), 0u);
  EXPECT_TRUE(DFF_CLOSE(&d, kDFF_CLOSE_NOW));
  // With kDFF_CLOSE_NOW the message has been sent when the call returns, so it is counted without
  // running the main loop.
  EXPECT_EQ(rec.Count(kDFF_MSG_CLOSED), 1u);
  EXPECT_FALSE(fs::exists(base / "none.mov"));
}

// ---- reference movies ----------------------------------------------------------------------------

class DffMovRefs : public DffMov {
 protected:
  fs::path dir, source, picture;
  // A reference movie "picture.mov" whose video track refers to "source.mov".
  void SetUp() override {
    DffMov::SetUp();
    dir = tmp / "refs";
    fs::create_directories(dir);
    source = dir / "source.mov";
    picture = dir / "picture.mov";
    const fs::path movie = movie_fixture("pal48", false);
    ASSERT_FALSE(movie.empty());
    // A copy in the test's folder, because a test removes it and the fixture is shared with
    // others.
    fs::copy_file(movie, source);
    FT_SPEC s = Spec(source), p = Spec(picture);
    QT_MOVIE *m = QT_MOVIE_OPEN(&s, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
    ASSERT_TRUE(m);
    // The first sound track has the ID 0x20001, as the first video track has 0x10001. Removing
    // sound and timecode leaves a movie of one video track.
    ASSERT_TRUE(QT_MOVIE_TRACK_REMOVE(m, 0x20001, true));
    QT_MOVIE_TRACK_REMOVE(m, kQT_TRACK_ID_TIMECODE, true);
    // Saving under a new name writes the movie only. The media stay in source.mov, and that makes
    // picture.mov a reference movie.
    QT_MOVIE_SET_NEW_FILE(m, &p);
    ASSERT_TRUE(QT_MOVIE_SAVE(m));
    QT_MOVIE_DISPOSE(&m);
  }
};

TEST_F(DffMovRefs, TheFilesOfAReferenceMovieAreListed) {
  FT_SPEC p = Spec(picture), s = Spec(source);
  // Flags and count start with values the call would not return, so the checks show that it has
  // written them.
  u32 flags = 9;
  FT_SPEC *list = nullptr;
  s16 count = -1;
  ASSERT_TRUE(QT_MOVIE_ANALYZE_IS_WRAPPER(&p, &flags, &list, &count));
  EXPECT_EQ(flags, kQT_ANALYZE_REFERS_OTHER);
  ASSERT_EQ(count, 1);
  EXPECT_TRUE(QX_FS_OBJ_FSPEC_EQUAL(&list[0], &s));
  // The list belongs to the caller and is released before the next call sets the pointer again.
  MEM_DISPOSE_PTR(&list);
  ASSERT_TRUE(QT_MOVIE_ANALYZE_IS_WRAPPER(&s, &flags, &list, &count));
  EXPECT_EQ(count, 0) << "a self-contained movie lists nothing";
  EXPECT_EQ(list, nullptr);
  FT_SPEC gone = Spec(dir / "gone.mov");
  // A file that is not there gives false and also resets flags and count, which held the results
  // of the call before.
  EXPECT_FALSE(QT_MOVIE_ANALYZE_IS_WRAPPER(&gone, &flags, &list, &count));
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(count, 0);

  // The parser's list names the file once, by the video track.
  DFF_FILE *d = DFF_OPEN(&p, kDFF_OPEN_SYNC | kDFF_OPEN_PARSE | kDFF_OPEN_LIST_REFS, nullptr, nullptr);
  ASSERT_TRUE(d);
  const DFF_MOV_REFLIST *refs = DFF_MOV_GET_REFLIST(d);
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->fileCount, 1);
  EXPECT_TRUE(QX_FS_OBJ_FSPEC_EQUAL(&refs->files[0], &s));
  ASSERT_GE(refs->trackCount, 1);
  EXPECT_EQ(refs->tracks[0].trackID, 0x10001u);
  EXPECT_TRUE(QX_FS_OBJ_FSPEC_EQUAL(&refs->tracks[0].file, &s));
  DFF_CLOSE(&d, kDFF_CLOSE_NOW);
}

TEST_F(DffMovRefs, AMissingMediaFileFailsTheOpenButNotTheDescription) {
  fs::remove(source);
  DrainMessages();
  FT_SPEC p = Spec(picture);
  // Opened without kDFF_OPEN_PARSE, the movie needs its media file. Describe() below reads the
  // atoms of picture.mov alone, so it still succeeds.
  EXPECT_EQ(DFF_OPEN(&p, kDFF_OPEN_SYNC, RecordingHook, &rec), nullptr);
  EXPECT_TRUE(HasMessage(DrainMessages(), "[DFF QT] Missing Referencefile"));
  DEF_DATADESCRIPTION d;
  EXPECT_TRUE(Describe(p, &d)) << "the parser does not open the media";
  EXPECT_EQ(d.contentFlags & kDEF_CONTENT_VIDEO, kDEF_CONTENT_VIDEO);
}

TEST_F(DffMovRefs, ASoundTrackOfAnAiffMovieIsAppendedAndFfprobeSeesBothStreams) {
  MOVIES_NEED_TOOLS();
  const fs::path aiff = media_test::aiff_fixture(media_test::kAIFF_VARIANTS[0]);
  const fs::path sound = dir / "sound.mov", out = dir / "both.mov";
  ASSERT_TRUE(movies_test::run_tool("ffmpeg", {"-v", "error", "-i", aiff.string(), "-c:a", "pcm_s16be", "-f", "mov", "-y",
                                               sound.string()}));
  FT_SPEC p = Spec(picture), a = Spec(sound), o = Spec(out);
  QT_MOVIE *dst = QT_MOVIE_OPEN(&p, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  QT_MOVIE *src = QT_MOVIE_OPEN(&a, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  ASSERT_TRUE(dst && src);
  // The ID goes in and out: the caller names the track it wants and gets the one that was used.
  // The destination has no sound yet, so 0x20001 is made and returned unchanged.
  u32 id = 0x20001;
  EXPECT_TRUE(QT_MOVIE_APPEND_MOVIE_TRACK(nullptr, dst, 0x20001, &id, 0, 0, 0, 0, src, 0, 0, 0, 0, QXP("Sound")));
  EXPECT_EQ(id, 0x20001u) << "a new sound track, the movie's first";
  // Saved under another name, so picture.mov stays as it was. Sound and timecode were removed from
  // it, so exactly two streams are expected.
  QT_MOVIE_SET_NEW_FILE(dst, &o);
  ASSERT_TRUE(QT_MOVIE_SAVE(dst));
  QT_MOVIE_DISPOSE(&dst);
  QT_MOVIE_DISPOSE(&src);
  const auto streams = movies_test::probe(out, false);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].type, "video");
  EXPECT_EQ(streams[1].type, "audio");
}

}  // namespace

namespace {

TEST_F(DffMov, OpeningThroughTheToolboxDescribesTheSoundAndTakesTheTimecode) {
  MOVIES_NEED_TOOLS();
  struct Case {
    const char *name;
    u32 samples;
    s16 format;
  };
  // 48000 / 25 is 1920. For NTSC 48000 * 1001 / 30000 is 1601.6, so a frame needs room for 1602
  // samples. At four bytes each that gives 7680 and 6408 bytes.
  for (const Case &c : {Case{"pal48", 1920, kSMPTE_25}, Case{"ntsc48", 1602, kSMPTE_2997}}) {
    SCOPED_TRACE(c.name);
    SMPTE_SET_FORMAT(c.format);
    FT_SPEC src = Copy(movie_fixture(c.name, false), "tc.mov");
    DFF_FILE *d = DFF_OPEN(&src, kDFF_OPEN_SYNC, RecordingHook, &rec);
    // Only the opening needs the movie's format. It is set back before the first ASSERT can leave
    // the test.
    SMPTE_SET_FORMAT(kSMPTE_25);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->desc.samplesPerFrame, c.samples);
    EXPECT_EQ(d->desc.audioBytesPerFrame, c.samples * 4);
    EXPECT_EQ(u32(d->desc.sampleRate), 0xBB800000u);
    // The picture is format 0 and the sound format 1.
    ASSERT_EQ(d->formatCount, 2);
    EXPECT_EQ(d->formats[0].dataFormat, FOURCC("dv25"));
    EXPECT_EQ(d->formats[1].dataFormat, FOURCC("radi"));
    // Both fixtures start at 10:20:30:04, and the value has to come from the movie, as the test
    // sets no timecode of its own.
    QXT_TIME tc{};
    ASSERT_TRUE(DFF_GET_PROPERTY(d, kDFF_PROP_TC_PRESET, &tc));
    EXPECT_EQ(tc.time.hours, 10);
    EXPECT_EQ(tc.time.minutes, 20);
    EXPECT_EQ(tc.time.seconds, 30);
    EXPECT_EQ(tc.time.frames, 4);
    EXPECT_TRUE(DFF_CLOSE(&d, kDFF_CLOSE_NOW));
  }
}

TEST_F(DffMov, FramesReadOutOfOrderCarryTheSameSoundAsInOrder) {
  MOVIES_NEED_TOOLS();
  FT_SPEC src = Copy(movie_fixture("pal48", false), "seek.mov");
  // Each call opens the movie afresh, so no sound position is left over from earlier reads. The
  // reads are all asked for before the first wait, and their data are joined in the order they
  // were heard.
  auto read = [&](std::vector<std::pair<u64, u64>> ranges) {
    rec.heard.clear();
    DFF_FILE *d = DFF_OPEN(&src, kDFF_OPEN_SYNC, RecordingHook, &rec);
    EXPECT_TRUE(d);
    for (auto [first, count] : ranges) EXPECT_TRUE(DFF_READ_SAMPLES(d, first, count, 0, 1, 0));
    EXPECT_TRUE(WaitFor(kDFF_MSG_SAMPLES_READ, ranges.size()));
    std::string out;
    for (const Heard &h : rec.Of(kDFF_MSG_SAMPLES_READ)) out += h.data;
    DFF_CLOSE(&d, kDFF_CLOSE_NOW);
    return out;
  };
  const std::string all = read({{0, 7}});
  ASSERT_EQ(all.size(), 7u * 144000);
  // Frames 5-6, then 0-1, then 2-4: the tail of the ordered read followed by its first five
  // frames. The sound has to jump to frame 5, go back to 0 and then run on across two reads.
  EXPECT_EQ(read({{5, 2}, {0, 2}, {2, 3}}), all.substr(5 * 144000) + all.substr(0, 5 * 144000));
}

TEST_F(DffMov, AppendingAStillRepeatsItAndAnotherSoundFormatGetsItsOwnTrack) {
  // The underscore keeps the name apart from the namespace alias fs.
  FT_SPEC fd = Item(base, "dst.mov"), fs_ = Item(base, "src.mov");
  QT_MOVIE *dst = QT_MOVIE_NEW(&fd, 0), *src = QT_MOVIE_NEW(&fs_, 0);
  ASSERT_TRUE(dst && src);
  // The source: a one-frame picture and a 48 kHz sound; the destination: a 44.1 kHz sound.
  movies_test::HandleOwner image(NewHandle(0)), s48(NewHandle(0)), s44(NewHandle(0));
  MOVIES_IMAGE_DESC_ENCODE(MOVIES_MAKE_IMAGE_DESC(FOURCC("raw "), 16, 16), image);
  // Shifted as unsigned, since 48000 << 16 does not fit a signed 32-bit number.
  MOVIES_SOUND_DESC_ENCODE(MOVIES_MAKE_SOUND_DESC_V1(FOURCC("twos"), 2, 16, Fixed(48000u << 16)), s48);
  MOVIES_SOUND_DESC_ENCODE(MOVIES_MAKE_SOUND_DESC_V1(FOURCC("twos"), 2, 16, Fixed(44100u << 16)), s44);
  Track still = NewMovieTrack(src->movie, 16 << 16, 16 << 16, 0);
  Media sm = NewTrackMedia(still, VideoMediaType, 25, nullptr, 0);
  // One sample of 100 bytes that lasts one tick at 25. The media has no data file behind it, which
  // is enough here because the test only looks at tracks and times.
  ASSERT_EQ(AddMediaSampleReference(sm, 0, 100, 1, image, 1, 0, nullptr), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(still, 0, 0, 1, kMOVIES_FIXED_ONE), noErr);
  Track sound = NewMovieTrack(src->movie, 0, 0, 0x100);
  Media am = NewTrackMedia(sound, SoundMediaType, 48000, nullptr, 0);
  ASSERT_EQ(AddMediaSampleReference(am, 0, 4 * 48000, 1, s48, 48000, 0, nullptr), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(sound, 0, 0, 48000, kMOVIES_FIXED_ONE), noErr);
  Track other = NewMovieTrack(dst->movie, 0, 0, 0x100);
  Media om = NewTrackMedia(other, SoundMediaType, 44100, nullptr, 0);
  ASSERT_EQ(AddMediaSampleReference(om, 0, 4 * 44100, 1, s44, 44100, 0, nullptr), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(other, 0, 0, 44100, kMOVIES_FIXED_ONE), noErr);

  ASSERT_EQ(GetTrackDuration(still), 1);
  u32 id = 0;
  // One source frame is to fill a length of 250. Without kQT_APPEND_SCALE it is repeated, not
  // stretched.
  EXPECT_TRUE(QT_MOVIE_APPEND_MOVIE_TRACK(nullptr, dst, 0x10001, &id, 0, 0, 0, 250, src, 0, 0, 0, 0, nullptr));
  EXPECT_EQ(id, 0x10001u);
  Track made = nullptr;
  ASSERT_TRUE(_QT_MOVIE_TRACKID_2_INDEX(dst, id, &made, nullptr));
  EXPECT_EQ(GetTrackDuration(made), 250) << "250 one-frame segments";
  // A negative media time would mean an empty stretch of the track. The first, a middle and the
  // last frame are tried.
  for (TimeValue t : {0, 100, 249}) EXPECT_GE(TrackTimeToMediaTime(t, made), 0) << t;

  // This ID is taken by the 44.1 kHz track. One track could hold both sounds only under different
  // descriptions, so the call makes a new track and hands back its ID.
  id = 0x20001;
  EXPECT_TRUE(QT_MOVIE_APPEND_MOVIE_TRACK(nullptr, dst, 0x20001, &id, 0, 0, 0, 0, src, 0, 0, 0, 0, nullptr));
  EXPECT_EQ(id, 0x20002u) << "the 44.1 kHz track is not reused for 48 kHz sound";
  // The 44.1 kHz sound that was there, the repeated picture and the new 48 kHz sound.
  EXPECT_EQ(GetMovieTrackCount(dst->movie), 3);
  EXPECT_FALSE(QT_MOVIE_APPEND_MOVIE_TRACK(nullptr, dst, 0x30001, nullptr, 0, 0, 0, 0, src, 0, 0, 0, 0, nullptr))
      << "no such source track";
  EXPECT_FALSE(QT_MOVIE_APPEND_MOVIE_TRACK(nullptr, nullptr, 0, nullptr, 0, 0, 0, 0, src, 0, 0, 0, 0, nullptr));
  QT_MOVIE_DISPOSE(&dst);
  QT_MOVIE_DISPOSE(&src);
}

}  // namespace

namespace {

TEST_F(DffMov, ThreeFramesWrittenMakeOneTrackOfThreeSamplesAndALargerFrameGrowsTheBuffer) {
  MOVIES_NEED_TOOLS();
  const std::string dv = vexa_test::read_file(media_test::dv_fixture(variant("pal48")));
  FT_SPEC spec = Item(base, "three.mov");
  DFF_FILE *d = DFF_NEW(&spec, kDEF_FF_MOVIE, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_TRUE(d);
  DEF_DATADESCRIPTION desc;
  DEF_DATADESCRIPTION_CLEAR(&desc);
  desc.contentFlags = kDEF_CONTENT_VIDEO;
  // The object sizes its buffer by this value, so each frame of 144000 bytes has to make it
  // larger.
  desc.frameBytes = 1000;  // smaller than the frames that come
  ASSERT_TRUE(DFF_SET_PROPERTY(d, kDFF_PROP_DESC, &desc));
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(DFF_WRITE_VIDEO_SAMPLES(d, u64(i), 1, const_cast<char *>(dv.data()) + i * 144000, 144000, nullptr, nullptr));
  ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_WRITTEN, 3));
  for (const Heard &h : rec.Of(kDFF_MSG_SAMPLES_WRITTEN)) {
    // The opposite of the refused write: error 0 in a[4] and the full frame in the pair a[1],
    // a[2].
    EXPECT_EQ(s32(h.a[4]), 0);
    EXPECT_EQ(DFF_ARG_U64(h.a[1], h.a[2]), 144000u);
  }
  EXPECT_EQ(rec.Count(kDFF_MSG_BYTES_WRITTEN) + rec.Count(kDFF_MSG_READY), 0u) << "movies send neither";
  // The movie is finished by closing, so this has to come before the file is opened again below.
  EXPECT_TRUE(DFF_CLOSE(&d, kDFF_CLOSE_NOW));
  movies_test::MovieOwner m(movies_test::open_movie(base / "three.mov"));
  ASSERT_TRUE(m.m);
  ASSERT_EQ(GetMovieTrackCount(m), 1);
  Media md = GetTrackMedia(GetMovieIndTrack(m, 1));
  EXPECT_EQ(GetMediaSampleCount(md), 3);
  // The description names no rate, and the three frames still come out as one tick each at 25.
  EXPECT_EQ(GetMediaTimeScale(md), 25);
  EXPECT_EQ(GetMediaDuration(md), 3);
  EXPECT_EQ(TrackTimeToMediaTime(0, GetMovieIndTrack(m, 1)), 0) << "inserted at time 0";
  EXPECT_EQ(media_test::video_md5s(base / "three.mov").size(), 3u);
}

}  // namespace

namespace {

TEST_F(DffMovRefs, BothTracksOfAReferenceMovieNameTheirOneMediaFile) {
  const fs::path both = dir / "both.mov";
  FT_SPEC s = Spec(source), b = Spec(both);
  QT_MOVIE *m = QT_MOVIE_OPEN(&s, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  ASSERT_TRUE(m);
  // Only the timecode goes this time. Picture and sound both stay and refer to the same
  // source.mov.
  QT_MOVIE_TRACK_REMOVE(m, kQT_TRACK_ID_TIMECODE, true);
  QT_MOVIE_SET_NEW_FILE(m, &b);
  ASSERT_TRUE(QT_MOVIE_SAVE(m));
  QT_MOVIE_DISPOSE(&m);
  DFF_FILE *d = DFF_OPEN(&b, kDFF_OPEN_SYNC | kDFF_OPEN_PARSE | kDFF_OPEN_LIST_REFS, nullptr, nullptr);
  ASSERT_TRUE(d);
  const DFF_MOV_REFLIST *refs = DFF_MOV_GET_REFLIST(d);
  ASSERT_TRUE(refs);
  ASSERT_EQ(refs->fileCount, 1) << "one file, listed once";
  ASSERT_EQ(refs->trackCount, 2);
  EXPECT_EQ(refs->tracks[0].trackID, 0x10001u);
  EXPECT_EQ(refs->tracks[1].trackID, 0x20001u);
  EXPECT_EQ(refs->tracks[1].channels, 2);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(QX_FS_OBJ_FSPEC_EQUAL(&refs->tracks[i].file, &s)) << i;
  EXPECT_EQ(refs->videoTracks, 1);
  EXPECT_EQ(refs->soundTracks, 1);
  DFF_CLOSE(&d, kDFF_CLOSE_NOW);
  u32 flags = 0;
  s16 count = 0;
  // The list may be left out when only the count is wanted.
  ASSERT_TRUE(QT_MOVIE_ANALYZE_IS_WRAPPER(&b, &flags, nullptr, &count));
  EXPECT_EQ(count, 1);
}

TEST_F(DffMov, DvSoundOfAMovieIsDecodedFromItsFrames) {
  MOVIES_NEED_TOOLS();
  // A reference movie whose picture and 'dvca' sound are both the frames of one raw DV file.
  const fs::path dv = base / "frames.dv";
  Copy(media_test::dv_fixture(variant("pal48")), "frames.dv");
  const u32 frames = u32(fs::file_size(dv) / 144000);
  Movie movie = NewMovie(0);
  SetMovieTimeScale(movie, 25);
  movies_test::HandleOwner ref(movies_test::alias_of(dv));
  Track vt = NewMovieTrack(movie, 720 << 16, 576 << 16, 0);
  Media vm = NewTrackMedia(vt, VideoMediaType, 25, ref, AliasDataHandlerSubType);
  // 0x100 is full volume in 8.8 fixed point.
  Track st = NewMovieTrack(movie, 0, 0, 0x100);
  Media sm = NewTrackMedia(st, SoundMediaType, 48000, ref, AliasDataHandlerSubType);
  movies_test::HandleOwner vd(movies_test::dv_desc(FOURCC("dvcp"))), sd(NewHandle(0));
  MOVIES_SOUND_DESC_ENCODE(MOVIES_MAKE_SOUND_DESC_V1(FOURCC("dvca"), 2, 16, Fixed(48000u << 16)), sd);
  // Both tracks describe the same bytes, one sample to a DV frame. A picture sample lasts one tick
  // at 25 and a sound sample 1920 ticks at 48000, which is the same time.
  ASSERT_EQ(AddMediaSampleReference(vm, 0, 144000 * frames, 1, vd, s32(frames), 0, nullptr), noErr);
  ASSERT_EQ(AddMediaSampleReference(sm, 0, 144000 * frames, 1920, sd, s32(frames), 0, nullptr), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(vt, 0, 0, TimeValue(frames), kMOVIES_FIXED_ONE), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(st, 0, 0, TimeValue(frames * 1920), kMOVIES_FIXED_ONE), noErr);
  ASSERT_EQ(movies_test::save_movie(movie, base / "dvca.mov"), noErr);
  DisposeMovie(movie);
  // The reader writes the extracted sound over the frames' own (silence when it finds none):
  // equal sound shows the 'dvca' track decoded.
  FT_SPEC src = Item(base, "dvca.mov"), dst = Item(base, "out.dv");
  EXPECT_EQ(Transfer(src, dst, kDEF_FF_DV), kDFF_MSG_TRANSFER_DONE);
  std::vector<s16> want, got;
  ASSERT_TRUE(media_test::ffmpeg_audio(dv, &want));
  ASSERT_TRUE(media_test::ffmpeg_audio(base / "out.dv", &got));
  // No tolerance for the length here: each frame brings its own 1920 pairs, so the sound that was
  // taken out and written back has to be equal to the last sample.
  EXPECT_EQ(got, want);
  EXPECT_EQ(media_test::video_md5s(base / "out.dv", "dv"), media_test::video_md5s(dv, "dv"));
}

TEST_F(DffMov, AppendFlagsSetTheDestinationTrack) {
  FT_SPEC fd = Item(base, "dst.mov"), fs_ = Item(base, "src.mov");
  QT_MOVIE *dst = QT_MOVIE_NEW(&fd, 0), *src = QT_MOVIE_NEW(&fs_, 0);
  ASSERT_TRUE(dst && src);
  movies_test::HandleOwner image(NewHandle(0));
  MOVIES_IMAGE_DESC_ENCODE(MOVIES_MAKE_IMAGE_DESC(FOURCC("raw "), 400, 300), image);
  Track pic = NewMovieTrack(src->movie, 400 << 16, 300 << 16, 0);
  Media pm = NewTrackMedia(pic, VideoMediaType, 25, nullptr, 0);
  ASSERT_EQ(AddMediaSampleReference(pm, 0, 100, 1, image, 50, 0, nullptr), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(pic, 0, 0, 50, kMOVIES_FIXED_ONE), noErr);
  u32 id = 0;
  const u32 flags = kQT_APPEND_LETTERBOX | kQT_APPEND_ALPHA_BLEND | kQT_APPEND_HIGH_QUALITY;
  // Takes 20 source frames from frame 10 on, for a picture area of 800 x 450 and layer 3.
  ASSERT_TRUE(QT_MOVIE_APPEND_MOVIE_TRACK(nullptr, dst, 0, &id, 10, 20, 0, 0, src, flags, 800, 450, 3, QXP("Picture")));
  Track t = nullptr;
  ASSERT_TRUE(_QT_MOVIE_TRACKID_2_INDEX(dst, id, &t, nullptr));
  EXPECT_EQ(GetTrackDuration(t), 20) << "frames 10-29 of the source";
  EXPECT_EQ(TrackTimeToMediaTime(0, t) >= 0, true);
  // A Rect holds top, left, bottom, right, so this is 400 wide and 300 high. Fitting it into 800 x
  // 450 allows 2 by width and 1.5 by height. The smaller gives 600 x 450, with (800 - 600) / 2 =
  // 100 left free on each side.
  Rect box{0, 0, 300, 400};
  MatrixRecord mx;
  GetTrackMatrix(t, &mx);
  TransformRect(&mx, &box);
  EXPECT_EQ(box.bottom - box.top, 450) << "fitted to the frame's height";
  EXPECT_EQ(box.right - box.left, 600);
  EXPECT_EQ(box.left, 100) << "centred";
  s32 mode = 0;
  MediaGetGraphicsMode(GetMediaHandler(GetTrackMedia(t)), &mode, nullptr);
  EXPECT_EQ(mode, graphicsModeStraightAlphaBlend);
  s32 hints = 0;
  GetTrackLoadSettings(t, nullptr, nullptr, nullptr, &hints);
  EXPECT_EQ(hints, hintsHighQuality);
  EXPECT_EQ(GetTrackLayer(t), 3);
  Str255 name{};
  EXPECT_EQ(GetUserDataItem(GetTrackUserData(t), name, 255, FOURCC("name"), 1), noErr);
  // The name is stored as plain characters without a length byte in front, so it is compared from
  // the first byte.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name), 7), "Picture");
  // Overwriting five frames at 2 and scaling ten source frames onto twenty.
  ASSERT_TRUE(QT_MOVIE_APPEND_MOVIE_TRACK(nullptr, dst, 0, &id, 0, 10, 2, 20, src,
                                          kQT_APPEND_OVERWRITE | kQT_APPEND_SCALE, 0, 0, 0, nullptr));
  // Inserting the twenty frames would have given 20 + 20 = 40.
  EXPECT_EQ(GetTrackDuration(t), 22) << "2 frames kept before 2, then ten source frames stretched to twenty";
  QT_MOVIE_DISPOSE(&dst);
  QT_MOVIE_DISPOSE(&src);
}

}  // namespace

namespace {

// A movie of three 120000-byte pictures from the file (one sample each, of the given time
// scale and duration) beside one second of 48 kHz stereo sound made of one byte value.
OSErr ThreeFramesWithSound(const fs::path &out, const fs::path &pictures, Handle image, s16 width, s16 height,
                           TimeScale scale, TimeValue frameDuration, char soundByte) {
  // The movie only refers to this file and to the pictures, so both have to stay in place until
  // the movie has been read.
  const fs::path raw = out.parent_path() / "snd.raw";
  vexa_test::write_file(raw, std::string(4 * 48000, soundByte));
  Movie movie = NewMovie(0);
  SetMovieTimeScale(movie, scale);
  movies_test::HandleOwner pref(movies_test::alias_of(pictures)), sref(movies_test::alias_of(raw));
  movies_test::HandleOwner sound(NewHandle(0));
  MOVIES_SOUND_DESC_ENCODE(MOVIES_MAKE_SOUND_DESC_V1(FOURCC("twos"), 2, 16, Fixed(48000u << 16)), sound);
  Track vt = NewMovieTrack(movie, width << 16, height << 16, 0);
  Media vm = NewTrackMedia(vt, VideoMediaType, scale, pref, AliasDataHandlerSubType);
  Track st = NewMovieTrack(movie, 0, 0, 0x100);
  Media sm = NewTrackMedia(st, SoundMediaType, 48000, sref, AliasDataHandlerSubType);
  // Three samples of 120000 bytes each, lasting 3 * 1 ticks at 25 or 3 * 1001 = 3003 at 30000.
  // After the first error the later steps are left out and that error is returned, but the movie
  // is disposed of either way.
  OSErr err = AddMediaSampleReference(vm, 0, 3 * 120000, frameDuration, image, 3, 0, nullptr);
  if (!err) err = InsertMediaIntoTrack(vt, 0, 0, 3 * frameDuration, kMOVIES_FIXED_ONE);
  if (!err) err = AddMediaSampleReference(sm, 0, 4 * 48000, 1, sound, 48000, 0, nullptr);
  if (!err) err = InsertMediaIntoTrack(st, 0, 0, 48000, kMOVIES_FIXED_ONE);
  if (!err) err = movies_test::save_movie(movie, out);
  DisposeMovie(movie);
  return err;
}

TEST_F(DffMov, PicturesThatAreNotDvAreReadUnchangedBesideSound) {
  std::string pics;
  // The second term keeps the pictures apart: 120000 bytes further on the value has moved by
  // 840000 + 120, which is 184 modulo 256. A read of the wrong picture cannot pass for the right
  // one.
  for (int i = 0; i < 3 * 120000; ++i) pics.push_back(char(i * 7 + i / 1000));
  File("pics.bin", pics);
  movies_test::HandleOwner image(NewHandle(0));
  // 200 * 200 * 3 is 120000 bytes, the size of an NTSC DV frame too, so the size alone cannot tell
  // the reader that this is not DV.
  MOVIES_IMAGE_DESC_ENCODE(MOVIES_MAKE_IMAGE_DESC(FOURCC("raw "), 200, 200), image);
  ASSERT_EQ(ThreeFramesWithSound(base / "raw.mov", base / "pics.bin", image, 200, 200, 25, 1, '\x11'), noErr);

  FT_SPEC spec = Item(base, "raw.mov");
  DFF_FILE *d = DFF_OPEN(&spec, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->desc.bytesPerFrame, 120000u);
  // The sound has to be there, or unchanged pictures would prove nothing.
  EXPECT_EQ(d->desc.contentFlags & 0x3, 0x3u);
  ASSERT_TRUE(DFF_READ_SAMPLES(d, 0, 3, 0, 1, 0));
  ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_READ));
  // Compared inside EXPECT_TRUE, so that a failure does not print 360000 bytes twice.
  EXPECT_TRUE(rec.Of(kDFF_MSG_SAMPLES_READ)[0].data == pics) << "no DV audio written into other pictures";
  DFF_CLOSE(&d, kDFF_CLOSE_NOW);
}

}  // namespace

namespace {

TEST_F(DffMov, AFrameWhoseHeaderNamesALargerSystemIsNotWrittenPastItsSlot) {
  MOVIES_NEED_TOOLS();
  const std::string ntsc = vexa_test::read_file(media_test::dv_fixture(variant("ntsc48")));
  const std::string pal = vexa_test::read_file(media_test::dv_fixture(variant("pal48")));
  // An NTSC movie whose second frame is the first 120000 bytes of a PAL frame.
  const std::string frames = ntsc.substr(0, 120000) + pal.substr(0, 120000) + ntsc.substr(120000, 120000);
  File("mixed.dv", frames);
  movies_test::HandleOwner image(movies_test::dv_desc(FOURCC("dvc ")));
  ASSERT_EQ(ThreeFramesWithSound(base / "mixed.mov", base / "mixed.dv", image, 720, 480, 30000, 1001, '\x22'), noErr);

  // Switched just for the opening, so that the frames are counted at the movie's 30000/1001, and
  // set back before the first ASSERT.
  SMPTE_SET_FORMAT(kSMPTE_2997);
  FT_SPEC spec = Item(base, "mixed.mov");
  DFF_FILE *d = DFF_OPEN(&spec, kDFF_OPEN_SYNC, RecordingHook, &rec);
  SMPTE_SET_FORMAT(kSMPTE_25);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->desc.bytesPerFrame, 120000u);
  ASSERT_TRUE(DFF_READ_SAMPLES(d, 0, 3, 0, 1, 0));
  ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_READ));
  const std::string got = rec.Of(kDFF_MSG_SAMPLES_READ)[0].data;
  ASSERT_EQ(got.size(), 3u * 120000);
  EXPECT_EQ(got.substr(120000, 120000), frames.substr(120000, 120000)) << "the misfit frame is left as stored";
  // Shows that sound was being written in this read, so the unchanged second frame was left out on
  // purpose.
  EXPECT_NE(got.substr(0, 120000), frames.substr(0, 120000)) << "the others carry the movie's sound";
  DFF_CLOSE(&d, kDFF_CLOSE_NOW);
}

}  // namespace
