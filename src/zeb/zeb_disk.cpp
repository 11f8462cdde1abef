// The table files that opening a base reads, and their writers.
#include "zeb_disk.h"

#include <algorithm>

#include "fs.h"
#include "fs_table.h"
#include "qx_core.h"
#include "qx_files_io.h"
#include "qx_str.h"
#include "zeb_common.h"
#include "zeb_file.h"

namespace {

// Largest settings file read: the header, one tag and the whole settings.
constexpr u64 kPrefFileLimit = kZEB_FILE_HEADER_SIZE + kFT_TAG_SIZE + kZEB_TABLE_PREFS_SIZE;

bool refuse(const char **why, const char *reason) {
  if (why) *why = reason;
  return false;
}

bool read_tag(bytes::Reader &r, FT_TAG *tag) {
  const u8 *p = r.take(kFT_TAG_SIZE);
  if (!p) return false;
  FT_TAG_DECODE(p, tag);
  return true;
}

void write_tag(bytes::Writer &w, u32 tag, u32 itemSize, u32 itemCount) {
  u8 t[kFT_TAG_SIZE];
  const FT_TAG header{.tag = tag, .itemSize = itemSize, .itemCount = itemCount};
  FT_TAG_ENCODE(&header, t);
  w.bytes(t, sizeof t);
}

void write_header(bytes::Writer &w, s16 mark) {
  u8 h[kZEB_FILE_HEADER_SIZE];
  const ZEB_FILE_HEADER header{.format = kZEB_FILE_FORMAT, .mark = mark, .flags = 0};
  _ZEB_DISK_HEADER_ENCODE(&header, h);
  w.bytes(h, sizeof h);
}

// The checks a field must pass before any value of it is read: a value inside the record
// with its presence byte, at least as large as its type's value, a relation id in front of
// it inside the record too.
const char *field_fault(const ZEB_FIELD &f, u32 recordSize) {
  u32 typeSize = 0;
  if (f.size == 0) return "a field has no size";
  if (_ZEB_BASE_FIELD_SIZE_BY_TYPE(f.type, &typeSize) && f.size < typeSize) return "a field is smaller than its type";
  if (u64(f.offset) + f.size + 1 > recordSize) return "a field lies outside the record";
  if ((f.flags & kZEB_FIELD_RELATION_ID) && f.offset < 4) return "a relation id lies outside the record";
  return nullptr;
}

const char *head_fault(const ZEB_FIELD &f) {
  if (f.id != kZEB_FIELD_ID_RECORD || f.type != kZEB_TYPE_RECORD || f.offset != 0)
    return "field 0 is not the record head";
  return nullptr;
}

bool replace_file(ZEB_TABLE *table, const char *ext, const std::vector<u8> &data) {
  FT_SPEC spec;
  _ZEB_DISK_TABLE_FILE(table, ext, &spec);
  const bool ok =
      ZEB_FILE().replace(&spec, std::string_view(reinterpret_cast<const char *>(data.data()), data.size()));
  if (!ok) ZEB_LOG("Failed to write file", nullptr, 0, -1, kZEB_LOG_DISK, table);
  return ok;
}

}  // namespace

void _ZEB_DISK_HEADER_ENCODE(const ZEB_FILE_HEADER *h, u8 out[kZEB_FILE_HEADER_SIZE]) {
  bytes::FixedWriter w(out, kZEB_FILE_HEADER_SIZE);
  w.s16_be(h->format);
  w.s16_be(h->mark);
  w.u32_be(h->flags);
  w.zeros(kZEB_FILE_HEADER_SIZE - 8);
}

void _ZEB_DISK_HEADER_DECODE(const u8 in[kZEB_FILE_HEADER_SIZE], ZEB_FILE_HEADER *h) {
  bytes::Reader r(in, kZEB_FILE_HEADER_SIZE);
  h->format = r.s16_be();
  h->mark = r.s16_be();
  h->flags = r.u32_be();
}

// A mark of 1 reads back as 1 only in the order it was written in; a file from a machine of
// the other order shows 256 (or the 0 an old writer put there) and holds little-endian records.
bool _ZEB_DISK_HEADER_RECORDS_BIG(const ZEB_FILE_HEADER *h) { return h->mark == kZEB_MARK_OWN_ORDER; }

bool _ZEB_DISK_PARSE_DESC(const u8 *data, u64 size, ZEB_DESC *desc, const char **why) {
  *desc = ZEB_DESC{};
  if (size > kZEB_DESC_FILE_LIMIT) return refuse(why, "the file is too large");
  bytes::Reader r(data, size_t(size));
  FT_TAG tag{};
  if (!r.skip(kZEB_FILE_HEADER_SIZE)) return refuse(why, "the file is too short for its header");
  if (!read_tag(r, &tag) || tag.tag != kZEB_TAG_DESC || tag.itemSize != kZEB_DESC_SIZE || tag.itemCount != 1)
    return refuse(why, "no description chunk");
  const u8 *d = r.take(kZEB_DESC_SIZE);
  if (!d) return refuse(why, "the description is cut short");
  ZEB_DESC read;
  ZEB_DESC_DECODE(d, &read, true);
  if (read.fieldCount == 0) return refuse(why, "the description has no fields");
  if (read.recordSize <= kZEB_RECORD_HEAD_SIZE || read.recordSize > kZEB_RECORD_SIZE_LIMIT)
    return refuse(why, "the record size is out of range");
  if (!read_tag(r, &tag) || tag.tag != kZEB_TAG_FIELDS || tag.itemSize != kZEB_FIELD_SIZE ||
      tag.itemCount != read.fieldCount)
    return refuse(why, "no field chunk for the description's fields");
  const u8 *f = r.take(size_t(read.fieldCount) * kZEB_FIELD_SIZE);
  if (!f) return refuse(why, "the fields are cut short");

  const u32 bytes = u32(read.fieldCount) * u32(sizeof(ZEB_FIELD));
  read.fields = static_cast<ZEB_FIELD *>(MEM_NEW_PTR(bytes, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!read.fields) {
    ZEB_LOG_NO_MEMORY(bytes);
    return refuse(why, "out of memory");
  }
  const char *fault = nullptr;
  for (u16 i = 0; i < read.fieldCount && !fault; ++i) {
    ZEB_FIELD_DECODE(f + size_t(i) * kZEB_FIELD_SIZE, &read.fields[i], true);
    fault = i == 0 ? head_fault(read.fields[0]) : nullptr;
    if (!fault) fault = field_fault(read.fields[i], read.recordSize);
  }
  if (fault) {
    _ZEB_BASE_DESC_CLEAR(&read);
    return refuse(why, fault);
  }
  *desc = read;
  return true;
}

std::vector<u8> _ZEB_DISK_BUILD_DESC(const ZEB_DESC *desc) {
  bytes::Writer w;
  write_header(w, kZEB_MARK_OWN_ORDER);
  write_tag(w, kZEB_TAG_DESC, kZEB_DESC_SIZE, 1);
  u8 d[kZEB_DESC_SIZE];
  ZEB_DESC_ENCODE(desc, d, true);
  w.bytes(d, sizeof d);
  write_tag(w, kZEB_TAG_FIELDS, kZEB_FIELD_SIZE, desc->fieldCount);
  for (u16 i = 0; i < desc->fieldCount; ++i) {
    u8 f[kZEB_FIELD_SIZE];
    ZEB_FIELD_ENCODE(&desc->fields[i], f, true);
    w.bytes(f, sizeof f);
  }
  return w.take();
}

bool _ZEB_DISK_PREF_LOOKS_BIG(const u8 *chunk, u32 size) {
  constexpr u32 kWeek = 7 * 24 * 3600, kBlockLimit = 1u << 24;
  if (size < 20) return true;
  auto sane = [chunk](u32 (*get)(const u8 *)) {
    return get(chunk) <= kWeek && get(chunk + 4) <= kWeek && get(chunk + 16) <= kBlockLimit;
  };
  const bool big = sane(bytes::get_u32_be), little = sane(bytes::get_u32_le);
  return big || !little;
}

bool _ZEB_DISK_PARSE_PREF(const u8 *data, u64 size, ZEB_TABLE_PREFS *prefs, const char **why) {
  if (size > kPrefFileLimit + 0x10000) return refuse(why, "the file is too large");
  bytes::Reader r(data, size_t(size));
  FT_TAG tag{};
  if (!r.skip(kZEB_FILE_HEADER_SIZE)) return refuse(why, "the file is too short for its header");
  if (!read_tag(r, &tag) || tag.tag != kZEB_TAG_PREFS) return refuse(why, "no settings chunk");
  const u32 n = std::min(tag.itemSize, kZEB_TABLE_PREFS_SIZE);
  const u8 *chunk = r.take(n);
  if (!chunk) return refuse(why, "the settings are cut short");
  // A shorter chunk replaces only its own bytes of the settings. A file from a writer that
  // used its machine's order shows delays and a block size no one sets in the other order.
  const bool big = _ZEB_DISK_PREF_LOOKS_BIG(chunk, n);
  u8 stored[kZEB_TABLE_PREFS_SIZE];
  ZEB_TABLE_PREFS_ENCODE(prefs, stored, big);
  std::copy(chunk, chunk + n, stored);
  ZEB_TABLE_PREFS_DECODE(stored, prefs, big);
  if (tag.itemSize < kZEB_TABLE_PREFS_SIZE) prefs->keepOpen = kZEB_SHORT_PREFS_KEEP_OPEN;
  return true;
}

std::vector<u8> _ZEB_DISK_BUILD_PREF(const ZEB_TABLE_PREFS *prefs) {
  bytes::Writer w;
  write_header(w, 0);
  write_tag(w, kZEB_TAG_PREFS, kZEB_TABLE_PREFS_SIZE, 1);
  u8 stored[kZEB_TABLE_PREFS_SIZE];
  ZEB_TABLE_PREFS_ENCODE(prefs, stored, true);
  w.bytes(stored, sizeof stored);
  return w.take();
}

void _ZEB_DISK_TABLE_FILE(const ZEB_TABLE *table, const char *ext, FT_SPEC *out) {
  FT_FSSpec_COPY(&table->folder, out);
  STR_COPY_MAX(out->name, table->desc.name, s16(255 - STR_LENC(ext)));
  STR_ADD(out->name, QXP(ext));
  FT_FIX_FILENAME(out->name);
}

bool _ZEB_DISK_READ_ALL(FT_SPEC *spec, u64 limit, std::vector<u8> *out) {
  out->clear();
  if (bool ok = false; zeb_file_read_held(spec, limit, out, &ok)) return ok;
  return FT_READ_WHOLE(spec, limit, out);
}

bool _ZEB_DISK_SAVE_DESC(ZEB_TABLE *table) { return table && replace_file(table, ".des", _ZEB_DISK_BUILD_DESC(&table->desc)); }

bool _ZEB_DISK_SAVE_PREF(ZEB_TABLE *table) { return table && replace_file(table, ".prf", _ZEB_DISK_BUILD_PREF(&table->prefs)); }

bool _ZEB_DISK_LOAD_PREF(ZEB_TABLE *table) {
  FT_SPEC spec;
  _ZEB_DISK_TABLE_FILE(table, ".prf", &spec);
  std::vector<u8> data;
  if (!_ZEB_DISK_READ_ALL(&spec, kPrefFileLimit + 0x10000, &data)) return false;
  ZEB_TABLE_PREFS prefs = table->prefs;
  const char *why = nullptr;
  if (!_ZEB_DISK_PARSE_PREF(data.data(), data.size(), &prefs, &why)) {
    ZEB_LOG("Damaged settings file, defaults kept", why, 0, -1, kZEB_LOG_DISK, table);
    return false;
  }
  table->prefs = prefs;
  // Written before passwords left these files: the password moves out, the file is rewritten.
  if (prefs.altLocation.password[0] && FT_FSPEC_STORE_PASSWORD(&table->prefs.altLocation) && !table->readOnly &&
      !(table->base && table->base->readOnly) && _ZEB_DISK_SAVE_PREF(table))
    ZEB_LOG("Settings: password moved to the credentials file", nullptr, 0, 0, kZEB_LOG_DISK, table);
  return true;
}

namespace {

u32 record_count_of_size(u64 size, u32 recordSize) {
  if (!recordSize || size <= kZEB_FILE_HEADER_SIZE) return 0;
  return u32(std::min<u64>((size - kZEB_FILE_HEADER_SIZE) / recordSize, kZEB_NO_RECORD - 1));
}

}  // namespace

u32 _ZEB_DISK_RECORD_COUNT_FROM_FILE(FT_SPEC *spec, u32 recordSize) {
  u64 size = 0;
  if (!recordSize || !FT_GET_FINFO(spec, nullptr, nullptr, nullptr, &size, nullptr)) return 0;
  return record_count_of_size(size, recordSize);
}

bool _ZEB_DISK_MOUNT_RECORD_FILE(ZEB_TABLE *table) {
  FT_SPEC spec;
  _ZEB_DISK_TABLE_FILE(table, ".dat", &spec);
  u64 size = 0;
  // A table without records yet: its file will be written in our own order.
  table->foreignByteOrder = 1;
  table->recordCount = 0;
  // Opened first: the open fork's own length tells what a lookup of the file would. Only a
  // file that does not open is looked up, for whether it is there at all.
  FT_FILEREF *ref = nullptr;
  if (!FT_R_OPEN_EXTENDED(&spec, &ref, false) &&
      (!FT_GET_FINFO(&spec, nullptr, nullptr, nullptr, &size, nullptr) || size == 0))
    return true;
  if (ref) size = FT_GET_EOF(ref);
  if (ref && size == 0) {
    FT_R_CLOSE(&ref);
    return true;
  }
  u8 h[kZEB_FILE_HEADER_SIZE];
  const bool ok = ref && size >= kZEB_FILE_HEADER_SIZE && FT_R_READOBJ(ref, sizeof h, h);
  // The mount's check of the file's tail reads the last slot once the indexes are in: asked
  // now, its read overlaps theirs. Advice only.
  const u32 recordSize = table->desc.recordSize;
  if (ok && recordSize && size >= kZEB_FILE_HEADER_SIZE + recordSize)
    ZEB_FILE().will_need(ref, kZEB_FILE_HEADER_SIZE + (size - kZEB_FILE_HEADER_SIZE) / recordSize * recordSize - recordSize,
                         recordSize);
  if (ref) FT_R_CLOSE(&ref);
  if (!ok) {
    ZEB_LOG("Failed to read the record file's header", nullptr, 0, -1, kZEB_LOG_DISK, table);
    return false;
  }
  ZEB_FILE_HEADER header;
  _ZEB_DISK_HEADER_DECODE(h, &header);
  table->foreignByteOrder = _ZEB_DISK_HEADER_RECORDS_BIG(&header) ? 1 : 0;
  table->recordCount = record_count_of_size(size, table->desc.recordSize);
  // A crash in the middle of an append leaves part of a slot past the last whole record: it is
  // not a record, and it is said, as a read past the end is.
  if (table->desc.recordSize && size > kZEB_FILE_HEADER_SIZE &&
      (size - kZEB_FILE_HEADER_SIZE) % table->desc.recordSize != 0)
    ZEB_LOG("Corrupt Record Position", nullptr, table->recordCount, -1, kZEB_LOG_DISK, table);
  return true;
}
