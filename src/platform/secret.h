// Secrets in memory (passwords, share credentials): overwritten before their memory is given
// back, with a call the compiler may not drop as a dead store.
//
// Plain functions without state, safe on any thread.
#pragma once

#include <string.h>  // explicit_bzero

#include <cstddef>
#include <string>

namespace secret {

inline void wipe(void *p, std::size_t n) {
  if (p && n) ::explicit_bzero(p, n);
}

// Overwrites the text and empties the string.
inline void wipe(std::string &s) {
  wipe(s.data(), s.size());
  s.clear();
}

}  // namespace secret
