// The QuickTime file driver: opening through the toolbox and describing, the parsing hook,
// frames read with their sound, and the writer of new movies.
#include "dff_mov.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bytes.h"
#include "def_dataformats.h"
#include "def_fileformats.h"
#include "dv_std.h"
#include "movies_desc.h"
#include "qt_movie_tools.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_mem.h"

namespace {

// 60-hertz systems carry 1602 sample frames a frame on average (8008 over five frames).
constexpr u32 kSAMPLES_50 = 1920;
constexpr u32 kSAMPLES_60 = 1602;
constexpr u32 kSOUND_RATE = 48000;
constexpr u32 kCADENCE_FRAMES = 5;
constexpr u32 kCADENCE_SAMPLES = 8008;  // five 29.97 frames at 48 kHz: 1600, 1602, 1602, 1602, 1602
// The size of the write handle when the description gives no frame size; _DFF_MOV_ADD_SAMPLES
// grows it as frames need.
constexpr u32 kFRAME_BUFFER_MIN = 10000;
// Byte offset of the 32-bit big-endian data size in an image description. A description must hold
// at least 44 + 4 = 48 bytes before the field may be written.
constexpr u32 kIMAGE_DESC_DATA_SIZE_AT = 44;
// Only a starting size: GetMediaSampleDescription resizes the handle to the description it
// returns.
constexpr u32 kSAMPLE_DESC_PROBE = 16;

// Messages carry 32-bit halves of a 64-bit count, the low half first.
DFF_ARG lo(u64 v) { return DFF_ARG(u32(v)); }
DFF_ARG hi(u64 v) { return DFF_ARG(u32(v >> 32)); }
// Deferred callbacks take only pointers, so cookies and error codes travel through them as
// integers cast to pointers and back.
void *as_ptr(std::intptr_t v) { return reinterpret_cast<void *>(v); }
std::intptr_t as_int(void *p) { return reinterpret_cast<std::intptr_t>(p); }

DFF_MOV_STATE *state_of(const DFF_FILE *d) { return dff::state<DFF_MOV_STATE>(d, DFF_MOV_DRIVER); }

// The object's time mode: time scale and frame duration (PAL: 25 and 1).
bool timebase(const DFF_FILE *d, s32 *scale, s32 *duration) {
  *scale = 25;
  *duration = 1;
  // The outputs are filled in before this call because sound_of_frame, read_frame and make_track
  // ignore the result and use the two values as they stand.
  return DEF_DATAFORMATS_TIMEBASE_INFO(d->timeMode, nullptr, nullptr, scale, duration);
}

// The DV frame standard as the toolbox's decoder of 'dvca' sound.
bool decode_dv_audio(const u8 *frame, u32 bytes, std::vector<s16> *out, u32 *frames, u32 *channels, u32 *rate) {
  DEF_DATADESCRIPTION fd, ad;
  DEF_DATADESCRIPTION_CLEAR(&fd);
  DEF_DATADESCRIPTION_CLEAR(&ad);
  // The extraction below follows the frame's own header, so a header that declares more bytes than
  // were handed in is refused before any sample is taken.
  if (!DV_STD_FRAME2DATADESCRIPTION(frame, bytes, &fd) || fd.frameBytes > bytes || fd.audioBytesPerFrame == 0)
    return false;
  s16 stored[kDV_STD_AUDIO_SLOTS_MAX] = {};
  DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame, stored, nullptr, nullptr, &fd, &ad);
  if (ad.samplesPerFrame == 0) return false;
  *channels = 2;
  *frames = std::min<u32>(ad.samplesPerFrame, kDV_STD_AUDIO_SLOTS_MAX / 2);
  *rate = DEF_RATE_HZ(ad.sampleRate);
  // Interleaved stereo: 1602 sample frames make 3204 values.
  out->resize(std::size_t(*frames) * 2);
  // Taken out as the frame carries them: most significant byte first.
  for (std::size_t i = 0; i < out->size(); ++i) (*out)[i] = s16(bytes::get_u16_be(reinterpret_cast<const u8 *>(&stored[i])));
  return true;
}

// ---- opening through the toolbox -----------------------------------------------------------

void take_timecode(DFF_FILE *d, QT_MOVIE *m, Track track, Media media) {
  // The handler and track are recorded even when the timecode itself cannot be read; in that case
  // the preset stays as it was.
  MediaHandler h = GetMediaHandler(media);
  if (!h) return;
  m->timecodeHandler = h;
  m->timecodeTrack = track;
  TimeCodeDef def{};
  TimeCodeRecord start{};
  // Asks for the timecode at the movie's current time, which during the opening walk is taken as
  // the clip's start.
  if (TCGetCurrentTimeCode(h, nullptr, &def, &start, nullptr) != noErr) return;
  m->startTimecode[0] = start.hours;
  m->startTimecode[1] = start.minutes;
  m->startTimecode[2] = start.seconds;
  m->startTimecode[3] = start.frames;
  d->tcPreset.time = SMPTE_TIME{start.hours, start.minutes, start.seconds, start.frames};
  d->tcPresetSet = 1;
}

// Flags are ORed in track by track, so a movie with picture and sound ends up with both. MPEG
// tracks get only the flag: describe_samples takes a video track from VideoMediaType alone, so
// they bring no readable frames.
void classify_track(DFF_FILE *d, QT_MOVIE *m, Track track, Media media, OSType type) {
  switch (type) {
    case SoundMediaType:
    case MusicMediaType:
      d->desc.contentFlags |= kDEF_CONTENT_AUDIO_STEREO;
      break;
    case MPEGMediaType:
    case FOURCC("m2v "):
      d->desc.contentFlags |= kDEF_CONTENT_VIDEO;
      break;
    case VideoMediaType:
      // Frames are read from the media; the movie is never drawn.
      SetTrackEnabled(track, false);
      d->desc.contentFlags |= kDEF_CONTENT_VIDEO;
      break;
    case TimeCodeMediaType:
      d->desc.contentFlags |= kDEF_CONTENT_TIMECODE;
      take_timecode(d, m, track, media);
      break;
    default:
      break;
  }
}

// Every file the media refers to is there; each missing one is logged.
bool references_present(DFF_FILE *d, Media media) {
  s16 count = 0;
  // A media whose reference count cannot be had is treated as complete; only a reference that was
  // looked for and not found fails the open.
  if (GetMediaDataRefCount(media, &count) != noErr) return true;
  bool all = true;
  for (s16 i = 1; i <= count; ++i) {
    // A fresh copy for each reference, because the lookup gets a pointer to it; the object's own
    // spec must keep naming the movie.
    FT_SPEC copy = d->spec;
    if (_QT_MOVIE_ANALYZE_GET_DATAREF(media, i, &copy, nullptr, 1)) continue;
    QX_CORE_MESSAGE(QXP("[DFF QT] Missing Referencefile"), -1, copy.name, QXP("DFF"), 0, kQX_MSG_KIND_ERROR);
    all = false;
  }
  return all;
}

// The frame rate of the media's first sample (a 29.97 media has time scale 30000 and samples
// of 1001).
float media_frame_rate(Media media) {
  TimeValue duration = 0;
  // Scale over duration gives the rate: 30000 / 1001 is 29.97, 25 / 1 is 25. A failed or
  // non-positive duration becomes 1 below, which avoids a division by zero and yields the scale
  // itself.
  const TimeScale scale = GetMediaTimeScale(media);
  if (GetMediaSample(media, nullptr, 0, nullptr, 0, nullptr, &duration, nullptr, nullptr, 1, nullptr, nullptr) != noErr ||
      duration <= 0)
    duration = 1;
  return float(double(scale) / double(duration));
}

// The movie's frames, from the video media's sample table where it has one.
u64 video_frames(QT_MOVIE *m, u64 length) {
  // Toolbox values are signed; negatives are clamped to 0 here and below before the unsigned cast,
  // or they would turn into huge counts.
  const u64 scale = u64(std::max<TimeScale>(GetMovieTimeScale(m->movie), 0));
  if (!m->videoMedia) return QT_GETMOVIE_VIDEO_FRAMECOUNT(scale, length);
  TimeValue first = 0;
  if (GetMediaSample(m->videoMedia, nullptr, 0, nullptr, 0, nullptr, &first, nullptr, nullptr, 1, nullptr, nullptr) !=
      noErr)
    first = 0;
  return DFF_MOV_VIDEO_FRAMES(scale, length, u64(std::max<TimeScale>(GetMediaTimeScale(m->videoMedia), 0)),
                              u64(std::max<TimeValue>(first, 0)), u64(std::max<s32>(GetMediaSampleCount(m->videoMedia), 0)));
}

// Takes the track only after its first sample has proved to be a DV frame. Otherwise just the
// sample size is noted and videoTrack stays null, so a later description can still supply the
// picture; if none does, _DFF_MOV_READ_SAMPLES refuses the movie.
void take_dv_track(DFF_FILE *d, QT_MOVIE *m, Track track, Media media) {
  Handle h = NewHandle(kDV_STD_LARGEST_FRAME_BYTES);
  s32 size = 0;
  if (!h) return;
  if (GetMediaSample(media, h, kDV_STD_LARGEST_FRAME_BYTES, &size, 0, nullptr, nullptr, nullptr, nullptr, 1, nullptr,
                     nullptr) == noErr && size > 0) {
    DEF_DATADESCRIPTION fd;
    DEF_DATADESCRIPTION_CLEAR(&fd);
    if (DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8 *>(*h), u32(size), &fd) && fd.frameBytes <= u32(size)) {
      d->desc.codec = fd.codec;
      _DFF_ADD_DATAFORMAT(d, FOURCC("dv25"), fd.contentFlags, u32(size), 1, &fd);
      m->videoTrack = track;
      m->videoMedia = media;
      // Lets read_frame write sound into the frames; it stays 0 for other codecs, whose pictures
      // have no audio blocks.
      state_of(d)->dvFrames = 1;
      // The codec's own frame size: an NTSC frame is 120000 bytes, a DV50 one 288000.
      d->desc.frameBytes = d->desc.bytesPerFrame = fd.frameBytes;
    } else {
      d->desc.frameBytes = d->desc.bytesPerFrame = u32(size);
    }
  }
  DisposeHandle(h);
}

void take_other_video(DFF_FILE *d, QT_MOVIE *m, Track track, Media media, Handle desc) {
  const s64 length = GetHandleSize(desc);
  // A description too long for the array is left out whole: a cut one would be unusable to a
  // writer that copies it.
  if (length > 0 && length <= kDEF_SAMPLE_DESC_MAX) {
    std::memcpy(d->desc.sampleDesc, *desc, std::size_t(length));
    d->desc.sampleDescLength = u16(length);
  }
  // With no handle given, only the size comes back. The first sample's size becomes the slot size
  // of each frame read, and read_frame pads shorter samples with zeros.
  s32 size = 0;
  if (GetMediaSample(media, nullptr, 0, &size, 0, nullptr, nullptr, nullptr, nullptr, 1, nullptr, nullptr) == noErr)
    d->desc.frameBytes = d->desc.bytesPerFrame = u32(size);
  m->videoTrack = track;
  m->videoMedia = media;
}

// Goes through the media's sample descriptions, counted from 1. The first video description that
// decodes and yields a track wins for the whole movie, since videoTrack is then set and later ones
// are skipped.
void describe_samples(DFF_FILE *d, QT_MOVIE *m, Track track, Media media, OSType type) {
  const s32 count = GetMediaSampleDescriptionCount(media);
  for (s32 i = 1; i <= count; ++i) {
    Handle h = NewHandle(kSAMPLE_DESC_PROBE);
    if (!h) return;
    GetMediaSampleDescription(media, i, h);
    ImageDescription id;
    if (type == VideoMediaType && !m->videoTrack && MOVIES_IMAGE_DESC_DECODE(h, &id)) {
      d->desc.codec = id.cType;
      d->desc.width = u16(id.width);
      d->desc.height = u16(id.height);
      d->desc.depth = 32;
      d->desc.frameRate = media_frame_rate(media);
      if (dv_kinds::find_in(id.cType, kMOVIES_DV_IN_FRAMES))
        take_dv_track(d, m, track, media);
      else
        take_other_video(d, m, track, media, h);
    }
    // Only noted here. Extraction begins after the whole track walk, because the sound per frame
    // depends on the video codec and a sound track may come before the video track.
    if (type == SoundMediaType && !state_of(d)->soundExtraction) state_of(d)->soundExtraction = 1;
    DisposeHandle(h);
  }
}

// Only a DV codec of a 60-hertz system gives 1602; 50-hertz DV and codecs not in the table give
// 1920, which is 48000 / 25.
u32 samples_per_frame(const DFF_FILE *d) {
  const MOVIES_DV_KIND *k = dv_kinds::find_in(d->desc.codec, kMOVIES_DV_IN_FRAMES);
  return k && !k->system50 ? kSAMPLES_60 : kSAMPLES_50;
}

// Describes the sound as 48 kHz stereo 16-bit and starts an extraction session delivering just
// that. It needs desc.codec, so it runs after the tracks are walked. If the session cannot begin,
// the movie stays open and its frames are read without sound being put in.
void begin_extraction(DFF_FILE *d, DFF_MOV_STATE *st) {
  _DFF_ADD_DATAFORMAT(d, FOURCC("radi"), kDEF_CONTENT_AUDIO_FIRST | kDEF_CONTENT_AUDIO_SECOND, 0, 1, nullptr);
  DEF_DATADESCRIPTION &a = d->desc;
  a.sampleFormat = kDEF_SAMPLES_BIG_ENDIAN;
  a.channels = 2;
  a.bits = 16;
  a.sampleRate = DEF_RATE(kSOUND_RATE);
  a.samplesPerFrame = samples_per_frame(d);
  // 2 channels x 1920 x 2 bytes is 7680 bytes a frame; at 1602 it is 6408.
  a.audioBytesPerFrame = u32(a.channels) * a.samplesPerFrame * (a.bits / 8u);
  // Installed before the session begins, so that sound carried inside DV frames can be decoded
  // when the session asks for it.
  MOVIES_SET_DV_AUDIO_DECODER(decode_dv_audio);
  if (OSErr err = MovieAudioExtractionBegin(st->movie->movie, 0, &st->extraction)) {
    QX_CORE_MESSAGE(QXP("[DFF QT] Audio Extraction Error"), err, d->spec.name, QXP("DFF"), 0, kQX_MSG_KIND_ERROR);
    st->extraction = nullptr;
    return;
  }
  const AudioStreamBasicDescription asbd = MOVIES_PCM_ASBD(kSOUND_RATE, a.channels, a.bits, true);
  MovieAudioExtractionSetProperty(st->extraction, kQTPropertyClass_MovieAudioExtraction_Audio,
                                  kQTMovieAudioExtractionAudioPropertyID_AudioStreamBasicDescription, sizeof asbd, &asbd);
  // Not discrete: the movie's channels are mixed into the output layout instead of being delivered
  // one by one.
  const Boolean discrete = false;
  MovieAudioExtractionSetProperty(st->extraction, kQTPropertyClass_MovieAudioExtraction_Movie,
                                  kQTMovieAudioExtractionMoviePropertyID_AllChannelsDiscrete, sizeof discrete, &discrete);
  // A channel layout has variable length, so its size is asked first and the whole block is read.
  // Only the leading 32-bit tag is changed to stereo before the block is set again, which is why
  // fewer than four bytes are left alone.
  u32 size = 0;
  MovieAudioExtractionGetPropertyInfo(st->extraction, kQTPropertyClass_MovieAudioExtraction_Audio,
                                      kQTMovieAudioExtractionAudioPropertyID_AudioChannelLayout, nullptr, &size, nullptr);
  if (size >= sizeof(u32)) {
    std::vector<u8> layout(size);
    if (MovieAudioExtractionGetProperty(st->extraction, kQTPropertyClass_MovieAudioExtraction_Audio,
                                        kQTMovieAudioExtractionAudioPropertyID_AudioChannelLayout, size, layout.data(),
                                        nullptr) == noErr) {
      const u32 stereo = kAudioChannelLayoutTag_Stereo;
      std::memcpy(layout.data(), &stereo, sizeof stereo);
      MovieAudioExtractionSetProperty(st->extraction, kQTPropertyClass_MovieAudioExtraction_Audio,
                                      kQTMovieAudioExtractionAudioPropertyID_AudioChannelLayout, size, layout.data());
    }
  }
}

// May be called twice: _DFF_MOV_DISPOSE and free_movie both call it, and the nulled session makes
// the second call do nothing. It must come before the movie is disposed, since the session reads
// from that movie.
void end_extraction(DFF_MOV_STATE *st) {
  if (st->extraction) MovieAudioExtractionEnd(st->extraction);
  st->extraction = nullptr;
  MEM_DISPOSE_PTR(&st->extractionBuffer);
}

// ---- reading -------------------------------------------------------------------------------

// Sample frames of sound in frame i, and where they start: 60-hertz frames follow the DV
// cadence (1600, then four of 1602) so that five frames carry exactly 8008.
u32 sound_of_frame(const DFF_FILE *d, u64 i, u64 *start) {
  const u32 per = d->desc.samplesPerFrame;
  // At 25 and 1, frame 3 starts at 3 x 48000 / 25 = 5760 and carries 1920 sample frames.
  if (per != kSAMPLES_60) {
    s32 scale, duration;
    timebase(d, &scale, &duration);
    TimeRecord t{.value = s64(i) * duration, .scale = scale, .base = nullptr};
    ConvertTimeScale(&t, TimeScale(kSOUND_RATE));
    *start = u64(t.value);
    return per;
  }
  // Frame 7 has phase 2: it starts at 8008 + 1600 + 1602 = 11210 and carries 1602. Each frame
  // starts exactly where the one before ends, which lets frame_sound read on without seeking.
  const u64 phase = i % kCADENCE_FRAMES;
  *start = (i / kCADENCE_FRAMES) * kCADENCE_SAMPLES + (phase ? 1600 + (phase - 1) * 1602 : 0);
  return phase ? 1602 : 1600;
}

// True when the frame's own header names a system that fits the slot: the audio writers
// follow the header, so a frame that names a larger system would be written past its end.
bool fits_its_slot(const u8 *frame, u32 bytes) {
  DEF_DATADESCRIPTION fd;
  DEF_DATADESCRIPTION_CLEAR(&fd);
  return DV_STD_FRAME2DATADESCRIPTION(frame, bytes, &fd) && fd.frameBytes <= bytes;
}

// Fills the audio blocks of a DV frame already in its slot with the movie's sound for frame i. A
// frame whose header does not fit the slot is left as it was read, and a failed extraction gives
// silence.
void frame_sound(DFF_FILE *d, DFF_MOV_STATE *st, u64 i, u8 *frame, u32 frame_bytes) {
  if (!fits_its_slot(frame, frame_bytes)) return;
  u64 start = 0;
  const u32 n = sound_of_frame(d, i, &start);
  // The session goes on from where the last fill stopped, so frame 11 after frame 10 needs no
  // seek; a first read or a jump, such as 11 to 20, sets the time to the frame's start.
  if (!st->anyFrameRead || i != st->lastFrameRead + 1) {
    const TimeRecord t{.value = s64(start), .scale = TimeScale(kSOUND_RATE), .base = nullptr};
    MovieAudioExtractionSetProperty(st->extraction, kQTPropertyClass_MovieAudioExtraction_Movie,
                                    kQTMovieAudioExtractionMoviePropertyID_CurrentTime, sizeof t, &t);
  }
  st->lastFrameRead = i;
  st->anyFrameRead = 1;
  if (!st->extractionBuffer) {
    // One block holds the list and, right behind it, the samples, so the single dispose in
    // end_extraction frees both.
    st->extractionBuffer = static_cast<AudioBufferList *>(
        MEM_NEW_PTR(sizeof(AudioBufferList) + kDFF_MOV_AUDIO_BYTES, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    if (!st->extractionBuffer) {
      DV_STD_SILENCE_AUDIO_SAMPLES(0, frame);
      return;
    }
    st->extractionBuffer->mNumberBuffers = 1;
    st->extractionBuffer->mBuffers[0].mNumberChannels = 2;
    st->extractionBuffer->mBuffers[0].mData = reinterpret_cast<u8 *>(st->extractionBuffer) + sizeof(AudioBufferList);
  }
  AudioBuffer &b = st->extractionBuffer->mBuffers[0];
  // A fill overwrites the byte size with what it delivered, so the full size is put back each
  // time. kDFF_MOV_AUDIO_BYTES has to cover the largest frame: 1920 x 4 = 7680 bytes.
  b.mDataByteSize = kDFF_MOV_AUDIO_BYTES;
  // Clears the previous frame's samples, so that whatever a short fill leaves untouched is
  // silence.
  std::memset(b.mData, 0, kDFF_MOV_AUDIO_BYTES);
  // Goes in as the number of sample frames wanted and comes back as the number delivered.
  u32 got = n, flags = 0;
  const OSErr err = MovieAudioExtractionFillBuffer(st->extraction, &got, st->extractionBuffer, &flags);
  // Sound that ends inside the frame still reaches it; the rest of the frame is silent.
  if (err || got == 0) {
    DV_STD_SILENCE_AUDIO_SAMPLES(0, frame);
    return;
  }
  // Writes n sample frames, not got: if 1000 of 1920 arrived, the other 920 are the zeros set
  // above.
  DV_STD_MUX_AUDIO_SAMPLES(frame, static_cast<const s16 *>(b.mData), u32(d->desc.sampleRate), d->desc.channels,
                           d->desc.bits, 1, u16(n));
}

}  // namespace

void _DFF_MOV_READ_SAMPLES_DEFERRED_DONE(void *cookie, void *buffer, u32 bytes, void *error) {
  auto *o = static_cast<MEM_OBJ *>(buffer);
  // The object may be gone by the time the callback runs, so it is looked up by cookie instead of
  // being held by pointer. If it is gone nobody else will take the buffer, and its reference is
  // dropped here.
  auto *d = static_cast<DFF_FILE *>(QX_ASYNC_FIND_COOKIE(QX_COOKIE(as_int(cookie))));
  if (!d) {
    if (o) MEM_OBJ_REFCOUNT_DEC(&o);
    return;
  }
  // A failed read arrives here with no buffer, zero bytes and error -1, and is passed on like any
  // other completion.
  _DFF_FILE_READ_MSG(d, kQX_FSFILE_MSG_READ_DONE, o ? MEM_OBJ_GET_BASE(o) : nullptr, bytes, 0, s32(as_int(error)), o);
}

namespace {

// Reads frame i into slot; false on a sample that cannot be read.
bool read_frame(DFF_FILE *d, DFF_MOV_STATE *st, u64 i, u8 *slot, u32 frame_bytes) {
  QT_MOVIE *m = st->movie;
  s32 scale, duration;
  timebase(d, &scale, &duration);
  // TrackTimeToMediaTime takes its time in the movie's scale, so the scale has to match the one in
  // which the frame position below is counted.
  SetMovieTimeScale(m->movie, scale);
  const s64 at = s64(i) * duration;
  // Toolbox times are signed 32-bit. With scale 30000 and duration 1001, frame 100 lies at 100100,
  // and the last frame that can be addressed is 2145338, nearly 20 hours in.
  if (at > 0x7FFFFFFF) return false;
  const TimeValue media_time = TrackTimeToMediaTime(TimeValue(at), m->videoTrack);
  // A negative result means that the track has no media at this time.
  if (media_time < 0) return false;
  u32 size = 0;
  s32 got = 0;
  if (GetMediaSample2(m->videoMedia, slot, frame_bytes, &size, media_time, nullptr, nullptr, nullptr, nullptr, nullptr,
                      1, &got, nullptr) != noErr || got < 1)
    return false;
  // A shorter sample leaves no bytes of an earlier frame behind.
  if (size < frame_bytes) std::memset(slot + size, 0, frame_bytes - size);
  // Only DV frames have audio blocks: other pictures are never written into.
  if (st->extraction && st->dvFrames && frame_bytes >= kDV_STD_MIN_FRAME_BYTES) frame_sound(d, st, i, slot, frame_bytes);
  return true;
}

// ---- writing -------------------------------------------------------------------------------

void written(void *cookie, void *data, u32 bytes, s32 error) {
  // Looked up by cookie: a write that completes after the object is gone sends nothing.
  auto *d = static_cast<DFF_FILE *>(QX_ASYNC_FIND_COOKIE(QX_COOKIE(as_int(cookie))));
  if (!d) return;
  // A failed write reports 0 bytes written; the byte count queued with the callback still goes
  // along as the last argument.
  const u64 n = error ? 0 : bytes;
  _DFF_SEND(d, kDFF_MSG_SAMPLES_WRITTEN, DFF_ARG(data), lo(n), hi(n), 0, DFF_ARG(error), DFF_ARG(bytes));
}

// Reports a write through a deferred callback rather than directly from the write call. The data
// pointer is only handed back so that the client can tell which buffer is finished; without a hook
// there is nobody to tell.
void queue_written(DFF_FILE *d, const void *data, u32 bytes, bool failed) {
  if (!d->hook) return;
  QX_ASYNC_NEW_DEFERRED_CALLBACK(0, as_ptr(d->cookie), const_cast<void *>(data), bytes, nullptr,
                                 failed ? _DFF_MOV_ADD_SAMPLES_DEFERRED_DONE_ERROR : _DFF_MOV_ADD_SAMPLES_DEFERRED_DONE);
}

// The image description of the frames: the stored one, else one made from the first frame's
// DV header (raw DV carries none).
Handle image_description(const DFF_FILE *d, const u8 *frame, u64 bytes) {
  Handle h = nullptr;
  // A stored description counts only if it reaches past the data size field, which
  // _DFF_MOV_ADD_SAMPLES rewrites for each frame.
  if (d->desc.sampleDescLength >= kIMAGE_DESC_DATA_SIZE_AT + 4) {
    // A copy in a handle of its own, so those rewrites do not touch the object's description. The
    // caller keeps the handle in the state, which disposes of it.
    if (PtrToHand(d->desc.sampleDesc, &h, d->desc.sampleDescLength) != noErr) return nullptr;
    return h;
  }
  DEF_DATADESCRIPTION fd;
  DEF_DATADESCRIPTION_CLEAR(&fd);
  if (!frame || !DV_STD_FRAME2DATADESCRIPTION(frame, u32(std::min<u64>(bytes, 0xFFFFFFFFu)), &fd)) return nullptr;
  h = NewHandle(0);
  // A half-made description is dropped, so the caller has only null to test for.
  if (h && MOVIES_MAKE_DV_IMAGE_DESC(fd.codec, h) != noErr) DisposeHandle(h), h = nullptr;
  return h;
}

// The video track and media, made with the first frame: the codec's exact rate (30000/1001
// for 525/60 DV), else the object's time mode.
bool make_track(DFF_FILE *d, DFF_MOV_STATE *st, const u8 *frame, u64 bytes) {
  st->sampleDesc = image_description(d, frame, bytes);
  if (!st->sampleDesc) return false;
  s32 scale, duration;
  timebase(d, &scale, &duration);
  ImageDescription id;
  s16 width = s16(d->desc.width), height = s16(d->desc.height);
  if (MOVIES_IMAGE_DESC_DECODE(st->sampleDesc, &id)) {
    // A known DV codec overrides the time mode, so 525/60 material gets 30000 and 1001 even when
    // the object's mode says otherwise.
    if (const MOVIES_DV_KIND *k = MOVIES_DV_KIND_OF(id.cType)) {
      scale = k->timeScale;
      duration = k->frameDuration;
    }
    width = id.width;
    height = id.height;
  }
  QT_MOVIE *m = st->movie;
  // Movie and media share one scale, so edit lengths carry over from media to track without
  // rounding.
  SetMovieTimeScale(m->movie, scale);
  // Dimensions are 16.16 fixed-point: 720 becomes 720 << 16.
  m->videoTrack = NewMovieTrack(m->movie, Fixed(width) << 16, Fixed(height) << 16, 0);
  if (!m->videoTrack) return false;
  m->videoMedia = NewTrackMedia(m->videoTrack, VideoMediaType, scale, nullptr, 0);
  if (!m->videoMedia) return false;
  // Samples can be added only between this and the EndMediaEdits in _DFF_MOV_DISPOSE.
  BeginMediaEdits(m->videoMedia);
  st->sampleDuration = duration;
  return true;
}

// The clip's timecode, when the writer was given one ('prtc'), as a timecode track: one
// sample, the first frame's number, lasting the whole picture, referenced by the video track.
void add_timecode_track(DFF_FILE *d, QT_MOVIE *m) {
  // Runs after the video has been inserted into its track, because the timecode sample takes the
  // video media's final duration. Any step that fails returns quietly: the movie is then saved
  // without this track, and the close does not fail for it.
  if (!d->tcPresetSet || !m->videoTrack || !m->videoMedia) return;
  const TimeScale scale = GetMediaTimeScale(m->videoMedia);
  const TimeValue length = GetMediaDuration(m->videoMedia);
  const TimeValue frame = state_of(d)->sampleDuration;
  if (scale <= 0 || frame <= 0 || length <= 0) return;
  const u8 fps = u8((scale + frame / 2) / frame);  // 30000/1001 counts 30 a second
  // Drop-frame counting is flagged only when the time mode asks for it and the media really counts
  // 30 a second; a 25-frame codec under such a mode gets plain counting.
  const bool drop = (d->timeMode == kSMPTE_2997 || d->timeMode == kSMPTE_30DF) && fps == 30;
  const TimeCodeDef def{.flags = tc24HourMax | tcNegTimesOK | (drop ? tcDropFrame : 0), .fTimeScale = scale,
                        .frameDuration = frame, .numFrames = fps};
  Fixed width = 0, height = 0;
  GetTrackDimensions(m->videoTrack, &width, &height);
  // As wide as the picture and 20 pixels high.
  Track track = NewMovieTrack(m->movie, width, 20 << 16, 0);
  Media media = track ? NewTrackMedia(track, TimeCodeMediaType, scale, nullptr, 0) : nullptr;
  MediaHandler handler = media ? GetMediaHandler(media) : nullptr;
  if (!handler) return;
  const SMPTE_TIME &t = d->tcPreset.time;
  const TimeCodeRecord start{t.hours, t.minutes, t.seconds, t.frames};
  s32 number = 0;
  Handle desc = NewHandle(0), sample = NewHandle(4);
  if (desc && sample && TCTimeCodeToFrameNumber(handler, &def, &start, &number) == noErr &&
      MOVIES_TIMECODE_DESC_ENCODE(MOVIES_MAKE_TIMECODE_DESC(def), desc) == noErr) {
    // A timecode sample is one big-endian 32-bit frame number: 01:00:00:00 at 25 frames a second
    // is stored as 90000.
    bytes::put_u32_be(reinterpret_cast<u8 *>(*sample), u32(number));
    BeginMediaEdits(media);
    if (AddMediaSample(media, sample, 0, 4, length, desc, 1, 0, nullptr) == noErr) {
      EndMediaEdits(media);
      InsertMediaIntoTrack(track, 0, 0, length, kMOVIES_FIXED_ONE);
      // The reference ties the timecode to the picture; without it the track would stand in the
      // movie unrelated to the video.
      AddTrackReference(m->videoTrack, track, TimeCodeMediaType, nullptr);
    }
  }
  DisposeHandle(desc);
  DisposeHandle(sample);
}

// An object without a movie has nothing to save and counts as finished well. The test is needed
// because _DFF_MOV_DISPOSE returns false when there is no movie.
bool finish_movie(DFF_FILE *d) {
  DFF_MOV_STATE *st = state_of(d);
  if (!st || !st->movie) return true;
  return _DFF_MOV_DISPOSE(d);
}

// Frees without saving: a movie still open here was not finished. After _DFF_MOV_DISPOSE the
// session, handles and movie are already gone, and only the reference list is left to release.
void free_movie(DFF_FILE *d) {
  DFF_MOV_STATE *st = state_of(d);
  if (!st) return;
  end_extraction(st);
  DisposeHandle(st->sampleDesc);
  DisposeHandle(st->frameBuffer);
  QT_MOVIE_DISPOSE(&st->movie);
  _DFF_MOV_REFLIST_DISPOSE(&st->refs);
}

}  // namespace

void _DFF_MOV_ADD_SAMPLES_DEFERRED_DONE(void *cookie, void *data, u32 bytes, void *) { written(cookie, data, bytes, 0); }

void _DFF_MOV_ADD_SAMPLES_DEFERRED_DONE_ERROR(void *cookie, void *data, u32 bytes, void *) {
  written(cookie, data, bytes, -1);
}

// Creating the movie (writeHeader) has to come before the first frame, which is otherwise answered
// with a failed write. finish saves and reports the result; dispose only releases.
const DFF_DRIVER DFF_MOV_DRIVER = {
    .name = "QuickTime",
    .formats = {kDEF_FF_MOVIE},
    .readHook = _DFF_MOV_READ_QXFS_HOOK,
    .readSamples = _DFF_MOV_READ_SAMPLES,
    .writeVideo = _DFF_MOV_ADD_SAMPLES,
    .writeHeader = _DFF_MOV_CREATE,
    .dispose = free_movie,
    .openWithoutFile = _DFF_MOV_OPEN,
    .describeFlags = kDFF_OPEN_PARSE | kDFF_OPEN_LIST_REFS,
    .writesOwnFile = 1,
    .finish = finish_movie,
    .stateBytes = sizeof(DFF_MOV_STATE),
    .opens = kDFF_OPENS_ALL,
};

namespace {

using u128 = unsigned __int128;

// Clamps to the largest u64, where a plain cast would wrap to a small count.
u64 saturate(u128 v) { return v > u128(~u64(0)) ? ~u64(0) : u64(v); }

}  // namespace

// At exact rates: counted with 29.97, a 30-frame movie of 30030/30000 s came out as 29.99997
// frames, and its last frame was lost.
u64 QT_GETMOVIE_VIDEO_FRAMECOUNT(u64 time_scale, u64 duration) { return _DFF_WHOLE_FRAMES(duration, time_scale); }

// Counts by sample table only when the media runs at exactly the current frame rate. Ten frames at
// 30000/1001 last 200.2 units of a 600 scale, stored as 200: 200 x 30000 / (600 x 1001) is 9.99,
// which rounds up to 10, where rounding down would lose the last frame. The cap at the sample
// count stops rounding up from inventing one.
u64 DFF_MOV_VIDEO_FRAMES(u64 movie_scale, u64 movie_duration, u64 media_scale, u64 sample_duration, u64 samples) {
  const u64 frames = QT_GETMOVIE_VIDEO_FRAMECOUNT(movie_scale, movie_duration);
  const DFF_FRAME_RATE r = _DFF_CURRENT_FRAME_RATE();
  // The rates are compared by cross-multiplying in 128 bits, so there is neither rounding nor
  // overflow. Without samples, a movie scale or a sample duration, the plain count stands.
  if (!samples || !movie_scale || !sample_duration || u128(media_scale) * r.den != u128(sample_duration) * r.num)
    return frames;
  const u128 n = u128(movie_duration) * r.num, d = u128(movie_scale) * r.den;
  return std::min<u64>(samples, saturate((n + d - 1) / d));
}

// Null unless the object was opened to list references. The list belongs to the driver's state and
// is freed with it, so callers must not keep the pointer past the object.
const DFF_MOV_REFLIST *DFF_MOV_GET_REFLIST(const DFF_FILE *d) {
  DFF_MOV_STATE *st = state_of(d);
  return st && (d->openFlags & kDFF_OPEN_LIST_REFS) ? &st->refs : nullptr;
}

// Opens the movie, walks its tracks to fill the description and pick the video track, counts the
// frames and starts sound extraction last, when the codec is known. A missing referenced file
// fails the open, but only after the whole walk, so that each one gets logged.
bool _DFF_MOV_OPEN(DFF_FILE *d) {
  DFF_MOV_STATE *st = state_of(d);
  if (!st) return false;
  st->movie = QT_MOVIE_OPEN(&d->spec, kQT_MOVIE_OPEN_RESOLVE);
  if (!st->movie) return false;
  QT_MOVIE *m = st->movie;
  d->desc.mediaClass = FOURCC("muxd");
  d->desc.dataFormat = FOURCC("movi");
  d->desc.subFormat = FOURCC("movi");
  s32 scale, duration;
  if (timebase(d, &scale, &duration)) SetMovieTimeScale(m->movie, scale);
  bool missing = false;
  for (s32 t = 1; t <= GetMovieTrackCount(m->movie); ++t) {
    Track track = GetMovieIndTrack(m->movie, t);
    Media media = GetTrackMedia(track);
    if (!media) continue;
    const OSType type = _QT_MEDIA_TYPE(media);
    classify_track(d, m, track, media, type);
    if (!references_present(d, media)) missing = true;
    describe_samples(d, m, track, media, type);
  }
  const s64 length = MOVIES_GET_MOVIE_DURATION64(m->movie);
  u64 frames = video_frames(m, u64(std::max<s64>(length, 0)));
  // A movie shorter than one frame, such as a brief still, still counts as one.
  if (length != 0 && frames == 0) frames = 1;
  d->desc.frames = frames;
  QXD_MAKE_FROM_FRAMES(&d->desc.duration, u32(std::min<u64>(frames, 0xFFFFFFFFu)));
  // A nominal size, frames x the first frame's size, not the length of the file.
  d->desc.totalBytes = d->desc.frames * d->desc.bytesPerFrame;
  st->frameBytes = d->desc.bytesPerFrame;
  if (missing) {
    // The writing flag is not set on this path, so the movie is let go without being saved.
    _DFF_MOV_DISPOSE(d);
    return false;
  }
  if (st->soundExtraction) begin_extraction(d, st);
  return true;
}

s32 _DFF_MOV_READ_QXFS_HOOK(QX_FS_FILE *, s32 msg, void *buffer, u64 bytes, s32, void *, s32 error, void *user, void *) {
  auto *d = static_cast<DFF_FILE *>(user);
  if (msg == kQX_FSFILE_MSG_OPENED) {
    _DFF_FILE_READ_MSG(d, msg, nullptr, 0, 0, _DFF_MOV_DESCRIBE(d) ? 0 : -1, nullptr);
    return 1;
  }
  _DFF_FILE_READ_MSG(d, msg, buffer, bytes, 0, error, nullptr);
  return 1;
}

bool _DFF_MOV_DESCRIBE(DFF_FILE *d) {
  DFF_MOV_STATE *st = state_of(d);
  if (!st) return false;
  // The parser gets null for whatever the open flags did not ask for, and fills only the rest.
  DEF_DATADESCRIPTION *desc = (d->openFlags & kDFF_OPEN_PARSE) ? &d->desc : nullptr;
  DFF_MOV_REFLIST *list = (d->openFlags & kDFF_OPEN_LIST_REFS) ? &st->refs : nullptr;
  _DFF_MOV_PARSE(d->file, d, desc, list, (d->openFlags & kDFF_OPEN_NO_DATAREFS) ? 0 : 1);
  // Finding either content or frames is enough for success; a movie with sound alone is described
  // too.
  return d->desc.contentFlags != 0 || d->desc.frames != 0;
}

// Reads the frames at once, in this call, into one pooled buffer, then reports them through a
// deferred callback. True therefore means that a completion will come, not that the read
// succeeded.
bool _DFF_MOV_READ_SAMPLES(DFF_FILE *d, u64 first, u64 count, u64, u32) {
  DFF_MOV_STATE *st = state_of(d);
  if (!st || !st->movie || !st->movie->videoMedia || count == 0) return false;
  const u32 frame = st->frameBytes;
  // The byte count has to fit 32 bits: with 120000-byte frames at most 35791 may be asked for in
  // one call.
  if (frame == 0 || count > 0xFFFFFFFFu / frame) return false;
  MEM_OBJ *o = MEM_OBJ_NEW(&d->readPool, u32(count * frame),
                           kMEM_FLAG_ALLOC | ((d->openFlags & kDFF_OPEN_WIRED) ? kMEM_OBJ_WIRED : 0u));
  if (!o) return false;
  auto *base = static_cast<u8 *>(MEM_OBJ_GET_BASE(o));
  for (u64 i = 0; i < count; ++i) {
    // One unreadable frame fails the whole request: the buffer is released and the client hears
    // error -1 without data.
    if (!read_frame(d, st, first + i, base + i * frame, frame)) {
      MEM_OBJ_REFCOUNT_DEC(&o);
      return QX_ASYNC_NEW_DEFERRED_CALLBACK(0, as_ptr(d->cookie), nullptr, 0, as_ptr(-1), _DFF_MOV_READ_SAMPLES_DEFERRED_DONE);
    }
  }
  // From here the callback owns the buffer's reference. If it could not be queued, the reference
  // is dropped below, or the buffer would be lost to the pool.
  if (QX_ASYNC_NEW_DEFERRED_CALLBACK(0, as_ptr(d->cookie), o, u32(count * frame), as_ptr(0),
                                     _DFF_MOV_READ_SAMPLES_DEFERRED_DONE))
    return true;
  MEM_OBJ_REFCOUNT_DEC(&o);
  return false;
}

bool _DFF_MOV_CREATE(DFF_FILE *d) {
  DFF_MOV_STATE *st = state_of(d);
  if (!st) return false;
  // Calling again is harmless: the movie is made once.
  if (st->movie) return true;
  st->movie = QT_MOVIE_NEW(&d->spec, kQT_MOVIE_STORAGE);
  if (!st->movie) return false;
  st->writing = 1;
  const u32 bytes = d->desc.frameBytes ? d->desc.frameBytes : kFRAME_BUFFER_MIN;
  st->frameBuffer = NewHandle(bytes);
  return st->frameBuffer != nullptr;
}

// Adds one frame to the movie. Refused frames return true as well, because their failure is
// reported through the queued message; returning false in addition would tell the client twice.
// The data is one media sample whatever the count says, so a call must carry a single frame.
bool _DFF_MOV_ADD_SAMPLES(DFF_FILE *d, u64, u64, void *data, u64 bytes, MEM_OBJ *) {
  DFF_MOV_STATE *st = state_of(d);
  const auto *frame = static_cast<const u8 *>(data);
  // Movies without the video flag have no track to take frames.
  const bool video = (d->desc.contentFlags & kDEF_CONTENT_VIDEO) != 0;
  // Sizes go to the toolbox as signed 32-bit values, hence the upper limit. The track is made only
  // after the other tests pass, since its format is taken from this first frame.
  if (!st || !st->movie || !st->frameBuffer || !frame || bytes == 0 || bytes > 0x7FFFFFFF || !video ||
      (!st->movie->videoMedia && !make_track(d, st, frame, bytes))) {
    queue_written(d, data, 0, true);
    return true;
  }
  // Counts the frames given to this driver, not bytes as in the raw DV driver.
  d->writePosition += 1;
  // The description goes with each sample, so its data size has to be this frame's before the
  // sample is added.
  if (GetHandleSize(st->sampleDesc) >= kIMAGE_DESC_DATA_SIZE_AT + 4)
    bytes::put_u32_be(reinterpret_cast<u8 *>(*st->sampleDesc) + kIMAGE_DESC_DATA_SIZE_AT, u32(bytes));
  if (GetHandleSize(st->frameBuffer) < s64(bytes)) {
    SetHandleSize(st->frameBuffer, s64(bytes));
    // SetHandleSize returns no result; the size is read again to learn whether the handle grew.
    if (GetHandleSize(st->frameBuffer) < s64(bytes)) {
      queue_written(d, data, 0, true);
      return true;
    }
  }
  std::memcpy(*st->frameBuffer, frame, std::size_t(bytes));
  const OSErr err = AddMediaSample(st->movie->videoMedia, st->frameBuffer, 0, u32(bytes), st->sampleDuration,
                                   st->sampleDesc, 1, 0, nullptr);
  queue_written(d, data, u32(bytes), err != noErr);
  return true;
}

// Closes the movie and saves it if it was being written. The edits are inserted and ended before
// the timecode track is added, and everything is in place before the save; the movie itself goes
// last.
bool _DFF_MOV_DISPOSE(DFF_FILE *d) {
  DFF_MOV_STATE *st = state_of(d);
  if (!st || !st->movie) return false;
  QT_MOVIE *m = st->movie;
  if (st->writing && m->videoTrack && m->videoMedia) {
    InsertMediaIntoTrack(m->videoTrack, 0, 0, GetMediaDuration(m->videoMedia), kMOVIES_FIXED_ONE);
    EndMediaEdits(m->videoMedia);
    add_timecode_track(d, m);
  }
  end_extraction(st);
  DisposeHandle(st->sampleDesc);
  DisposeHandle(st->frameBuffer);
  // Cleared because free_movie disposes of the same two handles later.
  st->sampleDesc = st->frameBuffer = nullptr;
  // A save that fails is the close's failure: the copy is not whole.
  const bool saved = !st->writing || QT_MOVIE_SAVE(m);
  QT_MOVIE_DISPOSE(&st->movie);
  return saved;
}
