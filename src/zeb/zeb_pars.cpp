// The tab-delimited reader and the uudecoder.
#include "zeb_pars.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "qx_core.h"
#include "qx_files_io.h"
#include "qx_mem.h"
#include "zeb_common.h"

// One output of a decode: PARS_DISPOSE closes the file through the write side and frees the
// buffer, so both belong to the parser that lists them.
struct PARS_DECODED_FILE {
  FT_FILEREF *file;
  void *buffer;
};

namespace {

constexpr u8 kCR = 13;
constexpr u8 kLF = 10;
constexpr u8 kTab = 9;

void clear_texts(PARS_CELLS *cells, s16 count) {
  for (s16 i = 0; i < count; ++i) cells[i].text[0] = 0;
}

void add_char(PARS_CELLS *cell, u8 c) {
  // text[0] is the length and the characters start at text[1]. Characters past kPARS_CELL_MAX are
  // dropped, which also keeps the one-byte length from wrapping to 0.
  if (cell->text[0] < kPARS_CELL_MAX) cell->text[++cell->text[0]] = c;
}

// One pass over the file; what the callback sees of a line does not depend on where the
// chunks of the file begin and end.
struct Reader {
  PARS_PARSER *parser;
  PARS_LINE_PROC proc;
  void *user;
  PARS_CELLS *cells;
  s16 count;
  u32 line = 0;
  s16 cell = 0;
  bool skipLF = false;  // the byte after a line end is an LF to pass over
  bool stopped = false;

  // The line is over: hand it on and start the next one.
  void end_line() {
    // The cell index counts from 0, so an empty line still reports one used cell. When the
    // callback returns false the cells stay as they are and the reading loop stops.
    if (!proc(parser, cells, u16(cell + 1), user)) {
      stopped = true;
      return;
    }
    clear_texts(cells, count);
    ++line;
    cell = 0;
    // Set after either line-end byte. CR LF and LF LF therefore count as one end, while CR CR or
    // LF CR count as two. Being a member, the flag survives the edge of a chunk.
    skipLF = true;
  }

  void take(u8 c, bool lastOfFile) {
    if (skipLF) {
      skipLF = false;
      if (c == parser->lineEnd2) {
        // A file that ends on the LF of a CR LF pair has no further line.
        return;
      }
    }
    const bool lineEnd = c == parser->lineEnd1 || c == parser->lineEnd2;
    if (lineEnd || lastOfFile) {
      // The last line may lack a line end; its final byte must be stored before end_line hands the
      // line on, or the callback would miss it.
      if (lastOfFile && !lineEnd) {
        cells[cell].line = line;
        add_char(&cells[cell], c);
      }
      end_line();
      return;
    }
    // The separator is taken from the current cell, so a caller of PARS_FILE_TAB_DELIMITED_X can
    // end each cell on a different character. In the last cell it is only dropped: with two cells,
    // a, Tab, b, Tab, c gives "a" and "bc".
    if (c == cells[cell].separator) {
      if (cell + 1 < count) ++cell;
      return;
    }
    cells[cell].line = line;
    add_char(&cells[cell], c);
  }
};

}  // namespace

PARS_PARSER *PARS_NEW(const FT_SPEC *spec, u32 offsetLow, u32 offsetHigh, PARS_PROGRESS_PROC progress) {
  if (!spec) return nullptr;
  auto *p = static_cast<PARS_PARSER *>(MEM_NEW_PTR(sizeof(PARS_PARSER), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!p) return nullptr;
  if (!FT_R_OPEN_EXTENDED(spec, &p->file, false)) {
    MEM_DISPOSE_PTR(reinterpret_cast<void **>(&p));
    return nullptr;
  }
  // The two halves form one 64-bit offset: high 1 and low 0 start the reader at 4294967296.
  p->start = (u64(offsetHigh) << 32) | offsetLow;
  if (p->start) FT_SET_FPOS(p->file, p->start);
  p->progress = progress;
  p->lineEnd1 = kCR;
  p->lineEnd2 = kLF;
  p->separator = kTab;
  return p;
}

void PARS_DISPOSE(PARS_PARSER **parser) {
  if (!parser || !*parser) return;
  PARS_PARSER *p = *parser;
  *parser = nullptr;
  // The file, the decoded entries and their array are all reached through p, so the parser block
  // itself is freed last.
  if (p->file) FT_R_CLOSE(&p->file);
  for (u32 i = 0; i < p->decodedCount; ++i) {
    if (p->decoded[i].file) FT_W_CLOSE_EXTENDED(&p->decoded[i].file);
    MEM_DISPOSE_PTR(&p->decoded[i].buffer);
  }
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&p->decoded));
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&p));
}

bool PARS_FILE_TAB_DELIMITED_X(PARS_PARSER *parser, PARS_LINE_PROC proc, void *user, PARS_CELLS *cells, s16 count) {
  if (!parser || !parser->file || !proc || !cells || count <= 0) return false;
  const u64 eof = FT_GET_EOF(parser->file);
  // A start at or past the end of the file gives 0, and the call succeeds without a single
  // callback.
  const u64 total = eof > parser->start ? eof - parser->start : 0;
  if (total == 0) return true;
  // Every call seeks to the start again, so the same parser can be read more than once.
  if (!FT_SET_FPOS(parser->file, parser->start)) return false;
  clear_texts(cells, count);
  Reader r{.parser = parser, .proc = proc, .user = user, .cells = cells, .count = count};
  std::vector<u8> chunk(kPARS_CHUNK);
  u64 done = 0;
  while (done < total && !QX_CORE_USER_ABORTED()) {
    // The last piece is cut to what remains: 12000 bytes are read as 5120, 5120 and 1760.
    const u32 n = u32(std::min<u64>(kPARS_CHUNK, total - done));
    if (!FT_R_READOBJ(parser->file, n, chunk.data())) {
      ZEB_LOG("Tab-delimited file could not be read", nullptr, u32(done), -1, kZEB_LOG_GENERAL, nullptr);
      return false;
    }
    const bool lastChunk = done + n == total;
    for (u32 i = 0; i < n && !r.stopped; ++i) {
      r.take(chunk[i], lastChunk && i + 1 == n);
      if (parser->progress) parser->progress(float(total), float(done + i + 1));
    }
    // A stop asked for by the callback also ends in true, as an abort does, so true does not prove
    // that the whole file was seen.
    if (r.stopped) break;
    done += n;
  }
  return true;
}

bool PARS_FILE_TAB_DELIMITED(PARS_PARSER *parser, PARS_LINE_PROC proc, void *user) {
  if (!parser) return false;
  std::vector<PARS_CELLS> cells(kPARS_CELLS);
  for (PARS_CELLS &c : cells) {
    c = PARS_CELLS{};
    // Reader compares against the separator of the cell and not that of the parser, so it has to
    // be copied into each one.
    c.separator = parser->separator;
  }
  return PARS_FILE_TAB_DELIMITED_X(parser, proc, user, cells.data(), s16(cells.size()));
}

// ---- uudecoder ----------------------------------------------------------------------------

namespace {

bool write_out(PARS_UUDECODE *s, const u8 *bytes, u16 count) {
  // The file takes precedence over the sink. With neither, the bytes go nowhere and the result is
  // still true.
  if (count == 0) return true;
  if (s->file) return FT_W_WRITEOBJ(s->file, count, bytes);
  return s->sink ? s->sink(s->sinkUser, bytes, count) : true;
}

// The last `len` characters collected, compared without case.
bool word_ends_with(const PARS_UUDECODE *s, const char *text) {
  // Only the collected characters are lowered, so `text` has to be given in lower case.
  const u8 len = u8(std::strlen(text));
  if (s->word[0] < len) return false;
  const u8 *w = s->word + 1 + s->word[0] - len;
  for (u8 i = 0; i < len; ++i)
    if (std::tolower(w[i]) != text[i]) return false;
  return true;
}

// Collects into the word; a full word keeps its newest characters so a keyword is still
// found after any amount of other text.
void collect(PARS_UUDECODE *s, u8 c, u8 keep) {
  if (s->word[0] >= keep) {
    // Drops the oldest character by moving the others down one place; the length byte at word[0]
    // is not part of the move.
    std::memmove(s->word + 1, s->word + 2, s->word[0] - 1);
    --s->word[0];
  }
  s->word[++s->word[0]] = c;
}

void new_word(PARS_UUDECODE *s) { s->word[0] = 0; }

// One character in the header states; false for an over-long name.
bool header_char(PARS_UUDECODE *s, u8 c) {
  switch (s->state) {
    case kPARS_UU_BEGIN:
      collect(s, c, 5);
      if (word_ends_with(s, "begin")) {
        s->state = kPARS_UU_MODE;
        new_word(s);
      }
      return true;
    case kPARS_UU_MODE:
      collect(s, c, 3);
      // Exactly three characters are held here, so the suffix test is a test for equality. Blanks
      // never arrive, as _PARS_DECODE_UUDECODE skips them in the header states.
      if (s->word[0] == 3) {
        // Files of another mode are passed over until a header that asks for 644.
        s->state = word_ends_with(s, "644") ? kPARS_UU_NAME : kPARS_UU_BEGIN;
        new_word(s);
      }
      return true;
    default:  // the name
      if (c == kCR || c == kLF) {
        // Copies the length byte together with the characters. An empty name leaves the earlier
        // s->name in place.
        if (s->word[0] > 0) std::memcpy(s->name, s->word, s->word[0] + 1u);
        s->state = kPARS_UU_LENGTH;
        new_word(s);
        return true;
      }
      if (s->word[0] >= kPARS_UU_NAME_MAX) {
        s->state = kPARS_UU_BEGIN;
        new_word(s);
        return false;
      }
      s->word[++s->word[0]] = c;
      return true;
  }
}

}  // namespace

bool _PARS_DECODE_ADD_TO_BUFF(PARS_UUDECODE *state, const u8 *bytes, u16 count) {
  if (!state) return false;
  if (count == 0) {
    const bool ok = write_out(state, state->buffer, state->fill);
    state->fill = 0;
    return ok;
  }
  bool ok = true;
  // The buffer goes out before a piece that would overflow it: with 5119 bytes held, 3 more make
  // 5122, so the 5119 are written first and the 3 start a new buffer.
  if (state->fill + count > kPARS_UU_BUFFER) {
    ok = write_out(state, state->buffer, state->fill);
    state->fill = 0;
  }
  // A piece larger than the whole buffer is written directly. The held bytes went out just above,
  // so the order of the output is kept.
  if (count > kPARS_UU_BUFFER) return write_out(state, bytes, count) && ok;
  std::memcpy(state->buffer + state->fill, bytes, count);
  state->fill = u16(state->fill + count);
  return ok;
}

void _PARS_DECODE_ADD_TO_UNPACK_BUFF(PARS_UUDECODE *state, u8 value, bool flush) {
  if (!state) return;
  // The mask keeps six bits, so a backquote (96 - 32 = 64) becomes 0, the same value as a space.
  if (!flush) state->pending[state->pendingCount++] = value & 0x3F;
  if (state->pendingCount < 4 && !flush) return;
  const u8 *v = state->pending;
  // Four 6-bit values become three bytes: 16, 54, 5, 52 give 67, 97, 116, the text "Cat". In a
  // partial group the missing values are 0, because the group is cleared after each use.
  const u8 out[3] = {u8(v[0] << 2 | v[1] >> 4), u8(v[1] << 4 | v[2] >> 2), u8(v[2] << 6 | v[3])};
  u16 n = state->pendingCount == 4 ? 3 : (state->pendingCount >= 2 ? state->pendingCount - 1 : 0);
  // The last group of a line can carry padding. A line of 4 bytes has two groups: the first gives
  // 3 bytes, the second only the 1 still owed.
  if (!flush) n = u16(std::min<s16>(s16(n), std::max<s16>(state->lineBytes, 0)));
  state->lineBytes = s16(state->lineBytes - n);
  _PARS_DECODE_ADD_TO_BUFF(state, out, n);
  state->pendingCount = 0;
  std::memset(state->pending, 0, sizeof state->pending);
}

bool _PARS_DECODE_UUDECODE(void *, s16 event, const u8 *bytes, s16 count, void *, PARS_UUDECODE *state) {
  if (!state) return false;
  // Only the partial group is dropped. Header state, collected word and buffered bytes stay, so a
  // new stream needs a freshly cleared PARS_UUDECODE.
  if (event == kPARS_DECODE_RESET) {
    state->pendingCount = 0;
    std::memset(state->pending, 0, sizeof state->pending);
    return false;
  }
  if (event == kPARS_DECODE_FLUSH) {
    // One 6-bit value alone does not make up a byte, so a partial group is written only from two
    // values on.
    if (state->pendingCount >= 2) _PARS_DECODE_ADD_TO_UNPACK_BUFF(state, 0, true);
    _PARS_DECODE_ADD_TO_BUFF(state, nullptr, 0);
    return false;
  }
  if (event != kPARS_DECODE_BYTES || !bytes) return false;
  bool ended = false;
  for (s16 i = 0; i < count; ++i) {
    const u8 c = bytes[i];
    if (state->state <= kPARS_UU_NAME) {
      if (c == ' ') continue;
      if (!header_char(state, c)) return false;
      continue;
    }
    // Data lines are measured by their length character, so line ends are passed over wherever
    // they appear. Spaces are not skipped here as in the header, since a space stands for the
    // value 0.
    if (c == kCR || c == kLF) continue;
    switch (state->state) {
      case kPARS_UU_LENGTH: {
        const s16 n = (c >= 32 && c < 96) ? s16(c - 32) : 0;
        if (n == 0) {
          state->state = kPARS_UU_END;
          new_word(state);
          ended = true;
          break;
        }
        state->lineBytes = n;
        // Characters come in whole groups of four for every three bytes begun: "M" (77) means 45
        // bytes and 60 characters, a length of 4 means 8 characters.
        state->left = s16(4 * ((n + 2) / 3));
        state->state = kPARS_UU_DATA;
        break;
      }
      case kPARS_UU_DATA:
        _PARS_DECODE_ADD_TO_UNPACK_BUFF(state, u8(c - 32), false);
        if (--state->left <= 0) state->state = kPARS_UU_LENGTH;
        break;
      default:  // the end line
        collect(state, c, 3);
        if (word_ends_with(state, "end")) {
          // Back to searching for a header, so another encoded file may follow in the same stream.
          // Decoded bytes can still sit in the buffer until kPARS_DECODE_FLUSH.
          state->state = kPARS_UU_BEGIN;
          new_word(state);
          ended = true;
        }
        break;
    }
  }
  return ended;
}
