// The movie atom: what it keeps of a movie, the header and table forms it writes (and reads
// back to the same bytes), and sample tables that claim more than their bytes hold.
#include <gtest/gtest.h>

#include <cstring>

#include "movies_internal.h"
#include "movies_test_fixtures.h"

using namespace movies_test;

namespace {

// Writes movies made in memory as a movie atom and checks what survives the way back. Most
// comparisons go through reparse, which yields a second movie that is read with the ordinary
// getters; where the exact form matters, build returns the atom's bytes. track_of follows the
// order the calls need: track, media, samples, and then the edit that places the media in the
// track. The last test takes a valid atom and overwrites one table field at a time, expecting the
// parser to refuse each result.
std::vector<u8> build(Movie m) {
  std::vector<u8> moov;
  EXPECT_EQ(MOVIES_BUILD_MOVIE_ATOM(m, nullptr, &moov), noErr) << MOVIES_GET_ERROR_TEXT();
  return moov;
}

// The version byte of the first atom of this type (a byte search, enough for tests); -1 when
// there is none.
int version_of(const std::vector<u8> &moov, const char *type) {
  const u32 want = bytes::get_u32_be(reinterpret_cast<const u8 *>(type));
  // An atom's type follows its 4-byte size, so the search can start at 4. The bound of i + 5 keeps
  // the version byte, right after the type, inside the vector.
  for (std::size_t i = 4; i + 5 <= moov.size(); ++i)
    if (bytes::get_u32_be(moov.data() + i) == want) return moov[i + 4];
  return -1;
}

// A video track whose media holds these samples (offset, size, duration, flags), played
// whole once.
struct Sample {
  // 64-bit, so that a sample can lie past 4 GiB.
  s64 offset;
  u32 size;
  TimeValue duration;
  s16 flags;
};
// The play length is in media time units and may be shorter than the media: the long case holds
// three samples but plays only the length of one. Track dimensions are 16.16 numbers, hence the
// shifts.
void track_of(Movie m, TimeScale scale, const std::vector<Sample> &samples, TimeValue play) {
  Track t = NewMovieTrack(m, 720 << 16, 576 << 16, 0);
  Media md = NewTrackMedia(t, VideoMediaType, scale, nullptr, 0);
  HandleOwner desc(dv_desc(FOURCC("dvcp")));
  for (const Sample &x : samples)
    EXPECT_EQ(AddMediaSampleReference(md, x.offset, x.size, x.duration, desc, 1, x.flags, nullptr), noErr);
  EXPECT_EQ(InsertMediaIntoTrack(t, 0, 0, play, kMOVIES_FIXED_ONE), noErr);
}

}  // namespace

// What a movie atom keeps of a movie: track properties, media settings, user data.
TEST(MovieAtom, KeepsTheMovieProperties) {
  MovieOwner m(NewMovie(0));
  SetMovieTimeScale(m, 2500);
  // 1.5 as a 16.16 rate; the volume below is 8.8, so 0x80 is one half.
  SetMoviePreferredRate(m, 0x18000);
  SetMoviePreferredVolume(m, 0x80);
  Track v = video_track(m, 2500, 3);
  InsertMediaIntoTrack(v, 0, 0, 3, kMOVIES_FIXED_ONE);
  SetTrackLayer(v, 1);
  SetTrackEnabled(v, false);
  SetTrackLoadSettings(v, 0, 0, 0, hintsHighQuality | hintsAllowInterlace);
  MatrixRecord mx;
  SetIdentityMatrix(&mx);
  TranslateMatrix(&mx, 5 << 16, 7 << 16);
  SetTrackMatrix(v, &mx);
  // Three different components, so a mixed-up order would show in the value read back.
  RGBColor op{1, 2, 3};
  MediaSetGraphicsMode(GetMediaHandler(GetTrackMedia(v)), graphicsModeStraightAlphaBlend, &op);
  u8 proxy[4] = {0, 1, 0, 1};
  SetUserDataItem(GetTrackUserData(v), proxy, 4, FOURCC("jvqp"), 1);
  Track s = NewMovieTrack(m, 0, 0, 0x100);
  Media sm = NewTrackMedia(s, SoundMediaType, 48000, nullptr, 0);
  MediaSetSoundBalance(GetMediaHandler(sm), -5);
  Track tc = NewMovieTrack(m, 720 << 16, 20 << 16, 0);
  Media tm = NewTrackMedia(tc, TimeCodeMediaType, 2500, nullptr, 0);
  SetTrackLayer(tc, -100);
  TCTextOptions opt{};
  opt.txFont = 22;
  opt.txFace = 1;
  opt.txSize = 10;
  opt.foreColor = {0xFFFF, 0xFFFF, 0xFFFF};
  // A Pascal string of a length byte and 7 characters, 8 bytes in all. The literal is split
  // because the C of the name is a hex digit and would otherwise be taken into the escape.
  std::memcpy(opt.fontName, "\x07" "Courier", 8);
  TCSetDisplayOptions(GetMediaHandler(tm), &opt);
  SetUserDataItem(GetMovieUserData(m), "clip", 4, FOURCC("name"), 1);
  ASSERT_EQ(AddTrackReference(v, tc, FOURCC("tmcd"), nullptr), noErr);
  Track gone = NewMovieTrack(m, 0, 0, 0);  // no media: not written, nor the reference to it
  s32 index = 0;
  ASSERT_EQ(AddTrackReference(v, gone, FOURCC("tmcd"), &index), noErr);
  // Until the movie is written the reference to the empty track counts: it is the second 'tmcd'
  // reference of v.
  EXPECT_EQ(index, 2);

  MovieOwner back(reparse(m));
  ASSERT_TRUE(back.m);
  EXPECT_EQ(GetMovieTimeScale(back), 2500);
  EXPECT_EQ(GetMoviePreferredRate(back), 0x18000);
  EXPECT_EQ(GetMoviePreferredVolume(back), 0x80);
  // Four tracks were made, but the one without media is left out.
  ASSERT_EQ(GetMovieTrackCount(back), 3);
  Track bv = GetMovieIndTrack(back, 1);
  EXPECT_EQ(GetTrackLayer(bv), 1);
  EXPECT_FALSE(GetTrackEnabled(bv));
  s32 hints = 0;
  GetTrackLoadSettings(bv, nullptr, nullptr, nullptr, &hints);
  EXPECT_EQ(hints, hintsHighQuality | hintsAllowInterlace);
  MatrixRecord bm;
  GetTrackMatrix(bv, &bm);
  EXPECT_EQ(std::memcmp(&bm, &mx, sizeof mx), 0);
  s32 mode = 0;
  RGBColor bop{};
  MediaGetGraphicsMode(GetMediaHandler(GetTrackMedia(bv)), &mode, &bop);
  EXPECT_EQ(mode, graphicsModeStraightAlphaBlend);
  EXPECT_EQ(bop.blue, 3);
  u8 got[4] = {};
  ASSERT_EQ(GetUserDataItem(GetTrackUserData(bv), got, 4, FOURCC("jvqp"), 0), noErr);
  // The bytes 0, 1, 0, 1 come back untouched as 0x00010001; user data is kept as raw bytes.
  EXPECT_EQ(bytes::get_u32_be(got), 0x00010001u);
  s16 bal = 0;
  MediaGetSoundBalance(GetMediaHandler(GetTrackMedia(GetMovieIndTrack(back, 2))), &bal);
  EXPECT_EQ(bal, -5);
  Track btc = GetMovieIndTrack(back, 3);
  EXPECT_EQ(GetTrackLayer(btc), -100);
  TCTextOptions bopt{};
  TCGetDisplayOptions(GetMediaHandler(GetTrackMedia(btc)), &bopt);
  EXPECT_EQ(bopt.txFont, 22);
  EXPECT_EQ(bopt.txSize, 10);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bopt.fontName + 1), bopt.fontName[0]), "Courier");
  OSType type = 0;
  Str255 name{};
  GetMediaHandlerDescription(GetTrackMedia(btc), &type, name, nullptr);
  EXPECT_EQ(type, TimeCodeMediaType);
  // No name was set above, so this is the one supplied for a timecode media handler.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "Apple Time Code Media Handler");
  EXPECT_EQ(CountUserDataType(GetMovieUserData(back), FOURCC("name")), 1);
  EXPECT_EQ(GetTrackReferenceCount(bv, FOURCC("tmcd")), 1);
  // The surviving reference leads to the timecode track of the movie read back, so track
  // references are resolved again within the new movie.
  EXPECT_EQ(GetTrackReference(bv, FOURCC("tmcd"), 1), btc);
}

// Every form the writer can choose reads back to a movie that writes the same bytes again:
// 64-bit headers and edit lists for long durations, sync tables, per-sample sizes, 64-bit
// chunk offsets.
TEST(MovieAtom, EveryFormReadsBackToTheSameBytes) {
  // The largest duration one sample can have in a signed 32-bit value. Three of them add up to
  // 6442450941, past the 4294967295 that an unsigned 32-bit field can hold.
  constexpr TimeValue kLONG = 0x7FFFFFFF;
  struct Case {
    const char *name;
    TimeScale movieScale, mediaScale;
    std::vector<Sample> samples;
    TimeValue play;  // media time played
    std::vector<std::pair<const char *, int>> atoms;  // atom and its version; -1: none
  };
  // Each row makes the writer pick one particular form. In the long row the edit plays kLONG units
  // at 600 a second, which at the movie's scale of 60000 is a hundred times as many, so the movie,
  // track and edit durations also need 64 bits. The last row puts a chunk at 5 GiB; s64 is needed
  // there because 5 << 30 does not fit an int.
  const std::vector<Case> cases{
      {"short movie", 600, 25, {{0, 144000, 1, 0}, {144000, 144000, 1, 0}}, 2,
       {{"mvhd", 0}, {"tkhd", 0}, {"mdhd", 0}, {"elst", 0}, {"stss", -1}, {"stco", 0}, {"co64", -1}}},
      {"durations past 32 bits", 60000, 600, {{0, 144000, kLONG, 0}, {144000, 144000, kLONG, 0}, {288000, 144000, kLONG, 0}},
       kLONG, {{"mvhd", 1}, {"tkhd", 1}, {"mdhd", 1}, {"elst", 1}}},
      {"some samples not sync", 600, 25,
       {{0, 1000, 1, 0}, {1000, 1000, 1, mediaSampleNotSync}, {2000, 1000, 1, 0}, {3000, 1000, 1, mediaSampleNotSync}}, 4,
       {{"stss", 0}}},
      {"samples of different sizes", 600, 25, {{0, 100, 1, 0}, {100, 101, 1, 0}, {201, 102, 1, 0}}, 3, {{"stsz", 0}}},
      {"chunk offsets past 4 GiB", 600, 25, {{0, 144000, 1, 0}, {s64(5) << 30, 144000, 1, 0}}, 2,
       {{"co64", 0}, {"stco", -1}}},
  };
  for (const Case &c : cases) {
    MovieOwner m(NewMovie(0));
    SetMovieTimeScale(m, c.movieScale);
    track_of(m, c.mediaScale, c.samples, c.play);
    std::vector<u8> first = build(m);
    // Checked before the round trip: a writer that picked the wrong form could still read its own
    // output back without a difference.
    for (const auto &[atom, version] : c.atoms) EXPECT_EQ(version_of(first, atom), version) << c.name << ": " << atom;
    MovieOwner back(reparse(m));
    ASSERT_TRUE(back.m) << c.name;
    EXPECT_EQ(MOVIES_GET_MOVIE_DURATION64(back), MOVIES_GET_MOVIE_DURATION64(m)) << c.name;
    Media a = GetTrackMedia(GetMovieIndTrack(m, 1)), b = GetTrackMedia(GetMovieIndTrack(back, 1));
    EXPECT_EQ(GetMediaSampleCount(b), GetMediaSampleCount(a)) << c.name;
    EXPECT_EQ(MOVIES_GET_MEDIA_DURATION64(b), MOVIES_GET_MEDIA_DURATION64(a)) << c.name;
    // Compares the whole atom, so it also covers fields that no getter above reads. It requires
    // the writer to choose its forms from the movie's content alone.
    EXPECT_EQ(build(back), first) << c.name;
  }
}

// Sample tables that claim more than their bytes hold are refused.
TEST(MovieAtom, SampleTablesAreChecked) {
  Movie m = NewMovie(0);
  MovieOwner owner(m);
  Track t = NewMovieTrack(m, 0, 0, 0);
  Media md = NewTrackMedia(t, VideoMediaType, 25, nullptr, 0);
  HandleOwner desc(dv_desc(FOURCC("dvcp")));
  AddMediaSampleReference(md, 0, 144000, 1, desc, 1, 0, nullptr);
  // Starts at 500000, not at 144000 where the first sample ends, so the two samples do not form
  // one continuous run.
  AddMediaSampleReference(md, 500000, 144000, 1, desc, 1, 0, nullptr);
  InsertMediaIntoTrack(t, 0, 0, 2, kMOVIES_FIXED_ONE);
  std::vector<u8> moov;
  ASSERT_EQ(MOVIES_BUILD_MOVIE_ATOM(m, nullptr, &moov), noErr);
  auto find = [&](const char *type) {
    // FOURCC takes an array of five characters, hence the cast; the type passed must be a literal
    // of four characters and its terminator.
    u32 want = FOURCC(*reinterpret_cast<const char(*)[5]>(type));
    // Steps back over the size to return the atom's start. 0 can stand for "not found" because
    // offset 0 belongs to the outermost atom, which no patch names.
    for (std::size_t i = 4; i + 4 <= moov.size(); ++i)
      if (bytes::get_u32_be(moov.data() + i) == want) return i - 4;
    return std::size_t(0);
  };
  struct Patch {
    const char *name;
    const char *atom;
    // After 8 bytes of size and type and 4 of version and flags, the first field is at 12. In
    // 'stsc' the entry count is there, and the first entry has its first chunk at 16, samples a
    // chunk at 20 and description index at 24.
    std::size_t at;  // from the atom's start
    u32 value;
  };
  std::vector<Patch> patches{
      {"more samples than sizes", "stsz", 16, 0x7FFFFFFF},
      {"huge constant-size count", "stsz", 16, 0x70000000},
      {"more chunks than offsets", "stco", 12, 1000000},
      {"chunk of no samples", "stsc", 20, 0},
      {"description index 0", "stsc", 24, 0},
      {"description index past the list", "stsc", 24, 9},
      {"first chunk not 1", "stsc", 16, 2},
      {"fewer durations", "stts", 16, 1},
      {"more descriptions than bytes", "stsd", 12, 100},
      {"edit count past the bytes", "elst", 12, 1000},
      {"data reference count past the bytes", "dref", 12, 50},
  };
  for (const Patch &p : patches) {
    // A fresh copy for each patch, so one wrong field at a time is what the parser sees.
    std::vector<u8> bad = moov;
    std::size_t at = find(p.atom);
    ASSERT_NE(at, 0u) << p.atom;
    bytes::put_u32_be(bad.data() + at + p.at, p.value);
    Movie out = nullptr;
    // References are left unresolved, so a refusal comes from the tables and not from a search for
    // media files.
    OSErr err = MOVIES_PARSE_FILE_BYTES(bad.data(), bad.size(), nullptr, newMovieDontResolveDataRefs, &out);
    EXPECT_NE(err, noErr) << p.name;
    // A failed parse must not hand out a half-built movie that the caller would have to dispose
    // of.
    EXPECT_EQ(out, nullptr) << p.name;
  }
}
