// fuzz-layer: media
// Component names of wrapped output from any movie name (a drop folder's file name): each
// fits 63 characters of its real name (63 bytes of a name with none), ends with its number
// and extension, and none equals another or the movie.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "def_fileformats.h"
#include "dff_wrappers.h"
#include "fs.h"
#include "qx_str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const char *const suffixes[] = {"", "p", "1", "2", "3", "15", ""};
  static const char *const exts[] = {"dv", "dat", "aif", "aif", "aif", "aif", "qtc"};
  constexpr u32 kCount = 7;
  Str255 movie;
  movie[0] = u8(size > 255 ? 255 : size);
  std::memcpy(movie + 1, data, movie[0]);
  Str255 out[kCount];
  _DFF_WRAPPER_COMPONENT_NAMES(movie, suffixes, exts, kCount, out);
  std::string real;
  const bool hasReal = FS_NAME_TO_UNIX(movie, real) == noErr;
  for (u32 i = 0; i < kCount; ++i) {
    if (STR_COMPARE_CASE(out[i], movie) == 0) std::abort();
    std::string name(reinterpret_cast<const char *>(out[i] + 1), out[i][0]);
    if (hasReal && FS_NAME_TO_UNIX(out[i], name) != noErr) std::abort();
    if ((hasReal ? FT_UTF8_CHARACTERS(name) : name.size()) > kDEF_FILEFORMATS_NAME_MAX) std::abort();
    const std::string tail = std::string(suffixes[i]) + "." + exts[i];
    if (name.size() < tail.size() || name.compare(name.size() - tail.size(), tail.size(), tail) != 0) std::abort();
    for (u32 j = 0; j < i; ++j)
      if (STR_COMPARE_CASE(out[i], out[j]) == 0) std::abort();
  }
  return 0;
}
