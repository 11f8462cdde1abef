// Atoms of movie files: a bounded reader and big-endian builders.
//
// An atom is a big-endian 32-bit size (the whole atom, header included) and a four-character
// type; size 1 means a 64-bit size follows the type, size 0 means the atom runs to the end of
// its parent. The reader never reads past its parent: an atom whose size does not fit, or a
// size below its header, is an error, and nesting deeper than kMOVIES_ATOM_MAX_DEPTH is
// refused. Fewer than 8 bytes left at the end of a parent are taken as padding.
#pragma once

#include <cstddef>
#include <vector>

#include "bytes.h"
#include "qx_types.h"

constexpr int kMOVIES_ATOM_MAX_DEPTH = 16;

struct MOVIES_ATOM {
  u32 type;
  u64 offset;       // of the header, from the start of the reader's bytes
  u64 size;         // the whole atom
  u32 header;       // 8, or 16 with a 64-bit size
  const u8 *payload;
  u64 payloadSize;
};

class MOVIES_ATOM_READER {
 public:
  MOVIES_ATOM_READER() = default;
  MOVIES_ATOM_READER(const u8 *data, u64 size, int depth = 0) : data_(data), size_(data ? size : 0), depth_(depth) {}

  // The next atom; false at the end or on an error (then error() is true).
  bool next(MOVIES_ATOM *out);
  bool error() const { return error_; }
  // A reader over an atom's payload, one level deeper; a failed empty reader past the
  // nesting limit.
  MOVIES_ATOM_READER child(const MOVIES_ATOM &a) const;
  int depth() const { return depth_; }

 private:
  const u8 *data_ = nullptr;
  u64 size_ = 0;
  u64 pos_ = 0;
  int depth_ = 0;
  bool error_ = false;
};

// Reads one atom header at p (n bytes available from p, `left` bytes until the parent
// ends, left >= n): fills type, size and header. size 0 becomes `left`. False when the
// header is incomplete or the size does not fit.
bool MOVIES_ATOM_HEADER(const u8 *p, u64 n, u64 left, MOVIES_ATOM *out);

// Finds the first child of the given type; false when there is none (or on an error).
bool MOVIES_ATOM_FIND(const MOVIES_ATOM_READER &parent, u32 type, MOVIES_ATOM *out);

// Builds atoms into a growing buffer: begin() writes a header whose size end() patches.
class MOVIES_ATOM_WRITER : public bytes::Writer {
 public:
  // Starts an atom; answers the offset of its header.
  std::size_t begin(u32 type) {
    std::size_t at = size();
    u32_be(0);
    u32_be(type);
    return at;
  }
  // Starts a full atom (version and 24-bit flags follow the header).
  std::size_t begin_full(u32 type, u8 version, u32 flags) {
    std::size_t at = begin(type);
    u8_(version);
    u24_be(flags);
    return at;
  }
  // Ends the atom started at `at`; false (and the writer failed) when it is larger than a
  // 32-bit size can say.
  bool end(std::size_t at) {
    u64 n = size() - at;
    if (n > 0xFFFFFFFFu) {
      too_big_ = true;
      return false;
    }
    patch_u32_be(at, u32(n));
    return true;
  }
  bool failed() const { return too_big_ || !ok(); }

 private:
  bool too_big_ = false;
};
