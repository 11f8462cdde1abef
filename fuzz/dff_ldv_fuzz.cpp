// fuzz-layer: media
// The Leitch driver on arbitrary files through the media-file object: describing, and reads
// of the first frames with their audio. The input follows the two headers ("LEITCH", header
// size 60, and a frame count from byte 0), repeated to past one DV frame when bit 0 of byte
// 1 is set, so that the description and the frame reads are reached.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dff.h"
#include "dff_fuzz_support.h"
#include "qx_dirs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = dff_fuzz::start();
  if (!ready || size < 3) return 0;
  std::string file(180, '\0');
  std::memcpy(file.data(), "LEITCH", 6);
  file[12] = 60;
  file[92] = char(data[0]);
  const std::string body(reinterpret_cast<const char *>(data + 2), size - 2);
  file += body;
  if (data[1] & 1)
    while (file.size() < 320000) file += body;
  const std::string path = dff_fuzz::gDir + "/in.ldv";
  FT_SPEC spec{};
  if (!dff_fuzz::write_all(path, file) || !FT_SPEC_FROM_UNIX_PATH(path.c_str(), &spec)) return 0;
  DFF_DESCRIBE(&spec, 0, nullptr);
  u32 sum = 0;
  DFF_FILE *f = DFF_OPEN(&spec, kDFF_OPEN_SYNC, dff_fuzz::touch, &sum);
  if (f) {
    // The second read is refused while the first frame's audio is outstanding, or follows it.
    for (u64 i = 0; i < 3; ++i) {
      DFF_READ_SAMPLES(f, i, 1, 0, 0, 0);
      if (f->file) QX_FS_FILE_FINISH_IO(f->file);
      if (f->file) QX_FS_FILE_FINISH_IO(f->file);
    }
    DFF_CLOSE(&f, kDFF_CLOSE_NOW);
  }
  dff_fuzz::settle();
  return 0;
}
