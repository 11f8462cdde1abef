// Fixtures of the movie toolbox tests: DV and AIFF files made with ffmpeg, ffprobe and
// ffmpeg as independent readers, and small readers of the DV and AIFF headers.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "movies.h"
#include "movies_desc.h"
#include "proc.h"
#include "test_support.h"

namespace movies_test {

namespace fs = std::filesystem;

inline bool have_tools() {
  std::string p;
  return PROC_FIND_PROGRAM("ffmpeg", &p) && PROC_FIND_PROGRAM("ffprobe", &p);
}

// A run may go without ffmpeg only when it says so by name: a machine whose install failed
// must not pass without testing a single movie.
inline bool tools_may_be_missing() {
  const char *v = std::getenv("VEXA_SKIP_FFMPEG_TESTS");
  return v && v[0] && std::string(v) != "0";
}

#define MOVIES_NEED_TOOLS()                                                                          \
  do {                                                                                               \
    if (!movies_test::have_tools()) {                                                                \
      if (movies_test::tools_may_be_missing())                                                       \
        GTEST_SKIP() << "ffmpeg/ffprobe not on PATH; skipped as VEXA_SKIP_FFMPEG_TESTS asks";        \
      FAIL() << "ffmpeg and ffprobe are needed (Debian package ffmpeg); "                            \
                "set VEXA_SKIP_FFMPEG_TESTS=1 to skip the tests that need them";                     \
    }                                                                                                \
  } while (0)

// Runs a tool with an argument vector; its standard output in *out. True on exit code 0.
inline bool run_tool(const std::string &name, const std::vector<std::string> &args, std::string *out = nullptr,
                     std::string *err = nullptr) {
  std::string prog;
  if (!PROC_FIND_PROGRAM(name, &prog)) return false;
  vexa_test::TempDir tmp;
  fs::path o = tmp / "out", e = tmp / "err";
  int ofd = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int efd = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  PROC_SPAWN_OPTIONS opt;
  opt.stdout_fd = ofd;
  opt.stderr_fd = efd;
  opt.null_stdin = true;
  std::vector<std::string> argv{name};
  argv.insert(argv.end(), args.begin(), args.end());
  PROC_EXIT ex;
  int rc = PROC_RUN(prog, argv, &opt, 120000, &ex);
  ::close(ofd);
  ::close(efd);
  if (out) *out = vexa_test::read_file(o);
  if (err) *err = vexa_test::read_file(e);
  return rc == 0 && PROC_EXIT_OK(ex);
}

// Raw DV of `seconds` of a test picture: PAL (25 frames a second) or NTSC (30000/1001).
inline bool make_dv(const fs::path &p, bool pal, int seconds) {
  return run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                             pal ? "testsrc=size=720x576:rate=25" : "testsrc=size=720x480:rate=30000/1001", "-t",
                             std::to_string(seconds), "-target", pal ? "pal-dv" : "ntsc-dv", "-y", p.string()});
}

// 16-bit big-endian AIFF of a sine tone.
inline bool make_aiff(const fs::path &p, int seconds, int channels) {
  return run_tool("ffmpeg", {"-v", "error", "-f", "lavfi", "-i",
                             "sine=frequency=1000:sample_rate=48000:duration=" + std::to_string(seconds), "-ac",
                             std::to_string(channels), "-c:a", "pcm_s16be", "-y", p.string()});
}

struct Aiff {
  u64 dataOffset = 0;
  u64 dataBytes = 0;
  u16 channels = 0;
  u16 bits = 0;
  u32 frames = 0;
};

// Finds COMM and SSND of an AIFF or AIFF-C file.
inline bool read_aiff(const fs::path &p, Aiff *a) {
  std::string s = vexa_test::read_file(p);
  bytes::Reader r(s);
  if (r.u32_be() != FOURCC("FORM")) return false;
  r.skip(4);
  const u32 form = r.u32_be();
  if (form != FOURCC("AIFF") && form != FOURCC("AIFC")) return false;
  while (r.remaining() >= 8) {
    u32 id = r.u32_be(), size = r.u32_be();
    std::size_t at = r.pos();
    if (id == FOURCC("COMM")) {
      a->channels = r.u16_be();
      a->frames = r.u32_be();
      a->bits = r.u16_be();
    } else if (id == FOURCC("SSND")) {
      u32 offset = r.u32_be();
      a->dataOffset = at + 8 + offset;
      a->dataBytes = size - 8 - offset;
    }
    if (!r.seek(at + size + (size & 1))) break;
  }
  return a->dataOffset && a->channels;
}

// Frame size of a raw DV file from its first DIF block: the DSF bit tells 625/50 from 525/60.
inline u32 dv_frame_bytes(const fs::path &p) {
  std::string s = vexa_test::read_file(p);
  if (s.size() < 80) return 0;
  return (u8(s[3]) & 0x80) ? 144000 : 120000;
}

struct Stream {
  std::string type, codec, layout;
  long frames = -1;       // decoded frames (count_frames)
  long headerFrames = -1;  // nb_frames from the container
  double duration = -1;
};

// ffprobe's view of a movie, drefs enabled for reference movies, absolute paths too unless
// only references relative to the movie are to be followed (ffmpeg's safe default).
inline std::vector<Stream> probe(const fs::path &p, bool count = true, bool absolute = true) {
  std::vector<std::string> args{"-v", "error", "-enable_drefs", "1"};
  if (absolute) args.insert(args.end(), {"-use_absolute_path", "1"});
  if (count) args.push_back("-count_frames");
  args.insert(args.end(), {"-show_entries", "stream=codec_type,codec_name,nb_frames,nb_read_frames,duration,channel_layout",
                           "-of", "compact=p=0:nk=0", p.string()});
  std::string out;
  std::vector<Stream> list;
  if (!run_tool("ffprobe", args, &out)) return list;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? out.size() : end + 1;
    if (line.empty()) continue;
    Stream s;
    std::size_t f = 0;
    while (f <= line.size()) {
      std::size_t bar = line.find('|', f);
      std::string kv = line.substr(f, bar == std::string::npos ? std::string::npos : bar - f);
      std::size_t eq = kv.find('=');
      if (eq != std::string::npos) {
        std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
        if (k == "codec_type") s.type = v;
        if (k == "codec_name") s.codec = v;
        if (k == "channel_layout") s.layout = v;
        if (k == "nb_read_frames" && v != "N/A") s.frames = std::stol(v);
        if (k == "nb_frames" && v != "N/A") s.headerFrames = std::stol(v);
        if (k == "duration" && v != "N/A") s.duration = std::stod(v);
      }
      if (bar == std::string::npos) break;
      f = bar + 1;
    }
    list.push_back(s);
  }
  return list;
}

// An md5 of one decoded stream ("v" or "a"), audio as 16-bit little-endian PCM.
inline std::string decoded_md5(const fs::path &p, const char *which) {
  std::vector<std::string> args{"-v", "error"};
  if (p.extension() == ".mov") args.insert(args.end(), {"-enable_drefs", "1", "-use_absolute_path", "1"});
  args.insert(args.end(), {"-i", p.string(), "-map", std::string("0:") + which});
  if (which[0] == 'a') args.insert(args.end(), {"-c:a", "pcm_s16le"});
  args.insert(args.end(), {"-f", "md5", "-"});
  std::string out;
  if (!run_tool("ffmpeg", args, &out)) return "";
  return out;
}

// RAII owners of toolbox objects.
struct HandleOwner {
  Handle h = nullptr;
  HandleOwner() = default;
  explicit HandleOwner(Handle x) : h(x) {}
  ~HandleOwner() { DisposeHandle(h); }
  HandleOwner(const HandleOwner &) = delete;
  HandleOwner &operator=(const HandleOwner &) = delete;
  operator Handle() const { return h; }
};

struct MovieOwner {
  Movie m = nullptr;
  MovieOwner() = default;
  explicit MovieOwner(Movie x) : m(x) {}
  ~MovieOwner() { DisposeMovie(m); }
  MovieOwner(const MovieOwner &) = delete;
  MovieOwner &operator=(const MovieOwner &) = delete;
  operator Movie() const { return m; }
};

inline Handle alias_of(const fs::path &p) {
  AliasHandle a = nullptr;
  MOVIES_NEW_ALIAS(p.c_str(), &a);
  return a;
}

inline Handle dv_desc(OSType codec) {
  Handle h = NewHandle(0);
  MOVIES_MAKE_DV_IMAGE_DESC(codec, h);
  return h;
}

inline Handle sound_desc(s16 channels, bool stereoLayout) {
  Handle h = NewHandle(0);
  MOVIES_SOUND_DESC_ENCODE(MOVIES_MAKE_SOUND_DESC_V1(FOURCC("twos"), channels, 16, 48000 << 16), h);
  if (stereoLayout) {
    AudioChannelLayout l{};
    l.mChannelLayoutTag = kAudioChannelLayoutTag_Stereo;
    QTSoundDescriptionSetProperty(h, kQTPropertyClass_SoundDescription, kQTSoundDescriptionPropertyID_ChannelLayout,
                                  sizeof l, &l);
  }
  return h;
}

// A video track of n one-unit samples at offsets 100 * i (a 100-byte sample each).
inline Track video_track(Movie m, TimeScale scale, int n, Handle dataRef = nullptr) {
  Track t = NewMovieTrack(m, 320 << 16, 240 << 16, 0);
  Media md = NewTrackMedia(t, VideoMediaType, scale, dataRef, dataRef ? OSType(AliasDataHandlerSubType) : OSType(0));
  HandleOwner desc(NewHandle(0));
  MOVIES_IMAGE_DESC_ENCODE(MOVIES_MAKE_IMAGE_DESC(FOURCC("raw "), 320, 240), desc);
  for (int i = 0; i < n; ++i) {
    TimeValue st;
    EXPECT_EQ(AddMediaSampleReference(md, i * 100, 100, 1, desc, 1, 0, &st), noErr);
  }
  return t;
}

// The movie as its movie atom reads back (data references not resolved).
inline Movie reparse(Movie m, const char *home = nullptr) {
  std::vector<u8> moov;
  EXPECT_EQ(MOVIES_BUILD_MOVIE_ATOM(m, home, &moov), noErr);
  Movie out = nullptr;
  EXPECT_EQ(MOVIES_PARSE_FILE_BYTES(moov.data(), moov.size(), home, newMovieDontResolveDataRefs, &out), noErr)
      << MOVIES_GET_ERROR_TEXT();
  return out;
}

// Opens a movie file through the toolbox.
inline Movie open_movie(const fs::path &p, s16 flags = 0) {
  HandleOwner ref(alias_of(p));
  Movie m = nullptr;
  if (NewMovieFromDataRef(&m, flags, nullptr, ref, AliasDataHandlerSubType) != noErr) return nullptr;
  return m;
}

// Creates the storage of a movie file at `p` through an alias to it: its handler, and a new
// movie in it when `m` is given.
inline OSErr new_storage(const fs::path &p, u32 flags, DataHandler *dh, Movie *m) {
  HandleOwner ref(alias_of(p));
  return CreateMovieStorage(ref, AliasDataHandlerSubType, FOURCC("TVOD"), -1, flags, dh, m);
}

// Writes a movie as a file of its own (only a movie atom unless it holds data there).
inline OSErr save_movie(Movie m, const fs::path &p) {
  DataHandler dh = nullptr;
  OSErr err = new_storage(p, createMovieFileDeleteCurFile | createMovieFileDontCreateResFile, &dh, nullptr);
  if (err) return err;
  err = AddMovieToStorage(m, dh);
  OSErr c = CloseMovieStorage(dh);
  return err ? err : c;
}

// The top-level atom types of a file, in order.
inline std::vector<u32> top_atoms(const fs::path &p) {
  std::string s = vexa_test::read_file(p);
  std::vector<u32> out;
  std::size_t pos = 0;
  while (pos + 8 <= s.size()) {
    u64 size = bytes::get_u32_be(reinterpret_cast<const u8 *>(s.data()) + pos);
    u32 type = bytes::get_u32_be(reinterpret_cast<const u8 *>(s.data()) + pos + 4);
    if (size == 1) size = bytes::get_u64_be(reinterpret_cast<const u8 *>(s.data()) + pos + 8);
    if (size == 0) size = s.size() - pos;
    if (size < 8) break;
    out.push_back(type);
    pos += size;
  }
  return out;
}

}  // namespace movies_test
