// The movie model: sample runs, edit lists, segments within and across movies, samples read
// back, user data, time scales, boxes and timecode arithmetic.
#include <gtest/gtest.h>

#include <cstring>

#include "movies_internal.h"
#include "movies_test_fixtures.h"

using namespace movies_test;
using vexa_test::TempDir;
using vexa_test::write_file;

namespace {

// Writes a track's edit list as text, one "(duration,media time)" per edit in track order, so a
// test can compare the whole list at once. Edit numbers start at 1. The rate is appended only when
// it isn't 1.0, so half speed reads "(48,3,32768)", and an empty edit shows media time -1.
std::string edits_of(Track t) {
  std::string s;
  for (s32 i = 1; i <= MOVIES_GET_TRACK_EDIT_COUNT(t); ++i) {
    TimeValue64 d, mt;
    Fixed r;
    MOVIES_GET_TRACK_EDIT(t, i, &d, &mt, &r);
    s += "(" + std::to_string(d) + "," + std::to_string(mt) + (r == kMOVIES_FIXED_ONE ? "" : "," + std::to_string(r)) + ")";
  }
  return s;
}

}  // namespace

// ---- sample runs ---------------------------------------------------------------------------

TEST(MovieRuns, AppendsMergeWhenTheyContinueARun) {
  // The fields stand in the order in which append takes them, since the cases below fill them by
  // position. In the audio cases, count is the number of samples in the added chunk.
  struct Add {
    u64 offset;
    u32 size, count, duration;
    u16 desc, flags;
    u32 chunk;
  };
  struct Case {
    const char *name;
    std::vector<Add> adds;
    std::size_t runs;
    u64 stride;  // of the first run
  };
  // A run's stride is the distance between the starts of its chunks, and it stays 0 while the run
  // has one chunk. Chunks of 100 bytes at 0 and 150 fix it at 150, so 300 continues the run and
  // 400 opens a second. A chunk of 1920 samples of 4 bytes gives 7680. In the last case the first
  // chunk holds 10 of 20 samples, so the next can't join it, although its data follows directly at
  // byte 40.
  std::vector<Case> cases{
      {"back to back frames", {{0, 144000, 1, 1, 1, 0, 1}, {144000, 144000, 1, 1, 1, 0, 1}, {288000, 144000, 1, 1, 1, 0, 1}}, 1, 144000},
      {"interleaved frames", {{0, 100, 1, 1, 1, 0, 1}, {150, 100, 1, 1, 1, 0, 1}, {300, 100, 1, 1, 1, 0, 1}}, 1, 150},
      {"irregular gaps", {{0, 100, 1, 1, 1, 0, 1}, {150, 100, 1, 1, 1, 0, 1}, {400, 100, 1, 1, 1, 0, 1}}, 2, 150},
      {"overlapping data", {{0, 100, 1, 1, 1, 0, 1}, {50, 100, 1, 1, 1, 0, 1}}, 2, 0},
      {"other size", {{0, 100, 1, 1, 1, 0, 1}, {100, 90, 1, 1, 1, 0, 1}}, 2, 0},
      {"other duration", {{0, 100, 1, 1, 1, 0, 1}, {100, 100, 1, 2, 1, 0, 1}}, 2, 0},
      {"other description", {{0, 100, 1, 1, 1, 0, 1}, {100, 100, 1, 1, 2, 0, 1}}, 2, 0},
      {"not sync", {{0, 100, 1, 1, 1, 0, 1}, {100, 100, 1, 1, 1, 1, 1}}, 2, 0},
      {"audio chunks", {{46, 4, 1920, 1, 1, 0, 1920}, {46 + 7680, 4, 1920, 1, 1, 0, 1920}, {46 + 15360, 4, 100, 1, 1, 0, 100}}, 2, 7680},
      {"after a short chunk", {{0, 4, 10, 1, 1, 0, 20}, {40, 4, 20, 1, 1, 0, 20}}, 2, 0},
  };
  for (const Case &c : cases) {
    MOVIES_SAMPLES s;
    u64 total = 0;
    for (const Add &a : c.adds) {
      ASSERT_TRUE(s.append(a.offset, a.size, a.count, a.duration, a.desc, a.flags, a.chunk, 0)) << c.name;
      total += a.count;
    }
    EXPECT_EQ(s.runs.size(), c.runs) << c.name;
    EXPECT_EQ(s.count, total) << c.name;
    EXPECT_EQ(s.runs[0].stride, c.stride) << c.name;
    // Every sample is found where it was added.
    u64 n = 0;
    // n runs on across all adds while k restarts with each, so the lookup by overall sample number
    // is held against the place computed from the add itself. In "audio chunks", n = 1921 is k = 1
    // of the second add and must lie at 46 + 7680 + 4, whichever run holds it.
    for (const Add &a : c.adds)
      for (u32 k = 0; k < a.count; ++k, ++n) {
        s64 r = s.run_at_sample(n);
        // This must stop the test: a negative result turned into an index would reach far outside
        // runs.
        ASSERT_GE(r, 0) << c.name;
        const MOVIES_RUN &R = s.runs[std::size_t(r)];
        // sample_offset counts from the start of the run, not of the media, hence the subtraction
        // of firstSample.
        EXPECT_EQ(MOVIES_SAMPLES::sample_offset(R, n - R.firstSample), a.offset + u64(k) * a.size) << c.name;
      }
  }
  // One append of 2^31 - 1 samples uses up the whole range of sample numbers, so even a single
  // further sample has to be refused, although its data and format would be acceptable.
  MOVIES_SAMPLES big;
  EXPECT_TRUE(big.append(0, 1, 0x7FFFFFFF, 1, 1, 0, 0x7FFFFFFF, 0));
  EXPECT_FALSE(big.append(0, 1, 1, 1, 1, 0, 1, 0));  // sample numbers stay below 2^31
}

// An hour of 25-frame video is added and inserted frame by frame, as a capture would do it. Both
// the sample table and the edit list have to merge as they grow; otherwise each would end with
// 90000 entries instead of one.
TEST(MovieRuns, ManyFramesAreOneRun) {
  MovieOwner m(NewMovie(0));
  Track t = NewMovieTrack(m, 720 << 16, 576 << 16, 0);
  Media md = NewTrackMedia(t, VideoMediaType, 25, nullptr, 0);
  HandleOwner desc(dv_desc(FOURCC("dvcp")));
  for (int i = 0; i < 90000; ++i) {
    TimeValue st;
    ASSERT_EQ(AddMediaSampleReference(md, s64(i) * 144000, 144000, 1, desc, 1, 0, &st), noErr);
    // The time handed back by the add is where the new sample begins in the media, and -1 as track
    // time appends at the track's end. Each insert therefore continues the edit before it.
    ASSERT_EQ(InsertMediaIntoTrack(t, -1, st, 1, kMOVIES_FIXED_ONE), noErr);
  }
  EXPECT_EQ(md->samples.runs.size(), 1u);
  EXPECT_EQ(MOVIES_GET_TRACK_EDIT_COUNT(t), 1);
  EXPECT_EQ(GetMediaSampleCount(md), 90000);
  s64 off = 0;
  // A sample lasts one unit of the media's scale of 25, so media time 89999 is also the last
  // sample counted from 0. Its offset is 89999 * 144000 = 12959856000, which 32 bits can't hold.
  ASSERT_EQ(GetMediaSampleReference(md, &off, nullptr, 89999, nullptr, nullptr, nullptr, 1, nullptr, nullptr), noErr);
  EXPECT_EQ(off, s64(89999) * 144000);  // past 4 GB
  // The same two checks are made on the movie that reparse returns: the single run and the large
  // offset have to come through unchanged.
  MovieOwner back(reparse(m));
  Media bm = GetTrackMedia(GetMovieIndTrack(back, 1));
  EXPECT_EQ(bm->samples.runs.size(), 1u);
  ASSERT_EQ(GetMediaSampleReference(bm, &off, nullptr, 89999, nullptr, nullptr, nullptr, 1, nullptr, nullptr), noErr);
  EXPECT_EQ(off, s64(89999) * 144000);
}

// ---- edits ---------------------------------------------------------------------------------

TEST(MovieEdits, InsertMergeSplitDeleteScale) {
  MovieOwner m(NewMovie(0));
  SetMovieTimeScale(m, 600);
  Track t = video_track(m, 25, 10);
  // The movie counts 600 units a second and the media 25, so one frame lasts 24 movie units. Track
  // times and edit durations are in movie units, while media times and the inserted duration are
  // in media units.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(InsertMediaIntoTrack(t, -1, i, 1, kMOVIES_FIXED_ONE), noErr);
  EXPECT_EQ(edits_of(t), "(96,0)");  // four frames in one edit
  // An instant inside a frame shows that frame, up to the next frame's first instant.
  for (auto [at, frame] : {std::pair{0, 0}, {12, 0}, {23, 0}, {24, 1}, {95, 3}}) EXPECT_EQ(TrackTimeToMediaTime(at, t), frame) << at;
  ASSERT_EQ(InsertMediaIntoTrack(t, -1, 8, 2, kMOVIES_FIXED_ONE), noErr);  // not continuing
  EXPECT_EQ(edits_of(t), "(96,0)(48,8)");
  // Time 48 lies two frames into the first edit, which is split there: its second half starts at
  // media time 2, and all that follows moves back by the 24 units inserted.
  ASSERT_EQ(InsertMediaIntoTrack(t, 48, 5, 1, kMOVIES_FIXED_ONE), noErr);  // into the middle
  EXPECT_EQ(edits_of(t), "(48,0)(24,5)(48,2)(48,8)");
  EXPECT_EQ(GetTrackDuration(t), 168);
  EXPECT_EQ(TrackTimeToMediaTime(50, t), 5);
  EXPECT_EQ(TrackTimeToMediaTime(72, t), 2);
  // The track covers times 0 up to but not including its duration of 168, so the end itself has no
  // media time.
  EXPECT_EQ(TrackTimeToMediaTime(168, t), -1);
  // Times 24 to 96 go. The first edit keeps its first 24 units, the inserted frame 5 disappears,
  // and the edit that began at media time 2 loses one frame from its front and now begins at 3.
  ASSERT_EQ(DeleteTrackSegment(t, 24, 72), noErr);
  EXPECT_EQ(edits_of(t), "(24,0)(24,3)(48,8)");
  ASSERT_EQ(InsertEmptyTrackSegment(t, 0, 12), noErr);
  EXPECT_EQ(edits_of(t), "(12,-1)(24,0)(24,3)(48,8)");
  EXPECT_EQ(TrackTimeToMediaTime(5, t), -1);
  // Twice as long: the rate halves, the media played stays.
  ASSERT_EQ(ScaleTrackSegment(t, 36, 24, 48), noErr);
  EXPECT_EQ(edits_of(t), "(12,-1)(24,0)(48,3,32768)(48,8)");
  // At half rate the 48 units show only one frame: 47 units in, 23.5 units' worth of media has
  // been played, still short of the 24 that would end frame 3.
  EXPECT_EQ(TrackTimeToMediaTime(36 + 47, t), 3);
  // Past the end: an empty edit fills the gap.
  ASSERT_EQ(InsertMediaIntoTrack(t, 200, 9, 1, kMOVIES_FIXED_ONE), noErr);
  EXPECT_EQ(edits_of(t), "(12,-1)(24,0)(48,3,32768)(48,8)(68,-1)(24,9)");
  EXPECT_EQ(GetMovieDuration(m), 224);
  EXPECT_EQ(InsertMediaIntoTrack(t, -1, 0, -1, kMOVIES_FIXED_ONE), invalidDuration);
  // The segment to scale must lie inside the track, and 1000 units reach beyond its 224.
  EXPECT_EQ(ScaleTrackSegment(t, 0, 1000, 10), timeNotInTrack);
}

TEST(MovieEdits, TimeScaleChangeRescalesEdits) {
  MovieOwner m(NewMovie(0));
  Track t = video_track(m, 25, 10);
  // Ten frames at 25 a second make 240 units, which shows that a new movie counts 600 to the
  // second until told otherwise.
  ASSERT_EQ(InsertMediaIntoTrack(t, 0, 0, 10, kMOVIES_FIXED_ONE), noErr);
  SetMovieSelection(m, 0, 240);
  EXPECT_EQ(GetMovieDuration(m), 240);
  // Going from 600 to 25 divides every stored movie time by 24. The selection has to follow as
  // well as the edits, or it would cover 24 times the intended span.
  SetMovieTimeScale(m, 25);
  EXPECT_EQ(GetMovieTimeScale(m), 25);
  EXPECT_EQ(GetMovieDuration(m), 10);
  TimeValue st, sd;
  GetMovieSelection(m, &st, &sd);
  EXPECT_EQ(sd, 10);
  // A 30000/1001 media in a 600 movie: merged edits stay exact.
  Track n = video_track(m, 30000, 0);
  Media nm = GetTrackMedia(n);
  SetMovieTimeScale(m, 600);
  HandleOwner desc(NewHandle(0));
  GetMediaSampleDescription(GetTrackMedia(t), 1, desc);
  // One frame lasts 1001 * 600 / 30000 = 20.02 movie units. Rounded one at a time, thirty frames
  // would add up to 600. The expected 601 comes out only if the merged edit's duration is worked
  // out anew from its whole media length, 600.6 units.
  for (int i = 0; i < 30; ++i) {
    TimeValue t0;
    AddMediaSampleReference(nm, i * 100, 100, 1001, desc, 1, 0, &t0);
    InsertMediaIntoTrack(n, -1, t0, 1001, kMOVIES_FIXED_ONE);
  }
  EXPECT_EQ(edits_of(n), "(601,0)");  // 30 frames of 1001/30000 s: 600.6 units
}

// Segments copied between movies bring their samples along as references to the same data.
TEST(MovieEdits, SegmentsAcrossMovies) {
  TempDir dir;
  write_file(dir / "media.dat", std::string(1000, 'm'));
  HandleOwner ref(alias_of(dir / "media.dat"));
  MovieOwner src(NewMovie(0));
  // With movie and media both at 25, a time in the source track is simply a frame number.
  SetMovieTimeScale(src, 25);
  Track st = video_track(src, 25, 10, ref);
  ASSERT_EQ(InsertMediaIntoTrack(st, 0, 0, 10, kMOVIES_FIXED_ONE), noErr);

  MovieOwner dst(NewMovie(0));
  SetMovieTimeScale(dst, 600);
  Track dt = NewMovieTrack(dst, 320 << 16, 240 << 16, 0);
  Media dm = NewTrackMedia(dt, VideoMediaType, 25, nullptr, 0);
  // The start and length are in the source movie's scale: frames 2, 3 and 4. In the destination
  // they last 3 * 24 = 72 units, and only those three samples are added, the first at byte 2 * 100
  // = 200 of the media file.
  ASSERT_EQ(InsertTrackSegment(st, dt, 2, 3, 0), noErr) << MOVIES_GET_ERROR_TEXT();
  EXPECT_EQ(edits_of(dt), "(72,0)");
  EXPECT_EQ(GetMediaSampleCount(dm), 3);
  s64 off = 0;
  ASSERT_EQ(GetMediaSampleReference(dm, &off, nullptr, 0, nullptr, nullptr, nullptr, 1, nullptr, nullptr), noErr);
  EXPECT_EQ(off, 200);
  // The data reference came along: the destination now has the media file as its second.
  s16 refs = 0;
  GetMediaDataRefCount(dm, &refs);
  EXPECT_EQ(refs, 2);
  HandleOwner got;
  ASSERT_EQ(GetMediaDataRef(dm, 2, &got.h, nullptr, nullptr), noErr);
  std::string path;
  ASSERT_EQ(MOVIES_RESOLVE_ALIAS(got, nullptr, false, false, &path, nullptr), noErr);
  EXPECT_EQ(path, fs::canonical(dir / "media.dat").string());

  // A one-frame source repeated: one sample per copy, and the edits join up.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(InsertTrackSegment(st, dt, 0, 1, GetTrackDuration(dt)), noErr);
  EXPECT_EQ(GetMediaSampleCount(dm), 8);
  EXPECT_EQ(edits_of(dt), "(192,0)");
  // Within one movie, tracks that share their media copy only edits.
  ASSERT_EQ(InsertTrackSegment(dt, dt, 0, 24, 0), noErr);
  EXPECT_EQ(GetMediaSampleCount(dm), 8);
  EXPECT_EQ(edits_of(dt), "(24,0)(192,0)");
  // Media types must match.
  Track at = NewMovieTrack(dst, 0, 0, 0x100);
  NewTrackMedia(at, SoundMediaType, 48000, nullptr, 0);
  EXPECT_EQ(InsertTrackSegment(st, at, 0, 1, 0), mediaTypesDontMatch);
}

// A segment of a movie that lives in a file refers, from another movie, to that file.
TEST(MovieEdits, SelfReferencesCarriedToAnotherMovie) {
  TempDir dir;
  fs::path home = dir / "src.mov";
  DataHandler dh = nullptr;
  Movie m = nullptr;
  ASSERT_EQ(new_storage(home, createMovieFileDeleteCurFile, &dh, &m), noErr);
  MovieOwner src(m);
  Track st = NewMovieTrack(m, 0, 0, 0);
  Media sm = NewTrackMedia(st, VideoMediaType, 25, nullptr, 0);
  HandleOwner desc(NewHandle(0));
  MOVIES_IMAGE_DESC_ENCODE(MOVIES_MAKE_IMAGE_DESC(FOURCC("raw "), 2, 2), desc);
  HandleOwner data(NewHandleClear(12));
  // Sample data can be written only between BeginMediaEdits and EndMediaEdits; AddMediaSample
  // needs a media that is open for writing, whereas adding a mere reference doesn't.
  BeginMediaEdits(sm);
  ASSERT_EQ(AddMediaSample(sm, data, 0, 12, 1, desc, 1, 0, nullptr), noErr);
  EndMediaEdits(sm);
  InsertMediaIntoTrack(st, 0, 0, 1, kMOVIES_FIXED_ONE);
  ASSERT_EQ(UpdateMovieInStorage(m, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  s32 attrs = 0;
  // The bytes were written into the movie's own file, so its reference is marked as pointing to
  // itself and names no other file.
  GetMediaDataRef(sm, 1, nullptr, nullptr, &attrs);
  EXPECT_EQ(attrs, dataRefSelfReference);

  MovieOwner dst(NewMovie(0));
  Track dt = NewMovieTrack(dst, 0, 0, 0);
  Media dm = NewTrackMedia(dt, VideoMediaType, 25, nullptr, 0);
  // In another movie a reference to "itself" would mean the wrong file. The copy must therefore
  // name src.mov outright, which shows as a second reference without the self flag.
  ASSERT_EQ(InsertTrackSegment(st, dt, 0, GetTrackDuration(st), 0), noErr);
  s16 refs = 0;
  GetMediaDataRefCount(dm, &refs);
  ASSERT_EQ(refs, 2);
  HandleOwner got;
  ASSERT_EQ(GetMediaDataRef(dm, 2, &got.h, nullptr, &attrs), noErr);
  EXPECT_EQ(attrs, 0);
  std::string path;
  ASSERT_EQ(MOVIES_RESOLVE_ALIAS(got, nullptr, false, false, &path, nullptr), noErr);
  EXPECT_EQ(path, fs::canonical(home).string());
  // The list of allowed folders isn't tied to a movie and lasts beyond the test, so it is set just
  // before the data is read and emptied again afterwards.
  MOVIES_SET_ALLOWED_FOLDERS({dir.path().string()});
  HandleOwner bytes(NewHandle(0));
  EXPECT_EQ(GetMediaSample(dm, bytes, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr), noErr);
  EXPECT_EQ(GetHandleSize(bytes), 12);
  MOVIES_SET_ALLOWED_FOLDERS({});
}

// ---- samples -------------------------------------------------------------------------------

TEST(MovieSamples, ReadBackThroughTheirDataReference) {
  TempDir dir;
  std::string content;
  // The letters repeat every 26 bytes, and the ten samples are 100 bytes apart, so each begins
  // with a different letter: sample 3 starts at byte 300 with 'o'. Reading the wrong sample can't
  // go unnoticed.
  for (int i = 0; i < 1000; ++i) content.push_back(char('a' + i % 26));
  write_file(dir / "data.bin", content);
  HandleOwner ref(alias_of(dir / "data.bin"));
  MovieOwner m(NewMovie(0));
  Track t = video_track(m, 25, 10, ref);
  Media md = GetTrackMedia(t);
  MOVIES_SET_ALLOWED_FOLDERS({dir.path().string()});

  HandleOwner h(NewHandle(0)), desc(NewHandle(0));
  s32 size = 0, n = 0, di = 0;
  TimeValue st = 0, dur = 0;
  // A size limit of 0 means no limit, and the handle, empty before the call, ends up holding the
  // whole sample.
  ASSERT_EQ(GetMediaSample(md, h, 0, &size, 3, &st, &dur, desc, &di, 1, &n, nullptr), noErr);
  EXPECT_EQ(size, 100);
  EXPECT_EQ(st, 3);
  EXPECT_EQ(dur, 1);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(di, 1);
  EXPECT_EQ(MOVIES_DESC_FORMAT(desc), FOURCC("raw "));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*h.h), 100), content.substr(300, 100));
  // Several samples back to back, bounded by the size allowed.
  ASSERT_EQ(GetMediaSample(md, h, 250, &size, 0, nullptr, nullptr, nullptr, nullptr, 5, &n, nullptr), noErr);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(size, 200);
  EXPECT_EQ(GetMediaSample(md, h, 50, &size, 0, nullptr, nullptr, nullptr, nullptr, 1, &n, nullptr),
            maxSizeToGrowTooSmall);
  u8 buf[150];
  u32 got = 0;
  TimeValue64 t64 = 0;
  // Time 9 is the last of the ten samples, so one is returned although three were asked for.
  ASSERT_EQ(GetMediaSample2(md, buf, sizeof buf, &got, 9, &t64, nullptr, nullptr, nullptr, nullptr, 3, &n, nullptr),
            noErr);
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(t64, 9);
  EXPECT_EQ(GetMediaSample2(md, buf, 50, &got, 9, nullptr, nullptr, nullptr, nullptr, nullptr, 1, &n, nullptr),
            maxSizeToGrowTooSmall);
  EXPECT_EQ(GetMediaSample(md, h, 0, &size, 10, nullptr, nullptr, nullptr, nullptr, 1, &n, nullptr), timeNotInMedia);
  EXPECT_EQ(GetMediaSample(md, h, 0, &size, -1, nullptr, nullptr, nullptr, nullptr, 1, &n, nullptr), timeNotInMedia);
  s32 num = 0;
  // Sample numbers start at 1 and media times at 0, so time 7 falls in sample 8, and sample 8
  // begins at time 7.
  MediaTimeToSampleNum(md, 7, &num, &st, &dur);
  EXPECT_EQ(num, 8);
  SampleNumToMediaTime(md, 8, &st, &dur);
  EXPECT_EQ(st, 7);

  // Data past the end of the file is an error, not a short read.
  HandleOwner desc2(NewHandle(0));
  GetMediaSampleDescription(md, 1, desc2);
  // The reference claims bytes 950 to 1050 of a 1000-byte file. Adding it doesn't look at the
  // file; the missing 50 bytes come to light only when the sample is read.
  AddMediaSampleReference(md, 950, 100, 1, desc2, 1, 0, &st);
  EXPECT_EQ(GetMediaSample(md, h, 0, &size, st, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr),
            endOfDataReached);
  MOVIES_SET_ALLOWED_FOLDERS({});
}

TEST(MovieSamples, AddingChecksItsArguments) {
  MovieOwner m(NewMovie(0));
  Track t = NewMovieTrack(m, 0, 0, 0);
  Media md = NewTrackMedia(t, SoundMediaType, 48000, nullptr, 0);
  HandleOwner desc(sound_desc(2, false));
  HandleOwner data(NewHandleClear(16));
  EXPECT_EQ(AddMediaSample(md, data, 0, 16, 1, desc, 4, 0, nullptr), dataNotOpenForWrite);
  // Four samples can't fill 15 bytes evenly; 16 bytes give them 4 bytes each.
  EXPECT_EQ(AddMediaSampleReference(md, 0, 15, 1, desc, 4, 0, nullptr), paramErr);  // not whole samples
  EXPECT_EQ(AddMediaSampleReference(md, -1, 16, 1, desc, 4, 0, nullptr), paramErr);
  EXPECT_EQ(AddMediaSampleReference(md, 0, 16, -1, desc, 4, 0, nullptr), invalidDuration);
  EXPECT_EQ(AddMediaSampleReference(md, 0, 16, 1, nullptr, 4, 0, nullptr), invalidSampleDescription);
  HandleOwner shortDesc(NewHandleClear(8));
  EXPECT_EQ(AddMediaSampleReference(md, 0, 16, 1, shortDesc, 4, 0, nullptr), invalidSampleDescription);
  HandleOwner badRef;
  PtrToHand(*desc.h, &badRef.h, GetHandleSize(desc));
  // Bytes 14 and 15 of a sample description hold the number of its data reference, high byte
  // first. This media has no reference 7, so an otherwise valid description is refused.
  bytes::put_u16_be(*badRef.h + 14, 7);
  EXPECT_EQ(AddMediaSampleReference(md, 0, 16, 1, badRef, 4, 0, nullptr), badDataRefIndex);
  // A description given twice is kept once.
  ASSERT_EQ(AddMediaSampleReference(md, 0, 16, 1, desc, 4, 0, nullptr), noErr);
  ASSERT_EQ(AddMediaSampleReference(md, 16, 16, 1, desc, 4, 0, nullptr), noErr);
  EXPECT_EQ(GetMediaSampleDescriptionCount(md), 1);
  EXPECT_EQ(GetMediaSampleCount(md), 8);
  EXPECT_EQ(GetMediaDuration(md), 8);
}

// ---- movies and tracks ---------------------------------------------------------------------

TEST(MovieModel, TracksIdsAndBoxes) {
  MovieOwner m(NewMovie(newMovieActive));
  EXPECT_TRUE(GetMovieActive(m));
  Track a = NewMovieTrack(m, 720 << 16, 576 << 16, 0);
  Track b = NewMovieTrack(m, 0, 0, 0x100);
  Track c = NewMovieTrack(m, 100 << 16, 20 << 16, 0);
  EXPECT_EQ(GetTrackID(a), 1);
  EXPECT_EQ(GetTrackID(c), 3);
  EXPECT_EQ(GetMovieTrack(m, 2), b);
  EXPECT_EQ(GetMovieIndTrack(m, 3), c);
  EXPECT_EQ(GetMovieIndTrack(m, 4), nullptr);
  EXPECT_EQ(GetMoviesError(), badTrackIndex);
  // Boxes: the union of the visual tracks under their matrices.
  MatrixRecord mx;
  SetIdentityMatrix(&mx);
  // Moved by (310, 556), the 100 by 20 track covers 310 to 410 across and 556 to 576 down. That
  // lies just within the 720 by 576 track, so the union doesn't grow, and the shift shows only
  // once the larger track is disabled.
  TranslateMatrix(&mx, 310 << 16, 556 << 16);
  SetTrackMatrix(c, &mx);
  Rect box;
  GetMovieBox(m, &box);
  EXPECT_EQ(box.right, 720);
  EXPECT_EQ(box.bottom, 576);
  SetTrackEnabled(a, false);
  GetMovieBox(m, &box);
  EXPECT_EQ(box.left, 310);
  EXPECT_EQ(box.top, 556);
  SetTrackEnabled(a, true);
  // A Rect lists top, left, bottom, right, so this is 360 wide and 288 high, half the movie each
  // way.
  Rect half{0, 0, 288, 360};
  SetMovieBox(m, &half);
  GetMovieBox(m, &box);
  EXPECT_EQ(box.bottom, 288);
  EXPECT_EQ(box.right, 360);
  DisposeMovieTrack(b);
  EXPECT_EQ(GetMovieTrackCount(m), 2);
  EXPECT_EQ(GetTrackID(NewMovieTrack(m, 0, 0, 0)), 4);  // ids are not reused
}

TEST(MovieModel, MatricesAndHandlerSettingsReadBackAndMissingRecordsAreRefused) {
  MovieOwner m(NewMovie(0));
  Track t = NewMovieTrack(m, 0, 0, 0x100);
  MediaHandler mh = GetMediaHandler(NewTrackMedia(t, SoundMediaType, 48000, nullptr, 0));
  ASSERT_NE(mh, nullptr);
  MatrixRecord mx, got, identity;
  SetIdentityMatrix(&identity);
  SetIdentityMatrix(&mx);
  TranslateMatrix(&mx, 3 << 16, 4 << 16);
  using Get = void (*)(void *, MatrixRecord *);
  using Set = void (*)(void *, const MatrixRecord *);
  // The record is passed as a plain pointer, and each lambda casts it back to its own type, so
  // movies and tracks go through the same steps and differ only in the error for a missing record.
  struct Case {
    const char *name;
    void *rec;
    Get get;
    Set set;
    OSErr missing;
  };
  const Case cases[] = {
      {"movie", static_cast<Movie>(m), [](void *r, MatrixRecord *x) { GetMovieMatrix(static_cast<Movie>(r), x); },
       [](void *r, const MatrixRecord *x) { SetMovieMatrix(static_cast<Movie>(r), x); }, invalidMovie},
      {"track", t, [](void *r, MatrixRecord *x) { GetTrackMatrix(static_cast<Track>(r), x); },
       [](void *r, const MatrixRecord *x) { SetTrackMatrix(static_cast<Track>(r), x); }, invalidTrack},
  };
  for (const Case &c : cases) {
    c.set(c.rec, &mx);
    EXPECT_EQ(GetMoviesError(), noErr) << c.name;
    c.get(c.rec, &got);
    EXPECT_EQ(std::memcmp(&got, &mx, sizeof got), 0) << c.name;
    c.get(c.rec, nullptr);  // no output: nothing written, no error
    EXPECT_EQ(GetMoviesError(), noErr) << c.name;
    c.set(c.rec, nullptr);
    c.get(c.rec, &got);
    EXPECT_EQ(std::memcmp(&got, &identity, sizeof got), 0) << c.name << ": no matrix is the identity";
    c.set(nullptr, &mx);
    EXPECT_EQ(GetMoviesError(), c.missing) << c.name;
    // got holds the identity at this point. Filling it with mx first means that a getter which
    // wrote the identity for a missing record would be caught.
    got = mx;
    c.get(nullptr, &got);
    EXPECT_EQ(GetMoviesError(), c.missing) << c.name;
    EXPECT_EQ(std::memcmp(&got, &mx, sizeof got), 0) << c.name << ": a missing record leaves the output";
  }

  ASSERT_EQ(MediaSetSoundBalance(mh, -7), noErr);
  ASSERT_EQ(MediaSetSoundLevelMeteringEnabled(mh, 5), noErr);
  s16 balance = 0;
  Boolean metering = 0;
  s32 flags = 0;
  ASSERT_EQ(MediaGetSoundBalance(mh, &balance), noErr);
  ASSERT_EQ(MediaGetSoundLevelMeteringEnabled(mh, &metering), noErr);
  // The third argument is a mask that picks the bits to change: of 0x6 only bit 0x2 gets through,
  // so 0x2 is read back.
  ASSERT_EQ(TCSetTimeCodeFlags(mh, 0x6, 0x2), noErr);
  ASSERT_EQ(TCGetTimeCodeFlags(mh, &flags), noErr);
  EXPECT_EQ(balance, -7);
  EXPECT_EQ(metering, 1);  // any nonzero turns it on and reads back as one
  EXPECT_EQ(flags, 0x2);
  EXPECT_EQ(MediaGetSoundBalance(mh, nullptr), noErr);
  EXPECT_EQ(MediaSetSoundBalance(nullptr, 1), noMediaHandler);
  EXPECT_EQ(MediaGetSoundBalance(nullptr, &balance), noMediaHandler);
  EXPECT_EQ(MediaGetSoundLevelMeteringEnabled(nullptr, &metering), noMediaHandler);
  EXPECT_EQ(TCGetTimeCodeFlags(nullptr, &flags), noMediaHandler);
  EXPECT_EQ(GetMoviesError(), noMediaHandler);
  // The failed call with no handler must not have touched the caller's variable.
  EXPECT_EQ(balance, -7);
}

TEST(MovieModel, UserData) {
  MovieOwner m(NewMovie(0));
  UserData ud = GetMovieUserData(m);
  u8 id[4] = {0, 1, 0, 1};
  ASSERT_EQ(SetUserDataItem(ud, id, 4, FOURCC("jvqp"), 0), noErr);
  ASSERT_EQ(SetUserDataItem(ud, "b", 1, FOURCC("name"), 1), noErr);
  ASSERT_EQ(SetUserDataItem(ud, "c", 1, FOURCC("name"), 2), noErr);
  // An item number may replace an existing item or be the next free one, as 1 and 2 were above.
  // Number 5 after two items would leave a gap and is refused.
  EXPECT_EQ(SetUserDataItem(ud, "d", 1, FOURCC("name"), 5), userDataItemNotFound);
  EXPECT_EQ(CountUserDataType(ud, FOURCC("name")), 2);
  u8 got[4] = {};
  ASSERT_EQ(GetUserDataItem(ud, got, 4, FOURCC("jvqp"), 0), noErr);
  EXPECT_EQ(bytes::get_u32_be(got), 0x00010001u);
  EXPECT_EQ(GetUserDataItem(ud, got, 4, FOURCC("xxxx"), 1), userDataItemNotFound);
  // Items are numbered without gaps: once the first is removed, "c" moves from number 2 to 1.
  ASSERT_EQ(RemoveUserData(ud, FOURCC("name"), 1), noErr);
  HandleOwner h(NewHandle(0));
  ASSERT_EQ(GetUserData(ud, h, FOURCC("name"), 1), noErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*h.h), 1), "c");
}

// ---- timecode ------------------------------------------------------------------------------

TEST(MovieTimecode, FrameNumbers) {
  TimeCodeDef pal{tc24HourMax, 2500, 100, 25};
  TimeCodeDef df{tcDropFrame | tc24HourMax | tcNegTimesOK, 30000, 1001, 30};
  // At a nominal 60 frames, four numbers are left out in each minute not divisible by ten, so
  // frame 3600 is 00:01:00;04.
  TimeCodeDef df60{tcDropFrame, 5994, 100, 60};
  struct Case {
    const TimeCodeDef *def;
    TimeCodeRecord tc;
    s32 frame;
  };
  // Drop frame skips two numbers a minute except in every tenth: ten minutes hold 10 * 1800 - 9 *
  // 2 = 17982 frames, an hour six times that, 107892. The top bit of the minutes marks a negative
  // time, so one second with it set is frame -30.
  std::vector<Case> cases{
      {&pal, {10, 0, 0, 0}, 900000},
      {&pal, {0, 0, 1, 0}, 25},
      {&pal, {23, 59, 59, 24}, 2159999},
      {&df, {0, 0, 59, 29}, 1799},
      {&df, {0, 1, 0, 2}, 1800},  // 00:01:00;00 and ;01 do not exist
      {&df, {0, 10, 0, 0}, 17982},
      {&df, {1, 0, 0, 0}, 107892},
      {&df, {0, 0x80 | 0, 1, 0}, -30},
      {&df60, {0, 1, 0, 4}, 3600},
  };
  for (const Case &c : cases) {
    s32 n = 0;
    ASSERT_EQ(TCTimeCodeToFrameNumber(nullptr, c.def, &c.tc, &n), noErr);
    EXPECT_EQ(n, c.frame) << int(c.tc.hours) << ":" << int(c.tc.minutes & 0x7F) << ":" << int(c.tc.seconds) << ":"
                          << int(c.tc.frames);
    TimeCodeRecord back{};
    ASSERT_EQ(TCFrameNumberToTimeCode(nullptr, c.frame, c.def, &back), noErr);
    EXPECT_EQ(std::memcmp(&back, &c.tc, 4), 0) << c.frame;
  }
  // Every frame of an hour of drop frame maps back to itself.
  for (s32 n = 0; n < 107892; n += 7) {
    TimeCodeRecord tc{};
    ASSERT_EQ(TCFrameNumberToTimeCode(nullptr, n, &df, &tc), noErr);
    s32 again = -1;
    ASSERT_EQ(TCTimeCodeToFrameNumber(nullptr, &df, &tc, &again), noErr);
    ASSERT_EQ(again, n);
  }
  TimeCodeRecord wrap{};
  // A day at 25 frames holds 86400 * 25 = 2160000 of them, so this number is one past 23:59:59:24
  // and comes back as hour 0.
  ASSERT_EQ(TCFrameNumberToTimeCode(nullptr, 2160000, &pal, &wrap), noErr);  // 24 hours wrap
  EXPECT_EQ(wrap.hours, 0);
  TimeCodeRecord bad{0, 0, 0, 25};
  s32 n = 0;
  EXPECT_EQ(TCTimeCodeToFrameNumber(nullptr, &pal, &bad, &n), paramErr);
  TimeCodeRecord neg{0, 0x80, 1, 0};
  EXPECT_EQ(TCTimeCodeToFrameNumber(nullptr, &pal, &neg, &n), paramErr);  // no negative times here
  Str255 text;
  TimeCodeRecord t{1, 2, 3, 4};
  TCTimeCodeToString(nullptr, &df, &t, text);
  // A Str255 keeps its length in the first byte and the characters after it. The semicolon before
  // the frames marks drop frame.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "01:02:03;04");
}

TEST(MovieTimecode, CurrentTimecodeOfATrack) {
  TempDir dir;
  u8 frame[4];
  // A timecode sample is a single 32-bit frame number, high byte first, giving the number at which
  // the sample begins.
  bytes::put_u32_be(frame, 900000);  // 10:00:00:00 at 25 frames
  write_file(dir / "clip.qtc", std::string(reinterpret_cast<char *>(frame), 4));
  HandleOwner ref(alias_of(dir / "clip.qtc"));
  MovieOwner m(NewMovie(0));
  // Movie, media and timecode all count 2500 to the second, so a frame lasts 100 units in each.
  // The one sample of 250 * 100 units thus covers 250 frames, or ten seconds.
  SetMovieTimeScale(m, 2500);
  Track t = NewMovieTrack(m, 720 << 16, 20 << 16, 0);
  Media md = NewTrackMedia(t, TimeCodeMediaType, 2500, ref, AliasDataHandlerSubType);
  HandleOwner desc(NewHandle(0));
  TimeCodeDef def{tc24HourMax | tcNegTimesOK, 2500, 100, 25};
  MOVIES_TIMECODE_DESC_ENCODE(MOVIES_MAKE_TIMECODE_DESC(def), desc);
  TimeValue st;
  ASSERT_EQ(AddMediaSampleReference(md, 0, 4, 250 * 100, desc, 1, 0, &st), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(t, 0, 0, 250 * 100, kMOVIES_FIXED_ONE), noErr);
  MOVIES_SET_ALLOWED_FOLDERS({dir.path().string()});
  SetMovieTimeValue(m, 1000);  // ten frames in
  s32 n = 0;
  TimeCodeRecord tc{};
  TimeCodeDef got{};
  // The current timecode is the stored number plus the frames elapsed within the sample: time 1000
  // is 1000 / 100 = 10 frames in, giving 900010, which is 10:00:00:10.
  ASSERT_EQ(TCGetCurrentTimeCode(GetMediaHandler(md), &n, &got, &tc, nullptr), noErr) << MOVIES_GET_ERROR_TEXT();
  EXPECT_EQ(n, 900010);
  EXPECT_EQ(tc.hours, 10);
  EXPECT_EQ(tc.frames, 10);
  EXPECT_EQ(got.numFrames, 25);
  GoToBeginningOfMovie(m);
  ASSERT_EQ(TCGetCurrentTimeCode(GetMediaHandler(md), &n, nullptr, nullptr, nullptr), noErr);
  EXPECT_EQ(n, 900000);
  EXPECT_EQ(TCGetCurrentTimeCode(nullptr, &n, nullptr, nullptr, nullptr), noMediaHandler);
  MOVIES_SET_ALLOWED_FOLDERS({});
}
