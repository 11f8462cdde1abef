// The movie object: opening ffmpeg's DV movies, removing tracks and saving reference movies
// that ffmpeg reads back; saves into storage and onto a full disk; confined data references;
// the track ids and proxies.
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../core/qx_fs_object_fixture.h"
#include "bytes.h"
#include "media_fixtures.h"
#include "qt_movie.h"
#include "qt_movie_tools.h"

namespace {

namespace fsys = std::filesystem;
using fsobj_test::DrainMessages;
using fsobj_test::HasMessage;
using movies_test::HandleOwner;
using vexa_test::read_file;

// Only writes fail, with the error of a full disk; files can still be created, so a save gets as
// far as having a half-written file to clean up.
int gDiskFull(u32 op, const char *) { return op == kFS_FAULT_WRITE ? ENOSPC : 0; }

// A DV movie with sound and a timecode track, as ffmpeg writes it.
bool make_dv_movie(const fsys::path &p) {
  // 0.4 seconds at 25 frames a second make ten frames. The tests rely on the tracks coming as
  // video, sound and timecode, in that order.
  return movies_test::run_tool(
      "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi", "-i",
                 media_test::audio_source(48000), "-t", "0.4", "-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-c:a",
                 "pcm_s16be", "-ac", "2", "-ar", "48000", "-timecode", "10:20:30:04", "-f", "mov", "-y", p.string()});
}

// absolute: ffmpeg may also follow absolute paths; else only references relative to the movie.
std::string frame_md5s(const fsys::path &p, bool absolute = true) {
  // Gives one hash a line for each decoded frame, so two movies compare equal when their pictures
  // do. ffmpeg leaves external data references alone unless enable_drefs is set.
  std::string out, err;
  std::vector<std::string> args{"-v", "error", "-enable_drefs", "1"};
  if (absolute) args.insert(args.end(), {"-use_absolute_path", "1"});
  args.insert(args.end(), {"-i", p.string(), "-map", "0:v", "-f", "framemd5", "-"});
  // A failed decode is recorded as a test failure, and whatever output there was is still
  // returned, so two failed decodes cannot pass as equal.
  if (!movies_test::run_tool("ffmpeg", args, &out, &err))
    ADD_FAILURE() << "ffmpeg could not decode " << p << ": " << err;
  // Keep the frame lines only: the header names the stream's time base, which may differ.
  std::string lines;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end - pos);
    pos = end == std::string::npos ? out.size() : end + 1;
    // Only the last comma-separated field, the hash, is kept. The timestamps and durations before
    // it depend on the time base and would differ between movies with the same pictures.
    if (!line.empty() && line[0] != '#') lines += line.substr(line.rfind(',') + 1) + "\n";
  }
  return lines;
}

// Lists the media type of each track in track order. Track indexes start at 1, so the loop runs up
// to and including the count.
std::vector<OSType> media_types(Movie m) {
  std::vector<OSType> out;
  for (s32 i = 1; i <= GetMovieTrackCount(m); ++i) {
    OSType t = 0;
    GetMediaHandlerDescription(GetTrackMedia(GetMovieIndTrack(m, i)), &t, nullptr, nullptr);
    out.push_back(t);
  }
  return out;
}

// Short names for the tables further down. A type code has four characters, hence the space that
// ends m2v.
const OSType vide = VideoMediaType, soun = SoundMediaType, m2v = FOURCC("m2v "), mpeg = MPEGMediaType,
             tmcd = TimeCodeMediaType;

// Starts the player on a folder of the test's own, without windows, clock or sound device set up,
// as these tests are about files and tracks.
class QtMovieTest : public fsobj_test::FsObjTest {
 protected:
  void SetUp() override {
    FsObjTest::SetUp();
    QT_INIT();
    ASSERT_TRUE(gQTVARS.started);
  }
  void TearDown() override {
    // The fault and the allowed folders hold for the whole process. They are cleared here as well,
    // because a test that stops at an ASSERT skips its own clearing.
    FS_SET_FAULT_PROC(nullptr);
    MOVIES_SET_ALLOWED_FOLDERS({});
    _QT_TEST_RESET();
    FsObjTest::TearDown();
  }
  // A movie in memory with a track of each media type given.
  QT_MOVIE *WithTracks(const std::vector<OSType> &types) {
    // The tracks have a media but no samples, which is enough for counting and removing them. The
    // caller disposes of the movie.
    FT_SPEC f = Item(base, "tracks.mov");
    QT_MOVIE *m = QT_MOVIE_NEW(&f, 0);
    for (OSType t : types) NewTrackMedia(NewMovieTrack(m->movie, 0, 0, 0), t, 600, nullptr, 0);
    return m;
  }
  std::vector<std::string> Names(const fsys::path &dir) {
    std::vector<std::string> out;
    for (auto &e : fsys::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // A directory iterator promises no order, so the names are sorted before they are compared
    // with a list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// ffmpeg follows only references relative to the movie unless told otherwise; the movie stores
// the levels up to the folder it shares with its media and down again, so the copy decodes on
// any volume, beside its source or in another folder.
TEST_F(QtMovieTest, AReferenceMovieWithoutSoundAndTimecodeDecodesTheSourceFrames) {
  MOVIES_NEED_TOOLS();
  struct Case {
    const char *what;
    fsys::path source, reference;
  };
  const Case cases[] = {
      {"beside its source on the root volume", tmp / "plain/source.mov", tmp / "plain/picture.mov"},
      {"beside its source on a second volume", base / "plain/source.mov", base / "plain/picture.mov"},
      {"in another folder of that volume", base / "in/source.mov", base / "out/deeper/picture.mov"},
  };
  if (!tmpfs) std::printf("no second volume could be mounted: the volume's cases run on the root volume\n");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fsys::create_directories(c.source.parent_path());
    fsys::create_directories(c.reference.parent_path());
    ASSERT_TRUE(make_dv_movie(c.source));
    const std::string before = read_file(c.source);
    FT_SPEC s = Spec(c.source);
    // Resolving at open makes the player look for the media files, and the inactive flag leaves
    // the movie switched off, which the next check confirms.
    QT_MOVIE *m = QT_MOVIE_OPEN(&s, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
    ASSERT_TRUE(m) << MOVIES_GET_ERROR_TEXT();
    EXPECT_FALSE(GetMovieActive(m->movie));
    EXPECT_EQ(GetMovieTimeScale(m->movie), 25) << "the current time mode's scale (PAL)";
    EXPECT_TRUE(m->timecodeHandler) << "the timecode track was found at open";
    ASSERT_EQ(media_types(m->movie), (std::vector<OSType>{VideoMediaType, SoundMediaType, TimeCodeMediaType}));
    // The high half of a track id is the kind and the low half the number within it: 0x20001 is
    // the first sound track. With true as the last argument, all tracks of that kind go.
    EXPECT_TRUE(QT_MOVIE_TRACK_REMOVE(m, 0x20001, true));
    EXPECT_TRUE(QT_MOVIE_TRACK_REMOVE(m, kQT_TRACK_ID_TIMECODE, true));
    EXPECT_EQ(media_types(m->movie), std::vector<OSType>{VideoMediaType});
    FT_SPEC r = Spec(c.reference);
    // From here on saves go to the reference file, while the media stays in the source. This is
    // what keeps the source's bytes unchanged below.
    EXPECT_TRUE(QT_MOVIE_SET_NEW_FILE(m, &r));
    ASSERT_TRUE(QT_MOVIE_SAVE(m));
    // Ten PAL DV frames of 144,000 bytes are about 1.4 MB, so a file with its own copy of the
    // frames would be far over this limit.
    EXPECT_LT(fsys::file_size(c.reference), 64u * 1024) << "a reference movie: no media data of its own";
    // A second save replaces the file by a whole new one.
    ASSERT_TRUE(QT_MOVIE_SAVE(m));
    QT_MOVIE_DISPOSE(&m);
    EXPECT_EQ(m, nullptr);

    EXPECT_EQ(read_file(c.source), before) << "the source is not changed";
    // Only when both movies share a folder does its listing hold exactly these two names. A
    // leftover temporary file would be a third.
    if (c.source.parent_path() == c.reference.parent_path()) {
      EXPECT_EQ(Names(c.source.parent_path()), (std::vector<std::string>{"picture.mov", "source.mov"}))
          << "no temporary file remains";
    }
    auto streams = movies_test::probe(c.reference, false, false);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].type, "video");
    std::string want = frame_md5s(c.source), got = frame_md5s(c.reference, false);
    // Two empty lists would be equal too, so the source must have given some hashes.
    EXPECT_FALSE(want.empty());
    EXPECT_EQ(got, want) << "ffmpeg's frames through the reference, relative references only";
    // Our own resolver finds the source through the same record (outside the movie's own
    // folder tree only where the caller allows that folder).
    MOVIES_SET_ALLOWED_FOLDERS({c.source.parent_path().string()});
    FT_SPEC again = Spec(c.reference);
    QT_MOVIE *back = QT_MOVIE_OPEN(&again, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
    ASSERT_TRUE(back) << MOVIES_GET_ERROR_TEXT();
    EXPECT_FALSE(HasMessage(DrainMessages(), "[QT] Can't find all Datareferences of movie"));
    QT_MOVIE_DISPOSE(&back);
    // The next case starts with no allowed folders again, so its first open does not profit from
    // this one.
    MOVIES_SET_ALLOWED_FOLDERS({});
  }
}

TEST_F(QtMovieTest, SavingAMovieOntoItsOwnFileKeepsTheMediaInIt) {
  MOVIES_NEED_TOOLS();
  fsys::path dir = tmp / "plain";
  fsys::create_directories(dir);
  fsys::path own = dir / "own.mov";
  ASSERT_TRUE(make_dv_movie(own));
  // The hashes are taken before the save, because afterwards the original file no longer exists.
  // Its frames live in the very file the save replaces, so they have to be carried over into the
  // new one.
  const std::string want = frame_md5s(own);
  FT_SPEC s = Spec(own);
  QT_MOVIE *m = QT_MOVIE_OPEN(&s, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  ASSERT_TRUE(m);
  QT_MOVIE_TRACK_REMOVE(m, 0x20001, true);
  ASSERT_TRUE(QT_MOVIE_SAVE(m));
  QT_MOVIE_DISPOSE(&m);
  // Three tracks less the sound leave two.
  EXPECT_EQ(movies_test::probe(own, false).size(), 2u) << "video and timecode";
  EXPECT_EQ(frame_md5s(own), want);
}

TEST_F(QtMovieTest, AFlatSaveCopiesTheMediaInSoTheMovieOutlivesItsSources) {
  MOVIES_NEED_TOOLS();
  // A reference movie (into source.mov) flattened elsewhere, then every source deleted.
  fsys::path in = base / "in", out = base / "out";
  fsys::create_directories(in);
  fsys::create_directories(out);
  ASSERT_TRUE(make_dv_movie(in / "source.mov"));
  // Hashed now, as the source is deleted before the flat movie is checked.
  const std::string want = frame_md5s(in / "source.mov");
  FT_SPEC s = Spec(in / "source.mov"), r = Spec(in / "ref.mov");
  QT_MOVIE *m = QT_MOVIE_OPEN(&s, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  ASSERT_TRUE(m);
  QT_MOVIE_SET_NEW_FILE(m, &r);
  ASSERT_TRUE(QT_MOVIE_SAVE(m));
  QT_MOVIE_DISPOSE(&m);
  // This movie has no frames of its own: its references lead to source.mov. Flattening it must
  // therefore fetch the media from another file.
  QT_MOVIE *ref = QT_MOVIE_OPEN(&r, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  ASSERT_TRUE(ref);
  // A file already at the target shows that a flat save replaces it and leaves only the result in
  // the folder.
  vexa_test::write_file(out / "flat.mov", "an older file");
  FT_SPEC f = Spec(out / "flat.mov");
  QT_MOVIE_SET_NEW_FILE(ref, &f);
  ASSERT_TRUE(QT_MOVIE_SAVE_FLAT(ref));
  QT_MOVIE_DISPOSE(&ref);
  EXPECT_GT(fsys::file_size(out / "flat.mov"), fsys::file_size(in / "ref.mov") + 100000) << "the frames are in it";
  EXPECT_EQ(Names(out), std::vector<std::string>{"flat.mov"}) << "no temporary file remains";
  // Both the source and the reference movie go, so the frames decoded below can only come from the
  // flat file itself.
  fsys::remove_all(in);
  EXPECT_EQ(movies_test::probe(out / "flat.mov", false).size(), 3u) << "video, sound and timecode";
  EXPECT_EQ(frame_md5s(out / "flat.mov", false), want);
  FT_SPEC again = Spec(out / "flat.mov");
  u32 flags = 0;
  EXPECT_TRUE(QT_MOVIE_ANALYZE_IS_WRAPPER(&again, &flags, nullptr, nullptr));
  // With the flag clear, the movie refers to no file but itself.
  EXPECT_FALSE(flags & kQT_ANALYZE_REFERS_OTHER);
  // A source whose media is gone does not flatten: false, logged, the old file kept.
  QT_MOVIE *gone = QT_MOVIE_OPEN(&again, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
  ASSERT_TRUE(gone);
  // The movie was opened while its file was there and only then loses it, so the failure comes
  // from copying the media and not from opening.
  fsys::remove(out / "flat.mov");
  vexa_test::write_file(out / "other.mov", "kept");
  FT_SPEC other = Spec(out / "other.mov");
  QT_MOVIE_SET_NEW_FILE(gone, &other);
  // Earlier messages are thrown away, so the error found below was logged by this flatten.
  DrainMessages();
  EXPECT_FALSE(QT_MOVIE_SAVE_FLAT(gone));
  EXPECT_TRUE(HasMessage(DrainMessages(), "[QT] Flatten Error"));
  QT_MOVIE_DISPOSE(&gone);
  EXPECT_EQ(read_file(out / "other.mov"), "kept");
  EXPECT_EQ(Names(out), std::vector<std::string>{"other.mov"});
  // A flat save of no movie answers false, unlike QT_MOVIE_SAVE_EXT, which answers true for null.
  EXPECT_FALSE(QT_MOVIE_SAVE_FLAT(nullptr));
}

TEST_F(QtMovieTest, IncrementalSavesIntoStorageKeepTheFileSize) {
  FT_SPEC f = Item(base, "growing.mov");
  // With the storage flag the movie keeps a storage open on its file from the start, and saves go
  // into it instead of replacing the file.
  QT_MOVIE *m = QT_MOVIE_NEW(&f, kQT_MOVIE_STORAGE);
  ASSERT_TRUE(m);
  ASSERT_TRUE(m->storage);
  movies_test::video_track(m->movie, 25, 10);
  ASSERT_TRUE(QT_MOVIE_SAVE_EXT(m, true));
  // The size after the first save is the measure for the next two. If each save appended another
  // movie header, the file would grow every time.
  const auto first = fsys::file_size(base / "growing.mov");
  EXPECT_TRUE(m->storedOnce);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(QT_MOVIE_SAVE_EXT(m, true));
    EXPECT_EQ(fsys::file_size(base / "growing.mov"), first) << "save " << i + 2;
  }
  QT_MOVIE_DISPOSE(&m);
  // The file is opened afresh from a copy of the spec, to show that what the repeated saves left
  // behind is still a readable movie with its one track.
  FT_SPEC again = f;
  QT_MOVIE *back = QT_MOVIE_OPEN(&again, 0);
  ASSERT_TRUE(back);
  EXPECT_EQ(GetMovieTrackCount(back->movie), 1);
  QT_MOVIE_DISPOSE(&back);
}

TEST_F(QtMovieTest, ASaveOntoAFullDiskAnswersFalseAndKeepsTheOldFile) {
  fsys::path target = base / "kept.mov";
  vexa_test::write_file(target, "the old movie");
  FT_SPEC f = Spec(target);
  QT_MOVIE *m = QT_MOVIE_NEW(&f, 0);
  ASSERT_TRUE(m);
  movies_test::video_track(m->movie, 25, 10);
  DrainMessages();
  FS_SET_FAULT_PROC(gDiskFull);
  // Both ways of saving are tried on the full disk, and neither may touch the old file.
  EXPECT_FALSE(QT_MOVIE_SAVE(m));
  EXPECT_FALSE(QT_MOVIE_SAVE_EXT(m, false));
  FS_SET_FAULT_PROC(nullptr);
  EXPECT_EQ(read_file(target), "the old movie");
  EXPECT_EQ(Names(base), std::vector<std::string>{"kept.mov"}) << "the half-written file is removed";
  auto msgs = DrainMessages();
  // Depending on where the write error strikes, either creating the storage or adding the movie to
  // it reports the failure, so either message will do.
  EXPECT_TRUE(HasMessage(msgs, "[QT] AddMovieToStorage Error") || HasMessage(msgs, "[QT] CreateMovieStorage Error"));
  // Once the disk has room the same record saves over it.
  EXPECT_TRUE(QT_MOVIE_SAVE(m));
  EXPECT_NE(read_file(target), "the old movie");
  EXPECT_EQ(Names(base), std::vector<std::string>{"kept.mov"});
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtMovieTest, AnAliasOutsideTheAllowedFoldersIsRefusedLoggedAndNotOpened) {
  MOVIES_NEED_TOOLS();
  fsys::path outside = tmp / "outside", drop = base / "drop";
  fsys::create_directories(outside);
  fsys::create_directories(drop);
  fsys::path secret = outside / "secret.mov", ref = drop / "crafted.mov";
  ASSERT_TRUE(make_dv_movie(secret));
  {
    // The block closes the source movie before the reference is opened, so the later open has to
    // find the media through the stored aliases.
    movies_test::MovieOwner src(movies_test::open_movie(secret));
    ASSERT_TRUE(src.m);
    ASSERT_EQ(movies_test::save_movie(src, ref), noErr) << "a reference movie whose aliases name the secret";
  }
  FT_SPEC r = Spec(ref);
  // The same file is opened under both settings, so the list of allowed folders is the only
  // difference between the two outcomes.
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed" : "refused");
    MOVIES_SET_ALLOWED_FOLDERS(allowed ? std::vector<std::string>{outside.string()} : std::vector<std::string>{});
    DrainMessages();
    QT_MOVIE *m = QT_MOVIE_OPEN(&r, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
    ASSERT_TRUE(m) << "a movie with unresolved references still opens";
    auto msgs = DrainMessages();
    EXPECT_EQ(HasMessage(msgs, "[QT] Can't find all Datareferences of movie"), !allowed);
    bool refused = false;
    // The refusal must carry the name of the movie being opened as its place, so the log tells
    // which file asked for the reference.
    for (auto &msg : msgs) refused |= msg.text == "[QT] Data reference outside the allowed folders refused" && msg.where == "crafted.mov";
    EXPECT_EQ(refused, !allowed);
    Media video = GetTrackMedia(GetMovieIndTrack(m->movie, 1));
    HandleOwner data(NewHandle(0));
    s32 size = 0;
    // Asks for one sample from the start of the video. This tests the data itself: a logged
    // refusal would mean little if the frames could still be read.
    OSErr err = GetMediaSample(video, data, 0, &size, 0, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr);
    if (allowed) {
      EXPECT_EQ(err, noErr);
    } else {
      EXPECT_NE(err, noErr) << "the secret's frames are not read";
    }
    QT_MOVIE_DISPOSE(&m);
  }
}

TEST_F(QtMovieTest, OpeningFlagsAndFailures) {
  // In QuickTime's flags 1 makes the movie active, 2 leaves references unresolved and 4 asks no
  // questions. No flags give all three, which is 7; the two bits of 0xC00 take away the first two
  // and leave 4.
  EXPECT_EQ(_QT_MOVIE_NEW_MOVIE_FLAGS(0xC00), newMovieDontAskUnresolvedDataRefs);
  EXPECT_EQ(_QT_MOVIE_NEW_MOVIE_FLAGS(0), 7);
  fsys::path empty = base / "empty.mov";
  // An empty file exists but holds no movie, so the open gets as far as reading it and then
  // answers null with a message.
  vexa_test::write_file(empty, "");
  FT_SPEC e = Spec(empty);
  DrainMessages();
  EXPECT_EQ(QT_MOVIE_OPEN(&e, 0), nullptr);
  auto msgs = DrainMessages();
  ASSERT_TRUE(HasMessage(msgs, "[QT] QT_MOVIE_OPEN Failed..."));
  // Opening for sound needs QuickTime 4. With the flag cleared the open is refused with a message
  // of its own.
  gQTVARS.quickTime4 = 0;
  EXPECT_EQ(QT_MOVIE_OPEN(&e, kQT_MOVIE_OPEN_SOUND), nullptr);
  EXPECT_TRUE(HasMessage(DrainMessages(), "QuickTime 4 or greater is not installed..."));
  gQTVARS.quickTime4 = 1;
  // While the player is not started, neither a new movie nor an open gives a record. The flag is
  // set back for the calls that follow.
  gQTVARS.started = 0;
  EXPECT_EQ(QT_MOVIE_NEW(&e, 0), nullptr);
  EXPECT_EQ(QT_MOVIE_OPEN(&e, 0), nullptr);
  gQTVARS.started = 1;
  QT_MOVIE *none = nullptr;
  // Disposing of a null pointer or of a pointer to null counts as done, so callers can clean up
  // without checking first.
  EXPECT_TRUE(QT_MOVIE_DISPOSE(nullptr));
  EXPECT_TRUE(QT_MOVIE_DISPOSE(&none));
  EXPECT_TRUE(QT_MOVIE_SAVE_EXT(nullptr, false));
}

TEST_F(QtMovieTest, AReferenceMovieWhoseMediaIsMissingOpensAndSaysSo) {
  fsys::path media = base / "media.dv", ref = base / "ref.mov";
  // The content is no real DV: the file only has to exist while the alias to it is made, as no
  // frame is ever decoded.
  vexa_test::write_file(media, std::string(1000, 'x'));
  {
    movies_test::MovieOwner mv(NewMovie(0));
    HandleOwner alias(movies_test::alias_of(media));
    movies_test::video_track(mv, 25, 5, alias);
    ASSERT_EQ(movies_test::save_movie(mv, ref), noErr);
  }
  // Removed after the save, so the reference movie is sound in itself and only its target is
  // missing.
  fsys::remove(media);
  FT_SPEC r = Spec(ref);
  DrainMessages();
  QT_MOVIE *m = QT_MOVIE_OPEN(&r, kQT_MOVIE_OPEN_RESOLVE);
  ASSERT_TRUE(m);
  auto msgs = DrainMessages();
  EXPECT_TRUE(HasMessage(msgs, "[QT] Can't find all Datareferences of movie"));
  EXPECT_FALSE(HasMessage(msgs, "[QT] Data reference outside the allowed folders refused")) << "missing, not refused";
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtMovieTest, AMovieMadeInMemorySavesAtItsSpecAndTimecodeConverts) {
  FT_SPEC f = Item(base, "made.mov");
  QT_MOVIE *m = QT_MOVIE_NEW(&f, 0);
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->storage);
  movies_test::video_track(m->movie, 25, 3);
  ASSERT_TRUE(QT_MOVIE_SAVE(m));
  EXPECT_TRUE(fsys::exists(base / "made.mov"));
  SetMovieTimeScale(m->movie, 600);
  // 25 frames in the 25-frame format are one second, which is 600 units of the movie's time scale.
  EXPECT_EQ(_QT_MOVIE_TC2MOVIETIME(m->movie, 25, nullptr), 600);
  // Two seconds, so 2 * 600 = 1200; the frame count of 0 passed beside it has no effect.
  SMPTE_TIME one{0, 0, 2, 0};
  EXPECT_EQ(_QT_MOVIE_TC2MOVIETIME(m->movie, 0, &one), 1200) << "a position replaces the frames";
  QT_MOVIE_DISPOSE(&m);
}

TEST_F(QtMovieTest, TrackIdsCountWithinTheirKind) {
  struct Lookup {
    std::vector<OSType> tracks;
    u32 id;
    s16 position;
  };
  // A number counts only tracks of its own kind: 0x10002 is the second video track, which lies
  // third among video, sound, video, sound. The m2v track counts as video, and a lone MPEG track
  // also answers to a sound id. Position 0 means not found, as for a second timecode track where
  // there is one, or for the number 0.
  const Lookup lookups[] = {
      {.tracks = {vide, soun, vide, soun}, .id = 0x10002, .position = 3},
      {.tracks = {vide, soun, vide, soun}, .id = 0x20002, .position = 4},
      {.tracks = {vide, m2v}, .id = 0x10002, .position = 2},
      {.tracks = {mpeg}, .id = 0x20001, .position = 1},
      {.tracks = {vide, tmcd}, .id = 0x60001, .position = 2},
      {.tracks = {vide, tmcd}, .id = 0x60002, .position = 0},
      {.tracks = {soun, soun}, .id = 0x20000, .position = 0},
  };
  for (const Lookup &l : lookups) {
    SCOPED_TRACE(testing::Message() << std::hex << l.id);
    QT_MOVIE *m = WithTracks(l.tracks);
    // The lookup gives its answer three ways, as index, track and platform track ID, and the
    // checks below hold them against each other.
    Track t = nullptr;
    u32 pid = 0;
    EXPECT_EQ(_QT_MOVIE_TRACKID_2_INDEX(m, l.id, &t, &pid), l.position);
    if (l.position) {
      EXPECT_EQ(t, GetMovieIndTrack(m->movie, l.position));
      EXPECT_EQ(pid, u32(GetTrackID(t)));
      // The way back gives the id that was looked up, even for the MPEG track found under a sound
      // id.
      EXPECT_EQ(_QT_MOVIE_TRACK_2_TRACKID(m, t, 0), l.id == 0x60001 ? 0x60001u : l.id);
      // The reverse lookup accepts either the track or, with a null track, its platform ID, and
      // both must lead to the same id.
      EXPECT_EQ(_QT_MOVIE_TRACK_2_TRACKID(m, nullptr, pid), _QT_MOVIE_TRACK_2_TRACKID(m, t, 0));
    }
    QT_MOVIE_DISPOSE(&m);
  }
}

TEST_F(QtMovieTest, RemovingTracksGoesByTheRemovalClasses) {
  // One removal: the tracks at first, the id and whether the whole kind goes, then the media types
  // that must remain, in order.
  struct Removal {
    std::vector<OSType> tracks;
    u32 id;
    bool all;
    std::vector<OSType> left;
  };
  // Removal sorts tracks differently from lookup. 0x10002 finds an m2v track above but removes
  // nothing here, and an MPEG track goes under a video id but not under a sound id. With all set
  // the number does not matter, so 0x20000 clears the sound. A single timecode removal takes one
  // track even for number 5, and kind 3 matches nothing.
  const Removal removals[] = {
      {.tracks = {vide, m2v}, .id = 0x10002, .all = false, .left = {vide, m2v}},
      {.tracks = {mpeg}, .id = 0x20001, .all = true, .left = {mpeg}},
      {.tracks = {mpeg}, .id = 0x10001, .all = false, .left = {}},
      {.tracks = {soun, vide, soun}, .id = 0x20001, .all = true, .left = {vide}},
      {.tracks = {vide, tmcd, tmcd}, .id = 0x60005, .all = false, .left = {vide, tmcd}},
      {.tracks = {soun, vide, soun}, .id = 0x20000, .all = true, .left = {vide}},
      {.tracks = {soun, vide, soun}, .id = 0x20002, .all = false, .left = {soun, vide}},
      {.tracks = {soun, vide}, .id = 0x30001, .all = true, .left = {soun, vide}},
  };
  for (const Removal &r : removals) {
    SCOPED_TRACE(testing::Message() << std::hex << r.id << (r.all ? " all" : " single"));
    QT_MOVIE *m = WithTracks(r.tracks);
    // The answer is true even when no track matched, so only the list of remaining tracks shows
    // what happened. Just the null movie gives false.
    EXPECT_TRUE(QT_MOVIE_TRACK_REMOVE(m, r.id, r.all));
    EXPECT_EQ(media_types(m->movie), r.left);
    QT_MOVIE_DISPOSE(&m);
  }
  EXPECT_FALSE(QT_MOVIE_TRACK_REMOVE(nullptr, 0x10001, true));
}

TEST_F(QtMovieTest, AProxyTrackIsShownInsteadOfItsTrackWhenAsked) {
  FT_SPEC f = Item(base, "proxied.mov");
  {
    QT_MOVIE *m = WithTracks({VideoMediaType, VideoMediaType});
    movies_test::video_track(m->movie, 25, 2);  // media with samples, so both tracks are written
    // Ids are counted anew after each removal, so removing 0x10001 twice takes both empty tracks
    // and leaves the one with samples. Another is added after that, which makes two video tracks
    // that can both be written.
    QT_MOVIE_TRACK_REMOVE(m, 0x10001, false);
    QT_MOVIE_TRACK_REMOVE(m, 0x10001, false);
    movies_test::video_track(m->movie, 25, 2);
    Track proxy = GetMovieIndTrack(m->movie, 2);
    u8 of[4];
    // A proxy names the track it stands for by that track's id, stored big-endian in its own user
    // data: here the bytes 0, 1, 0, 1 on the second track, pointing at the first.
    bytes::put_u32_be(of, 0x10001);
    ASSERT_EQ(SetUserDataItem(GetTrackUserData(proxy), of, 4, kQT_PROXY_USER_DATA, 1), noErr);
    // The proxy can be looked up by the id of its original or by a track. Given the proxy itself
    // the answer is null, so a search does not go round in circles.
    EXPECT_EQ(_QT_MOVIE_FIND_PROXY_TRACK(m, nullptr, 0x10001, false, false), proxy);
    EXPECT_EQ(_QT_MOVIE_FIND_PROXY_TRACK(m, proxy, 0, false, false), nullptr) << "the proxy has no proxy";
    // The record was made for tracks.mov, so the save has to be pointed at the file that is opened
    // below.
    QT_MOVIE_SET_NEW_FILE(m, &f);
    ASSERT_TRUE(QT_MOVIE_SAVE(m));
    QT_MOVIE_DISPOSE(&m);
  }
  for (bool proxies : {true, false}) {
    QT_MOVIE *m = QT_MOVIE_OPEN(&f, proxies ? u32(kQT_MOVIE_OPEN_PROXIES) : 0u);
    ASSERT_TRUE(m);
    // Selecting without proxies is asked for explicitly here. With the proxies flag the open alone
    // must have made the choice.
    if (!proxies) _QT_MOVIE_SELECT_TRACKS(m, false);
    ASSERT_EQ(GetMovieTrackCount(m->movie), 2);
    // Exactly one of the pair is enabled in each case, so the original and its proxy are not shown
    // together.
    EXPECT_EQ(GetTrackEnabled(GetMovieIndTrack(m->movie, 1)), !proxies);
    EXPECT_EQ(GetTrackEnabled(GetMovieIndTrack(m->movie, 2)), proxies);
    QT_MOVIE_DISPOSE(&m);
  }
}

TEST_F(QtMovieTest, OpeningForSoundEnablesSoundTracksAndMetersOnlyTheSoundMedia) {
  FT_SPEC f = Item(base, "sound.mov");
  {
    QT_MOVIE *m = WithTracks({});
    movies_test::video_track(m->movie, 25, 2);
    // The music track is added before the sound track, so code that simply took the first audible
    // track as the sound track would fail below.
    for (OSType t : {MusicMediaType, SoundMediaType}) {
      // 256 is full volume, as track volumes are 8.8 fixed point.
      Media md = NewTrackMedia(NewMovieTrack(m->movie, 0, 0, 256), t, 48000, nullptr, 0);
      HandleOwner desc(movies_test::sound_desc(2, false));
      // The samples are only references into data that is not there, which will do since nothing
      // is played: 1200 samples in 4800 bytes, 4 bytes each, lasting 1/40 second at 48000 a
      // second.
      ASSERT_EQ(AddMediaSampleReference(md, 0, 4800, 1, desc, 1200, 0, nullptr), noErr);
      ASSERT_EQ(InsertMediaIntoTrack(GetMediaTrack(md), 0, 0, GetMediaDuration(md), kMOVIES_FIXED_ONE), noErr);
    }
    QT_MOVIE_SET_NEW_FILE(m, &f);
    ASSERT_TRUE(QT_MOVIE_SAVE(m));
    QT_MOVIE_DISPOSE(&m);
  }
  QT_MOVIE *m = QT_MOVIE_OPEN(&f, kQT_MOVIE_OPEN_SOUND);
  ASSERT_TRUE(m);
  ASSERT_EQ(media_types(m->movie), (std::vector<OSType>{VideoMediaType, MusicMediaType, SoundMediaType}));
  EXPECT_FALSE(GetTrackEnabled(GetMovieIndTrack(m->movie, 1)));
  EXPECT_TRUE(GetTrackEnabled(GetMovieIndTrack(m->movie, 2)));
  EXPECT_TRUE(GetTrackEnabled(GetMovieIndTrack(m->movie, 3)));
  // Both audible tracks are enabled, but the player keeps the one with sound media, the third, as
  // its sound track.
  EXPECT_EQ(m->soundTrack, GetMovieIndTrack(m->movie, 3));
  // Each variable starts as the opposite of what is expected, so a query that leaves it unset
  // fails the check.
  Boolean music = true, sound = false;
  MediaGetSoundLevelMeteringEnabled(GetMediaHandler(GetTrackMedia(GetMovieIndTrack(m->movie, 2))), &music);
  MediaGetSoundLevelMeteringEnabled(m->soundHandler, &sound);
  EXPECT_FALSE(music);
  EXPECT_TRUE(sound);
  QT_MOVIE_DISPOSE(&m);
}

}  // namespace
