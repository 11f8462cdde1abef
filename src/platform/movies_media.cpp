// The movie model: media, their data references, sample descriptions and sample tables,
// adding and reading samples, and the media handler settings.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "bytes.h"
#include "fs.h"
#include "movies_desc.h"
#include "movies_internal.h"
#include "movies_model_internal.h"
#include "pstr.h"

using namespace movies_detail;

// ---- media ---------------------------------------------------------------------------------

namespace movies_detail {

// Types without a case fall through to the base handler name. NewTrackMedia stores the answer in
// the media's handlerName, which GetMediaHandlerDescription copies out later.
static const char *handler_name(OSType type) {
  switch (type) {
    case VideoMediaType: return "Apple Video Media Handler";
    case SoundMediaType: return "Apple Sound Media Handler";
    case TimeCodeMediaType: return "Apple Time Code Media Handler";
    case TextMediaType: return "Apple Text Media Handler";
    case MPEGMediaType: return "Apple MPEG Media Handler";
    case MusicMediaType: return "Apple Music Media Handler";
    case TweenMediaType: return "Apple Tween Media Handler";
  }
  return "Apple Base Media Handler";
}

}  // namespace movies_detail

// fetch_add answers the value before the increment, so the first caller gets 1. The atomic counter
// gives callers on different threads different numbers.
u64 MOVIES_NEXT_MEDIA_SERIAL() {
  static std::atomic<u64> next{1};
  return next.fetch_add(1);
}

// The media is built completely in a local unique_ptr and moved into the track last, so an early
// return frees it and leaves the track without one. The track owns the media, and the pointer
// returned is only borrowed.
Media NewTrackMedia(Track track, OSType mediaType, TimeScale timeScale, Handle dataRef, OSType dataRefType) {
  TRACK_OR(track, nullptr);
  MOVIES_REFUSE(track->media, invalidMedia, "track already has a media", nullptr);
  MOVIES_REFUSE(timeScale <= 0, paramErr, "time scale must be positive", nullptr);
  auto md = std::unique_ptr<MEDIA_REC>(new (std::nothrow) MEDIA_REC);
  MOVIES_REFUSE(!md, memFullErr, "no memory for a media", nullptr);
  MOVIE_REC *movie = track->movie;
  // The first data reference comes from the caller, else from the movie's default, else it is a
  // self reference. Each branch adds exactly one entry, so data reference index 1 is valid from
  // the start.
  if (dataRef) {
    MOVIES_DATAREF r;
    if (MOVIES_DATAREF_FROM_HANDLE(dataRef, dataRefType, &r) != noErr) return nullptr;
    // A reference for which names_home answers true is replaced by the self reference.
    // GetMediaDataRef then builds its alias from the movie's current home instead of from bytes
    // stored here.
    if (names_home(movie, r)) r = self_ref();
    md->dataRefs.push_back(std::move(r));
  } else if (movie->hasDefault) {
    MOVIES_DATAREF r = movie->defaultRef;
    // The copy must not share the default reference's descriptor or its resolution state. With fd
    // at -1, read_data opens a descriptor of its own for this media.
    r.state = 0;
    r.fd = -1;
    md->dataRefs.push_back(std::move(r));
  } else {
    md->dataRefs.push_back(self_ref());
  }
  md->track = track;
  md->type = mediaType;
  md->scale = timeScale;
  md->created = md->modified = MOVIES_NOW();
  pstr::set(md->handlerName, handler_name(mediaType));
  // The handler lives inside the media and points back to it for MediaGetSoundLevelMeterInfo.
  // Moving the unique_ptr below does not move the record, so this address stays right.
  md->handler.media = md.get();
  // Time code media start with 12-point text in white, which is 0xFFFF in each of the three colour
  // components.
  if (mediaType == TimeCodeMediaType) {
    md->handler.tcText.txSize = 12;
    md->handler.tcText.foreColor = {0xFFFF, 0xFFFF, 0xFFFF};
  }
  track->media = std::move(md);
  MOVIES_OK();
  return track->media.get();
}

void DisposeTrackMedia(Media media) {
  MEDIA_OR(media, );
  close_media(media);
  // The track is read out first because reset() destroys the record that media points to. The
  // descriptors are closed before that, while the record still holds them.
  TRACK_REC *t = media->track;
  t->media.reset();
  MOVIES_OK();
}

Track GetMediaTrack(Media media) {
  MEDIA_OR(media, nullptr);
  MOVIES_OK();
  return media->track;
}
TimeScale GetMediaTimeScale(Media media) { return get_field(media, &MEDIA_REC::scale); }
// Only the scale changes. Stored sample times and durations keep their numbers, so going from 600
// to 1200 units a second halves the real time a sample lasts. SetMovieTimeScale, by contrast,
// rescales its stored times.
void SetMediaTimeScale(Media media, TimeScale timeScale) {
  MEDIA_OR(media, );
  MOVIES_REFUSE(timeScale <= 0, paramErr, "time scale must be positive", );
  media->scale = timeScale;
  MOVIES_OK();
}
TimeValue64 MOVIES_GET_MEDIA_DURATION64(Media media) {
  MEDIA_OR(media, 0);
  MOVIES_OK();
  return media->samples.duration;
}
TimeValue GetMediaDuration(Media media) { return MOVIES_CLAMP_TV(MOVIES_GET_MEDIA_DURATION64(media)); }
s32 GetMediaSampleCount(Media media) {
  MEDIA_OR(media, 0);
  MOVIES_OK();
  // The cast fits because MOVIES_SAMPLES::append refuses a total above 0x7FFFFFFF.
  return s32(media->samples.count);
}
MediaHandler GetMediaHandler(Media media) {
  MEDIA_OR(media, nullptr);
  MOVIES_OK();
  // The handler is a part of the media record, so this pointer is good only until the media is
  // disposed. The caller must not free it.
  return &media->handler;
}

void GetMediaHandlerDescription(Media media, OSType *mediaType, Str255 creatorName, OSType *creatorManufacturer) {
  MEDIA_OR(media, );
  if (mediaType) *mediaType = media->type;
  // handlerName is a Pascal string: a length byte, then the characters. The extra 1 covers the
  // length byte, so a name of 25 characters copies 26 bytes.
  if (creatorName) std::memcpy(creatorName, media->handlerName, media->handlerName[0] + 1u);
  if (creatorManufacturer) *creatorManufacturer = FOURCC("appl");
  MOVIES_OK();
}

void SetMediaPreferredChunkSize(Media media, s32 maxChunkSize) { set_field(media, &MEDIA_REC::preferredChunkSize, maxChunkSize); }
s32 GetMediaPreferredChunkSize(Media media) { return get_field(media, &MEDIA_REC::preferredChunkSize); }

OSErr GetMediaDataRefCount(Media media, s16 *count) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  // The count is capped at 32767, the largest s16, so that a longer list does not come out
  // negative.
  if (count) *count = s16(std::min<std::size_t>(media->dataRefs.size(), 0x7FFF));
  MOVIES_OK();
  return noErr;
}

// The index counts from 1, and each output may be null. Type and attributes are written before the
// handle is made, so they may already be set when making it fails. The handle returned is a new
// one that belongs to the caller.
OSErr GetMediaDataRef(Media media, s16 index, Handle *dataRef, OSType *dataRefType, s32 *dataRefAttributes) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  if (index < 1 || std::size_t(index) > media->dataRefs.size()) return MOVIES_FAIL(badDataRefIndex, "no such data reference");
  const MOVIES_DATAREF &r = media->dataRefs[std::size_t(index - 1)];
  const MOVIE_REC *movie = media->track->movie;
  if (dataRefType) *dataRefType = r.type;
  if (dataRefAttributes)
    *dataRefAttributes = ((r.flags & dataRefSelfReference) ? dataRefSelfReference : 0) |
                         (r.state < 0 ? dataRefWasNotResolved : 0);
  if (dataRef) {
    *dataRef = nullptr;
    // A self reference is turned into an alias of the home file at the time of the call. With an
    // empty home there is no file to name, and the stored bytes are handed out as for other
    // references.
    if ((r.flags & dataRefSelfReference) && !movie->home.empty()) {
      MOVIES_NEW_ALIAS(movie->home.c_str(), dataRef);
      if (!*dataRef) return MOVIES_FAIL(dataNoDataRef, "movie file cannot be named");
    } else if (PtrToHand(r.data.data(), dataRef, s64(r.data.size())) != noErr) {
      return MOVIES_FAIL(memFullErr, "no memory");
    }
  }
  MOVIES_OK();
  return noErr;
}

OSErr AddMediaDataRef(Media media, s16 *index, Handle dataRef, OSType dataRefType) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  MOVIES_DATAREF r;
  if (OSErr err = MOVIES_DATAREF_FROM_HANDLE(dataRef, dataRefType, &r)) return err;
  if (names_home(media->track->movie, r)) r = self_ref();
  u16 i = find_or_add_ref(media, r);
  // An index of 0 is treated as a failed addition, and one above 0x7FFF would not fit the s16
  // handed back.
  if (!i || i > 0x7FFF) return MOVIES_FAIL(badDataRefIndex, "too many data references");
  if (index) *index = s16(i);
  MOVIES_OK();
  return noErr;
}

OSErr SetMediaDataRef(Media media, s16 index, Handle dataRef, OSType dataRefType) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  if (index < 1 || std::size_t(index) > media->dataRefs.size()) return MOVIES_FAIL(badDataRefIndex, "no such data reference");
  MOVIES_DATAREF r;
  if (OSErr err = MOVIES_DATAREF_FROM_HANDLE(dataRef, dataRefType, &r)) return err;
  if (names_home(media->track->movie, r)) r = self_ref();
  // The entry being replaced is closed first, since the assignment overwrites its descriptor. The
  // new reference has passed its conversion by now, so a bad one leaves the old entry in place.
  // Descriptions that carry this index read from the new source from here on.
  MOVIES_DATAREF_CLOSE(media->dataRefs[std::size_t(index - 1)]);
  media->dataRefs[std::size_t(index - 1)] = std::move(r);
  MOVIES_OK();
  return noErr;
}

s32 GetMediaSampleDescriptionCount(Media media) {
  MEDIA_OR(media, 0);
  MOVIES_OK();
  return s32(media->descs.size());
}

void GetMediaSampleDescription(Media media, s32 index, SampleDescriptionHandle descH) {
  MEDIA_OR(media, );
  MOVIES_REFUSE(index < 1 || std::size_t(index) > media->descs.size(), invalidSampleDescIndex,
                "no such sample description", );
  // A null handle is no error. The call then only tells whether the index exists.
  if (!descH) {
    MOVIES_OK();
    return;
  }
  const std::vector<u8> &d = media->descs[std::size_t(index - 1)];
  // Resizing can move the handle's block, so *descH may be read only after SetHandleSize has
  // succeeded.
  MOVIES_REFUSE(SetHandleSize(descH, s64(d.size())) != noErr, memFullErr, "no memory", );
  std::memcpy(*descH, d.data(), d.size());
  MOVIES_OK();
}

namespace movies_detail {

// Checks a caller's description and gives it a data-reference index of this media.
static OSErr take_desc(MEDIA_REC *md, SampleDescriptionHandle h, std::vector<u8> *out) {
  if (!h) return MOVIES_FAIL(invalidSampleDescription, "no sample description");
  s64 n = GetHandleSize(h);
  if (n < 16) return MOVIES_FAIL(invalidSampleDescription, "sample description too short");
  // The size written in the description decides how much is kept, not the size of the handle. In a
  // 100-byte handle, a stated size of 86 keeps 86 bytes, while 120 is refused because it would
  // read past the end.
  u32 size = bytes::get_u32_be(*h);
  if (size < 16 || size > n) return MOVIES_FAIL(invalidSampleDescription, "sample description size does not fit");
  out->assign(*h, *h + size);
  u16 ref = bytes::get_u16_be(out->data() + kMOVIES_DESC_DATAREF_INDEX_AT);
  // Index 1 must have something to name, so an empty list first gets a self reference.
  if (md->dataRefs.empty()) md->dataRefs.push_back(self_ref());
  // Index 0 is taken as 1. The change goes into the copy only, and the caller's handle stays as it
  // was.
  if (ref == 0) {
    ref = 1;
    bytes::put_u16_be(out->data() + kMOVIES_DESC_DATAREF_INDEX_AT, ref);
  }
  // Callers rely on this check: AddMediaSample subtracts 1 from the index and uses it on dataRefs
  // without testing again.
  if (ref > md->dataRefs.size()) return MOVIES_FAIL(badDataRefIndex, "description names a missing data reference");
  return noErr;
}

// Works in two passes: the first checks every record, the second appends. A bad record in the
// middle of the array is thus refused before any of its neighbours has reached the sample table.
static OSErr add_refs(MEDIA_REC *md, SampleDescriptionHandle descH, const SampleReference64Record *refs, s32 count,
               TimeValue *sampleTime) {
  if (count <= 0 || !refs) return MOVIES_FAIL(paramErr, "no sample references");
  std::vector<u8> bytes;
  if (OSErr err = take_desc(md, descH, &bytes)) return err;
  for (s32 i = 0; i < count; ++i) {
    const SampleReference64Record &r = refs[i];
    // The zero test must come first, as it keeps the remainder from dividing by zero. 1000 bytes
    // in 4 samples pass as 250 each, while 1001 bytes are refused.
    if (r.numberOfSamples == 0 || r.dataSize % r.numberOfSamples != 0)
      return MOVIES_FAIL(paramErr, "data size is not a whole number of samples");
    if (r.durationPerSample < 0) return MOVIES_FAIL(invalidDuration, "negative sample duration");
    if (r.dataOffset < 0) return MOVIES_FAIL(paramErr, "negative data offset");
  }
  std::vector<u8> copy = bytes;
  u16 d = find_or_add_desc(md, std::move(copy));
  if (!d) return MOVIES_FAIL(invalidSampleDescIndex, "too many descriptions");
  // The media's duration before appending is the start time of the first new sample, so it has to
  // be read ahead of the loop.
  if (sampleTime) *sampleTime = MOVIES_CLAMP_TV(md->samples.duration);
  for (s32 i = 0; i < count; ++i) {
    const SampleReference64Record &r = refs[i];
    // Each record goes in as one chunk, with its sample count as the chunk length and no stride.
    // Three samples in 300 bytes at offset 5000 are 100 bytes each and start at 5000, 5100 and
    // 5200.
    u32 each = r.dataSize / r.numberOfSamples;
    if (!md->samples.append(u64(r.dataOffset), each, r.numberOfSamples, u32(r.durationPerSample), d,
                            u16(r.sampleFlags), r.numberOfSamples, 0))
      return MOVIES_FAIL(invalidSampleTable, "too many samples in one media");
  }
  md->modified = MOVIES_NOW();
  MOVIES_OK();
  return noErr;
}

}  // namespace movies_detail

// Sample runs name their description by index, so replacing an entry changes the meaning of every
// sample already using it. The new description goes through the same checks as one passed in with
// samples.
OSErr SetMediaSampleDescription(Media media, s32 index, SampleDescriptionHandle descH) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  if (index < 1 || std::size_t(index) > media->descs.size())
    return MOVIES_FAIL(invalidSampleDescIndex, "no such sample description");
  std::vector<u8> bytes;
  if (OSErr err = take_desc(media, descH, &bytes)) return err;
  media->descs[std::size_t(index - 1)] = std::move(bytes);
  media->lastDesc = 0;
  MOVIES_OK();
  return noErr;
}

OSErr BeginMediaEdits(Media media) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  // AddMediaSample refuses to work without this flag. Adding references does not look at it, since
  // that writes no media data.
  media->editing = true;
  MOVIES_OK();
  return noErr;
}

OSErr EndMediaEdits(Media media) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  // The write descriptor stays open between AddMediaSample calls and is released here. Setting it
  // to -1 keeps close_media from closing the same number again, when it might already belong to
  // another file.
  if (media->writeFd >= 0) ::close(media->writeFd);
  media->writeFd = -1;
  media->writePath.clear();
  media->editing = false;
  MOVIES_OK();
  return noErr;
}

// Records only where samples lie. The data is neither read nor written, and offsets are not
// compared with the size of the file they point into.
OSErr AddMediaSampleReferences64(Media media, SampleDescriptionHandle sampleDescriptionH, s32 numberOfSamples,
                                 const SampleReference64Record *sampleRefs, TimeValue *sampleTime) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  return add_refs(media, sampleDescriptionH, sampleRefs, numberOfSamples, sampleTime);
}

OSErr AddMediaSampleReference(Media media, s64 dataOffset, u32 size, TimeValue durationPerSample,
                              SampleDescriptionHandle sampleDescriptionH, s32 numberOfSamples, s16 sampleFlags,
                              TimeValue *sampleTime) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  if (numberOfSamples <= 0) return MOVIES_FAIL(paramErr, "no samples");
  SampleReference64Record r{dataOffset, size, durationPerSample, u32(numberOfSamples), sampleFlags};
  return add_refs(media, sampleDescriptionH, &r, 1, sampleTime);
}

// The data is written first and entered in the sample table afterwards, so a failed write adds no
// sample. The offset for the table is known only after the write target has been settled.
OSErr AddMediaSample(Media media, Handle dataIn, s32 inOffset, u32 size, TimeValue durationPerSample,
                     SampleDescriptionHandle sampleDescriptionH, s32 numberOfSamples, s16 sampleFlags,
                     TimeValue *sampleTime) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  if (!media->editing) return MOVIES_FAIL(dataNotOpenForWrite, "media is not being edited (BeginMediaEdits)");
  // The sum is formed in 64 bits so that a large offset and size cannot wrap. An offset of 10 with
  // 90 bytes needs a handle of at least 100.
  if (!dataIn || inOffset < 0 || s64(inOffset) + size > GetHandleSize(dataIn))
    return MOVIES_FAIL(paramErr, "sample data outside the handle");
  if (numberOfSamples <= 0 || size % u32(numberOfSamples) != 0)
    return MOVIES_FAIL(paramErr, "data size is not a whole number of samples");
  std::vector<u8> bytes;
  if (OSErr err = take_desc(media, sampleDescriptionH, &bytes)) return err;
  u16 refIndex = bytes::get_u16_be(bytes.data() + kMOVIES_DESC_DATAREF_INDEX_AT);
  MOVIES_DATAREF &ref = media->dataRefs[refIndex - 1u];
  if (OSErr err = MOVIES_DATAREF_RESOLVE(media->track->movie, ref, true)) return err;
  const MOVIE_REC *movie = media->track->movie;
  // The path is compared after resolving, so a reference that leads to the imported file by
  // another route than the self reference is refused as well.
  if (movie->imported && ref.path == MOVIES_REAL_PATH(movie->home, true))
    return MOVIES_FAIL(featureUnsupported, "no samples are written into a file imported as a movie: " + ref.path);
  u64 offset = 0;
  // Only featureUnsupported leads to the plain file below. Another error skips that block and is
  // reported by the common check after it.
  OSErr err = MOVIES_STORAGE_APPEND(ref.path, *dataIn + inOffset, size, &offset);
  if (err == featureUnsupported) {
    // Not the movie's storage: append to the end of that file.
    if (media->writeFd < 0 || media->writePath != ref.path) {
      // The open descriptor is reused while samples keep going to the same path. When the path
      // changes, the old descriptor is closed before its number is overwritten.
      if (media->writeFd >= 0) ::close(media->writeFd);
      // There is no O_TRUNC, so the contents of an existing file are kept. Earlier samples may lie
      // in it.
      media->writeFd = ::open(ref.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (media->writeFd < 0) return MOVIES_FAIL(FS_ERRNO_TO_OSERR(errno), "cannot write media data to " + ref.path);
      media->writePath = ref.path;
    }
    // The end is looked up again for each call and becomes the sample's offset. In a file of 4096
    // bytes the new data starts at 4096.
    off_t end = ::lseek(media->writeFd, 0, SEEK_END);
    if (end < 0) return MOVIES_FAIL(ioErr, "cannot write media data to " + ref.path);
    offset = u64(end);
    err = MOVIES_PWRITE(media->writeFd, *dataIn + inOffset, size, offset);
  }
  if (err) return MOVIES_FAIL(err, "media data could not be written to " + ref.path);
  SampleReference64Record r{s64(offset), size, durationPerSample, u32(numberOfSamples), sampleFlags};
  return add_refs(media, sampleDescriptionH, &r, 1, sampleTime);
}

// ---- reading samples -----------------------------------------------------------------------

namespace movies_detail {

// The samples at media time t: at most maxSamples (0: the rest of the chunk), back to back,
// and at most maxBytes when maxBytes > 0 (but at least one).
OSErr find_samples(MEDIA_REC *md, s64 t, s64 maxSamples, s64 maxBytes, Found *f) {
  s64 r = md->samples.run_at_time(t);
  if (r < 0) return MOVIES_FAIL(timeNotInMedia, "no sample at that media time");
  const MOVIES_RUN &R = md->samples.runs[std::size_t(r)];
  // k is the sample's position within its run. In a run that starts at 1000 with 100 units a
  // sample, time 1250 gives k = 2, and the time reported is 1200, the start of that sample. A zero
  // duration must not be divided by.
  u64 k = R.duration ? u64((t - R.firstTime) / R.duration) : 0;
  // Samples can be taken across chunk borders only if the chunks touch. Ten 4-byte samples a chunk
  // touch at a stride of 40, but at 100 there is a gap after each chunk. A run of a single chunk
  // has no border to cross.
  bool contiguous = R.stride == u64(R.chunk) * R.size || R.count <= R.chunk;
  u64 avail = contiguous ? R.count - k : R.chunk - k % R.chunk;
  if (maxSamples <= 0) avail = std::min<u64>(avail, R.chunk - k % R.chunk);
  u64 n = maxSamples > 0 ? std::min<u64>(avail, u64(maxSamples)) : avail;
  // A limit of 1000 bytes with 300-byte samples gives 3. When not even one sample fits, n is still
  // 1, and the callers compare the byte count with their limit themselves. Samples of size 0 skip
  // the division.
  if (maxBytes > 0 && R.size) n = std::max<u64>(1, std::min<u64>(n, u64(maxBytes) / R.size));
  // Keeps the total of several samples within 0x7FFFFFFF bytes, because GetMediaSample reports it
  // as an s32.
  if (R.size && n > 0x7FFFFFFFu / R.size) n = std::max<u64>(1, 0x7FFFFFFFu / R.size);
  // This points into the runs vector, so a Found must not be kept across an append, which can
  // extend or move the runs.
  f->run = &R;
  f->k = k;
  f->n = u32(n);
  f->offset = MOVIES_SAMPLES::sample_offset(R, k);
  f->time = R.firstTime + s64(k) * R.duration;
  return noErr;
}

// Goes from the run's description to that description's data reference, and from there to memory
// or a file. Both indexes count from 1. The caller provides room for the given number of bytes at
// out.
OSErr read_data(MEDIA_REC *md, const Found &f, u8 *out, u64 bytes) {
  const std::vector<u8> &d = md->descs[f.run->desc - 1u];
  u16 refIndex = bytes::get_u16_be(d.data() + kMOVIES_DESC_DATAREF_INDEX_AT);
  if (refIndex == 0 || refIndex > md->dataRefs.size()) return MOVIES_FAIL(badDataRefIndex, "bad data reference index");
  MOVIES_DATAREF &ref = md->dataRefs[refIndex - 1u];
  if (OSErr err = MOVIES_DATAREF_RESOLVE(md->track->movie, ref, false)) return err;
  const u8 *memory = nullptr;
  u32 memorySize = 0;
  if (MOVIES_POINTER_DATAREF_BYTES(ref, &memory, &memorySize)) {
    // The offset is tested first so that the unsigned subtraction cannot wrap. With 100 bytes of
    // memory and offset 90, at most 10 bytes may be read.
    if (f.offset > memorySize || bytes > memorySize - f.offset)
      return MOVIES_FAIL(endOfDataReached, "sample data lies past the end of the memory it refers to");
    std::memcpy(out, memory + f.offset, bytes);
    return noErr;
  }
  // The file is opened at the first read and stays open in the data reference for later ones.
  // close_media passes each reference to MOVIES_DATAREF_CLOSE when the media goes away.
  if (ref.fd < 0) {
    ref.fd = ::open(ref.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (ref.fd < 0) return MOVIES_FAIL(dataNotOpenForRead, "cannot open " + ref.path);
  }
  OSErr err = MOVIES_PREAD(ref.fd, out, bytes, f.offset);
  if (err == eofErr) return MOVIES_FAIL(endOfDataReached, "sample data lies past the end of " + ref.path);
  if (err) return MOVIES_FAIL(err, "cannot read " + ref.path);
  return noErr;
}

// The outputs every sample lookup ends with; answers noErr.
static OSErr found_out(const Found &f, s32 *sampleDescriptionIndex, s32 *numberOfSamples, s16 *sampleFlags) {
  if (sampleDescriptionIndex) *sampleDescriptionIndex = f.run->desc;
  if (numberOfSamples) *numberOfSamples = s32(f.n);
  if (sampleFlags) *sampleFlags = s16(f.run->flags);
  MOVIES_OK();
  return noErr;
}

// The description is an extra output: if the handle cannot be resized it is left without the copy,
// and the sample call still succeeds.
static void copy_desc_out(MEDIA_REC *md, u16 desc, SampleDescriptionHandle h) {
  if (!h) return;
  const std::vector<u8> &d = md->descs[desc - 1u];
  if (SetHandleSize(h, s64(d.size())) == noErr) std::memcpy(*h, d.data(), d.size());
}

}  // namespace movies_detail

// Finds the samples, reads them if dataOut is given, and fills the other outputs last. A failed
// read therefore leaves those untouched. Without dataOut the call only looks samples up and opens
// no file.
OSErr GetMediaSample(Media media, Handle dataOut, s32 maxSizeToGrow, s32 *size, TimeValue time, TimeValue *sampleTime,
                     TimeValue *durationPerSample, SampleDescriptionHandle sampleDescriptionH,
                     s32 *sampleDescriptionIndex, s32 maxNumberOfSamples, s32 *numberOfSamples, s16 *sampleFlags) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  Found f;
  if (OSErr err = find_samples(media, time, maxNumberOfSamples, maxSizeToGrow, &f)) return err;
  u64 bytes = u64(f.n) * f.run->size;
  // find_samples answers at least one sample even when it exceeds the limit, so the size must be
  // tested again here.
  if (maxSizeToGrow > 0 && bytes > u64(maxSizeToGrow))
    return MOVIES_FAIL(maxSizeToGrowTooSmall, "sample larger than the size allowed");
  if (dataOut) {
    if (SetHandleSize(dataOut, s64(bytes)) != noErr) return MOVIES_FAIL(memFullErr, "no memory for the sample");
    if (OSErr err = read_data(media, f, *dataOut, bytes)) return err;
  }
  if (size) *size = s32(bytes);
  if (sampleTime) *sampleTime = MOVIES_CLAMP_TV(f.time);
  if (durationPerSample) *durationPerSample = TimeValue(f.run->duration);
  copy_desc_out(media, f.run->desc, sampleDescriptionH);
  return found_out(f, sampleDescriptionIndex, numberOfSamples, sampleFlags);
}

OSErr GetMediaSample2(Media media, u8 *dataOut, u32 maxDataSize, u32 *size, TimeValue64 decodeTime,
                      TimeValue64 *sampleDecodeTime, TimeValue64 *decodeDurationPerSample, TimeValue64 *displayOffset,
                      SampleDescriptionHandle sampleDescriptionH, s32 *sampleDescriptionIndex,
                      s32 maxNumberOfSamples, s32 *numberOfSamples, s16 *sampleFlags) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  Found f;
  // The limit applies only when there is a buffer. A maxDataSize of 0 means no limit to
  // find_samples, and the check below then turns down anything larger than the buffer.
  if (OSErr err = find_samples(media, decodeTime, maxNumberOfSamples, dataOut ? s64(maxDataSize) : 0, &f)) return err;
  u64 bytes = u64(f.n) * f.run->size;
  if (dataOut) {
    if (bytes > maxDataSize) return MOVIES_FAIL(maxSizeToGrowTooSmall, "buffer too small for the sample");
    if (OSErr err = read_data(media, f, dataOut, bytes)) return err;
  }
  if (size) *size = u32(bytes);
  if (sampleDecodeTime) *sampleDecodeTime = f.time;
  if (decodeDurationPerSample) *decodeDurationPerSample = f.run->duration;
  if (displayOffset) *displayOffset = 0;
  copy_desc_out(media, f.run->desc, sampleDescriptionH);
  return found_out(f, sampleDescriptionIndex, numberOfSamples, sampleFlags);
}

// Answers where the samples lie without touching the data, so it also works when the file cannot
// be opened. No byte limit is passed on.
OSErr GetMediaSampleReference(Media media, s64 *dataOffset, u32 *size, TimeValue time, TimeValue *sampleTime,
                              TimeValue *durationPerSample, s32 *sampleDescriptionIndex, s32 maxNumberOfSamples,
                              s32 *numberOfSamples, s16 *sampleFlags) {
  if (!media) return MOVIES_FAIL(invalidMedia, "no media");
  Found f;
  if (OSErr err = find_samples(media, time, maxNumberOfSamples, 0, &f)) return err;
  if (dataOffset) *dataOffset = s64(f.offset);
  if (size) *size = u32(u64(f.n) * f.run->size);
  if (sampleTime) *sampleTime = MOVIES_CLAMP_TV(f.time);
  if (durationPerSample) *durationPerSample = TimeValue(f.run->duration);
  return found_out(f, sampleDescriptionIndex, numberOfSamples, sampleFlags);
}

void MediaTimeToSampleNum(Media media, TimeValue time, s32 *sampleNum, TimeValue *sampleTime, TimeValue *sampleDuration) {
  MEDIA_OR(media, );
  s64 r = media->samples.run_at_time(time);
  // Sample numbers start at 1, so 0 can stand for no sample. The other outputs are left alone.
  if (r < 0) {
    if (sampleNum) *sampleNum = 0;
    MOVIES_FAIL(timeNotInMedia, "no sample at that media time");
    return;
  }
  const MOVIES_RUN &R = media->samples.runs[std::size_t(r)];
  u64 k = R.duration ? u64((time - R.firstTime) / R.duration) : 0;
  // With firstSample 30, firstTime 3000 and 100 units a sample, time 3250 gives k = 2. The result
  // is sample 33, starting at 3200.
  if (sampleNum) *sampleNum = s32(R.firstSample + k + 1);
  if (sampleTime) *sampleTime = MOVIES_CLAMP_TV(R.firstTime + s64(k) * R.duration);
  if (sampleDuration) *sampleDuration = TimeValue(R.duration);
  MOVIES_OK();
}

void SampleNumToMediaTime(Media media, s32 logicalSampleNum, TimeValue *sampleTime, TimeValue *sampleDuration) {
  MEDIA_OR(media, );
  // Numbers below 1 are caught before the subtraction, which would otherwise wrap to a huge
  // unsigned value. Sample 33 becomes 32 counted from 0, and in a run whose firstSample is 30 that
  // is k = 2.
  s64 r = logicalSampleNum >= 1 ? media->samples.run_at_sample(u64(logicalSampleNum - 1)) : -1;
  MOVIES_REFUSE(r < 0, invalidSampleNum, "no such sample", );
  const MOVIES_RUN &R = media->samples.runs[std::size_t(r)];
  u64 k = u64(logicalSampleNum - 1) - R.firstSample;
  if (sampleTime) *sampleTime = MOVIES_CLAMP_TV(R.firstTime + s64(k) * R.duration);
  if (sampleDuration) *sampleDuration = TimeValue(R.duration);
  MOVIES_OK();
}

// ---- media handler settings ----------------------------------------------------------------

OSErr MediaSetGraphicsMode(MediaHandler mh, s32 mode, const RGBColor *opColor) {
  if (!mh) return MOVIES_FAIL(noMediaHandler, "no media handler");
  mh->graphicsMode = mode;
  // Without a colour the earlier one stays in force, so the mode can be changed alone.
  if (opColor) mh->opColor = *opColor;
  MOVIES_OK();
  return noErr;
}
OSErr MediaGetGraphicsMode(MediaHandler mh, s32 *mode, RGBColor *opColor) {
  if (!mh) return MOVIES_FAIL(noMediaHandler, "no media handler");
  if (mode) *mode = mh->graphicsMode;
  if (opColor) *opColor = mh->opColor;
  MOVIES_OK();
  return noErr;
}
OSErr MediaSetSoundBalance(MediaHandler mh, s16 balance) {
  return handler_set(mh, &MEDIA_HANDLER_REC::balance, balance);
}
OSErr MediaGetSoundBalance(MediaHandler mh, s16 *balance) {
  return handler_get(mh, &MEDIA_HANDLER_REC::balance, balance);
}

OSErr MediaSetSoundLevelMeteringEnabled(MediaHandler mh, Boolean enable) {
  return handler_set(mh, &MEDIA_HANDLER_REC::metering, enable != 0);
}

OSErr MediaGetSoundLevelMeteringEnabled(MediaHandler mh, Boolean *enabled) {
  return handler_get(mh, &MEDIA_HANDLER_REC::metering, enabled);
}

// The channel count comes from the media's first sound description, and version 2 keeps it in a
// separate field. The levels come packed in one value, left in the high byte and right in the low
// one: 0x4A20 gives 0x4A and 0x20.
OSErr MediaGetSoundLevelMeterInfo(MediaHandler mh, LevelMeterInfo *info) {
  if (!mh || !mh->media) return MOVIES_FAIL(noMediaHandler, "no media handler");
  if (!info) return MOVIES_FAIL(paramErr, "no level out");
  SoundDescription d{};
  const MEDIA_REC *md = mh->media;
  if (md->type != SoundMediaType || md->descs.empty() ||
      !MOVIES_SOUND_DESC_DECODE(md->descs[0].data(), md->descs[0].size(), &d))
    return MOVIES_FAIL(paramErr, "no sound to meter");
  *info = LevelMeterInfo{.numChannels = s16(d.version == 2 ? s16(d.numAudioChannels) : d.numChannels),
                         .leftMeter = u8(mh->levels.load() >> 8),
                         .rightMeter = u8(mh->levels.load())};
  MOVIES_OK();
  return noErr;
}
