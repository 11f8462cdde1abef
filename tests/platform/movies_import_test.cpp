// Movie import: WAV files and raw DV streams made with ffmpeg open as movies of references
// into themselves; saved elsewhere as reference movies, ffmpeg decodes exactly the samples and
// frames of the imported file. Malformed and truncated files are refused with a reason, and an
// imported file is never written into.
#include <sstream>

#include "movies_import.h"
#include "movies_internal.h"
#include "movies_test_fixtures.h"

using namespace movies_test;
using vexa_test::TempDir;

namespace {

// Makes WAV and DV files, opens them as movies, and checks that the tracks point into the original
// file instead of holding copies. The fixture's helpers produce the sources with ffmpeg under
// media and save the movies under ref, after which decoded checksums of the saved movie and the
// source are compared. Refusals are tested with WAV files built byte by byte in WavBytes, where
// each header field can be set wrongly on its own. The last test tries the writing calls on an
// imported file and compares its bytes afterwards.
class MoviesImport : public ::testing::Test {
 protected:
  // googletest creates a new fixture object for each test, so no test sees the files of another.
  TempDir dir;
  void SetUp() override {
    fs::create_directories(dir / "media");
    fs::create_directories(dir / "ref");
  }
  // A WAV of a half-second tone in the codec asked for.
  fs::path Wav(const std::string &name, const std::string &codec, int channels, int rate) {
    fs::path p = dir / "media" / name;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has to return a path. The same holds for the two helpers below.
    EXPECT_TRUE(run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                    "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=0.5", "-ac",
                                    std::to_string(channels), "-c:a", codec, "-y", p.string()}));
    return p;
  }
  // A second of DV with a tone, PAL or NTSC.
  fs::path Dv(const std::string &name, bool pal) {
    fs::path p = dir / "media" / name;
    // The picture size, rate and pixel format must go together for the DV encoder: 720x576 at 25
    // with 4:2:0 for PAL, 720x480 at 30000/1001 with 4:1:1 for NTSC.
    EXPECT_TRUE(run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                                    pal ? "testsrc=size=720x576:rate=25" : "testsrc=size=720x480:rate=30000/1001",
                                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1",
                                    "-pix_fmt", pal ? "yuv420p" : "yuv411p", "-c:v", "dvvideo", "-c:a", "pcm_s16le",
                                    "-ac", "2", "-ar", "48000", "-f", "dv", "-y", p.string()}));
    return p;
  }
  // The imported movie saved as a reference movie in another folder.
  fs::path SaveElsewhere(Movie m, const std::string &name) {
    fs::path p = dir / "ref" / name;
    EXPECT_EQ(save_movie(m, p), noErr) << MOVIES_GET_ERROR_TEXT();
    return p;
  }
};

// Reads the format code of the media's first sample description; the handle starts empty and is
// filled by the call.
OSType SoundFormat(Media md) {
  HandleOwner h(NewHandle(0));
  GetMediaSampleDescription(md, 1, h);
  return MOVIES_DESC_FORMAT(h);
}

TEST_F(MoviesImport, WavFilesBecomeOneSoundTrackThatFfmpegDecodesFromTheReference) {
  MOVIES_NEED_TOOLS();
  struct Case {
    const char *codec;
    int channels, rate;
    // Depends on more than the codec: 16-bit sound is 'sowt' at 48000 Hz but 'lpcm' at 96000, a
    // rate that does not fit the 16.16 field of the older descriptions, whose whole part ends at
    // 65535.
    OSType format;
    const char *probed;
  } cases[] = {
      {"pcm_u8", 1, 22050, FOURCC("raw "), "pcm_u8"},
      {"pcm_s16le", 2, 48000, FOURCC("sowt"), "pcm_s16le"},
      {"pcm_s16le", 1, 96000, FOURCC("lpcm"), "pcm_s16le"},
      {"pcm_s24le", 2, 48000, FOURCC("lpcm"), "pcm_s24le"},  // written as WAVE_FORMAT_EXTENSIBLE
      {"pcm_s32le", 6, 44100, FOURCC("lpcm"), "pcm_s32le"},
  };
  for (const Case &c : cases) {
    const std::string name = std::string(c.codec) + "_" + std::to_string(c.channels) + "_" + std::to_string(c.rate);
    SCOPED_TRACE(name);
    const fs::path wav = Wav(name + ".wav", c.codec, c.channels, c.rate);
    MovieOwner m(open_movie(wav));
    ASSERT_TRUE(m.m) << MOVIES_GET_ERROR_TEXT();
    ASSERT_EQ(GetMovieTrackCount(m), 1);
    Media md = GetTrackMedia(GetMovieIndTrack(m, 1));
    EXPECT_EQ(GetMediaTimeScale(md), c.rate);
    // Half a second of tone: 48000 Hz gives 24000 samples, 22050 Hz gives 11025.
    EXPECT_EQ(GetMediaSampleCount(md), c.rate / 2) << "one sample a sample frame";
    EXPECT_EQ(SoundFormat(md), c.format);
    EXPECT_EQ(MOVIES_GET_MOVIE_FILE(m), MOVIES_REAL_PATH(wav.string(), true));
    s32 attributes = 0;
    ASSERT_EQ(GetMediaDataRef(md, 1, nullptr, nullptr, &attributes), noErr);
    // Self-reference here means the movie's own file, which for an import is the WAV itself.
    // Saving elsewhere has to turn it into a reference to that file.
    EXPECT_TRUE(attributes & dataRefSelfReference) << "the samples stay in the WAV file";
    const fs::path ref = SaveElsewhere(m, name + ".mov");
    // Even the smallest sound, 11025 bytes of 8-bit mono, is larger than this limit, so copied
    // samples would exceed it in each case.
    EXPECT_LT(fs::file_size(ref), 4096u) << "a reference movie: nothing copied";
    const auto streams = probe(ref, false);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].type, "audio");
    EXPECT_EQ(streams[0].codec, c.probed);
    EXPECT_NEAR(streams[0].duration, 0.5, 0.01);
    // Equal checksums of the decoded sound show that the offsets and the format in the saved movie
    // are right down to the last sample.
    EXPECT_EQ(decoded_md5(ref, "a"), decoded_md5(wav, "a"));
  }
}

TEST_F(MoviesImport, RawDvBecomesPictureAndDvSoundOfTheSameFrames) {
  MOVIES_NEED_TOOLS();
  for (bool pal : {true, false}) {
    SCOPED_TRACE(pal ? "PAL" : "NTSC");
    const fs::path dv = Dv(pal ? "pal.dv" : "ntsc.dv", pal);
    const u32 frameBytes = pal ? 144000 : 120000;
    // Raw DV has no header with a count; frames have a fixed size, so the file size gives their
    // number.
    const s32 frames = s32(fs::file_size(dv) / frameBytes);
    // A second holds 25 or about 30 frames. A much shorter file means the source was not made
    // properly, and the checks below would say little.
    ASSERT_GT(frames, 20);
    MovieOwner m(open_movie(dv));
    ASSERT_TRUE(m.m) << MOVIES_GET_ERROR_TEXT();
    ASSERT_EQ(GetMovieTrackCount(m), 2);
    Media vm = GetTrackMedia(GetMovieIndTrack(m, 1)), sm = GetTrackMedia(GetMovieIndTrack(m, 2));
    EXPECT_EQ(GetMediaSampleCount(vm), frames);
    EXPECT_EQ(GetMediaTimeScale(vm), pal ? 25 : 30000);
    HandleOwner vd(NewHandle(0));
    GetMediaSampleDescription(vm, 1, vd);
    EXPECT_EQ(MOVIES_DESC_FORMAT(vd), pal ? FOURCC("dvcp") : FOURCC("dvc "));
    EXPECT_EQ(SoundFormat(sm), FOURCC("dvca"));
    EXPECT_EQ(GetMediaSampleCount(sm), frames) << "one sound sample a frame";
    s64 offset = -1;
    u32 size = 0;
    // The media's duration is one past its last unit, so duration - 1 falls within the last
    // sample.
    ASSERT_EQ(GetMediaSampleReference(sm, &offset, &size, GetMediaDuration(sm) - 1, nullptr, nullptr, nullptr, 1,
                                      nullptr, nullptr),
              noErr);
    // With 25 PAL frames this is 24 * 144000 = 3456000.
    EXPECT_EQ(offset, s64(frames - 1) * frameBytes) << "the last frame's own bytes";
    // A sound sample is the whole DV frame, since the sound is interleaved with the picture, so
    // both tracks refer to the same bytes.
    EXPECT_EQ(size, frameBytes);
    const fs::path ref = SaveElsewhere(m, pal ? "pal.mov" : "ntsc.mov");
    const auto streams = probe(ref, true);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codec, "dvvideo");
    EXPECT_EQ(streams[0].frames, frames);
    EXPECT_EQ(streams[1].type, "audio");
    EXPECT_EQ(decoded_md5(ref, "v"), decoded_md5(dv, "v"));
    EXPECT_EQ(decoded_md5(ref, "a"), decoded_md5(dv, "a"));
  }
}

// A small PCM WAV written here: fmt (16 or 40 bytes) and data, each field given.
std::string WavBytes(u16 tag, u16 channels, u32 rate, u16 bits, u16 align, u32 dataBytes, bool extensible = false,
                     u16 subTag = 1) {
  bytes::Writer w;
  const u32 fmt = extensible ? 40 : 16;
  w.u32_be(FOURCC("RIFF"));
  // The RIFF size counts what follows its own 8 bytes: "WAVE", the two chunk headers, fmt and
  // data. For 4000 data bytes and the short fmt that is 4036, in a file of 4044.
  w.u32_le(4 + 8 + fmt + 8 + dataBytes);
  w.u32_be(FOURCC("WAVE"));
  w.u32_be(FOURCC("fmt "));
  w.u32_le(fmt);
  // In the extensible form this field holds just the marker, and the true format moves to subTag;
  // the tag argument is then ignored.
  w.u16_le(extensible ? 0xFFFE : tag);
  w.u16_le(channels);
  w.u32_le(rate);
  w.u32_le(rate * align);
  w.u16_le(align);
  w.u16_le(bits);
  if (extensible) {
    // The length of the rest of the chunk: 2 bytes of bits, 4 of channel mask, 2 of subTag and 14
    // of tail make 22. With this field and the 16 bytes before it, that is 40.
    w.u16_le(22);
    w.u16_le(bits);
    w.u32_le(0x3);
    w.u16_le(subTag);
    const u8 tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    for (u8 b : tail) w.u8_(b);
  }
  w.u32_be(FOURCC("data"));
  w.u32_le(dataBytes);
  for (u32 i = 0; i < dataBytes; ++i) w.u8_(u8(i));
  const auto &v = w.data();
  return std::string(v.begin(), v.end());
}

TEST_F(MoviesImport, MalformedFilesAreRefusedWithAReason) {
  // 16-bit stereo takes 4 bytes a sample frame, so this is 1000 sample frames.
  const std::string good = WavBytes(1, 2, 48000, 16, 4, 4000);
  // 12 bytes of RIFF header and 24 of fmt chunk make 36, so the cut falls exactly where the data
  // chunk would begin.
  std::string noData = good.substr(0, 36);
  std::string streamed = good;
  // The data chunk starts at 36 and its size follows the 4-byte type, at 40.
  bytes::put_u32_le(reinterpret_cast<u8 *>(streamed.data()) + 40, 0xFFFFFFFFu);
  std::string dvShort(5000, '\0');
  // These bytes are enough for the file to be taken as DV: the row below expects a complaint about
  // its length, not about a missing movie atom.
  dvShort[0] = 0x1F, dvShort[1] = 0x07, dvShort[3] = char(0xBF), dvShort[80] = 0x3F;
  struct Case {
    const char *what;
    std::string bytes;
    OSErr err;
    // A part of the error text, searched for in it, so the wording around it may change.
    const char *reason;
  } cases[] = {
      {"a whole WAV", good, noErr, ""},
      {"a streamed WAV (data size unknown)", streamed, noErr, ""},
      {"float samples", WavBytes(3, 2, 48000, 32, 8, 800), badFileFormat, "not PCM"},
      {"an extensible float subformat", WavBytes(1, 2, 48000, 32, 8, 800, true, 3), badFileFormat, "not PCM"},
      {"12 bits", WavBytes(1, 2, 48000, 12, 3, 300), badFileFormat, "12 bits"},
      {"no channels", WavBytes(1, 0, 48000, 16, 0, 300), badFileFormat, "0 channels"},
      {"a block size that does not match", WavBytes(1, 2, 48000, 16, 3, 300), badFileFormat, "block size"},
      {"a rate of 0", WavBytes(1, 2, 0, 16, 4, 400), badFileFormat, "sample rate"},
      {"no data chunk", noData, badFileFormat, "no 'data'"},
      {"less data than one sample frame", WavBytes(1, 2, 48000, 16, 4, 3), badFileFormat, "no sample data"},
      {"an RF64 file", "RF64" + good.substr(4), badFileFormat, "RF64"},
      {"a DV stream shorter than a frame", dvShort, badFileFormat, "shorter than one frame"},
      {"plain text", "just some text that is no movie", noMovieFound, "no movie atom"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The same .wav name serves for the DV, RF64 and text rows too, so the kind of file has to be
    // told from its content.
    const fs::path p = dir / "media" / "in.wav";
    vexa_test::write_file(p, c.bytes);
    Movie m = open_movie(p);
    HandleOwner ref(alias_of(p));
    Movie out = nullptr;
    EXPECT_EQ(NewMovieFromDataRef(&out, 0, nullptr, ref, AliasDataHandlerSubType), c.err);
    // Read straight after the call, before another call into the library can replace the text.
    EXPECT_NE(MOVIES_GET_ERROR_TEXT().find(c.reason), std::string::npos) << MOVIES_GET_ERROR_TEXT();
    EXPECT_EQ(out != nullptr, c.err == noErr);
    DisposeMovie(out);
    DisposeMovie(m);
  }
  // Every cut of a WAV and of a DV header either imports or fails cleanly.
  const std::string dv = dvShort + std::string(144000, '\x55');
  for (const std::string *whole : {&good, &dv}) {
    // Tries each length below 200, where the headers lie, and then moves in steps of 997 to keep
    // the count low. The DV bytes are 149000 long, so the cuts fall on both sides of one full
    // 144000-byte frame.
    for (std::size_t n = 0; n < whole->size(); n += (n < 200 ? 1 : 997)) {
      Movie out = nullptr;
      const OSErr err = MOVIES_IMPORT_BYTES(reinterpret_cast<const u8 *>(whole->data()), n, "/x/in", 0, &out);
      EXPECT_EQ(err == noErr, out != nullptr) << n;
      // A cut that still imports must yield at least one sample; an empty movie does not count as
      // success.
      if (err == noErr) { EXPECT_GT(GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(out, 1))), 0) << n; }
      DisposeMovie(out);
    }
  }
}

TEST_F(MoviesImport, AnImportedFileIsNeverWrittenInto) {
  const fs::path p = dir / "media" / "tone.wav";
  const std::string bytes = WavBytes(1, 2, 48000, 16, 4, 4000);
  vexa_test::write_file(p, bytes);
  MovieOwner m(open_movie(p));
  ASSERT_TRUE(m.m) << MOVIES_GET_ERROR_TEXT();
  HandleOwner ref(alias_of(p));
  DataHandler dh = nullptr;
  // Opened with write access, so the refusals below cannot be put down to a handler opened just
  // for reading.
  ASSERT_EQ(OpenMovieStorage(ref, AliasDataHandlerSubType, kDataHCanRead | kDataHCanWrite, &dh), noErr);
  EXPECT_EQ(UpdateMovieInStorage(m, dh), featureUnsupported);
  EXPECT_EQ(AddMovieToStorage(m, dh), featureUnsupported);
  CloseMovieStorage(dh);
  Media md = GetTrackMedia(GetMovieIndTrack(m, 1));
  HandleOwner desc(NewHandle(0)), data(NewHandle(4));
  // The media's own description and 4 bytes, one sample frame of 16-bit stereo, form a well-formed
  // request, so what is refused is the writing itself.
  GetMediaSampleDescription(md, 1, desc);
  ASSERT_EQ(BeginMediaEdits(md), noErr);
  EXPECT_EQ(AddMediaSample(md, data, 0, 4, 1, desc, 1, 0, nullptr), featureUnsupported);
  EndMediaEdits(md);
  // Compared after all the attempts, because an error code alone would not show that the file was
  // left untouched.
  EXPECT_EQ(vexa_test::read_file(p), bytes);
}

}  // namespace
