// Tab-separated table files of the stand-ins (see fs_table.h).
#include "fs_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "fs_internal.h"

using namespace fs_detail;

std::string FS_ESCAPE_FIELD(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c == '\\') r += "\\\\";
    else if (c == '\t') r += "\\t";
    else if (c == '\n') r += "\\n";
    else r += c;
  }
  return r;
}

bool FS_UNESCAPE_FIELD(std::string_view s, std::string &out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i >= s.size()) return false;
    if (s[i] == '\\') out += '\\';
    else if (s[i] == 't') out += '\t';
    else if (s[i] == 'n') out += '\n';
    else return false;
  }
  return true;
}

bool FS_SPLIT_FIELDS(std::string_view line, std::string_view *fields, int n) {
  std::size_t start = 0;
  for (int k = 0; k < n; ++k) {
    if (k == n - 1) {
      fields[k] = line.substr(start);
      return true;
    }
    const std::size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) return false;
    fields[k] = line.substr(start, tab - start);
    start = tab + 1;
  }
  return n <= 0;
}

int FS_READ_TO_END(int fd, std::string &out) {
  constexpr std::size_t kStep = 65536;
  // A regular file is read into room for its size and one byte more: as a rule the whole file
  // in one read and its end in the next. A 64 KiB buffer per read cost a small file some
  // thirty fresh pages, each faulted in and cleared, and a copy when the end was looked for.
  std::size_t first = kStep;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) first = std::size_t(st.st_size) + 1;
  out.reserve(out.size() + first);
  for (;;) {
    if (out.capacity() == out.size()) out.reserve(out.size() + kStep);  // it grew meanwhile
    const std::size_t at = out.size();
    const std::size_t room = out.capacity() - at;
    out.resize(at + room);
    const ssize_t n = ::read(fd, out.data() + at, room);
    const int err = n < 0 ? errno : 0;
    out.resize(at + (n > 0 ? std::size_t(n) : 0));
    if (err == EINTR) continue;
    if (n <= 0) return err;
  }
}

bool FS_NEXT_LINE(std::string_view text, std::size_t &pos, std::string_view &line) {
  if (pos >= text.size()) return false;
  const std::size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) return false;
  line = text.substr(pos, nl - pos);
  pos = nl + 1;
  return true;
}

void FS_SYNC_FOLDER(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

int fs_detail::write_all(int fd, std::string_view data) {
  const char *p = data.data();
  std::size_t left = data.size();
  while (left) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    p += n;
    left -= std::size_t(n);
  }
  return 0;
}

int FS_REPLACE_FILE(const std::string &folder, const std::string &name, std::string_view data, unsigned mode,
                    bool syncFolder) {
  return FS_REPLACE_FILE_WITH(folder, name, data, mode, syncFolder, FS_REPLACE_OPTIONS{});
}

int FS_REPLACE_FILE_WITH(const std::string &folder, const std::string &name, std::string_view data, unsigned mode,
                         bool syncFolder, const FS_REPLACE_OPTIONS &options) {
  std::vector<char> temp;
  int fd;
  int err = 0;
  if (options.temp_name.empty()) {
    // The temporary name stays one valid component however long the final one is.
    std::string tmpl = join(folder, "." + name.substr(0, 200) + ".XXXXXX");
    temp.assign(tmpl.begin(), tmpl.end());
    temp.push_back(0);
    fd = ::mkostemp(temp.data(), O_CLOEXEC);  // made 0600: never readable by others meanwhile
    if (fd < 0) return errno;
    err = ::fchmod(fd, mode_t(mode)) == 0 ? 0 : errno;
  } else {
    const std::string path = join(folder, options.temp_name);
    temp.assign(path.begin(), path.end());
    temp.push_back(0);
    fd = ::open(temp.data(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd < 0) return errno;
  }
  if (!err && (options.type || options.creator)) {
    FS_FINDER_INFO f{};
    f.type = options.type;
    f.creator = options.creator;
    u8 b[16];
    encode_finder(f, b);
    ::fsetxattr(fd, kXATTR_FINDER, b, sizeof b, 0);  // without it the type comes from the extension
  }
  if (!err) err = write_all(fd, data);
  if (!err && options.flush && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  const std::string final_path = join(folder, name);
  if (!err && options.before_rename && !options.before_rename(temp.data(), final_path.c_str())) err = EIO;
  if (!err && ::rename(temp.data(), final_path.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.data());
    return err;
  }
  if (syncFolder) FS_SYNC_FOLDER(folder);
  return 0;
}
