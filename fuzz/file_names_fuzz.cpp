// fuzz-layer: core
// Names from disk and from stored records. A disk name must map to a counted name and back to
// exactly the same bytes; any counted name either maps to one valid path component or is
// refused; the repairs always leave one safe component; stored specs decode within bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs.h"
#include "qx_dirs.h"
#include "qx_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view disk(reinterpret_cast<const char *>(data), size);
  u8 counted[256];
  if (FS_NAME_FROM_UNIX(disk, counted) == noErr) {
    if (!FS_UNIX_NAME_IS_VALID(disk)) std::abort();
    std::string back;
    if (FS_NAME_TO_UNIX(counted, back) != noErr || back != disk) std::abort();
  }

  u8 name[256];
  name[0] = u8(size > 255 ? 255 : size);
  std::memcpy(name + 1, data, name[0]);
  std::string out;
  if (FS_NAME_TO_UNIX(name, out) == noErr && !FS_UNIX_NAME_IS_VALID(out)) std::abort();

  u8 fixed[256];
  std::memcpy(fixed, name, sizeof fixed);
  FT_FIX_FILENAME(fixed);
  if (fixed[0] && (FS_NAME_TO_UNIX(fixed, out) != noErr || !FS_UNIX_NAME_IS_VALID(out))) std::abort();
  std::memcpy(fixed, name, sizeof fixed);
  FT_FIKS_FILENAME(fixed);
  FT_EXT2OSType(name);
  u8 ext[33];
  FT_GET_FILENAME_EXTENSION(name, ext);
  if (ext[0] > 32) std::abort();
  std::memcpy(fixed, name, sizeof fixed);
  FT_FIX_FILE_EXTENSION(fixed, size >= 4 ? (u32(data[0]) << 24 | u32(data[1]) << 16 | u32(data[2]) << 8 | data[3])
                                         : FOURCC("MooV"));

  if (size >= kFT_SPEC_EXT_SIZE) {
    FT_SPEC_EXT e;
    FT_SPEC_EXT_DECODE(data, &e, data[0] & 1);
    if (e.spec.path[sizeof e.spec.path - 1] != 0 || std::strlen(e.spec.path) > 259) std::abort();
    for (const u8 *f : {e.volume_name, e.server_name, e.zone_name, e.user_name, e.password, e.server_volume})
      if (f[0] > 32) std::abort();
    u8 again[kFT_SPEC_EXT_SIZE];
    FT_SPEC_EXT_ENCODE(&e, again, data[0] & 1);
    for (int i = 654; i < 687; ++i)
      if (again[i]) std::abort();
  }
  return 0;
}
