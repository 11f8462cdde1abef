// fuzz-layer: platform
// The movie import's readers of outside input: the WAV chunk walk and the DV header, on any
// bytes. A file that imports must give a movie that builds and parses again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "movies.h"
#include "movies_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const MOVIES_READ_AT read = [data, size](u64 at, u8 *buf, u32 n) -> OSErr {
    if (at > size || n > size - at) return eofErr;
    if (n) std::memcpy(buf, data + at, n);
    return noErr;
  };
  MOVIES_WAV_INFO wav;
  if (MOVIES_PARSE_WAV_HEADER(read, size, &wav) == noErr) {
    if (wav.dataOffset + wav.dataBytes > size || wav.dataBytes == 0 || wav.dataBytes % wav.blockAlign) std::abort();
  }
  MOVIES_DV_INFO dv;
  if (MOVIES_PARSE_DV_HEADER(data, size, size, &dv) == noErr) {
    if (dv.frames == 0 || dv.frames * dv.frameBytes > size) std::abort();
  }
  Movie m = nullptr;
  if (MOVIES_IMPORT_BYTES(data, size, "/tmp/imported.wav", newMovieDontResolveDataRefs, &m) == noErr) {
    if (!m || GetMovieTrackCount(m) < 1) std::abort();
    std::vector<u8> moov;
    if (MOVIES_BUILD_MOVIE_ATOM(m, "/tmp/elsewhere.mov", &moov) != noErr) std::abort();
    Movie again = nullptr;
    if (MOVIES_PARSE_FILE_BYTES(moov.data(), moov.size(), nullptr, newMovieDontResolveDataRefs, &again) != noErr)
      std::abort();
    if (GetMovieTrackCount(again) != GetMovieTrackCount(m)) std::abort();
    DisposeMovie(again);
    DisposeMovie(m);
  }
  return 0;
}
