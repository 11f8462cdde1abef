// Links and properties as stored bytes: the preference records and the '.hifd' settings file
// with its export and import.
#include <cstring>

#include "bytes.h"
#include "cp1252.h"
#include "hifd.h"
#include "pstr.h"
#include "qx_core_error.h"
#include "qx_files_io.h"
#include "qx_str.h"

namespace {

using namespace bytes;

// Settings files are a few kilobytes; anything this large is not one.
constexpr u64 kMaxFileSize = 64ull << 20;

// The flag picks the order of payload fields only; tags and sizes of chunks are read big-endian
// directly, whatever the file's byte order.
u32 get32(const u8 *p, bool be) { return be ? get_u32_be(p) : get_u32_le(p); }
void put32(u8 *p, u32 v, bool be) { be ? put_u32_be(p, v) : put_u32_le(p, v); }

// Splits a byte block into entries of Size bytes. The list is emptied first and both size checks
// run before any decoding, so a failure leaves it empty. With 24-byte links, 48 bytes give two
// entries, 50 leave a remainder of 2 and are refused, and 0 bytes give an empty list and true.
template <typename T, u32 Size>
bool parse_entries(const u8 *data, u64 size, std::vector<T> *out, std::string *why, T (*decode)(const u8 *, bool),
                   bool be, const char *what) {
  out->clear();
  if (size % Size) {
    *why = std::to_string(size) + " bytes are not a whole number of " + what + " (" + std::to_string(Size) + " bytes each)";
    return false;
  }
  if (size / Size > kHIFD_MAX_ENTRIES) {
    *why = std::to_string(size / Size) + " " + what + " are more than " + std::to_string(kHIFD_MAX_ENTRIES);
    return false;
  }
  for (u64 at = 0; at < size; at += Size) out->push_back(decode(data + at, be));
  return true;
}

HIFD_LINK decode_link(const u8 *p, bool be) { return HIFD_LINK_DECODE(p, be); }
HIFD_PROPERTIES decode_props(const u8 *p, bool be) { return HIFD_PROPERTIES_DECODE(p, be); }

// Stops at the first bad entry and counts from 1 in the message, so index 0 is reported as
// "properties entry 1".
bool check_props(const std::vector<HIFD_PROPERTIES> &props, std::string *why) {
  for (size_t i = 0; i < props.size(); ++i)
    if (const char *fault = HIFD_PROPERTIES_FAULT(props[i])) {
      *why = "properties entry " + std::to_string(i + 1) + ": " + fault;
      return false;
    }
  return true;
}

bool parse_links_in(const u8 *data, u64 size, std::vector<HIFD_LINK> *out, std::string *why, bool be) {
  return parse_entries<HIFD_LINK, kHIFD_LINK_SIZE>(data, size, out, why, decode_link, be, "links");
}

// Properties get a range check that links do not. The order matters: entries are decoded first,
// then judged in the reader's own byte order.
bool parse_props_in(const u8 *data, u64 size, std::vector<HIFD_PROPERTIES> *out, std::string *why, bool be) {
  if (!parse_entries<HIFD_PROPERTIES, kHIFD_PROPERTIES_SIZE>(data, size, out, why, decode_props, be,
                                                             "properties entries"))
    return false;
  if (check_props(*out, why)) return true;
  // One bad entry rejects the whole list, so a caller that gets false holds no entries, just as
  // after a size fault.
  out->clear();
  return false;
}

// The header's fields; false with *code and *why when it is not one this reader takes.
bool decode_header(const u8 *p, u32 size, HIFD_FILE_CONTENT *out, u8 *code, std::string *why) {
  // The exact size is tested first because the reads below use fixed offsets up to byte 71.
  if (size != kHIFD_FILE_HEADER_SIZE) {
    *code = kHIFD_FILE_DAMAGED;
    *why = "the header chunk holds " + std::to_string(size) + " bytes, not " + std::to_string(kHIFD_FILE_HEADER_SIZE);
    return false;
  }
  if (p[0] != 1 && p[0] != 2) {
    *code = kHIFD_FILE_NOT_HIFD;
    *why = "byte order " + std::to_string(p[0]);
    return false;
  }
  if (p[1] != kHIFD_FILE_VERSION) {
    *code = kHIFD_FILE_BAD_VERSION;
    *why = "version " + std::to_string(p[1]);
    return false;
  }
  // The name slot is the 64 bytes from offset 8 to 71: a length byte and up to 63 characters. A
  // longer count would make the copy below read past the chunk.
  if (p[8] > 63) {
    *code = kHIFD_FILE_DAMAGED;
    *why = "the program name is " + std::to_string(p[8]) + " characters long, its slot holds 63";
    return false;
  }
  // The result is touched only after every check has passed. The creator follows the byte order
  // that byte 0 has just declared.
  out->byteOrder = p[0];
  out->creator = get32(p + 4, p[0] == 2);
  std::memset(out->program, 0, sizeof out->program);
  // The extra 1 is the length byte itself: a name of 4 characters copies 5 bytes, and the clearing
  // above leaves the rest of the slot zero.
  std::memcpy(out->program, p + 8, size_t(p[8]) + 1);
  return true;
}

}  // namespace

// ---- records ------------------------------------------------------------------------------------

void HIFD_LINK_ENCODE(const HIFD_LINK &l, u8 out[kHIFD_LINK_SIZE], bool be) {
  // Fields go out one by one at fixed offsets: action at 0, main control at 4, modifiers at 8, 12
  // and 16, armed at 20, which ends at 24. The stored layout therefore does not depend on how the
  // compiler lays out the struct; the decoder must use the same offsets.
  put32(out, l.actionId, be);
  put32(out + 4, l.mainId, be);
  for (int i = 0; i < 3; ++i) put32(out + 8 + 4 * i, l.modifier[i], be);
  put32(out + 20, l.armed, be);
}

HIFD_LINK HIFD_LINK_DECODE(const u8 in[kHIFD_LINK_SIZE], bool be) {
  HIFD_LINK l{};
  l.actionId = get32(in, be);
  l.mainId = get32(in + 4, be);
  for (int i = 0; i < 3; ++i) l.modifier[i] = get32(in + 8 + 4 * i, be);
  l.armed = get32(in + 20, be);
  return l;
}

void HIFD_PROPERTIES_ENCODE(const HIFD_PROPERTIES &p, u8 out[kHIFD_PROPERTIES_SIZE], bool be) {
  put32(out, p.controlId, be);
  // Signed numbers travel as their 32-bit pattern, so -1 is stored as four 0xFF bytes and comes
  // back as -1 through the s32 cast in the decoder.
  put32(out + 4, u32(p.minimum), be);
  put32(out + 8, u32(p.maximum), be);
  put32(out + 12, u32(p.deadZone), be);
  put32(out + 16, p.flags, be);
  // The reserved bytes are copied unchanged in either byte order, so their content survives a load
  // and a save. They fill offsets 20 to 59.
  std::memcpy(out + 20, p.reserved, sizeof p.reserved);
}

HIFD_PROPERTIES HIFD_PROPERTIES_DECODE(const u8 in[kHIFD_PROPERTIES_SIZE], bool be) {
  HIFD_PROPERTIES p{};
  p.controlId = get32(in, be);
  p.minimum = s32(get32(in + 4, be));
  p.maximum = s32(get32(in + 8, be));
  p.deadZone = s32(get32(in + 12, be));
  p.flags = get32(in + 16, be);
  std::memcpy(p.reserved, in + 20, sizeof p.reserved);
  return p;
}

// Returns a string literal, which the caller must not free. Each number is judged on its own and
// negative ones are allowed: -65535 passes, -65536 does not. Flags pass up to 0x3F; 0x40 is
// refused.
const char *HIFD_PROPERTIES_FAULT(const HIFD_PROPERTIES &p) {
  auto out_of = [](s32 v) { return v < -kHIFD_PROP_LIMIT || v > kHIFD_PROP_LIMIT; };
  if (out_of(p.minimum)) return "the minimum lies outside -65535 to 65535";
  if (out_of(p.maximum)) return "the maximum lies outside -65535 to 65535";
  if (out_of(p.deadZone)) return "the dead zone lies outside -65535 to 65535";
  if (p.flags & ~kHIFD_PROP_KNOWN) return "unknown property flags";
  return nullptr;
}

bool HIFD_PARSE_LINKS(const u8 *data, u64 size, std::vector<HIFD_LINK> *out, std::string *why) {
  // Records carry no byte-order mark, unlike the settings file, so they are read as little-endian,
  // which is what HIFD_LINKS_BYTES and HIFD_PROPERTIES_BYTES write.
  return parse_links_in(data, size, out, why, false);
}

bool HIFD_PARSE_PROPERTIES(const u8 *data, u64 size, std::vector<HIFD_PROPERTIES> *out, std::string *why) {
  return parse_props_in(data, size, out, why, false);
}

std::vector<u8> HIFD_LINKS_BYTES(const std::vector<HIFD_LINK> &links) {
  // Sized in full beforehand, so entry i lands at i * 24. An empty list gives an empty block,
  // which the parser accepts as no links.
  std::vector<u8> out(links.size() * kHIFD_LINK_SIZE);
  for (size_t i = 0; i < links.size(); ++i) HIFD_LINK_ENCODE(links[i], out.data() + i * kHIFD_LINK_SIZE);
  return out;
}

std::vector<u8> HIFD_PROPERTIES_BYTES(const std::vector<HIFD_PROPERTIES> &props) {
  std::vector<u8> out(props.size() * kHIFD_PROPERTIES_SIZE);
  for (size_t i = 0; i < props.size(); ++i)
    HIFD_PROPERTIES_ENCODE(props[i], out.data() + i * kHIFD_PROPERTIES_SIZE);
  return out;
}

// ---- the settings file --------------------------------------------------------------------------

u8 HIFD_FILE_DECODE(const u8 *data, u64 size, HIFD_FILE_CONTENT *out, std::string *why) {
  *out = HIFD_FILE_CONTENT{};
  bool header = false;
  u8 code = kHIFD_FILE_OK;
  // Walks the chunks: 12 bytes of chunk header (tag, payload size, a third word that is not read)
  // and then the payload. At the top of each pass the position is on a chunk boundary.
  for (u64 at = 0; at < size;) {
    if (size - at < 12) {
      *why = "the file ends inside a chunk header at byte " + std::to_string(at);
      return kHIFD_FILE_DAMAGED;
    }
    const u32 tag = get_u32_be(data + at), itemSize = get_u32_be(data + at + 4);
    at += 12;
    // Compared with what is left rather than by adding to the position. The subtraction cannot
    // wrap, because at least 12 bytes were there before the position moved past the chunk header.
    if (itemSize > size - at) {
      *why = "a chunk of " + std::to_string(itemSize) + " bytes runs past the end of the file";
      return kHIFD_FILE_DAMAGED;
    }
    const u8 *payload = data + at;
    // Moved on before the payload is looked at, so every case that breaks out of the switch
    // continues with the next chunk.
    at += itemSize;
    // Before the header the byte order is not known: every other chunk must follow it.
    if (!header && (tag == kHIFD_TAG_LINK || tag == kHIFD_TAG_PROPERTIES)) {
      *why = "a chunk comes before the header";
      return kHIFD_FILE_NOT_HIFD;
    }
    const bool be = out->byteOrder == 2;
    switch (tag) {
      case kHIFD_TAG_HEADER:
        // A second header could change the byte order between chunks, so it ends the reading.
        if (header) {
          *why = "a second header";
          return kHIFD_FILE_DAMAGED;
        }
        if (!decode_header(payload, itemSize, out, &code, why)) return code;
        header = true;
        break;
      case kHIFD_TAG_LINK:
        // The parser empties its list first, so a repeated chunk of links replaces the earlier one
        // instead of adding to it.
        if (!parse_links_in(payload, itemSize, &out->links, why, be)) return kHIFD_FILE_DAMAGED;
        out->hasLinks = true;
        break;
      case kHIFD_TAG_PROPERTIES:
        if (!parse_props_in(payload, itemSize, &out->properties, why, be)) return kHIFD_FILE_DAMAGED;
        out->hasProperties = true;
        break;
      // Skipped without a look at its payload, and accepted even before the header.
      case kHIFD_TAG_IGNORED:
        break;
      // An unknown tag refuses the whole file; it is not stepped over like the ignored one.
      default:
        *why = "unknown chunk";
        return kHIFD_FILE_NOT_HIFD;
    }
  }
  // An empty file ends up here, since the loop never runs, and so does one that holds ignored
  // chunks only.
  if (!header) {
    *why = "no header";
    return kHIFD_FILE_NOT_HIFD;
  }
  return kHIFD_FILE_OK;
}

std::vector<u8> HIFD_FILE_ENCODE(u32 creator, ConstStringPtr program, const std::vector<HIFD_LINK> &links,
                                 const std::vector<HIFD_PROPERTIES> &props) {
  std::vector<u8> out;
  // Chunk headers are big-endian although the payloads are little-endian. Two links and one
  // properties entry make 84 + 60 + 72 = 216 bytes in all.
  auto chunk = [&](u32 tag, const std::vector<u8> &payload) {
    u8 h[12];
    put_u32_be(h, tag);
    put_u32_be(h + 4, u32(payload.size()));
    put_u32_be(h + 8, 1);
    out.insert(out.end(), h, h + 12);
    out.insert(out.end(), payload.begin(), payload.end());
  };
  std::vector<u8> header(kHIFD_FILE_HEADER_SIZE, 0);
  header[0] = 1;
  header[1] = kHIFD_FILE_VERSION;
  put_u32_le(header.data() + 4, creator);
  // A null program name counts as empty and a long one is cut to 63 characters, which from offset
  // 9 fill the 72-byte header exactly.
  const u8 n = u8(std::min<u32>(program ? program[0] : 0, 63));
  header[8] = n;
  if (n) std::memcpy(header.data() + 9, program + 1, n);
  // The header has to come first, because the decoder refuses links and properties before it. The
  // other two chunks are written even when their lists are empty.
  chunk(kHIFD_TAG_HEADER, header);
  chunk(kHIFD_TAG_LINK, HIFD_LINKS_BYTES(links));
  chunk(kHIFD_TAG_PROPERTIES, HIFD_PROPERTIES_BYTES(props));
  return out;
}

// ---- export and import --------------------------------------------------------------------------

namespace {

// The log takes UTF-8, so the path, or the bare name when the path is empty, is converted from
// code page 1252.
void file_message(const char *text, const FT_SPEC *spec, const std::string &why) {
  _HIFD_LOG(std::string(text) + (why.empty() ? "" : " (" + why + ")"), -1,
            spec->path[0] ? cp1252::to_utf8(reinterpret_cast<const u8 *>(spec->path), std::strlen(spec->path)) : cp1252::to_utf8(spec->name), kQX_MSG_KIND_ERROR);
}

void alert(const char *text) {
  if (auto *a = _HIFD_UI_PROCS().alert) a(QXP(text));
}

}  // namespace

u8 _HIFD_EXPORT_TO(const FT_SPEC *spec) {
  HIFD_STATE *s = _HIFD_STATE();
  if (!s) return 0;
  FT_FILEREF *ref = nullptr;
  if (!FT_W_OPEN_EXTENDED(spec, ap.creator, kHIFD_FILE_TYPE, &ref, 0, 0) || !ref) {
    file_message("HID settings could not be exported", spec, "the file cannot be made");
    return 0;
  }
  const std::vector<u8> bytes = HIFD_FILE_ENCODE(ap.creator, ap.programName, s->links, s->properties);
  bool ok = FT_W_WRITEOBJ(ref, u32(bytes.size()), bytes.data());
  // The close stands before the && so that it runs even after a failed write; the other way round,
  // the file would stay open.
  ok = FT_W_CLOSE_EXTENDED(&ref) && ok;
  if (!ok) file_message("HID settings could not be exported", spec, "the file cannot be written");
  return ok ? 1 : 0;
}

u8 _HIFD_IMPORT_FROM(const FT_SPEC *spec) {
  HIFD_STATE *s = _HIFD_STATE();
  if (!s) return 0;
  std::vector<u8> bytes;
  if (const char *fault = nullptr; !FT_READ_WHOLE(spec, kMaxFileSize, &bytes, &fault)) {
    file_message("HID settings file not imported", spec, fault);
    return 0;
  }
  std::string why;
  // The whole file is checked before anything is taken, so a damaged one leaves the
  // configuration as it was.
  HIFD_FILE_CONTENT c;
  switch (HIFD_FILE_DECODE(bytes.data(), bytes.size(), &c, &why)) {
    case kHIFD_FILE_OK:
      break;
    case kHIFD_FILE_BAD_VERSION:
      file_message("HID settings file refused", spec, why);
      alert("Incorrect HIFD file version!");
      return 0;
    case kHIFD_FILE_NOT_HIFD:
      file_message("HID settings file refused", spec, why);
      alert("Not an HIFD settings file!");
      return 0;
    // Damage shows the same alert as a foreign file; only the log tells the two apart.
    default:
      file_message("HID settings file is damaged; refused, the settings are unchanged", spec, why);
      alert("Not an HIFD settings file!");
      return 0;
  }
  // Creator and program name must both match, or the user is asked. Without an ask procedure the
  // answer is no and nothing is imported.
  if (c.creator != ap.creator || !pstr::equal(c.program, ap.programName)) {
    auto *ask = _HIFD_UI_PROCS().ask;
    if (!ask || !ask(QXP("This HIFD file was created by a different application. Do you want to import it anyway?")))
      return 0;
  }
  // The imported lists replace the present ones; nothing is merged. This function only raises the
  // three flags and does not itself apply, redraw or save.
  s->links = c.links;
  s->properties = c.properties;
  s->applyPending = s->refreshPending = s->savePending = 1;
  return 1;
}

u8 _HIFD_EXPORT() {
  auto *pick = _HIFD_UI_PROCS().pickSave;
  // A copy of the home folder's spec, so setting the proposed file name leaves the program's own
  // unchanged.
  FT_SPEC spec = ap.homeFolder;
  pstr::set(spec.name, "HIFD Export.hifd");
  if (!pick || !pick(&spec, QXP("Export HIFD Settings"))) return 0;
  return _HIFD_EXPORT_TO(&spec);
}

u8 _HIFD_IMPORT() {
  auto *pick = _HIFD_UI_PROCS().pickOpen;
  FT_SPEC spec{};
  // A missing picker and a cancelled one both end here with 0 and no message.
  if (!pick || !pick(&spec, QXP("Import HIFD Settings"))) return 0;
  return _HIFD_IMPORT_FROM(&spec);
}
