// The wrapper writer: components and their names, opening, the component and movie hooks,
// storing and closing; then the writes, the tracks made from the components' descriptions,
// the sample references, the pre-record ring and the timecode.
#include "dff_wrappers.h"
#include "dff_transfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "def_dataformats.h"
#include "def_fileformats.h"
#include "fs.h"
#include "movies_desc.h"
#include "pstr.h"
#include "qt_main.h"
#include "qx_core_error.h"
#include "qx_files.h"
#include "qx_fs_object.h"
#include "qx_mem.h"
#include "qx_str.h"

using WrapPart = DFF_WRAPPER_COMPONENT;

namespace {

constexpr u32 kDATA_USER_DATA = FOURCC("jvqp");
constexpr u32 kTIMECODE_FORMAT = FOURCC(".qtc");
constexpr u32 kAUDIO_FORMAT = FOURCC("AIFF");
constexpr u32 kDATA_FORMAT = FOURCC("DATA");

struct EssenceRow {
  u32 bits;
  u32 format;
};
const EssenceRow kESSENCE[] = {
    {.bits = kDFF_WRAP_ESSENCE_DV, .format = kDEF_FF_DV},
    {.bits = kDFF_WRAP_ESSENCE_MPEG, .format = kDEF_FF_MPEG},
    {.bits = kDFF_WRAP_ESSENCE_DATA, .format = kDATA_FORMAT},
    {.bits = kDFF_WRAP_ESSENCE_YUV, .format = FOURCC("2yuv")},
};

// The essence format of a code, 0 for none; values the table does not have give raw DV.
u32 essence_format(u32 code) {
  const u32 bits = code & kDFF_WRAP_ESSENCE_MASK;
  if (bits == kDFF_WRAP_ESSENCE_NONE) return 0;
  for (const EssenceRow &r : kESSENCE)
    if (r.bits == bits) return r.format;
  return kDEF_FF_DV;
}

// The owner's own block: the wrapper while it lives.
struct OwnerBlock {
  DFF_WRAPPER *wrapper;
};

// The owners' record: every call of a wrapped output goes to the wrapper (dff.cpp asks
// dff::wrapper_of first), so its entries stay empty.
const DFF_DRIVER kOWNER_DRIVER = {
    .name = "wrapper",
    .stateBytes = sizeof(OwnerBlock),
};

DFF_WRAPPER *wrapper_of(const DFF_FILE *owner) {
  const OwnerBlock *b = dff::state<OwnerBlock>(owner, kOWNER_DRIVER);
  return b ? b->wrapper : nullptr;
}

void set_wrapper(DFF_FILE *owner, DFF_WRAPPER *w) {
  if (OwnerBlock *b = dff::state<OwnerBlock>(owner, kOWNER_DRIVER)) b->wrapper = w;
}

void set_name(Str255 out, const std::string &s) {
  const std::size_t n = std::min<std::size_t>(s.size(), 255);
  out[0] = u8(n);
  std::memcpy(out + 1, s.data(), n);
}

// A name's extension by the file objects' rule: a final dot and two to four characters.
std::size_t extension_at(const std::string &name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string::npos;
  const std::size_t tail = name.size() - dot - 1;
  return tail >= 2 && tail <= 4 ? dot : std::string::npos;
}

bool same_name(const std::string &a, const std::string &b) {
  Str255 x, y;
  set_name(x, a);
  set_name(y, b);
  return STR_COMPARE_CASE(x, y) == 0;
}

// ---- components ---------------------------------------------------------------------------

struct Plan {
  u8 essence = 0, timecode = 0, audio = 0, mono = 0, left = 0;
  u32 format = 0;
  s16 selector = 0;
  s32 number = 0;
  u32 mask = 0;
  std::string suffix{};
};

std::vector<Plan> plan_components(u32 code) {
  std::vector<Plan> out;
  if (const u32 format = essence_format(code)) {
    out.push_back({.essence = 1, .format = format});
    if (code & kDFF_WRAP_DATA_FILE) out.push_back({.essence = 1, .format = kDATA_FORMAT, .selector = 1, .suffix = "p"});
  }
  const bool stereo = code & kDFF_WRAP_STEREO;
  const u32 files = stereo ? (code & kDFF_WRAP_MONO_COUNT) >> 1 : code & kDFF_WRAP_MONO_COUNT;
  u32 mask = stereo ? 3 : 1;
  for (u32 n = 1; n <= files; ++n) {
    out.push_back({.audio = 1, .mono = u8(!stereo), .left = u8(n % 2), .format = kAUDIO_FORMAT, .number = s32(n),
                   .mask = mask, .suffix = std::to_string(n)});
    mask <<= stereo ? 2 : 1;
  }
  if (code & (kDFF_WRAP_PRESET_TIMECODE | kDFF_WRAP_TIMECODE_FILE)) out.push_back({.timecode = 1, .format = kTIMECODE_FORMAT});
  return out;
}

// Where the components lie: the movie's folder or its child folder, made when missing.
bool component_folder(const DFF_WRAPPER *w, FT_SPEC *folder) {
  QX_FS_OBJ_FSPEC_MAKE(2, &w->owner->spec, nullptr, folder);
  const u32 bits = w->code & (kDFF_WRAP_MEDIA_DIR | kDFF_WRAP_MEDIA_FOLDER);
  if (bits != kDFF_WRAP_MEDIA_DIR && bits != kDFF_WRAP_MEDIA_FOLDER) return true;
  const FT_SPEC parent = *folder;
  return QX_FS_OBJ_GET_CHILD(&parent, folder, QXP(bits == kDFF_WRAP_MEDIA_DIR ? "media.dir" : "Media"),
                             kQX_FS_OBJ_CREATE);
}

void report_open_error(DFF_WRAPPER *w) {
  w->state = kDFF_WRAP_STATE_FAILED;
  _DFF_SEND(w->owner, kDFF_MSG_OPEN_ERROR, 0, 0, 0, 0, DFF_ARG(s32(-1)));
}

s32 per_file_hook(DFF_FILE *file, s32 msg, DFF_ARG a1, DFF_ARG a2, DFF_ARG a3, DFF_ARG a4, DFF_ARG a5, DFF_ARG a6,
                  void *refcon);
s32 movie_hook(QX_QT *movie, s32 msg, s32 value, s32 result, void *pointer, s32 size, void *refcon);

// Once every component has reported: the movie, or the open error.
void check_opening(DFF_WRAPPER *w) {
  if (w->state != kDFF_WRAP_STATE_OPENING || w->movie || w->opened + w->failed != s16(w->count)) return;
  if (w->failed) return report_open_error(w);
  w->movie = QX_QT_CREATE(0, nullptr, movie_hook, w);
  if (!w->movie) report_open_error(w);
}

void open_component(DFF_WRAPPER *w, WrapPart *c) {
  c->wrapper = w;
  const u64 ring_bytes = u64(w->prerecordFrames) * sizeof(DFF_WRAPPER_PREREC_ENTRY);
  if (w->prerecordFrames && ring_bytes <= 0xFFFFFFFFu) {
    c->ring = static_cast<DFF_WRAPPER_PREREC_ENTRY *>(MEM_NEW_PTR(u32(ring_bytes), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    if (c->ring) {
      c->ringCapacity = w->prerecordFrames;
      c->prerecording = 1;
    }
  }
  const u32 flags = w->owner->openFlags & kDFF_OPEN_SYNC;
  c->file = DFF_NEW(&c->spec, c->format, flags, per_file_hook, c);
  // A component that cannot even be made counts as failed, so the opening still ends.
  if (!c->file && !c->failed) {
    c->failed = 1;
    ++w->failed;
  }
}

// The names of the planned components of a movie of that name (slot order); with a folder
// and a test, a cut name held by another output's file takes the next mark.
void names_of(const std::vector<Plan> &plans, ConstStringPtr movie, Str255 *out, const FT_SPEC *folder = nullptr,
              DFF_NAME_TAKEN taken = nullptr, void *user = nullptr) {
  std::vector<const char *> suffixes, extensions;
  for (const Plan &p : plans) {
    const DEF_FILEFORMAT_ENTRY *e = DEF_FILEFORMATS_FIND(p.format);
    suffixes.push_back(p.suffix.c_str());
    extensions.push_back(e ? e->extension : "");
  }
  _DFF_WRAPPER_COMPONENT_NAMES(movie, suffixes.data(), extensions.data(), u32(plans.size()), out, folder, taken, user);
}

// Any file under the name: by the time an output opens, its own earlier files and those of the
// output it replaces are gone, so a file that stands is another output's.
bool file_there(const FT_SPEC *file, void *) { return QX_FS_OBJ_EXISTS(file); }

void set_up_components(DFF_WRAPPER *w, const FT_SPEC &folder) {
  std::vector<Plan> plans = plan_components(w->code);
  // The movie refers to components named after its final name ("clip.mov": "clip.dv",
  // "clip1.aif"). A movie written under a temporary name has its components written under
  // names made from that one, moved over the final names only when the whole output is kept:
  // an older clip of the final name keeps its media until then.
  Str255 names[kDFF_WRAP_COMPONENT_SLOTS], written[kDFF_WRAP_COMPONENT_SLOTS];
  const bool apart = w->owner->finalName[0] != 0;
  ConstStringPtr movie = apart ? w->owner->finalName : w->owner->spec.name;
  names_of(plans, movie, names, &folder, file_there);
  if (apart) {
    // Each component's temporary carries the movie's temporary tag, so that the files of a
    // dead process are known as its leftovers.
    names_of(plans, w->owner->spec.name, written);
    for (std::size_t i = 0; i < plans.size(); ++i) {
      Str255 like;
      if (_DFF_TRANSFER_TEMP_NAME_LIKE(w->owner->spec.name, movie, names[i], like)) pstr::copy(written[i], like);
    }
  }
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const Plan &p = plans[i];
    WrapPart &c = w->components[w->count++];
    c.essence = p.essence;
    c.timecode = p.timecode;
    c.audio = p.audio;
    c.mono = p.mono;
    c.left = p.left;
    c.format = p.format;
    c.dataSelector = p.selector;
    c.audioNumber = p.number;
    c.writeMask = c.fileMask = p.mask;
    c.channelLabels = (w->code & kDFF_WRAP_CHANNEL_LABELS) ? 1 : 0;
    QX_FS_OBJ_FSPEC_MAKE(1, &folder, names[i], &c.refSpec);
    c.spec = c.refSpec;
    if (apart) QX_FS_OBJ_FSPEC_MAKE(1, &folder, written[i], &c.spec);
  }
  w->state = kDFF_WRAP_STATE_OPENING;
  for (u16 i = 0; i < w->count; ++i) open_component(w, &w->components[i]);
  if (w->count) w->components[0].main = 1;
}

void free_wrapper(DFF_WRAPPER *w) {
  for (u16 i = 0; i < w->count; ++i) {
    MEM_DISPOSE_PTR(&w->components[i].ring);
    MEM_DISPOSE_PTR(&w->components[i].audioBuffer);
    MEM_DISPOSE_PTR(&w->components[i].soundNotes);
  }
  MEM_DISPOSE_PTR(&w);
}

// ---- tracks -------------------------------------------------------------------------------

u32 rate_time_scale(const DEF_DATADESCRIPTION &d) {
  if (d.audioFlags & kDEF_AUDIO_TIMESCALE_IN_FRAMES) return u32(d.frames);
  const u32 hz = DEF_RATE_HZ(d.sampleRate);
  return hz == 44100 || hz == 48000 || hz == 32000 ? hz : 0;
}

bool new_media(WrapPart *c, Track track, OSType type, u32 scale, Media *out) {
  *out = NewTrackMedia(track, type, TimeScale(scale ? scale : 600), c->dataRef, c->dataRefType);
  return *out != nullptr;
}

void set_channel_layout(WrapPart *c) {
  AudioChannelLayout layout{};
  const u16 channels = c->desc.channels;
  if (channels == 2 && c->channelLabels) {
    layout.mChannelLayoutTag = 0x650002;  // stereo
  } else if (channels == 1) {
    layout.mNumberChannelDescriptions = 1;
    layout.mChannelDescriptions[0].mChannelLabel = c->channelLabels ? (c->left ? 1 : 2) : 3;
  } else {
    layout.mNumberChannelDescriptions = std::min<u32>(channels, kMOVIES_MAX_CHANNEL_DESCRIPTIONS);
    for (u32 i = 0; i < layout.mNumberChannelDescriptions; ++i)
      layout.mChannelDescriptions[i].mChannelLabel = 0x10000 + u32(c->audioNumber) - 1 + i;
  }
  QTSoundDescriptionSetProperty(c->sampleDescription, kQTPropertyClass_SoundDescription,
                                kQTSoundDescriptionPropertyID_ChannelLayout, sizeof layout, &layout);
}

bool init_sound_track(WrapPart *c) {
  const DEF_DATADESCRIPTION &d = c->desc;
  c->sampleDescription = NewHandle(0);
  if ((d.audioFlags & kDEF_AUDIO_STORED_SOUND_DESC) && d.codecDataLength) {
    SetHandleSize(c->sampleDescription, d.codecDataLength);
    std::memcpy(*c->sampleDescription, d.codecData, d.codecDataLength);
  } else {
    SoundDescription sd = MOVIES_MAKE_SOUND_DESC_V1(d.sampleFormat, s16(d.channels), s16(d.bits), Fixed(u32(d.sampleRate)));
    sd.compressionID = -1;
    sd.samplesPerPacket = 1;
    sd.bytesPerPacket = 2;
    sd.bytesPerFrame = 2u * d.channels;
    sd.bytesPerSample = 2;
    MOVIES_SOUND_DESC_ENCODE(sd, c->sampleDescription);
  }
  set_channel_layout(c);
  c->timeScale = rate_time_scale(d);
  c->sampleDuration = 1;
  if (!new_media(c, c->track, SoundMediaType, c->timeScale, &c->media)) return false;
  SetMediaPreferredChunkSize(c->media, s32(d.channels) * 96000);
  SetTrackEnabled(c->track, true);
  return true;
}

struct VideoBaseRow {
  u32 subFormat;
  u32 codec = 0;  // 0: any
  u32 timeScale, sampleDuration;
  bool dv;
};
const VideoBaseRow kVIDEO_BASES[] = {
    {.subFormat = kDEF_SF_DV_SD50, .timeScale = 2500, .sampleDuration = 100, .dv = true},
    {.subFormat = kDEF_SF_DVCPRO_50HZ, .timeScale = 2500, .sampleDuration = 100, .dv = true},
    {.subFormat = kDEF_SF_DVCPRO50_50HZ, .timeScale = 2500, .sampleDuration = 100, .dv = true},
    {.subFormat = kDEF_SF_DVCPROHD_50HZ, .timeScale = 2500, .sampleDuration = 100, .dv = true},
    {.subFormat = kDEF_SF_DV_SD60, .timeScale = 30000, .sampleDuration = 1001, .dv = true},
    {.subFormat = kDEF_SF_DVCPRO_60HZ, .timeScale = 30000, .sampleDuration = 1001, .dv = true},
    {.subFormat = kDEF_SF_DVCPRO50_60HZ, .timeScale = 30000, .sampleDuration = 1001, .dv = true},
    {.subFormat = kDEF_SF_DVCPROHD_60HZ, .timeScale = 2997, .sampleDuration = 100, .dv = true},
    {.subFormat = FOURCC("qtvi"), .codec = FOURCC("mx3p"), .timeScale = 2500, .sampleDuration = 100, .dv = false},
    {.subFormat = FOURCC("qtvi"), .codec = FOURCC("mx4p"), .timeScale = 2500, .sampleDuration = 100, .dv = false},
    {.subFormat = FOURCC("qtvi"), .codec = FOURCC("mx5p"), .timeScale = 2500, .sampleDuration = 100, .dv = false},
    {.subFormat = FOURCC("qtvi"), .codec = FOURCC("2vuy"), .timeScale = 2500, .sampleDuration = 100, .dv = false},
    {.subFormat = FOURCC("qtvi"), .codec = FOURCC("dvc "), .timeScale = 30000, .sampleDuration = 1001, .dv = true},
    {.subFormat = FOURCC("qtvi"), .codec = FOURCC("dvh6"), .timeScale = 30000, .sampleDuration = 1001, .dv = true},
};

// Time scale and sample duration of a video component; true for DV.
bool video_time_base(const WrapPart *c, s32 owner_mode, u32 *scale, u32 *duration) {
  s32 ts = 2500, fd = 100;
  DEF_DATAFORMATS_TIMEBASE_INFO(owner_mode, nullptr, nullptr, &ts, &fd);
  *scale = u32(ts);
  *duration = u32(fd);
  for (const VideoBaseRow &r : kVIDEO_BASES) {
    if (r.subFormat != c->desc.subFormat || (r.codec && r.codec != c->desc.codec)) continue;
    *scale = r.timeScale;
    *duration = r.sampleDuration;
    return r.dv;
  }
  if (c->desc.subFormat == FOURCC("qtvi") && owner_mode == kSMPTE_5994) {
    *scale = 5994;
    *duration = 100;
  }
  return false;
}

void make_image_description(WrapPart *c) {
  DEF_DATADESCRIPTION &d = c->desc;
  c->sampleDescription = NewHandle(0);
  if (d.codec == FOURCC("jpeg")) d.audioFlags &= ~kDEF_AUDIO_STORED_IMAGE_DESC;
  if ((d.audioFlags & kDEF_AUDIO_STORED_IMAGE_DESC) && d.sampleDescLength) {
    SetHandleSize(c->sampleDescription, d.sampleDescLength);
    std::memcpy(*c->sampleDescription, d.sampleDesc, d.sampleDescLength);
    return;
  }
  ImageDescription id = MOVIES_MAKE_IMAGE_DESC(d.codec, s16(d.width), s16(d.height));
  id.vendor = FOURCC("appl");
  id.version = 1;
  id.spatialQuality = 0x400;
  id.depth = 24;
  id.clutID = -1;
  id.dataRefIndex = 1;
  MOVIES_IMAGE_DESC_ENCODE(id, c->sampleDescription);
}

// The essence file is the wrap's only media: its DV sound is the clip's sound. A timecode file
// beside it does not take the sound away (a wrap that kept its timecode lost its sound so).
bool sound_in_essence(const DFF_WRAPPER *w) {
  u16 media = 0;
  for (u16 i = 0; i < w->count; ++i) media += w->components[i].timecode ? 0 : 1;
  return media == 1 && w->count && w->components[0].essence;
}

// The DV audio of the essence frames, as a sound track beside the video.
void embed_dv_sound(WrapPart *c, Movie movie) {
  const DEF_DATADESCRIPTION &d = c->desc;
  if (!d.channels || !d.samplesPerFrame) return;
  // Readers of 'vdva' decode the first pair of a four-channel frame (carried_dv_channels).
  const u16 channels = std::min<u16>(d.channels, 2);
  SoundDescription sd = MOVIES_MAKE_SOUND_DESC_V1(FOURCC("vdva"), s16(channels), s16(d.bits), Fixed(u32(d.sampleRate)));
  sd.compressionID = -2;
  sd.samplesPerPacket = d.samplesPerFrame;
  sd.bytesPerPacket = u32(channels) * d.samplesPerFrame * (d.bits / 8u);
  sd.bytesPerFrame = d.frameBytes;
  sd.bytesPerSample = 2;
  c->soundSampleDescription = NewHandle(0);
  MOVIES_SOUND_DESC_ENCODE(sd, c->soundSampleDescription);
  c->soundSampleDuration = d.samplesPerFrame;
  c->soundTimeScale = rate_time_scale(d);
  c->soundTrack = NewMovieTrack(movie, 0, 0, 0x100);
  if (!c->soundTrack || !new_media(c, c->soundTrack, SoundMediaType, c->soundTimeScale, &c->soundMedia)) return;
  SetTrackEnabled(c->soundTrack, true);
  c->embeddedSound = 1;
}

bool init_video_track(WrapPart *c, Movie movie, DFF_WRAPPER *w) {
  make_image_description(c);
  const bool dv = video_time_base(c, w->owner->timeMode, &c->timeScale, &c->sampleDuration);
  SetMovieTimeScale(movie, TimeScale(c->timeScale));
  SetTrackDimensions(c->track, Fixed(c->desc.width) << 16, Fixed(c->desc.height) << 16);
  if (!new_media(c, c->track, VideoMediaType, c->timeScale, &c->media)) return false;
  if (c->dataSelector == 0) SetTrackLoadSettings(c->track, 0, 0, 0, hintsHighQuality | hintsAllowInterlace);
  if (dv && sound_in_essence(w)) embed_dv_sound(c, movie);
  if (c->dataSelector == 0) {
    SetTrackEnabled(c->track, true);
  } else {
    SetTrackEnabled(c->track, false);
    SetTrackLayer(c->track, 1);
    u8 value[4];
    bytes::put_u32_be(value, 0x00010001u);
    SetUserDataItem(GetTrackUserData(c->track), value, sizeof value, kDATA_USER_DATA, 1);
  }
  return true;
}

struct TimecodeBaseRow {
  s32 mode;  // -1: any other
  s32 flags;
  s32 timeScale, frameDuration;
  u8 frames;
};
const TimecodeBaseRow kTIMECODE_BASES[] = {
    {.mode = kSMPTE_25, .flags = 6, .timeScale = 2500, .frameDuration = 100, .frames = 25},
    {.mode = kSMPTE_50, .flags = 6, .timeScale = 2500, .frameDuration = 50, .frames = 50},
    {.mode = kSMPTE_5994, .flags = 7, .timeScale = 5994, .frameDuration = 100, .frames = 60},
    {.mode = -1, .flags = 7, .timeScale = 30000, .frameDuration = 1001, .frames = 30},
};

TimeCodeDef timecode_def(s32 mode) {
  const TimecodeBaseRow *row = &kTIMECODE_BASES[std::size(kTIMECODE_BASES) - 1];
  for (const TimecodeBaseRow &r : kTIMECODE_BASES)
    if (r.mode == mode) row = &r;
  return {.flags = row->flags, .fTimeScale = row->timeScale, .frameDuration = row->frameDuration, .numFrames = row->frames};
}

// Text of the timecode display: Courier 10 bold is 6 pixels a character, 8 up and 2 down.
constexpr s32 kTC_CHAR_WIDTH = 6, kTC_ASCENT = 8, kTC_DESCENT = 2;

void place_timecode_text(WrapPart *c, Movie movie, const TimeCodeDef &def) {
  TimeCodeRecord zero{};
  Str255 text{};
  TCTimeCodeToString(c->timecodeHandler, &def, &zero, text);
  const s32 width = s32(text[0]) * kTC_CHAR_WIDTH + 30, height = kTC_ASCENT + kTC_DESCENT + 10;
  Rect box{};
  GetMovieBox(movie, &box);
  const s32 mw = box.right - box.left, mh = box.bottom - box.top;
  SetTrackDimensions(c->track, width << 16, height << 16);
  MatrixRecord m;
  SetIdentityMatrix(&m);
  TranslateMatrix(&m, (mw / 2 - width + width / 2) << 16, (mh - height) << 16);
  SetTrackMatrix(c->track, &m);
}

bool init_timecode_track(WrapPart *c, Movie movie, DFF_WRAPPER *w) {
  Rect box{};
  GetMovieBox(movie, &box);
  const s32 width = box.right - box.left;
  c->timeScale = u32(GetMovieTimeScale(movie));
  if (!new_media(c, c->track, TimeCodeMediaType, c->timeScale, &c->media)) return false;
  SetTrackDimensions(c->track, width << 16, 20 << 16);
  c->timecodeHandler = GetMediaHandler(c->media);
  SetTrackLayer(c->track, -100);
  if (!c->timecodeHandler) return false;
  s32 mode = kSMPTE_25;
  if (c->file) mode = c->file->timeMode;
  const TimeCodeDef def = timecode_def(mode);
  TCTextOptions options{};
  options.txSize = 10;
  options.txFace = 1;
  options.foreColor = {0xFFFF, 0xFFFF, 0xFFFF};
  STR_COPY(options.fontName, QXP("Courier"));
  TCSetDisplayOptions(c->timecodeHandler, &options);
  const bool show = w->code & kDFF_WRAP_SHOW_TIMECODE;
  if (show) place_timecode_text(c, movie, def);
  SetTrackEnabled(c->track, show);
  TCSetTimeCodeFlags(c->timecodeHandler, show ? tcdfShowTimeCode : 0, tcdfShowTimeCode);
  c->sampleDescription = NewHandle(0);
  // Index 1, the media's one data reference: readers take index 0 for the movie's own file.
  TimeCodeDescription td = MOVIES_MAKE_TIMECODE_DESC(def);
  td.dataRefIndex = 1;
  MOVIES_TIMECODE_DESC_ENCODE(td, c->sampleDescription);
  return true;
}

bool track_init(WrapPart *c, Movie movie, DFF_WRAPPER *w) {
  if (!movie) return false;
  c->setupTried = 1;
  if (!c->track || !QT_QXSPEC2DATAREF(&c->refSpec, &c->dataRefType, &c->dataRef)) return false;
  bool ok = false;
  if (c->timecode)
    ok = init_timecode_track(c, movie, w);
  else if (c->desc.dataFormat == kDEF_DF_DV || c->desc.dataFormat == kDEF_DF_VIDEO)
    ok = init_video_track(c, movie, w);
  else if (c->desc.dataFormat == kDEF_DF_AUDIO)
    ok = init_sound_track(c);
  c->trackReady = ok ? 1 : 0;
  return ok;
}

void track_close(WrapPart *c) {
  if (!c->setupTried) return;
  DisposeHandle(c->dataRef);
  DisposeHandle(c->sampleDescription);
  DisposeHandle(c->soundSampleDescription);
  c->dataRef = c->sampleDescription = c->soundSampleDescription = nullptr;
}

Movie movie_of(DFF_WRAPPER *w) {
  Movie m = nullptr;
  return w->movie && QX_QT_GET_PROPERTY(w->movie, kQX_QT_PROP_MOVIE, &m) ? m : nullptr;
}

// The track of a component from what its file says it holds.
void set_up_track(WrapPart *c, DFF_WRAPPER *w) {
  if (!c->file) return;
  DFF_GET_PROPERTY(c->file, kDFF_PROP_DESC, &c->desc);
  track_init(c, movie_of(w), w);
}

bool queue_reference(DFF_WRAPPER *w, Media media, Track track, Handle desc, u64 offset, u32 size, u32 duration,
                     u32 samples) {
  const SampleReference64Record r{.dataOffset = s64(offset), .dataSize = size, .durationPerSample = s32(duration),
                                  .numberOfSamples = samples, .sampleFlags = 0};
  return QX_QT_APPEND_MEDIA_SAMPLES(w->movie, 0, &r, media, track, desc, s32(duration), s32(samples));
}

// Notes the sound of a DV frame about to be written at the essence file's write position, so
// that its reference in the embedded sound track lasts as long as the frame's own samples.
void note_frame_sound(WrapPart *c, const void *frame, u64 bytes) {
  if (!frame || !c->file) return;
  if (!c->soundNotes) {
    c->soundNotes = static_cast<DFF_WRAPPER_SOUND_NOTE *>(
        MEM_NEW_PTR(kDFF_WRAP_SOUND_NOTES * sizeof(DFF_WRAPPER_SOUND_NOTE), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    if (!c->soundNotes) return;
  }
  DEF_DATADESCRIPTION fd;
  DEF_DATADESCRIPTION_CLEAR(&fd);
  if (!DV_STD_FRAME2DATADESCRIPTION(static_cast<const u8 *>(frame), u32(std::min<u64>(bytes, 0xFFFFFFFFu)), &fd) ||
      !fd.samplesPerFrame)
    return;
  c->soundNotes[c->soundNoteNext] = {.offset = c->file->writePosition, .samples = fd.samplesPerFrame};
  c->soundNoteNext = (c->soundNoteNext + 1) % kDFF_WRAP_SOUND_NOTES;
}

// The sample frames of the DV frame at offset, newest note first; else the first frame's.
u32 frame_sound_duration(const WrapPart *c, u64 offset) {
  for (u32 i = 1; c->soundNotes && i <= kDFF_WRAP_SOUND_NOTES; ++i) {
    const DFF_WRAPPER_SOUND_NOTE &n = c->soundNotes[(c->soundNoteNext + kDFF_WRAP_SOUND_NOTES - i) % kDFF_WRAP_SOUND_NOTES];
    if (n.samples && n.offset == offset) return n.samples;
  }
  return c->soundSampleDuration;
}

bool track_append(WrapPart *c, DFF_WRAPPER *w, u32 size, bool whole_range, u64 limit, u64 offset) {
  if (!c->trackReady || !w->movie) return false;
  if (c->wholeRange) return true;
  if (c->audio) {
    const u32 frame = u32(c->desc.channels) * (c->desc.bits / 8u);
    if (!frame) return false;
    if (!whole_range) return queue_reference(w, c->media, c->track, c->sampleDescription, offset, size, 1, size / frame);
    c->wholeRange = 1;
    for (u64 i = 0; i < limit; ++i)
      queue_reference(w, c->media, c->track, c->sampleDescription, offset + i * size, size, 1, size / frame);
    return true;
  }
  if (c->timecode) {
    if (c->sampleDuration == 0) {
      c->timeScale = c->savedTimecode.timeScale;
      c->sampleDuration = c->savedTimecode.frameDuration;
      SetMediaTimeScale(c->media, TimeScale(c->timeScale));
    }
    return queue_reference(w, c->media, c->track, c->sampleDescription, offset, size, c->sampleDuration, 1);
  }
  const u64 times = whole_range ? limit : 1;
  if (whole_range) c->wholeRange = 1;
  for (u64 i = 0; i < times; ++i)
    queue_reference(w, c->media, c->track, c->sampleDescription, offset + i * size, size, c->sampleDuration, 1);
  if (c->embeddedSound && times) {
    const u64 at = offset + (times - 1) * size;
    queue_reference(w, c->soundMedia, c->soundTrack, c->soundSampleDescription, at, size, frame_sound_duration(c, at), 1);
  }
  return true;
}

// ---- pre-record ---------------------------------------------------------------------------

// The ring's blocks to the track, oldest first. A full ring's oldest place in the file was
// written over by the block that ends the pre-record, so that entry is left out.
void flush_ring(WrapPart *c, DFF_WRAPPER *w) {
  if (!c->setupTried) set_up_track(c, w);
  c->flushedBlocks = c->blocksWritten - 1;
  const bool full = c->ringCount == c->ringCapacity && c->ringCapacity;
  const u32 first = full ? c->ringPosition : 0;
  for (u32 i = full ? 1 : 0; i < c->ringCount; ++i) {
    const DFF_WRAPPER_PREREC_ENTRY &e = c->ring[(first + i) % c->ringCapacity];
    track_append(c, w, e.size, false, 0, e.offset);
  }
  DFF_CONTROL(c->file, kDFF_CONTROL_TO_DATA_END, nullptr, nullptr, nullptr);
  c->prerecording = 0;
}

void check_prerecord(DFF_WRAPPER *w, WrapPart *c, u32 size) {
  if (!c->prerecording || !c->file) return;
  ++c->blocksSinceRewind;
  ++c->blocksWritten;
  if (c->stopRequested && c->blocksWritten == c->stopTarget) return flush_ring(c, w);
  DFF_WRAPPER_PREREC_ENTRY &e = c->ring[c->ringPosition];
  e.offset = c->file->writePosition - size;
  e.size = size;
  c->ringPosition = (c->ringPosition + 1) % c->ringCapacity;
  c->ringCount = std::min(c->ringCount + 1, c->ringCapacity);
  if (c->blocksSinceRewind >= c->file->prerecord) {
    DFF_CONTROL(c->file, kDFF_CONTROL_TO_DATA_START, nullptr, nullptr, nullptr);
    c->blocksSinceRewind = 0;
  }
}

// ---- hooks --------------------------------------------------------------------------------

void store(DFF_WRAPPER *w) {
  if (w->movie) QX_QT_STORE(w->movie, (w->code & kDFF_WRAP_LOCK_MOVIE) ? kQX_QT_STORE_LOCK : 0, &w->owner->spec);
}

void finish_owner(DFF_WRAPPER *w) {
  for (u16 i = 0; i < w->count; ++i) track_close(&w->components[i]);
  DFF_FILE *owner = w->owner;
  // The last store failed: the movie on disk lacks the end, and the close says so.
  const s32 error = w->finalStore ? w->storeError : 0;
  set_wrapper(owner, nullptr);
  free_wrapper(w);
  _DFF_WRITER_CLOSED(owner, error);
}

// A wrap that wrote some components but not all leaves a movie that points at files that were
// never made: each is named, with the reason.
void log_unwritten(const DFF_WRAPPER *w) {
  if (!w->anyReady || w->allReady) return;
  for (u16 i = 0; i < w->count; ++i) {
    const WrapPart &c = w->components[i];
    if (c.ready) continue;
    QX_CORE_MESSAGE(QXP(c.timecode ? "Wrapper Component Not Written: No Timecode" : "Wrapper Component Not Written"), -1,
                    c.refSpec.name, QXP("DFF"), 0, kQX_MSG_KIND_ERROR);
  }
}

void close_check(DFF_WRAPPER *w) {
  if (!w->owner->closing || w->closingComponents || w->state == kDFF_WRAP_STATE_CLOSING) return;
  // Every component file must have reported closed, also one still opening: its messages
  // come to this wrapper.
  for (u16 i = 0; i < w->count; ++i)
    if (w->components[i].opened || w->components[i].file) return;
  w->state = kDFF_WRAP_STATE_CLOSING;
  log_unwritten(w);
  if (w->anyReady && w->movie) {
    w->finalStore = 1;
    store(w);
  }
  if (!w->movie) return finish_owner(w);
  QX_QT *m = w->movie;
  QX_QT_DISPOSE(&m, 1);
}

void block_written(WrapPart *c, DFF_WRAPPER *w, u32 bytes, const u64 *position) {
  if (!c->setupTried) set_up_track(c, w);
  // A block written while pre-recording went to the track with the ring, or was dropped.
  if (++c->completions <= c->flushedBlocks) return;
  if (c->timecodeAppended) return;
  if (c->timecode && (w->code & kDFF_WRAP_PRESET_TIMECODE)) c->timecodeAppended = 1;
  if (c->prerecording) return;
  DFF_FILE *o = w->owner;
  track_append(c, w, bytes, (o->openFlags & kDFF_OPEN_WHOLE_RANGE) != 0, o->frameLimit, position ? *position : 0);
}

void component_reported(DFF_WRAPPER *w) { check_opening(w); }

void component_ready(WrapPart *c, DFF_WRAPPER *w) {
  c->ready = 1;
  w->anyReady = 1;
  for (u16 i = 0; i < w->count; ++i)
    if (!w->components[i].ready) return;
  w->allReady = 1;
  _DFF_WRAPPER_WRITE_HEADER(w->owner);
}

s32 per_file_hook(DFF_FILE *file, s32 msg, DFF_ARG, DFF_ARG a2, DFF_ARG a3, DFF_ARG a4, DFF_ARG a5, DFF_ARG,
                  void *refcon) {
  auto *c = static_cast<WrapPart *>(refcon);
  DFF_WRAPPER *w = c->wrapper;
  switch (msg) {
    case kDFF_MSG_CREATED: {
      const u32 prer = w->owner->prerecord;
      DFF_SET_PROPERTY(file, kDFF_PROP_PRERECORD, &prer);
      const u16 mode = u16(w->owner->timeMode);
      DFF_SET_PROPERTY(file, kDFF_PROP_TIMEMODE, &mode);
      break;
    }
    case kDFF_MSG_OPENED:
      c->opened = 1;
      if (c->audio) DFF_SET_PROPERTY(file, kDFF_PROP_CHANNEL_MASK, &c->fileMask);
      ++w->opened;
      component_reported(w);
      break;
    case kDFF_MSG_OPEN_ERROR:
      if (!c->failed) ++w->failed;
      c->failed = 1;
      component_reported(w);
      break;
    case kDFF_MSG_BYTES_WRITTEN:
      block_written(c, w, u32(DFF_ARG_U64(a2, a3)), reinterpret_cast<const u64 *>(a4));
      break;
    case kDFF_MSG_SAMPLES_WRITTEN:
      if (c->main && !c->prerecording) _DFF_WRITE_COMPLETED(w->owner, nullptr, 0, nullptr, s32(a5));
      break;
    case kDFF_MSG_READY:
      component_ready(c, w);
      break;
    case kDFF_MSG_CLOSED:
      c->opened = 0;
      c->file = nullptr;
      MEM_DISPOSE_PTR(&c->audioBuffer);
      close_check(w);
      break;
    default:
      break;
  }
  return 1;
}

void movie_created(DFF_WRAPPER *w) {
  Movie movie = movie_of(w);
  if (!movie) return report_open_error(w);
  SetMoviePlayHints(movie, hintsHighQuality, hintsHighQuality);
  for (u16 i = 0; i < w->count; ++i) {
    WrapPart &c = w->components[i];
    c.track = NewMovieTrack(movie, 0, 0, c.audio ? 0x100 : 0);
  }
  if (w->state != kDFF_WRAP_STATE_OPENING) return;
  w->state = kDFF_WRAP_STATE_OPEN;
  _DFF_SEND(w->owner, kDFF_MSG_OPENED);
}

void movie_stored(DFF_WRAPPER *w, s32 result) {
  w->storeError = result;
  DFF_FILE *o = w->owner;
  if (result != 0) {
    _DFF_LOG(o, "Movie Store Error", result);
    return;
  }
  o->bytesWritten = std::max<u64>(o->bytesWritten, 1);
  o->written = 1;
  o->headerPlaced = 1;
  _DFF_SEND(o, kDFF_MSG_WRITE_HEADER);
}

s32 movie_hook(QX_QT *, s32 msg, s32, s32 result, void *, s32, void *refcon) {
  auto *w = static_cast<DFF_WRAPPER *>(refcon);
  switch (msg) {
    case kQX_QT_MSG_CREATED:
      movie_created(w);
      break;
    case kQX_QT_MSG_STORED:
      movie_stored(w, result);
      break;
    case kQX_QT_MSG_DISPOSED:
      w->movie = nullptr;
      finish_owner(w);
      break;
    default:
      break;
  }
  return 0;
}

// ---- writes -------------------------------------------------------------------------------

// The audio of a DV frame for one audio component; false when the frame has none.
bool extract_dv_audio(WrapPart *c, const u8 *frame, u64 bytes, DEF_DATADESCRIPTION *audio) {
  DEF_DATADESCRIPTION fd;
  DEF_DATADESCRIPTION_CLEAR(&fd);
  DEF_DATADESCRIPTION_CLEAR(audio);
  const u32 length = u32(std::min<u64>(bytes, 0xFFFFFFFFu));
  if (!DV_STD_FRAME2DATADESCRIPTION(frame, length, &fd) || fd.audioBytesPerFrame == 0) return false;
  if (!c->audioBuffer) {
    DEF_DATADESCRIPTION probe;
    DEF_DATADESCRIPTION_CLEAR(&probe);
    DV_STD_EXTRACT_AUDIO_SAMPLES(c->mono, frame, nullptr, nullptr, nullptr, &fd, &probe);
    const u32 size = std::max<u32>(3 * probe.audioBytesPerFrame, kDV_STD_AUDIO_SLOTS_MAX * sizeof(s16));
    c->audioBuffer = static_cast<s16 *>(MEM_NEW_PTR(size, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    if (!c->audioBuffer) return false;
  }
  if (c->mono)
    DV_STD_EXTRACT_AUDIO_SAMPLES(1, frame, nullptr, c->left ? c->audioBuffer : nullptr, c->left ? nullptr : c->audioBuffer,
                                 &fd, audio);
  else
    DV_STD_EXTRACT_AUDIO_SAMPLES(0, frame, c->audioBuffer, nullptr, nullptr, &fd, audio);
  return audio->audioBytesPerFrame != 0;
}

void check_tc_sample(DFF_FILE *owner);

// The DV channels the wrap carries: the first pair, taken out into its audio files or left in
// the frames of an embedded sound track (whose readers take two channels); none otherwise.
u16 carried_dv_channels(const DFF_WRAPPER *w) {
  if (sound_in_essence(w)) return 2;
  if (w->code & kDFF_WRAP_NO_DV_AUDIO) return 0;
  for (u16 i = 0; i < w->count; ++i)
    if (w->components[i].audio) return 2;
  return 0;
}

// Once a clip: the channels of a DV frame that the wrap leaves out (a four-channel frame's
// second pair), named with the clip.
void note_left_out_channels(DFF_WRAPPER *w, const void *frame, u64 bytes) {
  if (w->channelsNoted || !frame) return;
  DEF_DATADESCRIPTION fd;
  DEF_DATADESCRIPTION_CLEAR(&fd);
  if (!DV_STD_FRAME2DATADESCRIPTION(static_cast<const u8 *>(frame), u32(std::min<u64>(bytes, 0xFFFFFFFFu)), &fd)) return;
  w->channelsNoted = 1;
  const u16 carried = carried_dv_channels(w);
  if (fd.channels <= carried) return;
  Str255 text;
  STR_COPY(text, QXP("DV Audio Channels Left Out: "));
  STR_ADD_NUM(text, s32(carried) + 1);
  if (fd.channels > carried + 1) {
    STR_ADD(text, QXP("-"));
    STR_ADD_NUM(text, s32(fd.channels));
  }
  const DFF_FILE *o = w->owner;
  QX_CORE_MESSAGE(text, 0, o->finalName[0] ? o->finalName : o->spec.name, QXP("DFF"), 0, kQX_MSG_KIND_WARNING);
}

// Writes go to the components once the movie and its tracks exist (kDFF_MSG_OPENED).
bool accepting(const DFF_WRAPPER *w) { return w && w->state == kDFF_WRAP_STATE_OPEN; }

}  // namespace

namespace {

constexpr s32 kSYNC_OPEN_MS = 30000;

// A synchronous creation: the components have opened; the movie's worker starts at the next
// poll of the async layer and its created task is delivered by the idle hook.
bool wait_for_opening(DFF_WRAPPER *w) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSYNC_OPEN_MS);
  while (w->state == kDFF_WRAP_STATE_OPENING && w->movie) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    _QX_ASYNC_TASKS();
    _QX_QT_WAIT_FOR_DONE(w->movie, s32(left.count()));
    _QX_QT_IDLE(nullptr);
  }
  return w->state == kDFF_WRAP_STATE_OPEN && w->failed == 0;
}

void fail_sync_creation(DFF_WRAPPER *w) {
  for (u16 i = 0; i < w->count; ++i) {
    if (DFF_FILE *f = w->components[i].file) DFF_CLOSE(&f, kDFF_CLOSE_NOW);
  }
  if (w->movie) {
    w->movie->hook = nullptr;  // nothing of it reaches the freed wrapper
    QX_QT_DISPOSE(&w->movie, 0);
  }
  DFF_FILE *owner = w->owner;
  set_wrapper(owner, nullptr);
  free_wrapper(w);
  _DFF_FREE(owner);
}

}  // namespace

// ---- names --------------------------------------------------------------------------------

namespace {

// "~" and four hexadecimal digits of the whole base (FNV-1a folded to 16 bits), moved on by
// `step`: what a cut takes away from two bases that agree in their start ("..._TAKE_A",
// "..._TAKE_B") still tells their files apart, so one clip's sound is never named like
// another's. Two bases whose marks meet anyway are told apart by the step.
std::string cut_mark(const std::string &base, u32 step) {
  u32 h = 2166136261u;
  for (unsigned char ch : base) h = (h ^ ch) * 16777619u;
  char mark[8];
  std::snprintf(mark, sizeof mark, "~%04X", unsigned(((h >> 16) ^ (h & 0xFFFF)) + step) & 0xFFFFu);
  return mark;
}

// The base within room characters and bytes bytes (of the real name, in UTF-8); a base that
// must lose characters ends in its cut mark instead (*marked said so). A cut never falls
// inside a character.
std::string fit_base(const std::string &base, std::size_t room, std::size_t bytes, u32 step, bool *marked) {
  if (FT_UTF8_CHARACTERS(base) <= room && base.size() <= bytes) return base;
  const std::string mark = cut_mark(base, step);
  if (room <= mark.size() || bytes <= mark.size()) return base.substr(0, FT_UTF8_SAFE_CUT(base, room, bytes));
  *marked = true;
  return base.substr(0, FT_UTF8_SAFE_CUT(base, room - mark.size(), bytes - mark.size())) + mark;
}

// Marks tried before the names are left to the rule for a taken name.
constexpr u32 kMarkSteps = 64;

}  // namespace

void _DFF_WRAPPER_COMPONENT_NAMES(ConstStringPtr movieName, const char *const *suffixes, const char *const *extensions,
                                  u32 count, Str255 *out, const FT_SPEC *folder, DFF_NAME_TAKEN taken, void *user) {
  // Built from the real name: a name beyond the code page counts its characters, not their
  // escapes, and is given back as the counted name that names it.
  std::string movie;
  // A name with no real form (a NUL in it) stays a code-page string: a byte a character.
  const bool real = FS_NAME_TO_UNIX(movieName, movie) == noErr;
  if (!real) movie = pstr::text(movieName);
  const std::size_t ext = extension_at(movie);
  const std::string base = ext == std::string::npos ? movie : movie.substr(0, ext);
  for (u32 step = 0; step < kMarkSteps; ++step) {
    std::vector<std::string> made;
    bool meets = false;
    for (u32 i = 0; i < count; ++i) {
      const std::string tail = std::string(suffixes[i]) + (extensions[i][0] ? std::string(".") + extensions[i] : "");
      std::string name;
      bool marked = false;
      for (u32 n = 0;; ++n) {
        // A repeat keeps its number and extension and gives up characters of the base.
        const std::string mark = n ? "_" + std::to_string(n) : "";
        const std::size_t room = std::size_t(kDEF_FILEFORMATS_NAME_MAX) - std::min<std::size_t>(tail.size() + mark.size(), 62);
        marked = false;
        name = fit_base(base, room, real ? 255 - (tail.size() + mark.size()) : room, step, &marked) + mark + tail;
        bool clash = same_name(name, movie);
        for (const std::string &m : made) clash = clash || same_name(name, m);
        if (!clash) break;
      }
      made.push_back(name);
      if (!real || FS_NAME_FROM_UNIX(name, out[i]) != noErr) set_name(out[i], name);
      if (marked && folder && taken && !meets) {
        FT_SPEC file{};
        QX_FS_OBJ_FSPEC_MAKE(1, folder, out[i], &file);
        meets = taken(&file, user);
      }
    }
    if (!meets) return;
  }
}

// ---- interface ----------------------------------------------------------------------------

DFF_WRAPPER *dff::wrapper_of(const DFF_FILE *owner) { return ::wrapper_of(owner); }

u16 _DFF_WRAPPER_COMPONENT_SPECS(const DFF_FILE *owner, FT_SPEC *written, FT_SPEC *final_specs, u16 max) {
  const DFF_WRAPPER *w = owner && owner->wrapped ? wrapper_of(owner) : nullptr;
  if (!w) return 0;
  const u16 n = std::min<u16>(w->count, max);
  for (u16 i = 0; i < n; ++i) {
    written[i] = w->components[i].spec;
    final_specs[i] = w->components[i].refSpec;
  }
  return n;
}

u16 DFF_WRAPPER_OUTPUT_SPECS(const FT_SPEC *movie, u32 format, FT_SPEC *out, u16 max, DFF_NAME_TAKEN taken,
                             void *user) {
  if (!movie || !DEF_FILEFORMATS_IS_WRAPPED(format)) return 0;
  const u32 code = format & ~kDEF_FF_WRAPPED_MASK;
  const std::vector<Plan> plans = plan_components(code);
  FT_SPEC folder{};
  QX_FS_OBJ_FSPEC_MAKE(2, movie, nullptr, &folder);
  const u32 bits = code & (kDFF_WRAP_MEDIA_DIR | kDFF_WRAP_MEDIA_FOLDER);
  if (bits == kDFF_WRAP_MEDIA_DIR || bits == kDFF_WRAP_MEDIA_FOLDER) {
    const FT_SPEC parent = folder;
    if (!QX_FS_OBJ_GET_CHILD(&parent, &folder, QXP(bits == kDFF_WRAP_MEDIA_DIR ? "media.dir" : "Media"), 0)) return 0;
  }
  Str255 names[kDFF_WRAP_COMPONENT_SLOTS];
  names_of(plans, movie->name, names, &folder, taken, user);
  const u16 n = u16(std::min<std::size_t>(plans.size(), max));
  for (u16 i = 0; i < n; ++i) QX_FS_OBJ_FSPEC_MAKE(1, &folder, names[i], &out[i]);
  return n;
}

bool _DFF_WRAPPER_NEW(DFF_FILE **owner_ptr) {
  DFF_FILE *owner = *owner_ptr;
  if (!DEF_FILEFORMATS_IS_WRAPPED(owner->format)) return false;
  auto *w = mem_new_cleared<DFF_WRAPPER>();
  if (!w) return false;
  if (!dff::attach_driver(owner, &kOWNER_DRIVER)) {
    free_wrapper(w);
    return false;
  }
  owner->wrapped = 1;
  set_wrapper(owner, w);
  w->owner = owner;
  w->code = owner->format & ~kDEF_FF_WRAPPED_MASK;
  w->prerecordFrames = owner->prerecord;
  FT_SPEC folder{};
  if (!component_folder(w, &folder)) {
    // Writes into a folder that is not there would be accepted and lost: refuse the output.
    _DFF_LOG(owner, "Media Folder Error", -1);
    set_wrapper(owner, nullptr);
    free_wrapper(w);
    _DFF_FREE(owner);
    *owner_ptr = nullptr;
    return true;
  }
  set_up_components(w, folder);
  check_opening(w);
  if (!(owner->openFlags & kDFF_OPEN_SYNC) || wait_for_opening(w)) return true;
  fail_sync_creation(w);
  *owner_ptr = nullptr;
  return true;
}

bool _DFF_WRAPPER_CLOSE(DFF_FILE **owner_ptr, u32 flags) {
  DFF_FILE *owner = *owner_ptr;
  *owner_ptr = nullptr;
  DFF_WRAPPER *w = wrapper_of(owner);
  owner->closing = 1;
  // A component may report closed inside DFF_CLOSE; the check waits until all were asked.
  w->closingComponents = 1;
  for (u16 i = 0; i < w->count; ++i) {
    WrapPart &c = w->components[i];
    if (c.file) {
      DFF_FILE *f = c.file;
      DFF_CLOSE(&f, flags);
    }
  }
  w->closingComponents = 0;
  close_check(w);
  return true;
}

bool _DFF_WRAPPER_WRITE_HEADER(DFF_FILE *owner) {
  DFF_WRAPPER *w = wrapper_of(owner);
  if (!w || !w->allReady || w->state == kDFF_WRAP_STATE_CLOSING) return true;
  return QX_QT_STORE(w->movie, (w->code & kDFF_WRAP_LOCK_MOVIE) ? kQX_QT_STORE_LOCK : 0, &owner->spec);
}

bool _DFF_WRAPPER_WRITE_VIDEO_SAMPLES(DFF_FILE *owner, u64 first, u64 count, void *buffer, u64 bytes, MEM_OBJ *object,
                                      const DEF_DATADESCRIPTION *desc, s16 selector) {
  DFF_WRAPPER *w = wrapper_of(owner);
  if (!accepting(w)) return false;
  for (u16 i = 0; i < w->count; ++i) {
    WrapPart *c = &w->components[i];
    if (!c->file) continue;
    if (c->essence && c->dataSelector == selector) {
      if (selector == 0 && sound_in_essence(w)) note_frame_sound(c, buffer, bytes);
      DFF_WRITE_VIDEO_SAMPLES(c->file, first, count, buffer, bytes, object, desc);
      check_prerecord(w, c, u32(bytes));
    } else if (c->audio && !(w->code & kDFF_WRAP_NO_DV_AUDIO) && buffer) {
      DEF_DATADESCRIPTION audio;
      if (!extract_dv_audio(c, static_cast<const u8 *>(buffer), bytes, &audio)) continue;
      DFF_WRITE_AUDIO_SAMPLES(c->file, c->audioBuffer, audio.audioBytesPerFrame, 0, nullptr, c->writeMask, &audio);
      check_prerecord(w, c, audio.audioBytesPerFrame);
    }
  }
  if (selector == 0) note_left_out_channels(w, buffer, bytes);
  check_tc_sample(owner);
  return true;
}

bool _DFF_WRAPPER_WRITE_AUDIO_SAMPLES(DFF_FILE *owner, void *buffer, u32 bytes, u32 sampleIndex, MEM_OBJ *object,
                                      u32 channelMask, const DEF_DATADESCRIPTION *desc) {
  DFF_WRAPPER *w = wrapper_of(owner);
  if (!accepting(w)) return false;
  for (u16 i = 0; i < w->count; ++i) {
    WrapPart *c = &w->components[i];
    if (!c->audio || !c->file) continue;
    if (channelMask && !(channelMask & c->file->channelMask)) continue;
    DFF_WRITE_AUDIO_SAMPLES(c->file, buffer, bytes, sampleIndex, object, channelMask, desc);
    check_prerecord(w, c, bytes);
  }
  check_tc_sample(owner);
  return true;
}

bool _DFF_WRAPPER_WRITE_TC_SAMPLES(DFF_FILE *owner, const DFF_TC_RECORD *record, u32, u32, MEM_OBJ *object, u32 reserved2,
                                   const DEF_DATADESCRIPTION *desc) {
  DFF_WRAPPER *w = wrapper_of(owner);
  if (!accepting(w) || !record) return false;
  WrapPart *c = nullptr;
  for (u16 i = 0; i < w->count && !c; ++i)
    if (w->components[i].timecode) c = &w->components[i];
  if (!c || !c->file) return false;
  if (!c->setupTried) {
    if (desc) c->desc = *desc;
    track_init(c, movie_of(w), w);
  }
  if (!c->trackReady) return false;
  TimeCodeDef def{.flags = tc24HourMax | tcNegTimesOK, .fTimeScale = TimeScale(record->timeScale),
                  .frameDuration = TimeValue(record->frameDuration),
                  .numFrames = u8(record->frameDuration ? record->timeScale / record->frameDuration : 0)};
  if (record->flags & kDFF_TC_DROP_FRAME) {
    def.numFrames = record->timeScale == 5994 ? 60 : 30;
    def.flags |= tcDropFrame;
  }
  TimeCodeDescription td{};
  if (MOVIES_TIMECODE_DESC_DECODE(c->sampleDescription, &td)) {
    td.timeCodeDef = def;
    MOVIES_TIMECODE_DESC_ENCODE(td, c->sampleDescription);
  }
  if (c->savedTimecode.timeScale == 0) c->savedTimecode = *record;
  const TimeCodeRecord tc{u8(record->hours), u8(record->minutes), u8(record->seconds), u8(record->frames)};
  s32 frame = 0;
  TCTimeCodeToFrameNumber(c->timecodeHandler, &def, &tc, &frame);
  u8 sample[4];
  bytes::put_u32_be(sample, u32(frame));
  if (w->code & kDFF_WRAP_PRESET_TIMECODE) DFF_CONTROL(c->file, kDFF_CONTROL_TO_DATA_START, nullptr, nullptr, nullptr);
  const bool ok = DFF_WRITE_TC_SAMPLES(c->file, sample, sizeof sample, 1, object, reserved2, desc);
  check_prerecord(w, c, sizeof sample);
  return ok;
}

namespace {
void check_tc_sample(DFF_FILE *owner) {
  DFF_WRAPPER *w = wrapper_of(owner);
  if (w->presetTimecode) return;
  // A timecode file alone is fed by the client's timecode writes; a client that gives the
  // start instead (the transfer, which writes frames only) has that start written, as the
  // preset bit asks: the file would otherwise stay unwritten and fail the whole wrap.
  const bool fileFedByStart = (w->code & kDFF_WRAP_TIMECODE_FILE) && owner->tcPresetSet;
  if (!(w->code & kDFF_WRAP_PRESET_TIMECODE) && !fileFedByStart) return;
  const SMPTE_TIME &p = owner->tcPreset.time;
  if (!owner->tcPresetSet && p.hours == 0 && p.minutes == 0 && p.seconds == 0 && p.frames == 0 &&
      owner->tcPreset.day == 0)
    return;
  const s16 mode = SMPTE_GET_FORMAT();
  DFF_TC_RECORD r{.tag = kDFF_TC_RECORD_TAG, .flags = mode == kSMPTE_30DF ? kDFF_TC_DROP_FRAME : 0, .hours = p.hours,
                  .minutes = p.minutes, .seconds = p.seconds, .frames = p.frames, .timeScale = 0, .frameDuration = 0,
                  .reserved = 0};
  s32 scale = 0, duration = 0;
  DEF_DATAFORMATS_TIMEBASE_INFO(mode, nullptr, nullptr, &scale, &duration);
  r.timeScale = u32(scale);
  r.frameDuration = u32(duration);
  w->presetTimecode = _DFF_WRAPPER_WRITE_TC_SAMPLES(owner, &r, sizeof r, 0, nullptr, 0, nullptr) ? 1 : 0;
}
}  // namespace

bool _DFF_WRAPPER_CONTROL(DFF_FILE *owner, s32 code) {
  DFF_WRAPPER *w = wrapper_of(owner);
  if (!w || code != kDFF_WRAP_CONTROL_END_PRERECORD) return true;
  u64 most = 0;
  for (u16 i = 0; i < w->count; ++i) most = std::max(most, w->components[i].blocksWritten);
  for (u16 i = 0; i < w->count; ++i) {
    w->components[i].stopTarget = most + 1;
    w->components[i].stopRequested = 1;
  }
  return true;
}

void _DFF_WRAPPER_RESET_TCPRESET(DFF_FILE *owner) {
  if (DFF_WRAPPER *w = wrapper_of(owner)) w->presetTimecode = 0;
}
