// Resource file reader: the whole file is read and its map checked at open; lookups then
// work on the checked index and hand out copies.
#include "res.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "proc.h"
#include "pstr.h"

namespace {

// Larger files are not resource files of this program; refuse them before reading.
constexpr u64 kMaxFileSize = 64ull << 20;

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kMapHeaderSize = 28;  // header copy, next map, file ref, attrs, two offsets
constexpr std::size_t kTypeEntrySize = 8;
constexpr std::size_t kRefEntrySize = 12;

// One reference of the map. Its name stays in the file's bytes: the index is small and flat,
// one allocation for the whole map, since the application's file is opened at every start.
struct RefEntry {
  u32 pos;       // first byte of the resource's data in the file
  u32 size;
  u32 name_at;   // file offset of its counted name, kNoName when it has none
  s16 id;
  u8 attrs;
};
constexpr u32 kNoName = 0xFFFFFFFFu;

struct TypeEntry {
  OSType type;
  u32 first;  // its references are refs[first, first + count), in map order
  u32 count;
};

struct ResFile {
  s16 ref = 0;
  std::string label;
  OSErr err = noErr;     // why it cannot be opened, with its text: a file is read and checked
  std::string errText;   // apart from the calls' shared error state, which only its install sets
  std::vector<u8> bytes;
  std::vector<TypeEntry> types;
  std::vector<RefEntry> refs;
};

std::vector<std::unique_ptr<ResFile>> gFiles;
s16 gCurrent = 0;
s16 gLastRef = 0;
OSErr gErr = noErr;
std::string gErrText;
std::string gAppFile;

OSErr set_err(OSErr e, std::string text = {}) {
  gErr = e;
  gErrText = e == noErr ? std::string() : std::move(text);
  return e;
}

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Half-open ranges [a, a+n) and [b, b+m); empty ranges overlap nothing.
bool overlaps(u64 a, u64 n, u64 b, u64 m) { return n && m && a < b + m && b < a + n; }

// Where the parts of a resource file lie; map offsets are relative to the map.
struct Layout {
  u64 data_off = 0, data_len = 0, map_off = 0, map_len = 0;
  u64 type_list = 0, name_list = 0, type_count = 0, types_end = 0, names_len = 0;
};

using BadProc = std::function<OSErr(OSErr, const std::string &)>;

static unsigned long long ull(u64 v) { return (unsigned long long)v; }

// The header: data and map inside the file, apart from each other and from the header.
static OSErr check_header(const std::vector<u8> &b, Layout &l, const BadProc &bad) {
  const u64 size = b.size();
  if (size < kHeaderSize) return bad(eofErr, fmt("truncated header (%llu bytes, needs 16)", ull(size)));
  l.data_off = bytes::get_u32_be(&b[0]);
  l.map_off = bytes::get_u32_be(&b[4]);
  l.data_len = bytes::get_u32_be(&b[8]);
  l.map_len = bytes::get_u32_be(&b[12]);
  if (l.data_off + l.data_len > size)
    return bad(eofErr, fmt("resource data (offset %llu, length %llu) runs past the end of the file (%llu bytes)",
                           ull(l.data_off), ull(l.data_len), ull(size)));
  if (l.map_off + l.map_len > size)
    return bad(eofErr, fmt("resource map (offset %llu, length %llu) runs past the end of the file (%llu bytes)",
                           ull(l.map_off), ull(l.map_len), ull(size)));
  if (overlaps(0, kHeaderSize, l.data_off, l.data_len) || overlaps(0, kHeaderSize, l.map_off, l.map_len))
    return bad(mapReadErr, "resource data or map overlaps the header");
  if (overlaps(l.data_off, l.data_len, l.map_off, l.map_len)) return bad(mapReadErr, "resource data and map overlap");
  if (l.map_len < kMapHeaderSize + 2) return bad(eofErr, fmt("resource map too short (%llu bytes)", ull(l.map_len)));
  return noErr;
}

// The map header's type and name lists: inside the map, apart from its header and each other.
static OSErr check_lists(bytes::Reader &map, Layout &l, const BadProc &bad) {
  map.seek(24);
  l.type_list = map.u16_be();
  l.name_list = map.u16_be();
  if (l.type_list + 2 > l.map_len)
    return bad(eofErr, fmt("type list offset %llu lies past the end of the map (%llu bytes)", ull(l.type_list),
                           ull(l.map_len)));
  if (l.name_list > l.map_len)
    return bad(eofErr, fmt("name list offset %llu lies past the end of the map (%llu bytes)", ull(l.name_list),
                           ull(l.map_len)));
  if (l.type_list < kMapHeaderSize || (l.name_list < kMapHeaderSize && l.name_list != l.map_len))
    return bad(mapReadErr, "type or name list overlaps the map header");
  map.seek(std::size_t(l.type_list));
  l.type_count = u64(u16(map.u16_be() + 1));  // stored as count - 1; 0xFFFF is none
  l.types_end = l.type_list + 2 + l.type_count * kTypeEntrySize;
  if (l.types_end > l.map_len)
    return bad(eofErr, fmt("type list of %llu types runs past the end of the map", ull(l.type_count)));
  l.names_len = l.map_len - l.name_list;
  if (overlaps(l.type_list, l.types_end - l.type_list, l.name_list, l.names_len))
    return bad(mapReadErr, "type list and name list overlap");
  return noErr;
}

// The first id of a reference list that appears twice, in list order; false when none does.
// Called only once a duplicate is known to be there.
static bool first_twice(const RefEntry *refs, u64 count, s16 *id) {
  std::vector<s16> seen;
  for (u64 k = 0; k < count; ++k) {
    const s16 v = refs[k].id;
    if (std::find(seen.begin(), seen.end(), v) != seen.end()) {
      *id = v;
      return true;
    }
    seen.push_back(v);
  }
  return false;
}

// One type's reference list: every id once, every name and data block inside its part.
static OSErr read_refs(ResFile &f, const bytes::Reader &map, const Layout &l, u64 list, const TypeEntry &te,
                       std::vector<s16> &ids, const BadProc &bad) {
  const std::vector<u8> &b = f.bytes;
  bytes::Reader refs = map.sub(std::size_t(list), std::size_t(u64(te.count) * kRefEntrySize));
  for (u64 k = 0; k < te.count; ++k) {
    RefEntry re{};
    re.id = refs.s16_be();
    const u16 name_off = refs.u16_be();
    re.attrs = refs.u8_();
    const u64 off = refs.u24_be();
    refs.skip(4);
    re.name_at = kNoName;
    if (name_off != 0xFFFF) {
      const u64 at = l.name_list + name_off;
      if (at >= l.map_len || at + 1 + map.data()[at] > l.map_len)
        return bad(eofErr, fmt("name of '%s' %d runs past the end of the map", bytes::fourcc_text(te.type).c_str(), re.id));
      re.name_at = u32(l.map_off + at);
    }
    if (off + 4 > l.data_len)
      return bad(eofErr, fmt("data of '%s' %d (offset %llu) lies past the end of the resource data (%llu bytes)",
                             bytes::fourcc_text(te.type).c_str(), re.id, ull(off), ull(l.data_len)));
    const u64 len = bytes::get_u32_be(&b[std::size_t(l.data_off + off)]);
    if (off + 4 + len > l.data_len)
      return bad(eofErr, fmt("data of '%s' %d (%llu bytes at offset %llu) runs past the end of the resource data",
                             bytes::fourcc_text(te.type).c_str(), re.id, ull(len), ull(off)));
    re.pos = u32(l.data_off + off + 4);
    re.size = u32(len);
    f.refs.push_back(re);
  }
  // Every id once: sorted, a twice-given id lies beside itself.
  ids.clear();
  for (u64 k = 0; k < te.count; ++k) ids.push_back(f.refs[te.first + k].id);
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) != ids.end()) {
    s16 twice = 0;
    first_twice(&f.refs[te.first], te.count, &twice);
    return bad(mapReadErr, fmt("'%s' %d appears twice", bytes::fourcc_text(te.type).c_str(), twice));
  }
  return noErr;
}

// Checks the layout and builds the index. Answers noErr or the error with its text set.
OSErr parse_file(ResFile &f) {
  const std::vector<u8> &b = f.bytes;
  const BadProc bad = [&](OSErr e, const std::string &what) {
    f.err = e;
    f.errText = "Resource file \"" + f.label + "\": " + what;
    return e;
  };
  Layout l;
  if (OSErr e = check_header(b, l, bad)) return e;
  bytes::Reader map(b.data() + l.map_off, std::size_t(l.map_len));
  if (OSErr e = check_lists(map, l, bad)) return e;

  struct Range {
    u64 at, len;
  };
  std::vector<Range> ref_lists;
  ref_lists.reserve(std::size_t(l.type_count));
  f.types.clear();
  f.types.reserve(std::size_t(l.type_count));
  f.refs.clear();
  // Lists that do not overlap fit in the map: no more references than that can stand there.
  u64 total = 0;
  for (u64 t = 0; t < l.type_count; ++t) total += u64(bytes::get_u16_be(map.data() + l.type_list + 2 + t * kTypeEntrySize + 4)) + 1;
  f.refs.reserve(std::size_t(std::min(total, l.map_len / kRefEntrySize)));
  std::vector<s16> ids;
  for (u64 t = 0; t < l.type_count; ++t) {
    TypeEntry te{};
    te.type = map.u32_be();
    const u64 count = u64(map.u16_be()) + 1;
    const u64 list = l.type_list + map.u16_be();
    for (const TypeEntry &seen : f.types)
      if (seen.type == te.type)
        return bad(mapReadErr, "type '" + bytes::fourcc_text(te.type) + "' appears twice in the type list");
    const u64 list_len = count * kRefEntrySize;
    if (list + list_len > l.map_len)
      return bad(eofErr, fmt("reference list of '%s' (%llu entries at map offset %llu) runs past the end of the map",
                             bytes::fourcc_text(te.type).c_str(), ull(count), ull(list)));
    if (overlaps(list, list_len, 0, kMapHeaderSize) || overlaps(list, list_len, l.type_list, l.types_end - l.type_list) ||
        overlaps(list, list_len, l.name_list, l.names_len))
      return bad(mapReadErr, "reference list of '" + bytes::fourcc_text(te.type) +
                                 "' overlaps the map header, type list or name list");
    for (const Range &r : ref_lists)
      if (overlaps(list, list_len, r.at, r.len))
        return bad(mapReadErr, "reference list of '" + bytes::fourcc_text(te.type) + "' overlaps another type's list");
    ref_lists.push_back({list, list_len});
    te.first = u32(f.refs.size());
    te.count = u32(count);
    if (OSErr e = read_refs(f, map, l, list, te, ids, bad)) return e;
    f.types.push_back(te);
  }
  if (!map.ok()) return bad(eofErr, "resource map truncated");
  return noErr;
}

ResFile *find_file(s16 ref) {
  for (auto &f : gFiles)
    if (f->ref == ref) return f.get();
  return nullptr;
}

ResFile *current() {
  ResFile *f = gCurrent ? find_file(gCurrent) : nullptr;
  if (!f) set_err(resFNotFound, "No current resource file");
  return f;
}

const TypeEntry *find_type(const ResFile &f, OSType type) {
  for (const TypeEntry &t : f.types)
    if (t.type == type) return &t;
  return nullptr;
}

// The references of a type, in map order.
struct Refs {
  const RefEntry *first = nullptr;
  u32 count = 0;
  const RefEntry *begin() const { return first; }
  const RefEntry *end() const { return first + count; }
};

Refs refs_of(const ResFile &f, OSType type) {
  if (const TypeEntry *t = find_type(f, type)) return {f.refs.data() + t->first, t->count};
  return {};
}

// A reference's counted name, or null when it has none.
const u8 *name_of(const ResFile &f, const RefEntry &r) { return r.name_at == kNoName ? nullptr : &f.bytes[r.name_at]; }

ResHandle make_handle(const ResFile &f, OSType type, const RefEntry &r) {
  auto *h = static_cast<RES_HANDLE_REC *>(std::calloc(1, sizeof(RES_HANDLE_REC)));
  u8 *data = static_cast<u8 *>(std::malloc(r.size ? r.size : 1));
  if (!h || !data) {
    std::free(h);
    std::free(data);
    set_err(memFullErr, fmt("No memory for '%s' %d (%u bytes)", bytes::fourcc_text(type).c_str(), r.id, r.size));
    return nullptr;
  }
  if (r.size) std::memcpy(data, f.bytes.data() + r.pos, r.size);
  h->data = data;
  h->size = r.size;
  h->type = type;
  h->id = r.id;
  h->attrs = r.attrs;
  if (const u8 *name = name_of(f, r)) std::memcpy(h->name, name, std::size_t(name[0]) + 1);
  set_err(noErr);
  return h;
}

ResHandle not_found(OSType type, s16 id) {
  set_err(resNotFound, fmt("No resource '%s' %d", bytes::fourcc_text(type).c_str(), id));
  return nullptr;
}

// Its map checked and its index built, unless it could not be read.
std::unique_ptr<ResFile> checked(std::unique_ptr<ResFile> f) {
  if (f->err == noErr) parse_file(*f);
  return f;
}

// A checked file becomes an open one, and the current one.
s16 install(std::unique_ptr<ResFile> f) {
  if (f->err != noErr) {
    set_err(f->err, std::move(f->errText));
    return -1;
  }
  // References run 1..32767 and are not reused while open.
  for (int tries = 0; tries < 32767; ++tries) {
    gLastRef = s16(gLastRef >= 32767 ? 1 : gLastRef + 1);
    if (!find_file(gLastRef)) break;
  }
  if (find_file(gLastRef)) {
    set_err(ioErr, "Too many resource files open");
    return -1;
  }
  f->ref = gLastRef;
  gCurrent = f->ref;
  gFiles.push_back(std::move(f));
  set_err(noErr);
  return gCurrent;
}

// A file read whole, unchecked; its err says why it could not be read.
std::unique_ptr<ResFile> read_file(const char *path) {
  auto f = std::make_unique<ResFile>();
  auto fail = [&](OSErr e, std::string text) {
    f->err = e;
    f->errText = std::move(text);
    return std::move(f);
  };
  if (!path || !*path) return fail(resFNotFound, "Resource file: no path");
  f->label = path;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    return fail(e == ENOENT || e == ENOTDIR ? OSErr(resFNotFound) : OSErr(ioErr),
                "Resource file \"" + f->label + "\": " + std::strerror(e));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(ioErr, "Resource file \"" + f->label + "\": not a regular file");
  }
  if (u64(st.st_size) > kMaxFileSize) {
    ::close(fd);
    return fail(mapReadErr, fmt("Resource file \"%s\": %lld bytes is too large for a resource file", path,
                                (long long)st.st_size));
  }
  f->bytes.resize(std::size_t(st.st_size));
  std::size_t got = 0;
  while (got < f->bytes.size()) {
    ssize_t n = ::read(fd, f->bytes.data() + got, f->bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return fail(ioErr, "Resource file \"" + f->label + "\": " + std::strerror(e));
    }
    if (n == 0) break;  // shrank while reading: check what is there
    got += std::size_t(n);
  }
  ::close(fd);
  f->bytes.resize(got);
  return f;
}

}  // namespace

s16 OpenResFile(const char *path) { return install(checked(read_file(path))); }

s16 RES_OPEN_MEMORY(const void *data, std::size_t size, const char *label) {
  auto f = std::make_unique<ResFile>();
  f->label = label && *label ? label : "(memory)";
  if (!data) size = 0;
  if (size > kMaxFileSize) {
    set_err(mapReadErr, "Resource file \"" + f->label + "\": too large for a resource file");
    return -1;
  }
  if (size) f->bytes.assign(static_cast<const u8 *>(data), static_cast<const u8 *>(data) + size);
  return install(checked(std::move(f)));
}

void CloseResFile(s16 ref) {
  for (auto it = gFiles.begin(); it != gFiles.end(); ++it) {
    if ((*it)->ref == ref) {
      gFiles.erase(it);
      if (gCurrent == ref) gCurrent = 0;
      set_err(noErr);
      return;
    }
  }
  set_err(resFNotFound, fmt("No open resource file %d", ref));
}

s16 CurResFile() { return gCurrent; }

void UseResFile(s16 ref) {
  if (!find_file(ref)) {
    set_err(resFNotFound, fmt("No open resource file %d", ref));
    return;
  }
  gCurrent = ref;
  set_err(noErr);
}

void RES_SET_APP_FILE(const char *path) { gAppFile = path ? path : ""; }

std::vector<std::string> RES_APP_FILE_PLACES() {
  if (!gAppFile.empty()) return {gAppFile};
  const std::string exe = PROC_SELF_PATH();
  if (exe.empty()) return {kRES_APP_FILE_NAME};
  std::size_t slash = exe.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
  // "../" taken off by hand, so that the place reads as an administrator names it.
  const std::string data = std::string(kRES_APP_DATA_FOLDER).substr(3);
  const std::size_t up = folder.size() > 1 ? folder.rfind('/', folder.size() - 2) : std::string::npos;
  const std::string parent = up == std::string::npos ? folder + "../" : folder.substr(0, up + 1);
  return {folder + kRES_APP_FILE_NAME, parent + data + "/" + kRES_APP_FILE_NAME};
}

namespace {
bool is_file(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
}  // namespace

std::string RES_APP_FILE_PATH() {
  const std::vector<std::string> places = RES_APP_FILE_PLACES();
  for (const std::string &p : places)
    if (is_file(p)) return p;
  return places.front();
}

bool RES_APP_FILE_FOUND() { return is_file(RES_APP_FILE_PATH()); }

s16 RES_OPEN_APP_FILE() { return OpenResFile(RES_APP_FILE_PATH().c_str()); }

ResHandle Get1Resource(OSType type, s16 id) {
  const ResFile *f = current();
  if (!f) return nullptr;
  for (const RefEntry &r : refs_of(*f, type))
    if (r.id == id) return make_handle(*f, type, r);
  return not_found(type, id);
}

ResHandle Get1IndResource(OSType type, s16 index) {
  const ResFile *f = current();
  if (!f) return nullptr;
  const Refs refs = refs_of(*f, type);
  if (index < 1 || u32(index) > refs.count) {
    set_err(resNotFound, fmt("No resource '%s' at index %d", bytes::fourcc_text(type).c_str(), index));
    return nullptr;
  }
  return make_handle(*f, type, refs.first[index - 1]);
}

s16 Count1Resources(OSType type) {
  const ResFile *f = current();
  if (!f) return 0;
  set_err(noErr);
  // A type can hold 65536 references; the count is an s16 as on the platform.
  return s16(std::min<u32>(refs_of(*f, type).count, 32767));
}

ResHandle Get1NamedResource(OSType type, ConstStringPtr name) {
  const ResFile *f = current();
  if (!f) return nullptr;
  if (name) {
    for (const RefEntry &r : refs_of(*f, type))
      if (const u8 *n = name_of(*f, r); n && pstr::equal(n, name)) return make_handle(*f, type, r);
  }
  std::string n = pstr::text(name);
  set_err(resNotFound, "No resource '" + bytes::fourcc_text(type) + "' named \"" + n + "\"");
  return nullptr;
}

s16 Count1Types() {
  const ResFile *f = current();
  if (!f) return 0;
  set_err(noErr);
  return s16(std::min<std::size_t>(f->types.size(), 32767));
}

bool Get1IndType(OSType *type, s16 index) {
  const ResFile *f = current();
  if (!f) return false;
  if (index < 1 || std::size_t(index) > f->types.size()) {
    set_err(resNotFound, fmt("No resource type at index %d", index));
    return false;
  }
  if (type) *type = f->types[std::size_t(index - 1)].type;
  set_err(noErr);
  return true;
}

s32 RES_SIZE(OSType type, s16 id) {
  const ResFile *f = current();
  if (!f) return -1;
  for (const RefEntry &r : refs_of(*f, type))
    if (r.id == id) {
      set_err(noErr);
      return s32(std::min<u32>(r.size, 0x7FFFFFFF));
    }
  not_found(type, id);
  return -1;
}

void GetIndString(Str255 out, s16 listId, s16 index) {
  if (!out) return;
  out[0] = 0;
  const ResFile *f = current();
  if (!f) return;
  const RefEntry *list = nullptr;
  for (const RefEntry &r : refs_of(*f, FOURCC("STR#")))
    if (r.id == listId) list = &r;
  if (!list) {
    not_found(FOURCC("STR#"), listId);
    return;
  }
  bytes::Reader rd(f->bytes.data() + list->pos, list->size);
  const u16 count = rd.u16_be();
  if (!rd.ok()) {
    set_err(eofErr, fmt("String list %d is shorter than its count", listId));
    return;
  }
  if (index < 1 || index > count) {
    set_err(resNotFound, fmt("String list %d has no entry %d (it has %u)", listId, index, count));
    return;
  }
  for (s16 k = 1; k < index; ++k) {
    u8 n = rd.u8_();
    rd.skip(n);
  }
  Str255 s;
  if (!rd.pstring(s)) {
    set_err(eofErr, fmt("String list %d: entry %d runs past the end of the list", listId, index));
    return;
  }
  std::memcpy(out, s, std::size_t(s[0]) + 1);
  set_err(noErr);
}

u32 RES_HANDLE_SIZE(ResHandle h) { return h ? h->size : 0; }

void GetResInfo(ResHandle h, s16 *id, OSType *type, Str255 name) {
  if (!h) {
    set_err(resNotFound, "No resource handle");
    return;
  }
  if (id) *id = h->id;
  if (type) *type = h->type;
  if (name) std::memcpy(name, h->name, std::size_t(h->name[0]) + 1);
  set_err(noErr);
}

void ReleaseResource(ResHandle h) {
  if (!h) return;
  std::free(h->data);
  std::free(h);
}

OSErr ResError() { return gErr; }
const char *ResErrorText() { return gErrText.c_str(); }
