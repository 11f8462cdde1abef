// fuzz-layer: media
// The raw DV and AIFF drivers on arbitrary files through the media-file object: describe,
// open, read the first frames (raw DV, with their audio and metadata) and close. Byte 0
// picks the kind (bit 0: raw DV) and, for DV, how many times the rest is repeated to make a
// file of whole frames and more (a DV frame is 120000 bytes at least).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dff.h"
#include "dff_fuzz_support.h"
#include "qx_dirs.h"

using dff_fuzz::gDir;
using dff_fuzz::settle;
using dff_fuzz::start;
using dff_fuzz::touch;
using dff_fuzz::write_all;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = start();
  if (!ready || size < 2) return 0;
  const bool dv = data[0] & 1;
  std::string body(reinterpret_cast<const char *>(data + 1), size - 1);
  if (dv) {
    const std::size_t target = std::size_t(data[0] >> 1) % 4 * 144000 + body.size();
    std::string file;
    while (file.size() + body.size() <= target) file += body;
    body = file + body.substr(0, target - file.size());
  }
  const std::string path = gDir + (dv ? "/in.dv" : "/in.aif");
  FT_SPEC spec{};
  if (!write_all(path, body) || !FT_SPEC_FROM_UNIX_PATH(path.c_str(), &spec)) return 0;

  DEF_DATADESCRIPTION d{};
  DFF_DESCRIBE(&spec, 0, &d);
  u32 sum = 0;
  DFF_FILE *f = DFF_OPEN(&spec, kDFF_OPEN_SYNC | (data[0] & 2 ? kDFF_OPEN_READ_ON_WORKER : 0), touch, &sum);
  if (f) {
    for (u64 i = 0; i < 3; ++i) DFF_READ_SAMPLES(f, i, 1 + i % 2, 0, 0, 0);
    if (f->file) QX_FS_FILE_FINISH_IO(f->file);
    DFF_CLOSE(&f, kDFF_CLOSE_NOW);
  }
  settle();
  return 0;
}
