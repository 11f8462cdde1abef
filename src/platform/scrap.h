// Scrap stand-in: the clipboard of the program, as flavours (four-character types) of bytes.
//
// Every flavour is kept in the process. While the X11 back end is open the text flavour is
// also the desktop's CLIPBOARD selection: 'TEXT' (the program's code page, CR line ends) is
// offered to other clients as UTF-8 with LF line ends, and when another client owns the
// clipboard its text is read back the other way; the program's own flavours then no longer
// count (the user copied something else). Headless, the process scrap stands alone.
//
// Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qx_types.h"

constexpr u32 kSCRAP_FLAVOR_TEXT = FOURCC("TEXT");

// Empties the clipboard (and takes the desktop's clipboard, holding nothing).
void SCRAP_CLEAR();
bool SCRAP_HAS(u32 flavor);
// The flavour's bytes; false when the clipboard holds none.
bool SCRAP_GET(u32 flavor, std::vector<u8> *out);
// Adds the flavour, replacing its earlier bytes; the other flavours stay.
void SCRAP_PUT(u32 flavor, const void *data, std::size_t size);

// The conversions of the text flavour (tests read them).
std::vector<u8> SCRAP_TEXT_FROM_UTF8(std::string_view utf8);
std::string SCRAP_TEXT_TO_UTF8(const u8 *text, std::size_t size);
