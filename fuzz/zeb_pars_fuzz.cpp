// fuzz-layer: zeb
// A text file handed to the import: the tab reader gives lines of 1 to 40 cells of at most 255
// characters, the same lines a reading of the whole file in one piece gives (so the chunk
// edges never show), and the uudecoder takes the same bytes without writing more than they
// can carry.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs.h"
#include "qx_dirs.h"
#include "qx_files_io.h"
#include "zeb_pars.h"

namespace {

using Lines = std::vector<std::vector<std::string>>;

bool collect(PARS_PARSER *, PARS_CELLS *cells, u16 used, void *user) {
  if (used == 0 || used > kPARS_CELLS) std::abort();
  std::vector<std::string> line;
  for (u16 i = 0; i < used; ++i) {
    if (cells[i].text[0] > kPARS_CELL_MAX) std::abort();
    line.emplace_back(reinterpret_cast<const char *>(cells[i].text + 1), cells[i].text[0]);
  }
  static_cast<Lines *>(user)->push_back(line);
  return true;
}

// The reader's rules over the whole file at once.
Lines whole(const uint8_t *d, size_t n) {
  Lines out;
  std::vector<std::string> cells(1);
  bool skipLF = false;
  auto add = [&](char c) {
    if (cells.back().size() < kPARS_CELL_MAX) cells.back() += c;
  };
  for (size_t i = 0; i < n; ++i) {
    const char c = char(d[i]);
    if (skipLF) {
      skipLF = false;
      if (c == '\n') continue;
    }
    const bool end = c == '\r' || c == '\n';
    if (end || i + 1 == n) {
      if (!end) add(c);
      out.push_back(cells);
      cells.assign(1, std::string());
      skipLF = true;
    } else if (c == '\t') {
      if (cells.size() < kPARS_CELLS) cells.emplace_back();
    } else {
      add(c);
    }
  }
  return out;
}

std::string folder() {
  // In the working folder (the build tree's), not the shared temporary one.
  static std::string made;
  std::string here;
  if (made.empty() && (FS_WORKING_FOLDER(&here) != 0 || FS_MAKE_PRIVATE_FOLDER(here.c_str(), "zeb-pars-fuzz-", &made) != 0))
    std::abort();
  return made;
}

bool sink(void *user, const u8 *, u16 n) {
  *static_cast<size_t *>(user) += n;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > (1u << 16)) return 0;
  const std::string path = folder() + "/in.txt";
  FT_SPEC spec;
  if (!FT_SPEC_FROM_UNIX_PATH(path.c_str(), &spec)) std::abort();
  FT_FILEREF *out = nullptr;
  if (!FT_W_OPEN_EXTENDED(&spec, FOURCC("ttxt"), FOURCC("TEXT"), &out, false, false)) std::abort();
  if (size && !FT_W_WRITEOBJ(out, u32(size), data)) std::abort();
  if (!FT_W_CLOSE_EXTENDED(&out)) std::abort();

  PARS_PARSER *p = PARS_NEW(&spec, 0, 0, nullptr);
  if (!p) std::abort();
  Lines lines;
  if (!PARS_FILE_TAB_DELIMITED(p, collect, &lines)) std::abort();
  PARS_DISPOSE(&p);
  if (lines != whole(data, size)) std::abort();

  PARS_UUDECODE state{};
  size_t written = 0;
  state.sink = sink;
  state.sinkUser = &written;
  for (size_t at = 0; at < size; at += 1000) {
    const size_t n = size - at < 1000 ? size - at : 1000;
    _PARS_DECODE_UUDECODE(nullptr, kPARS_DECODE_BYTES, data + at, s16(n), nullptr, &state);
  }
  _PARS_DECODE_UUDECODE(nullptr, kPARS_DECODE_FLUSH, nullptr, 0, nullptr, &state);
  if (written > size) std::abort();
  return 0;
}
