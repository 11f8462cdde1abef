// The movie model: tracks and their edit lists.

#include <algorithm>

#include "bytes.h"
#include "fs.h"
#include "movies_desc.h"
#include "movies_internal.h"
#include "movies_model_internal.h"

using namespace movies_detail;

// ---- tracks --------------------------------------------------------------------------------

Track NewMovieTrack(Movie movie, Fixed width, Fixed height, s16 trackVolume) {
  MOVIE_OR(movie, nullptr);
  // An id counter of zero or less means that the ids are used up, and the call is refused before
  // anything is allocated.
  MOVIES_REFUSE(movie->nextTrackID <= 0, invalidTrack, "no track ids left", nullptr);
  // The nothrow form gives null when there is no memory for the record, so the failure becomes
  // memFullErr instead of an exception.
  auto t = std::unique_ptr<TRACK_REC>(new (std::nothrow) TRACK_REC);
  MOVIES_REFUSE(!t, memFullErr, "no memory for a track", nullptr);
  t->movie = movie;
  t->id = movie->nextTrackID;
  // After id 7 the counter becomes 8. INT32_MAX itself is still handed out, but then the counter
  // drops to 0, so the next call is refused rather than overflowing.
  movie->nextTrackID = t->id == INT32_MAX ? 0 : t->id + 1;
  t->width = width;
  t->height = height;
  t->volume = trackVolume;
  SetIdentityMatrix(&t->matrix);
  t->created = t->modified = MOVIES_NOW();
  // The raw pointer is taken before the move, which leaves t empty. It stays valid when the vector
  // grows, because the vector moves unique_ptrs and not the records.
  Track raw = t.get();
  movie->tracks.push_back(std::move(t));
  MOVIES_OK();
  return raw;
}

void DisposeMovieTrack(Track track) {
  TRACK_OR(track, );
  MOVIE_REC *m = track->movie;
  close_media(track->media.get());
  for (auto it = m->tracks.begin(); it != m->tracks.end(); ++it)
    if (it->get() == track) {
      // Erasing the owning pointer destroys the record and invalidates the iterator, so the loop
      // has to stop here. The caller's track is dangling afterwards.
      m->tracks.erase(it);
      break;
    }
  MOVIES_OK();
}

s32 GetTrackID(Track track) { return get_field(track, &TRACK_REC::id); }
Movie GetTrackMovie(Track track) {
  TRACK_OR(track, nullptr);
  MOVIES_OK();
  return track->movie;
}
// The track keeps ownership of its media. The answer is null for a track that has none, and it
// must not be used after the track is disposed of.
Media GetTrackMedia(Track track) {
  TRACK_OR(track, nullptr);
  MOVIES_OK();
  return track->media.get();
}
Boolean GetTrackEnabled(Track track) { return get_field(track, &TRACK_REC::enabled); }
void SetTrackEnabled(Track track, Boolean isEnabled) {
  TRACK_OR(track, );
  track->enabled = isEnabled != 0;
  MOVIES_OK();
}
s16 GetTrackLayer(Track track) { return get_field(track, &TRACK_REC::layer); }
void SetTrackLayer(Track track, s16 layer) { set_field(track, &TRACK_REC::layer, layer); }
s16 GetTrackVolume(Track track) { return get_field(track, &TRACK_REC::volume); }
void SetTrackVolume(Track track, s16 volume) { set_field(track, &TRACK_REC::volume, volume); }
void GetTrackDimensions(Track track, Fixed *width, Fixed *height) {
  TRACK_OR(track, );
  // Either pointer may be null when the caller wants just one of the two.
  if (width) *width = track->width;
  if (height) *height = track->height;
  MOVIES_OK();
}
void SetTrackDimensions(Track track, Fixed width, Fixed height) {
  TRACK_OR(track, );
  track->width = width;
  track->height = height;
  MOVIES_OK();
}
void GetTrackMatrix(Track track, MatrixRecord *matrix) { get_matrix(track, matrix); }
void SetTrackMatrix(Track track, const MatrixRecord *matrix) { set_matrix(track, matrix); }

void SetTrackLoadSettings(Track track, TimeValue preloadTime, TimeValue preloadDuration, s32 preloadFlags,
                          s32 defaultHints) {
  TRACK_OR(track, );
  track->preloadTime = preloadTime;
  track->preloadDuration = preloadDuration;
  track->preloadFlags = preloadFlags;
  track->defaultHints = defaultHints;
  // Marks the settings as made by a caller, so that values of zero can be told from settings that
  // nobody made.
  track->loadSet = true;
  MOVIES_OK();
}

void GetTrackLoadSettings(Track track, TimeValue *preloadTime, TimeValue *preloadDuration, s32 *preloadFlags,
                          s32 *defaultHints) {
  TRACK_OR(track, );
  if (preloadTime) *preloadTime = track->preloadTime;
  if (preloadDuration) *preloadDuration = track->preloadDuration;
  if (preloadFlags) *preloadFlags = track->preloadFlags;
  if (defaultHints) *defaultHints = track->defaultHints;
  MOVIES_OK();
}

UserData GetTrackUserData(Track track) {
  TRACK_OR(track, nullptr);
  MOVIES_OK();
  // This points into the track record, so it lives exactly as long as the track and is not freed
  // on its own.
  return &track->userData;
}

// References are grouped by type, and each group holds track ids, which mean something within one
// movie only; hence the test that both tracks share it. The index answered counts from 1 within
// the type, so a third reference of a type gives 3. Adding the same track twice makes two entries.
OSErr AddTrackReference(Track theTrack, Track refTrack, OSType refType, s32 *addedIndex) {
  if (!theTrack || !refTrack) return MOVIES_FAIL(invalidTrack, "no track");
  if (theTrack->movie != refTrack->movie) return MOVIES_FAIL(trackNotInMovie, "tracks of different movies");
  for (auto &[kind, ids] : theTrack->references)
    if (kind == refType) {
      ids.push_back(refTrack->id);
      if (addedIndex) *addedIndex = s32(ids.size());
      MOVIES_OK();
      return noErr;
    }
  theTrack->references.push_back({refType, {refTrack->id}});
  if (addedIndex) *addedIndex = 1;
  MOVIES_OK();
  return noErr;
}

// Turns the 1-based index into a stored id, then searches the movie's present tracks for that id.
// A bad index and an id whose track is gone both end in badTrackIndex.
Track GetTrackReference(Track theTrack, OSType refType, s32 index) {
  TRACK_OR(theTrack, nullptr);
  for (const auto &[kind, ids] : theTrack->references)
    if (kind == refType && index >= 1 && std::size_t(index) <= ids.size()) {
      for (auto &t : theTrack->movie->tracks)
        if (t->id == ids[std::size_t(index - 1)]) {
          MOVIES_OK();
          return t.get();
        }
    }
  MOVIES_FAIL(badTrackIndex, "no such track reference");
  return nullptr;
}

s32 GetTrackReferenceCount(Track theTrack, OSType refType) {
  TRACK_OR(theTrack, 0);
  MOVIES_OK();
  for (const auto &[kind, ids] : theTrack->references)
    if (kind == refType) return s32(ids.size());
  // A type without a group counts as zero and is not an error.
  return 0;
}

TimeValue64 MOVIES_GET_TRACK_DURATION64(Track track) {
  TRACK_OR(track, 0);
  MOVIES_OK();
  return MOVIES_TRACK_DURATION(track);
}

TimeValue GetTrackDuration(Track track) { return MOVIES_CLAMP_TV(MOVIES_GET_TRACK_DURATION64(track)); }

s32 MOVIES_GET_TRACK_EDIT_COUNT(Track track) {
  TRACK_OR(track, 0);
  MOVIES_OK();
  return s32(track->edits.size());
}

OSErr MOVIES_GET_TRACK_EDIT(Track track, s32 index, TimeValue64 *duration, TimeValue64 *mediaTime, Fixed *rate) {
  if (!track) return MOVIES_FAIL(invalidTrack, "no track");
  // Edits are numbered from 1: index 1 reads edits[0], and an index equal to the count is still
  // valid. Testing for less than 1 first keeps a negative index from becoming a huge unsigned one.
  if (index < 1 || std::size_t(index) > track->edits.size()) return MOVIES_FAIL(badEditIndex, "no edit at that index");
  const MOVIES_EDIT &e = track->edits[std::size_t(index - 1)];
  if (duration) *duration = e.duration;
  // A negative media time marks an empty edit, which takes up track time without playing media.
  if (mediaTime) *mediaTime = e.mediaTime;
  if (rate) *rate = e.rate;
  MOVIES_OK();
  return noErr;
}

// ---- edits ---------------------------------------------------------------------------------

namespace movies_detail {

// Makes an edit boundary at track time `at` (0 <= at); answers the index of the edit that
// starts there (edits.size() at or past the end).
static std::size_t split_at(TRACK_REC *t, s64 at) {
  // pos is the track time at which edit i starts, the sum of the durations before it.
  s64 pos = 0;
  TimeScale ms = media_scale(t);
  for (std::size_t i = 0; i < t->edits.size(); ++i) {
    // An existing boundary is reused, so no edit of zero length is made.
    if (pos == at) return i;
    MOVIES_EDIT &e = t->edits[i];
    // With edits of 100 and 200 and at = 150, the second edit starts at pos 100 and is cut into 50
    // and 150; the answer is index 2.
    if (at < pos + e.duration) {
      // Both halves are copies, because e refers into the vector and the insert below may move its
      // storage.
      MOVIES_EDIT a = e, b = e;
      a.duration = at - pos;
      b.duration = e.duration - a.duration;
      if (e.mediaTime >= 0) {
        // The first half's media length is converted from its movie duration and capped at what
        // the edit has. The second half gets the rest by subtraction, so rounding neither loses
        // nor repeats media at the cut.
        s64 md = std::min(MOVIES_EDIT_MEDIA_DURATION(a.duration, e.rate, t->movie->scale, ms), e.mediaDuration);
        a.mediaDuration = md;
        b.mediaTime = e.mediaTime + md;
        b.mediaDuration = e.mediaDuration - md;
      }
      t->edits[i] = a;
      t->edits.insert(t->edits.begin() + long(i) + 1, b);
      return i + 1;
    }
    pos += e.duration;
  }
  return t->edits.size();
}

// Tells whether an edit's movie duration is just what its media duration gives at its rate. A half
// made by split_at may fail this through rounding. insert_edit merges edits only if both pass,
// since it works out the merged duration anew from the media.
static bool exact(const TRACK_REC *t, const MOVIES_EDIT &e) {
  return e.duration == movie_duration_of(e.mediaDuration, e.rate, t->movie->scale, media_scale(t));
}

// Inserts an edit at track time `at`, padding with an empty edit past the end, and extends
// the last edit instead when the new one continues it in the media.
static void insert_edit(TRACK_REC *t, s64 at, const MOVIES_EDIT &e) {
  // An edit without length would add nothing to the timeline.
  if (e.duration <= 0) return;
  s64 total = MOVIES_TRACK_DURATION(t);
  if (at >= total) {
    // With a total of 300 and at = 500, an empty edit of 200 is added first, so that the new edit
    // starts at 500.
    if (at > total) {
      t->edits.push_back({at - total, -1, 0, kMOVIES_FIXED_ONE});
    } else if (!t->edits.empty() && e.mediaTime >= 0) {
      MOVIES_EDIT &last = t->edits.back();
      // Merging needs the same rate and media that runs on without a break: an edit at media time
      // 0 lasting 600 can take in one that starts at 600.
      if (last.mediaTime >= 0 && last.rate == e.rate && last.mediaTime + last.mediaDuration == e.mediaTime &&
          exact(t, last) && exact(t, e)) {
        last.mediaDuration += e.mediaDuration;
        // Computed from the joined media length rather than by adding two rounded durations, so a
        // long series of small appends does not pile up rounding errors.
        last.duration = movie_duration_of(last.mediaDuration, last.rate, t->movie->scale, media_scale(t));
        return;
      }
    } else if (!t->edits.empty() && e.mediaTime < 0 && t->edits.back().mediaTime < 0) {
      // Adjoining empty edits differ in nothing that plays, so the last one simply grows.
      t->edits.back().duration += e.duration;
      return;
    }
    t->edits.push_back(e);
    return;
  }
  // Inside the track the edit list is cut at this time, and what follows moves later by the new
  // duration; nothing is overwritten.
  std::size_t i = split_at(t, at);
  t->edits.insert(t->edits.begin() + long(i), e);
}

// The pieces of a track's edit list in [from, from + len): movie durations and media ranges.
static std::vector<MOVIES_EDIT> pieces(const TRACK_REC *t, s64 from, s64 len) {
  // With edits of 100 and 200, from = 50 and len = 100 give two pieces of 50: the tail of the
  // first edit and the head of the second. A range beyond the end gives fewer pieces or none,
  // without padding.
  std::vector<MOVIES_EDIT> out;
  s64 pos = 0, end = from + len;
  TimeScale ms = media_scale(t);
  for (const MOVIES_EDIT &e : t->edits) {
    // The overlap of this edit with the wanted range, in track time; if a is not below b, they do
    // not meet.
    s64 a = std::max(from, pos), b = std::min(end, pos + e.duration);
    if (a < b) {
      MOVIES_EDIT p = e;
      p.duration = b - a;
      if (e.mediaTime >= 0) {
        // skip is the media that plays before the piece and md the media that plays in it. Both
        // are capped, so the piece stays within the edit's own media.
        s64 skip = std::min(MOVIES_EDIT_MEDIA_DURATION(a - pos, e.rate, t->movie->scale, ms), e.mediaDuration);
        s64 md = std::min(MOVIES_EDIT_MEDIA_DURATION(b - a, e.rate, t->movie->scale, ms), e.mediaDuration - skip);
        // An edit taken whole keeps its exact media length, which the conversion from movie time
        // could round.
        if (a == pos && b == pos + e.duration) {
          skip = 0;
          md = e.mediaDuration;
        }
        p.mediaTime = e.mediaTime + skip;
        p.mediaDuration = md;
      }
      out.push_back(p);
    }
    pos += e.duration;
    if (pos >= end) break;
  }
  return out;
}

// A data reference of src's movie as dst's movie should hold it.
static MOVIES_DATAREF carry_ref(const MOVIE_REC *src, const MOVIE_REC *dst, const MOVIES_DATAREF &r) {
  MOVIES_DATAREF out;
  out.type = r.type;
  // Of the flags, the self-reference bit alone is carried over.
  out.flags = r.flags & dataRefSelfReference;
  out.data = r.data;
  if (!(r.flags & dataRefSelfReference)) return out;
  // Without a path for the source movie there is nothing an alias could point to.
  if (src->home.empty()) return out;
  // If both movies live in the same file, a self-reference means the same data in either and can
  // stay.
  if (!dst->home.empty() && MOVIES_REAL_PATH(dst->home, false) == MOVIES_REAL_PATH(src->home, false)) return out;
  // Kept as it is, the self-reference would now mean the destination's file, which does not hold
  // these samples. It becomes an alias to the source's file; if h comes back null, the plain copy
  // is returned.
  AliasHandle h = nullptr;
  MOVIES_NEW_ALIAS(src->home.c_str(), &h);
  if (h) {
    // An alias record, whatever kind of self-reference it replaces (ffmpeg writes 'url ').
    out.type = AliasDataHandlerSubType;
    out.flags = 0;
    out.data.assign(*h, *h + GetHandleSize(h));
    DisposeHandle(h);
  }
  return out;
}

// Answers a 1-based index, reusing an entry that matches. 0 means that the table is full: indexes
// are 16 bits wide and 0 is set aside, which leaves 0xFFFF entries.
u16 find_or_add_ref(MEDIA_REC *md, const MOVIES_DATAREF &r) {
  for (std::size_t i = 0; i < md->dataRefs.size(); ++i)
    if (same_ref(md->dataRefs[i], r)) return u16(i + 1);
  if (md->dataRefs.size() >= 0xFFFF) return 0;
  md->dataRefs.push_back(r);
  return u16(md->dataRefs.size());
}

// Works like find_or_add_ref, but compares whole descriptions byte by byte. lastDesc remembers the
// last match, so a repeated description is found without a search; a full table answers 0.
u16 find_or_add_desc(MEDIA_REC *md, std::vector<u8> &&bytes) {
  if (md->lastDesc && md->descs[md->lastDesc - 1u] == bytes) return md->lastDesc;
  for (std::size_t i = 0; i < md->descs.size(); ++i)
    if (md->descs[i] == bytes) return md->lastDesc = u16(i + 1);
  if (md->descs.size() >= 0xFFFF) return 0;
  md->descs.push_back(std::move(bytes));
  return md->lastDesc = u16(md->descs.size());
}

// Copies the samples of src that play in [mt, mt + md) to the end of dst; answers the
// media time in dst at which media time mt of src now lies.
static OSErr copy_samples(TRACK_REC *srcTrack, MEDIA_REC *src, TRACK_REC *dstTrack, MEDIA_REC *dst, s64 mt, s64 md,
                   s64 *dstTime) {
  s64 before = dst->samples.duration;
  *dstTime = before;
  if (md <= 0) return noErr;
  // If no run covers the start, nothing is copied, *dstTime stays at the old end of the media and
  // the call succeeds.
  s64 r = src->samples.run_at_time(mt);
  if (r < 0) return noErr;
  s64 end = mt + md;
  // Maps a source description to its index in dst, with 0 for one not carried over yet. The extra
  // element lets the 1-based indexes be used directly.
  std::vector<u16> descMap(src->descs.size() + 1, 0);
  bool first = true;
  for (std::size_t i = std::size_t(r); i < src->samples.runs.size(); ++i) {
    const MOVIES_RUN &R = src->samples.runs[i];
    if (R.firstTime >= end) break;
    // k0 and k1 bound the wanted samples, k1 excluded. For a run at 1000 with ten samples of 100,
    // mt = 1250 and end = 1600 give k0 = 2 and k1 = 6, so samples 2 to 5 are copied whole. A run
    // of zero-length samples cannot be divided this way and is taken whole.
    u64 k0 = 0, k1 = R.count;
    if (R.duration) {
      if (mt > R.firstTime) k0 = u64((mt - R.firstTime) / R.duration);
      s64 lim = bytes::ceil_div<s64>(end - R.firstTime, R.duration);
      if (lim < s64(k1)) k1 = u64(lim);
    }
    if (k0 >= k1) continue;
    // Copying begins at a sample's start, which may lie before mt. In the example sample 2 starts
    // at 1200, so mt lies 50 source units past the old end of dst, rescaled to its time scale.
    if (first) {
      *dstTime = before + MOVIES_RESCALE(mt - (R.firstTime + s64(k0) * R.duration), src->scale, dst->scale);
      first = false;
    }
    u16 d = R.desc < descMap.size() ? descMap[R.desc] : 0;
    if (!d) {
      if (R.desc == 0 || R.desc > src->descs.size()) return MOVIES_FAIL(invalidSampleDescIndex, "bad description index");
      // A copy, because the data reference index inside it is rewritten for dst while the source
      // keeps its own.
      std::vector<u8> bytes = src->descs[R.desc - 1u];
      // A description too short to hold the index counts as reference 0, which the next test
      // rejects.
      u16 srcRef = bytes.size() >= 16 ? bytes::get_u16_be(bytes.data() + kMOVIES_DESC_DATAREF_INDEX_AT) : 0;
      if (srcRef == 0 || srcRef > src->dataRefs.size()) return MOVIES_FAIL(badDataRefIndex, "bad data reference index");
      // The reference must be settled first: its new index is part of the bytes that
      // find_or_add_desc compares.
      u16 dref = find_or_add_ref(dst, carry_ref(srcTrack->movie, dstTrack->movie, src->dataRefs[srcRef - 1u]));
      if (!dref) return MOVIES_FAIL(badDataRefIndex, "too many data references");
      bytes::put_u16_be(bytes.data() + kMOVIES_DESC_DATAREF_INDEX_AT, dref);
      d = find_or_add_desc(dst, std::move(bytes));
      if (!d) return MOVIES_FAIL(invalidSampleDescIndex, "too many descriptions");
      descMap[R.desc] = d;
    }
    u32 dur = R.duration;
    // A duration that would round to nothing is raised to 1, while samples that had no length keep
    // none.
    if (src->scale != dst->scale && dur) dur = u32(std::max<s64>(1, MOVIES_RESCALE(dur, src->scale, dst->scale)));
    // The first piece may start inside a chunk; the rest follow the run's chunks.
    u64 k = k0;
    // With chunks of 10 and k = 13, inChunk is 3: up to seven samples go in as a run of their own,
    // and the rest starts at sample 20, where the chunk size and stride of the run hold again.
    u64 inChunk = k % R.chunk;
    if (inChunk) {
      u32 n = u32(std::min<u64>(R.chunk - inChunk, k1 - k));
      if (!dst->samples.append(MOVIES_SAMPLES::sample_offset(R, k), R.size, n, dur, d, R.flags, n, 0))
        return MOVIES_FAIL(invalidSampleTable, "too many samples");
      k += n;
    }
    if (k < k1) {
      if (!dst->samples.append(MOVIES_SAMPLES::sample_offset(R, k), R.size, u32(k1 - k), dur, d, R.flags, R.chunk,
                               R.stride))
        return MOVIES_FAIL(invalidSampleTable, "too many samples");
    }
  }
  return noErr;
}

}  // namespace movies_detail

OSErr InsertMediaIntoTrack(Track track, TimeValue trackStart, TimeValue mediaTime, TimeValue mediaDuration,
                           Fixed mediaRate) {
  if (!track) return MOVIES_FAIL(invalidTrack, "no track");
  if (!track->media) return MOVIES_FAIL(invalidMedia, "track has no media");
  if (mediaDuration < 0) return MOVIES_FAIL(invalidDuration, "negative duration");
  if (mediaTime < 0) return MOVIES_FAIL(invalidTime, "negative media time");
  if (mediaRate <= 0) return MOVIES_FAIL(paramErr, "rate must be positive");
  if (trackStart < -1) return MOVIES_FAIL(invalidTime, "bad track time");
  MOVIES_EDIT e{movie_duration_of(mediaDuration, mediaRate, track->movie->scale, track->media->scale), mediaTime,
                mediaDuration, mediaRate};
  // A trackStart of -1, the one negative value let through above, means the end of the track.
  s64 at = trackStart < 0 ? MOVIES_TRACK_DURATION(track) : trackStart;
  insert_edit(track, at, e);
  track->modified = MOVIES_NOW();
  MOVIES_OK();
  return noErr;
}

OSErr InsertEmptyTrackSegment(Track dstTrack, TimeValue dstIn, TimeValue dstDuration) {
  if (!dstTrack) return MOVIES_FAIL(invalidTrack, "no track");
  if (dstIn < 0 || dstDuration < 0) return MOVIES_FAIL(invalidTime, "negative time");
  // Media time -1 makes the edit empty. insert_edit drops it if its duration is 0, and joins it to
  // a last empty edit if it lands exactly at the end.
  insert_edit(dstTrack, dstIn, {dstDuration, -1, 0, kMOVIES_FIXED_ONE});
  MOVIES_OK();
  return noErr;
}

OSErr InsertTrackSegment(Track srcTrack, Track dstTrack, TimeValue srcIn, TimeValue srcDuration, TimeValue dstIn) {
  if (!srcTrack || !dstTrack) return MOVIES_FAIL(invalidTrack, "no track");
  if (srcIn < 0 || srcDuration < 0 || dstIn < 0) return MOVIES_FAIL(invalidTime, "negative time");
  MEDIA_REC *src = srcTrack->media.get(), *dst = dstTrack->media.get();
  if (!src || !dst) return MOVIES_FAIL(invalidMedia, "track has no media");
  if (src->type != dst->type) return MOVIES_FAIL(mediaTypesDontMatch, "media types differ");
  // The pieces are copied out before anything is inserted, so both arguments may be the same
  // track.
  std::vector<MOVIES_EDIT> list = pieces(srcTrack, srcIn, srcDuration);
  s64 at = dstIn;
  for (const MOVIES_EDIT &p : list) {
    MOVIES_EDIT e = p;
    // Piece lengths are in the source movie's time scale. at moves on by the converted length, so
    // the pieces follow one another without gaps.
    e.duration = MOVIES_RESCALE(p.duration, srcTrack->movie->scale, dstTrack->movie->scale);
    // Within one and the same media, a piece can point at the samples already there; between two
    // media they are copied and the piece's media range is restated in dst.
    if (p.mediaTime >= 0 && src != dst) {
      s64 t = 0;
      if (OSErr err = copy_samples(srcTrack, src, dstTrack, dst, p.mediaTime, p.mediaDuration, &t)) return err;
      e.mediaTime = t;
      e.mediaDuration = MOVIES_RESCALE(p.mediaDuration, src->scale, dst->scale);
    }
    insert_edit(dstTrack, at, e);
    at += e.duration;
  }
  dstTrack->modified = MOVIES_NOW();
  MOVIES_OK();
  return noErr;
}

OSErr DeleteTrackSegment(Track track, TimeValue startTime, TimeValue duration) {
  if (!track) return MOVIES_FAIL(invalidTrack, "no track");
  if (startTime < 0 || duration < 0) return MOVIES_FAIL(invalidTime, "negative time");
  s64 total = MOVIES_TRACK_DURATION(track);
  // Deleting nothing, or starting at or past the end, succeeds and leaves even the modified time
  // alone.
  if (startTime >= total || duration == 0) {
    MOVIES_OK();
    return noErr;
  }
  // The earlier cut comes first because it may add an edit, which would leave an index found for
  // the later cut one too low.
  std::size_t a = split_at(track, startTime);
  std::size_t b = split_at(track, std::min<s64>(total, s64(startTime) + duration));
  track->edits.erase(track->edits.begin() + long(a), track->edits.begin() + long(b));
  track->modified = MOVIES_NOW();
  MOVIES_OK();
  return noErr;
}

OSErr ScaleTrackSegment(Track track, TimeValue startTime, TimeValue oldDuration, TimeValue newDuration) {
  if (!track) return MOVIES_FAIL(invalidTrack, "no track");
  if (startTime < 0 || oldDuration <= 0 || newDuration <= 0) return MOVIES_FAIL(invalidDuration, "bad durations");
  s64 total = MOVIES_TRACK_DURATION(track);
  // Unlike a deletion, a segment that runs past the end is refused, not trimmed. The sum is made
  // in 64 bits, where two 32-bit times cannot overflow.
  if (s64(startTime) + oldDuration > total) return MOVIES_FAIL(timeNotInTrack, "segment beyond the track");
  std::size_t a = split_at(track, startTime);
  std::size_t b = split_at(track, s64(startTime) + oldDuration);
  // pos adds up the old durations and done the new ones. Scaling the running total, not each edit
  // alone, keeps rounding from adding up: three edits of 1 stretched from 3 to 10 come to exactly
  // 10.
  s64 done = 0, pos = 0;
  for (std::size_t i = a; i < b; ++i) {
    MOVIES_EDIT &e = track->edits[i];
    pos += e.duration;
    s64 scaled = MOVIES_RESCALE(pos, oldDuration, newDuration) - done;
    // An edit keeps at least one unit, so it does not vanish and the division below has a divisor
    // above zero.
    if (scaled <= 0) scaled = 1;
    if (e.mediaTime >= 0) {
      // The same media has to fill the new time, so the rate changes inversely: 100 units at rate
      // 1.0 stretched to 200 play at 0.5. The product is made in 128 bits, and the result is held
      // between 1 and 0x7FFFFFFF.
      __int128 r = __int128(e.rate) * e.duration / scaled;
      e.rate = Fixed(std::max<__int128>(1, std::min<__int128>(r, 0x7FFFFFFF)));
    }
    e.duration = scaled;
    done += scaled;
  }
  track->modified = MOVIES_NOW();
  MOVIES_OK();
  return noErr;
}

TimeValue TrackTimeToMediaTime(TimeValue value, Track track) {
  TRACK_OR(track, -1);
  MOVIES_OK();
  // -1 stands for a time without media: before the start, in an empty edit or past the end.
  if (value < 0) return -1;
  s64 pos = 0;
  for (const MOVIES_EDIT &e : track->edits) {
    if (value < pos + e.duration) {
      if (e.mediaTime < 0) return -1;
      s64 into = MOVIES_EDIT_MEDIA_OFFSET(value - pos, e.rate, track->movie->scale, media_scale(track));
      // The offset is capped at the edit's last media unit, so rounding cannot lead into media
      // that the edit does not play.
      return MOVIES_CLAMP_TV(e.mediaTime + std::min(into, std::max<s64>(0, e.mediaDuration - 1)));
    }
    pos += e.duration;
  }
  return -1;
}

// Answers an id that is not below the counter and lies above the id of each track: with a counter
// of 3 and tracks 1 and 7 it gives 8. 0 means used up, as in NewMovieTrack.
s32 MOVIES_NEXT_TRACK_ID(const MOVIE_REC *m) {
  s64 next = std::max<s64>(1, m->nextTrackID);
  for (const auto &t : m->tracks) next = std::max<s64>(next, s64(t->id) + 1);
  return next > INT32_MAX ? 0 : s32(next);
}
