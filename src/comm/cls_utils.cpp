// Peer addresses: the record's bytes, comparison, display text, dotted IPv4 text, the local
// host's facts and the address book file.
#include "cls_utils.h"

#include <cstdio>
#include <vector>

#include "bytes.h"
#include "cls_core.h"
#include "cls_dnr.h"
#include "cp1252.h"
#include "fs.h"
#include "fs_table.h"
#include "proc.h"
#include "qx_files_io.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "qx_str.h"

// The encoder and decoder move Str32 fields as slots of 33 bytes, a length byte and 32 characters.
// Any other size would break the fixed layout of the 456-byte record.
static_assert(sizeof(Str32) == 33);

namespace {

constexpr u32 kTagADDR = FOURCC("ADDR");
// A counted string: the length byte 0x0C stands for the 12 characters of the name. The literal is
// split because a hex escape takes in every hex digit that follows, so in one piece it would
// swallow the letters A, d and d.
constexpr u8 kAddressBookName[] = "\x0C" "Address Book";

CLS_NAME_PROC gMachineProc = nullptr;
CLS_NAME_PROC gUserProc = nullptr;

template <class W>
void put16(W &w, u16 v, bool big) {
  big ? w.u16_be(v) : w.u16_le(v);
}
template <class W>
void put32(W &w, u32 v, bool big) {
  big ? w.u32_be(v) : w.u32_le(v);
}
u16 get16(bytes::Reader &r, bool big) { return big ? r.u16_be() : r.u16_le(); }
u32 get32(bytes::Reader &r, bool big) { return big ? r.u32_be() : r.u32_le(); }

// A counted-string slot exactly as stored: all of its bytes (a length beyond the slot is cut).
void slot_out(bytes::FixedWriter &w, const u8 *slot, size_t n) { w.bytes(slot, n); }

}  // namespace

// Writes field by field in stored order, so neither struct padding nor host byte order reaches the
// bytes. The widths must add up to kCLS_ADR_SIZE: the three name slots end at 1 + 3 * 33 = 100,
// the two retry numbers at 104, and kind fills the last two bytes, 454 and 455.
void CLS_ADR_ENCODE(const CLS_ADR *a, u8 out[kCLS_ADR_SIZE], bool big) {
  bytes::FixedWriter w(out, kCLS_ADR_SIZE);
  w.u8_(a->resolved);
  slot_out(w, a->nbpObject, 33);
  slot_out(w, a->nbpType, 33);
  slot_out(w, a->nbpZone, 33);
  put16(w, u16(a->nbpRetryInterval), big);
  put16(w, u16(a->nbpRetryCount), big);
  w.bytes(a->reserved104, 4);
  slot_out(w, a->host, 64);
  put16(w, a->port, big);
  slot_out(w, a->resolvedName, 64);
  w.bytes(a->reserved238, 2);
  for (u32 ip : a->address) put32(w, ip, big);
  for (const Str32 &t : a->addressText) slot_out(w, t, 33);
  slot_out(w, a->serialPort, 33);
  slot_out(w, a->dialNumber, 33);
  put16(w, u16(a->kind), big);
}

// Each read takes the width the encoder wrote, so a field added or moved on one side alone would
// misplace what follows it. The bytes do not tell their own order: big must be what the writer
// used.
void CLS_ADR_DECODE(const u8 in[kCLS_ADR_SIZE], CLS_ADR *a, bool big) {
  bytes::Reader r(in, kCLS_ADR_SIZE);
  a->resolved = r.u8_();
  r.pstring_slot(a->nbpObject, 33);
  r.pstring_slot(a->nbpType, 33);
  r.pstring_slot(a->nbpZone, 33);
  a->nbpRetryInterval = s16(get16(r, big));
  a->nbpRetryCount = s16(get16(r, big));
  r.bytes(a->reserved104, 4);
  r.pstring_slot(a->host, 64);
  a->port = get16(r, big);
  r.pstring_slot(a->resolvedName, 64);
  r.bytes(a->reserved238, 2);
  for (u32 &ip : a->address) ip = get32(r, big);
  for (Str32 &t : a->addressText) r.pstring_slot(t, 33);
  r.pstring_slot(a->serialPort, 33);
  r.pstring_slot(a->dialNumber, 33);
  a->kind = s16(get16(r, big));
}

void CLS_ADR_INIT(CLS_ADR *a) {
  if (!a) return;
  std::memset(a, 0, sizeof *a);
  STR_SLOT_COPYC(a->nbpObject, 33, "=");
  STR_SLOT_COPYC(a->nbpZone, 33, "*");
  a->nbpRetryInterval = 15;
  a->nbpRetryCount = 1;
  // A fresh record counts as local, so callers set the real kind after this call, as
  // CLS_GET_LOCAL_IPADR does.
  a->kind = kCLS_KIND_LOCAL;
}

// After one swap a kind of 2 reads as 512, so CLS_ADR_COMPARE and CLS_ADR_TO_STRING must be given
// the record in host order.
void CLS_ADR_SWIXEL(CLS_ADR *a) {
  if (!a) return;
  a->nbpRetryInterval = s16(bytes::swap16(u16(a->nbpRetryInterval)));
  a->nbpRetryCount = s16(bytes::swap16(u16(a->nbpRetryCount)));
  a->port = bytes::swap16(a->port);
  a->kind = s16(bytes::swap16(u16(a->kind)));
  for (u32 &ip : a->address) ip = bytes::swap32(ip);
}

// Only the fields that belong to the shared kind are compared; leftovers of another kind do not
// matter. A null is unequal even to another null.
bool CLS_ADR_COMPARE(const CLS_ADR *a, const CLS_ADR *b) {
  if (!a || !b || a->kind != b->kind) return false;
  switch (a->kind) {
    case kCLS_KIND_APPLETALK:
      return STR_COMPARE(a->nbpObject, b->nbpObject) == 0 && STR_COMPARE(a->nbpZone, b->nbpZone) == 0 &&
             STR_COMPARE(a->nbpType, b->nbpType) == 0;
    case kCLS_KIND_TCPIP:
      // The numbers decide, not the text in host: a name and a dotted address that resolved alike
      // match when the ports agree.
      return a->address[0] == b->address[0] && a->address[1] == b->address[1] && a->port == b->port;
    case kCLS_KIND_SERIAL:
      return STR_COMPARE(a->serialPort, b->serialPort) == 0 && STR_COMPARE(a->dialNumber, b->dialNumber) == 0;
    case kCLS_KIND_LOCAL:
      return true;
    default:
      return false;
  }
}

// The text "empty" goes in first and stays for a null record or an unlisted kind. The longest
// result is a TCP one, 63 + 1 + 5 + 2 + 15 + 9 = 95 characters, so a Str63 is too small for out.
void CLS_ADR_TO_STRING(const CLS_ADR *a, StringPtr out) {
  if (!out) return;
  STR_COPY(out, QXP("empty"));
  if (!a) return;
  switch (a->kind) {
    case kCLS_KIND_APPLETALK:
      STR_COPY(out, a->nbpObject);
      // An empty zone, or one starting with '*' as CLS_ADR_INIT sets it, is left out. Object Press
      // in zone Lab gives "Press@Lab (AppleTalk)".
      if (a->nbpZone[0] && a->nbpZone[1] != '*') {
        STR_ADD(out, QXP("@"));
        STR_ADD(out, a->nbpZone);
      }
      STR_ADD(out, QXP(" (AppleTalk)"));
      break;
    case kCLS_KIND_TCPIP: {
      STR_COPY(out, a->host);
      STR_ADD(out, QXP(":"));
      STR_ADD_NUM(out, a->port);
      if (a->address[1]) {
        Str255 ip;
        CLS_IP2IPS(a->address[1], ip);
        STR_ADD(out, QXP(" ,"));
        STR_ADD(out, ip);
      }
      STR_ADD(out, QXP(" (TCP/IP)"));
      break;
    }
    case kCLS_KIND_SERIAL:
      STR_COPY(out, a->serialPort);
      if (a->dialNumber[0]) {
        STR_ADD(out, QXP("@"));
        STR_ADD(out, a->dialNumber);
      }
      STR_ADD(out, QXP(" (Serial)"));
      break;
    case kCLS_KIND_LOCAL:
      STR_COPY(out, QXP("Dummy"));
      break;
    default:
      break;
  }
}

void CLS_IP2IPS(u32 ip, StringPtr out) {
  if (!out) return;
  char text[20];
  // The top byte comes first: 0x01020304 gives 1.2.3.4. Four groups of three digits need 15
  // characters and the terminator, which fit in text.
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
  STR_C2P(text, out);
}

// Looks at the characters alone, not at the number or size of the groups: "12" passes, "a1" does
// not.
bool CLS_IS_REAL_IP(ConstStringPtr s) {
  if (!s || !s[0]) return false;
  for (u16 i = 1; i <= s[0]; ++i)
    if (!(CHAR_IS_NUMBER(s[i]) || s[i] == '.')) return false;
  return true;
}

u32 CLS_IPS2IP(ConstStringPtr s) {
  if (!CLS_IS_REAL_IP(s)) return 0;
  u32 ip = 0, group = 0;
  int shift = 24;
  for (u16 i = 1; i <= s[0] + 1 && shift >= 0; ++i) {
    if (i > s[0] || s[i] == '.') {
      ip |= group << shift;  // a group above 255 spills into the next byte, as it always has
      group = 0;
      shift -= 8;
    } else {
      group = group * 10 + u32(s[i] - '0');
    }
  }
  return ip;
}

// ---- local host facts ----------------------------------------------------------------------

namespace {

// UTF-8 to cp1252 within 62 characters; false when there is no name or it is too long.
bool name_to_cp1252(CLS_NAME_PROC proc, CLS_NAME_PROC fallback, StringPtr out) {
  std::string utf8;
  if (!(proc ? proc : fallback)(&utf8)) return false;
  std::string text = cp1252::from_utf8(utf8);
  // The length is tested after conversion, because a character of several UTF-8 bytes takes one in
  // cp1252. A failure leaves out untouched, so each caller supplies its own substitute.
  if (text.empty() || text.size() > 62) return false;
  STR_FROM_CP1252(text, out);
  return true;
}

}  // namespace

void _CLS_SET_NAME_PROCS(CLS_NAME_PROC machine, CLS_NAME_PROC user) {
  gMachineProc = machine;
  gUserProc = user;
}

void CLS_GET_MACHINE_NAME(StringPtr out) {
  if (!out) return;
  if (name_to_cp1252(gMachineProc, PROC_MACHINE_NAME, out)) return;
  STR_COPY(out, QXP("MacOS X"));
  if (gCLSDATA) {
    STR_ADD(out, QXP(" - "));
    STR_ADD(out, gCLSDATA->localHostName);
  }
}

void CLS_GET_USER_NAME(StringPtr out) {
  if (!out) return;
  if (!name_to_cp1252(gUserProc, PROC_USER_NAME, out)) out[0] = 0;
}

u32 CLS_GET_HARDWARE_ADR(StringPtr text) {
  // gCLSDATA is read below without a null test of its own, so this check must stay first.
  if (!CLS_TCPIP_AVAILABLE()) return 0;
  u32 id = gCLSDATA->machineId;
  if (text) {
    char hex[12];
    std::snprintf(hex, sizeof hex, "%08x", id);
    STR_C2P(hex, text);
  }
  return id;
}

namespace {
CLS_THIS_MACHINE_PROC gThisMachineProc = nullptr;
}  // namespace

void _CLS_SET_THIS_MACHINE_PROC(CLS_THIS_MACHINE_PROC proc) { gThisMachineProc = proc; }

bool CLS_IS_THIS_MACHINE(u32 ip) {
  constexpr u32 kLoopbackNet = 127;
  // Comes before the test procedure, so an unset address is never this machine, whatever that
  // procedure would answer.
  if (ip == 0) return false;
  if (gThisMachineProc) return gThisMachineProc(ip);
  if ((ip >> 24) == kLoopbackNet) return true;
  if (!gCLSDATA) return false;
  if (ip == gCLSDATA->localAddress) return true;
  for (u32 own : gCLSDATA->interfaces) {
    // A zero entry ends the list early when not all slots are used.
    if (!own) break;
    if (own == ip) return true;
  }
  return false;
}

u32 CLS_GET_LOCAL_IPADR(StringPtr text, StringPtr name) {
  if (!CLS_TCPIP_AVAILABLE() || !gCLSDATA->otStarted) return 0;
  u32 ip = gCLSDATA->localAddress;
  if (text) CLS_IP2IPS(ip, text);
  if (name) {
    // The name is looked up once and then kept in gCLSDATA. The lookup runs from number to name,
    // so the dotted text is put where a host name would normally stand.
    if (!gCLSDATA->localHostName[0]) {
      CLS_ADR a;
      CLS_ADR_INIT(&a);
      a.kind = kCLS_KIND_TCPIP;
      Str255 dotted;
      CLS_IP2IPS(ip, dotted);
      STR_SLOT_COPY(a.host, 64, dotted);
      // A failed lookup gives the placeholder name; a cancelled one leaves the name empty, so
      // that a later call tries again.
      CLS_DNR_RESOLVE_ADRES(&a, kCLS_DNR_REVERSE);
      STR_SLOT_COPY(gCLSDATA->localHostName, 64, a.resolvedName);
    }
    STR_COPY(name, gCLSDATA->localHostName);
  }
  return ip;
}

// ---- address book --------------------------------------------------------------------------

CLS_ADR *CLS_FAV_PARSE(const u8 *data, size_t size, u32 *count) {
  if (count) *count = 0;
  bytes::Reader r(data, size);
  // The three header numbers are big-endian, although the records after them are little-endian.
  u32 tag = r.u32_be(), itemSize = r.u32_be(), n = r.u32_be();
  if (!r.ok() || tag != kTagADDR || itemSize != kCLS_ADR_SIZE || n == 0) return nullptr;
  // Dividing avoids a product that could wrap in 32 bits: 9418788 * 456 would come out as 32 and
  // pass for a tiny book.
  if (r.remaining() / kCLS_ADR_SIZE < n) return nullptr;  // cut short: not a whole book
  auto *list = static_cast<CLS_ADR *>(MEM_NEW_PTR(u32(n * sizeof(CLS_ADR)), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!list) return nullptr;
  for (u32 i = 0; i < n; ++i) CLS_ADR_DECODE(r.take(kCLS_ADR_SIZE), &list[i], false);
  if (count) *count = n;
  return list;
}

namespace {
bool prefs_spec(ConstStringPtr name, FT_SPEC *spec) {
  FT_INIT_SPEC(spec);
  if (!FT_GET_SYSTEM_PATH(kFT_PATH_PREFERENCES, spec, nullptr) || spec->parID == 0) return false;
  STR_COPY(spec->name, name);
  return true;
}
constexpr u64 kPrefsFileLimit = 64u << 20;  // far beyond any book or cache a user keeps
}  // namespace

bool _CLS_PREFS_FILE_READ(ConstStringPtr name, std::vector<u8> *data) {
  FT_SPEC spec;
  data->clear();
  return prefs_spec(name, &spec) && FT_READ_WHOLE(&spec, kPrefsFileLimit, data);
}

bool _CLS_PREFS_FILE_REPLACE(ConstStringPtr name, std::string_view data) {
  FT_SPEC spec;
  std::string folder;
  // The null name asks for the path of the folder itself; the file's name is passed on separately,
  // in UTF-8.
  if (!prefs_spec(name, &spec) || FS_ITEM_TO_UNIX_PATH(spec.vRefNum, spec.parID, nullptr, folder) != noErr)
    return false;
  // Replaced whole through a temporary file: a failed write leaves the old file.
  return FS_REPLACE_FILE(folder, cp1252::to_utf8(name), data, 0644, true) == 0;
}

CLS_ADR *CLS_FAV_READ() {
  std::vector<u8> data;
  if (!_CLS_PREFS_FILE_READ(kAddressBookName, &data)) return nullptr;
  // The count is dropped here; the block is allocated for exactly the entries read.
  return CLS_FAV_PARSE(data.data(), data.size(), nullptr);
}

bool CLS_FAV_WRITE(const CLS_ADR *list, u32 count) {
  // A null list is accepted for an empty book. The file then holds only the header, which
  // CLS_FAV_READ answers with null.
  if (count && !list) return false;
  std::string data(kFT_TAG_SIZE + size_t(count) * kCLS_ADR_SIZE, '\0');
  u8 *p = reinterpret_cast<u8 *>(data.data());
  FT_TAG tag{kTagADDR, kCLS_ADR_SIZE, count};
  FT_TAG_ENCODE(&tag, p);
  for (u32 i = 0; i < count; ++i) CLS_ADR_ENCODE(&list[i], p + kFT_TAG_SIZE + size_t(i) * kCLS_ADR_SIZE, false);
  return _CLS_PREFS_FILE_REPLACE(kAddressBookName, data);
}
