// File URLs of POSIX paths.
#include "file_url.h"

namespace {

// Converts absolute POSIX paths to file URLs and back, singly or as the lines of a URI list.
// Encoding works byte by byte, so UTF-8 names need no decoding; the way back strips scheme, host,
// query and fragment before it resolves the escapes. The list calls loop over the single
// conversions and drop what those refuse, so a result can be shorter than its input. The character
// tests are plain ASCII comparisons and do not depend on the locale.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds the case of s alone, so the prefix must be given in lower case.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (a != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string FILE_URL_FROM_PATH(std::string_view path) {
  if (path.empty() || path[0] != '/') return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  out.reserve(out.size() + path.size() * 3);
  // The byte is taken as unsigned so that c >> 4 stays within 0..15: 0xE9 becomes "%E9", where a
  // negative char would index before kHex.
  for (unsigned char c : path) {
    if (c == '/' || unreserved(c)) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Writes *path on success only; each refusal leaves it as it was.
bool FILE_URL_TO_PATH(std::string_view url, std::string *path) {
  if (!starts_with_nocase(url, "file:")) return false;
  std::string_view rest = url.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view host = rest.substr(0, slash);
    // The length test turns the prefix test into equality, so a longer host that merely begins
    // with "localhost" is refused.
    if (!host.empty() && !(host.size() == 9 && starts_with_nocase(host, "localhost"))) return false;
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest[0] != '/') return false;
  // A query or fragment is no part of a file's name (an encoded '#' or '?' is).
  if (size_t end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
  std::string out;
  out.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      out.push_back(rest[i]);
      continue;
    }
    // Both digits must lie inside the text: "%41" at its end passes, "%4" does not.
    if (i + 2 >= rest.size()) return false;
    int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return false;
    char c = char(hi * 16 + lo);
    if (c == '\0' || c == '/') return false;  // would change where the path leads
    out.push_back(c);
    // Skips the two digits; the loop's own step passes the '%'.
    i += 2;
  }
  *path = std::move(out);
  return true;
}

std::vector<std::string> FILE_URL_LIST_PATHS(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    size_t end = list.find('\n');
    // On a last line without a newline, end is npos and substr takes all that is left.
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    std::string path;
    if (FILE_URL_TO_PATH(line, &path)) out.push_back(std::move(path));
  }
  return out;
}

std::string FILE_URL_LIST_OF(const std::vector<std::string> &paths) {
  std::string out;
  for (const std::string &p : paths) {
    std::string url = FILE_URL_FROM_PATH(p);
    // A relative or empty path is skipped here, as it would otherwise put a blank line into the
    // list.
    if (url.empty()) continue;
    out += url;
    out += "\r\n";
  }
  return out;
}
