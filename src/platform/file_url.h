// File URLs of POSIX paths ("file:///a/b%20c"), as drags and the desktop's file drops carry
// them: every byte of a segment outside the unreserved set is percent-encoded, so spaces,
// '#', '?', '%' and a ':' (a '/' of the platform's own names) survive the round trip.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// An absolute path becomes "file://" followed by its encoded segments; a relative or empty
// path gives an empty text.
std::string FILE_URL_FROM_PATH(std::string_view path);
// The path of a "file:" URL with an empty host, "localhost" or no authority at all; false
// for other schemes and hosts, a bad escape, an encoded NUL or '/' inside a segment, or a
// path that is not absolute.
bool FILE_URL_TO_PATH(std::string_view url, std::string *path);
// The paths of a text/uri-list (lines ended by CR LF or LF, '#' lines are comments); the URLs
// that are not local files are left out.
std::vector<std::string> FILE_URL_LIST_PATHS(std::string_view list);
// The text/uri-list of paths, each line ended by CR LF.
std::string FILE_URL_LIST_OF(const std::vector<std::string> &paths);
