// Leitch DV: describing, reading a frame's video and then its audio, and putting the audio
// into the DV frame.
#include "dff_ldv.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "def_fileformats.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_mem.h"

namespace {

constexpr u64 kMIN_FILE = 180;        // the two headers
constexpr u32 kLARGEST_FRAME = 2 * kDV_STD_FRAME_BYTES_50;  // Leitch files hold up to DV50
constexpr u32 kHEADER_BYTES = 60;
constexpr char kMAGIC[] = "LEITCH";

u64 video_bytes(const DFF_FILE *d) { return d->desc.frameBytes; }
u64 audio_at(const DFF_FILE *d, u64 frame) {
  return kDFF_LDV_FIRST_FRAME + kDFF_LDV_FRAME_HEADER + video_bytes(d) + kDFF_LDV_FRAME_HEADER +
         frame * _DFF_LDV_FRAME_STRIDE(d);
}

// The video buffer of the frame whose audio is being read, and what its read gave.
struct LdvState {
  MEM_OBJ *video;
  MEM_OBJ *audio;
  u64 videoBytes;
};

LdvState *ldv(const DFF_FILE *d) { return dff::state<LdvState>(d, DFF_LDV_DRIVER); }

void drop_video(DFF_FILE *d) {
  ldv(d)->video = nullptr;
  ldv(d)->videoBytes = 0;
}

// The muxer writes where the frame's own header says: only into a frame read whole.
bool whole_frame(const u8 *frame, u64 got) {
  DEF_DATADESCRIPTION fd;
  DEF_DATADESCRIPTION_CLEAR(&fd);
  if (!frame || got < kDV_STD_MIN_FRAME_BYTES) return false;
  return DV_STD_FRAME2DATADESCRIPTION(frame, u32(std::min<u64>(got, kLARGEST_FRAME)), &fd) && fd.frameBytes != 0 &&
         fd.frameBytes <= got;
}

// The frame's audio arrived: into the DV frame, which goes to the client.
void audio_read(DFF_FILE *d, MEM_OBJ *audio, u64 bytes, s32 error) {
  MEM_OBJ *video = ldv(d)->video;
  const u64 video_got = ldv(d)->videoBytes;
  drop_video(d);
  ldv(d)->audio = nullptr;
  if (error == 0 && bytes >= 4 && whole_frame(static_cast<const u8 *>(MEM_OBJ_GET_BASE(video)), video_got)) {
    _DFF_LDV_INTERLEAVE_AUDIO_SAMPLES(d, audio, u32(bytes));
    // The samples as numbers of this machine, samples per frame as the file stores them.
    DV_STD_MUX_AUDIO_SAMPLES(static_cast<u8 *>(MEM_OBJ_GET_BASE(video)),
                             static_cast<const s16 *>(MEM_OBJ_GET_BASE(audio)), u32(DEF_RATE_HZ(d->desc.sampleRate)),
                             d->desc.channels, d->desc.bits, 0, u16(bytes / 4));
  }
  _DFF_FORGET_READ(d, audio);
  _DFF_FILE_READ_MSG(d, kQX_FSFILE_MSG_READ_DONE, MEM_OBJ_GET_BASE(video), video_got, 0, error, video);
}

// The frame's video arrived: its audio is read next, or the video goes alone.
void video_read(DFF_FILE *d, MEM_OBJ *video, void *buffer, u64 bytes) {
  ldv(d)->videoBytes = bytes;
  if (_DFF_LDV_READ_AUDIO_SAMPLES(d, d->lastFirst)) return;
  drop_video(d);
  _DFF_FILE_READ_MSG(d, kQX_FSFILE_MSG_READ_DONE, buffer, bytes, 0, 0, video);
}

}  // namespace

const DFF_DRIVER DFF_LDV_DRIVER = {
    .name = "Leitch DV",
    .formats = {kDEF_FF_LEITCH},
    .readHook = _DFF_LDV_READ_QXFS_HOOK,
    .readSamples = _DFF_LDV_READ_SAMPLES,
    .stateBytes = sizeof(LdvState),
    .opens = kDFF_OPENS_ALL,
};

u64 _DFF_LDV_FRAME_STRIDE(const DFF_FILE *d) {
  return u64(d->desc.frameBytes) + d->desc.audioBytesPerFrame + 2 * kDFF_LDV_FRAME_HEADER;
}

bool _DFF_LDV_DESCRIBE(DFF_FILE *d) {
  const u64 size = _DFF_FILE_SIZE(d->file);
  if (size < kMIN_FILE) return false;
  u8 head[kMIN_FILE];
  if (!_DFF_READ_AT(d, d->file, head, kMIN_FILE, 0)) return false;
  if (std::memcmp(head, kMAGIC, 6) != 0 || bytes::get_u32_le(head + 12) != kHEADER_BYTES) return false;
  const u32 frames = bytes::get_u32_le(head + 92);
  const u64 first = kDFF_LDV_FIRST_FRAME + kDFF_LDV_FRAME_HEADER;
  const u64 want = std::min<u64>(size > first ? size - first : 0, kLARGEST_FRAME);
  if (want < kDV_STD_MIN_FRAME_BYTES) return false;
  std::vector<u8> frame(kLARGEST_FRAME);
  if (!_DFF_READ_AT(d, d->file, frame.data(), want, first)) return false;
  // The audio lies beside the frame: the description gets its packs (48 kHz, 2 channels, 16 bits).
  DV_STD_MUX_AUDIO_SAMPLES(frame.data(), nullptr, 48000, 2, 16, 0, 0);
  if (!DV_STD_FRAME2DATADESCRIPTION(frame.data(), u32(want), &d->desc) || d->desc.frameBytes == 0) return false;
  if ((size - kMIN_FILE) / _DFF_LDV_FRAME_STRIDE(d) != frames)
    QX_CORE_ERROR(QXP("[DFF] File still growing"), 0, QXP(""));
  d->desc.frames = frames;
  d->desc.totalBytes = size;
  QXD_MAKE_FROM_FRAMES(&d->desc.duration, frames);
  return true;
}

s32 _DFF_LDV_READ_QXFS_HOOK(QX_FS_FILE *, s32 msg, void *buffer, u64 bytes, s32, void *, s32 error, void *user,
                            void *job_data) {
  auto *d = static_cast<DFF_FILE *>(user);
  auto *o = static_cast<MEM_OBJ *>(job_data);
  if (msg == kQX_FSFILE_MSG_OPENED) {
    _DFF_FILE_READ_MSG(d, msg, nullptr, 0, 0, _DFF_LDV_DESCRIBE(d) ? 0 : -1, nullptr);
  } else if (msg == kQX_FSFILE_MSG_READ_DONE && o && o == ldv(d)->video && error == 0) {
    video_read(d, o, buffer, bytes);
  } else if (msg == kQX_FSFILE_MSG_READ_DONE && o && o == ldv(d)->audio && ldv(d)->video) {
    // A failed audio read fails the frame: the client hears the error with the video.
    audio_read(d, o, bytes, error);
  } else {
    if (o && o == ldv(d)->video) drop_video(d);
    _DFF_FILE_READ_MSG(d, msg, buffer, bytes, 0, error, o);
  }
  return 1;
}

bool _DFF_LDV_READ_SAMPLES(DFF_FILE *d, u64 first, u64 count, u64, u32) {
  const u64 video = video_bytes(d);
  if (d->desc.dataFormat == 0 || video == 0 || count == 0 || ldv(d)->video) return false;
  if (first > (~u64(0) - kDFF_LDV_FIRST_FRAME) / _DFF_LDV_FRAME_STRIDE(d)) return false;
  const u64 at = kDFF_LDV_FIRST_FRAME + kDFF_LDV_FRAME_HEADER + first * _DFF_LDV_FRAME_STRIDE(d);
  MEM_OBJ *o = nullptr;
  // One frame's video: its audio follows before the next.
  if (!_DFF_QUEUE_POOLED_READ(d, video, at, 0, &o)) return false;
  ldv(d)->video = o;
  return true;
}

bool _DFF_LDV_READ_AUDIO_SAMPLES(DFF_FILE *d, u64 frame) {
  const u64 audio = d->desc.audioBytesPerFrame;
  if (audio == 0) return false;
  MEM_OBJ *o = nullptr;
  if (!_DFF_QUEUE_POOLED_READ(d, audio, audio_at(d, frame), 0, &o)) return false;
  ldv(d)->audio = o;
  return true;
}

void _DFF_LDV_INTERLEAVE_AUDIO_SAMPLES(DFF_FILE *, MEM_OBJ *audio, u32 bytes) {
  auto *p = static_cast<u8 *>(MEM_OBJ_GET_BASE(audio));
  if (!p) return;
  const u32 pairs = bytes / 4;
  std::vector<s16> out(2 * size_t(pairs));
  for (u32 i = 0; i < pairs; ++i) {
    out[2 * i] = bytes::get_s16_le(p + 2 * i);
    out[2 * i + 1] = bytes::get_s16_le(p + 2 * (pairs + i));
  }
  std::memcpy(p, out.data(), out.size() * sizeof(s16));
}
