/*
 * Turns the batches a query job delivers into files that the requester can read back by byte
 * range. The receiver is the way in: it looks up the connection's key, has the description written
 * before the first records, then appends each batch to the records file. Reading goes through the
 * same name builder, so base id, key and cursor id must match those used for writing. Two lists
 * shared by the functions, the keys handed out and the sets written, let the end of a connection
 * delete what it left. The purge goes by file extension instead and uses neither list.
 */
#include "zeb_resultset.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "qx_core.h"
#include "qx_dirs.h"
#include "qx_str.h"
#include "zeb_common.h"
#include "zeb_file.h"
#include "zeb_query.h"

namespace {

// The purge removes files by these two endings alone, so no other file kept in a base or home
// folder may end in them.
constexpr const char *kDescExt = ".~ds";
constexpr const char *kRecordsExt = ".~rs";

// The address only identifies the connection: it is compared and never followed.
struct Connection {
  const void *connection;
  u32 key;
};
std::vector<Connection> gKeys;
u32 gLastKey = 0;

// The sets written and not deleted, so that a connection's can go with it.
using SetId = std::tuple<u32, u32, u32>;  // base id, key, cursor id
std::vector<SetId> gSets;

// Called before the file is touched, so that a set whose write fails is still deleted with its
// connection. Later batches of a set add no second entry.
void remember(u32 baseId, u32 key, u32 cursorId) {
  const SetId id{baseId, key, cursorId};
  if (std::find(gSets.begin(), gSets.end(), id) == gSets.end()) gSets.push_back(id);
}

// A name shorter than the tail fails the size test first, which keeps the subtraction from
// wrapping.
bool ends_with(const std::string &s, const char *tail) {
  const std::size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Holds one file of a set open for a scope. ref is null when opening failed, and the destructor
// closes what was opened, so early returns need no close of their own.
struct File {
  FT_FILEREF *ref = nullptr;
  File(u32 baseId, u32 key, u32 cursorId, bool description, bool write) {
    FT_SPEC spec;
    _ZEB_CURS_RESULTSET_FILE_NAME(baseId, key, cursorId, &spec, description);
    if (!ZEB_FILE().open(&spec, write, &ref)) ref = nullptr;
  }
  ~File() {
    if (ref) ZEB_FILE().close(&ref);
  }
};

void log_failure(const char *text, u32 cursorId) { ZEB_LOG(text, nullptr, cursorId, -1, kZEB_LOG_CURS, nullptr); }

}  // namespace

// A connection keeps its key until its end is reported; the first call for an unknown connection
// assigns one.
u32 _ZEB_CURS_RESULTSET_KEY(const void *connection) {
  if (!connection) return 0;
  for (const Connection &c : gKeys)
    if (c.connection == connection) return c.key;
  // After 0xFFFFFFFF the counter wraps to 0, which stands for a local cursor, so it moves on to 1.
  if (++gLastKey == 0) gLastKey = 1;
  gKeys.push_back({connection, gLastKey});
  return gLastKey;
}

// The base id picks the folder and does not appear in the name. Key 0x1f and cursor 7 give
// 0000001f-7.~rs.
void _ZEB_CURS_RESULTSET_FILE_NAME(u32 baseId, u32 key, u32 cursorId, FT_SPEC *out, bool description) {
  const ZEB_BASE *b = ZEB_BASE_FIND(baseId);
  FT_FSSpec_COPY(b ? &b->folder : QX_CORE_GET_HOMEDIR(), out);
  // The longest name takes 8 hex digits, a dash, 10 decimal digits and a 4-character ending: 23
  // characters and the terminator.
  char name[40];
  std::snprintf(name, sizeof name, "%08x-%u%s", key, cursorId, description ? kDescExt : kRecordsExt);
  STR_COPY(out->name, QXP(name));
}

// Builds the whole file in memory and hands it over in one call. Field i starts at 84 + i x 72, so
// field 2 starts at byte 228.
bool _ZEB_CURS_RESULTSET_WRITE_DESC(u32 baseId, u32 key, u32 cursorId, const ZEB_DESC *desc) {
  if (!desc) return false;
  std::string bytes(kZEB_DESC_SIZE + size_t(desc->fieldCount) * kZEB_FIELD_SIZE, '\0');
  auto *p = reinterpret_cast<u8 *>(bytes.data());
  ZEB_DESC_ENCODE(desc, p, kZEB_HOST_BIG);
  for (u16 i = 0; i < desc->fieldCount; ++i)
    ZEB_FIELD_ENCODE(&desc->fields[i], p + kZEB_DESC_SIZE + size_t(i) * kZEB_FIELD_SIZE, kZEB_HOST_BIG);
  FT_SPEC spec;
  _ZEB_CURS_RESULTSET_FILE_NAME(baseId, key, cursorId, &spec, true);
  remember(baseId, key, cursorId);
  if (!ZEB_FILE().replace(&spec, bytes)) {
    log_failure("Failed to write the result set description", cursorId);
    return false;
  }
  return true;
}

// Writes at the current end of the file, so records lie in the order of the calls. With a count of
// zero, opening the file alone decides the answer.
bool _ZEB_CURS_RESULTSET_APPEND(u32 baseId, u32 key, u32 cursorId, const void *data, u32 count) {
  remember(baseId, key, cursorId);
  File f(baseId, key, cursorId, false, true);
  if (!f.ref || (count && !ZEB_FILE().write(f.ref, ZEB_FILE().eof(f.ref), count, data))) {
    log_failure("Failed to write the result set", cursorId);
    return false;
  }
  return true;
}

bool _ZEB_CURS_RESULTSET_FETCH(u32 baseId, u32 key, u32 cursorId, u64 offset, void *destination, u32 count) {
  File f(baseId, key, cursorId, false, false);
  if (!f.ref || !destination) return false;
  // The offset is tested first so that the subtraction cannot wrap. With 100 bytes in the file,
  // offset 90 and count 20, the 10 bytes left are too few and nothing is read.
  if (offset > ZEB_FILE().eof(f.ref) || ZEB_FILE().eof(f.ref) - offset < count) return false;
  return ZEB_FILE().read(f.ref, offset, count, destination);
}

// The stored field count stays in the block even when the fields were not asked for, so a caller
// must test the fields pointer, not the count, before using the array.
ZEB_DESC *_ZEB_CURS_RESULTSET_READ_DESC(u32 baseId, u32 key, u32 cursorId, bool withFields) {
  File f(baseId, key, cursorId, true, false);
  if (!f.ref) return nullptr;
  const u64 size = ZEB_FILE().eof(f.ref);
  u8 head[kZEB_DESC_SIZE];
  if (size < kZEB_DESC_SIZE || !ZEB_FILE().read(f.ref, 0, kZEB_DESC_SIZE, head)) return nullptr;
  auto *d = static_cast<ZEB_DESC *>(MEM_NEW_PTR(sizeof(ZEB_DESC), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!d) return nullptr;
  ZEB_DESC_DECODE(head, d, kZEB_HOST_BIG);
  d->fields = nullptr;
  const u64 fieldBytes = u64(d->fieldCount) * kZEB_FIELD_SIZE;
  if (!withFields || !d->fieldCount) return d;
  // Only fields the file holds whole are read.
  if (size - kZEB_DESC_SIZE < fieldBytes) {
    MEM_DISPOSE_PTR(&d);
    return nullptr;
  }
  std::vector<u8> raw(fieldBytes);
  auto *fields = static_cast<ZEB_FIELD *>(MEM_NEW_PTR(u32(d->fieldCount * sizeof(ZEB_FIELD)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!fields || !ZEB_FILE().read(f.ref, kZEB_DESC_SIZE, u32(fieldBytes), raw.data())) {
    MEM_DISPOSE_PTR(&fields);
    MEM_DISPOSE_PTR(&d);
    return nullptr;
  }
  for (u16 i = 0; i < d->fieldCount; ++i) ZEB_FIELD_DECODE(&raw[size_t(i) * kZEB_FIELD_SIZE], &fields[i], kZEB_HOST_BIG);
  // Attached only once every field is decoded, so a failure before this never hands out a partial
  // array.
  d->fields = fields;
  return d;
}

// The outcome of each removal is ignored, so a set with one file or none is still dropped from the
// list.
void _ZEB_CURS_RESULTSET_DELETE(u32 baseId, u32 key, u32 cursorId) {
  for (bool description : {false, true}) {
    FT_SPEC spec;
    _ZEB_CURS_RESULTSET_FILE_NAME(baseId, key, cursorId, &spec, description);
    ZEB_FILE().remove(&spec);
  }
  std::erase(gSets, SetId{baseId, key, cursorId});
}

void _ZEB_CURS_RESULTSET_CONNECTION_END(const void *connection) {
  if (!connection) return;
  const auto it = std::find_if(gKeys.begin(), gKeys.end(), [&](const Connection &c) { return c.connection == connection; });
  if (it == gKeys.end()) return;
  // Taken before the erase, which invalidates the iterator.
  const u32 key = it->key;
  gKeys.erase(it);
  // The loop runs over a copy because each delete erases from the list itself.
  const std::vector<SetId> sets = gSets;
  for (const SetId &s : sets)
    if (std::get<1>(s) == key) _ZEB_CURS_RESULTSET_DELETE(std::get<0>(s), key, std::get<2>(s));
}

void _ZEB_CURS_RESULTSET_PURGE(const FT_SPEC *folder) {
  if (!folder) return;
  FT_SPEC *specs = nullptr;
  FT_FINFO *infos = nullptr;
  const u16 n = FT_GET_FILES(folder, &specs, &infos, false);
  zeb_resultset_purge_listed(specs, n);
  MEM_DISPOSE_PTR(&specs);
  MEM_DISPOSE_PTR(&infos);
}

void zeb_resultset_purge_listed(const FT_SPEC *items, u16 n) {
  for (u16 i = 0; i < n; ++i) {
    const std::string name(reinterpret_cast<const char *>(items[i].name + 1), items[i].name[0]);
    if (ends_with(name, kDescExt) || ends_with(name, kRecordsExt)) ZEB_FILE().remove(&items[i]);
  }
}

// Owns the batch it is given: both ways out dispose of the records.
void _ZEB_CURS_RESULTSET_RECEIVER(ZEB_JOB *job, u8 *records, u32 count, bool, void *data) {
  auto *sink = static_cast<ZEB_RESULTSET_SINK *>(data);
  // Nothing more is written for a query that already failed.
  if ((job->flags & kZEB_JOB_ENDS) && !(job->flags & kZEB_JOB_SUCCESS)) {
    MEM_DISPOSE_PTR(&records);
    return;
  }
  const u32 baseId = job->base->id, key = _ZEB_CURS_RESULTSET_KEY(job->remote);
  // Must be the layout the records were delivered in, since its record size measures the batch.
  // Without a table there is none, and the job is aborted.
  const ZEB_DESC *layout = job->table ? (job->raw ? &job->table->desc : &job->table->view) : nullptr;
  bool ok = layout != nullptr;
  // Done once per sink, even for a batch without records, so that an empty result still has a
  // readable layout.
  if (ok && !sink->described) {
    ok = _ZEB_CURS_RESULTSET_WRITE_DESC(baseId, key, job->cursorId, layout);
    sink->described = ok;
  }
  // Three records of 40 bytes append 120 bytes; the sink's count grows by 3 only after that write
  // succeeded.
  if (ok) ok = _ZEB_CURS_RESULTSET_APPEND(baseId, key, job->cursorId, records, count * layout->recordSize);
  if (ok) sink->records += count;
  else _ZEB_JOB_ABORT(job);
  MEM_DISPOSE_PTR(&records);
}
