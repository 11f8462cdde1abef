// Internals of the file-system stand-in shared by its parts (fs.cpp, fs_names.cpp, fs_ids.cpp,
// fs_volumes.cpp, fs_listings.cpp, fs_items.cpp, fs_forks.cpp). Not for callers outside it.
//
// Every function named *_locked expects State::mu held.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fs.h"
#include "fs_hash.h"
#include "pstr.h"

namespace fs_detail {

constexpr const char *kXATTR_FINDER = "user.vexa.FinderInfo";
constexpr const char *kXATTR_RSRC = "user.vexa.ResourceFork";
constexpr const char *kXATTR_CREATED = "user.vexa.CreateDate";
constexpr const char *kID_TABLE_NAME = kFS_ID_TABLE_NAME;
constexpr const char *kID_TABLE_HEADER = "VEXA directory ids 1";
constexpr s16 kROOT_VREF = -100;
// Folders visited at most when a folder that moved is looked for by its inode.
constexpr std::size_t kRELOCATE_BUDGET = 2000;
// New lines kept before they are appended to the id table.
constexpr int kID_APPEND_EVERY = 64;
constexpr std::size_t kLISTING_CACHE = 8;

// The 16 bytes of kXATTR_FINDER.
void encode_finder(const FS_FINDER_INFO &f, u8 *b);
// Writes all of data to fd (again after EINTR); 0 or the errno.
int write_all(int fd, std::string_view data);

// ---------------------------------------------------------------- state

struct Volume {
  s16 ref = 0;
  std::string path;  // "/" or the mount point
  u64 dev = 0;
  u64 root_ino = 0;
  u64 mnt_id = 0;  // tells a remount apart from the volume that was there before
  Str255 name{};
  bool mounted = false;
  bool retired = false;  // was seen gone: a volume mounted there later is a new one
};

struct DirEntry {
  u64 dev = 0;
  u64 ino = 0;
  std::string rel;  // place below the volume's mount point, "" never (the root is id 2)
  bool verified = false;  // seen in this run at its place
  u64 born = 0;  // birth time in ns, 0 unknown: tells a reused inode from the folder that had it
  bool gone = false;  // its inode was seen on a newer folder: kept, so that no other takes the id
};

// Ids of one volume, keyed by its mount point so that they survive a remount.
struct VolIds {
  std::map<s32, DirEntry> by_id;
  std::map<std::pair<u64, u64>, s32> by_node;
  s32 next_side = kFS_SIDE_ID_BASE;
};

struct Fork {
  std::mutex m;
  s16 ref = 0;
  FS_REF item{};
  u8 which = kFS_DATA_FORK;
  bool can_read = true;
  bool can_write = false;
  bool shared_write = false;
  bool deny_read = false;
  bool deny_write = false;
  int fd = -1;
  u64 mark = 0;
  // The data fork is known to be at least this long (a size seen or written by this
  // program), so a seek inside it needs no fstat; a cut through any fork of the file lowers it.
  u64 known_size = 0;
  std::vector<u8> rsrc;  // the resource fork, written back at flush and close
  bool rsrc_dirty = false;
  ~Fork() {
    if (fd >= 0) ::close(fd);
  }
};

struct ListItem {
  std::string unix_name;
  Str255 name;
  OSErr name_err;
};

struct Listing {
  u64 dev = 0, ino = 0;
  timespec mtime{}, ctime{};
  bool stable = false;  // the folder was last changed well before it was read
  std::vector<ListItem> items;
};

struct IterState;

struct State {
  std::mutex mu;
  std::string volumes_root = "/Volumes";
  Str255 root_name{4, 'R', 'o', 'o', 't'};
  std::string id_folder;
  std::vector<Volume> volumes;  // every volume seen in this run, in order of first sight
  s16 next_vref = kROOT_VREF - 1;
  std::map<std::string, VolIds> ids;
  bool ids_dirty = false;    // something is not in the file yet
  bool ids_compact = false;  // entries were dropped or moved: rewrite the file
  std::string ids_pending;   // lines to append
  int ids_pending_lines = 0;
  std::size_t ids_appended = 0;  // lines appended since the file was last rewritten
  std::map<s16, std::shared_ptr<Fork>> forks;
  s16 next_fork = 1;
  std::deque<std::shared_ptr<Listing>> listings;
  bool atexit_set = false;
};

State &S();
extern std::atomic<FS_TYPE_FROM_NAME_PROC> gTypeProc;
extern std::atomic<FS_FAULT_PROC> gFault;
// The errno a test's fault seam gives the call op on path, 0 to let it run.
int injected_fault(u32 op, const std::string &path);
// The test's spoil proc of written bytes (fs_hash.h), null when none is set.
extern std::atomic<FS_SPOIL_PROC> gSpoil;
// What a write hands over, noted in its file's ledger when the file lies in a watched folder
// (fs_ledger.cpp); whether a file is watched.
void ledger_note(int fd, const void *bytes, u64 count, u64 pos);
bool ledger_watched(int fd);
// FS_IO_AT, its writes kept out of the ledgers (a byte copy that proves itself).
OSErr io_at(int fd, bool write, void *buffer, u64 count, u64 pos, u64 &done, bool ledger);
// The forks a copy between forks reads and writes (both locked by the caller): their data
// forks, one open for reading and one for writing.
OSErr check_copy_forks(const Fork &from, const Fork &to);
// Moves what it can inside the kernel (copy_file_range); done counts what moved; refused when
// the rest must go through a buffer (fs_forks.cpp).
OSErr kernel_copy(int from_fd, u64 from_pos, int to_fd, u64 to_pos, u64 count, u64 &done, bool &refused);
// The open fork of a reference, null when none is open under it (fs_forks.cpp).
std::shared_ptr<Fork> get_fork(s16 ref);
// This thread's buffer for byte copies and read-backs, kCopyPiece bytes on a page boundary
// (fs_forks.cpp). The kernel's copies between the page cache and a buffer 8 or 16 bytes past a
// page boundary, where the allocator puts a block this large, ran at a third of the speed on
// this machine's processors (2.0 against 7.0 GB/s out of the cache).
constexpr std::size_t kCopyPiece = std::size_t(1) << 20;
u8 *copy_buffer();

// ---- small helpers and errors (fs.cpp)

bool same_ts(const timespec &a, const timespec &b);
std::string join(const std::string &dir, const std::string &name);
int compare_names(ConstStringPtr a, ConstStringPtr b);
bool names_equal_nocase(ConstStringPtr a, ConstStringPtr b);
s64 unix_to_1904(s64 secs);
int xstat(const std::string &path, struct stat &st);
OSErr map_errno(int e);

// ---- names (fs_names.cpp)

OSErr name_to_unix(ConstStringPtr name, std::string &out);
OSErr name_from_unix(std::string_view s, StringPtr out);
std::string escaped_name(std::string_view s);
std::size_t escape_length(std::string_view s, std::size_t at);

// ---- directory ids (fs_ids.cpp)

void forget_node_locked(VolIds &t, s32 id);
OSErr load_ids_locked(State &st);
// Appends the pending lines, or rewrites the whole file when entries went away or the
// appended lines outnumber the entries (so the file stays proportional to the table).
// sys_err, when given, receives the errno of a failed write (else 0).
OSErr flush_ids_locked(State &st, int *sys_err = nullptr);
void at_exit_save();
// Entries went away or many changed at once.
void note_compact_locked(State &st);
// The id of the folder (dev, ino) at path on volume v; 0 when none can be given.
s32 id_for_locked(State &st, const Volume &v, u64 dev, u64 ino, const std::string &path);
// The path of folder id on volume v, checked against the remembered device and inode.
OSErr dir_path_locked(State &st, const Volume &v, s32 id, std::string &path, struct stat *out_st = nullptr);
// After a folder moved from old_path to new_path, the places of it and everything below.
void moved_locked(State &st, const Volume &v, const std::string &old_path, const std::string &new_path);
s32 file_node_id(const Volume &v, const struct stat &sb);
// Parent id of a folder at path (fsRtParID for the root).
s32 parent_id_locked(State &st, const Volume &v, const std::string &path);

// ---- volumes (fs_volumes.cpp)

void scan_volumes_locked(State &st);
Volume *find_volume_locked(State &st, s16 ref);
// The mounted volume that holds an absolute, resolved path: the longest mount point.
Volume *volume_of_path_locked(State &st, const std::string &path);
std::string rel_of(const Volume &v, const std::string &path);

// ---- listings (fs_listings.cpp)

std::shared_ptr<Listing> listing_locked(State &st, const std::string &path, const struct stat &sb, OSErr &err);

// ---- items (fs_items.cpp)

bool locked_path(const std::string &path);
OSErr fill_info_locked(State &st, const Volume &v, const std::string &path, const struct stat &sb, ConstStringPtr name,
                       s32 parent, s32 node, u32 want, FS_CAT_INFO *info);
// Fills a reference for the existing item at path, named name, in folder parent.
OSErr make_ref_at_locked(State &st, const Volume &v, const std::string &path, s32 parent, ConstStringPtr name,
                         FS_REF *out, struct stat *out_st = nullptr);
// Where a reference points now: its path and status, checked against its device and inode.
OSErr ref_path_locked(State &st, const FS_REF *ref, Volume *&v, std::string &path, struct stat &sb);

// The start of the calls that act on one item: the state, locked for as long as this lives,
// and where the reference points now (err says why not).
struct Item {
  State &st = S();
  std::lock_guard<std::mutex> g{st.mu};
  Volume *v = nullptr;
  std::string path;
  struct stat sb {};
  OSErr err;
  explicit Item(const FS_REF *ref) : err(ref_path_locked(st, ref, v, path, sb)) {}
  // The item named name in folder dir_id, looked up once: its reference goes to out.
  Item(s16 vref, s32 dir_id, ConstStringPtr name, FS_REF *out);
};

// ---- forks (fs_forks.cpp)

void close_all_forks_locked(State &st);

}  // namespace fs_detail
