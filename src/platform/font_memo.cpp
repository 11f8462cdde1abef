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

// Turns two memos, the fonts found and the advances measured, into tab-separated text and back,
// and tells whether a memo still fits the machine. Each text is a header line, records and an end
// line; a parse refuses the whole text on the first line it does not accept. Reading and judging
// are separate: a caller parses first, then asks the matching CURRENT call, which compares an
// environment string and fresh file stamps. The format and parse functions must agree on prefixes
// and field order, so a change to one needs the same change in the other.
constexpr const char *kHEADER = "vexa-relayon fonts 1";
constexpr const char *kADVANCES_HEADER = "vexa-relayon advances 1";
// Written last and required when reading, so that a text cut short is told from a whole one.
constexpr const char *kEND = "end";
constexpr u64 kMAX_MEMO_BYTES = 4 << 20;  // far beyond any machine's list of families

// The variables fontconfig reads for its configuration, its folders and the language it
// matches for.
constexpr const char *kENVIRONMENT[] = {
    "FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
    "XDG_CACHE_HOME", "FC_LANG", "LC_ALL", "LC_CTYPE", "LANG",
};

// The whole field must be one number in the range of T: "12x" fails because the end is not
// reached, and 70000 fails for an s16. After a failure *out may already have changed, as "12x"
// stores 12, so callers drop the record.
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

// The path is left to the caller because file and face records put the family between these three
// fields and the path.
std::string stamp_fields(const FONT_MEMO_STAMP &s) {
  return std::string(s.present ? "1" : "0") + "\t" + std::to_string(s.modifiedNs) + "\t" + std::to_string(s.size);
}

// Takes the three fields stamp_fields writes, from f[0] to f[2], and the path from wherever the
// record keeps it.
bool parse_stamp(const std::string_view *f, std::string_view path, FONT_MEMO_STAMP *out) {
  return flag(f[0], &out->present) && number(f[1], &out->modifiedNs) && number(f[2], &out->size) &&
         FS_UNESCAPE_FIELD(path, out->path);
}

// Two absent files are equal whatever their times and sizes say. The paths are not compared, so
// the caller must pass stamps of the same file.
bool same_stamp(const FONT_MEMO_STAMP &a, const FONT_MEMO_STAMP &b) {
  return a.present == b.present && (!a.present || (a.modifiedNs == b.modifiedNs && a.size == b.size));
}

// One record line of the memo into *memo; false when it is none.
bool parse_line(std::string_view line, FONT_MEMO *memo) {
  // Sized for the file record, the longest at 11 fields; a stamp record uses the first 4.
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
    // A file's path is written once per line and kept in two places, in the stamp and in the
    // record itself.
    file.path = file.stamp.path;
    // The insertion fails when the same family, bold and italic came before, so a repeated key
    // makes the whole memo refused.
    return memo->files.emplace(FONT_MEMO_KEY{family, bold, italic}, std::move(file)).second;
  }
  return false;
}

// A file's whole text into *text; false when it cannot be read or is beyond any memo's size.
bool read_text(const std::string &path, std::string *text) {
  // Read to its end rather than into a buffer of the largest size: this runs at every start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Only a hint that saves regrowing the string. If fstat fails or the file grows meanwhile, the
  // read still goes to the end, and the size test after it decides.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && u64(st.st_size) <= kMAX_MEMO_BYTES) text->reserve(size_t(st.st_size));
  const int err = FS_READ_TO_END(fd, *text);
  ::close(fd);
  return err == 0 && text->size() <= kMAX_MEMO_BYTES;
}

bool write_text(const std::string &path, const std::string &text) {
  const std::string folder = FS_PATH_FOLDER(path);
  // The folder and its parent (~/.cache itself may be missing on a fresh account).
  const std::string parent = FS_PATH_FOLDER(folder);
  // The parent comes first, as the folder is made inside it. Neither result is looked at: the
  // answer comes from the file replacement alone.
  FS_MAKE_FOLDER(parent.c_str(), 0700);
  FS_MAKE_FOLDER(folder.c_str(), 0700);
  // Not flushed to disk: a memo cut by a crash is refused whole when read, and the start
  // then asks fontconfig as it would without one (a flush cost a first start milliseconds
  // for each family and style it drew).
  FS_REPLACE_OPTIONS options;
  options.flush = false;
  return FS_REPLACE_FILE_WITH(folder, FS_PATH_NAME(path), text, 0644, false, options) == 0;
}

// The advances of one target: "code=advance" for each character measured, comma-separated.
std::string advances_field(const std::array<s16, 256> &a) {
  // A negative advance means not measured and is left out, while 0 is kept. With 7 for code 65, 0
  // for code 66 and the rest negative the field is "65=7,66=0"; with nothing measured it is empty,
  // which parse_advances accepts.
  std::string out;
  for (int c = 0; c < 256; ++c)
    if (a[size_t(c)] >= 0) out += (out.empty() ? "" : ",") + std::to_string(c) + "=" + std::to_string(a[size_t(c)]);
  return out;
}

// Needs *out filled with negative values beforehand: an entry of 0 or more counts as already read,
// and its code is refused as a duplicate.
bool parse_advances(std::string_view s, std::array<s16, 256> *out) {
  while (!s.empty()) {
    // The '=' is searched in all of s, so an item lacking one can find that of a later item. In
    // "65,66=7" the comma is at 2 and the '=' at 5, past the end of the item "65", so the text is
    // refused; npos is caught by the same test.
    const size_t comma = s.find(','), eq = s.find('=');
    const std::string_view item = s.substr(0, comma);
    int code = 0;
    s16 advance = 0;
    if (eq >= item.size() || !number(item.substr(0, eq), &code) || !number(item.substr(eq + 1), &advance) ||
        code < 0 || code > 255 || advance < 0 || (*out)[size_t(code)] >= 0)
      return false;
    (*out)[size_t(code)] = advance;
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
    if (s.empty()) return false;  // a trailing comma
  }
  return true;
}

bool parse_face_line(std::string_view line, FONT_MEMO_ADVANCES *memo) {
  // 17 fields: 6 for style to slant, 3 for the stamp, 4 measures, 2 advance lists, then family and
  // path.
  std::string_view f[17];
  FONT_MEMO_FACE face;
  FONT_MEMO_FILE &file = face.file;
  s16 style = 0, size = 0;
  std::string family;
  // style, size, found, index, weight, slant, the file's stamp (3), ascent, descent, widMax,
  // leading, mono advances, anti-aliased advances, family, path
  if (!FS_SPLIT_FIELDS(line, f, 17) || !number(f[0], &style) || !number(f[1], &size) || !flag(f[2], &file.found) ||
      !number(f[3], &file.index) || !number(f[4], &file.weight) || !number(f[5], &file.slant) ||
      !parse_stamp(f + 6, f[16], &file.stamp) || !number(f[9], &face.ascent) || !number(f[10], &face.descent) ||
      !number(f[11], &face.widMax) || !number(f[12], &face.leading) || !parse_advances(f[13], &face.advances[0]) ||
      !parse_advances(f[14], &face.advances[1]) || !FS_UNESCAPE_FIELD(f[15], family) || size <= 0)
    return false;
  file.path = file.stamp.path;
  // As with file records, a second face of the same family, style and size refuses the memo.
  return memo->faces.emplace(FONT_MEMO_FACE_KEY{family, style, size}, std::move(face)).second;
}

}  // namespace

// The result is compared as a whole, so the order of the variables matters. An unset variable
// gives ";LANG" and one set to nothing ";LANG=", which keeps the two apart.
std::string FONT_MEMO_ENVIRONMENT(int fontconfigVersion) {
  std::string out = "fontconfig " + std::to_string(fontconfigVersion);
  for (const char *name : kENVIRONMENT) {
    const char *v = std::getenv(name);
    out += std::string(";") + name + (v ? "=" + std::string(v) : std::string());
  }
  return out;
}

// Any failure of stat, not just a missing file, returns a stamp with only its path filled in.
// Since stat follows symbolic links, the time and size are those of the link's target.
FONT_MEMO_STAMP FONT_MEMO_STAMP_OF(const std::string &path) {
  FONT_MEMO_STAMP s;
  s.path = path;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return s;
  s.present = true;
  // The cast comes before the multiplication so that it is done in 64 bits: 2 s and 5 ns give
  // 2000000005.
  s.modifiedNs = s64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.size = u64(st.st_size);
  return s;
}

// Names and paths pass through FS_ESCAPE_FIELD because a raw tab or newline in one would split its
// record. The header must be first and the end line last; parse_line takes the records between in
// any order.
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

// Clears *memo first and fills it line by line, so after false it may hold part of the text and
// must not be used.
bool FONT_MEMO_PARSE(const std::string &text, FONT_MEMO *memo) {
  *memo = FONT_MEMO{};
  std::size_t pos = 0;
  std::string_view line;
  if (!FS_NEXT_LINE(text, pos, line) || line != kHEADER) return false;
  while (FS_NEXT_LINE(text, pos, line)) {
    // The end line counts only if nothing follows it, and a memo without an environment is refused
    // even when complete.
    if (line == kEND) return pos == text.size() && !memo->environment.empty();
    if (!parse_line(line, memo)) return false;
  }
  return false;  // cut before its end line
}

// Compares the strings first, so a changed environment costs no file access. After that each
// stamp, and each font file with a path, takes one stat, and the first difference ends the check.
bool FONT_MEMO_CURRENT(const FONT_MEMO &memo, const std::string &environment) {
  if (memo.environment != environment) return false;
  for (const FONT_MEMO_STAMP &s : memo.stamps)
    if (!same_stamp(s, FONT_MEMO_STAMP_OF(s.path))) return false;
  // An entry with an empty path names no file to stat, so it cannot make the memo stale here.
  for (const auto &[key, file] : memo.files)
    if (!file.path.empty() && !same_stamp(file.stamp, FONT_MEMO_STAMP_OF(file.path))) return false;
  return true;
}

bool FONT_MEMO_READ(const std::string &path, FONT_MEMO *memo) {
  std::string text;
  // When the file cannot be read the parse does not run and *memo keeps its old content; a refused
  // text leaves it partly filled.
  return read_text(path, &text) && FONT_MEMO_PARSE(text, memo);
}

bool FONT_MEMO_WRITE(const std::string &path, const FONT_MEMO &memo) { return write_text(path, FONT_MEMO_FORMAT(memo)); }

// ---- the advances of the faces measured -------------------------------------------------------

std::string FONT_MEMO_ADVANCES_FILE(const std::string &memoFile) { return memoFile.empty() ? "" : memoFile + ".advances"; }

// For 1, 2 and 3 with the variable unset this gives "freetype 1.2.3;FREETYPE_PROPERTIES". An "="
// and the value follow when it is set, even to nothing.
std::string FONT_MEMO_ADVANCES_ENVIRONMENT(int major, int minor, int patch) {
  const char *properties = std::getenv("FREETYPE_PROPERTIES");
  return "freetype " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
         ";FREETYPE_PROPERTIES" + (properties ? "=" + std::string(properties) : std::string());
}

// Each face line must keep the 17 fields in the order parse_face_line reads them. The library's
// stamp has a line of its own, as it applies to all faces.
std::string FONT_MEMO_ADVANCES_FORMAT(const FONT_MEMO_ADVANCES &memo) {
  std::string out = std::string(kADVANCES_HEADER) + "\n";
  out += "env\t" + FS_ESCAPE_FIELD(memo.environment) + "\n";
  out += "library\t" + stamp_fields(memo.library) + "\t" + FS_ESCAPE_FIELD(memo.library.path) + "\n";
  for (const auto &[key, face] : memo.faces) {
    const auto &[family, style, size] = key;
    const FONT_MEMO_FILE &file = face.file;
    out += "face\t" + std::to_string(style) + "\t" + std::to_string(size) + "\t" + (file.found ? "1" : "0") + "\t" +
           std::to_string(file.index) + "\t" + std::to_string(file.weight) + "\t" + std::to_string(file.slant) + "\t" +
           stamp_fields(file.stamp) + "\t" + std::to_string(face.ascent) + "\t" + std::to_string(face.descent) + "\t" +
           std::to_string(face.widMax) + "\t" + std::to_string(face.leading) + "\t" + advances_field(face.advances[0]) +
           "\t" + advances_field(face.advances[1]) + "\t" + FS_ESCAPE_FIELD(family) + "\t" + FS_ESCAPE_FIELD(file.path) +
           "\n";
  }
  return out + kEND + "\n";
}

bool FONT_MEMO_ADVANCES_PARSE(const std::string &text, FONT_MEMO_ADVANCES *memo) {
  *memo = FONT_MEMO_ADVANCES{};
  std::size_t pos = 0;
  std::string_view line, f[4];
  // Set by the one library line a text must have. A second such line matches no branch below,
  // leaves ok false and refuses the memo, as does an end line reached without any.
  bool library = false;
  if (!FS_NEXT_LINE(text, pos, line) || line != kADVANCES_HEADER) return false;
  while (FS_NEXT_LINE(text, pos, line)) {
    if (line == kEND) return pos == text.size() && !memo->environment.empty() && library;
    bool ok = false;
    if (line.starts_with("env\t"))
      ok = FS_UNESCAPE_FIELD(line.substr(4), memo->environment);
    else if (line.starts_with("library\t") && !library)
      ok = library = FS_SPLIT_FIELDS(line.substr(8), f, 4) && parse_stamp(f, f[3], &memo->library);
    else if (line.starts_with("face\t"))
      ok = parse_face_line(line.substr(5), memo);
    if (!ok) return false;
  }
  return false;  // cut before its end line
}

// Requires the library file to be present, since same_stamp alone would call two absent files
// equal. The faces are not checked here: FONT_MEMO_SAME_FILE compares the file of a single face
// with the one found now.
bool FONT_MEMO_ADVANCES_CURRENT(const FONT_MEMO_ADVANCES &memo, const std::string &environment) {
  return memo.environment == environment && memo.library.present && !memo.library.path.empty() &&
         same_stamp(memo.library, FONT_MEMO_STAMP_OF(memo.library.path));
}

// The same path is not enough: another index, weight or slant also counts as a different file, and
// a rewritten file shows by its time or size.
bool FONT_MEMO_SAME_FILE(const FONT_MEMO_FILE &was, const FONT_MEMO_FILE &now) {
  return was.found == now.found && was.path == now.path && was.index == now.index && was.weight == now.weight &&
         was.slant == now.slant && was.stamp.present == now.stamp.present && same_stamp(was.stamp, now.stamp);
}

// Leaves *memo as FONT_MEMO_READ does: untouched after a failed read, possibly half filled after a
// refused text.
bool FONT_MEMO_ADVANCES_READ(const std::string &path, FONT_MEMO_ADVANCES *memo) {
  std::string text;
  return read_text(path, &text) && FONT_MEMO_ADVANCES_PARSE(text, memo);
}

bool FONT_MEMO_ADVANCES_WRITE(const std::string &path, const FONT_MEMO_ADVANCES &memo) {
  return write_text(path, FONT_MEMO_ADVANCES_FORMAT(memo));
}
