// The movie model: the timecode arithmetic of timecode media.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "fs.h"
#include "movies_desc.h"
#include "movies_internal.h"
#include "movies_model_internal.h"
#include "pstr.h"

using namespace movies_detail;

// ---- timecode ------------------------------------------------------------------------------

namespace movies_detail {

// Frames dropped per minute (except every tenth) under a drop-frame definition.
static s64 dropped_per_minute(const TimeCodeDef *d) {
  // Drop-frame counting skips frame numbers, not frames: 2 a minute at 30 frames a second, 4 at
  // 60, and none below 30.
  if (!(d->flags & tcDropFrame)) return 0;
  return d->numFrames >= 60 ? 4 : d->numFrames >= 30 ? 2 : 0;
}

}  // namespace movies_detail

OSErr TCTimeCodeToFrameNumber(MediaHandler, const TimeCodeDef *tcdef, const TimeCodeRecord *tcrec, s32 *frameNumber) {
  if (!tcdef || !tcrec || !frameNumber || tcdef->numFrames == 0) return MOVIES_FAIL(paramErr, "bad timecode");
  s64 fps = tcdef->numFrames;
  // The sign is the flag bit in minutes; the low seven bits hold the value.
  bool neg = (tcrec->minutes & tctNegFlag) != 0;
  s64 h = tcrec->hours, m = tcrec->minutes & 0x7F, s = tcrec->seconds, f = tcrec->frames;
  if (m > 59 || s > 59 || f >= fps) return MOVIES_FAIL(paramErr, "timecode field out of range");
  s64 drop = dropped_per_minute(tcdef);
  s64 minutes = h * 60 + m;
  // Counts as if no numbers were skipped, then takes the skipped ones off; minutes divisible by
  // ten skip none. At 30 drop-frame, 01:00:00;00 is 108000 - 2 * (60 - 6) = 107892.
  s64 n = (minutes * 60 + s) * fps + f - drop * (minutes - minutes / 10);
  if (neg) {
    if (!(tcdef->flags & tcNegTimesOK)) return MOVIES_FAIL(paramErr, "negative timecode not allowed");
    n = -n;
  }
  *frameNumber = s32(std::max<s64>(INT32_MIN, std::min<s64>(INT32_MAX, n)));
  MOVIES_OK();
  return noErr;
}

OSErr TCFrameNumberToTimeCode(MediaHandler, s32 frameNumber, const TimeCodeDef *tcdef, TimeCodeRecord *tcrec) {
  if (!tcdef || !tcrec || tcdef->numFrames == 0) return MOVIES_FAIL(paramErr, "bad timecode definition");
  s64 fps = tcdef->numFrames;
  s64 n = frameNumber;
  bool neg = n < 0;
  if (neg) {
    if (!(tcdef->flags & tcNegTimesOK)) return MOVIES_FAIL(paramErr, "negative timecode not allowed");
    // Held in 64 bits, so the lowest 32-bit number can be negated too.
    n = -n;
  }
  s64 drop = dropped_per_minute(tcdef);
  if (tcdef->flags & tc24HourMax) {
    // An hour has 54 minutes that skip numbers. At 30 drop-frame a day is 24 * 107892 = 2589408
    // frames, and that frame number wraps to zero.
    s64 day = 24 * (fps * 3600 - drop * 54);
    n %= day;
  }
  if (drop) {
    // Real frames in ten minutes and in a minute that skips: 17982 and 1798 at 30 drop-frame.
    s64 per10 = fps * 600 - drop * 9;
    s64 perMin = fps * 60 - drop;
    s64 tens = n / per10, rem = n % per10;
    // Puts the skipped numbers back so that plain division works below. The first minute of each
    // ten is full, hence rem - drop. Frame 1799 stays as it is and gives 00:00:59;29; frame 1800
    // becomes 1802 and gives 00:01:00;02.
    n += drop * 9 * tens + (rem > drop ? drop * ((rem - drop) / perMin) : 0);
  }
  s64 f = n % fps, secs = n / fps;
  s64 h = secs / 3600;
  // Without the 24-hour limit the hours can pass what a byte holds, so they stop at 255.
  tcrec->hours = u8(std::min<s64>(h, 255));
  tcrec->minutes = u8((secs / 60) % 60) | (neg ? tctNegFlag : 0);
  tcrec->seconds = u8(secs % 60);
  tcrec->frames = u8(f);
  MOVIES_OK();
  return noErr;
}

OSErr TCTimeCodeToString(MediaHandler, const TimeCodeDef *tcdef, const TimeCodeRecord *tcrec, Str255 tcStr) {
  if (!tcdef || !tcrec || !tcStr) return MOVIES_FAIL(paramErr, "bad timecode");
  char buf[32];
  bool neg = (tcrec->minutes & tctNegFlag) != 0;
  // Fields are printed as they stand, with no range check. A semicolon before the frames marks
  // drop-frame, as in 01:02:03;04.
  std::snprintf(buf, sizeof buf, "%s%02u:%02u:%02u%c%02u", neg ? "-" : "", tcrec->hours, tcrec->minutes & 0x7F,
                tcrec->seconds, (tcdef->flags & tcDropFrame) ? ';' : ':', tcrec->frames);
  pstr::set(tcStr, buf);
  MOVIES_OK();
  return noErr;
}

OSErr TCGetCurrentTimeCode(MediaHandler mh, s32 *frameNum, TimeCodeDef *tcdef, TimeCodeRecord *tcrec,
                           UserData *srcRefH) {
  if (!mh || !mh->media || mh->media->type != TimeCodeMediaType) return MOVIES_FAIL(noMediaHandler, "not a timecode media");
  MEDIA_REC *md = mh->media;
  TRACK_REC *t = md->track;
  MOVIES_PLAY_SYNC(t->movie);
  s64 now = t->movie->currentTime;
  // A negative media time means that the track shows nothing at this moment.
  TimeValue mt = TrackTimeToMediaTime(MOVIES_CLAMP_TV(now), t);
  if (mt < 0) return MOVIES_FAIL(timeNotInTrack, "no timecode at the current time");
  return TCGetTimeCodeAtTime(mh, mt, frameNum, tcdef, tcrec, srcRefH);
}

// Finds the sample covering the media time, reads the frame number it starts with and counts on
// from there.
OSErr TCGetTimeCodeAtTime(MediaHandler mh, TimeValue mt, s32 *frameNum, TimeCodeDef *tcdef, TimeCodeRecord *tcrec,
                          UserData *srcRefH) {
  if (!mh || !mh->media || mh->media->type != TimeCodeMediaType) return MOVIES_FAIL(noMediaHandler, "not a timecode media");
  MEDIA_REC *md = mh->media;
  // No source reference is ever handed out, just null.
  if (srcRefH) *srcRefH = nullptr;
  if (mt < 0) return MOVIES_FAIL(timeNotInMedia, "no timecode at that time");
  Found f;
  if (OSErr err = find_samples(md, mt, 1, 0, &f)) return err;
  TimeCodeDescription desc;
  const std::vector<u8> &d = md->descs[f.run->desc - 1u];
  if (!MOVIES_TIMECODE_DESC_DECODE(d.data(), d.size(), &desc)) return MOVIES_FAIL(invalidSampleDescription, "bad timecode description");
  // The sample holds a 4-byte big-endian frame number.
  if (f.run->size < 4) return MOVIES_FAIL(invalidSampleTable, "timecode sample too short");
  u8 raw[4];
  if (OSErr err = read_data(md, f, raw, 4)) return err;
  s64 n = bytes::get_s32_be(raw);
  // Adds the frames elapsed since the sample began. In a media scale of 600, 300 units in, at time
  // scale 30 and frame duration 1, that is 300 * 30 / 600 = 15. A duration of 0 would divide by
  // zero, so the sample's own number is then used.
  if (desc.timeCodeDef.frameDuration > 0)
    n += (s64(mt) - f.time) * desc.timeCodeDef.fTimeScale / (s64(md->scale) * desc.timeCodeDef.frameDuration);
  s32 frame = s32(std::max<s64>(INT32_MIN, std::min<s64>(INT32_MAX, n)));
  if (frameNum) *frameNum = frame;
  if (tcdef) *tcdef = desc.timeCodeDef;
  if (tcrec) {
    if (OSErr err = TCFrameNumberToTimeCode(mh, frame, &desc.timeCodeDef, tcrec)) return err;
  }
  MOVIES_OK();
  return noErr;
}

OSErr TCSetTimeCodeFlags(MediaHandler mh, s32 flags, s32 flagsMask) {
  if (!mh) return MOVIES_FAIL(noMediaHandler, "no media handler");
  // Changes just the bits set in the mask: flags 1 with mask 3 sets bit 0 and clears bit 1.
  mh->tcFlags = (mh->tcFlags & ~flagsMask) | (flags & flagsMask);
  MOVIES_OK();
  return noErr;
}
OSErr TCGetTimeCodeFlags(MediaHandler mh, s32 *flags) { return handler_get(mh, &MEDIA_HANDLER_REC::tcFlags, flags); }
OSErr TCSetDisplayOptions(MediaHandler mh, const TCTextOptions *textOptions) {
  if (!mh || !textOptions) return MOVIES_FAIL(paramErr, "no media handler or options");
  mh->tcText = *textOptions;
  // The name's first byte is its length, held here to 63 characters.
  if (mh->tcText.fontName[0] > 63) mh->tcText.fontName[0] = 63;
  MOVIES_OK();
  return noErr;
}
OSErr TCGetDisplayOptions(MediaHandler mh, TCTextOptions *textOptions) {
  if (!mh || !textOptions) return MOVIES_FAIL(paramErr, "no media handler or options");
  *textOptions = mh->tcText;
  MOVIES_OK();
  return noErr;
}
