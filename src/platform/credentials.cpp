// Share credentials file (see credentials.h).
//
// Layout: a header line, then one line per entry: server, share, user and password, each
// UTF-8 with '\\', tab and newline escaped, separated by tabs.
#include "credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "cp1252.h"
#include "fs.h"
#include "fs_table.h"
#include "pstr.h"
#include "secret.h"

namespace {

constexpr const char *kHEADER = "VEXA share credentials 1";

struct Entry {
  std::string server, share, user, password;  // UTF-8
};

std::mutex gLock;
std::string gFolder;

using secret::wipe;

void wipe(std::vector<Entry> &v) {
  for (auto &e : v) wipe(e.password);
  v.clear();
}

std::string file_path() { return gFolder + "/" + kCRED_FILE_NAME; }

bool same_nocase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool matches(const Entry &e, const Entry &key) {
  return same_nocase(e.server, key.server) && same_nocase(e.share, key.share) && e.user == key.user;
}

// Reads every entry; a missing file is an empty list, a failed read leaves none. A file that
// others can read is narrowed to the owner first; one that is not a plain file of ours is refused.
OSErr load(std::vector<Entry> &out) {
  out.clear();
  int fd = ::open(file_path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT ? OSErr(noErr) : FS_ERRNO_TO_OSERR(errno);
  struct stat sb;
  if (::fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_uid != ::geteuid()) {
    ::close(fd);
    return permErr;
  }
  if ((sb.st_mode & 077) && ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return permErr;
  }
  std::string text;
  OSErr err = noErr;
  if (int e = FS_READ_TO_END(fd, text)) err = FS_ERRNO_TO_OSERR(e);
  ::close(fd);
  std::size_t pos = 0;
  std::string_view line;
  if (err == noErr && FS_NEXT_LINE(text, pos, line) && line != kHEADER) err = ioErr;
  while (err == noErr && FS_NEXT_LINE(text, pos, line)) {
    std::string_view f[4];
    if (!FS_SPLIT_FIELDS(line, f, 4)) continue;
    Entry e;
    if (FS_UNESCAPE_FIELD(f[0], e.server) && FS_UNESCAPE_FIELD(f[1], e.share) && FS_UNESCAPE_FIELD(f[2], e.user) &&
        FS_UNESCAPE_FIELD(f[3], e.password) && !e.password.empty())
      out.push_back(std::move(e));
    else
      wipe(e.password);
  }
  wipe(text);
  if (err) wipe(out);
  return err;
}

// Writes every entry to a temporary file (mode 0600) and renames it over the old one.
OSErr save(const std::vector<Entry> &entries) {
  std::string text = std::string(kHEADER) + "\n";
  for (auto &e : entries)
    text += FS_ESCAPE_FIELD(e.server) + "\t" + FS_ESCAPE_FIELD(e.share) + "\t" + FS_ESCAPE_FIELD(e.user) + "\t" + FS_ESCAPE_FIELD(e.password) + "\n";
  const int err = FS_REPLACE_FILE(gFolder, kCRED_FILE_NAME, text, 0600, true);
  wipe(text);
  return err ? FS_ERRNO_TO_OSERR(err) : OSErr(noErr);
}

bool make_key(ConstStringPtr server, ConstStringPtr share, ConstStringPtr user, Entry &key) {
  if (!server || !server[0] || !share || !share[0]) return false;
  key.server = cp1252::to_utf8(server);
  key.share = cp1252::to_utf8(share);
  key.user = user ? cp1252::to_utf8(user) : std::string();
  return true;
}

}  // namespace

void CRED_SET_FOLDER(const char *folder) {
  std::lock_guard<std::mutex> g(gLock);
  gFolder = folder ? folder : "";
  while (gFolder.size() > 1 && gFolder.back() == '/') gFolder.pop_back();
}

std::string CRED_GET_FOLDER() {
  std::lock_guard<std::mutex> g(gLock);
  return gFolder;
}

namespace {

// Loads the entries under the lock and hands them, with the key of server, share and user, to
// use; they are wiped afterwards whatever use answers.
template <class F>
OSErr with_entries(ConstStringPtr server, ConstStringPtr share, ConstStringPtr user, F &&use) {
  Entry key;
  if (!make_key(server, share, user, key)) return paramErr;
  std::lock_guard<std::mutex> g(gLock);
  if (gFolder.empty()) return paramErr;
  std::vector<Entry> all;
  OSErr r = load(all);
  if (r == noErr) r = use(key, all);
  wipe(all);
  return r;
}

}  // namespace

OSErr CRED_STORE(ConstStringPtr server, ConstStringPtr share, ConstStringPtr user, ConstStringPtr password) {
  if (!password || !password[0]) return CRED_REMOVE(server, share, user);
  return with_entries(server, share, user, [&](Entry &key, std::vector<Entry> &all) {
    bool found = false;
    for (auto &e : all) {
      if (!matches(e, key)) continue;
      wipe(e.password);
      e.password = cp1252::to_utf8(password);
      found = true;
      break;
    }
    if (!found) {
      key.password = cp1252::to_utf8(password);
      all.push_back(std::move(key));
    }
    return save(all);
  });
}

OSErr CRED_LOOKUP(ConstStringPtr server, ConstStringPtr share, ConstStringPtr user, StringPtr password) {
  if (!password) return paramErr;
  password[0] = 0;
  return with_entries(server, share, user, [&](const Entry &key, std::vector<Entry> &all) {
    for (auto &e : all) {
      if (!matches(e, key)) continue;
      std::string cp = cp1252::from_utf8(e.password);
      const OSErr r = cp.size() > 255 ? OSErr(paramErr) : OSErr(noErr);
      if (r == noErr) pstr::set(password, cp);
      wipe(cp);
      return r;
    }
    return OSErr(fnfErr);
  });
}

OSErr CRED_REMOVE(ConstStringPtr server, ConstStringPtr share, ConstStringPtr user) {
  return with_entries(server, share, user, [&](const Entry &key, std::vector<Entry> &all) {
    std::size_t before = all.size();
    for (auto i = all.begin(); i != all.end();) {
      if (matches(*i, key)) {
        wipe(i->password);
        i = all.erase(i);
      } else {
        ++i;
      }
    }
    return all.size() == before ? OSErr(noErr) : save(all);
  });
}
