// fuzz-layer: media
// The MPEG parsers on arbitrary bytes: the pack and system header parsers over the input,
// the start-code scanner over every byte, and the section collector fed the input at moving
// offsets with section lengths from its first bytes; then the MPEG driver's open of the
// input as a file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dff.h"
#include "dff_fuzz_support.h"
#include "mpeg_demux.h"
#include "qx_dirs.h"

namespace {

s32 free_sections(MPEG_DEMUX *, s32, u8, u32 length, u8 *data, u32, void *user) {
  auto *sum = static_cast<u32 *>(user);
  for (u32 i = 0; data && i < length; ++i) *sum += data[i];
  return kMPEG_DEMUX_FREE_SECTION;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = dff_fuzz::start();
  if (!ready || size < 6) return 0;
  const u32 n = u32(std::min<size_t>(size, 1u << 20));
  MPEG_INFO info{};
  _MPEG_PARSE_PES_HEADER(&info, data, n);
  _MPEG_PARSE_SYSTEM_HEADER(&info, data, n);
  u32 sum = 0;
  MPEG_DEMUX *m = MPEG_DEMUX_NEW(free_sections, &sum, nullptr);
  if (m) {
    for (u32 i = 0; i < n; ++i) _MPEG_DEMUX_PARSE_DATA_HANDLE_PROGRAM_STREAM(m, data[i]);
    m->state = 0;
    m->remaining = 0;
    for (int i = 0; i < 5; ++i) m->sectionLengths[i] = data[i] % 64;
    for (u32 off = data[5] % 8, rounds = 0; rounds < 64; ++rounds) {
      const u32 took = _MPEG_DEMUX_PARSE_DATA_HANDLE_SECTIONS(m, data, off, n);
      off = took ? off + took : off + 1;
      if (off > n + 2) break;
    }
    MPEG_DEMUX_KILL(m);
  }
  const std::string path = dff_fuzz::gDir + "/in.mpg";
  FT_SPEC spec{};
  if (!dff_fuzz::write_all(path, std::string(reinterpret_cast<const char *>(data), size)) ||
      !FT_SPEC_FROM_UNIX_PATH(path.c_str(), &spec))
    return 0;
  DFF_FILE *f = DFF_OPEN(&spec, kDFF_OPEN_SYNC, dff_fuzz::touch, &sum);
  if (f) {
    DFF_READ_SAMPLES(f, 0, 1, 0, 0, 0);
    if (f->file) QX_FS_FILE_FINISH_IO(f->file);
    DFF_CLOSE(&f, kDFF_CLOSE_NOW);
  }
  dff_fuzz::settle();
  return 0;
}
