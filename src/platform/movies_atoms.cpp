// Bounded atom reader.
#include "movies_atoms.h"

// Walks the sibling atoms of a byte range: each step decodes one header, checks that the atom fits
// in what is left of the parent, and moves past it. Children are read through a new reader over
// the payload, and an error stops a reader for good.
bool MOVIES_ATOM_HEADER(const u8 *p, u64 n, u64 left, MOVIES_ATOM *out) {
  if (n < 8 || left < 8) return false;
  u64 size = bytes::get_u32_be(p);
  out->type = bytes::get_u32_be(p + 4);
  out->header = 8;
  if (size == 1) {
    if (n < 16 || left < 16) return false;
    size = bytes::get_u64_be(p + 8);
    out->header = 16;
  } else if (size == 0) {
    size = left;
  }
  if (size < out->header || size > left) return false;
  out->size = size;
  return true;
}

bool MOVIES_ATOM_READER::next(MOVIES_ATOM *out) {
  if (error_ || !data_) return false;
  u64 left = size_ - pos_;
  if (left < 8) {
    // Trailing padding (a 32-bit zero closes some user data lists).
    pos_ = size_;
    return false;
  }
  MOVIES_ATOM a{};
  if (!MOVIES_ATOM_HEADER(data_ + pos_, left, left, &a)) {
    error_ = true;
    return false;
  }
  a.offset = pos_;
  a.payload = data_ + pos_ + a.header;
  a.payloadSize = a.size - a.header;
  pos_ += a.size;
  *out = a;
  return true;
}

MOVIES_ATOM_READER MOVIES_ATOM_READER::child(const MOVIES_ATOM &a) const {
  if (depth_ + 1 > kMOVIES_ATOM_MAX_DEPTH) {
    MOVIES_ATOM_READER r;
    r.error_ = true;
    return r;
  }
  return MOVIES_ATOM_READER(a.payload, a.payloadSize, depth_ + 1);
}

bool MOVIES_ATOM_FIND(const MOVIES_ATOM_READER &parent, u32 type, MOVIES_ATOM *out) {
  // The copy leaves the caller's position alone, but the search starts from where that position
  // stands, so atoms already passed are not found.
  MOVIES_ATOM_READER r = parent;
  MOVIES_ATOM a;
  while (r.next(&a)) {
    if (a.type == type) {
      *out = a;
      return true;
    }
  }
  return false;
}
