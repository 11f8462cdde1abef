// fuzz-layer: platform
// The directory-id table from arbitrary bytes, read at the start of a run. Besides not
// crashing: any id it makes resolve names a folder that stands, and the table the stand-in
// writes back reads again.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fs.h"
#include "fs_table.h"

namespace {

struct Place {
  std::string settings, tree;
};

const Place &place() {
  static const Place p = [] {
    char tmpl[] = "/tmp/vexa-ids-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl)) std::abort();
    static std::string made = tmpl;
    std::atexit([] { std::filesystem::remove_all(made); });
    Place q{std::string(tmpl) + "/Settings", std::string(tmpl) + "/tree"};
    const std::string vols = std::string(tmpl) + "/Volumes";
    if (::mkdir(q.settings.c_str(), 0700) || ::mkdir(q.tree.c_str(), 0700) || ::mkdir(vols.c_str(), 0700) ||
        ::mkdir((q.tree + "/Drop").c_str(), 0700))
      std::abort();
    FS_SET_VOLUMES_ROOT(vols.c_str());
    if (FS_SET_ID_TABLE_FOLDER(q.settings.c_str()) != noErr) std::abort();
    return q;
  }();
  return p;
}

void check_resolves(s16 vref, s32 id) {
  std::string path;
  if (FS_ITEM_TO_UNIX_PATH(vref, id, nullptr, path) != noErr) return;
  struct stat sb;
  if (::lstat(path.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  const Place &p = place();
  if (FS_REPLACE_FILE(p.settings, "Directory IDs", std::string_view(reinterpret_cast<const char *>(data), size), 0644,
                      false) != 0)
    std::abort();
  FS_RESET();  // a new run reads the table
  FS_REF drop;
  if (FS_REF_FROM_UNIX_PATH((p.tree + "/Drop").c_str(), &drop) != noErr) std::abort();
  check_resolves(drop.volume, drop.nodeID);
  std::string path;
  if (FS_ITEM_TO_UNIX_PATH(drop.volume, drop.nodeID, nullptr, path) != noErr || path != p.tree + "/Drop") std::abort();
  // Ids the table may name: the first numbers of the input, and the side ids.
  for (std::size_t i = 0; i + 4 <= size && i < 64; i += 4) {
    s32 id;
    std::memcpy(&id, data + i, 4);
    check_resolves(drop.volume, id);
  }
  for (s32 id = kFS_SIDE_ID_BASE; id < kFS_SIDE_ID_BASE + 4; ++id) check_resolves(drop.volume, id);
  FS_RESET();  // written back, and read again
  check_resolves(drop.volume, drop.nodeID);
  return 0;
}
