// Movie storage: reference movies and self-contained movies written and read back, checked
// against ffprobe and ffmpeg; updates in place; self-references written elsewhere; bad files;
// confined data references.
#include <sys/stat.h>

#include <sstream>

#include "movies_test_fixtures.h"

using namespace movies_test;
using vexa_test::TempDir;

namespace {

constexpr u32 kAUDIO_PER_FRAME = 1920;  // 48 kHz at 25 frames a second

struct Sources {
  fs::path dv, aif;
  u32 frameBytes = 0;
  u32 frames = 0;
  Aiff aiff;
  bool pal = true;
};

bool make_sources(const TempDir &dir, bool pal, Sources *s) {
  fs::create_directories(dir / "media");
  s->dv = dir / "media" / "clip.dv";
  s->aif = dir / "media" / "clip1.aif";
  s->pal = pal;
  if (!make_dv(s->dv, pal, 1) || !make_aiff(s->aif, 1, 2) || !read_aiff(s->aif, &s->aiff)) return false;
  s->frameBytes = dv_frame_bytes(s->dv);
  s->frames = u32(fs::file_size(s->dv) / s->frameBytes);
  return s->frameBytes && s->frames;
}

// Scale and duration of one frame, by system.
TimeScale video_scale(bool pal) { return pal ? 25 : 30000; }
TimeValue frame_duration(bool pal) { return pal ? 1 : 1001; }

// A movie in memory: a DV track of references into the raw DV file and a sound track of
// references into the AIFF file, one reference per frame's worth of audio.
Movie reference_movie(const Sources &s) {
  Movie m = NewMovie(newMovieActive);
  SetMovieTimeScale(m, s.pal ? 600 : 30000);
  Track vt = NewMovieTrack(m, 720 << 16, (s.pal ? 576 : 480) << 16, 0);
  HandleOwner dvRef(alias_of(s.dv));
  Media vm = NewTrackMedia(vt, VideoMediaType, video_scale(s.pal), dvRef, AliasDataHandlerSubType);
  HandleOwner desc(dv_desc(s.pal ? FOURCC("dvcp") : FOURCC("dvc ")));
  for (u32 i = 0; i < s.frames; ++i) {
    TimeValue t = 0;
    EXPECT_EQ(AddMediaSampleReference(vm, s64(i) * s.frameBytes, s.frameBytes, frame_duration(s.pal), desc, 1, 0, &t),
              noErr);
    EXPECT_EQ(InsertMediaIntoTrack(vt, -1, t, frame_duration(s.pal), kMOVIES_FIXED_ONE), noErr);
  }
  Track st = NewMovieTrack(m, 0, 0, 0x100);
  HandleOwner aifRef(alias_of(s.aif));
  Media sm = NewTrackMedia(st, SoundMediaType, 48000, aifRef, AliasDataHandlerSubType);
  HandleOwner sdesc(sound_desc(2, true));
  u32 bpf = 4;
  u64 total = s.aiff.dataBytes / bpf;
  for (u64 done = 0; done < total;) {
    u32 n = u32(std::min<u64>(kAUDIO_PER_FRAME, total - done));
    SampleReference64Record r{s64(s.aiff.dataOffset + done * bpf), n * bpf, 1, n, 0};
    TimeValue t = 0;
    EXPECT_EQ(AddMediaSampleReferences64(sm, sdesc, 1, &r, &t), noErr);
    EXPECT_EQ(InsertMediaIntoTrack(st, -1, t, TimeValue(n), kMOVIES_FIXED_ONE), noErr);
    done += n;
  }
  return m;
}

std::string read_bytes(const fs::path &p, u64 at, u64 n) {
  std::string s = vexa_test::read_file(p);
  return s.substr(std::size_t(at), std::size_t(n));
}

// The same movie, self-contained: the frames and the audio are copied into the storage.
OSErr self_contained_movie(const Sources &s, const fs::path &out) {
  DataHandler dh = nullptr;
  Movie m = nullptr;
  OSErr err = new_storage(out, createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &dh, &m);
  if (err) return err;
  MovieOwner owner(m);
  SetMovieTimeScale(m, s.pal ? 600 : 30000);
  Track vt = NewMovieTrack(m, 720 << 16, (s.pal ? 576 : 480) << 16, 0);
  Media vm = NewTrackMedia(vt, VideoMediaType, video_scale(s.pal), nullptr, 0);
  Track st = NewMovieTrack(m, 0, 0, 0x100);
  Media sm = NewTrackMedia(st, SoundMediaType, 48000, nullptr, 0);
  HandleOwner desc(dv_desc(s.pal ? FOURCC("dvcp") : FOURCC("dvc "))), sdesc(sound_desc(2, true));
  BeginMediaEdits(vm);
  BeginMediaEdits(sm);
  std::string dv = vexa_test::read_file(s.dv), pcm = read_bytes(s.aif, s.aiff.dataOffset, s.aiff.dataBytes);
  u64 total = pcm.size() / 4, done = 0;
  for (u32 i = 0; i < s.frames; ++i) {
    Handle frame = nullptr;
    PtrToHand(dv.data() + u64(i) * s.frameBytes, &frame, s.frameBytes);
    HandleOwner f(frame);
    if ((err = AddMediaSample(vm, f, 0, s.frameBytes, frame_duration(s.pal), desc, 1, 0, nullptr))) return err;
    u32 n = u32(std::min<u64>(kAUDIO_PER_FRAME, total - done));
    if (n) {
      Handle a = nullptr;
      PtrToHand(pcm.data() + done * 4, &a, n * 4);
      HandleOwner ao(a);
      if ((err = AddMediaSample(sm, ao, 0, n * 4, 1, sdesc, s32(n), 0, nullptr))) return err;
      done += n;
    }
  }
  EndMediaEdits(vm);
  EndMediaEdits(sm);
  InsertMediaIntoTrack(vt, 0, 0, GetMediaDuration(vm), kMOVIES_FIXED_ONE);
  InsertMediaIntoTrack(st, 0, 0, GetMediaDuration(sm), kMOVIES_FIXED_ONE);
  if ((err = UpdateMovieInStorage(m, dh))) return err;
  return CloseMovieStorage(dh);
}

// Fresh PAL sources in dir and a self-contained movie of them at dir/"self.mov".
bool make_self_contained(const TempDir &dir, Sources *s, fs::path *self) {
  *self = dir / "self.mov";
  return make_sources(dir, true, s) && self_contained_movie(*s, *self) == noErr;
}

// What a movie says about itself, sample by sample; offsets only when asked.
std::string summary(Movie m, bool offsets) {
  std::ostringstream o;
  o << "scale " << GetMovieTimeScale(m) << " duration " << GetMovieDuration(m) << " tracks " << GetMovieTrackCount(m)
    << "\n";
  for (s32 i = 1; i <= GetMovieTrackCount(m); ++i) {
    Track t = GetMovieIndTrack(m, i);
    Fixed w, h;
    GetTrackDimensions(t, &w, &h);
    o << "track " << GetTrackID(t) << " enabled " << int(GetTrackEnabled(t)) << " volume " << GetTrackVolume(t) << " "
      << w << "x" << h << " duration " << GetTrackDuration(t) << " edits";
    for (s32 e = 1; e <= MOVIES_GET_TRACK_EDIT_COUNT(t); ++e) {
      TimeValue64 d, mt;
      Fixed r;
      MOVIES_GET_TRACK_EDIT(t, e, &d, &mt, &r);
      o << " (" << d << "," << mt << "," << r << ")";
    }
    Media md = GetTrackMedia(t);
    OSType type;
    GetMediaHandlerDescription(md, &type, nullptr, nullptr);
    o << "\n media " << bytes::fourcc_text(type) << " scale " << GetMediaTimeScale(md) << " duration "
      << GetMediaDuration(md) << " samples " << GetMediaSampleCount(md) << "\n";
    for (s32 d = 1; d <= GetMediaSampleDescriptionCount(md); ++d) {
      HandleOwner h(NewHandle(0));
      GetMediaSampleDescription(md, d, h);
      o << " desc";
      for (s64 k = 0; k < GetHandleSize(h); ++k) o << ' ' << int((*h.h)[k]);
      o << "\n";
    }
    for (TimeValue time = 0; time < GetMediaDuration(md);) {
      s64 off;
      u32 size;
      TimeValue st, dur;
      s32 di, n;
      s16 fl;
      if (GetMediaSampleReference(md, &off, &size, time, &st, &dur, &di, 1, &n, &fl) != noErr) {
        o << " error at " << time;
        break;
      }
      o << " [" << st << " " << size << " " << dur << " " << di << " " << fl;
      if (offsets) o << " @" << off;
      o << "]";
      time = st + (dur ? dur : 1);
    }
    o << "\n";
  }
  return o.str();
}

}  // namespace

class MovieFiles : public ::testing::TestWithParam<bool> {};

// The main road: the same movie saved as a reference movie and as a self-contained
// movie, read back to the same model, and decoded by ffmpeg to the same pictures and sound
// as the source files.
TEST_P(MovieFiles, ReferenceAndSelfContainedMovies) {
  MOVIES_NEED_TOOLS();
  TempDir dir;
  Sources s;
  ASSERT_TRUE(make_sources(dir, GetParam(), &s));
  MOVIES_SET_ALLOWED_FOLDERS({});
  fs::path refPath = dir / "ref.mov", selfPath = dir / "self.mov";

  MovieOwner mem(reference_movie(s));
  ASSERT_EQ(save_movie(mem, refPath), noErr) << MOVIES_GET_ERROR_TEXT();
  ASSERT_EQ(self_contained_movie(s, selfPath), noErr) << MOVIES_GET_ERROR_TEXT();

  // The reference movie holds only the movie atom; the other one its media data too.
  EXPECT_EQ(top_atoms(refPath), (std::vector<u32>{FOURCC("ftyp"), FOURCC("moov")}));
  EXPECT_EQ(top_atoms(selfPath), (std::vector<u32>{FOURCC("ftyp"), FOURCC("wide"), FOURCC("mdat"), FOURCC("moov")}));
  EXPECT_LT(fs::file_size(refPath), 20000u);
  EXPECT_GT(fs::file_size(selfPath), fs::file_size(s.dv) + s.aiff.dataBytes);

  MovieOwner ref(open_movie(refPath)), self(open_movie(selfPath));
  ASSERT_TRUE(ref.m && self.m) << MOVIES_GET_ERROR_TEXT();
  EXPECT_EQ(summary(ref, true), summary(mem, true));
  EXPECT_EQ(summary(self, false), summary(mem, false));
  EXPECT_EQ(GetMovieDuration(ref), s.pal ? 600 : 30030);

  // Reference movie: aliases to the two media files; self-contained: self-references.
  for (s32 i = 1; i <= 2; ++i) {
    s32 attrs = -1;
    OSType type = 0;
    ASSERT_EQ(GetMediaDataRef(GetTrackMedia(GetMovieIndTrack(ref, i)), 1, nullptr, &type, &attrs), noErr);
    EXPECT_EQ(type, AliasDataHandlerSubType);
    EXPECT_EQ(attrs, 0);
    ASSERT_EQ(GetMediaDataRef(GetTrackMedia(GetMovieIndTrack(self, i)), 1, nullptr, &type, &attrs), noErr);
    EXPECT_EQ(attrs, dataRefSelfReference);
  }

  // The same first frame through both.
  for (Movie m : {ref.m, self.m}) {
    HandleOwner data(NewHandle(0));
    s32 size = 0;
    ASSERT_EQ(GetMediaSample(GetTrackMedia(GetMovieIndTrack(m, 1)), data, 0, &size, 0, nullptr, nullptr, nullptr,
                             nullptr, 1, nullptr, nullptr),
              noErr)
        << MOVIES_GET_ERROR_TEXT();
    ASSERT_EQ(u32(size), s.frameBytes);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(*data.h), std::size_t(size)), read_bytes(s.dv, 0, s.frameBytes));
  }

  // ffprobe: frame counts and durations.
  double seconds = s.pal ? 1.0 : 1.001;
  for (const fs::path &p : {refPath, selfPath}) {
    std::vector<Stream> st = probe(p);
    ASSERT_EQ(st.size(), 2u) << p;
    EXPECT_EQ(st[0].type, "video");
    EXPECT_EQ(st[0].codec, "dvvideo");
    EXPECT_EQ(st[0].frames, long(s.frames)) << p;
    EXPECT_NEAR(st[0].duration, seconds, 0.0005) << p;
    EXPECT_EQ(st[1].type, "audio");
    EXPECT_EQ(st[1].codec, "pcm_s16be");
    EXPECT_EQ(st[1].layout, "stereo");
    EXPECT_EQ(st[1].headerFrames, long(s.aiff.dataBytes / 4)) << p;
    EXPECT_NEAR(st[1].duration, 1.0, 0.0005) << p;
  }
  // ffmpeg decodes the same pictures and sound as from the source files.
  std::string dvVideo = decoded_md5(s.dv, "v"), aifAudio = decoded_md5(s.aif, "a");
  ASSERT_FALSE(dvVideo.empty());
  ASSERT_FALSE(aifAudio.empty());
  EXPECT_EQ(decoded_md5(refPath, "v"), dvVideo);
  EXPECT_EQ(decoded_md5(selfPath, "v"), dvVideo);
  EXPECT_EQ(decoded_md5(refPath, "a"), aifAudio);
  EXPECT_EQ(decoded_md5(selfPath, "a"), aifAudio);
}

INSTANTIATE_TEST_SUITE_P(Systems, MovieFiles, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "PAL" : "NTSC"; });

// A self-contained movie written into another file refers to the first file's media.
TEST(MovieStorage, SelfReferencesBecomeAliasesWhenWrittenElsewhere) {
  MOVIES_NEED_TOOLS();
  TempDir dir;
  Sources s;
  fs::path selfPath;
  ASSERT_TRUE(make_self_contained(dir, &s, &selfPath)) << MOVIES_GET_ERROR_TEXT();
  fs::create_directories(dir / "out");
  fs::path copyPath = dir / "out" / "copy.mov";
  MOVIES_SET_ALLOWED_FOLDERS({dir.path().string()});
  {
    MovieOwner m(open_movie(selfPath));
    ASSERT_TRUE(m.m);
    ASSERT_EQ(save_movie(m, copyPath), noErr) << MOVIES_GET_ERROR_TEXT();
  }
  EXPECT_EQ(top_atoms(copyPath), (std::vector<u32>{FOURCC("ftyp"), FOURCC("moov")}));
  MovieOwner copy(open_movie(copyPath));
  ASSERT_TRUE(copy.m);
  EXPECT_EQ(GetMoviesError(), noErr) << MOVIES_GET_ERROR_TEXT();
  HandleOwner ref;
  s32 attrs = -1;
  ASSERT_EQ(GetMediaDataRef(GetTrackMedia(GetMovieIndTrack(copy, 1)), 1, &ref.h, nullptr, &attrs), noErr);
  EXPECT_EQ(attrs, 0);
  std::string path;
  ASSERT_EQ(MOVIES_RESOLVE_ALIAS(ref, copyPath.c_str(), false, true, &path, nullptr), noErr);
  EXPECT_EQ(path, fs::canonical(selfPath).string());
  std::vector<Stream> st = probe(copyPath);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].frames, long(s.frames));
  EXPECT_EQ(decoded_md5(copyPath, "v"), decoded_md5(s.dv, "v"));
  MOVIES_SET_ALLOWED_FOLDERS({});
}

// Updating a movie in its own storage rewrites its movie atom in place and keeps its
// self-references; data added after the movie atom goes into a new media data atom.
TEST(MovieStorage, UpdateInPlaceAndDataAfterTheMovie) {
  MOVIES_NEED_TOOLS();
  TempDir dir;
  Sources s;
  fs::path selfPath;
  ASSERT_TRUE(make_self_contained(dir, &s, &selfPath)) << MOVIES_GET_ERROR_TEXT();
  u64 before = fs::file_size(selfPath);

  HandleOwner ref(alias_of(selfPath));
  DataHandler dh = nullptr;
  ASSERT_EQ(OpenMovieStorage(ref, AliasDataHandlerSubType, kDataHCanRead | kDataHCanWrite, &dh), noErr);
  Movie m = nullptr;
  ASSERT_EQ(NewMovieFromDataRef(&m, newMovieDontResolveDataRefs, nullptr, ref, AliasDataHandlerSubType), noErr);
  MovieOwner owner(m);
  SetTrackLayer(GetMovieIndTrack(m, 1), 3);
  ASSERT_EQ(UpdateMovieInStorage(m, dh), noErr) << MOVIES_GET_ERROR_TEXT();
  ASSERT_EQ(DataHFlushCache(dh), noErr);
  EXPECT_EQ(fs::file_size(selfPath), before);  // the movie atom was last and kept its size

  // One more frame: its data lands after the movie atom, which then moves to the end.
  Media vm = GetTrackMedia(GetMovieIndTrack(m, 1));
  HandleOwner desc(NewHandle(0));
  GetMediaSampleDescription(vm, 1, desc);
  Handle frame = nullptr;
  std::string dv = read_bytes(s.dv, 0, s.frameBytes);
  PtrToHand(dv.data(), &frame, s64(dv.size()));
  HandleOwner f(frame);
  TimeValue t = 0;
  ASSERT_EQ(BeginMediaEdits(vm), noErr);
  ASSERT_EQ(AddMediaSample(vm, f, 0, s.frameBytes, 1, desc, 1, 0, &t), noErr) << MOVIES_GET_ERROR_TEXT();
  ASSERT_EQ(EndMediaEdits(vm), noErr);
  EXPECT_EQ(t, TimeValue(s.frames));
  ASSERT_EQ(InsertMediaIntoTrack(GetMovieIndTrack(m, 1), -1, t, 1, kMOVIES_FIXED_ONE), noErr);
  EXPECT_EQ(MOVIES_GET_TRACK_EDIT_COUNT(GetMovieIndTrack(m, 1)), 1);
  ASSERT_EQ(UpdateMovieInStorage(m, dh), noErr) << MOVIES_GET_ERROR_TEXT();
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  EXPECT_EQ(top_atoms(selfPath), (std::vector<u32>{FOURCC("ftyp"), FOURCC("wide"), FOURCC("mdat"), FOURCC("free"),
                                                    FOURCC("wide"), FOURCC("mdat"), FOURCC("moov")}));

  MovieOwner back(open_movie(selfPath));
  ASSERT_TRUE(back.m);
  EXPECT_EQ(GetTrackLayer(GetMovieIndTrack(back, 1)), 3);
  EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(back, 1))), s32(s.frames + 1));
  s32 attrs = 0;
  GetMediaDataRef(GetTrackMedia(GetMovieIndTrack(back, 1)), 1, nullptr, nullptr, &attrs);
  EXPECT_EQ(attrs, dataRefSelfReference);
  std::vector<Stream> st = probe(selfPath);
  ASSERT_EQ(st.size(), 2u);
  EXPECT_EQ(st[0].frames, long(s.frames + 1));
}

// Incremental saves cut the storage back to the size noted before the first one and write the
// movie there again, so the file does not grow by a movie atom each time.
TEST(MovieStorage, IncrementalWritesDoNotGrow) {
  TempDir dir;
  vexa_test::write_file(dir / "clip.dv", std::string(3 * 144000, 'd'));
  fs::path p = dir / "inc.mov";
  DataHandler dh = nullptr;
  Movie m = nullptr;
  ASSERT_EQ(new_storage(p, createMovieFileDeleteCurFile, &dh, &m), noErr);
  MovieOwner owner(m);
  Track t = NewMovieTrack(m, 720 << 16, 576 << 16, 0);
  HandleOwner dvRef(alias_of(dir / "clip.dv"));
  Media md = NewTrackMedia(t, VideoMediaType, 25, dvRef, AliasDataHandlerSubType);
  HandleOwner desc(dv_desc(FOURCC("dvcp")));
  s64 stored = 0;
  ASSERT_EQ(DataHGetFileSize64(dh, &stored), noErr);
  EXPECT_EQ(stored, 20);
  ASSERT_EQ(UpdateMovieInStorage(m, dh), noErr);
  for (int i = 0; i < 3; ++i) {
    TimeValue st = 0;
    ASSERT_EQ(AddMediaSampleReference(md, i * 144000, 144000, 1, desc, 1, 0, &st), noErr);
    ASSERT_EQ(InsertMediaIntoTrack(t, -1, st, 1, kMOVIES_FIXED_ONE), noErr);
    std::vector<u8> moov;
    ASSERT_EQ(MOVIES_BUILD_MOVIE_ATOM(m, p.c_str(), &moov), noErr);
    ASSERT_EQ(DataHSetFileSize64(dh, stored), noErr);
    ASSERT_EQ(PutMovieIntoStorage(m, dh, stored, 100000000), noErr);
    EXPECT_EQ(fs::file_size(p), u64(stored) + moov.size());
  }
  EXPECT_EQ(PutMovieIntoStorage(m, dh, stored, 100), maxSizeToGrowTooSmall);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  EXPECT_EQ(top_atoms(p), (std::vector<u32>{FOURCC("ftyp"), FOURCC("moov")}));
  MovieOwner back(open_movie(p));
  ASSERT_TRUE(back.m);
  EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(back, 1))), 3);
}

// Storage created without the delete flag reuses the file that is there.
TEST(MovieStorage, CreateKeepsTheFileWithoutTheDeleteFlag) {
  TempDir dir;
  fs::path p = dir / "keep.mov";
  vexa_test::write_file(p, std::string(1000, 'x'));
  struct stat a, b;
  ASSERT_EQ(::stat(p.c_str(), &a), 0);
  DataHandler dh = nullptr;
  Movie m = nullptr;
  ASSERT_EQ(new_storage(p, createMovieFileDontCreateResFile, &dh, &m), noErr);
  MovieOwner owner(m);
  ASSERT_EQ(AddMovieToStorage(m, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  ASSERT_EQ(::stat(p.c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(top_atoms(p), (std::vector<u32>{FOURCC("ftyp"), FOURCC("moov")}));
  EXPECT_EQ(MOVIES_GET_MOVIE_FILE(m), fs::canonical(p).string());

  // With the flag a file of that name is replaced by a new one.
  ASSERT_EQ(new_storage(p, createMovieFileDeleteCurFile, &dh, nullptr), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);
  EXPECT_EQ(fs::file_size(p), 20u);
}

// Bad files give an error and never a crash: empty, no movie atom, sizes that do not fit, and
// a good movie cut at every length.
TEST(MovieStorage, MalformedAndTruncatedFiles) {
  TempDir dir;
  fs::create_directories(dir / "m");
  Movie m = NewMovie(0);
  MovieOwner owner(m);
  Track t = NewMovieTrack(m, 720 << 16, 576 << 16, 0);
  Media md = NewTrackMedia(t, VideoMediaType, 25, nullptr, 0);
  HandleOwner desc(dv_desc(FOURCC("dvcp")));
  for (int i = 0; i < 3; ++i) {
    TimeValue st;
    AddMediaSampleReference(md, i * 144000, 144000, 1, desc, 1, 0, &st);
    InsertMediaIntoTrack(t, -1, st, 1, kMOVIES_FIXED_ONE);
  }
  std::vector<u8> moov;
  ASSERT_EQ(MOVIES_BUILD_MOVIE_ATOM(m, nullptr, &moov), noErr);

  struct Case {
    const char *name;
    std::string bytes;
    OSErr err;
  };
  auto be32 = [](u32 v) {
    std::string s(4, '\0');
    bytes::put_u32_be(reinterpret_cast<u8 *>(s.data()), v);
    return s;
  };
  std::string good(moov.begin(), moov.end());
  std::vector<Case> cases{
      {"empty", "", noMovieFound},
      {"short", "\0\0\0", noMovieFound},
      {"mdat only", be32(16) + "mdat" + std::string(8, '\0'), noMovieFound},
      {"size past the end", be32(100) + "moov" + std::string(8, '\0'), noMovieFound},
      {"size below header", be32(4) + "moov", noMovieFound},
      {"moov without header", be32(8) + "moov", badPublicMovieAtom},
      {"compressed movie", be32(16) + "moov" + be32(8) + "cmov", featureUnsupported},
  };
  for (const Case &c : cases) {
    fs::path p = dir / "m" / "bad.mov";
    vexa_test::write_file(p, c.bytes);
    Movie out = nullptr;
    HandleOwner ref(alias_of(p));
    EXPECT_EQ(NewMovieFromDataRef(&out, 0, nullptr, ref, AliasDataHandlerSubType), c.err) << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
    EXPECT_FALSE(MOVIES_GET_ERROR_TEXT().empty()) << c.name;
  }
  // Every cut of the movie atom inside its own size field fails cleanly; cuts at atom ends may
  // still parse, but then into a movie that builds again.
  for (std::size_t n = 0; n < good.size(); ++n) {
    std::string cut = good.substr(0, n);
    Movie out = nullptr;
    OSErr err = MOVIES_PARSE_FILE_BYTES(reinterpret_cast<const u8 *>(cut.data()), cut.size(), nullptr,
                                        newMovieDontResolveDataRefs, &out);
    if (err) {
      EXPECT_EQ(out, nullptr);
    } else {
      std::vector<u8> again;
      EXPECT_EQ(MOVIES_BUILD_MOVIE_ATOM(out, nullptr, &again), noErr);
      DisposeMovie(out);
    }
    // The same bytes with the outer size fixed up to the cut, so the atom is well formed
    // outside and cut inside.
    if (n >= 8) {
      bytes::put_u32_be(reinterpret_cast<u8 *>(cut.data()), u32(n));
      out = nullptr;
      err = MOVIES_PARSE_FILE_BYTES(reinterpret_cast<const u8 *>(cut.data()), cut.size(), nullptr,
                                    newMovieDontResolveDataRefs, &out);
      if (!err) {
        EXPECT_GE(GetMovieTrackCount(out), 0);
        DisposeMovie(out);
      }
    }
  }
  // The whole atom parses.
  Movie out = nullptr;
  ASSERT_EQ(MOVIES_PARSE_FILE_BYTES(moov.data(), moov.size(), nullptr, newMovieDontResolveDataRefs, &out), noErr);
  EXPECT_EQ(GetMediaSampleCount(GetTrackMedia(GetMovieIndTrack(out, 1))), 3);
  DisposeMovie(out);
}

// Data references found in a movie resolve only inside the movie's folder or the allowed
// folders; a symbolic link out of an allowed folder does not count.
TEST(MovieStorage, DataReferencesAreConfined) {
  TempDir dir;
  fs::create_directories(dir / "movies");
  fs::create_directories(dir / "media");
  fs::create_directories(dir / "outside");
  std::string frame(1000, 'f');
  vexa_test::write_file(dir / "media" / "clip.dv", frame);
  vexa_test::write_file(dir / "outside" / "secret.dv", std::string(1000, 's'));
  fs::create_symlink(dir / "outside" / "secret.dv", dir / "media" / "link.dv");

  auto movie_into = [&](const fs::path &media, const fs::path &out) {
    MovieOwner m(NewMovie(0));
    Track t = NewMovieTrack(m, 0, 0, 0);
    HandleOwner ref(alias_of(media));
    Media md = NewTrackMedia(t, VideoMediaType, 25, ref, AliasDataHandlerSubType);
    HandleOwner desc(dv_desc(FOURCC("dvcp")));
    AddMediaSampleReference(md, 0, 1000, 1, desc, 1, 0, nullptr);
    InsertMediaIntoTrack(t, 0, 0, 1, kMOVIES_FIXED_ONE);
    ASSERT_EQ(save_movie(m, out), noErr);
  };
  fs::path plain = dir / "movies" / "plain.mov", linked = dir / "movies" / "linked.mov";
  movie_into(dir / "media" / "clip.dv", plain);
  movie_into(dir / "media" / "link.dv", linked);

  struct Case {
    const char *name;
    fs::path movie;
    std::vector<std::string> allowed;
    bool resolves;
  };
  std::vector<Case> cases{
      {"nothing allowed", plain, {}, false},
      {"media folder allowed", plain, {(dir / "media").string()}, true},
      {"a parent allowed", plain, {dir.path().string()}, true},
      {"another folder allowed", plain, {(dir / "outside").string()}, false},
      {"link out of the allowed folder", linked, {(dir / "media").string()}, false},
  };
  for (const Case &c : cases) {
    MOVIES_SET_ALLOWED_FOLDERS(c.allowed);
    MovieOwner m(open_movie(c.movie));
    ASSERT_TRUE(m.m) << c.name;
    EXPECT_EQ(GetMoviesError(), c.resolves ? OSErr(noErr) : OSErr(couldNotResolveDataRef)) << c.name;
    Media md = GetTrackMedia(GetMovieIndTrack(m, 1));
    s32 attrs = 0;
    GetMediaDataRef(md, 1, nullptr, nullptr, &attrs);
    EXPECT_EQ((attrs & dataRefWasNotResolved) != 0, !c.resolves) << c.name;
    HandleOwner data(NewHandle(0));
    OSErr err = GetMediaSample(md, data, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(err == noErr, c.resolves) << c.name;
    if (!err) {
      EXPECT_EQ(std::string(reinterpret_cast<char *>(*data.h), 1000), frame) << c.name;
    }
  }
  // Not resolving while opening still leaves the movie usable when the file is allowed.
  MOVIES_SET_ALLOWED_FOLDERS({(dir / "media").string()});
  MovieOwner m(open_movie(plain, newMovieDontResolveDataRefs));
  ASSERT_TRUE(m.m);
  EXPECT_EQ(GetMoviesError(), noErr);
  EXPECT_EQ(GetMediaSample(GetTrackMedia(GetMovieIndTrack(m, 1)), nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr,
                           nullptr, 1, nullptr, nullptr),
            noErr);
  MOVIES_SET_ALLOWED_FOLDERS({});
}

// A timecode track written into its movie and referred to by the video track: ffprobe reads
// its start for both, and so do we.
TEST(MovieStorage, TimecodeTrack) {
  MOVIES_NEED_TOOLS();
  TempDir dir;
  Sources s;
  ASSERT_TRUE(make_sources(dir, true, &s));
  fs::path p = dir / "tc.mov";
  DataHandler dh = nullptr;
  Movie m = nullptr;
  ASSERT_EQ(new_storage(p, createMovieFileDeleteCurFile, &dh, &m), noErr);
  MovieOwner owner(m);
  SetMovieTimeScale(m, 2500);
  Track t = NewMovieTrack(m, 720 << 16, 20 << 16, 0);
  Media md = NewTrackMedia(t, TimeCodeMediaType, 2500, nullptr, 0);
  SetTrackLayer(t, -100);
  HandleOwner desc(NewHandle(0));
  TimeCodeDef def{tc24HourMax | tcNegTimesOK, 2500, 100, 25};
  ASSERT_EQ(MOVIES_TIMECODE_DESC_ENCODE(MOVIES_MAKE_TIMECODE_DESC(def), desc), noErr);
  TimeCodeRecord start{10, 0, 0, 0};
  s32 frame = 0;
  ASSERT_EQ(TCTimeCodeToFrameNumber(GetMediaHandler(md), &def, &start, &frame), noErr);
  HandleOwner sample(NewHandle(4));
  bytes::put_u32_be(*sample.h, u32(frame));
  ASSERT_EQ(BeginMediaEdits(md), noErr);
  ASSERT_EQ(AddMediaSample(md, sample, 0, 4, 250 * 100, desc, 1, 0, nullptr), noErr);
  ASSERT_EQ(EndMediaEdits(md), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(t, 0, 0, 250 * 100, kMOVIES_FIXED_ONE), noErr);
  Track vt = NewMovieTrack(m, 720 << 16, 576 << 16, 0);
  Media vm = NewTrackMedia(vt, VideoMediaType, 2500, nullptr, 0);
  HandleOwner vd(dv_desc(FOURCC("dvcp")));
  std::string dv = vexa_test::read_file(s.dv);
  HandleOwner frames;
  ASSERT_EQ(PtrToHand(dv.data(), &frames.h, s64(dv.size())), noErr);
  ASSERT_EQ(BeginMediaEdits(vm), noErr);
  ASSERT_EQ(AddMediaSample(vm, frames, 0, u32(dv.size()), 100, vd, s32(s.frames), 0, nullptr), noErr);
  ASSERT_EQ(EndMediaEdits(vm), noErr);
  ASSERT_EQ(InsertMediaIntoTrack(vt, 0, 0, GetMediaDuration(vm), kMOVIES_FIXED_ONE), noErr);
  ASSERT_EQ(AddTrackReference(vt, t, TimeCodeMediaType, nullptr), noErr);
  ASSERT_EQ(UpdateMovieInStorage(m, dh), noErr);
  ASSERT_EQ(CloseMovieStorage(dh), noErr);

  std::string out;
  ASSERT_TRUE(run_tool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_tag_string,nb_frames:stream_tags=timecode",
                                   "-of", "compact=p=0", p.string()},
                       &out));
  EXPECT_EQ(out, "codec_tag_string=tmcd|nb_frames=1|tag:timecode=10:00:00:00\n"
                 "codec_tag_string=dvcp|nb_frames=25|tag:timecode=10:00:00:00\n");

  MovieOwner back(open_movie(p));
  ASSERT_TRUE(back.m);
  Media bm = GetTrackMedia(GetMovieIndTrack(back, 1));
  s32 n = 0;
  TimeCodeRecord tc{};
  ASSERT_EQ(TCGetCurrentTimeCode(GetMediaHandler(bm), &n, nullptr, &tc, nullptr), noErr) << MOVIES_GET_ERROR_TEXT();
  EXPECT_EQ(n, 900000);
  EXPECT_EQ(tc.hours, 10);
}
