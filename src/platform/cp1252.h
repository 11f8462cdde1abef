// The program-wide 8-bit code page (Windows Latin 1, code page 1252) and its conversions
// to Unicode and UTF-8. Counted strings hold cp1252; UTF-8 appears only at Linux's edges
// (file names, the terminal, the display).
#pragma once

#include <string>
#include <string_view>

#include "qx_types.h"

namespace cp1252 {

// Unicode code point of a cp1252 byte. The five bytes that code page 1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, so every byte
// round-trips.
char32_t to_unicode(u8 b);

// cp1252 byte of a code point; false when the code page cannot hold it.
bool from_unicode(char32_t c, u8 &out);

// cp1252 bytes to UTF-8.
std::string to_utf8(const u8 *text, std::size_t len);
inline std::string to_utf8(ConstStringPtr counted) { return counted ? to_utf8(counted + 1, counted[0]) : std::string(); }

// UTF-8 to cp1252. Code points the code page cannot hold, and malformed UTF-8 bytes,
// become `replacement`; `lossless` (when given) reports whether any did.
std::string from_utf8(std::string_view utf8, char replacement = '?', bool *lossless = nullptr);

// Decode one UTF-8 sequence at s[i]; advances i. Answers false (and consumes one byte) for a
// malformed sequence.
bool decode_utf8(std::string_view s, std::size_t &i, char32_t &out);
void append_utf8(std::string &out, char32_t c);

}  // namespace cp1252
