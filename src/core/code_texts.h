// The small tables that give a code its text (error texts, track kinds, usages, key names):
// one row type and the one lookup they share, so each table is its rows and nothing else.
// Header-only and stateless: any thread may call it.
#pragma once

#include <cstddef>
#include <type_traits>

namespace code_texts {

template <class Code>
struct Row {
  Code code;
  const char *text;
};

// The text of the code's row, or `otherwise` when no row has the code.
template <class Code, std::size_t N>
const char *find(const Row<Code> (&table)[N], std::type_identity_t<Code> code, const char *otherwise = nullptr) {
  for (const Row<Code> &r : table)
    if (r.code == code) return r.text;
  return otherwise;
}

}  // namespace code_texts
