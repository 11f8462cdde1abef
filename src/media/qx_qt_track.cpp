// Tracks of threaded movies. Ids and proxies are the movie object's (qt_movie_tracks.cpp),
// reached through a view of the platform movie.
#include "qx_qt_track.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "code_texts.h"
#include "gfx.h"
#include "movies_desc.h"
#include "qt_movie.h"
#include "qx_str.h"
#include "qx_mem.h"
#include "qx_qt_thing.h"
#include "text.h"

namespace {

constexpr u32 kLEVEL_METER_DB = 4;   // meter kind of levels in dB
constexpr u16 kMIX_LEFT_ID = 100;    // ids of the mix channels: 100 left, 101 right
// Channel labels, and the 16 channels routing numbers across the sound tracks (0 to 15).
constexpr s32 kLABEL_UNASSIGNED = 0, kLABEL_LEFT = 1, kLABEL_RIGHT = 2, kLABEL_MONO = 42, kDISCRETE_0 = 0x10000;
// The highest channel number, not a count: routing goes on while its counter is <= 15, so 16
// channels are handled.
constexpr u32 kROUTED_CHANNELS = 15;
constexpr s16 kTC_TEXT_SIZE = 15;
// Graphics modes that mark a video track as carrying an alpha channel; either one sets
// kQX_QT_STATE_ALPHA_VIDEO.
constexpr s32 kSTRAIGHT_ALPHA = 256, kSTRAIGHT_ALPHA_BLEND = 260;

// A throwaway view: only the platform movie is set, the other fields stay zero. It owns nothing,
// and whatever a callee stores in it is lost when the caller returns.
QT_MOVIE view_of(Movie movie) {
  QT_MOVIE v{};
  v.movie = movie;
  return v;
}

// Each text ends in a space because the track's index is appended directly to it.
const code_texts::Row<u32> kTRACK_NAMES[] = {
    {.code = kQT_TRACK_VIDEO, .text = "Video Track "},
    {.code = kQT_TRACK_SOUND, .text = "Sound Track "},
    {.code = 3, .text = "Effect Track "},
};

// The kind the search for a first track groups a media type under.
u16 first_kind(OSType type) {
  // MPEG media carry picture here, so they are grouped with video; music counts as sound and tween
  // media as text in the same way. Types not listed give 0.
  if (type == VideoMediaType || type == MPEGMediaType || type == FOURCC("m2v ")) return kQT_TRACK_VIDEO;
  if (type == SoundMediaType || type == MusicMediaType) return kQT_TRACK_SOUND;
  if (type == TextMediaType || type == TweenMediaType) return kQT_TRACK_TEXT;
  if (type == TimeCodeMediaType) return kQT_TRACK_TIMECODE;
  return 0;
}

// Matches the whole id, so index 0 is not taken as "first of the kind" here. Id 0 never matches,
// because slots that were never filled hold 0. The pointer leads into the cache and goes stale
// when the cache is reallocated.
const QX_QT_TRACKINFO *cached(const QX_QT *m, u32 trackID) {
  for (u16 i = 0; i < m->trackInfoCount; ++i)
    if (u32(m->trackInfos[i].trackID) == trackID && trackID) return &m->trackInfos[i];
  return nullptr;
}

bool handler_levels(MediaHandler mh, u8 out[2]) {
  LevelMeterInfo info{};
  if (!mh) return false;
  // Metering has to be on before the handler has levels to report, so it is switched on with each
  // reading. On failure out is left untouched.
  MediaSetSoundLevelMeteringEnabled(mh, true);
  if (MediaGetSoundLevelMeterInfo(mh, &info) != noErr) return false;
  out[0] = info.leftMeter;
  out[1] = info.rightMeter;
  return true;
}

// A meter reading (0-255, linear in the peak) in dB below full scale; silence is -96 dB.
float decibels(u8 level) { return level ? float(20.0 * std::log10(level / 255.0)) : -96.0f; }

// The track's channel layout ('audi'/'tlay'); false when it has no channels.
bool read_layout(Track t, QX_QT_LAYOUT *out) {
  *out = QX_QT_LAYOUT{};
  // The stored size is asked for first, so that a layout too short to fill the structure is
  // refused.
  u32 size = 0;
  if (!t || QTGetTrackPropertyInfo(t, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, nullptr, &size,
                                   nullptr) != noErr ||
      size < sizeof(AudioChannelLayout))
    return false;
  AudioChannelLayout l{};
  if (QTGetTrackProperty(t, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, sizeof l, &l, nullptr) != noErr)
    return false;
  // Only channel descriptions count: a layout given by a tag alone has none and is reported as no
  // layout.
  out->count = s16(std::min<u32>(l.mNumberChannelDescriptions, kQX_QT_LAYOUT_CHANNELS));
  for (s16 c = 0; c < out->count; ++c) out->labels[c] = s32(l.mChannelDescriptions[c].mChannelLabel);
  return out->count != 0;
}

// The given labels over the first channels of the track's layout, written back.
bool write_layout(Track t, const QX_QT_LAYOUT &in) {
  // Read, change, write back: the layout's other fields and the channels beyond the given labels
  // keep their values.
  AudioChannelLayout l{};
  if (!t || QTGetTrackProperty(t, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, sizeof l, &l, nullptr) != noErr)
    return false;
  // The smallest of what the track describes, what the label array holds and what the caller gave;
  // a negative count becomes 0 and changes no label.
  const u32 n = std::min<u32>({l.mNumberChannelDescriptions, kQX_QT_LAYOUT_CHANNELS, u32(std::max<s16>(in.count, 0))});
  for (u32 c = 0; c < n; ++c) l.mChannelDescriptions[c].mChannelLabel = u32(in.labels[c]);
  QTSetTrackProperty(t, kQTPropertyClass_Audio, kQTAudioPropertyID_ChannelLayout, sizeof l, &l);
  return true;
}

// Fills one slot from scratch, so nothing of an earlier track remains in it. The movie's alpha and
// timecode state flags are only set here, never cleared.
void fill_info(QX_QT *m, QX_QT_TRACKINFO *info, u32 id, Media md) {
  *info = QX_QT_TRACKINFO{};
  // The high half of an id is the kind, the low half the index within it: 0x20003 is kind 2, index
  // 3.
  info->kind = u16(id >> 16);
  info->trackID = s32(id);
  info->handler = GetMediaHandler(md);
  if (info->kind == kQT_TRACK_VIDEO) {
    s32 mode = 0;
    RGBColor op{};
    if (MediaGetGraphicsMode(info->handler, &mode, &op) == noErr && (mode == kSTRAIGHT_ALPHA || mode == kSTRAIGHT_ALPHA_BLEND))
      m->state |= kQX_QT_STATE_ALPHA_VIDEO;
  }
  const s32 descriptions = GetMediaSampleDescriptionCount(md);
  // The kind is tested in the loop condition, so other media skip the loop while their description
  // count still serves the flags below.
  for (s32 d = 1; info->kind == kQT_TRACK_SOUND && d <= descriptions; ++d) {
    // The call below needs an existing handle, which it resizes and fills; it is ours and is
    // disposed of in every round.
    SampleDescriptionHandle h = reinterpret_cast<SampleDescriptionHandle>(NewHandle(0));
    GetMediaSampleDescription(md, d, h);
    SoundDescription sd{};
    if (MOVIES_SOUND_DESC_DECODE(reinterpret_cast<Handle>(h), &sd)) {
      // Version 2 descriptions keep the real numbers in fields of their own and constants in the
      // old ones. The old fields are signed, so negative values are taken as 0.
      const u16 ch = u16(sd.version == 2 ? sd.numAudioChannels : u32(std::max<s16>(0, sd.numChannels)));
      const u16 bits = u16(sd.version == 2 ? sd.constBitsPerChannel : u32(std::max<s16>(0, sd.sampleSize)));
      // Channels and bits are maximised separately: 2 channels at 16 bits and 1 channel at 24 bits
      // give 2 and 24.
      info->channels = std::max(info->channels, ch);
      info->bits = std::max(info->bits, bits);
    }
    DisposeHandle(reinterpret_cast<Handle>(h));
  }
  if (info->kind == kQT_TRACK_TIMECODE) m->state |= kQX_QT_STATE_HAS_TIMECODE;
  // The flag tells a layout that was read from one that is merely zeroed.
  if (info->kind == kQT_TRACK_SOUND && read_layout(GetMediaTrack(md), &info->layout))
    info->flags |= kQX_QT_TRACKINFO_LAYOUT;
  if (descriptions == 0) info->flags |= kQX_QT_TRACKINFO_NO_DESCRIPTION;
  if (descriptions > 1) info->flags |= kQX_QT_TRACKINFO_MANY_DESCRIPTIONS;
}

}  // namespace

// Answers the track's position in the movie, or 0 when the id is not found; platformID may be
// null.
s16 _QX_QT_MOVIE_TRACKID_2_INDEX(Movie movie, u32 trackID, Track *track, s32 *platformID) {
  QT_MOVIE v = view_of(movie);
  u32 id = 0;
  const s16 at = _QT_MOVIE_TRACKID_2_INDEX(&v, trackID, track, &id);
  if (platformID) *platformID = s32(id);
  return at;
}

u32 _QX_QT_MOVIE_TRACK_2_TRACKID(Movie movie, Track track, s32 platformID) {
  QT_MOVIE v = view_of(movie);
  return _QT_MOVIE_TRACK_2_TRACKID(&v, track, u32(platformID));
}

bool _QX_QT_SWAP_PROXY_TRACKS(Movie movie, u8 useProxy) {
  QT_MOVIE v = view_of(movie);
  // The result is gathered with |=, which does not short-circuit: the call must run for every
  // track, not just up to the first hit.
  bool found = false;
  for (s32 p = 1; p <= GetMovieTrackCount(movie); ++p)
    if (Track t = GetMovieIndTrack(movie, p)) found |= _QT_MOVIE_FIND_PROXY_TRACK(&v, t, 0, true, useProxy) != nullptr;
  return found;
}

// Slot p - 1 belongs to movie position p. The array is reallocated only when the number of tracks
// changes; otherwise the slots are refilled in place.
bool _QX_QT_TRACK_UPDATE_TRACK_INFOS(QX_QT *m) {
  const s32 count = GetMovieTrackCount(m->movie);
  if (count != m->trackInfoCount) {
    MEM_DISPOSE_PTR(&m->trackInfos);
    // Cleared before the early return and the allocation, so that neither an empty movie nor a
    // failed allocation leaves a count over freed memory.
    m->trackInfoCount = 0;
    if (count <= 0) return true;
    m->trackInfos = static_cast<QX_QT_TRACKINFO *>(
        MEM_NEW_PTR(u32(count) * u32(sizeof(QX_QT_TRACKINFO)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    if (!m->trackInfos) return false;
    m->trackInfoCount = u16(count);
  }
  for (s32 p = 1; p <= count; ++p) {
    Track t = GetMovieIndTrack(m->movie, p);
    Media md = t ? GetTrackMedia(t) : nullptr;
    // A skipped track still occupies its slot, which keeps slots and movie positions in step.
    if (!md || GetTrackLayer(t) == kQX_QT_BG_LAYER) continue;  // background stills are not the movie's
    fill_info(m, &m->trackInfos[p - 1], _QX_QT_MOVIE_TRACK_2_TRACKID(m->movie, t, 0), md);
  }
  return true;
}

// Answers the position in the movie, 0 when not found. All outputs are optional and are cleared
// before any check, so they are null or 0 after a failure.
s16 QX_QT_TRACK_FIND_BY_ID(QX_QT *m, u32 trackID, Track *track, Media *media, s32 *platformID) {
  if (track) *track = nullptr;
  if (media) *media = nullptr;
  if (platformID) *platformID = 0;
  if (!m || !m->movie) return 0;
  u32 id = trackID;
  if ((id & 0xFFFF) == 0) id |= 1;  // index 0: the first of the kind
  Track t = nullptr;
  s32 pid = 0;
  const s16 at = _QX_QT_MOVIE_TRACKID_2_INDEX(m->movie, id, &t, &pid);
  if (!at) return 0;
  if (track) *track = t;
  if (media) *media = GetTrackMedia(t);
  if (platformID) *platformID = pid;
  return at;
}

// Searches the movie itself, so it does not depend on the track cache. Without a match it answers
// the track count plus 1 (4 for three tracks, 1 for no movie), never 0; a caller tells failure by
// the track output staying null.
s16 QX_QT_TRACK_FIND_FIRST_BY_TYPE(QX_QT *m, u16 kind, u8 enabledOnly, Track *track, Media *media, s32 *platformID) {
  if (track) *track = nullptr;
  if (media) *media = nullptr;
  if (platformID) *platformID = 0;
  const s32 count = m && m->movie ? GetMovieTrackCount(m->movie) : 0;
  for (s32 p = 1; p <= count; ++p) {
    Track t = GetMovieIndTrack(m->movie, p);
    Media md = t ? GetTrackMedia(t) : nullptr;
    if (!md || first_kind(_QT_MEDIA_TYPE(md)) != kind || (enabledOnly && !GetTrackEnabled(t))) continue;
    if (track) *track = t;
    if (media) *media = md;
    if (platformID) *platformID = GetTrackID(t);
    return s16(p);
  }
  return s16(count + 1);
}

// The caller must supply storage of the type the property calls for, as out is written unchecked.
// Info and levels come from the track cache, the layout is read from the movie, and the name is
// built from the id alone, whether or not such a track exists.
bool QX_QT_TRACK_GET_PROPERTY(QX_QT *m, u32 trackID, s32 property, void *out) {
  if (!m || !out) return false;
  switch (property) {
    case kQX_QT_TRACK_PROP_INFO:
      if (const QX_QT_TRACKINFO *info = cached(m, trackID)) {
        *static_cast<QX_QT_TRACKINFO *>(out) = *info;
        return true;
      }
      return false;
    case kQX_QT_TRACK_PROP_NAME: {
      // A sound id with index 2 gives "Sound Track 2"; a kind without a text gives "Unknown Track
      // 2". The result is a Pascal string.
      const char *kind = code_texts::find(kTRACK_NAMES, trackID >> 16, "Unknown Track ");
      STR_C2P((std::string(kind) + std::to_string(trackID & 0xFFFF)).c_str(), static_cast<StringPtr>(out));
      return true;
    }
    case kQX_QT_TRACK_PROP_LEVELS: {
      const QX_QT_TRACKINFO *info = cached(m, trackID);
      if (!info || !info->handler || info->channels == 0) return false;
      auto *lv = static_cast<QX_QT_LEVELS *>(out);
      *lv = QX_QT_LEVELS{};
      lv->meterKind = kLEVEL_METER_DB;
      u8 bytes[2];
      if (!handler_levels(info->handler, bytes)) return false;
      // The handler delivers just a left and a right reading, so a track of 6 channels reports 2
      // levels, with ids 1 and 2.
      lv->count = std::min<u16>(std::min<u16>(info->channels, 2), kQX_QT_LEVELS_MAX);
      for (u16 c = 0; c < lv->count; ++c) {
        lv->ids[c] = u16(c + 1);
        // 255 gives 0 dB, 128 about -6 dB and 1 about -48 dB; only a reading of 0 gives -96.
        lv->levels[c] = decibels(bytes[c]);
      }
      return true;
    }
    case kQX_QT_TRACK_PROP_LAYOUT: {
      Track t = nullptr;
      if (trackID >> 16 != kQT_TRACK_SOUND || !QX_QT_TRACK_FIND_BY_ID(m, trackID, &t, nullptr, nullptr)) return false;
      return read_layout(t, static_cast<QX_QT_LAYOUT *>(out));
    }
    default:
      return false;
  }
}

// Timecode visibility is taken from value; the other properties read through pointer and fail when
// it is null.
bool QX_QT_TRACK_SET_PROPERTY(QX_QT *m, u32 trackID, s32 property, void *pointer, u64 value) {
  if (!m) return false;
  Track t = nullptr;
  switch (property) {
    case kQX_QT_TRACK_PROP_TC_VISIBLE: {
      if (!QX_QT_TRACK_FIND_BY_ID(m, trackID, &t, nullptr, nullptr)) return false;
      Track video = nullptr;
      // With no enabled video track this stays null, and the timecode is placed in a default area
      // instead.
      QX_QT_TRACK_FIND_FIRST_BY_TYPE(m, kQT_TRACK_VIDEO, 1, &video, nullptr, nullptr);
      return QX_QT_TC_SET_VISIBLE(t, video, u8(value), 0);
    }
    case kQX_QT_TRACK_PROP_LAYOUT:
      if (!pointer || trackID >> 16 != kQT_TRACK_SOUND || !QX_QT_TRACK_FIND_BY_ID(m, trackID, &t, nullptr, nullptr))
        return false;
      return write_layout(t, *static_cast<const QX_QT_LAYOUT *>(pointer));
    case kQX_QT_TRACK_PROP_VOLUME: {
      if (!pointer || !QX_QT_TRACK_FIND_BY_ID(m, trackID, &t, nullptr, nullptr)) return false;
      const float percent = *static_cast<const float *>(pointer);
      // Percent to 8.8 fixed point: 100 becomes 256 (full volume), 50 becomes 128.
      SetTrackVolume(t, s16(std::lround(percent / 100.0 * 256.0)));
      return true;
    }
    case kQX_QT_TRACK_PROP_BALANCE: {
      const QX_QT_TRACKINFO *info = cached(m, trackID);
      if (!pointer || !info || !info->handler) return false;
      const float v = *static_cast<const float *>(pointer);
      // The scale runs from 0 to 200 with 100 as the centre: 100 becomes 0, 150 becomes 128, 0
      // becomes -256.
      return MediaSetSoundBalance(info->handler, s16(std::lround((v - 100.0) / 100.0 * 256.0))) == noErr;
    }
    default:
      return false;
  }
}

// Styles, sizes and places the timecode display, then shows or hides it; the placing is done when
// hiding too. A textSize of 0 selects the default size.
bool QX_QT_TC_SET_VISIBLE(Track timecode, Track video, u8 visible, s16 textSize) {
  Media md = timecode ? GetTrackMedia(timecode) : nullptr;
  MediaHandler mh = md ? GetMediaHandler(md) : nullptr;
  if (!mh) return false;
  TCTextOptions o{};
  o.txFace = 1;
  o.txSize = textSize ? textSize : kTC_TEXT_SIZE;
  o.foreColor = RGBColor{0xCFFF, 0xCFFF, 0xCFFF};
  o.backColor = RGBColor{0x5000, 0x5000, 0x5000};
  STR_C2P("Courier", o.fontName);
  // The font number depends on the system, so it is looked up by name, before the options are
  // handed to the handler and before measuring.
  GetFNum(o.fontName, &o.txFont);
  TCSetDisplayOptions(mh, &o);
  // Measured in the current port with the display's font, its own text settings kept.
  CGrafPtr port = GFX_CURRENT_PORT();
  const s16 font = port ? port->txFont : 0, face = port ? port->txFace : 0, size = port ? port->txSize : 0;
  TextFont(o.txFont);
  TextFace(o.txFace);
  TextSize(o.txSize);
  FontInfo fi{};
  GetFontInfo(&fi);
  // The width of a full timecode text plus a margin of 25 pixels.
  const s32 boxWidth = StringWidth(QXP("00:00:00:00")) + 25;
  const s32 boxHeight = fi.ascent + fi.descent;
  TextFont(font);
  TextFace(face);
  TextSize(size);
  // The area assumed when there is no video track, in 16.16 fixed point.
  Fixed areaW = Fixed(360) << 16, areaH = Fixed(30) << 16;
  if (video) GetTrackDimensions(video, &areaW, &areaH);
  SetTrackDimensions(timecode, Fixed(boxWidth) << 16, Fixed(boxHeight) << 16);
  MatrixRecord mx{};
  GetTrackMatrix(timecode, &mx);
  // Starting from identity places the box afresh; translating the existing matrix would move it
  // further with each call.
  SetIdentityMatrix(&mx);
  // Centred at the bottom edge: in a 720 x 480 video, a box of 113 x 12 goes to x = 360 - 56 =
  // 304, y = 480 - 12 = 468.
  TranslateMatrix(&mx, Fixed((areaW >> 16) / 2 - boxWidth / 2) << 16, Fixed((areaH >> 16) - boxHeight) << 16);
  SetTrackMatrix(timecode, &mx);
  SetTrackEnabled(timecode, visible != 0);
  // The last argument is the mask of flags to change, so the handler's other timecode flags stay
  // as they are.
  TCSetTimeCodeFlags(mh, visible ? tcdfShowTimeCode : 0, tcdfShowTimeCode);
  return true;
}

// Bits 0-15 of masks choose the channels sent left, bits 16-31 those sent right. Masks equal to
// those in force return at once, without touching a track.
bool _QX_QT_ROUTE_CHANNELS(QX_QT *m, u64 masks) {
  if (masks == m->channelMasks) return true;
  m->channelMasks = masks;
  const u32 left = u32(masks & 0xFFFF), right = u32(masks >> 16 & 0xFFFF);
  // Both run on across the sound tracks. With two stereo tracks and masks 0x000A0005, left is 0x5
  // and right 0xA, so each track's first channel goes left and its second right.
  u32 bit = 1, counter = 0;
  for (u16 i = 0; i < m->trackInfoCount && counter <= kROUTED_CHANNELS; ++i) {
    const QX_QT_TRACKINFO &info = m->trackInfos[i];
    if (info.kind != kQT_TRACK_SOUND) continue;
    // A copy: the cached layout keeps its labels, so a discrete channel can still be recognised
    // when other masks are set later.
    QX_QT_LAYOUT l = info.layout;
    for (u16 c = 0; c < info.channels && c < kQX_QT_LAYOUT_CHANNELS && counter <= kROUTED_CHANNELS; ++c) {
      const s32 label = l.labels[c];
      // A discrete label picks the bit by its own number (0x10003 gives bit 3), other labels by
      // running position. The running bit advances in both cases.
      const u32 mask = label >= kDISCRETE_0 && label <= kDISCRETE_0 + s32(kROUTED_CHANNELS)
                           ? 1u << (label - kDISCRETE_0) : bit;
      const bool toLeft = left & mask, toRight = right & mask;
      l.labels[c] = toLeft && toRight ? kLABEL_MONO : toLeft ? kLABEL_LEFT : toRight ? kLABEL_RIGHT : kLABEL_UNASSIGNED;
      bit <<= 1;
      ++counter;
    }
    // A track without a cached layout has count 0, which would make write_layout change nothing;
    // the count is raised to cover the channels labelled here.
    l.count = s16(std::max<u16>(u16(std::max<s16>(l.count, 0)), std::min<u16>(info.channels, kQX_QT_LAYOUT_CHANNELS)));
    Track t = nullptr;
    if (QX_QT_TRACK_FIND_BY_ID(m, u32(info.trackID), &t, nullptr, nullptr)) write_layout(t, l);
  }
  return true;
}

// Works from the cached tracks. A null out is accepted and answers true.
bool _QX_QT_MOVIE_LEVELS(QX_QT *m, QX_QT_LEVELS *out, bool allTracks) {
  if (!out) return true;
  *out = QX_QT_LEVELS{};
  out->meterKind = kLEVEL_METER_DB;
  u8 mix[2] = {0, 0};
  for (u16 i = 0; i < m->trackInfoCount; ++i) {
    u8 b[2];
    if (m->trackInfos[i].kind == kQT_TRACK_SOUND && handler_levels(m->trackInfos[i].handler, b)) {
      // The mix is the loudest track's reading on each side, not a sum; with no sound track it
      // stays 0 and reads as silence.
      mix[0] = std::max(mix[0], b[0]);
      mix[1] = std::max(mix[1], b[1]);
    }
  }
  out->count = 2;
  out->ids[0] = kMIX_LEFT_ID;
  out->ids[1] = kMIX_LEFT_ID + 1;
  out->levels[0] = decibels(mix[0]);
  out->levels[1] = decibels(mix[1]);
  if (!allTracks) return true;
  u16 slot = 2;
  // The two mix entries leave room for 16 channel entries.
  for (u16 i = 0; i < m->trackInfoCount && out->count < kQX_QT_LEVELS_MAX; ++i) {
    const QX_QT_TRACKINFO &info = m->trackInfos[i];
    QX_QT_LEVELS track{};
    // Tracks that give no levels are passed over and use up no channel number.
    if (info.kind != kQT_TRACK_SOUND || !QX_QT_TRACK_GET_PROPERTY(m, u32(info.trackID), kQX_QT_TRACK_PROP_LEVELS, &track))
      continue;
    for (u16 c = 0; c < track.count && out->count < kQX_QT_LEVELS_MAX; ++c, ++slot) {
      const s32 label = c < kQX_QT_LAYOUT_CHANNELS ? info.layout.labels[c] : 0;
      const bool discrete = (info.flags & kQX_QT_TRACKINFO_LAYOUT) && label >= kDISCRETE_0 && label < kDISCRETE_0 + 0x10000;
      // Ids count from 1. A discrete channel uses its own number (0x10003 gives 4), others the
      // running one: a stereo and then a mono track give 1, 2 and 3.
      out->ids[out->count] = discrete ? u16(label - kDISCRETE_0 + 1) : u16(slot - 1);
      out->levels[out->count] = track.levels[c];
      out->count += 1;
    }
  }
  return true;
}
