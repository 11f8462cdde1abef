// Fixed-size stored records read from arbitrary bytes: besides not crashing, what one decode
// makes encodes to bytes that decode and encode to the very same bytes, so a record read and
// saved again is stable.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qx_types.h"

template <std::size_t N, class T, void (*Decode)(const u8 *, T *), void (*Encode)(const T *, u8 *)>
void fuzz_round_trip(const u8 *data, std::size_t size) {
  std::vector<u8> in(N, 0), once(N), twice(N);
  std::memcpy(in.data(), data, size < N ? size : N);
  T a{}, b{};
  Decode(in.data(), &a);
  Encode(&a, once.data());
  Decode(once.data(), &b);
  Encode(&b, twice.data());
  if (once != twice) std::abort();
}
