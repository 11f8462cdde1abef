// Outputs of the task pipeline beyond a copy, in the process, on the test clock: a dropped
// folder's movies and DV clips wrapped into one movie, or the wrap an error that moves
// nothing, and a wrapped folder not wrapped again; a movie made a reference movie to its clip
// moved into media.dir, or re-saved self-contained; a split clip joined with its audio files in
// the destination, or every file put back.
#include "pipeline_fixture.h"

namespace {

using namespace pipeline_test;

// ---- folder wrap ----------------------------------------------------------------------------

class FolderWrap : public Pipeline {
 protected:
  fs::path reel;
  // A small DV movie of the given frames, made once.
  static fs::path SmallMovie(int frames) {
    fs::path p = media_test::fixture_dir() / ("wrap_" + std::to_string(frames) + ".mov");
    return media_test::make_once(p, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-frames:v",
                                     std::to_string(frames), "-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-f", "mov",
                                     "-y"})
               ? p
               : fs::path();
  }
  void SetUp() override {
    Pipeline::SetUp();
    if (IsSkipped()) return;
    reel = drop / "reel";
    fs::create_directories(reel);
    QT_INIT();
  }
  void TearDown() override {
    _QT_TEST_RESET();
    Pipeline::TearDown();
  }
  // The folder's task is known by the folder's directory id: a reference into the list would
  // outlive a task that an earlier failure left or removed.
  s32 DropFolder() {
    FT_SPEC f = Folder(reel);
    EXPECT_TRUE(_VEXA_RLN_ADD_FOLDER(&f, 0, 7));
    return f.parID;
  }
  RLN_TASK *Task(s32 id) {
    for (RLN_TASK &t : gRLNDATA->tasks)
      if (t.source.parID == id) return &t;
    return nullptr;
  }
  // Passes until the folder's task is finished or in error; fails when there is no such task.
  ::testing::AssertionResult Finish(s32 id) {
    auto done = [&] {
      const RLN_TASK *t = Task(id);
      return !t || (t->flags & kRLN_TASK_FINISHED) || t->state == kRLN_STATE_ERROR;
    };
    ::testing::AssertionResult r =
        vexa_test::WaitFor("the folder-wrap task to finish or stop", done, [&] { Pass(); });
    const RLN_TASK *t = Task(id);
    if (!t) return ::testing::AssertionFailure() << "the folder's task is not in the list\n" << Logs();
    return r << " in state " << t->state << ", states so far " << Joined(states) << "\n" << Logs();
  }
};

TEST_F(FolderWrap, MoviesOfTheFolderBecomeOneMovieInNameOrderMovedIntoDestinationOne) {
  const fs::path one = SmallMovie(10), two = SmallMovie(15);
  ASSERT_FALSE(one.empty() || two.empty());
  fs::copy_file(two, reel / "b.mov");
  fs::copy_file(one, reel / "a.mov");
  vexa_test::write_file(reel / "notes.txt", "not a movie");
  vexa_test::write_file(reel / ".hidden.mov", "skipped");
  AddPreset(0, kRLN_CONTAINER_FOLDER_WRAP);
  const s32 id = DropFolder();
  ASSERT_TRUE(Finish(id));
  RLN_TASK &t = *Task(id);
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_EQ(states, (States{0, 14, 11})) << Logs();
  const DEF_DATADESCRIPTION &desc = t.resultDesc;
  EXPECT_EQ(desc.frames, 25u) << "the summed duration";
  EXPECT_TRUE(t.flags & kRLN_TASK_FOLDER_MOVED);
  EXPECT_FALSE(fs::exists(drop / "reel.mov"));
  ASSERT_TRUE(fs::exists(dest1 / "reel.mov"));
  // ffprobe reads the movie's tracks; it follows one data reference a track, so the frames
  // are counted from the sample tables rather than decoded from the two files.
  const std::vector<movies_test::Stream> streams = movies_test::probe(dest1 / "reel.mov", false);
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].type, "video");
  EXPECT_EQ(streams[0].headerFrames, 25) << "a.mov's 10 frames then b.mov's 15";
  EXPECT_NEAR(streams[0].duration, 1.0, 0.01);
  EXPECT_TRUE(fs::exists(reel / "a.mov") && fs::exists(reel / "b.mov")) << "the wrap refers to them";
  // Finished like any Done task: it leaves the list after its expiry.
  QXT_TIME later = t.expiry;
  QXT_ADD_SECONDS(&later, 1);
  EXPECT_TRUE(_VEXA_RLN_EXPIRE_TASKS(&later));
  EXPECT_TRUE(gRLNDATA->tasks.empty());
}

// A wrapped folder stays (its movie refers to the clips in it) and the scan finds it again
// once its task has left: it is not wrapped again while its movie beside it refers into it,
// or its movie moved into destination 1 is not older than the folder's last change.
TEST_F(FolderWrap, AWrappedFolderIsNotOfferedAgainUnlessItChangedSince) {
  const fs::path one = SmallMovie(10);
  ASSERT_FALSE(one.empty());
  fs::copy_file(one, reel / "a.mov");
  AddPreset(0, kRLN_CONTAINER_FOLDER_WRAP);
  const s32 id = DropFolder();
  ASSERT_TRUE(Finish(id));
  RLN_TASK &t = *Task(id);
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  ASSERT_TRUE(fs::exists(dest1 / "reel.mov"));
  QXT_TIME later = t.expiry;
  QXT_ADD_SECONDS(&later, 1);
  ASSERT_TRUE(_VEXA_RLN_EXPIRE_TASKS(&later));
  ASSERT_TRUE(gRLNDATA->tasks.empty());
  FT_SPEC f = Folder(reel);
  EXPECT_FALSE(_VEXA_RLN_ADD_FOLDER(&f, 0, 7)) << "moved into destination 1: wrapped";
  // Changed after its movie was made, it is offered (and its wrap then says why).
  const auto made = fs::last_write_time(dest1 / "reel.mov");
  fs::last_write_time(reel, made + std::chrono::seconds(5));
  EXPECT_TRUE(_VEXA_RLN_ADD_FOLDER(&f, 0, 7));
  gRLNDATA->tasks.clear();
  // Its movie beside it (a preset that registers keeps it there) refers into it, changed or not.
  fs::rename(dest1 / "reel.mov", drop / "reel.mov");
  EXPECT_FALSE(_VEXA_RLN_ADD_FOLDER(&f, 0, 7)) << "its movie beside it: wrapped";
  // Someone else's movie of that name does not keep the folder out: its wrap is the error.
  vexa_test::write_file(drop / "reel.mov", "someone else's movie");
  EXPECT_TRUE(_VEXA_RLN_ADD_FOLDER(&f, 0, 7));
  gRLNDATA->tasks.clear();
  // Without any movie of its name it is a new folder.
  fs::remove(drop / "reel.mov");
  EXPECT_TRUE(_VEXA_RLN_ADD_FOLDER(&f, 0, 7));
}

TEST_F(FolderWrap, AnExistingMovieOrAFolderWithoutMoviesIsAnErrorAndNothingMoves) {
  const fs::path one = SmallMovie(10);
  ASSERT_FALSE(one.empty());
  struct Case {
    const char *what;
    bool existing;  // a "reel.mov" already in the drop folder
    bool movie;     // a movie inside the folder
    std::string line;
  } cases[] = {
      {"existing movie", true, true, "Destination Allready Exists"},
      {"no movie in the folder", false, false, "Folder Wrap Found No Movies"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fs::remove_all(drop);
    fs::create_directories(reel);
    if (c.movie) fs::copy_file(one, reel / "a.mov");
    vexa_test::write_file(reel / "notes.txt", "not a movie");
    if (c.existing) vexa_test::write_file(drop / "reel.mov", "someone else's movie");
    AddPreset(0, kRLN_CONTAINER_FOLDER_WRAP);
    const s32 id = DropFolder();
    ASSERT_TRUE(Finish(id));
    RLN_TASK &t = *Task(id);
    EXPECT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
    EXPECT_TRUE(Logged(c.line)) << Logs();
    EXPECT_TRUE(fs::is_empty(dest1)) << "nothing moved into destination 1";
    EXPECT_EQ(fs::exists(drop / "reel.mov"), c.existing) << "no partial movie left";
    if (c.existing) { EXPECT_EQ(vexa_test::read_file(drop / "reel.mov"), "someone else's movie"); }
  }
}

// A movie of the folder that does not open is waited for while it may still be arriving, and
// is an error naming it once it has been quiet for the quiet time.
TEST_F(FolderWrap, AMovieThatDoesNotOpenIsAnErrorOnceQuiet) {
  const fs::path one = SmallMovie(10);
  ASSERT_FALSE(one.empty());
  const std::string whole = vexa_test::read_file(one);
  struct Case {
    const char *what;
    s64 changed;  // the damaged movie's modification date (seconds since 1904)
    u16 state;
    const char *line;
  } cases[] = {
      {"quiet for an hour", fsobj_test::kT0_1904 - 3600, kRLN_STATE_ERROR, "Folder Wrap Movie Does Not Open"},
      {"written just now", fsobj_test::kT0_1904 + 100000, kRLN_STATE_CHECKING_SIZE, "Folder Wrap Waits for a Movie"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    fs::remove_all(drop);
    fs::create_directories(reel);
    fs::copy_file(one, reel / "a.mov");
    vexa_test::write_file(reel / "b.mov", whole.substr(0, whole.size() / 2));
    fsobj_test::SetDates(reel / "b.mov", c.changed, c.changed);
    AddPreset(0, kRLN_CONTAINER_FOLDER_WRAP);
    const s32 id = DropFolder();
    ASSERT_TRUE(vexa_test::WaitFor("the wrap's first attempt", [&] { return Logged(c.line); }, [&] { Pass(); }))
        << Logs();
    RLN_TASK *t = Task(id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->state, c.state) << Logs();
    bool named = false;
    for (const Message &m : log) named |= m.text == c.line && m.where.find("b.mov") != std::string::npos;
    EXPECT_TRUE(named) << "the line names the movie\n" << Logs();
    EXPECT_FALSE(fs::exists(drop / "reel.mov")) << "no partial movie left";
    EXPECT_TRUE(fs::is_empty(dest1));
  }
}

// ---- movie outputs: the media.dir reference movie and the re-save ------------------------

namespace {

int gFailRenamesInDest1(u32 op, const char *path) {
  return op == kFS_FAULT_RENAME && path && std::string(path).find("/dest1/") != std::string::npos ? EXDEV : 0;
}

class MovieOutputs : public FolderWrap {
 protected:
  fs::path movie;  // a DV movie of 10 frames
  std::string bytes;
  void SetUp() override {
    FolderWrap::SetUp();
    if (IsSkipped()) return;
    movie = SmallMovie(10);
    ASSERT_FALSE(movie.empty());
    bytes = vexa_test::read_file(movie);
  }
  void TearDown() override {
    FS_SET_FAULT_PROC(nullptr);
    FolderWrap::TearDown();
  }
  // ffprobe's decoded frames of the movie, following only references relative to it.
  static long Decoded(const fs::path &p) {
    const std::vector<movies_test::Stream> streams = movies_test::probe(p, true, false);
    return streams.size() == 1 && streams[0].type == "video" ? streams[0].frames : -1;
  }
  // No tasks or presets, an empty drop folder and destination 1 with an empty media.dir.
  void Fresh() {
    gRLNDATA->tasks.clear();
    gRLNDATA->presets.clear();
    log.clear();
    for (const fs::path &d : {drop, dest1}) fs::remove_all(d), fs::create_directories(d);
    fs::create_directories(dest1 / "media.dir");
  }
  // A reference movie at `at` to the movie file `to`, as another task left it.
  void ReferenceMovie(const fs::path &to, const fs::path &at) {
    FT_SPEC s = Spec(to), r = Spec(at);
    QT_MOVIE *m = QT_MOVIE_OPEN(&s, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE);
    ASSERT_TRUE(m);
    QT_MOVIE_SET_NEW_FILE(m, &r);
    ASSERT_TRUE(QT_MOVIE_SAVE(m));
    QT_MOVIE_DISPOSE(&m);
  }
};

TEST_F(MovieOutputs, TheClipMovesIntoMediaDirAndAReferenceMovieToItIsTheDestination) {
  fs::create_directories(dest1 / "media.dir");
  AddPreset(0, kRLN_CONTAINER_MEDIA_DIR);
  RLN_TASK &t = Drop("clip.mov", bytes);
  ASSERT_TRUE(Settle(t)) << Logs();
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_EQ(states, (States{0, 1, 2, 3, 7, 11})) << Logs();  // the movie is made inside the step
  EXPECT_EQ(vexa_test::read_file(dest1 / "media.dir" / "clip.mov"), bytes) << "moved whole";
  EXPECT_LT(fs::file_size(dest1 / "clip.mov"), 64u * 1024) << "a reference movie";
  EXPECT_EQ(Decoded(dest1 / "clip.mov"), 10) << "ffprobe follows the reference into media.dir";
  const DEF_DATADESCRIPTION &desc = t.resultDesc;
  EXPECT_EQ(desc.frames, 10u);
  // The clean-up leaves the moved clip: it is the movie's media.
  EXPECT_FALSE(fs::exists(drop / "clip.mov"));
  EXPECT_TRUE(Logged("Source Kept as the Reference Movie's Media")) << Logs();
  EXPECT_EQ(P(t.source.name), "clip.mov");
  EXPECT_TRUE(t.flags & kRLN_TASK_IN_MEDIA_DIR);
}

TEST_F(MovieOutputs, ARawDvClipInMediaDirIsTheMediaOfAMovieNamedLikeIt) {
  fs::create_directories(dest1 / "media.dir");
  AddPreset(0, kRLN_CONTAINER_MEDIA_DIR);
  RLN_TASK &t = Drop("clip.dv", dv);
  ASSERT_TRUE(Settle(t)) << Logs();
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_TRUE(vexa_test::read_file(dest1 / "media.dir" / "clip.dv") == dv) << "moved whole";
  EXPECT_LT(fs::file_size(dest1 / "clip.mov"), 64u * 1024) << "a reference movie";
  const std::vector<movies_test::Stream> streams = movies_test::probe(dest1 / "clip.mov", true, false);
  ASSERT_EQ(streams.size(), 2u) << "the picture and the DV sound";
  for (const movies_test::Stream &st : streams)
    if (st.type == "video") { EXPECT_EQ(st.frames, long(dv.size() / kDV_STD_FRAME_BYTES_50)) << "every frame"; }
  EXPECT_FALSE(fs::exists(drop / "clip.dv"));
}

TEST_F(MovieOutputs, AClipOfThatNameInMediaDirGoesOnlyWhenNoOtherMovieUsesIt) {
  struct Case {
    const char *what;
    bool used;  // another reference movie in the destination folder uses media.dir's clip
    u16 state;
    std::string line;
  } cases[] = {
      {"an unused clip is replaced", false, kRLN_STATE_DONE, "media.dir Holds a Clip of That Name, Deleting"},
      {"a used clip is kept", true, kRLN_STATE_ERROR, "media.dir Holds a Clip of That Name Used by Another Movie"},
  };
  const std::string older = vexa_test::read_file(SmallMovie(15));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    vexa_test::write_file(dest1 / "media.dir" / "clip.mov", older);
    if (c.used) ReferenceMovie(dest1 / "media.dir" / "clip.mov", dest1 / "clip001.mov");
    AddPreset(0, kRLN_CONTAINER_MEDIA_DIR);
    RLN_TASK &t = Drop("clip.mov", bytes);
    ASSERT_TRUE(Settle(t)) << Logs();
    EXPECT_EQ(t.state, c.state) << Logs();
    EXPECT_TRUE(Logged(c.line)) << Logs();
    if (c.used) {
      EXPECT_EQ(vexa_test::read_file(dest1 / "media.dir" / "clip.mov"), older);
      EXPECT_EQ(Decoded(dest1 / "clip001.mov"), 15) << "the other movie still plays";
      EXPECT_EQ(vexa_test::read_file(drop / "clip.mov"), bytes) << "the source stays";
      EXPECT_FALSE(fs::exists(dest1 / "clip.mov"));
    } else {
      EXPECT_EQ(vexa_test::read_file(dest1 / "media.dir" / "clip.mov"), bytes);
      EXPECT_EQ(Decoded(dest1 / "clip.mov"), 10);
    }
  }
}

// Folder 2 gets the media.dir movie self-contained: it plays with folder 1 gone.
TEST_F(MovieOutputs, ASecondFolderGetsTheMovieWithItsMediaInIt) {
  fs::create_directories(dest1 / "media.dir");
  fs::create_directories(dest2 / "media.dir");
  AddPreset(0, kRLN_CONTAINER_MEDIA_DIR, true);
  RLN_TASK &t = Drop("clip.mov", bytes);
  ASSERT_TRUE(Settle(t)) << Logs();
  EXPECT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_FALSE(Logged("Destination File to Backup Failed")) << Logs();
  EXPECT_EQ(vexa_test::read_file(dest1 / "media.dir" / "clip.mov"), bytes);
  EXPECT_EQ(Decoded(dest1 / "clip.mov"), 10) << "folder 1's movie keeps its media";
  EXPECT_TRUE(fs::is_empty(dest2 / "media.dir"));
  fs::remove_all(dest1);
  EXPECT_EQ(Decoded(dest2 / "clip.mov"), 10) << "folder 2's movie needs nothing of folder 1";
}

TEST_F(MovieOutputs, AReSavedMovieHoldsItsMediaAndPlaysAfterTheSourceIsGone) {
  // The source is itself a reference movie: the re-save must not lean on what it points to.
  fs::create_directories(drop / "media");
  fs::copy_file(movie, drop / "media" / "clip.mov");
  ReferenceMovie(drop / "media" / "clip.mov", base / "ref.mov");
  AddPreset(kRLN_OPT_RESAVE_MOVIE, kRLN_CONTAINER_COPY);
  RLN_TASK &t = Drop("clip.mov", vexa_test::read_file(base / "ref.mov"));
  ASSERT_TRUE(Settle(t)) << Logs();
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_EQ(states, (States{0, 1, 2, 3, 7, 11})) << Logs();
  EXPECT_FALSE(fs::exists(drop / "clip.mov")) << "cleaned up";
  fs::remove_all(drop / "media");
  EXPECT_EQ(Decoded(dest1 / "clip.mov"), 10) << "the frames are in the re-saved movie";
  FT_SPEC f = Spec(dest1 / "clip.mov");
  u32 flags = 0;
  EXPECT_TRUE(QT_MOVIE_ANALYZE_IS_WRAPPER(&f, &flags, nullptr, nullptr));
  EXPECT_FALSE(flags & kQT_ANALYZE_REFERS_OTHER);
}

TEST_F(MovieOutputs, AFailedReSaveOrReferenceMovieIsAnErrorThatKeepsTheSource) {
  struct Case {
    const char *what;
    u32 container, options;
    std::string line;
  } cases[] = {
      {"re-save", kRLN_CONTAINER_COPY, kRLN_OPT_RESAVE_MOVIE, "Movie Re-save Failed"},
      {"media.dir", kRLN_CONTAINER_MEDIA_DIR, 0, "media.dir Reference Movie Not Saved"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    AddPreset(c.options, c.container);
    RLN_TASK &t = Drop("clip.mov", bytes);
    FS_SET_FAULT_PROC(gFailRenamesInDest1);  // the written movie cannot be put in place
    ASSERT_TRUE(Settle(t)) << Logs();
    FS_SET_FAULT_PROC(nullptr);
    EXPECT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
    EXPECT_TRUE(Logged(c.line)) << Logs();
    EXPECT_FALSE(fs::exists(dest1 / "clip.mov"));
    // Nothing lost: the clip is where the task names it.
    std::string path;
    ASSERT_TRUE(FT_SPEC_TO_UNIX_PATH(&t.source, path));
    EXPECT_EQ(vexa_test::read_file(path), bytes);
  }
}

}  // namespace
TEST_F(FolderWrap, DvClipsAndMoviesOfAFolderWrapIntoOneMovieWithTheSoundInPlace) {
  const fs::path movie = SmallMovie(10);
  ASSERT_FALSE(movie.empty());
  const s32 clip = s32(dv.size() / 144000);
  vexa_test::write_file(reel / "a.dv", dv);
  fs::copy_file(movie, reel / "b.mov");
  vexa_test::write_file(reel / "c.dv", dv);
  AddPreset(0, kRLN_CONTAINER_FOLDER_WRAP);
  const s32 id = DropFolder();
  ASSERT_TRUE(Finish(id));
  RLN_TASK &t = *Task(id);
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  const DEF_DATADESCRIPTION &desc = t.resultDesc;
  EXPECT_EQ(desc.frames, u32(2 * clip + 10)) << "the summed duration";
  const fs::path wrap = dest1 / "reel.mov";
  ASSERT_TRUE(fs::exists(wrap));
  EXPECT_LT(fs::file_size(wrap), 16384u) << "a reference movie: the clips stay where they are";
  const std::vector<movies_test::Stream> streams = movies_test::probe(wrap, false);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].codec, "dvvideo");
  EXPECT_EQ(streams[0].headerFrames, 2 * clip + 10);
  EXPECT_EQ(streams[1].type, "audio");
  // The clips' sound plays with their pictures: silent while the movie without sound plays.
  FT_SPEC w = Item(dest1, "reel.mov");
  QT_MOVIE *m = QT_MOVIE_OPEN(&w, kQT_MOVIE_OPEN_INACTIVE);
  ASSERT_TRUE(m);
  Track sound = nullptr;
  ASSERT_TRUE(_QT_MOVIE_TRACKID_2_INDEX(m, (kQT_TRACK_SOUND << 16) | 1, &sound, nullptr));
  const TimeScale scale = GetMovieTimeScale(m->movie);
  const TimeValue frame = scale / 25;
  EXPECT_GE(TrackTimeToMediaTime(frame * (clip - 1), sound), 0) << "a.dv's sound";
  EXPECT_EQ(TrackTimeToMediaTime(frame * (clip + 5), sound), -1) << "b.mov has none";
  EXPECT_GE(TrackTimeToMediaTime(frame * (clip + 10), sound), 0) << "c.dv's sound, where c.dv begins";
  EXPECT_EQ(GetTrackDuration(sound), GetMovieDuration(m->movie));
  QT_MOVIE_DISPOSE(&m);
}

// ---- split join -----------------------------------------------------------------------------

class Split : public FolderWrap {
 protected:
  // A DV movie of 12 frames with its own sound and timecode, made once.
  static fs::path PictureMovie() {
    fs::path p = media_test::fixture_dir() / "split_picture.mov";
    return media_test::make_once(p, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi",
                                     "-i", "sine=frequency=300:sample_rate=48000", "-frames:v", "12", "-t", "0.48",
                                     "-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-c:a", "pcm_s16le", "-timecode",
                                     "10:00:00:00", "-f", "mov", "-y"})
               ? p
               : fs::path();
  }
  // Half a second of mono tone as a WAV of its own.
  static fs::path Wav(int frequency) {
    fs::path p = media_test::fixture_dir() / ("split_" + std::to_string(frequency) + ".wav");
    return media_test::make_once(p, {"-v", "error", "-f", "lavfi", "-i",
                                     "sine=frequency=" + std::to_string(frequency) + ":sample_rate=48000:duration=0.48",
                                     "-c:a", "pcm_s16le", "-f", "wav", "-y"})
               ? p
               : fs::path();
  }
  fs::path picture, a1, a2;
  void SetUp() override {
    FolderWrap::SetUp();
    if (IsSkipped()) return;
    fs::remove_all(reel);
    picture = PictureMovie();
    a1 = Wav(440);
    a2 = Wav(880);
    ASSERT_FALSE(picture.empty() || a1.empty() || a2.empty());
  }
  RLN_TASK &DropSplit(bool withA2 = true, bool second = false) {
    fs::copy_file(a1, drop / "clip.A1.wav");
    if (withA2) fs::copy_file(a2, drop / "clip.A2.wav");
    AddPreset(0, kRLN_CONTAINER_SPLIT, second);
    FT_SPEC w = Item(drop, "clip.A1.wav");
    EXPECT_FALSE(_VEXA_RLN_ADD_FILE(&w, kRLN_TASK_AUTO | kRLN_TASK_DELETE, 7)) << "the audio is never a task";
    return Drop("clip.mov", vexa_test::read_file(picture));
  }
};

TEST_F(Split, ThePictureMovieIsJoinedWithItsTwoAudioFilesInTheDestination) {
  RLN_TASK &t = DropSplit();
  ASSERT_TRUE(Settle(t)) << Logs();
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_EQ(states, (States{0, 1, 2, 3, 7, 11})) << Logs();  // the join ends inside the step
  EXPECT_TRUE(Logged("Copying...")) << Logs();
  EXPECT_EQ(Names(dest1), (std::vector<std::string>{"clip.A1.wav", "clip.A2.wav", "clip.mov", "clip.v.mov"}));
  EXPECT_EQ(Names(drop), std::vector<std::string>{}) << "moved, and the Done step leaves them alone";
  const DEF_DATADESCRIPTION &desc = t.resultDesc;
  EXPECT_EQ(desc.frames, 12u);
  // ffprobe reads the picture and the two audio files through the joined movie: the movie's
  // own sound and timecode are gone.
  const fs::path joined = dest1 / "clip.mov";
  const std::vector<movies_test::Stream> streams = movies_test::probe(joined, true);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].codec, "dvvideo");
  EXPECT_EQ(streams[0].frames, 12);
  for (int k : {1, 2}) {
    EXPECT_EQ(streams[size_t(k)].type, "audio") << k;
    EXPECT_NEAR(streams[size_t(k)].duration, 0.48, 0.01) << k;
  }
  EXPECT_EQ(movies_test::decoded_md5(joined, "a:0"), movies_test::decoded_md5(a1, "a"));
  EXPECT_EQ(movies_test::decoded_md5(joined, "a:1"), movies_test::decoded_md5(a2, "a"));
  EXPECT_EQ(vexa_test::read_file(dest1 / "clip.v.mov"), vexa_test::read_file(picture)) << "moved as it was";
}

TEST_F(Split, AFailedJoinPutsEveryFileBackAndIsAnError) {
  struct Case {
    const char *what;
    const char *taken;    // a file of this name waits in destination 1
    std::string a2;       // the second audio file's bytes ("" the fixture's)
    const char *line;
  } cases[] = {
      {"a taken name", "clip.v.mov", "", "Split Destination Name Taken"},
      {"a broken audio file", nullptr, std::string("RIFF\x10\0\0\0WAVEfmt \x02\0\0\0", 20),
       "Split Audio File Could Not Be Opened"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    for (const fs::path &d : {drop, dest1}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    if (c.taken) vexa_test::write_file(dest1 / c.taken, "someone else's");
    RLN_TASK &t = DropSplit();
    if (!c.a2.empty()) vexa_test::write_file(drop / "clip.A2.wav", c.a2);
    const std::string a2bytes = vexa_test::read_file(drop / "clip.A2.wav");
    ASSERT_TRUE(Settle(t));
    EXPECT_EQ(t.state, kRLN_STATE_ERROR) << Logs();
    EXPECT_TRUE(Logged(c.line)) << Logs();
    EXPECT_EQ(Names(drop), (std::vector<std::string>{"clip.A1.wav", "clip.A2.wav", "clip.mov"})) << "all back";
    EXPECT_EQ(vexa_test::read_file(drop / "clip.mov"), vexa_test::read_file(picture));
    EXPECT_EQ(vexa_test::read_file(drop / "clip.A1.wav"), vexa_test::read_file(a1));
    EXPECT_EQ(vexa_test::read_file(drop / "clip.A2.wav"), a2bytes);
    EXPECT_EQ(Names(dest1), c.taken ? std::vector<std::string>{c.taken} : std::vector<std::string>{});
    if (c.taken) { EXPECT_EQ(vexa_test::read_file(dest1 / c.taken), "someone else's"); }
  }
}

TEST_F(Split, AMissingAudioFileIsLoggedAndTheOtherOneJoined) {
  RLN_TASK &t = DropSplit(false);
  ASSERT_TRUE(Settle(t)) << Logs();
  ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
  EXPECT_TRUE(Logged("Split Audio File Not Found")) << Logs();
  const std::vector<movies_test::Stream> streams = movies_test::probe(dest1 / "clip.mov", false);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[1].type, "audio");
}

// Folder 2 gets the joined movie self-contained; a name taken there is left alone.
TEST_F(Split, ASecondFolderGetsTheJoinedMovieWithItsMediaInIt) {
  for (const bool taken : {false, true}) {
    SCOPED_TRACE(taken);
    Reset();
    for (const fs::path &d : {drop, dest1, dest2}) {
      fs::remove_all(d);
      fs::create_directories(d);
    }
    if (taken) vexa_test::write_file(dest2 / "clip.mov", "someone else's");
    RLN_TASK &t = DropSplit(true, true);
    ASSERT_TRUE(Settle(t)) << Logs();
    ASSERT_EQ(t.state, kRLN_STATE_DONE) << Logs();
    EXPECT_EQ(Names(dest1), (std::vector<std::string>{"clip.A1.wav", "clip.A2.wav", "clip.mov", "clip.v.mov"}));
    EXPECT_EQ(Names(dest2), std::vector<std::string>{"clip.mov"});
    EXPECT_EQ(Logged("Destination File to Backup Failed"), taken) << Logs();
    if (taken) {
      EXPECT_EQ(vexa_test::read_file(dest2 / "clip.mov"), "someone else's");
      continue;
    }
    fs::remove_all(dest1);
    const std::vector<movies_test::Stream> streams = movies_test::probe(dest2 / "clip.mov", true);
    ASSERT_EQ(streams.size(), 3u) << "picture and both audio files, with folder 1 gone";
    EXPECT_EQ(streams[0].codec, "dvvideo");
    EXPECT_EQ(streams[1].type, "audio");
    EXPECT_EQ(streams[2].type, "audio");
  }
}

}  // namespace
