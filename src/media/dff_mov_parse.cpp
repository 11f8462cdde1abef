// The movie atom parser of the QuickTime file driver: the file read in chunks, the atom
// walk kept between chunks, and the few atoms that say what the movie holds.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "dff_mov.h"
#include "movies_atoms.h"
#include "movies_desc.h"
#include "qt_main.h"
#include "qx_core_error.h"
#include "qx_fs_object.h"
#include "qx_mem.h"

namespace {

// Walks the atom tree of a movie as a byte-driven state machine and fills a data description and a
// track list from what it meets. _DFF_MOV_PARSE reads chunks and feeds _DFF_MOV_PARSE_LOOP, which
// builds headers byte by byte, then skips, descends into or collects each atom; a collected
// payload goes through process_atom to its handler. Handlers share facts through
// DFF_MOV_PARSE_STATE, so file order matters: 'tkhd' starts a track, 'vmhd' or 'smhd' sets its
// kind, and 'stsd' and 'stts' act on that kind. Both desc and list may be null.
enum class Handling : u8 { skip, container, collect, collect_small };

struct AtomRow {
  u32 type;
  Handling handling;
};

// What the walk does with each atom; every other atom is skipped ('mdat', 'free', 'udta', ...).
const AtomRow kATOMS[] = {
    {.type = FOURCC("moov"), .handling = Handling::container}, {.type = FOURCC("trak"), .handling = Handling::container},
    {.type = FOURCC("mdia"), .handling = Handling::container}, {.type = FOURCC("minf"), .handling = Handling::container},
    {.type = FOURCC("stbl"), .handling = Handling::container}, {.type = FOURCC("dinf"), .handling = Handling::container},
    {.type = FOURCC("edts"), .handling = Handling::container}, {.type = FOURCC("gmhd"), .handling = Handling::container},
    {.type = FOURCC("mvhd"), .handling = Handling::collect},   {.type = FOURCC("tkhd"), .handling = Handling::collect},
    {.type = FOURCC("elst"), .handling = Handling::collect},   {.type = FOURCC("vmhd"), .handling = Handling::collect},
    {.type = FOURCC("smhd"), .handling = Handling::collect},   {.type = FOURCC("text"), .handling = Handling::collect},
    {.type = FOURCC("tmcd"), .handling = Handling::collect},   {.type = FOURCC("stsd"), .handling = Handling::collect},
    {.type = FOURCC("hdlr"), .handling = Handling::collect},   {.type = FOURCC("dref"), .handling = Handling::collect_small},
    {.type = FOURCC("mdhd"), .handling = Handling::collect},   {.type = FOURCC("stts"), .handling = Handling::collect_small},
};

Handling handling_of(u32 type) {
  for (const AtomRow &r : kATOMS)
    if (r.type == type) return r.handling;
  return Handling::skip;
}

void warn(const DFF_MOV_PARSE_STATE *s, const char *text) {
  QX_CORE_MESSAGE(QXP(text), -1, s->movieSpec.name, QXP("DFF"), 0, kQX_MSG_KIND_WARNING);
}

u32 reverse_bytes(u32 v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

DFF_MOV_REFTRACK *last_track(DFF_MOV_REFLIST *list) {
  return list && list->trackCount ? &list->tracks[list->trackCount - 1] : nullptr;
}

// ---- collected atoms ---------------------------------------------------------------------

// The time scale and duration of 'mvhd' and 'mdhd'; false when the atom is too short.
bool header_times(const u8 *p, u64 n, u64 *scale, u64 *duration) {
  if (n < 4) return false;
  // Version 1 holds 64-bit times: the scale follows two 64-bit dates.
  const bool v1 = p[0] == 1;
  // Version 0 puts 4 bytes of version and flags and two 32-bit dates before the scale at 12, so
  // the duration ends at 20; in version 1 the dates take 16 bytes, the scale moves to 20 and the
  // duration ends at 32.
  if (n < (v1 ? 32u : 20u)) return false;
  *scale = bytes::get_u32_be(p + (v1 ? 20 : 12));
  *duration = v1 ? bytes::get_u64_be(p + 24) : bytes::get_u32_be(p + 16);
  return true;
}

void set_frames(DEF_DATADESCRIPTION *desc, u64 frames, u64 duration) {
  if (duration != 0 && frames == 0) frames = 1;
  desc->frames = frames;
  QXD_MAKE_FROM_FRAMES(&desc->duration, u32(std::min<u64>(frames, 0xFFFFFFFFu)));
}

void process_mvhd(DFF_MOV_PARSE_STATE *s, const u8 *p, u64 n, DEF_DATADESCRIPTION *desc) {
  u64 scale = 0, duration = 0;
  if (!header_times(p, n, &scale, &duration)) return;
  s->movieScale = scale;
  s->movieDuration = duration;
  if (!desc) return;
  desc->mediaClass = FOURCC("muxd");
  desc->dataFormat = FOURCC("movi");
  desc->subFormat = FOURCC("movi");
  // This count from the movie header is provisional: _DFF_MOV_PARSE replaces it after the walk if
  // a video sample table was found.
  set_frames(desc, QT_GETMOVIE_VIDEO_FRAMECOUNT(scale, duration), duration);
}

// The sample table's durations of the first video track: its samples and the first one's
// length.
void process_stts(DFF_MOV_PARSE_STATE *s, const u8 *p, u64 n) {
  // Only a video track counts, and a videoScale already set means an earlier one has delivered, so
  // later video tracks are ignored.
  if (s->mediaKind != kDFF_MOV_KIND_VIDEO || s->videoScale || n < 8) return;
  // The stored entry count is cut to the 8-byte entries that fit, so n = 24 reads at most (24 - 8)
  // / 8 = 2.
  const u64 entries = std::min<u64>(bytes::get_u32_be(p + 4), (n - 8) / 8);
  u64 samples = 0;
  for (u64 i = 0; i < entries; ++i) samples += bytes::get_u32_be(p + 8 + 8 * i);
  // Leaving here keeps videoScale at zero, so a later video track can still supply the figures.
  // Past this line at least one entry was read, which puts the duration at p + 12 inside the atom.
  if (!samples || !s->mediaScale) return;
  s->videoScale = s->mediaScale;
  s->videoSampleDuration = bytes::get_u32_be(p + 12);
  s->videoSamples = samples;
}

void process_tkhd(DFF_MOV_PARSE_STATE *s, const u8 *p, u64 n, DFF_MOV_REFLIST *list) {
  // A new track starts: the kind and edit count of the one before must not carry over, since a
  // track without 'vmhd', 'smhd' or 'elst' would otherwise be read with its predecessor's.
  s->mediaKind = kDFF_MOV_KIND_TRACK;
  s->editCount = 0;
  if (!list || n < 16) return;
  if (!MEM_DB_ADD_AT_END(&list->tracks, sizeof(DFF_MOV_REFTRACK), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return;
  DFF_MOV_REFTRACK &t = list->tracks[list->trackCount++];
  t.headerFlags = bytes::get_u32_be(p);
  // Version 1 holds 64-bit dates before the id.
  t.platformTrackID = bytes::get_u32_be(p + (p[0] == 1 && n >= 24 ? 20 : 12));
}

void process_media_header(DFF_MOV_PARSE_STATE *s, u32 type, DEF_DATADESCRIPTION *desc, DFF_MOV_REFLIST *list) {
  DFF_MOV_REFTRACK *t = last_track(list);
  switch (type) {
    case FOURCC("vmhd"):
      s->mediaKind = kDFF_MOV_KIND_VIDEO;
      if (desc) desc->contentFlags |= kDEF_CONTENT_VIDEO;
      if (!list) return;
      list->videoTracks += 1;
      list->videoEdits = s->editCount;
      // Bit 0 clear means the track is disabled. Only a second or later video track raises the
      // mark; a disabled first one does not.
      if (t && !(t->headerFlags & 1) && list->videoTracks > 1) list->extraVideoDisabled = 1;
      if (t) t->trackID = (kQT_TRACK_VIDEO << 16) + list->videoTracks;
      return;
    case FOURCC("smhd"):
      s->mediaKind = kDFF_MOV_KIND_SOUND;
      if (desc) desc->contentFlags |= kDEF_CONTENT_AUDIO_STEREO;
      if (!list) return;
      list->soundTracks += 1;
      list->soundEdits = s->editCount;
      if (t) t->trackID = (kQT_TRACK_SOUND << 16) + list->soundTracks;
      return;
    case FOURCC("text"):
      // Unlike the two cases above, this one and 'tmcd' leave mediaKind as process_tkhd set it, so
      // process_stsd passes over the descriptions of such tracks.
      if (desc) desc->contentFlags |= kDEF_CONTENT_TEXT;
      if (!list) return;
      list->textTracks += 1;
      if (t) t->trackID = (kQT_TRACK_TEXT << 16) + list->textTracks;
      return;
    case FOURCC("tmcd"):
      if (desc) desc->contentFlags |= kDEF_CONTENT_TIMECODE;
      if (!list) return;
      list->timecodeTracks += 1;
      if (t) t->trackID = kQT_TRACK_ID_TIMECODE;
      return;
    default:
      return;
  }
}

void describe_video(const u8 *e, u32 n, DEF_DATADESCRIPTION *desc) {
  ImageDescription id;
  if (!MOVIES_IMAGE_DESC_DECODE(e, n, &id)) return;
  // The field holds the file's four bytes read as a little-endian word.
  desc->codec = reverse_bytes(id.cType);
  desc->width = u16(id.width);
  desc->height = u16(id.height);
  desc->depth = 32;
  // The frame size is the codec's: an NTSC, DV50 or HD frame is not 144000 bytes.
  if (const MOVIES_DV_KIND *k = dv_kinds::find_in(id.cType, kMOVIES_DV_IN_PARSED)) {
    desc->frameBytes = desc->bytesPerFrame = k->frameBytes;
    desc->frameRate = float(double(k->timeScale) / double(k->frameDuration));
  }
}

void describe_sound(const u8 *e, u32 n, DEF_DATADESCRIPTION *desc, DFF_MOV_REFLIST *list) {
  SoundDescription sd;
  if (!MOVIES_SOUND_DESC_DECODE(e, n, &sd)) return;
  // Version 2 keeps the real channels, bits and rate in its own fields.
  const bool v2 = sd.version == 2;
  const u16 channels = u16(v2 ? sd.numAudioChannels : u32(sd.numChannels));
  const u16 bits = u16(v2 ? sd.constBitsPerChannel : u32(sd.sampleSize));
  if (desc) {
    desc->sampleFormat = sd.dataFormat;
    desc->channels = channels;
    desc->bits = bits;
    // A version 2 rate no u32 holds (or no number at all) is as unknown as a missing one.
    const double rate = sd.audioSampleRate;
    const u32 v2Rate = rate >= 0.0 && rate <= 4294967295.0 ? u32(rate) : 0u;
    desc->sampleRate = v2 ? DEF_RATE(v2Rate) : u64(u32(sd.sampleRate));
    // samplesPerFrame is not set in this parser and must already be in desc. Bits are cut to whole
    // bytes: 2 channels, 1600 samples and 16 bits give 2 * 1600 * 2 = 6400.
    desc->audioBytesPerFrame = u32(channels) * desc->samplesPerFrame * (bits / 8u);
  }
  if (DFF_MOV_REFTRACK *t = last_track(list)) {
    t->stereo = channels > 1;
    t->channels = channels;
  }
}

void process_stsd(const DFF_MOV_PARSE_STATE *s, const u8 *p, u64 n, DEF_DATADESCRIPTION *desc, DFF_MOV_REFLIST *list) {
  // Eight bytes of version, flags and entry count come first, then at least the 16 bytes a
  // description starts with. Only the first description is read.
  if (n < 8 + 16) return;
  const u8 *e = p + 8;
  const u64 size = bytes::get_u32_be(e);
  if (size < 16 || size > n - 8) return;
  if (s->mediaKind == kDFF_MOV_KIND_VIDEO && desc) describe_video(e, u32(size), desc);
  if (s->mediaKind == kDFF_MOV_KIND_SOUND) describe_sound(e, u32(size), desc, list);
}

void process_atom(DFF_MOV_PARSE_STATE *s, DEF_DATADESCRIPTION *desc, DFF_MOV_REFLIST *list) {
  const u8 *p = s->collect;
  const u64 n = s->fill;
  switch (s->type) {
    case FOURCC("mvhd"):
      process_mvhd(s, p, n, desc);
      break;
    case FOURCC("mdhd"): {
      u64 duration = 0;
      // Zero rather than the old value: otherwise process_stts would pair this track's samples
      // with the time scale of the track before.
      if (!header_times(p, n, &s->mediaScale, &duration)) s->mediaScale = 0;
      break;
    }
    case FOURCC("stts"):
      process_stts(s, p, n);
      break;
    case FOURCC("tkhd"):
      process_tkhd(s, p, n, list);
      break;
    case FOURCC("elst"):
      if (list && n >= 8) s->editCount = u16(bytes::get_u32_be(p + 4));
      break;
    case FOURCC("stsd"):
      process_stsd(s, p, n, desc, list);
      break;
    case FOURCC("dref"):
      if (!list || n < 8) break;
      {
        const u32 count = bytes::get_u32_be(p + 4);
        // Keeps the largest reference count met so far, capped and not wrapped: 65536 becomes
        // 65535, where a plain u16 cast would give 0.
        list->mostReferences = u16(std::max<u32>(list->mostReferences, std::min<u32>(count, 0xFFFF)));
        if (s->resolve) _DFF_MOV_PARSE_DATAREFS(s, u16(std::min<u32>(count, 0xFFFF)), p + 8, n - 8, list, last_track(list));
      }
      break;
    case FOURCC("hdlr"):
      break;
    default:
      process_media_header(s, s->type, desc, list);
      break;
  }
}

// ---- the walk ----------------------------------------------------------------------------

bool fail(DFF_MOV_PARSE_STATE *s, const char *text) {
  warn(s, text);
  s->state = kDFF_MOV_STATE_FAILED;
  return false;
}

// Containers whose end the walk has reached are closed.
void close_containers(DFF_MOV_PARSE_STATE *s) {
  while (s->depth > 0 && s->position >= s->ends[s->depth - 1]) s->depth -= 1;
}

u64 parent_end(const DFF_MOV_PARSE_STATE *s) { return s->depth ? s->ends[s->depth - 1] : s->limit; }

// The header is complete: decides what follows. False ends the parse.
bool header_done(DFF_MOV_PARSE_STATE *s, u32 header_bytes) {
  const u64 start = s->position - header_bytes;
  MOVIES_ATOM a{};
  if (!MOVIES_ATOM_HEADER(s->header, header_bytes, parent_end(s) - start, &a)) {
    // A top-level atom may run past the end of a file still being written: nothing follows.
    if (s->depth == 0) {
      s->state = kDFF_MOV_STATE_FAILED;
      return false;
    }
    return fail(s, "[QT PARSE] Bad Atom");
  }
  s->type = a.type;
  s->size = a.size - a.header;
  const Handling h = handling_of(a.type);
  if (h == Handling::container) {
    if (s->depth >= kDFF_MOV_MAX_DEPTH) return fail(s, "[QT PARSE] Bad Atom");
    s->ends[s->depth++] = start + a.size;
    s->state = kDFF_MOV_STATE_SIZE;
    // A container holding nothing ends where its header does and has to be closed before the next
    // header is read, or that atom would be measured against it.
    close_containers(s);
    return true;
  }
  // An oversized collect_small atom falls through to the skip and only its facts are lost; an
  // oversized collect atom goes on and makes _DFF_MOV_PARSE_LOOP fail.
  if (h == Handling::collect || (h == Handling::collect_small && s->size <= s->capacity)) {
    s->fill = 0;
    s->state = kDFF_MOV_STATE_COLLECT;
    return true;
  }
  s->skipLeft = s->size;
  s->state = kDFF_MOV_STATE_SKIP;
  return true;
}

// A header byte; false ends the parse.
bool header_byte(DFF_MOV_PARSE_STATE *s, u8 byte) {
  if (s->state == kDFF_MOV_STATE_SIZE) {
    // Fewer than 8 bytes left in a container are padding.
    const u64 left = parent_end(s) - s->position;
    if (s->depth > 0 && left < 8) {
      s->skipLeft = left;
      s->state = kDFF_MOV_STATE_SKIP;
      return true;
    }
  }
  // Below kDFF_MOV_STATE_SIZE64 the state itself is the index of the next header byte, 0 to 7;
  // from there on it counts through the 64-bit size, so kDFF_MOV_STATE_SIZE64 + 2 fills
  // header[10].
  const u32 at = s->state < kDFF_MOV_STATE_SIZE64 ? s->state : 8 + (s->state - kDFF_MOV_STATE_SIZE64);
  s->header[at] = byte;
  s->position += 1;
  if (s->state == 7) {
    if (bytes::get_u32_be(s->header) == 1) {
      s->state = kDFF_MOV_STATE_SIZE64;
      return true;
    }
    return header_done(s, 8);
  }
  if (s->state == kDFF_MOV_STATE_SIZE64 + 7) return header_done(s, 16);
  s->state += 1;
  return true;
}

}  // namespace

// Clearing starts the walk at offset 0, at top level, with the first header byte. Set resolve and
// movieSpec after this call, not before. The collect buffer stays the caller's and must hold
// capacity bytes until the walk ends.
void _DFF_MOV_PARSE_RESET(DFF_MOV_PARSE_STATE *s, u8 *collect, u32 capacity, u64 limit) {
  std::memset(s, 0, sizeof *s);
  s->collect = collect;
  s->capacity = capacity;
  s->limit = limit;
}

// Feeds one chunk, which may begin and end anywhere in an atom, since all progress is kept in s.
// On true the caller must pass over *skip further bytes before the next chunk; false means no more
// chunks are wanted.
bool _DFF_MOV_PARSE_LOOP(DFF_MOV_PARSE_STATE *s, u32 length, const u8 *bytes, u64 *skip, DEF_DATADESCRIPTION *desc,
                         DFF_MOV_REFLIST *list) {
  *skip = 0;
  u32 i = 0;
  while (i < length) {
    if (s->state == kDFF_MOV_STATE_FAILED) return false;
    if (s->state == kDFF_MOV_STATE_SKIP) {
      // A skip that reaches past the chunk is jumped over by position.
      const u64 here = length - i;
      if (s->skipLeft > here) {
        *skip = s->skipLeft - here;
        // The position moves by the whole remainder: with 100 bytes left in the chunk and 1000 to
        // skip, *skip is 900 and position grows by 1000.
        s->position += s->skipLeft;
        s->skipLeft = 0;
        s->state = kDFF_MOV_STATE_SIZE;
        close_containers(s);
        return true;
      }
      i += u32(s->skipLeft);
      s->position += s->skipLeft;
      s->skipLeft = 0;
      s->state = kDFF_MOV_STATE_SIZE;
      close_containers(s);
      continue;
    }
    if (s->state == kDFF_MOV_STATE_COLLECT) {
      if (s->size > s->capacity) return fail(s, "[QT PARSE] Buffer to small");
      if (s->size == 0) {
        s->state = kDFF_MOV_STATE_SIZE;
        process_atom(s, desc, list);
        close_containers(s);
        continue;
      }
      const u32 take = u32(std::min<u64>(s->size - s->fill, length - i));
      std::memcpy(s->collect + s->fill, bytes + i, take);
      s->fill += take;
      s->position += take;
      i += take;
      if (s->fill == s->size) {
        s->state = kDFF_MOV_STATE_SIZE;
        process_atom(s, desc, list);
        close_containers(s);
      }
      continue;
    }
    if (!header_byte(s, bytes[i])) return false;
    i += 1;
  }
  return s->state != kDFF_MOV_STATE_FAILED;
}

// Walks the entries of one 'dref' and adds the files they resolve to. False comes back only for a
// count of 0; a damaged entry ends the walk early, yet files found before it stay and the result
// is true.
bool _DFF_MOV_PARSE_DATAREFS(DFF_MOV_PARSE_STATE *s, u16 count, const u8 *first, u64 bytes, DFF_MOV_REFLIST *list,
                             DFF_MOV_REFTRACK *track) {
  if (count == 0) return false;
  bool first_resolved = true;
  u64 at = 0;
  for (u16 k = 0; k < count; ++k) {
    // The offset never exceeds bytes, as size is checked against the rest before it is added, so
    // the unsigned difference cannot wrap.
    if (bytes - at < 12) break;
    const u8 *e = first + at;
    const u64 size = bytes::get_u32_be(e);
    // An entry smaller than its own header (or of size 0) would stand still or underflow.
    if (size < 12 || size > bytes - at) {
      warn(s, "[QT PARSE] Bad Atom");
      break;
    }
    at += size;
    const u32 type = bytes::get_u32_be(e + 4);
    const u32 flags = bytes::get_u32_be(e + 8);
    // Flag bit 0 marks data held in the movie file itself, so there is no other file to find.
    if ((flags & 1) || (type != FOURCC("alis") && type != FOURCC("rsrc"))) continue;
    Handle h = nullptr;
    if (PtrToHand(e + 12, &h, s64(size - 12)) != noErr) continue;
    FT_SPEC spec{};
    if (!_DFF_MOV_PARSE_DATAREFS_ALIAS_RESOLVE(h, &s->movieSpec, &spec)) {
      QX_CORE_DEBUG(QXP("Could not resolve Datareference"), -1, QXP("DFF"), e + 12, s32(size - 12));
    } else {
      // The track keeps the first file that resolves; later ones go to the shared list only, where
      // a file already present is not added again.
      if (track && first_resolved) track->file = spec;
      first_resolved = false;
      bool known = false;
      for (u16 f = 0; f < list->fileCount && !known; ++f) known = QX_FS_OBJ_FSPEC_EQUAL(&list->files[f], &spec);
      if (!known && MEM_DB_ADD_AT_END(&list->files, sizeof(FT_SPEC), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR))
        list->files[list->fileCount++] = spec;
      Str255 path;
      if (!QX_FS_OBJ_FSPEC_TO_PATHNAME(&spec, path)) warn(s, "[QT PARSE]");
    }
    DisposeHandle(h);
  }
  return true;
}

void _DFF_MOV_REFLIST_DISPOSE(DFF_MOV_REFLIST *list) {
  if (!list) return;
  MEM_DISPOSE_PTR(&list->files);
  MEM_DISPOSE_PTR(&list->tracks);
  std::memset(list, 0, sizeof *list);
}

// False only when the buffers cannot be had. A failed read or a bad atom just ends the walk, and
// the result is true with whatever was gathered up to then.
bool _DFF_MOV_PARSE(QX_FS_FILE *file, DFF_FILE *object, DEF_DATADESCRIPTION *desc, DFF_MOV_REFLIST *list, u8 resolve) {
  const u64 size = _DFF_FILE_SIZE(file);
  const u32 chunk = u32(std::min<u64>(size, kDFF_MOV_CHUNK));
  auto *collect = static_cast<u8 *>(MEM_NEW_PTR(kDFF_MOV_COLLECT_MAX, kMEM_FLAG_ALLOC));
  auto *buffer = static_cast<u8 *>(MEM_NEW_PTR(std::max<u32>(chunk, 1), kMEM_FLAG_ALLOC));
  if (!collect || !buffer) {
    MEM_DISPOSE_PTR(&collect);
    MEM_DISPOSE_PTR(&buffer);
    return false;
  }
  DFF_MOV_PARSE_STATE s;
  _DFF_MOV_PARSE_RESET(&s, collect, kDFF_MOV_COLLECT_MAX, size);
  s.resolve = resolve;
  s.movieSpec = object->spec;
  for (u64 position = 0; position < size;) {
    const u32 n = u32(std::min<u64>(size - position, chunk));
    if (!_DFF_READ_AT(object, file, buffer, n, position)) break;
    u64 skip = 0;
    if (!_DFF_MOV_PARSE_LOOP(&s, n, buffer, &skip, desc, list)) break;
    // After 1000 bytes read at 0 and a skip of 5000, the next read starts at 6000.
    position += n + skip;
  }
  // Waits for the end of the walk because the count needs both the movie's times and the video
  // track's sample table.
  if (desc && desc->dataFormat && s.videoSamples)
    set_frames(desc, DFF_MOV_VIDEO_FRAMES(s.movieScale, s.movieDuration, s.videoScale, s.videoSampleDuration, s.videoSamples),
               s.movieDuration);
  if (desc) desc->totalBytes = desc->frames * desc->bytesPerFrame;
  MEM_DISPOSE_PTR(&collect);
  MEM_DISPOSE_PTR(&buffer);
  return true;
}
