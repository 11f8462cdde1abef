// Media fixtures of the media tests: DV files of every variant ffmpeg writes, made once into
// the build tree (never committed), ffmpeg's decode of their audio as the oracle, and an
// independent writer of DV audio for what ffmpeg cannot write (12-bit audio, 32 and 44.1 kHz
// at 525/60, 720p). The writer places samples by the shuffle formula of IEC 61834, not by
// the tables of the code under test, so a shared mistake cannot hide.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../platform/movies_test_fixtures.h"
#include "bytes.h"
#include "test_support.h"

namespace media_test {

namespace fs = std::filesystem;
using movies_test::run_tool;

struct DvVariant {
  const char *name;
  const char *size;
  const char *rate;
  const char *pixels;
  int sampleRate;  // 0: video only
  const char *seconds;  // a few frames, about 1 MB
  bool timecode;
};

// What ffmpeg's DV writer takes: 25 and 29.97 frames a second with 2-channel audio (525/60
// at 48 kHz only), 720p without audio. Each file is about 1 MB.
const DvVariant kDV_VARIANTS[] = {
    {.name = "pal48", .size = "720x576", .rate = "25", .pixels = "yuv420p", .sampleRate = 48000, .seconds = "0.28", .timecode = true},
    {.name = "pal44", .size = "720x576", .rate = "25", .pixels = "yuv420p", .sampleRate = 44100, .seconds = "0.28", .timecode = false},
    {.name = "pal32", .size = "720x576", .rate = "25", .pixels = "yuv420p", .sampleRate = 32000, .seconds = "0.28", .timecode = false},
    {.name = "ntsc48", .size = "720x480", .rate = "30000/1001", .pixels = "yuv411p", .sampleRate = 48000, .seconds = "0.2669", .timecode = true},
    {.name = "dvcpro25pal", .size = "720x576", .rate = "25", .pixels = "yuv411p", .sampleRate = 48000, .seconds = "0.28", .timecode = false},
    {.name = "dv50pal", .size = "720x576", .rate = "25", .pixels = "yuv422p", .sampleRate = 48000, .seconds = "0.16", .timecode = false},
    {.name = "dv50ntsc", .size = "720x480", .rate = "30000/1001", .pixels = "yuv422p", .sampleRate = 48000, .seconds = "0.1668", .timecode = true},
    {.name = "hd1080i50", .size = "1440x1080", .rate = "25", .pixels = "yuv422p", .sampleRate = 48000, .seconds = "0.08", .timecode = false},
    {.name = "hd1080i60", .size = "1280x1080", .rate = "30000/1001", .pixels = "yuv422p", .sampleRate = 48000, .seconds = "0.0667", .timecode = true},
    {.name = "hd720p60", .size = "960x720", .rate = "60000/1001", .pixels = "yuv422p", .sampleRate = 0, .seconds = "0.0667", .timecode = false},
};

// The timecode ffmpeg writes into the fixtures that carry one.
constexpr const char *kFIXTURE_TIMECODE = "10:20:30:04";

inline fs::path fixture_dir() {
  fs::path d = vexa_test::build_dir() / "fixtures" / "media";
  fs::create_directories(d);
  return d;
}

// Makes the file once: written under a name of this process and renamed into place, so
// tests running side by side never read a half-written fixture.
inline bool make_once(const fs::path &p, std::vector<std::string> args) {
  if (fs::exists(p) && fs::file_size(p) > 0) return true;
  fs::path part = p;
  part += ".part" + std::to_string(::getpid());
  args.push_back(part.string());
  if (!run_tool("ffmpeg", args)) return false;
  std::error_code ec;
  fs::rename(part, p, ec);
  return !ec;
}

// Two channels that differ, with noise, so a sample in the wrong place shows.
inline std::string audio_source(int rate) {
  return "aevalsrc=exprs='0.45*sin(2*PI*440*t)+0.3*random(0)|0.35*sin(2*PI*523*t)-0.3*random(1)':s=" +
         std::to_string(rate);
}

inline fs::path dv_fixture(const DvVariant &v) {
  fs::path p = fixture_dir() / (std::string(v.name) + ".dv");
  std::vector<std::string> args{"-v", "error", "-f", "lavfi", "-i",
                                std::string("testsrc=size=") + v.size + ":rate=" + v.rate};
  if (v.sampleRate) args.insert(args.end(), {"-f", "lavfi", "-i", audio_source(v.sampleRate)});
  // The DV writer drops frames it has no whole audio for: the length goes by time.
  args.insert(args.end(), {"-t", v.seconds, "-pix_fmt", v.pixels, "-c:v", "dvvideo"});
  if (v.sampleRate) args.insert(args.end(), {"-c:a", "pcm_s16le", "-ac", "2", "-ar", std::to_string(v.sampleRate)});
  if (v.timecode) args.insert(args.end(), {"-timecode", kFIXTURE_TIMECODE});
  args.insert(args.end(), {"-f", "dv", "-y"});
  return make_once(p, args) ? p : fs::path();
}

// The PAL DV fixture with its timecode in a QuickTime movie: ffmpeg copies the DV frames and
// the sound and writes the timecode track.
inline fs::path dv_movie_with_timecode() {
  const fs::path dv = dv_fixture(kDV_VARIANTS[0]);
  if (dv.empty()) return {};
  const fs::path p = fixture_dir() / "pal48_tc.mov";
  return make_once(p, {"-v", "error", "-i", dv.string(), "-map", "0", "-c", "copy", "-timecode", kFIXTURE_TIMECODE,
                       "-f", "mov", "-y"})
             ? p
             : fs::path();
}

// An MPEG-2 program stream with MP2 audio, one second.
inline fs::path mpeg_ps_fixture() {
  const fs::path p = fixture_dir() / "ps.mpg";
  return make_once(p, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-f", "lavfi", "-i",
                       audio_source(48000), "-t", "1", "-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpeg", "-y"})
             ? p
             : fs::path();
}

inline std::vector<std::string> split_frames(const std::string &file, std::size_t frame_bytes) {
  std::vector<std::string> out;
  for (std::size_t at = 0; frame_bytes && at + frame_bytes <= file.size(); at += frame_bytes)
    out.push_back(file.substr(at, frame_bytes));
  return out;
}

// ffmpeg's per-frame md5 of the video (framemd5), without its header lines; format forces
// the demuxer ("dv" for raw DV), empty: ffmpeg's guess.
inline std::vector<std::string> video_md5s(const fs::path &p, const std::string &format = "") {
  std::vector<std::string> args{"-v", "error"};
  if (!format.empty()) args.insert(args.end(), {"-f", format});
  args.insert(args.end(), {"-i", p.string(), "-map", "0:v", "-f", "framemd5", "-"});
  std::string out;
  if (!run_tool("ffmpeg", args, &out)) return {};
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(at, nl - at);
    if (!line.empty() && line[0] != '#') lines.push_back(line.substr(line.rfind(',') + 1));
    at = nl + 1;
  }
  return lines;
}

// ffmpeg's decode of the first audio stream as interleaved 16-bit samples.
inline bool ffmpeg_audio(const fs::path &p, std::vector<s16> *out) {
  std::string pcm;
  if (!run_tool("ffmpeg", {"-v", "error", "-i", p.string(), "-map", "0:a:0", "-f", "s16le", "-"}, &pcm)) return false;
  out->resize(pcm.size() / 2);
  for (std::size_t i = 0; i < out->size(); ++i)
    (*out)[i] = s16(bytes::get_u16_le(reinterpret_cast<const u8 *>(pcm.data()) + 2 * i));
  return true;
}

// ---- AIFF and AIFF-C -----------------------------------------------------------------------

struct AiffVariant {
  const char *name;
  int sampleRate;
  int channels;
  const char *codec;  // pcm_s16be: AIFF; pcm_s16le: AIFF-C 'sowt'
  const char *seconds;
  int bits;
  unsigned sampleFormat;  // what the description names
};

const AiffVariant kAIFF_VARIANTS[] = {
    {.name = "stereo48", .sampleRate = 48000, .channels = 2, .codec = "pcm_s16be", .seconds = "1", .bits = 16, .sampleFormat = FOURCC("NONE")},
    {.name = "mono44", .sampleRate = 44100, .channels = 1, .codec = "pcm_s16be", .seconds = "2", .bits = 16, .sampleFormat = FOURCC("NONE")},
    {.name = "mono22", .sampleRate = 22050, .channels = 1, .codec = "pcm_s8", .seconds = "0.5", .bits = 8, .sampleFormat = FOURCC("NONE")},
    {.name = "sowt48", .sampleRate = 48000, .channels = 2, .codec = "pcm_s16le", .seconds = "0.4", .bits = 16, .sampleFormat = FOURCC("sowt")},
    {.name = "quad96", .sampleRate = 96000, .channels = 4, .codec = "pcm_s24be", .seconds = "0.2", .bits = 24, .sampleFormat = FOURCC("NONE")},
};

inline fs::path aiff_fixture(const AiffVariant &v) {
  fs::path p = fixture_dir() / (std::string(v.name) + ".aif");
  std::vector<std::string> args{"-v", "error", "-f", "lavfi", "-i", audio_source(v.sampleRate), "-t", v.seconds,
                                "-ac", std::to_string(v.channels), "-c:a", v.codec, "-f", "aiff", "-y"};
  return make_once(p, args) ? p : fs::path();
}

// ---- an independent writer of DV audio ------------------------------------------------------

struct DvSystem {
  int sequences;  // 12 (625/50) or 10 (525/60)
  bool hz50;
};
inline DvSystem dv_system(const std::string &frame) {
  bool hz50 = u8(frame[3]) & 0x80;
  return {hz50 ? 12 : 10, hz50};
}

// Where sample n of a channel lives (IEC 61834 shuffle): DIF sequence, audio block, byte.
struct Place {
  int sequence, block, byte;
};
inline Place place_16(const DvSystem &s, int n, int channel) {
  const int half = s.sequences / 2, span = 9 * half, group = 3 * half;
  return {(n / 3 + 2 * (n % 3)) % half + channel * half, 3 * (n % 3) + (n % span) / group, 8 + 2 * (n / span)};
}
inline std::size_t audio_block_at(int sequence, int block) {
  return std::size_t(sequence) * 12000 + 480 + std::size_t(block) * 1280;
}

// The AAUX source pack in every audio block that carries one (blocks 3 of even and 0 of odd
// sequences); other packs are left.
inline void write_aaux_source(std::string &frame, int af_size, int smp, int qu) {
  DvSystem s = dv_system(frame);
  for (int i = 0; i < s.sequences; ++i) {
    std::size_t at = audio_block_at(i, i % 2 ? 0 : 3) + 3;
    frame[at] = char(0x50);
    frame[at + 1] = char(0x80 | 0x40 | af_size);
    frame[at + 2] = 0;
    frame[at + 3] = char((u8(frame[at + 3]) & 0xC0) | (s.hz50 ? 0x20 : 0));
    frame[at + 4] = char((u8(frame[at + 4]) & 0xC0) | (smp << 3) | qu);
  }
}

inline const int kMIN_SAMPLES[2][3] = {{1580, 1452, 1053}, {1896, 1742, 1264}};

// Writes 16-bit stereo audio (left[n], right[n], n < count) into the frame.
inline void write_audio_16(std::string &frame, const std::vector<s16> &left, const std::vector<s16> &right,
                           int smp) {
  DvSystem s = dv_system(frame);
  const int count = int(left.size());
  write_aaux_source(frame, count - kMIN_SAMPLES[s.hz50][smp], smp, 0);
  for (int c = 0; c < 2; ++c) {
    for (int n = 0; n < count; ++n) {
      Place p = place_16(s, n, c);
      bytes::put_u16_be(reinterpret_cast<u8 *>(frame.data()) + audio_block_at(p.sequence, p.block) + p.byte,
                        u16(c ? right[std::size_t(n)] : left[std::size_t(n)]));
    }
  }
}

// Writes 12-bit stereo audio from codes (each below 0x800 or from 0x801: no error code)
// into the frame at 32 kHz.
inline void write_audio_12(std::string &frame, const std::vector<u16> &left, const std::vector<u16> &right) {
  DvSystem s = dv_system(frame);
  const int count = int(left.size()), half = s.sequences / 2, span = 9 * half, group = 3 * half;
  write_aaux_source(frame, count - kMIN_SAMPLES[s.hz50][2], 2, 1);
  u8 *f = reinterpret_cast<u8 *>(frame.data());
  for (int n = 0; n < count; ++n) {
    // A pair (left n, right n) shares three bytes in the first channel's sequences.
    const int seq = (n / 3 + 2 * (n % 3)) % half, block = 3 * (n % 3) + (n % span) / group, g = n / span;
    u8 *b = f + audio_block_at(seq, block) + 8 + 3 * g;
    const u16 l = left[std::size_t(n)], r = right[std::size_t(n)];
    b[0] = u8(l >> 4);
    b[1] = u8(r >> 4);
    b[2] = u8((l & 0xF) << 4 | (r & 0xF));
  }
}

}  // namespace media_test
