// fuzz-layer: platform
// The movie toolbox's readers of outside input: the atom reader over every container, the
// movie atom parser, sample descriptions and alias records. A movie that parses must build
// again and parse again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "movies.h"
#include "movies_atoms.h"
#include "movies_desc.h"
#include "movies_internal.h"

namespace {

// Any payload of 8 bytes or more, enough for an atom header, is walked as a container whatever the
// atom's type. The same payload then goes to all three description decoders, so each must refuse
// bytes meant for another.
void walk(const MOVIES_ATOM_READER &r0) {
  // next() moves the reader on, so the walk uses a copy and leaves the caller's untouched.
  MOVIES_ATOM_READER r = r0;
  MOVIES_ATOM a;
  while (r.next(&a)) {
    if (a.payloadSize >= 8) walk(r.child(a));
    ImageDescription id;
    SoundDescription sd;
    TimeCodeDescription td;
    MOVIES_IMAGE_DESC_DECODE(a.payload, std::size_t(a.payloadSize), &id);
    MOVIES_SOUND_DESC_DECODE(a.payload, std::size_t(a.payloadSize), &sd);
    MOVIES_TIMECODE_DESC_DECODE(a.payload, std::size_t(a.payloadSize), &td);
  }
}

// Asks a parsed movie the questions a player would, dropping the answers; only a crash or a hang
// counts here. Toolbox indices start at 1.
void query(Movie m) {
  for (s32 i = 1; i <= GetMovieTrackCount(m); ++i) {
    Track t = GetMovieIndTrack(m, i);
    Media md = GetTrackMedia(t);
    TrackTimeToMediaTime(0, t);
    TrackTimeToMediaTime(GetTrackDuration(t) / 2, t);
    if (!md) continue;
    TimeValue d = GetMediaDuration(md);
    // A duration of 90 asks at 0, 30 and 89; a duration of 0 asks at 0, 0 and -1, so a time before
    // the start is tried too.
    for (TimeValue at : {TimeValue(0), TimeValue(d / 3), TimeValue(d - 1)}) {
      s64 off;
      u32 size;
      s32 n;
      GetMediaSampleReference(md, &off, &size, at, nullptr, nullptr, nullptr, 0, &n, nullptr);
    }
    // At most four descriptions are read, however many the media counts.
    for (s32 k = 1; k <= GetMediaSampleDescriptionCount(md) && k <= 4; ++k) {
      Handle h = NewHandle(0);
      GetMediaSampleDescription(md, k, h);
      SoundDescription sd;
      if (MOVIES_SOUND_DESC_DECODE(h, &sd)) {
        AudioChannelLayout l;
        QTSoundDescriptionGetProperty(h, kQTPropertyClass_SoundDescription,
                                      kQTSoundDescriptionPropertyID_ChannelLayout, sizeof l, &l, nullptr);
      }
      DisposeHandle(h);
    }
    s16 refs = 0;
    GetMediaDataRefCount(md, &refs);
    for (s16 k = 1; k <= refs && k <= 4; ++k) {
      // GetMediaDataRef hands back a copy that the caller owns, so it is disposed of for every
      // type, alias or not.
      Handle h = nullptr;
      OSType type = 0;
      if (GetMediaDataRef(md, k, &h, &type, nullptr) == noErr && type == AliasDataHandlerSubType) {
        HFSUniStr255 name;
        std::string path;
        FSCopyAliasInfo(h, &name, nullptr, &path, nullptr, nullptr);
      }
      DisposeHandle(h);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  walk(MOVIES_ATOM_READER(data, size));

  Movie m = nullptr;
  // With this flag the parser doesn't go looking for the files that the data references name.
  if (MOVIES_PARSE_FILE_BYTES(data, size, nullptr, newMovieDontResolveDataRefs, &m) == noErr) {
    query(m);
    std::vector<u8> moov;
    if (MOVIES_BUILD_MOVIE_ATOM(m, nullptr, &moov) != noErr) std::abort();
    Movie again = nullptr;
    if (MOVIES_PARSE_FILE_BYTES(moov.data(), moov.size(), nullptr, newMovieDontResolveDataRefs, &again) != noErr)
      std::abort();
    // The rebuilt movie may have fewer tracks than the first, but never more.
    if (GetMovieTrackCount(again) > GetMovieTrackCount(m)) std::abort();
    DisposeMovie(again);
    DisposeMovie(m);
  }

  // The same bytes as an alias record.
  Handle h = nullptr;
  if (PtrToHand(data, &h, s64(size)) == noErr) {
    HFSUniStr255 name, volume;
    std::string path;
    u32 which;
    FSAliasInfo info;
    FSCopyAliasInfo(h, &name, &volume, &path, &which, &info);
    DisposeHandle(h);
    // As a movie stores it: the same bytes but for the two levels.
    const std::vector<u8> stored = MOVIES_ALIAS_FOR_MOVIE(data, size, "/tmp/movie.mov");
    if (stored.size() != size) std::abort();
    // Only bytes 130 to 133 may differ, so a record of 130 bytes or fewer must come back
    // unchanged.
    for (std::size_t i = 0; i < size; ++i)
      if (stored[i] != data[i] && (i < 130 || i > 133)) std::abort();
  }
  return 0;
}
