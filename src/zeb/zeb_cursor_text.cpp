// Values of a cursor's records as text and back.
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>

#include "cls_utils.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_files.h"
#include "qx_str.h"
#include "zeb_container.h"
#include "zeb_cursor.h"
#include "zeb_hooks.h"
#include "zeb_query.h"

namespace {

// The false and true words and the blob text: the application's string list, or these where
// it has none.
constexpr s16 kWordList = 9203;
// The values are the 1-based string numbers in the list and also the indexes of kWordDefaults,
// whose slot 0 only fills the gap, so the two must change together.
enum : s16 { kWordFalse = 1, kWordTrue = 2, kWordBlob = 3 };
const char *const kWordDefaults[] = {"", "No", "Yes", "<Data>"};
constexpr u8 kBullet = 0xA5;

// Takes exactly s[0] bytes after the length byte, with no terminating zero needed; s must not be
// null.
std::string counted(ConstStringPtr s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

// A missing or empty string falls back to the built-in word. n indexes the defaults unchecked, so
// it must be one of the kWord values.
std::string word(s16 n) {
  ConstStringPtr s = GETRESSTR(kWordList, n);
  return s && s[0] ? counted(s) : kWordDefaults[n];
}

// Longer text is cut to 255 bytes, the most a length byte can give. out needs room for the length
// byte and the text, and gets no terminating zero.
void set_text(StringPtr out, const std::string &s) {
  const size_t n = std::min<size_t>(s.size(), 255);
  out[0] = u8(n);
  std::memcpy(out + 1, s.data(), n);
}

std::string hex8(u32 v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

std::string access_text(u32 bits) {
  // Full access hides the single rights, whatever other bits are set.
  if (bits & kZEB_ACCESS_FULL) return "Full Access";
  static const struct {
    u32 bit;
    const char *word;
  } kWords[] = {{kZEB_ACCESS_BROWSE, "Browse "},   {kZEB_ACCESS_MODIFY, "Modify "},
                {kZEB_ACCESS_CREATE, "Create "},   {kZEB_ACCESS_DELETE, "Delete "},
                {kZEB_ACCESS_UPLOAD, "Upload "},   {kZEB_ACCESS_DOWNLOAD, "Download "},
                {kZEB_ACCESS_CHANGE_TEMPLATES, "Change-Templates "}, {kZEB_ACCESS_CREATE_USERS, "Create-Users "}};
  std::string s;
  // The words come in table order, each with its own trailing space: the browse and modify bits
  // together give "Browse Modify " with the space left at the end.
  for (const auto &w : kWords)
    if (bits & w.bit) s += w.word;
  return s;
}

std::string date_text(const ZEB_CURSOR *c, s32 day) {
  // Day 0 stands for no date and gives empty text, so it never reaches the calendar conversion.
  if (day == 0) return "";
  DT_DATE d{};
  d.gdn = day;
  DT_GDN_TO_DATE(&d);
  // The cursor's option picks plain year-month-day numbers without zero padding, such as 2024-3-5;
  // otherwise the abbreviated date style is used.
  if (c->options & kZEB_CURS_OPT_NUMERIC_DATES)
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day);
  Str255 t;
  DT_DATE_TO_STRING(&d, kDT_STYLE_ABBREV, t);
  return counted(t);
}

std::string float_text(double v, s8 decimals, u32 flags) {
  Str255 t;
  FLOAT_TO_PSTRING_X(v, t, decimals, flags);
  return counted(t);
}

// Values of the composite types lie in the record in the machine's order.
QXT_TIME qxt_at(const u8 *v) {
  QXT_TIME t;
  QXT_UNPACK(v, &t, kZEB_HOST_BIG);
  return t;
}

std::string stamp_text(const QXT_TIME &t) {
  Str255 s;
  QXT_TO_STRING(&t, kDT_STYLE_SHORT, true, true, true, s);
  return counted(s);
}

// A composite value's text: decoded from the machine's order, then written by its own module.
template <class T>
std::string decoded_text(const u8 *v, void (*decode)(const u8 *, T *, bool), void (*format)(const T *, StringPtr)) {
  T value;
  decode(v, &value, kZEB_HOST_BIG);
  Str255 s;
  format(&value, s);
  return counted(s);
}

std::string file_text(const u8 *v) {
  FT_SPEC spec;
  FT_SPEC_DECODE(v, &spec, kZEB_HOST_BIG ? kFT_SPEC_BIG_ENDIAN : kFT_SPEC_LITTLE_ENDIAN);
  // An empty name means no file is set, which is kept apart from "-invalid-", the text for a file
  // whose path cannot be built.
  if (spec.name[0] == 0) return "";
  Str255 path;
  path[0] = 0;
  if (FT_FSSpec2PATHNAME(&spec, path) != 0 || path[0] == 0) return "-invalid-";
  return counted(path);
}

std::string head_text(const u8 *v) {
  // Unpacked ahead of the text because its day decides between a time stamp and "never"; the
  // creation time is written without such a test.
  const QXT_TIME changed = qxt_at(v + kZEB_HEAD_CHANGED);
  std::string s = hex8(zeb_get_u32(v + kZEB_HEAD_ID)) + " Created: " + stamp_text(qxt_at(v + kZEB_HEAD_CREATED)) +
                  ", Changed: " + (changed.day == 0 ? std::string("never") : stamp_text(changed));
  const u32 flags = zeb_get_u32(v + kZEB_HEAD_FLAGS);
  if (flags) {
    s += ", Flags:";
    if (flags & kZEB_REC_DELETED) s += " [DELETED]";
    if (flags & kZEB_REC_ENCIPHERED) s += " [ENCRYPTED]";
  }
  return s;
}

std::string container_text(const u8 *v) {
  const u32 length = zeb_get_u32(v + kZEB_CONT_LENGTH), type = zeb_get_u32(v + kZEB_CONT_TYPE);
  const u8 *name = v + kZEB_CONT_NAME;
  Str255 bytes;
  BYTECOUNT_TO_STRING(length, bytes);
  std::string s;
  // The name is cut to 35 bytes whatever its length byte says. A named container shows its byte
  // count even when that is 0; an unnamed one only when it is not.
  if (name[0]) s = std::string(reinterpret_cast<const char *>(name + 1), std::min<u8>(name[0], 35)) + ", " + counted(bytes);
  else if (length) s = counted(bytes);
  if (type) {
    // The type is four characters packed with the first in the highest byte, so 0x54455854 reads
    // as TEXT on either byte order.
    const char code[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
    s += " Content = " + std::string(code, 4);
  }
  return s;
}

// The text by type; the engine hook is asked first by the callers.
std::string by_type(const ZEB_CURSOR *c, const ZEB_FIELD *f, const u8 *v) {
  switch (f->type) {
    case kZEB_TYPE_RELATION: case kZEB_TYPE_HEXLONG: return hex8(zeb_get_u32(v));
    case kZEB_TYPE_ULONG: return std::to_string(zeb_get_u32(v));
    case kZEB_TYPE_LONG: return std::to_string(s32(zeb_get_u32(v)));
    case kZEB_TYPE_USHORT: return std::to_string(zeb_get_u16(v));
    // The cast restores the sign: the stored bits 0xFFFF give -1 here and 65535 as a USHORT.
    case kZEB_TYPE_SHORT: return std::to_string(s16(zeb_get_u16(v)));
    case kZEB_TYPE_FLOAT: return float_text(std::bit_cast<float>(zeb_get_u32(v)), 2, 0);
    case kZEB_TYPE_STR15: case kZEB_TYPE_STR31: case kZEB_TYPE_STR63: case kZEB_TYPE_STR255:
      // The field's size counts the length byte, so a 16-byte field yields at most 15 characters
      // even if its length byte says 40, and the read stays inside the value.
      return std::string(reinterpret_cast<const char *>(v + 1), std::min<u32>(v[0], f->size ? f->size - 1 : 0));
    // Shows one bullet per stored character: the length is visible, the password's characters are
    // not.
    case kZEB_TYPE_PASSWORD: return std::string(std::min<u32>(v[0], f->size ? f->size - 1 : 0), char(kBullet));
    case kZEB_TYPE_ADDRESS: return decoded_text(v, CLS_ADR_DECODE, CLS_ADR_TO_STRING);
    case kZEB_TYPE_FSPEC: return file_text(v);
    case kZEB_TYPE_BLOB: return word(kWordBlob);
    case kZEB_TYPE_BOOL: return word(v[0] ? kWordTrue : kWordFalse);
    case kZEB_TYPE_DATE: return date_text(c, s32(zeb_get_u32(v)));
    case kZEB_TYPE_TIME: {
      SMPTE_TIME t;
      // Copied bytewise because v points into a record and need not be aligned for the struct.
      std::memcpy(&t, v, sizeof t);
      Str255 s;
      SMPTE_TIME2STRING(t, s, true);
      return counted(s);
    }
    case kZEB_TYPE_QXT: {
      const QXT_TIME t = qxt_at(v);
      return t.day == 0 ? "" : stamp_text(t);
    }
    case kZEB_TYPE_QXD: return decoded_text(v, QXD_UNPACK, QXD_TO_STRING);
    case kZEB_TYPE_RECORD: return head_text(v);
    case kZEB_TYPE_CONTAINER: return container_text(v);
    case kZEB_TYPE_QXS: return decoded_text(v, QXS_UNPACK, QXS_TO_STRING);
    case kZEB_TYPE_ACCESS: return access_text(zeb_get_u32(v));
    case kZEB_TYPE_SYNCHRO:
      return hex8(zeb_get_u32(v)) + " Dest: " + hex8(zeb_get_u32(v + 4)) + "/" + hex8(zeb_get_u32(v + 8));
    case kZEB_TYPE_DOUBLE: return float_text(std::bit_cast<double>(zeb_get_u64(v)), 3, kFLOAT_TO_PSTRING_EXP);
    default: return "";
  }
}

// Passes value and text to the hook by pointer, so either can be its output, depending on kind.
// True means the hook did the conversion and the caller must skip its own.
bool call_text_hook(s16 kind, ZEB_CURSOR *c, const ZEB_FIELD *f, void *value, StringPtr text) {
  ZEB_HOOK_PARAMS p{};
  p.cursor = c;
  p.field = f;
  p.value = value;
  p.text = text;
  p.fieldId = f->id;
  p.tableId = c->desc.tableId;
  p.baseId = c->baseId;
  bool called = false;
  const ZEB_HOOK_CALL_RULE rule{.walk = kZEB_HOOK_WALK_NONZERO, .fieldFilter = kZEB_HOOK_FIELD_ANY, .idFilters = true};
  return _ZEB_HOOK_CALL(kind, &p, rule, &called) != 0;
}

}  // namespace

bool ZEB_CURS_FIELD_DATA_TO_STRING(ZEB_CURSOR *cursor, u32 fieldId, const u8 *value, StringPtr text) {
  if (!text) return false;
  // Emptied before the other checks, so a false answer leaves an empty string and not the buffer's
  // old content.
  text[0] = 0;
  const ZEB_FIELD *f = ZEB_CURS_GET_FIELD(cursor, fieldId);
  if (!f || !value) return false;
  // Only fields flagged for it ask the hook. If the hook declines, the built-in text replaces
  // whatever it left in the buffer.
  if ((f->flags & kZEB_FIELD_HOOK_TEXT) &&
      call_text_hook(kZEB_HOOK_FIELD_TO_STRING, cursor, f, const_cast<u8 *>(value), text))
    return true;
  set_text(text, by_type(cursor, f, value));
  return true;
}

bool ZEB_CURS_DATA_TO_STRING(ZEB_CURSOR *cursor, u8 sel, u32 fieldId, u32 index, StringPtr text) {
  if (!text) return true;
  ZEB_FIELD *f = nullptr;
  const u8 *v = _ZEB_CURS_FIELD_GETDATA(cursor, sel, fieldId, index, nullptr, &f);
  // The presence byte follows the value, at v[4] for a 4-byte field, and its lowest bit says the
  // value is set. It is looked at only when the description has field flags; v is tested first, so
  // f is not used after a failed lookup.
  if (!v || (_ZEB_CURS_DESC_HAS_FIELD_FLAGS(&cursor->desc) && !(v[f->size] & 1))) {
    set_text(text, "-");
    return true;
  }
  ZEB_CURS_FIELD_DATA_TO_STRING(cursor, fieldId, v, text);
  return true;
}

// value must have room for the whole field, since strings may fill f->size bytes. Unlike the other
// direction, the hook is asked here without a test of the field's flag.
bool ZEB_CURS_STRING_TO_FIELD_DATA(ZEB_CURSOR *cursor, u32 fieldId, ConstStringPtr text, u8 *value) {
  const ZEB_FIELD *f = ZEB_CURS_GET_FIELD(cursor, fieldId);
  if (!f || !value || !text) return false;
  Str255 copy;
  // The hook gets a copy it may change; the built-in conversions below still read the caller's
  // text.
  STR_COPY(copy, text);
  if (call_text_hook(kZEB_HOOK_STRING_TO_FIELD, cursor, f, value, copy)) return true;
  switch (f->type) {
    case kZEB_TYPE_RELATION: case kZEB_TYPE_HEXLONG: zeb_put_u32(value, HEX_STRING2LONG(text)); break;
    case kZEB_TYPE_ULONG: case kZEB_TYPE_LONG: zeb_put_u32(value, u32(STRING_TO_NUM(text, nullptr))); break;
    // Only the low 16 bits are kept: 70000 is stored as 4464, and -1 as 0xFFFF for both types.
    case kZEB_TYPE_USHORT: case kZEB_TYPE_SHORT: zeb_put_u16(value, u16(STRING_TO_NUM(text, nullptr))); break;
    case kZEB_TYPE_FLOAT: zeb_put_u32(value, std::bit_cast<u32>(float(PSTRING_TO_FLOAT(text)))); break;
    case kZEB_TYPE_STR15: case kZEB_TYPE_STR31: case kZEB_TYPE_STR63: case kZEB_TYPE_STR255:
    case kZEB_TYPE_PASSWORD: {
      // Cut to leave room for the length byte; a field of size 0 gives length 0. Bytes of the
      // value past the new text keep their old content.
      const u8 n = u8(std::min<u32>(text[0], f->size ? f->size - 1 : 0));
      value[0] = n;
      std::memcpy(value + 1, text + 1, n);
      break;
    }
    case kZEB_TYPE_BOOL: {
      Str255 no;
      // Copied because the string returned by word lives only until the end of this statement.
      STR_COPY(no, QXP(word(kWordFalse).c_str()));
      // Empty text and the false word store 0; other text stores 1, so the true word is not the
      // only one accepted.
      value[0] = text[0] != 0 && STR_COMPARE(text, no) != 0;
      break;
    }
    case kZEB_TYPE_TIME: {
      SMPTE_TIME t{};
      SMPTE_STRING2TIME(&t, text);
      std::memcpy(value, &t, sizeof t);
      break;
    }
    case kZEB_TYPE_DATE: {
      DT_DATE d{};
      // Text that is not a date leaves the value's bytes as they were.
      if (DT_STRING_TO_DATE(text, &d)) zeb_put_u32(value, u32(d.gdn));
      break;
    }
    case kZEB_TYPE_DOUBLE: zeb_put_u64(value, std::bit_cast<u64>(PSTRING_TO_FLOAT_X(text))); break;
    // Types without a case, such as blobs and containers, are not written from text.
    default: break;
  }
  return true;
}

namespace {

// Adapter for the query writer's callback: user is the cursor put in the source below, so query
// values read the same as field values, hooks included.
void cursor_value_text(void *user, const ZEB_FIELD *field, const u8 *value, StringPtr out) {
  ZEB_CURS_FIELD_DATA_TO_STRING(static_cast<ZEB_CURSOR *>(user), field->id, value, out);
}

}  // namespace

void ZEB_QUERY_TO_STRING(const u8 *query, ZEB_CURSOR *cursor, StringPtr text) {
  if (!text || !cursor) return;
  // Lives on this stack frame and is good only for the call below, which picks the overload taking
  // a source.
  const ZEB_QUERY_TEXT_SOURCE source{.desc = &cursor->desc, .value_text = cursor_value_text, .user = cursor};
  ZEB_QUERY_TO_STRING(query, &source, text);
}
