// Object operations: delete, rename, move and their retries; the streamed copy; network
// mounts; zip exit-code texts.
#include "qx_fs_package.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "code_texts.h"
#include "credentials.h"
#include "fs.h"
#include "fs_mount.h"
#include "proc.h"
#include "pstr.h"
#include "qx_async.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_fs_object.h"
#include "qx_mem.h"
#include "qx_str.h"
#include "secret.h"

namespace {

const QXP kModule("[QXFS]");

// ---- operations -------------------------------------------------------------------------------

enum : u32 { kOpDelete = 1, kOpRename = 2, kOpMove = 3 };

// Outcome of one attempt: done, failed (worth another try), or failed for good.
enum class Attempt { kDone, kFailed, kFinal };

Attempt delete_once(const FT_SPEC *spec) {
  const u32 kind = QX_FS_OBJ_KIND(spec);
  if (kind != kQX_FS_OBJ_KIND_ITEM && kind != kQX_FS_OBJ_KIND_FOLDER) {
    _QX_FS_OBJ_LOG_ERROR(QXP("Invalid FSpec for Directory or File"), kOpDelete, spec, 0);
    return Attempt::kDone;
  }
  if (!QX_FS_OBJ_EXISTS(spec)) return Attempt::kDone;
  FS_REF ref;
  if (!_QX_FS_OBJ_MAC_FSPEC2FSREF(spec, &ref)) return Attempt::kFailed;
  if (OSErr e = FS_DELETE(&ref)) {
    _QX_FS_OBJ_LOG_ERROR(kind == kQX_FS_OBJ_KIND_FOLDER ? QXP("OS FSDeleteObject Directory Error")
                                                        : QXP("OS FSDeleteObject File Error"),
                         kOpDelete, spec, e);
    return Attempt::kFailed;
  }
  return Attempt::kDone;
}

// Invalid specs are done; a missing object is a failure that no retry can mend.
bool check_object(const FT_SPEC *spec, u32 op, Attempt *out) {
  const u32 kind = QX_FS_OBJ_KIND(spec);
  if (kind != kQX_FS_OBJ_KIND_ITEM && kind != kQX_FS_OBJ_KIND_FOLDER) {
    _QX_FS_OBJ_LOG_ERROR(QXP("Invalid FSpec for Directory or File"), op, spec, 0);
    *out = Attempt::kDone;
    return false;
  }
  if (!QX_FS_OBJ_EXISTS(spec)) {
    _QX_FS_OBJ_LOG_ERROR(QXP("Directory or File does not exist"), op, spec, 0);
    *out = Attempt::kFinal;
    return false;
  }
  return true;
}

Attempt rename_once(const FT_SPEC *spec, ConstStringPtr new_name) {
  Attempt a;
  if (!check_object(spec, kOpRename, &a)) return a;
  if (QX_FS_OBJ_KIND(spec) == kQX_FS_OBJ_KIND_FOLDER) {
    Str255 old;
    FT_SPEC parent;
    FS_REF ref;
    OSErr e = 0;
    if (!QX_FS_OBJ_GET_PROPERTY(spec, kQX_FS_PROP_NAME, old) || !QX_FS_OBJ_GET_PARENT(spec, &parent)) {
      e = 0;
    } else if ((e = FS_MAKE_REF(parent.vRefNum, parent.parID, old, &ref)) == noErr) {
      e = FS_RENAME(&ref, new_name, nullptr);
      if (e == noErr) return Attempt::kDone;
    }
    _QX_FS_OBJ_LOG_ERROR(QXP("OS HRename Directory Error"), kOpRename, spec, e);
    return e == bdNamErr ? Attempt::kFinal : Attempt::kFailed;
  }
  FS_REF ref;
  OSErr e = _QX_FS_OBJ_MAC_FSPEC2FSREF(spec, &ref) ? FS_RENAME(&ref, new_name, nullptr) : fnfErr;
  if (e == noErr) return Attempt::kDone;
  _QX_FS_OBJ_LOG_ERROR(QXP("OS FSRenameUnicode File Error"), kOpRename, spec, -1);
  // A name the file system refuses stays refused.
  return e == bdNamErr ? Attempt::kFinal : Attempt::kFailed;
}

Attempt move_once(const FT_SPEC *spec, const FT_SPEC *folder, ConstStringPtr new_name, u32 flags) {
  Attempt a;
  if (!check_object(spec, kOpMove, &a)) return a;
  if (!folder) return Attempt::kFinal;
  const bool renamed = new_name && new_name[0];
  if (spec->vRefNum != folder->vRefNum) {
    // Moving between volumes is a copy and a delete, never a rename: no retry can do it.
    if (!(flags & kQX_FS_OBJ_OR_COPY)) QX_CORE_ERROR(QXP("QXFS:FSMoveObject"), diffVolErr, spec->name);
    return Attempt::kFinal;
  }
  FS_REF dest, obj;
  if (FS_MAKE_REF(folder->vRefNum, folder->parID, nullptr, &dest) != noErr || !dest.isFolder) return Attempt::kFailed;
  if (!_QX_FS_OBJ_MAC_FSPEC2FSREF(spec, &obj)) return Attempt::kFailed;
  // The new name goes over in the same character set as a rename (cp1252 counted text).
  // A replaced item goes in the rename itself: where the move fails it is still there.
  OSErr e = (flags & kQX_FS_OBJ_REPLACE) && renamed ? FS_MOVE_REPLACING(&obj, &dest, new_name, nullptr)
                                                     : FS_MOVE(&obj, &dest, renamed ? new_name : nullptr, nullptr);
  if (e == noErr) return Attempt::kDone;
  // One file system can span two mounts (a bind mount, a subvolume): the rename says so.
  if (!(e == diffVolErr && (flags & kQX_FS_OBJ_OR_COPY))) QX_CORE_ERROR(QXP("QXFS:FSMoveObject"), e, spec->name);
  return (e == diffVolErr || e == bdNamErr) ? Attempt::kFinal : Attempt::kFailed;
}

struct RetryRecord {
  FT_SPEC spec;
  FT_SPEC folder;
  Str255 name;
  u32 op;  // kOpDelete ...
};

u32 gRetryCount = 0;

Attempt run_attempt(const RetryRecord *r, u32 flags) {
  switch (r->op) {
    case kOpDelete:
      return delete_once(&r->spec);
    case kOpRename:
      return rename_once(&r->spec, r->name);
    default:
      return move_once(&r->spec, &r->folder, r->name, flags);
  }
}

bool schedule_retry(RetryRecord *r);

void retry_proc(s32 result, void *user) {
  auto *r = static_cast<RetryRecord *>(user);
  if (result != 0) {  // aborted: nothing more is tried
    --gRetryCount;
    MEM_DISPOSE_PTR(&r);
    return;
  }
  Attempt a = run_attempt(r, 0);
  if (a == Attempt::kFailed && schedule_retry(r)) return;
  --gRetryCount;
  MEM_DISPOSE_PTR(&r);
}

bool schedule_retry(RetryRecord *r) {
  QXD_DURATION d{};
  d.seconds = u8(kQX_FS_OBJ_RETRY_SECONDS);
  return QX_ASYNC_NEW_DELAY(nullptr, 0, &d, retry_proc, r);
}

bool operate(u32 op, const FT_SPEC *spec, const FT_SPEC *folder, ConstStringPtr name, u32 flags) {
  RetryRecord first{};
  if (spec) first.spec = *spec;
  if (folder) {
    first.folder = *folder;
    first.folder.name[0] = 0;
  }
  pstr::set(first.name, pstr::view(name));
  first.op = op;
  Attempt a = run_attempt(&first, flags);
  if (a == Attempt::kDone) return true;
  if (a == Attempt::kFinal || !(flags & kQX_FS_OBJ_RETRY)) return false;
  auto *r = mem_new_cleared<RetryRecord>();
  if (!r) return false;
  *r = first;
  if (!schedule_retry(r)) {
    MEM_DISPOSE_PTR(&r);
    return false;
  }
  ++gRetryCount;
  return true;
}

}  // namespace

void _QX_FS_OBJ_LOG_ERROR(ConstStringPtr text, u32 operation, const FT_SPEC *spec, s32 code) {
  Str255 msg;
  const char *head = operation == kOpDelete ? "[DELETE] " : operation == kOpRename ? "[RENAME] " : "[MOVE] ";
  pstr::set_whole(msg, head);
  if (spec && spec->name[0]) {
    STR_ADD_MAX(msg, QXP(" - "), 255);
    STR_ADD_MAX(msg, QXP("\""), 255);
    STR_ADD_MAX(msg, spec->name, 255);
    STR_ADD_MAX(msg, QXP("\""), 255);
  }
  QX_CORE_MESSAGE(msg, code, text, kModule, 1, kQX_MSG_KIND_INFO);
}

Boolean QX_FS_OBJ_DELETE(const FT_SPEC *spec, u32 flags) { return operate(kOpDelete, spec, nullptr, nullptr, flags); }

Boolean QX_FS_OBJ_RENAME(const FT_SPEC *spec, ConstStringPtr new_name, u32 flags) {
  return operate(kOpRename, spec, nullptr, new_name, flags);
}

Boolean QX_FS_OBJ_MOVE(const FT_SPEC *spec, const FT_SPEC *folder, ConstStringPtr new_name, u32 flags) {
  return operate(kOpMove, spec, folder, new_name, flags);
}

u32 _QX_FS_OBJ_RETRY_COUNT() { return gRetryCount; }

// ---------------------------------------------------------------- copy

namespace {

u32 gCopyCount = 0;
u32 gCopySerial = 0;
u64 gCopyEvents = 0;  // file messages the copies have handled, for the waiting form

struct CopyWait {
  bool done;
  bool ok;
};

s32 wait_hook(u32 msg, u64, u64, s32, void *user) {
  auto *w = static_cast<CopyWait *>(user);
  if (msg == kQX_FS_COPY_MSG_DONE || msg == kQX_FS_COPY_MSG_FAILED) {
    w->done = true;
    w->ok = msg == kQX_FS_COPY_MSG_DONE;
  }
  return 0;
}

void tell(QX_FS_COPY *c, u32 msg, u64 a, u64 b, s32 error) {
  if (c->hook) c->hook(msg, a, b, error, c->user);
}

void free_copy(QX_FS_COPY *c) {
  --gCopyCount;
  MEM_DISPOSE_PTR(&c);
}

void remove_temp(QX_FS_COPY *c) {
  FS_REF r;
  if (FS_MAKE_REF(c->temp.vRefNum, c->temp.parID, c->temp.name, &r) == noErr) FS_DELETE(&r);
}

void fail(QX_FS_COPY *c, s32 error) {
  if (c->error == 0) c->error = s16(error ? error : -1);
}

void close_dst(QX_FS_COPY *c) {
  if (c->dstClosing || !c->dst) return;
  c->dstClosing = 1;
  QX_FS_FILE_CLOSE(&c->dst, kQX_FSFILE_ASYNC);
}

void close_src(QX_FS_COPY *c) {
  if (c->srcClosing || !c->src) return;
  c->srcClosing = 1;
  QX_FS_FILE_CLOSE(&c->src, kQX_FSFILE_ASYNC);
}

// The finished temporary file takes the destination's place in one step, so that nobody
// watching the folder sees a part of it under the final name, and (unless told to replace)
// only while the name is free: the check and the placing are that one step.
OSErr put_in_place(QX_FS_COPY *c) {
  u32 v = 0;
  if (QX_FS_OBJ_GET_PROPERTY(&c->from, kQX_FS_PROP_CREATOR, &v)) QX_FS_OBJ_SET_PROPERTY(&c->temp, kQX_FS_PROP_CREATOR, &v, 0, 0);
  if (QX_FS_OBJ_GET_PROPERTY(&c->from, kQX_FS_PROP_TYPE, &v)) QX_FS_OBJ_SET_PROPERTY(&c->temp, kQX_FS_PROP_TYPE, &v, 0, 0);
  FS_REF old;
  if (c->replace && FS_MAKE_REF(c->to.vRefNum, c->to.parID, c->to.name, &old) == noErr) {
    if (old.isFolder) return dupFNErr;
    FS_CAT_INFO ci;
    if (FS_GET_CAT_INFO(&old, 0, &ci) == noErr && (ci.nodeFlags & kFSNodeLockedMask)) return fLckdErr;
  }
  FS_REF temp, folder;
  if (OSErr e = FS_MAKE_REF(c->temp.vRefNum, c->temp.parID, c->temp.name, &temp)) return e;
  if (OSErr e = FS_MAKE_REF(c->to.vRefNum, c->to.parID, nullptr, &folder)) return e;
  tell(c, kQX_FS_COPY_MSG_PLACING, temp.device, temp.inode, 0);
  return c->replace ? FS_MOVE_REPLACING(&temp, &folder, c->to.name, nullptr) : FS_MOVE(&temp, &folder, c->to.name, nullptr);
}

void source_closed(QX_FS_COPY *c) {
  if (c->error == 0) {
    OSErr e = put_in_place(c);
    if (e != noErr) fail(c, e);
  }
  if (c->error != 0) {
    remove_temp(c);
    tell(c, kQX_FS_COPY_MSG_FAILED, c->writePos, c->total, c->error);
  } else {
    tell(c, kQX_FS_COPY_MSG_DONE, c->total, c->total, 0);
  }
  free_copy(c);
}

// Queues kernel copy jobs on the destination, each a run of blocks read from the source's
// fork and written at the same position, until kQX_FS_COPY_JOBS_AHEAD are in flight: the
// worker then always finds its next job queued.
void next_step(QX_FS_COPY *c) {
  const u32 per_job = std::max<u32>(1, kQX_FS_COPY_JOB_BYTES / c->blockSize);
  while (c->error == 0 && c->readPos < c->total && c->blocksWritten - c->blocksDone < kQX_FS_COPY_JOBS_AHEAD * per_job) {
    const u64 n = std::min<u64>(u64(per_job) * c->blockSize, c->total - c->readPos);
    const u32 blocks = u32((n + c->blockSize - 1) / c->blockSize);
    if (!_QX_FS_FILE_COPY_FROM(c->dst, c->src, n, c->readPos, c->readPos, kQX_FSFILE_ASYNC,
                               reinterpret_cast<void *>(std::uintptr_t(blocks)))) {
      fail(c, memFullErr);
      close_dst(c);
      return;
    }
    c->readPos += n;
    c->blocksRead += blocks;
    c->blocksWritten += blocks;
    c->state |= 2;
  }
}

// One copy job came back: its blocks are reported one by one, as written.
void copy_job_done(QX_FS_COPY *c, u32 blocks, u64 bytes, s32 error) {
  c->blocksDone += blocks;
  if (c->blocksDone == c->blocksWritten) c->state &= ~2u;
  if (c->error != 0) return;
  const u64 expected = std::min<u64>(u64(blocks) * c->blockSize, c->total - c->writePos);
  if (error != 0 || bytes != expected) {
    fail(c, error ? error : dskFulErr);
    close_dst(c);
    return;
  }
  for (u32 i = 0; i < blocks; ++i) {
    c->writePos += std::min<u64>(c->blockSize, c->total - c->writePos);
    tell(c, kQX_FS_COPY_MSG_PROGRESS, c->total, c->writePos, 0);
  }
  if (c->writePos >= c->total)
    close_dst(c);
  else
    next_step(c);
}

s32 dst_hook(QX_FS_FILE *, s32 msg, void *, u64 bytes, s32, void *, s32 error, void *user, void *job_data) {
  if (msg == kQX_FSFILE_MSG_OPEN_ON_WORKER) return 0;
  ++gCopyEvents;
  auto *c = static_cast<QX_FS_COPY *>(user);
  if (!c) return 0;
  switch (msg) {
    case kQX_FSFILE_MSG_OPENED:
      if (c->total == 0) {
        close_dst(c);
      } else {
        next_step(c);
      }
      return 0;
    case kQX_FSFILE_MSG_OPEN_FAILED:
      fail(c, error);
      c->dst = nullptr;
      close_src(c);
      return 0;
    case kQX_FSFILE_MSG_WRITE_DONE:
      copy_job_done(c, u32(reinterpret_cast<std::uintptr_t>(job_data)), bytes, error);
      return 0;
    case kQX_FSFILE_MSG_CLOSED:
      c->dst = nullptr;
      close_src(c);
      return 0;
    default:
      return 0;
  }
}

s32 src_hook(QX_FS_FILE *, s32 msg, void *, u64, s32, void *, s32 error, void *user, void *) {
  if (msg == kQX_FSFILE_MSG_OPEN_ON_WORKER) return 0;  // on the worker: the record is not ours to touch
  ++gCopyEvents;
  auto *c = static_cast<QX_FS_COPY *>(user);
  switch (msg) {
    case kQX_FSFILE_MSG_OPENED: {
      u64 size = 0;
      QX_FS_FILE_GET_PROPERTY(c->src, kQX_FS_PROP_SIZE, &size);
      c->total = size;
      // Its messages come from the idle hook, after the pointer is stored here (message 6
      // comes on the worker and is not looked at).
      if (!QX_FS_FILE_OPEN(&c->temp, kQX_FSFILE_CREATE | kQX_FSFILE_ASYNC, dst_hook, c, &c->dst)) {
        c->dst = nullptr;
        fail(c, -1);
        tell(c, kQX_FS_COPY_MSG_FAILED, 0, 0, -1);
        c->hook = nullptr;  // that was the last message
        QX_FS_FILE_CLOSE(&c->src, kQX_FSFILE_ASYNC | kQX_FSFILE_NO_HOOK);
        free_copy(c);
        return 0;
      }
      return 0;
    }
    case kQX_FSFILE_MSG_OPEN_FAILED:
      tell(c, kQX_FS_COPY_MSG_FAILED, 0, 0, error);
      free_copy(c);
      return 0;
    case kQX_FSFILE_MSG_CLOSED:
      c->src = nullptr;
      source_closed(c);
      return 0;
    default:
      return 0;
  }
}

}  // namespace

namespace {
constexpr char kCopyTempPrefix[] = ".copy-";
}  // namespace

pid_t QX_FS_OBJ_COPY_TEMP_OWNER(ConstStringPtr name) {
  const std::string n = pstr::text(name);
  constexpr std::size_t kPrefix = sizeof kCopyTempPrefix - 1, kTag = kPROC_MACHINE_TAG_SIZE;
  if (n.compare(0, kPrefix, kCopyTempPrefix) != 0 || !PROC_IS_MACHINE_TAG(n, kPrefix) ||
      n.compare(kPrefix, kTag, PROC_MACHINE_TAG()) != 0 || n.size() <= kPrefix + kTag || n[kPrefix + kTag] != '-')
    return 0;
  const std::size_t at = kPrefix + kTag + 1;
  const std::size_t dash = n.find('-', at), next = dash == std::string::npos ? dash : n.find('-', dash + 1);
  const auto digits = [&](std::size_t from, std::size_t to) {
    return to != std::string::npos && to > from && n.find_first_not_of("0123456789", from) >= to;
  };
  if (!digits(at, dash) || !digits(dash + 1, next) || dash - at > 9) return 0;
  return pid_t(std::strtol(n.c_str() + at, nullptr, 10));
}

Boolean QX_FS_OBJ_COPY(const FT_SPEC *from, const FT_SPEC *to, u32 flags, u32 block_size, QX_FS_COPY_HOOK hook,
                       void *user) {
  if (!from || !to || QX_FS_OBJ_KIND(from) != kQX_FS_OBJ_KIND_ITEM || QX_FS_OBJ_KIND(to) != kQX_FS_OBJ_KIND_ITEM)
    return false;
  CopyWait wait{false, false};
  if (!hook) {
    hook = wait_hook;
    user = &wait;
  }
  auto *c = mem_new_cleared<QX_FS_COPY>();
  if (!c) return false;
  ++gCopyCount;
  c->from = *from;
  c->to = *to;
  c->hook = hook;
  c->user = user;
  c->replace = (flags & kQX_FS_OBJ_REPLACE) != 0;
  if (block_size == 0) {
    const QX_BEHAVIOR *b = QX_CORE_GET_BEHAVIOR();
    block_size = (b && b->fileBlockKB) ? u32(b->fileBlockKB) * 1024u : kQX_FS_COPY_DEFAULT_BLOCK;
  }
  c->blockSize = block_size;
  // A hidden name in the destination folder until the data is complete.
  c->temp = *to;
  // The machine's tag and the pid: another machine writing the same share never takes it for
  // a leftover of one of its own dead runs.
  std::string tmp = kCopyTempPrefix + PROC_MACHINE_TAG() + "-" + std::to_string(PROC_SELF_ID()) + "-" +
                    std::to_string(++gCopySerial) + "-";
  tmp += pstr::text(to->name).substr(0, 60);
  pstr::set_whole(c->temp.name, tmp);
  if (!QX_FS_FILE_OPEN(from, kQX_FSFILE_ASYNC, src_hook, c, &c->src)) {
    free_copy(c);
    return false;
  }
  if (hook != wait_hook) return true;
  // Waiting: keep the idle hooks and the file objects going until the copy has ended. After
  // a pass that moved nothing, sleep until a file job finishes, but at most a tick, so that
  // timers and other hooks keep running.
  constexpr u32 kPassSleepUs = 1000000 / 60;
  while (!wait.done) {
    const u64 before = gCopyEvents;
    QX_CORE_YIELD_TO_ALL();
    _QX_FS_FILE_IDLE(nullptr);
    if (wait.done) break;
    if (gCopyEvents == before) _QX_FS_FILE_WAIT_DONE(kPassSleepUs);
  }
  return wait.ok;
}

u32 _QX_FS_OBJ_COPY_COUNT() { return gCopyCount; }

// ---------------------------------------------------------------- mounts

namespace {

static_assert(u32(kQX_FS_MOUNT_NFS) == u32(kFS_MOUNT_NFS) && u32(kQX_FS_MOUNT_SMB) == u32(kFS_MOUNT_SMB));

std::array<QX_FS_MOUNT_TOOL, 4> gTools;
bool gToolsReady = false;
s32 gMountTimeout = 90000;

void put(char *dst, std::size_t cap, const char *src) {
  std::snprintf(dst, cap, "%s", src ? src : "");
}

void default_tools() {
  std::memset(gTools.data(), 0, sizeof(QX_FS_MOUNT_TOOL) * gTools.size());
  for (u32 protocol : {kQX_FS_MOUNT_NFS, kQX_FS_MOUNT_SMB}) {
    const FS_MOUNT_TOOL_DEFAULT d = FS_MOUNT_DEFAULT_TOOL(protocol);
    put(gTools[protocol].path, sizeof gTools[0].path, d.path);
    put(gTools[protocol].options, sizeof gTools[0].options, d.options);
  }
  gToolsReady = true;
}

QX_FS_MOUNT_TOOL &tool_of(u32 protocol) {
  if (!gToolsReady) default_tools();
  return gTools[protocol];
}

bool is_control(u8 c) { return c < 0x20 || c == 0x7F; }

// Host names and IPv4 addresses, or an IPv6 address in brackets.
bool host_is_safe(const std::string &h) {
  if (h.empty() || h[0] == '-' || h[0] == '.') return false;
  if (h.front() == '[') {
    if (h.size() < 4 || h.back() != ']') return false;
    for (std::size_t i = 1; i + 1 < h.size(); ++i) {
      const char c = h[i];
      if (!std::isxdigit(u8(c)) && c != ':' && c != '.') return false;
    }
    return true;
  }
  for (char c : h)
    if (!std::isalnum(u8(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

// A share is one folder name on the server and the name of its mount point here.
bool share_is_safe(const std::string &s) {
  if (s.empty() || s[0] == '-' || s == "." || s == "..") return false;
  for (char c : s)
    if (is_control(u8(c)) || c == '/' || c == '\\' || c == ',' || c == ':') return false;
  return true;
}

// User and workgroup: nothing that the tool reads as a separator of user, domain, password
// or options.
bool name_is_safe(const std::string &s) {
  if (s.empty()) return true;
  if (s[0] == '-') return false;
  for (char c : s)
    if (is_control(u8(c)) || std::strchr("/\\@:,%=;", c)) return false;
  return true;
}

bool secret_is_safe(const std::string &s) {
  for (char c : s)
    if (is_control(u8(c))) return false;
  return true;
}

void mount_error(const char *text, s32 code, const std::string &place) {
  QX_CORE_MESSAGE(QXP(text), code, QXP(place.c_str()), kModule, 0, kQX_MSG_KIND_ERROR);
}

// The tools read UTF-8; the URL's values are cp1252.
std::string utf8(const std::string &cp1252) {
  Str255 p;
  pstr::set(p, cp1252);
  std::string out = STR_TO_UTF8(p);
  secret::wipe(p, sizeof p);
  return out;
}

std::string value_of(const char *url, u32 key) {
  Str255 v;
  QX_FS_OBJ_OBJURL_GET_VAL(url, key, kQX_OBJURL_FORM_COLON, v);
  return pstr::text(v);
}

void add_temp_vol(const std::string &share) {
  for (s16 i = 0; i < gQXFSTEMPVOLS_COUNT; ++i)
    if (STR_COMPARE(gQXFSTEMPVOLS[i], QXP(share.c_str())) == 0) return;
  if (gQXFSTEMPVOLS_COUNT == INT16_MAX) return;
  if (!MEM_DB_ADD_AT_END(&gQXFSTEMPVOLS, sizeof(Str63), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return;
  pstr::set(gQXFSTEMPVOLS[gQXFSTEMPVOLS_COUNT], share, 63);
  ++gQXFSTEMPVOLS_COUNT;
}

// The share the URL names and its protocol; 0 when it names none.
u32 share_of(const char *url, std::string *share) {
  for (auto [key, protocol] : {std::pair{kQX_OBJURL_NFS_EXPORT, kQX_FS_MOUNT_NFS},
                               std::pair{kQX_OBJURL_AFP_VOLUME, kQX_FS_MOUNT_AFP},
                               std::pair{kQX_OBJURL_SMB_SHARE, kQX_FS_MOUNT_SMB}}) {
    *share = value_of(url, key);
    if (!share->empty()) return protocol;
  }
  return 0;
}

// Refuses, with a logged error, values the tool could read as something else.
bool values_are_safe(const std::string &share, const std::string &host, const std::string &user,
                     const std::string &group) {
  // Every value the tool sees fits the 63-character fields of the mount; longer ones are
  // refused rather than cut into a different name.
  for (const std::string *v : {&share, &host, &user, &group}) {
    if (v->size() > 63) {
      mount_error("[QXFS] Mount value too long", paramErr, share.substr(0, 63));
      return false;
    }
  }
  if (!host_is_safe(host) || !share_is_safe(share) || !name_is_safe(user) || !name_is_safe(group)) {
    mount_error("[QXFS] Mount refused: unsafe host, share, user or workgroup", paramErr, share.substr(0, 63));
    return false;
  }
  return true;
}

// The SMB login: the URL's password, else the stored one of host, share and user.
bool smb_login(const char *url, const std::string &host, const std::string &share, const std::string &user,
               const std::string &group, FS_MOUNT_ARGS *args) {
  std::string password = value_of(url, kQX_OBJURL_PASSWORD);
  if (password.empty() && !user.empty()) {
    Str255 pw;
    if (CRED_LOOKUP(QXP(host.c_str()), QXP(share.c_str()), QXP(user.c_str()), pw) == noErr) password = pstr::text(pw);
    secret::wipe(pw, sizeof pw);
  }
  if (!secret_is_safe(password)) {
    secret::wipe(password);
    mount_error("[QXFS] Mount refused: unsafe password", paramErr, share);
    return false;
  }
  if (!user.empty()) {
    args->user = utf8(user);
    args->password = utf8(password);
  }
  secret::wipe(password);
  args->domain = utf8(group);
  return true;
}

// Logs the tool's command line and its outcome; true when it mounted the share.
bool mount_outcome(const FS_MOUNT_RESULT &r, const std::string &tool, const std::string &share) {
  std::string line = r.command;
  if (line.size() > 255) line.resize(255);
  const s32 status = r.run_err == 0 ? (r.exit.exited ? r.exit.code : -r.exit.signal) : -1;
  QX_CORE_MESSAGE(QXP("Mount Command"), status, QXP(line.c_str()), kModule, 0, kQX_MSG_KIND_INFO);
  const std::size_t slash = tool.rfind('/');
  const std::string tool_name = slash == std::string::npos ? tool : tool.substr(slash + 1);
  if (r.run_err != 0 || (r.exit.exited && r.exit.code == 127)) {
    mount_error(("system can not execute " + tool).c_str(), r.run_err != 0 ? r.run_err : 127, share);
    return false;
  }
  if (!r.exit.exited || r.exit.code != 0) {
    mount_error((tool_name + " result").c_str(), status, share);
    return false;
  }
  return true;
}

}  // namespace

Boolean QX_FS_OBJ_SET_MOUNT_TOOL(u32 protocol, const char *path, const char *options) {
  if (protocol < kQX_FS_MOUNT_NFS || protocol > kQX_FS_MOUNT_AFP) return false;
  if ((path && std::strlen(path) >= sizeof(QX_FS_MOUNT_TOOL::path)) ||
      (options && std::strlen(options) >= sizeof(QX_FS_MOUNT_TOOL::options)))
    return false;
  QX_FS_MOUNT_TOOL &t = tool_of(protocol);
  put(t.path, sizeof t.path, path);
  put(t.options, sizeof t.options, options);
  return true;
}

Boolean QX_FS_OBJ_GET_MOUNT_TOOL(u32 protocol, QX_FS_MOUNT_TOOL *out) {
  if (!out || protocol < kQX_FS_MOUNT_NFS || protocol > kQX_FS_MOUNT_AFP) return false;
  *out = tool_of(protocol);
  return true;
}

void QX_FS_OBJ_RESET_MOUNT_TOOLS() { default_tools(); }

void _QX_FS_OBJ_SET_MOUNT_TIMEOUT(s32 ms) { gMountTimeout = ms; }

void _QX_FS_OBJ_TEMPVOLS_RESET() {
  MEM_DISPOSE_PTR(&gQXFSTEMPVOLS);
  gQXFSTEMPVOLS_COUNT = 0;
}

Boolean _QX_FS_OBJ_MOUNT_SHARE(const char *url) {
  if (!url) return false;
  std::string share;
  const u32 protocol = share_of(url, &share);
  if (!protocol) return true;  // nothing to mount
  FT_SPEC probe{};
  const std::string vol = value_of(url, kQX_OBJURL_VOLUME);
  if (!vol.empty() && _QX_FS_OBJ_MAC_FINDVOLUME(QXP(vol.c_str()), &probe)) return true;
  if (_QX_FS_OBJ_MAC_FINDVOLUME(QXP(share.c_str()), &probe)) return true;
  const std::string host = value_of(url, kQX_OBJURL_HOST), user = value_of(url, kQX_OBJURL_USER),
                    group = value_of(url, kQX_OBJURL_WORKGROUP);
  if (host.empty()) return false;
  if (_QX_FS_OBJ_IS_LOCAL_HOST(QXP(host.c_str()))) return true;
  if (share == "." || share == ".." || share.find('/') != std::string::npos) return false;
  if (!values_are_safe(share, host, user, group)) return false;
  const QX_FS_MOUNT_TOOL tool = tool_of(protocol);
  if (protocol == kQX_FS_MOUNT_AFP || !tool.path[0]) {
    mount_error(protocol == kQX_FS_MOUNT_AFP ? "[QXFS] AFP mount not supported" : "[QXFS] Mount not supported",
                unimpErr, share);
    return false;
  }
  FS_MOUNT_ARGS args;
  std::string disk_name;
  if (FS_NAME_TO_UNIX(QXP(share.c_str()), disk_name) != noErr) return false;
  if (int err = FS_MAKE_MOUNT_POINT(disk_name, &args.point)) {
    QX_CORE_ERROR(QXP("[QXFS] mkdir"), err, nullptr);
    return false;
  }
  args.protocol = protocol;
  args.tool = tool.path;
  args.options = tool.options;
  args.host = host;
  args.share = utf8(share);
  if (protocol == kQX_FS_MOUNT_SMB && !smb_login(url, host, share, user, group, &args)) return false;
  FS_MOUNT_RESULT result;
  FS_MOUNT(args, gMountTimeout, &result);
  secret::wipe(args.password);
  if (result.cred_err) {
    mount_error("[QXFS] Mount credentials file", result.cred_err, share);
    return false;
  }
  if (!mount_outcome(result, tool.path, share)) return false;
  add_temp_vol(share);
  return true;
}

// ---------------------------------------------------------------- zip

namespace {

// Kept exactly, the typo of the first one included: log readers match on these texts.
constexpr code_texts::Row<u32> kZipTexts[] = {
    {2, "U0nexpected end of zip file"},
    {3, "A generic error in the zipfile format was detected"},
    {4, "Zip was unable to allocate memory for one or more buffers during program initialization"},
    {5, "A severe error in the zipfile format was detected"},
    {6, "Entry too large to be split with zipsplit"},
    {7, "Invalid comment format"},
    {8, "Zip -T failed or out of memory"},
    {9, "The user aborted zip prematurely"},
    {10, "Zip encountered an error while using a temp file"},
    {11, "Read or seek error"},
    {12, "Zip has nothing to do"},
    {13, "Missing or empty zip file"},
    {14, "Error writing to a file"},
    {15, "Zip was unable to create a file to write to"},
    {16, "Bad command line parameters"},
    {18, "Zip could not open a specified file to read"},
};

constexpr std::size_t kZipCount = sizeof kZipTexts / sizeof kZipTexts[0];

const std::array<Str255, kZipCount> &zip_counted() {
  static const std::array<Str255, kZipCount> table = [] {
    std::array<Str255, kZipCount> t{};
    for (std::size_t i = 0; i < kZipCount; ++i) pstr::set_whole(t[i], kZipTexts[i].text);
    return t;
  }();
  return table;
}

}  // namespace

ConstStringPtr _QX_FS_PACKAGE_ZIP_GET_ERROR_STRING(u32 code) {
  for (std::size_t i = 0; i < kZipCount; ++i)
    if (kZipTexts[i].code == code) return zip_counted()[i];
  return nullptr;
}
