#include "mpr_utils.h"

#include <cstring>
#include <map>
#include <string>

#include "bytes.h"
#include "qx_str.h"

namespace {

// Writes numbers at offsets in one byte order.
struct Put {
  u8 *p;
  bool big;
  void u16_(u32 at, u16 v) const { big ? bytes::put_u16_be(p + at, v) : bytes::put_u16_le(p + at, v); }
  void u32_(u32 at, u32 v) const { big ? bytes::put_u32_be(p + at, v) : bytes::put_u32_le(p + at, v); }
  void s16_(u32 at, s16 v) const { u16_(at, u16(v)); }
  void f32_(u32 at, float v) const { u32_(at, std::bit_cast<u32>(v)); }
  void raw(u32 at, const void *src, u32 n) const { std::memcpy(p + at, src, n); }
  void smpte(u32 at, SMPTE_TIME t) const { raw(at, &t, 4); }
};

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

void swap16_at(u8 *p, u32 at) { bytes::put_u16_le(p + at, bytes::get_u16_be(p + at)); }
void swap32_at(u8 *p, u32 at) { bytes::put_u32_le(p + at, bytes::get_u32_be(p + at)); }

struct ErrorText {
  s32 code;
  const char *text;
};
constexpr ErrorText kErrorTexts[] = {
    {.code = kMPR_ERR_MAX_CLIPS, .text = "Maximum number of open Clips reached"},
    {.code = kMPR_ERR_CD_AUDIO, .text = "CD Audio Failure"},
    {.code = kMPR_ERR_VTR, .text = "VTR Failure"},
    {.code = kMPR_ERR_SOUND_MANAGER, .text = "SoundManager Failure"},
    {.code = kMPR_ERR_CLIP_NOT_FOUND, .text = "Specified Clip not Found"},
    {.code = kMPR_ERR_CLIP_NOT_OPEN, .text = "Specified Clip not Open"},
};

struct CommandName {
  u16 command;
  const char *name;
};
constexpr CommandName kCommandNames[] = {
    {.command = 1, .name = "Open Clip (Play)"},   {.command = 2, .name = "Close Clip (Play)"},
    {.command = 3, .name = "FFD"},                {.command = 4, .name = "Rew"},
    {.command = 5, .name = "Play"},               {.command = 6, .name = "Stop"},
    {.command = 7, .name = "Still"},              {.command = 9, .name = "Shuttle"},
    {.command = 10, .name = "Step"},              {.command = 11, .name = "Goto"},
    {.command = 12, .name = "Select"},            {.command = 13, .name = "Review"},
    {.command = 14, .name = "Timed Play"},        {.command = 15, .name = "Timed Still"},
    {.command = 16, .name = "Open Clip (Record)"}, {.command = 17, .name = "Record On"},
    {.command = 18, .name = "Record Off"},        {.command = 19, .name = "Close Clip (Record)"},
    {.command = 35, .name = "Abort"},
};

void clip_entry_encode(const MPR_CLIP_ENTRY &e, const Put &w, u32 at) {
  w.u32_(at, e.clipRef);
  w.raw(at + 4, e.name, 64);
  w.smpte(at + 68, e.in);
  w.smpte(at + 72, e.out);
}
void clip_entry_decode(MPR_CLIP_ENTRY &e, const Get &r, u32 at) {
  e.clipRef = r.u32_(at);
  r.raw(at + 4, e.name, 64);
  e.in = r.smpte(at + 68);
  e.out = r.smpte(at + 72);
}

}  // namespace

// ---- texts -------------------------------------------------------------------------------------

void MPR_ERROR2TEXT(s32 code, StringPtr text) {
  const char *t = "General Failure";
  for (const ErrorText &e : kErrorTexts)
    if (e.code == code) t = e.text;
  STR_C2P(t, text);
}

const char *MPR_COMMAND_NAME(u16 command) {
  for (const CommandName &c : kCommandNames)
    if (c.command == command) return c.name;
  return nullptr;
}

void MPR_COMMAND_TEXT(ConstStringPtr deviceName, u16 command, StringPtr out) {
  STR_COPY(out, deviceName);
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

// ---- selection, clip spec, timed, when -----------------------------------------------------

void MPR_ENCODE_SELECTION(const MPR_SELECTION *r, u8 *out, bool big) {
  Put w{out, big};
  w.u32_(0, r->flags);
  w.smpte(4, r->in);
  w.smpte(8, r->out);
  w.smpte(12, r->position);
  w.s16_(16, r->track);
  w.raw(18, r->reserved, 2);
}
void MPR_DECODE_SELECTION(const u8 *in, MPR_SELECTION *r, bool big) {
  Get g{in, big};
  r->flags = g.u32_(0);
  r->in = g.smpte(4);
  r->out = g.smpte(8);
  r->position = g.smpte(12);
  r->track = g.s16_(16);
  g.raw(18, r->reserved, 2);
}
void _MPR_SWIXEL_CLIPSELECTION(u8 *p) {
  swap32_at(p, 0);
  swap16_at(p, 16);
}

void MPR_ENCODE_CLIPSPEC(const MPR_CLIPSPEC *r, u8 *out, bool big) {
  Put w{out, big};
  w.u32_(0, r->flags);
  w.raw(4, r->name, 64);
  w.u32_(68, r->value68);
  // An attached buffer's handle means nothing to anyone else.
  w.u32_(72, (r->flags & kMPR_CLIP_ATTACHED) ? 0 : r->clipId);
  w.raw(76, r->reserved76, 4);
  w.raw(80, r->path, 256);
  MPR_ENCODE_SELECTION(&r->selection, out + 336, big);
  w.raw(356, r->url, 500);
}
void MPR_DECODE_CLIPSPEC(const u8 *in, MPR_CLIPSPEC *r, bool big) {
  Get g{in, big};
  r->flags = g.u32_(0);
  g.raw(4, r->name, 64);
  r->value68 = g.u32_(68);
  r->clipId = (r->flags & kMPR_CLIP_ATTACHED) ? 0 : g.u32_(72);
  g.raw(76, r->reserved76, 4);
  g.raw(80, r->path, 256);
  MPR_DECODE_SELECTION(in + 336, &r->selection, big);
  g.raw(356, r->url, 500);
}
void _MPR_SWIXEL_CLIPSPEC(u8 *p) {
  swap32_at(p, 0);
  swap32_at(p, 68);
  swap32_at(p, 72);
  _MPR_SWIXEL_CLIPSELECTION(p + 336);
}

void MPR_ENCODE_TIMED(const MPR_TIMED *r, u8 *out, bool big) {
  Put w{out, big};
  w.u32_(0, r->word);
  w.raw(4, r->bytes4, 4);
  w.smpte(8, r->in);
  w.smpte(12, r->out);
  w.raw(16, r->bytes16, 4);
  w.u32_(20, r->value20);
  w.s16_(24, r->value24);
  w.raw(26, r->reserved26, 2);
}
void MPR_DECODE_TIMED(const u8 *in, MPR_TIMED *r, bool big) {
  Get g{in, big};
  r->word = g.u32_(0);
  g.raw(4, r->bytes4, 4);
  r->in = g.smpte(8);
  r->out = g.smpte(12);
  g.raw(16, r->bytes16, 4);
  r->value20 = g.u32_(20);
  r->value24 = g.s16_(24);
  g.raw(26, r->reserved26, 2);
}
void _MPR_SWIXEL_TIMED(u8 *p) {
  swap32_at(p, 0);
  swap32_at(p, 20);
  swap16_at(p, 24);
}

// The word at 12 travels as bytes: it is written little-endian, the order of its senders.
void MPR_ENCODE_WHEN(const MPR_WHEN *r, u8 *out, bool big) {
  Put w{out, big};
  w.u32_(0, r->deviceId);
  w.smpte(4, r->stamp.time);
  w.u32_(8, u32(r->stamp.day));
  bytes::put_u32_le(out + 12, r->word);
}
void MPR_DECODE_WHEN(const u8 *in, MPR_WHEN *r, bool big) {
  Get g{in, big};
  r->deviceId = g.u32_(0);
  r->stamp.time = g.smpte(4);
  r->stamp.day = s32(g.u32_(8));
  r->word = bytes::get_u32_le(in + 12);
}
void _MPR_SWIXEL_WHEN(u8 *p) {
  swap32_at(p, 0);
  swap32_at(p, 8);
}

// ---- property, device entry -------------------------------------------------------------

void MPR_ENCODE_PROPERTY(const MPR_PROPERTY *r, u8 *out, bool big) {
  Put w{out, big};
  w.raw(0, r->name, 32);
  w.u32_(32, r->id);
  w.u32_(36, r->kind);
  for (u32 i = 0; i < 3; ++i) w.f32_(40 + 4 * i, r->value[i]);
  w.raw(52, r->extra, 4);
}
void MPR_DECODE_PROPERTY(const u8 *in, MPR_PROPERTY *r, bool big) {
  Get g{in, big};
  g.raw(0, r->name, 32);
  r->id = g.u32_(32);
  r->kind = g.u32_(36);
  for (u32 i = 0; i < 3; ++i) r->value[i] = g.f32_(40 + 4 * i);
  g.raw(52, r->extra, 4);
}
void _MPR_SWIXEL_PROP(u8 *p) {
  for (u32 at = 32; at < 52; at += 4) swap32_at(p, at);
}

void MPR_ENCODE_DEV_ENTRY(const MPR_DEV_ENTRY *r, u8 *out, bool big) {
  Put w{out, big};
  w.raw(0, r->name, 64);
  w.u32_(64, r->deviceId);
  w.u32_(68, r->setupFlags);
  w.u16_(72, r->kind);
  w.raw(74, r->reserved, 2);
}
void MPR_DECODE_DEV_ENTRY(const u8 *in, MPR_DEV_ENTRY *r, bool big) {
  Get g{in, big};
  g.raw(0, r->name, 64);
  r->deviceId = g.u32_(64);
  r->setupFlags = g.u32_(68);
  r->kind = g.u16_(72);
  g.raw(74, r->reserved, 2);
}
void _MPR_SWIXEL_DEV_ENTRY(u8 *p) {
  swap32_at(p, 64);
  swap32_at(p, 68);
  swap16_at(p, 72);
}

// ---- status -------------------------------------------------------------------------------------

void MPR_ENCODE_DEVSTATUS(const MPR_DEV_STATUS *r, u8 *out, bool big) {
  Put w{out, big};
  w.u32_(0, r->deviceId);
  w.u32_(4, r->transport);
  w.f32_(8, r->speed);
  w.u32_(12, r->state);
  w.smpte(16, r->current);
  w.raw(20, r->bytes20, 4);
  w.smpte(24, r->time24);
  w.smpte(28, r->time28);
  w.smpte(32, r->time32);
  w.s16_(36, r->value36);
  w.raw(38, r->reserved38, 2);
  w.u32_(40, r->audio40);
  w.u32_(44, r->audio44);
  w.u16_(48, r->playCount);
  w.u16_(50, r->recordCount);
  for (u32 i = 0; i < kMPR_STATUS_PLAY_CLIPS; ++i) clip_entry_encode(r->play[i], w, 52 + kMPR_CLIP_ENTRY_SIZE * i);
  clip_entry_encode(r->record, w, 1572);
}
void MPR_DECODE_DEVSTATUS(const u8 *in, MPR_DEV_STATUS *r, bool big) {
  Get g{in, big};
  r->deviceId = g.u32_(0);
  r->transport = g.u32_(4);
  r->speed = g.f32_(8);
  r->state = g.u32_(12);
  r->current = g.smpte(16);
  g.raw(20, r->bytes20, 4);
  r->time24 = g.smpte(24);
  r->time28 = g.smpte(28);
  r->time32 = g.smpte(32);
  r->value36 = g.s16_(36);
  g.raw(38, r->reserved38, 2);
  r->audio40 = g.u32_(40);
  r->audio44 = g.u32_(44);
  r->playCount = g.u16_(48);
  r->recordCount = g.u16_(50);
  for (u32 i = 0; i < kMPR_STATUS_PLAY_CLIPS; ++i) clip_entry_decode(r->play[i], g, 52 + kMPR_CLIP_ENTRY_SIZE * i);
  clip_entry_decode(r->record, g, 1572);
}
void _MPR_SWIXEL_CLIPSTATUS(u8 *p) { swap32_at(p, 0); }
void _MPR_SWIXEL_DEVSTATUS(u8 *p) {
  for (u32 at : {0u, 4u, 8u, 12u, 40u, 44u}) swap32_at(p, at);
  for (u32 at : {36u, 48u, 50u}) swap16_at(p, at);
  for (u32 i = 0; i <= kMPR_STATUS_PLAY_CLIPS; ++i) _MPR_SWIXEL_CLIPSTATUS(p + 52 + kMPR_CLIP_ENTRY_SIZE * i);
}

// ---- description ------------------------------------------------------------------------------

void MPR_ENCODE_DEVDESC(const MPR_DEV_DESC *r, u8 *out, bool big) {
  Put w{out, big};
  w.raw(0, r->name, 64);
  w.raw(64, r->info, 256);
  w.u16_(320, r->kind);
  w.raw(322, r->reserved322, 2);
  w.u32_(324, r->deviceId);
  w.u32_(328, r->features);
  w.u32_(332, r->capabilities);
  w.u32_(336, r->clipHandling);
  w.u16_(340, r->maxPlay);
  w.u16_(342, r->maxRecord);
  for (u32 i = 0; i < 20; ++i) w.u32_(344 + 4 * i, r->formats[i]);
  for (u32 i = 0; i < 20; ++i) w.u32_(424 + 4 * i, r->more[i]);
  w.raw(504, r->latency, 120);
}
void MPR_DECODE_DEVDESC(const u8 *in, MPR_DEV_DESC *r, bool big) {
  Get g{in, big};
  g.raw(0, r->name, 64);
  g.raw(64, r->info, 256);
  r->kind = g.u16_(320);
  g.raw(322, r->reserved322, 2);
  r->deviceId = g.u32_(324);
  r->features = g.u32_(328);
  r->capabilities = g.u32_(332);
  r->clipHandling = g.u32_(336);
  r->maxPlay = g.u16_(340);
  r->maxRecord = g.u16_(342);
  for (u32 i = 0; i < 20; ++i) r->formats[i] = g.u32_(344 + 4 * i);
  for (u32 i = 0; i < 20; ++i) r->more[i] = g.u32_(424 + 4 * i);
  g.raw(504, r->latency, 120);
}
void _MPR_SWIXEL_DEVDESC(u8 *p) {
  swap16_at(p, 320);
  for (u32 at = 324; at < 340; at += 4) swap32_at(p, at);
  swap16_at(p, 340);
  swap16_at(p, 342);
  for (u32 at = 344; at < 504; at += 4) swap32_at(p, at);
}

// ---- setup ------------------------------------------------------------------------------------

namespace {

bool setup_converts_address(u16 kind) { return kind == 6 || kind == kMPR_KIND_REMOTE_ALIAS; }

}  // namespace

// Kind-specific words not converted for a kind stay little-endian, as their writer left them.
void MPR_ENCODE_DEVSETUP(const MPR_DEV_SETUP *r, u8 *out, bool big) {
  Put w{out, big};
  const bool conv = setup_converts_address(r->kind);
  if (conv)
    CLS_ADR_ENCODE(&r->address, out, big);
  else
    w.raw(0, r->addressBytes, kCLS_ADR_SIZE);
  if (r->kind == kMPR_KIND_REMOTE_ALIAS) {
    w.u32_(456, r->remoteDeviceId);
  } else {
    bytes::put_u16_le(out + 456, u16(r->remoteDeviceId));
    Put{out, big && r->kind == 6}.u16_(458, u16(r->remoteDeviceId >> 16));
  }
  w.raw(460, r->remoteDeviceName, 64);
  w.raw(524, r->kindSettings, 4476);
  w.u16_(5000, r->kind);
  w.raw(5002, r->name, 64);
  w.raw(5066, r->reserved5066, 2);
  w.u32_(5068, r->deviceId);
  w.u32_(5072, r->flags);
  w.raw(5076, r->latency, 120);
  w.u32_(5196, r->emuPlayerId);
  w.raw(5200, r->kindSettings2, 196);
}
void MPR_DECODE_DEVSETUP(const u8 *in, MPR_DEV_SETUP *r, bool big) {
  Get g{in, big};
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
  g.raw(460, r->remoteDeviceName, 64);
  g.raw(524, r->kindSettings, 4476);
  g.raw(5002, r->name, 64);
  g.raw(5066, r->reserved5066, 2);
  r->deviceId = g.u32_(5068);
  r->flags = g.u32_(5072);
  g.raw(5076, r->latency, 120);
  r->emuPlayerId = g.u32_(5196);
  g.raw(5200, r->kindSettings2, 196);
}

void _MPR_SWIXEL_DEVSETUP(u8 *p) {
  u16 kind = bytes::get_u16_le(p + 5000);
  if (kind > kMPR_KIND_MAX) kind = bytes::swap16(kind);
  if (setup_converts_address(kind)) {
    for (u32 at : {100u, 102u, 172u, 454u}) swap16_at(p, at);  // the numbers of a CLS_ADR image
    for (u32 at = 240; at < 256; at += 4) swap32_at(p, at);
  }
  if (kind == kMPR_KIND_REMOTE_ALIAS) swap32_at(p, 456);
  if (kind == 6) swap16_at(p, 458);
  swap16_at(p, 5000);
  swap32_at(p, 5068);
  swap32_at(p, 5072);
  swap32_at(p, 5196);
}

const char *MPR_SETUP_FAULT(const MPR_DEV_SETUP *s) {
  if (s->kind > kMPR_KIND_MAX) return "device kind out of range";
  if (s->name[0] > 63) return "device name too long";
  if (s->remoteDeviceName[0] > 63) return "remote device name too long";
  return nullptr;
}

bool MPR_PARSE_SETUPS(u8 *data, u32 size, std::vector<MPR_DEV_SETUP> *out, const char **why, u32 *index) {
  out->clear();
  *why = nullptr;
  *index = 0;
  if (size % kMPR_DEV_SETUP_SIZE) {
    *why = "the file is not a whole number of setups";
    return false;
  }
  for (u32 at = 0; at < size; at += kMPR_DEV_SETUP_SIZE) {
    u8 *p = data + at;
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

struct AttachTable {
  std::map<u32, std::vector<u8>> buffers;
  u32 last = 0;
};
AttachTable &attach_table() {
  static AttachTable t;
  return t;
}

}  // namespace

u32 MPR_ATTACH_ADD(std::vector<u8> data) {
  AttachTable &t = attach_table();
  do {
    ++t.last;
  } while (t.last == 0 || t.buffers.count(t.last));
  t.buffers.emplace(t.last, std::move(data));
  return t.last;
}

const std::vector<u8> *MPR_ATTACH_GET(u32 handle) {
  auto &b = attach_table().buffers;
  auto it = b.find(handle);
  return it == b.end() ? nullptr : &it->second;
}

void MPR_ATTACH_REMOVE(u32 handle) { attach_table().buffers.erase(handle); }

void _MPR_ATTACH_RESET() {
  attach_table().buffers.clear();
  attach_table().last = 0;
}
