// The core's file references behind the engine's file operations.
#include "zeb_file.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "fs.h"
#include "fs_table.h"
#include "qx_core.h"
#include "qx_files_io.h"

namespace {

// Adapts the core's fork-level file calls to the operations of ZEB_FILE_OPS and keeps the table in
// force in gOps. Callers reach the operations through ZEB_FILE(); ZEB_FILE_INSTALL replaces them
// and fills gaps from kDefault. Beside that table stands a folder held open per thread, against
// which small files are read and measured by name alone. The held-folder helpers and the hints for
// file heads call the core directly, so an installed table does not see them.
constexpr u32 kFileType = FOURCC("data");

bool open_file(const FT_SPEC *spec, bool write, FT_FILEREF **ref) {
  *ref = nullptr;
  if (!write) return FT_R_OPEN_EXTENDED(spec, ref, false) && *ref;
  return FT_W_OPEN_EXTENDED2(spec, ap.creator, kFileType, ref, false, true, false) && *ref;
}

// Seek and transfer are two calls on one reference, so two threads must not share a reference. A
// failed seek ends the chain before any byte is moved at the wrong place.
bool read_at(FT_FILEREF *ref, u64 pos, u32 count, void *buffer) {
  return ref && FT_SET_FPOS(ref, pos) && FT_R_READOBJ(ref, count, buffer);
}

bool write_at(FT_FILEREF *ref, u64 pos, u32 count, const void *buffer) {
  return ref && FT_SET_FPOS(ref, pos) && FT_W_WRITEOBJ(ref, count, buffer);
}

u64 eof_of(FT_FILEREF *ref) { return FT_GET_EOF(ref); }

bool set_eof(FT_FILEREF *ref, u64 eof) { return ref && FT_W_SET_EOF(ref, eof); }

bool sync_file(FT_FILEREF *ref) { return FT_W_FLUSH(ref); }

void advise(FT_FILEREF *ref, u64 pos, u64 count, u8 advice) {
  // The fork call takes a signed position, and one above INT64_MAX would turn negative in the
  // cast. Such a hint is dropped, which costs speed at most.
  if (ref && pos <= u64(INT64_MAX)) FS_ADVISE_FORK_CACHE(ref->forkRef, s64(pos), count, advice);
}

void will_need(FT_FILEREF *ref, u64 pos, u64 count) { advise(ref, pos, count, kFS_CACHE_WILL_NEED); }

void will_need_later(FT_FILEREF *ref, u64 pos, u64 count) { advise(ref, pos, count, kFS_CACHE_WILL_NEED_LATER); }

void system_read_ahead(FT_FILEREF *ref, bool on) {
  if (ref) FS_ADVISE_FORK_CACHE(ref->forkRef, 0, 0, on ? kFS_CACHE_READ_AHEAD : kFS_CACHE_NO_READ_AHEAD);
}

void close_file(FT_FILEREF **ref) {
  // The operation returns nothing, so the result of the close is lost here. A caller that must
  // know its bytes arrived calls sync first.
  if (*ref) FT_W_CLOSE_EXTENDED(ref);
  *ref = nullptr;
}

bool paths(const FT_SPEC *spec, std::string *folder, std::string *name) {
  return FS_ITEM_TO_UNIX_PATH(spec->vRefNum, spec->parID, nullptr, *folder) == noErr &&
         FS_NAME_TO_UNIX(spec->name, *name) == noErr;
}

FS_REPLACE_OPTIONS replace_options() {
  FS_REPLACE_OPTIONS options;
  options.type = kFileType;
  options.creator = ap.creator;
  return options;
}

// The true makes this call flush the folder itself; replace_all passes false and does that once at
// the end.
bool replace_file(const FT_SPEC *spec, std::string_view data) {
  std::string folder, name;
  return paths(spec, &folder, &name) && FS_REPLACE_FILE_WITH(folder, name, data, 0644, true, replace_options()) == 0;
}

// Each file on a thread of its own but the first, the folder flushed once after them all.
bool replace_all(const FT_SPEC *specs, const std::string_view *data, size_t count) {
  // Zero files count as success, and leaving here also keeps count - 1 below from wrapping to a
  // huge reserve.
  if (count == 0) return true;
  std::vector<std::string> folders(count), names(count);
  // All paths are worked out before the first file is touched, so a spec that cannot be converted
  // fails the call with nothing replaced.
  for (size_t i = 0; i < count; ++i)
    if (!paths(&specs[i], &folders[i], &names[i])) return false;
  const FS_REPLACE_OPTIONS options = replace_options();
  std::vector<int> err(count, 0);
  std::vector<std::thread> others;
  others.reserve(count - 1);
  const auto one = [&](size_t i) { err[i] = FS_REPLACE_FILE_WITH(folders[i], names[i], data[i], 0644, false, options); };
  for (size_t i = 1; i < count; ++i) others.emplace_back(one, i);
  one(0);
  // The threads use err, folders and names by reference, so they must end before the results are
  // read, the folder is flushed or the vectors go away.
  for (std::thread &t : others) t.join();
  // A folder is flushed only at its first place in the list: with folders A, B, A the third is
  // found at index 0, not 2, and is skipped. The flush runs even after a failed replacement, for
  // the sake of the others.
  for (size_t i = 0; i < count; ++i)
    if (std::find(folders.begin(), folders.begin() + std::ptrdiff_t(i), folders[i]) == folders.begin() + std::ptrdiff_t(i))
      FS_SYNC_FOLDER(folders[i]);
  return std::all_of(err.begin(), err.end(), [](int e) { return e == 0; });
}

bool remove_file(const FT_SPEC *spec) {
  FT_SPEC copy = *spec;
  if (!copy.name[0]) return FT_DELETE(&copy);  // a folder's own spec: the (empty) folder
  if (!FT_FILE_EXISTS(&copy)) return true;
  return FT_DELETE(&copy);
}

// The first two steps only look things up; a missing source or target folder fails before anything
// has moved. The file takes the name in to.
bool move_file(const FT_SPEC *from, const FT_SPEC *to) {
  FS_REF source, folder;
  return FS_MAKE_REF(from->vRefNum, from->parID, from->name, &source) == noErr &&
         FS_MAKE_REF(to->vRefNum, to->parID, nullptr, &folder) == noErr &&
         FS_MOVE_REPLACING(&source, &folder, to->name, nullptr) == noErr;
}

bool sync_folder(const FT_SPEC *spec) {
  std::string folder;
  if (FS_ITEM_TO_UNIX_PATH(spec->vRefNum, spec->parID, nullptr, folder) != noErr) return false;
  FS_SYNC_FOLDER(folder);
  return true;
}

// The first on the caller's thread, each other on one of its own: the core's file references
// and the forks below them take a flush from any thread, and each reference is touched by
// one thread only, while the caller waits.
bool sync_all(FT_FILEREF *const *refs, size_t count) {
  if (count == 0) return true;
  // Threads write neighbouring elements at once, which needs a separate memory location for each;
  // vector<bool> would pack them into shared words.
  std::vector<char> done(count, 0);
  std::vector<std::thread> others;
  others.reserve(count - 1);
  // The index is captured by value because the loop moves on while the thread runs.
  for (size_t i = 1; i < count; ++i) others.emplace_back([&done, refs, i] { done[i] = sync_file(refs[i]) ? 1 : 0; });
  done[0] = sync_file(refs[0]) ? 1 : 0;
  for (std::thread &t : others) t.join();
  return std::all_of(done.begin(), done.end(), [](char d) { return d != 0; });
}

// The order must follow the members of ZEB_FILE_OPS. Some share a signature, such as will_need and
// will_need_later, so swapping them would still compile.
const ZEB_FILE_OPS kDefault{open_file, read_at,    write_at,     eof_of,      set_eof,   sync_file,
                            close_file, replace_file, remove_file, move_file, will_need,
                            system_read_ahead, will_need_later, replace_all, sync_folder, sync_all};
ZEB_FILE_OPS gOps = kDefault;

template <typename T>
void fill(T &member, T fallback) {
  if (!member) member = fallback;
}

}  // namespace

namespace {

// An fd of -1 means that nothing is held. The volume and parent ID name the folder, so a spec
// matches when its file lies directly in it, not in a subfolder.
struct HeldFolder {
  s16 vRefNum = 0;
  s32 parID = 0;
  int fd = -1;
};
thread_local HeldFolder tHeld;

bool held(const FT_SPEC *spec) {
  return tHeld.fd >= 0 && spec->vRefNum == tHeld.vRefNum && spec->parID == tHeld.parID;
}

}  // namespace

bool zeb_file_hold_folder(const FT_SPEC *folder) {
  // Releasing first keeps the descriptor of an earlier folder from leaking, and means that after a
  // failure below nothing is held.
  zeb_file_release_folder();
  std::string path;
  int fd = -1;
  if (!folder || FS_ITEM_TO_UNIX_PATH(folder->vRefNum, folder->parID, nullptr, path) != noErr ||
      FS_FOLDER_OPEN(path.c_str(), &fd) != 0)
    return false;
  tHeld = {folder->vRefNum, folder->parID, fd};
  return true;
}

void zeb_file_release_folder() {
  FS_FOLDER_CLOSE(tHeld.fd);
  tHeld = {};
}

bool zeb_file_read_held(const FT_SPEC *spec, u64 limit, std::vector<u8> *out, bool *ok) {
  // False means only that the file is not in the held folder, with *out and *ok untouched. A
  // missing file in the folder answers true with *ok false.
  if (!spec || !held(spec)) return false;
  std::string name;
  out->clear();
  // Only a regular file is opened, as a lookup of it would tell.
  *ok = FS_NAME_TO_UNIX(spec->name, name) == noErr && FS_FOLDER_HAS_FILE(tHeld.fd, name.c_str()) &&
        FS_FOLDER_READ_FILE(tHeld.fd, name.c_str(), limit, out, nullptr) == 0;
  return true;
}

bool zeb_file_size(const FT_SPEC *spec, u64 *size) {
  std::string name;
  if (!spec) return false;
  if (!held(spec)) {
    FT_SPEC copy = *spec;
    return FT_GET_FINFO(&copy, nullptr, nullptr, nullptr, size, nullptr);
  }
  return FS_NAME_TO_UNIX(spec->name, name) == noErr && FS_FOLDER_FILE_SIZE(tHeld.fd, name.c_str(), size) == 0;
}

void zeb_file_will_need_heads(const ZEB_FILE_HEAD *files, size_t count, const char *ending, u64 endingBytes,
                              u64 headOfLarger) {
  std::string folder, name;
  if (count == 0) return;
  // The first file alone decides which folder is used, so the others must lie in it too.
  int dir = held(files[0].spec) ? tHeld.fd : -1;
  if (dir < 0 && (!paths(files[0].spec, &folder, &name) || FS_FOLDER_OPEN(folder.c_str(), &dir) != 0)) return;
  for (size_t i = 0; i < count; ++i)
    if (FS_NAME_TO_UNIX(files[i].spec->name, name) == noErr) FS_FOLDER_WILL_NEED_FILE(dir, name.c_str(), files[i].bytes);
  if (ending) FS_FOLDER_WILL_NEED_ENDING(dir, ending, endingBytes, headOfLarger);
  // Only a descriptor opened by this call is closed; the held one stays open until it is released.
  if (dir != tHeld.fd) FS_FOLDER_CLOSE(dir);
}

const ZEB_FILE_OPS &ZEB_FILE() { return gOps; }
const ZEB_FILE_OPS &ZEB_FILE_DEFAULT() { return kDefault; }
void ZEB_FILE_INSTALL(const ZEB_FILE_OPS *ops) {
  // The copy comes first and the gaps are filled after it, so callers never meet a null operation.
  // A member added to ZEB_FILE_OPS needs its own fill line here.
  gOps = ops ? *ops : kDefault;
  fill(gOps.open, kDefault.open);
  fill(gOps.read, kDefault.read);
  fill(gOps.write, kDefault.write);
  fill(gOps.eof, kDefault.eof);
  fill(gOps.set_eof, kDefault.set_eof);
  fill(gOps.sync, kDefault.sync);
  fill(gOps.will_need, kDefault.will_need);
  fill(gOps.system_read_ahead, kDefault.system_read_ahead);
  fill(gOps.will_need_later, kDefault.will_need_later);
  fill(gOps.close, kDefault.close);
  fill(gOps.replace, kDefault.replace);
  fill(gOps.remove, kDefault.remove);
  fill(gOps.move, kDefault.move);
  fill(gOps.replace_all, kDefault.replace_all);
  fill(gOps.sync_folder, kDefault.sync_folder);
  fill(gOps.sync_all, kDefault.sync_all);
}
