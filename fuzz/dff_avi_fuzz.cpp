// fuzz-layer: media
// The AVI driver on arbitrary files through the media-file object: the RIFF walk, the index,
// the first DV frame's description, and reads of the first frames with both selectors. Byte
// 0 bit 0 pads the file with the input repeated to past 144000 bytes, so that index entries
// can name whole frames.
#include <cstddef>
#include <cstdint>
#include <string>

#include "def_dataformats.h"
#include "dff.h"
#include "dff_fuzz_support.h"
#include "qx_dirs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = dff_fuzz::start();
  if (!ready || size < 2) return 0;
  std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
  if (data[0] & 1)
    while (body.size() < 150000) body.append(reinterpret_cast<const char *>(data + 1), size - 1);
  const std::string path = dff_fuzz::gDir + "/in.avi";
  FT_SPEC spec{};
  if (!dff_fuzz::write_all(path, body) || !FT_SPEC_FROM_UNIX_PATH(path.c_str(), &spec)) return 0;

  DEF_DATADESCRIPTION d{};
  DFF_DESCRIBE(&spec, 0, &d);
  u32 sum = 0;
  DFF_FILE *f = DFF_OPEN(&spec, kDFF_OPEN_SYNC, dff_fuzz::touch, &sum);
  if (f) {
    for (u64 i = 0; i < 3; ++i) DFF_READ_SAMPLES(f, i, 1, 0, i == 2 ? 3 : 1, kDEF_DF_DV);
    if (f->file) QX_FS_FILE_FINISH_IO(f->file);
    DFF_CLOSE(&f, kDFF_CLOSE_NOW);
  }
  dff_fuzz::settle();
  return 0;
}
