// A sound track's channel layout as a track property, and where its channels play.
#include <algorithm>
#include <cstring>

#include "movies_desc.h"
#include "movies_internal.h"

namespace {

// Reads and writes the channel layout held in a sound track's sample descriptions, and turns it
// into a mask per channel saying which output sides it plays on. The property calls accept only a
// track with sound media and at least one description, and only the channel layout property. The
// getter answers from the first description, while the setter stores the layout in every one and
// then raises layoutChanges, the count playback watches. The getter and the routing share
// layout_of, so both fall back to the same default labels.
constexpr u8 kTO_LEFT = 1, kTO_RIGHT = 2;

// Without labels of its own: one channel is mono, two are left and right, more play their
// first two as left and right.
u32 default_label(u32 c, u32 n) {
  // c counts from 0: one channel gives Mono, while six give Left, Right and four Unused.
  if (c == 0) return n == 1 ? kAudioChannelLabel_Mono : kAudioChannelLabel_Left;
  return c == 1 ? kAudioChannelLabel_Right : kAudioChannelLabel_Unused;
}

// Version 2 descriptions keep the count in a field of their own. In the others it is signed, so a
// negative value is raised to 0 before widening would turn it into a huge count.
u32 channels_of(const SoundDescription &d) {
  return d.version == 2 ? d.numAudioChannels : u32(std::max<s16>(d.numChannels, 0));
}

// The description's layout with a label per channel (from its channel count when it names
// none).
bool layout_of(const u8 *bytes, std::size_t size, AudioChannelLayout *out) {
  SoundDescription d;
  if (!MOVIES_SOUND_DESC_DECODE(bytes, size, &d)) return false;
  // The cap keeps the loop below inside the fixed array of channel descriptions.
  const u32 n = std::min(channels_of(d), kMOVIES_MAX_CHANNEL_DESCRIPTIONS);
  Handle h = nullptr;
  if (PtrToHand(bytes, &h, s64(size)) != noErr) return false;
  AudioChannelLayout stored{};
  u32 used = 0;
  // A layout counts only when it comes back as a non-empty list of channel descriptions; otherwise
  // the default labels stand.
  const bool has = QTSoundDescriptionGetProperty(h, kQTPropertyClass_SoundDescription,
                                                 kQTSoundDescriptionPropertyID_ChannelLayout, sizeof stored, &stored,
                                                 &used) == noErr &&
                   stored.mChannelLayoutTag == kAudioChannelLayoutTag_UseChannelDescriptions &&
                   stored.mNumberChannelDescriptions > 0;
  DisposeHandle(h);
  *out = AudioChannelLayout{};
  out->mChannelLayoutTag = kAudioChannelLayoutTag_UseChannelDescriptions;
  out->mNumberChannelDescriptions = n;
  for (u32 c = 0; c < n; ++c) {
    u32 label = default_label(c, n);
    // A stored list may be shorter than the channel count: with two labels for four channels,
    // channels 2 and 3 keep their default, Unused.
    if (has && c < stored.mNumberChannelDescriptions) label = stored.mChannelDescriptions[c].mChannelLabel;
    out->mChannelDescriptions[c].mChannelLabel = label;
  }
  return true;
}

// Requiring a description here is what lets the getter read descs[0] unchecked.
MEDIA_REC *sound_media(Track t) {
  return t && t->media && t->media->type == SoundMediaType && !t->media->descs.empty() ? t->media.get() : nullptr;
}

bool is_layout(OSType cls, OSType id) { return cls == kQTPropertyClass_Audio && id == kQTAudioPropertyID_ChannelLayout; }

}  // namespace

OSErr QTGetTrackPropertyInfo(Track track, OSType propClass, OSType propID, OSType *propType, u32 *propValueSize,
                             u32 *propFlags) {
  if (!sound_media(track) || !is_layout(propClass, propID)) return MOVIES_FAIL(paramErr, "no channel layout there");
  if (propType) *propType = FOURCC("acly");
  if (propValueSize) *propValueSize = sizeof(AudioChannelLayout);
  if (propFlags) *propFlags = 0x3;  // readable, writable
  MOVIES_OK();
  return noErr;
}

OSErr QTGetTrackProperty(Track track, OSType propClass, OSType propID, u32 propValueSize, void *propValue,
                         u32 *propSizeUsed) {
  MEDIA_REC *md = sound_media(track);
  if (!md || !is_layout(propClass, propID) || !propValue || propValueSize < sizeof(AudioChannelLayout))
    return MOVIES_FAIL(paramErr, "no channel layout there");
  AudioChannelLayout l{};
  // A larger buffer is accepted, but only one AudioChannelLayout is written, and propSizeUsed
  // reports that size.
  if (!layout_of(md->descs[0].data(), md->descs[0].size(), &l)) return MOVIES_FAIL(invalidSampleDescription, "bad sound description");
  std::memcpy(propValue, &l, sizeof l);
  if (propSizeUsed) *propSizeUsed = sizeof l;
  MOVIES_OK();
  return noErr;
}

OSErr QTSetTrackProperty(Track track, OSType propClass, OSType propID, u32 propValueSize, const void *propValue) {
  MEDIA_REC *md = sound_media(track);
  if (!md || !is_layout(propClass, propID) || !propValue || propValueSize < sizeof(AudioChannelLayout))
    return MOVIES_FAIL(paramErr, "no channel layout there");
  AudioChannelLayout l{};
  std::memcpy(&l, propValue, sizeof l);
  if (l.mChannelLayoutTag != kAudioChannelLayoutTag_UseChannelDescriptions ||
      l.mNumberChannelDescriptions > kMOVIES_MAX_CHANNEL_DESCRIPTIONS)
    return MOVIES_FAIL(paramErr, "a track's layout names its channels one by one");
  for (std::vector<u8> &d : md->descs) {
    Handle h = nullptr;
    if (PtrToHand(d.data(), &h, s64(d.size())) != noErr) return MOVIES_FAIL(memFullErr, "no memory");
    const OSErr err = QTSoundDescriptionSetProperty(h, kQTPropertyClass_SoundDescription,
                                                    kQTSoundDescriptionPropertyID_ChannelLayout, sizeof l, &l);
    // The size is asked of the handle again because storing the property can change the
    // description's length. On an error the old bytes stay.
    if (err == noErr) d.assign(*h, *h + GetHandleSize(h));
    DisposeHandle(h);
    if (err) return MOVIES_FAIL(err, "the channel layout could not be stored");
  }
  md->layoutChanges += 1;
  MOVIES_OK();
  return noErr;
}

std::vector<u8> MOVIES_CHANNEL_ROUTES(const u8 *desc, std::size_t size, u32 channels) {
  // Channels start at 0, played on neither side, and stay there unless a label below matches. Six
  // channels without a layout give 1, 2, 0, 0, 0, 0.
  std::vector<u8> routes(channels, 0);
  AudioChannelLayout l{};
  const bool known = layout_of(desc, size, &l);
  for (u32 c = 0; c < channels; ++c) {
    u32 label = known && c < l.mNumberChannelDescriptions ? l.mChannelDescriptions[c].mChannelLabel
                                                          : default_label(c, channels);
    // A discrete channel plays where its number would put it without a layout.
    if (label >= kAudioChannelLabel_Discrete_0 && label < kAudioChannelLabel_Discrete_0 + 0x10000)
      label = default_label(label - kAudioChannelLabel_Discrete_0, channels);
    // Discrete labels have been mapped by now: Discrete_0 + 1 of two channels became Right, so its
    // route is 2.
    if (label == kAudioChannelLabel_Left) routes[c] = kTO_LEFT;
    if (label == kAudioChannelLabel_Right) routes[c] = kTO_RIGHT;
    // Mono and Center set both bits, giving 3.
    if (label == kAudioChannelLabel_Mono || label == kAudioChannelLabel_Center) routes[c] = kTO_LEFT | kTO_RIGHT;
  }
  return routes;
}
