// fuzz-layer: platform
// The share credentials file from arbitrary bytes. Besides not crashing: a lookup answers a
// password or a plain error, never a damaged file's half; a store over any readable file is
// then found, and leaves the other entries as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "credentials.h"
#include "fs.h"
#include "fs_table.h"

namespace {

const std::string &folder() {
  static const std::string dir = [] {
    char tmpl[] = "/tmp/vexa-cred-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    static std::string made = tmpl;
    std::atexit([] { std::filesystem::remove_all(made); });
    CRED_SET_FOLDER(tmpl);
    return std::string(tmpl);
  }();
  return dir;
}

const u8 kServer[] = "\x06server", kShare[] = "\x05" "Clips", kUser[] = "\x06ingest", kOther[] = "\x05Other",
         kSecret[] = "\x06secret";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  const std::string dir = folder();
  if (FS_REPLACE_FILE(dir, kCRED_FILE_NAME, std::string_view(reinterpret_cast<const char *>(data), size), 0600,
                      false) != 0)
    std::abort();
  Str255 pw, other_before, other_after;
  const OSErr e = CRED_LOOKUP(kServer, kShare, kUser, pw);
  if (e == noErr ? pw[0] == 0 : pw[0] != 0) std::abort();
  const OSErr oe = CRED_LOOKUP(kOther, kShare, kUser, other_before);
  if (e == ioErr) return 0;  // not a credentials file: refused as a whole
  if (CRED_STORE(kServer, kShare, kUser, kSecret) != noErr) std::abort();
  if (CRED_LOOKUP(kServer, kShare, kUser, pw) != noErr || std::memcmp(pw, kSecret, sizeof kSecret - 1) != 0)
    std::abort();
  if (CRED_LOOKUP(kOther, kShare, kUser, other_after) != oe) std::abort();
  if (oe == noErr && std::memcmp(other_before, other_after, other_before[0] + 1u) != 0) std::abort();
  return 0;
}
