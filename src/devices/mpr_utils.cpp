/*
 * Converts the device layer's records between structs and fixed-offset byte images, and holds the
 * texts and the attached clip buffers that go with them. A table of fields describes each record,
 * and encoding, decoding and the in-place swap to little-endian all walk that same table, so the
 * three cannot drift apart. Device setups need extra steps around their table, because the
 * record's kind decides how its first 460 bytes are ordered; the file parser swaps an image when
 * its kind reads out of range, then decodes and checks it. Attached buffers sit in one
 * process-wide table and are reached by number, which is why clip specs lose that number when they
 * are converted.
 */
#include "mpr_utils.h"

#include <cstddef>
#include <cstring>
#include <map>
#include <string>

#include "bytes.h"
#include "code_texts.h"
#include "record_fields.h"
#include "qx_str.h"

namespace {

// Writes numbers at offsets in one byte order.
struct Put {
  u8 *p;
  // Chooses the order of the image, true for big-endian. It is a plain value, so one function can
  // write parts of the same record in different orders, as the setup encoder does.
  bool big;
  void u16_(u32 at, u16 v) const { big ? bytes::put_u16_be(p + at, v) : bytes::put_u16_le(p + at, v); }
  void u32_(u32 at, u32 v) const { big ? bytes::put_u32_be(p + at, v) : bytes::put_u32_le(p + at, v); }
  void s16_(u32 at, s16 v) const { u16_(at, u16(v)); }
  void f32_(u32 at, float v) const { u32_(at, std::bit_cast<u32>(v)); }
  // Copies bytes as they stand whatever the order, so it suits text and opaque blocks but not
  // numbers that must change order.
  void raw(u32 at, const void *src, u32 n) const { std::memcpy(p + at, src, n); }
  void smpte(u32 at, SMPTE_TIME t) const { raw(at, &t, 4); }
};

// The reading counterpart of Put: an image reads back correctly only with the order it was written
// in.
struct Get {
  const u8 *p;
  bool big;
  u16 u16_(u32 at) const { return big ? bytes::get_u16_be(p + at) : bytes::get_u16_le(p + at); }
  u32 u32_(u32 at) const { return big ? bytes::get_u32_be(p + at) : bytes::get_u32_le(p + at); }
  s16 s16_(u32 at) const { return s16(u16_(at)); }
  float f32_(u32 at) const { return std::bit_cast<float>(u32_(at)); }
  void raw(u32 at, void *dst, u32 n) const { std::memcpy(dst, p + at, n); }
  SMPTE_TIME smpte(u32 at) const {
    SMPTE_TIME t;
    raw(at, &t, 4);
    return t;
  }
};

// Reverses the bytes in place by reading big-endian and writing little-endian, so the result does
// not depend on the host: 00 0D becomes 0D 00. A second call on the same field would undo the
// first.
void swap16_at(u8 *p, u32 at) { bytes::put_u16_le(p + at, bytes::get_u16_be(p + at)); }
void swap32_at(u8 *p, u32 at) { bytes::put_u32_le(p + at, bytes::get_u32_be(p + at)); }

constexpr code_texts::Row<s32> kErrorTexts[] = {
    {.code = kMPR_ERR_MAX_CLIPS, .text = "Maximum number of open Clips reached"},
    {.code = kMPR_ERR_CD_AUDIO, .text = "CD Audio Failure"},
    {.code = kMPR_ERR_VTR, .text = "VTR Failure"},
    {.code = kMPR_ERR_SOUND_MANAGER, .text = "SoundManager Failure"},
    {.code = kMPR_ERR_CLIP_NOT_FOUND, .text = "Specified Clip not Found"},
    {.code = kMPR_ERR_CLIP_NOT_OPEN, .text = "Specified Clip not Open"},
};

// Codes 8 and 20 to 34 have no row; MPR_COMMAND_TEXT shows such commands by number.
constexpr code_texts::Row<u16> kCommandNames[] = {
    {.code = 1, .text = "Open Clip (Play)"},   {.code = 2, .text = "Close Clip (Play)"},
    {.code = 3, .text = "FFD"},                {.code = 4, .text = "Rew"},
    {.code = 5, .text = "Play"},               {.code = 6, .text = "Stop"},
    {.code = 7, .text = "Still"},              {.code = 9, .text = "Shuttle"},
    {.code = 10, .text = "Step"},              {.code = 11, .text = "Goto"},
    {.code = 12, .text = "Select"},            {.code = 13, .text = "Review"},
    {.code = 14, .text = "Timed Play"},        {.code = 15, .text = "Timed Still"},
    {.code = 16, .text = "Open Clip (Record)"}, {.code = 17, .text = "Record On"},
    {.code = 18, .text = "Record Off"},        {.code = 19, .text = "Close Clip (Record)"},
    {.code = 35, .text = "Abort"},
};

}  // namespace

// ---- texts -------------------------------------------------------------------------------------

void MPR_ERROR2TEXT(s32 code, StringPtr text) {
  // A code without a row still yields a text, the general one, so callers need not test for an
  // unknown error.
  STR_C2P(code_texts::find(kErrorTexts, code, "General Failure"), text);
}

// Gives null for a command without a row, unlike the error lookup, so that the caller can choose
// its own fallback.
const char *MPR_COMMAND_NAME(u16 command) {
  return code_texts::find(kCommandNames, command);
}

// Builds a Pascal string in steps: device name, separator, then the command's name or its number.
// For a device named "Deck", command 5 gives "Deck - Play" and command 8 gives "Deck - 8".
void MPR_COMMAND_TEXT(ConstStringPtr deviceName, u16 command, StringPtr out) {
  STR_COPY(out, deviceName);
  // Command 0 stands for no command: the text is then the device name alone, without a dangling
  // separator.
  if (command == 0) return;
  Str255 part;
  STR_C2P(" - ", part);
  STR_ADD(out, part);
  if (const char *name = MPR_COMMAND_NAME(command)) {
    STR_C2P(name, part);
    STR_ADD(out, part);
  } else {
    STR_ADD_NUM(out, command);
  }
}

// ---- the records' field tables ------------------------------------------------------------

namespace {

using record_fields::Field;
using enum record_fields::Kind;

// In these tables `at` is the offset in the image and `member` the offset in the struct, so the
// struct's padding never reaches the image. Times are raw because they are four separate bytes,
// not a number; giving them a numeric kind would reverse them. This record takes 20 bytes, the
// last two reserved.
constexpr Field kSelection[] = {
    {.at = 0, .kind = kU32, .member = offsetof(MPR_SELECTION, flags)},
    {.at = 4, .kind = kRaw, .member = offsetof(MPR_SELECTION, in), .count = 4},
    {.at = 8, .kind = kRaw, .member = offsetof(MPR_SELECTION, out), .count = 4},
    {.at = 12, .kind = kRaw, .member = offsetof(MPR_SELECTION, position), .count = 4},
    {.at = 16, .kind = kU16, .member = offsetof(MPR_SELECTION, track)},
    {.at = 18, .kind = kRaw, .member = offsetof(MPR_SELECTION, reserved), .count = 2},
};

// The selection is nested through its own table, so its offsets count from 336: its in point, at 4
// there, lies at 340 here. `wire` must stay equal to the 20 bytes kSelection covers, or the url at
// 356 would overlap it or leave a gap. The record ends at 856.
constexpr Field kClipSpec[] = {
    {.at = 0, .kind = kU32, .member = offsetof(MPR_CLIPSPEC, flags)},
    {.at = 4, .kind = kRaw, .member = offsetof(MPR_CLIPSPEC, name), .count = 64},
    {.at = 68, .kind = kU32, .member = offsetof(MPR_CLIPSPEC, value68)},
    {.at = 72, .kind = kU32, .member = offsetof(MPR_CLIPSPEC, clipId)},
    {.at = 76, .kind = kRaw, .member = offsetof(MPR_CLIPSPEC, reserved76), .count = 4},
    {.at = 80, .kind = kRaw, .member = offsetof(MPR_CLIPSPEC, path), .count = 256},
    {.at = 336, .kind = kRecord, .member = offsetof(MPR_CLIPSPEC, selection), .sub = kSelection,
     .wire = 20, .size = sizeof(MPR_SELECTION)},
    {.at = 356, .kind = kRaw, .member = offsetof(MPR_CLIPSPEC, url), .count = 500},
};

constexpr Field kTimed[] = {
    {.at = 0, .kind = kU32, .member = offsetof(MPR_TIMED, word)},
    {.at = 4, .kind = kRaw, .member = offsetof(MPR_TIMED, bytes4), .count = 4},
    {.at = 8, .kind = kRaw, .member = offsetof(MPR_TIMED, in), .count = 4},
    {.at = 12, .kind = kRaw, .member = offsetof(MPR_TIMED, out), .count = 4},
    {.at = 16, .kind = kRaw, .member = offsetof(MPR_TIMED, bytes16), .count = 4},
    {.at = 20, .kind = kU32, .member = offsetof(MPR_TIMED, value20)},
    {.at = 24, .kind = kU16, .member = offsetof(MPR_TIMED, value24)},
    {.at = 26, .kind = kRaw, .member = offsetof(MPR_TIMED, reserved26), .count = 2},
};

// The word at 12 travels as bytes: it is written little-endian, the order of its senders.
constexpr Field kWhen[] = {
    {.at = 0, .kind = kU32, .member = offsetof(MPR_WHEN, deviceId)},
    {.at = 4, .kind = kRaw, .member = offsetof(MPR_WHEN, stamp.time), .count = 4},
    {.at = 8, .kind = kU32, .member = offsetof(MPR_WHEN, stamp.day)},
    {.at = 12, .kind = kU32LE, .member = offsetof(MPR_WHEN, word)},
};

// The three floats lie at 40, 44 and 48 and are reordered one by one; the record ends at 56.
constexpr Field kProperty[] = {
    {.at = 0, .kind = kRaw, .member = offsetof(MPR_PROPERTY, name), .count = 32},
    {.at = 32, .kind = kU32, .member = offsetof(MPR_PROPERTY, id)},
    {.at = 36, .kind = kU32, .member = offsetof(MPR_PROPERTY, kind)},
    {.at = 40, .kind = kF32, .member = offsetof(MPR_PROPERTY, value), .count = 3},
    {.at = 52, .kind = kRaw, .member = offsetof(MPR_PROPERTY, extra), .count = 4},
};

// The fields add up to 76 bytes, the entry size the subscribe messages and the device list rely
// on.
constexpr Field kDevEntry[] = {
    {.at = 0, .kind = kRaw, .member = offsetof(MPR_DEV_ENTRY, name), .count = 64},
    {.at = 64, .kind = kU32, .member = offsetof(MPR_DEV_ENTRY, deviceId)},
    {.at = 68, .kind = kU32, .member = offsetof(MPR_DEV_ENTRY, setupFlags)},
    {.at = 72, .kind = kU16, .member = offsetof(MPR_DEV_ENTRY, kind)},
    {.at = 74, .kind = kRaw, .member = offsetof(MPR_DEV_ENTRY, reserved), .count = 2},
};

// Stands before kDevStatus because that table refers to it for each of its clips. An entry takes
// 76 bytes: 4 for the reference, 64 for the name and 4 for each time.
constexpr Field kClipEntry[] = {
    {.at = 0, .kind = kU32, .member = offsetof(MPR_CLIP_ENTRY, clipRef)},
    {.at = 4, .kind = kRaw, .member = offsetof(MPR_CLIP_ENTRY, name), .count = 64},
    {.at = 68, .kind = kRaw, .member = offsetof(MPR_CLIP_ENTRY, in), .count = 4},
    {.at = 72, .kind = kRaw, .member = offsetof(MPR_CLIP_ENTRY, out), .count = 4},
};

// After 52 bytes of fixed fields come the play entries and then one record entry, whose offset
// follows from the number of play entries. With 76-byte entries and 20 play clips the record entry
// lies at 52 + 20 * 76 = 1572 and the image ends at 1648; added to the 624 bytes of a description,
// that is the 2272 of a subscribe reply. Changing the clip count therefore changes the protocol.
constexpr Field kDevStatus[] = {
    {.at = 0, .kind = kU32, .member = offsetof(MPR_DEV_STATUS, deviceId)},
    {.at = 4, .kind = kU32, .member = offsetof(MPR_DEV_STATUS, transport)},
    {.at = 8, .kind = kF32, .member = offsetof(MPR_DEV_STATUS, speed)},
    {.at = 12, .kind = kU32, .member = offsetof(MPR_DEV_STATUS, state)},
    {.at = 16, .kind = kRaw, .member = offsetof(MPR_DEV_STATUS, current), .count = 4},
    {.at = 20, .kind = kRaw, .member = offsetof(MPR_DEV_STATUS, bytes20), .count = 4},
    {.at = 24, .kind = kRaw, .member = offsetof(MPR_DEV_STATUS, time24), .count = 4},
    {.at = 28, .kind = kRaw, .member = offsetof(MPR_DEV_STATUS, time28), .count = 4},
    {.at = 32, .kind = kRaw, .member = offsetof(MPR_DEV_STATUS, time32), .count = 4},
    {.at = 36, .kind = kU16, .member = offsetof(MPR_DEV_STATUS, value36)},
    {.at = 38, .kind = kRaw, .member = offsetof(MPR_DEV_STATUS, reserved38), .count = 2},
    {.at = 40, .kind = kU32, .member = offsetof(MPR_DEV_STATUS, audio40)},
    {.at = 44, .kind = kU32, .member = offsetof(MPR_DEV_STATUS, audio44)},
    {.at = 48, .kind = kU16, .member = offsetof(MPR_DEV_STATUS, playCount)},
    {.at = 50, .kind = kU16, .member = offsetof(MPR_DEV_STATUS, recordCount)},
    {.at = 52, .kind = kRecord, .member = offsetof(MPR_DEV_STATUS, play), .count = kMPR_STATUS_PLAY_CLIPS,
     .sub = kClipEntry, .wire = kMPR_CLIP_ENTRY_SIZE, .size = sizeof(MPR_CLIP_ENTRY)},
    {.at = 52 + kMPR_STATUS_PLAY_CLIPS * kMPR_CLIP_ENTRY_SIZE, .kind = kRecord,
     .member = offsetof(MPR_DEV_STATUS, record), .sub = kClipEntry, .wire = kMPR_CLIP_ENTRY_SIZE,
     .size = sizeof(MPR_CLIP_ENTRY)},
};

// Both arrays of 20 words are converted word by word: formats fills 344 to 423 and more fills 424
// to 503. The latency block is raw, so its bytes keep the order they arrived in. The image ends at
// 624.
constexpr Field kDevDesc[] = {
    {.at = 0, .kind = kRaw, .member = offsetof(MPR_DEV_DESC, name), .count = 64},
    {.at = 64, .kind = kRaw, .member = offsetof(MPR_DEV_DESC, info), .count = 256},
    {.at = 320, .kind = kU16, .member = offsetof(MPR_DEV_DESC, kind)},
    {.at = 322, .kind = kRaw, .member = offsetof(MPR_DEV_DESC, reserved322), .count = 2},
    {.at = 324, .kind = kU32, .member = offsetof(MPR_DEV_DESC, deviceId)},
    {.at = 328, .kind = kU32, .member = offsetof(MPR_DEV_DESC, features)},
    {.at = 332, .kind = kU32, .member = offsetof(MPR_DEV_DESC, capabilities)},
    {.at = 336, .kind = kU32, .member = offsetof(MPR_DEV_DESC, clipHandling)},
    {.at = 340, .kind = kU16, .member = offsetof(MPR_DEV_DESC, maxPlay)},
    {.at = 342, .kind = kU16, .member = offsetof(MPR_DEV_DESC, maxRecord)},
    {.at = 344, .kind = kU32, .member = offsetof(MPR_DEV_DESC, formats), .count = 20},
    {.at = 424, .kind = kU32, .member = offsetof(MPR_DEV_DESC, more), .count = 20},
    {.at = 504, .kind = kRaw, .member = offsetof(MPR_DEV_DESC, latency), .count = 120},
};

}  // namespace

// ---- selection, clip spec, timed, when ------------------------------------------------------

void MPR_ENCODE_SELECTION(const MPR_SELECTION *r, u8 *out, bool big) { record_fields::encode(kSelection, r, out, big); }
void MPR_DECODE_SELECTION(const u8 *in, MPR_SELECTION *r, bool big) { record_fields::decode(kSelection, in, r, big); }
// The swap functions turn a big-endian image into a little-endian one in place. Nothing in the
// image records that this was done, so the caller must do it once only and then decode with big
// set to false.
void _MPR_SWIXEL_CLIPSELECTION(u8 *p) { record_fields::swap_to_le(kSelection, p); }

// An attached buffer's handle means nothing to anyone else.
void MPR_ENCODE_CLIPSPEC(const MPR_CLIPSPEC *r, u8 *out, bool big) {
  record_fields::encode(kClipSpec, r, out, big);
  // The flag itself stays in the image, so the receiver still learns that data is attached. Zero
  // has the same bytes in both orders, so the little-endian write serves big-endian images too.
  if (r->flags & kMPR_CLIP_ATTACHED) bytes::put_u32_le(out + 72, 0);
}
// Drops whatever number the sender left for attached data, since it could match an unrelated
// buffer in this process's table. The flag must be decoded first, as the test reads it from the
// struct. Zero is a good mark for "none yet", because MPR_ATTACH_ADD never returns it.
void MPR_DECODE_CLIPSPEC(const u8 *in, MPR_CLIPSPEC *r, bool big) {
  record_fields::decode(kClipSpec, in, r, big);
  if (r->flags & kMPR_CLIP_ATTACHED) r->clipId = 0;
}
void _MPR_SWIXEL_CLIPSPEC(u8 *p) { record_fields::swap_to_le(kClipSpec, p); }

void MPR_ENCODE_TIMED(const MPR_TIMED *r, u8 *out, bool big) { record_fields::encode(kTimed, r, out, big); }
void MPR_DECODE_TIMED(const u8 *in, MPR_TIMED *r, bool big) { record_fields::decode(kTimed, in, r, big); }
void _MPR_SWIXEL_TIMED(u8 *p) { record_fields::swap_to_le(kTimed, p); }

void MPR_ENCODE_WHEN(const MPR_WHEN *r, u8 *out, bool big) { record_fields::encode(kWhen, r, out, big); }
void MPR_DECODE_WHEN(const u8 *in, MPR_WHEN *r, bool big) { record_fields::decode(kWhen, in, r, big); }
// The word at 12 is little-endian in either form of the image, so it must come through this swap
// unchanged.
void _MPR_SWIXEL_WHEN(u8 *p) { record_fields::swap_to_le(kWhen, p); }

// ---- property, device entry -------------------------------------------------------------

void MPR_ENCODE_PROPERTY(const MPR_PROPERTY *r, u8 *out, bool big) { record_fields::encode(kProperty, r, out, big); }
void MPR_DECODE_PROPERTY(const u8 *in, MPR_PROPERTY *r, bool big) { record_fields::decode(kProperty, in, r, big); }
void _MPR_SWIXEL_PROP(u8 *p) { record_fields::swap_to_le(kProperty, p); }

void MPR_ENCODE_DEV_ENTRY(const MPR_DEV_ENTRY *r, u8 *out, bool big) { record_fields::encode(kDevEntry, r, out, big); }
void MPR_DECODE_DEV_ENTRY(const u8 *in, MPR_DEV_ENTRY *r, bool big) { record_fields::decode(kDevEntry, in, r, big); }
void _MPR_SWIXEL_DEV_ENTRY(u8 *p) { record_fields::swap_to_le(kDevEntry, p); }

// ---- status -------------------------------------------------------------------------------------

void MPR_ENCODE_DEVSTATUS(const MPR_DEV_STATUS *r, u8 *out, bool big) { record_fields::encode(kDevStatus, r, out, big); }
void MPR_DECODE_DEVSTATUS(const u8 *in, MPR_DEV_STATUS *r, bool big) { record_fields::decode(kDevStatus, in, r, big); }
// Serves a clip entry that stands alone. The entries inside a status are already covered by
// _MPR_SWIXEL_DEVSTATUS, and swapping them here as well would turn them back.
void _MPR_SWIXEL_CLIPSTATUS(u8 *p) { record_fields::swap_to_le(kClipEntry, p); }
void _MPR_SWIXEL_DEVSTATUS(u8 *p) { record_fields::swap_to_le(kDevStatus, p); }

// ---- description ------------------------------------------------------------------------------

void MPR_ENCODE_DEVDESC(const MPR_DEV_DESC *r, u8 *out, bool big) { record_fields::encode(kDevDesc, r, out, big); }
void MPR_DECODE_DEVDESC(const u8 *in, MPR_DEV_DESC *r, bool big) { record_fields::decode(kDevDesc, in, r, big); }
void _MPR_SWIXEL_DEVDESC(u8 *p) { record_fields::swap_to_le(kDevDesc, p); }

// ---- setup ------------------------------------------------------------------------------------

namespace {

// Tells for which kinds the start of a setup is an address with numbers in it. For other kinds
// those bytes are opaque and are copied unchanged. The encoder, the decoder and the swap all ask
// this function, so a new kind with an address needs adding only here.
bool setup_converts_address(u16 kind) { return kind == 6 || kind == kMPR_KIND_REMOTE_ALIAS; }

// The fields after the kind-dependent address and remote device id.
constexpr Field kDevSetupRest[] = {
    {.at = 460, .kind = kRaw, .member = offsetof(MPR_DEV_SETUP, remoteDeviceName), .count = 64},
    {.at = 524, .kind = kRaw, .member = offsetof(MPR_DEV_SETUP, kindSettings), .count = 4476},
    {.at = 5000, .kind = kU16, .member = offsetof(MPR_DEV_SETUP, kind)},
    {.at = 5002, .kind = kRaw, .member = offsetof(MPR_DEV_SETUP, name), .count = 64},
    {.at = 5066, .kind = kRaw, .member = offsetof(MPR_DEV_SETUP, reserved5066), .count = 2},
    {.at = 5068, .kind = kU32, .member = offsetof(MPR_DEV_SETUP, deviceId)},
    {.at = 5072, .kind = kU32, .member = offsetof(MPR_DEV_SETUP, flags)},
    {.at = 5076, .kind = kRaw, .member = offsetof(MPR_DEV_SETUP, latency), .count = 120},
    {.at = 5196, .kind = kU32, .member = offsetof(MPR_DEV_SETUP, emuPlayerId)},
    {.at = 5200, .kind = kRaw, .member = offsetof(MPR_DEV_SETUP, kindSettings2), .count = 196},
};

}  // namespace

// Kind-specific words not converted for a kind stay little-endian, as their writer left them.
void MPR_ENCODE_DEVSETUP(const MPR_DEV_SETUP *r, u8 *out, bool big) {
  Put w{out, big};
  const bool conv = setup_converts_address(r->kind);
  if (conv)
    CLS_ADR_ENCODE(&r->address, out, big);
  else
    w.raw(0, r->addressBytes, kCLS_ADR_SIZE);
  // The four bytes at 456 depend on the kind. For id 0x12345678 in a big-endian image, a remote
  // alias writes 12 34 56 78, kind 6 writes 78 56 12 34 because only its upper half follows the
  // image's order, and other kinds write 78 56 34 12. The decoder and the swap repeat the same
  // three cases and must change together with this one.
  if (r->kind == kMPR_KIND_REMOTE_ALIAS) {
    w.u32_(456, r->remoteDeviceId);
  } else {
    bytes::put_u16_le(out + 456, u16(r->remoteDeviceId));
    Put{out, big && r->kind == 6}.u16_(458, u16(r->remoteDeviceId >> 16));
  }
  record_fields::encode(kDevSetupRest, r, out, big);
}
void MPR_DECODE_DEVSETUP(const u8 *in, MPR_DEV_SETUP *r, bool big) {
  Get g{in, big};
  // The kind lies far behind the bytes it governs, so it is read ahead of everything else; the
  // table reads it again later with the same result.
  r->kind = g.u16_(5000);
  const bool conv = setup_converts_address(r->kind);
  if (conv)
    CLS_ADR_DECODE(in, &r->address, big);
  else
    g.raw(0, r->addressBytes, kCLS_ADR_SIZE);
  if (r->kind == kMPR_KIND_REMOTE_ALIAS)
    r->remoteDeviceId = g.u32_(456);
  else
    r->remoteDeviceId = bytes::get_u16_le(in + 456) | u32(Get{in, big && r->kind == 6}.u16_(458)) << 16;
  record_fields::decode(kDevSetupRest, in, r, big);
}

// Brings a big-endian setup to little-endian in place, touching in the first 460 bytes just those
// numbers that the encoder converts for this kind.
void _MPR_SWIXEL_DEVSETUP(u8 *p) {
  u16 kind = bytes::get_u16_le(p + 5000);
  // In a big-endian image kind 13 is stored as 00 0D and reads here as 0x0D00 = 3328, which is out
  // of range, so the bytes are exchanged to get 13. The kind has to be known before the table's
  // swap below, which reverses these two bytes in the image as well.
  if (kind > kMPR_KIND_MAX) kind = bytes::swap16(kind);
  if (setup_converts_address(kind)) {
    for (u32 at : {100u, 102u, 172u, 454u}) swap16_at(p, at);  // the numbers of a CLS_ADR image
    for (u32 at = 240; at < 256; at += 4) swap32_at(p, at);
  }
  if (kind == kMPR_KIND_REMOTE_ALIAS) swap32_at(p, 456);
  // Kind 6 has just the upper half of the id in the image's order; the lower half at 456 is
  // little-endian already and must be left alone.
  if (kind == 6) swap16_at(p, 458);
  record_fields::swap_to_le(kDevSetupRest, p);
}

// Returns a constant text for the first fault found, or null when there is none. The names are
// Pascal strings in 64-byte fields: byte 0 is the length, which leaves room for 63 characters, and
// a larger length would make string code read into the next field.
const char *MPR_SETUP_FAULT(const MPR_DEV_SETUP *s) {
  if (s->kind > kMPR_KIND_MAX) return "device kind out of range";
  if (s->name[0] > 63) return "device name too long";
  if (s->remoteDeviceName[0] > 63) return "remote device name too long";
  return nullptr;
}

// Reads a block of back-to-back setups, all or nothing: at the first faulty record the list is
// emptied, and why and index tell the reason and the record, counted from 0. Empty input is valid
// and gives an empty list. The caller's data may be changed, since records are swapped in place.
bool MPR_PARSE_SETUPS(u8 *data, u32 size, std::vector<MPR_DEV_SETUP> *out, const char **why, u32 *index) {
  out->clear();
  *why = nullptr;
  *index = 0;
  // Tested before any record is read, so the loop below never meets a partial record at the end.
  // No single record is to blame here, so the index stays 0.
  if (size % kMPR_DEV_SETUP_SIZE) {
    *why = "the file is not a whole number of setups";
    return false;
  }
  for (u32 at = 0; at < size; at += kMPR_DEV_SETUP_SIZE) {
    u8 *p = data + at;
    // The order is judged for each record on its own, by whether its kind makes sense as
    // little-endian. After this step the image is taken as little-endian, hence the false given to
    // the decoder. A kind that is out of range in both orders is caught by the fault check.
    if (bytes::get_u16_le(p + 5000) > kMPR_KIND_MAX) _MPR_SWIXEL_DEVSETUP(p);
    MPR_DEV_SETUP s;
    MPR_DECODE_DEVSETUP(p, &s, false);
    if (const char *fault = MPR_SETUP_FAULT(&s)) {
      *why = fault;
      *index = at / kMPR_DEV_SETUP_SIZE;
      out->clear();
      return false;
    }
    out->push_back(s);
  }
  return true;
}

// ---- attached clip data ---------------------------------------------------------------------

namespace {

// Owns the attached buffers by handle. `last` is the handle given out most recently, not the
// number of buffers.
struct AttachTable {
  std::map<u32, std::vector<u8>> buffers;
  u32 last = 0;
};
// The table is created at first use, so it does not depend on the order in which static objects
// are set up. It has no lock, so its users must stay on one thread.
AttachTable &attach_table() {
  static AttachTable t;
  return t;
}

}  // namespace

// Takes over the bytes and returns a handle that stays valid until it is removed or the table is
// reset. Empty data gets a handle too.
u32 MPR_ATTACH_ADD(std::vector<u8> data) {
  AttachTable &t = attach_table();
  do {
    ++t.last;
  } while (t.last == 0 || t.buffers.count(t.last));
  t.buffers.emplace(t.last, std::move(data));
  return t.last;
}

// Null means the handle is unknown; an empty buffer gives a valid pointer to an empty vector. The
// table keeps ownership. Map entries do not move, so the pointer survives adding or removing other
// buffers, but not the removal of this one or a reset.
const std::vector<u8> *MPR_ATTACH_GET(u32 handle) {
  auto &b = attach_table().buffers;
  auto it = b.find(handle);
  return it == b.end() ? nullptr : &it->second;
}

// Frees the buffer. An unknown handle, 0 included, changes nothing, so removing twice does no harm
// as long as the number has not been given out again.
void MPR_ATTACH_REMOVE(u32 handle) { attach_table().buffers.erase(handle); }

void _MPR_ATTACH_RESET() {
  attach_table().buffers.clear();
  // Numbering starts again at 1, so a handle kept from before the reset could name a different
  // buffer afterwards; callers must forget theirs first.
  attach_table().last = 0;
}
