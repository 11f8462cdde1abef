// The remembered fonts: the memo's text, its stamps and its file.
#include "font_memo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "fs.h"
#include "fs_table.h"

namespace {

constexpr const char *kHEADER = "vexa-relayon fonts 1";
constexpr const char *kEND = "end";
constexpr u64 kMAX_MEMO_BYTES = 4 << 20;  // far beyond any machine's list of families

// The variables fontconfig reads for its configuration, its folders and the language it
// matches for.
constexpr const char *kENVIRONMENT[] = {
    "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
    "XDG_CACHE_HOME", "FC_LANG", "LC_ALL", "LC_CTYPE", "LANG",
};

template <class T>
bool number(std::string_view s, T *out) {
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool flag(std::string_view s, bool *out) {
  if (s != "0" && s != "1") return false;
  *out = s == "1";
  return true;
}

std::string stamp_fields(const FONT_MEMO_STAMP &s) {
  return std::string(s.present ? "1" : "0") + "\t" + std::to_string(s.modifiedNs) + "\t" + std::to_string(s.size);
}

bool parse_stamp(const std::string_view *f, std::string_view path, FONT_MEMO_STAMP *out) {
  return flag(f[0], &out->present) && number(f[1], &out->modifiedNs) && number(f[2], &out->size) &&
         FS_UNESCAPE_FIELD(path, out->path);
}

bool same_stamp(const FONT_MEMO_STAMP &a, const FONT_MEMO_STAMP &b) {
  return a.present == b.present && (!a.present || (a.modifiedNs == b.modifiedNs && a.size == b.size));
}

// One record line of the memo into *memo; false when it is none.
bool parse_line(std::string_view line, FONT_MEMO *memo) {
  std::string_view f[11];
  if (line.starts_with("env\t")) return FS_UNESCAPE_FIELD(line.substr(4), memo->environment);
  if (line.starts_with("family\t")) {
    std::string name;
    if (!FS_UNESCAPE_FIELD(line.substr(7), name)) return false;
    memo->families.push_back(std::move(name));
    return true;
  }
  if (line.starts_with("stamp\t")) {
    FONT_MEMO_STAMP s;
    if (!FS_SPLIT_FIELDS(line.substr(6), f, 4) || !parse_stamp(f, f[3], &s)) return false;
    memo->stamps.push_back(std::move(s));
    return true;
  }
  if (line.starts_with("file\t")) {
    FONT_MEMO_FILE file;
    bool bold = false, italic = false;
    std::string family;
    // bold, italic, found, index, weight, slant, the file's stamp (3), family, path
    if (!FS_SPLIT_FIELDS(line.substr(5), f, 11) || !flag(f[0], &bold) || !flag(f[1], &italic) ||
        !flag(f[2], &file.found) || !number(f[3], &file.index) || !number(f[4], &file.weight) ||
        !number(f[5], &file.slant) || !parse_stamp(f + 6, f[10], &file.stamp) || !FS_UNESCAPE_FIELD(f[9], family))
      return false;
    file.path = file.stamp.path;
    return memo->files.emplace(FONT_MEMO_KEY{family, bold, italic}, std::move(file)).second;
  }
  return false;
}

}  // namespace

std::string FONT_MEMO_ENVIRONMENT(int fontconfigVersion) {
  std::string out = "fontconfig " + std::to_string(fontconfigVersion);
  for (const char *name : kENVIRONMENT) {
    const char *v = std::getenv(name);
    out += std::string(";") + name + (v ? "=" + std::string(v) : std::string());
  }
  return out;
}

FONT_MEMO_STAMP FONT_MEMO_STAMP_OF(const std::string &path) {
  FONT_MEMO_STAMP s;
  s.path = path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.present = true;
  s.modifiedNs = s64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.size = u64(st.st_size);
  return s;
}

std::string FONT_MEMO_FORMAT(const FONT_MEMO &memo) {
  std::string out = std::string(kHEADER) + "\n";
  out += "env\t" + FS_ESCAPE_FIELD(memo.environment) + "\n";
  for (const FONT_MEMO_STAMP &s : memo.stamps) out += "stamp\t" + stamp_fields(s) + "\t" + FS_ESCAPE_FIELD(s.path) + "\n";
  for (const std::string &f : memo.families) out += "family\t" + FS_ESCAPE_FIELD(f) + "\n";
  for (const auto &[key, file] : memo.files) {
    const auto &[family, bold, italic] = key;
    out += std::string("file\t") + (bold ? "1" : "0") + "\t" + (italic ? "1" : "0") + "\t" + (file.found ? "1" : "0") +
           "\t" + std::to_string(file.index) + "\t" + std::to_string(file.weight) + "\t" + std::to_string(file.slant) +
           "\t" + stamp_fields(file.stamp) + "\t" + FS_ESCAPE_FIELD(family) + "\t" + FS_ESCAPE_FIELD(file.path) + "\n";
  }
  return out + kEND + "\n";
}

bool FONT_MEMO_PARSE(const std::string &text, FONT_MEMO *memo) {
  *memo = FONT_MEMO{};
  std::size_t pos = 0;
  std::string_view line;
  if (!FS_NEXT_LINE(text, pos, line) || line != kHEADER) return false;
  while (FS_NEXT_LINE(text, pos, line)) {
    if (line == kEND) return pos == text.size() && !memo->environment.empty();
    if (!parse_line(line, memo)) return false;
  }
  return false;  // cut before its end line
}

bool FONT_MEMO_CURRENT(const FONT_MEMO &memo, const std::string &environment) {
  if (memo.environment != environment) return false;
  for (const FONT_MEMO_STAMP &s : memo.stamps)
    if (!same_stamp(s, FONT_MEMO_STAMP_OF(s.path))) return false;
  for (const auto &[key, file] : memo.files)
    if (!file.path.empty() && !same_stamp(file.stamp, FONT_MEMO_STAMP_OF(file.path))) return false;
  return true;
}

bool FONT_MEMO_READ(const std::string &path, FONT_MEMO *memo) {
  // Read to its end rather than into a buffer of the largest size: this runs at every start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && u64(st.st_size) <= kMAX_MEMO_BYTES) text.reserve(size_t(st.st_size));
  const int err = FS_READ_TO_END(fd, text);
  ::close(fd);
  return err == 0 && text.size() <= kMAX_MEMO_BYTES && FONT_MEMO_PARSE(text, memo);
}

bool FONT_MEMO_WRITE(const std::string &path, const FONT_MEMO &memo) {
  const std::string folder = FS_PATH_FOLDER(path);
  // The folder and its parent (~/.cache itself may be missing on a fresh account).
  const std::string parent = FS_PATH_FOLDER(folder);
  FS_MAKE_FOLDER(parent.c_str(), 0700);
  FS_MAKE_FOLDER(folder.c_str(), 0700);
  // Not flushed to disk: a memo cut by a crash is refused whole when read, and the start
  // then asks fontconfig as it would without one (a flush cost a first start milliseconds
  // for each family and style it drew).
  FS_REPLACE_OPTIONS options;
  options.flush = false;
  return FS_REPLACE_FILE_WITH(folder, FS_PATH_NAME(path), FONT_MEMO_FORMAT(memo), 0644, false, options) == 0;
}
