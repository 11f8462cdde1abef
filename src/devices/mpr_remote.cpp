/*
 * Lets a device served by another machine be used like a local one. A command is encoded into an
 * action message with a sequence number, remembered as pending and sent through a client pipe; the
 * echo marks it as confirmed, and the completion message is decoded and handed to the caller's
 * completion routine. The idle pass drives reconnecting, the client, delivery of finished replies
 * and timeouts. The state hangs on the device's driverData from open to close, so the other driver
 * calls rely on an open having come first.
 */
#include "mpr_remote.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "bytes.h"
#include "clock.h"
#include "cls_client.h"
#include "cls_dlgs.h"
#include "mpr_gui.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_stddlg_ask.h"
#include "qx_str.h"

// ---- the data of each command -------------------------------------------------------------

namespace {

// How a command's data looks in memory (MPR_CONTROL's form) and on the wire.
enum class Form : u8 {
  kNone,        // nothing travels
  kBytes,       // as it is (replies only)
  kClipBig,     // MPR_CLIPSPEC, converted
  kClipBytes,   // MPR_CLIPSPEC in the sender's order
  kF32,         // float, converted
  kS16,         // s16, converted
  kSelection,   // MPR_SELECTION, converted
  kTimedBig,    // MPR_TIMED, converted
  kTimedBytes,  // MPR_TIMED in the sender's order
  kTwoWords,    // two u32, converted
  kCounted,     // a counted string: length byte + text
  kProps,       // an array of MPR_PROPERTY, converted
  kClips,       // an array of MPR_CLIPSPEC, converted
};

struct FormInfo {
  Form form;
  u32 unit;    // bytes of one element (0: any)
  bool array;  // a whole number of units, possibly none
};
// info() indexes this table by the enum's value, so the rows must stay in the order of Form, and a
// new form needs its row at the same position.
constexpr FormInfo kForms[] = {
    {.form = Form::kNone, .unit = 0, .array = false},
    {.form = Form::kBytes, .unit = 0, .array = false},
    {.form = Form::kClipBig, .unit = kMPR_CLIPSPEC_SIZE, .array = false},
    {.form = Form::kClipBytes, .unit = kMPR_CLIPSPEC_SIZE, .array = false},
    {.form = Form::kF32, .unit = 4, .array = false},
    {.form = Form::kS16, .unit = 2, .array = false},
    {.form = Form::kSelection, .unit = kMPR_SELECTION_SIZE, .array = false},
    {.form = Form::kTimedBig, .unit = kMPR_TIMED_SIZE, .array = false},
    {.form = Form::kTimedBytes, .unit = kMPR_TIMED_SIZE, .array = false},
    {.form = Form::kTwoWords, .unit = 8, .array = false},
    {.form = Form::kCounted, .unit = 0, .array = false},
    {.form = Form::kProps, .unit = kMPR_PROPERTY_SIZE, .array = true},
    {.form = Form::kClips, .unit = kMPR_CLIPSPEC_SIZE, .array = true},
};
// No range check: the value must be one of the enum's members.
const FormInfo &info(Form f) { return kForms[static_cast<int>(f)]; }

struct CommandForm {
  u16 command;
  Form request;
};
// Commands not listed carry no data (Rew's selection and Get Properties' array stay local).
constexpr CommandForm kRequestForms[] = {
    {.command = kMPR_CMD_OPEN_PLAY, .request = Form::kClipBig},
    {.command = kMPR_CMD_PLAY, .request = Form::kF32},
    {.command = kMPR_CMD_8, .request = Form::kClipBytes},
    {.command = kMPR_CMD_SHUTTLE, .request = Form::kF32},
    {.command = kMPR_CMD_STEP, .request = Form::kS16},
    {.command = kMPR_CMD_GOTO, .request = Form::kSelection},
    {.command = kMPR_CMD_REVIEW, .request = Form::kTimedBytes},
    {.command = kMPR_CMD_TIMED_PLAY, .request = Form::kTimedBig},
    {.command = kMPR_CMD_TIMED_STILL, .request = Form::kTimedBig},
    {.command = kMPR_CMD_OPEN_RECORD, .request = Form::kClipBig},
    {.command = kMPR_CMD_LIST_CLIPS, .request = Form::kS16},
    {.command = kMPR_CMD_23, .request = Form::kClipBig},
    {.command = kMPR_CMD_24, .request = Form::kCounted},
    {.command = kMPR_CMD_25, .request = Form::kTwoWords},
    {.command = kMPR_CMD_26, .request = Form::kSelection},
    {.command = kMPR_CMD_SET_PROPERTIES, .request = Form::kProps},
    {.command = kMPR_CMD_CLIPS_31, .request = Form::kClips},
    {.command = kMPR_CMD_CLIPS_32, .request = Form::kClips},
    {.command = kMPR_CMD_CLIPS_33, .request = Form::kClips},
};

// An unlisted command yields kNone, which gives it a size of 0. Data passed with such a command is
// silently left behind, so a new command with data needs a row in kRequestForms.
Form request_form(u16 command) {
  for (const CommandForm &c : kRequestForms)
    if (c.command == command) return c.request;
  return Form::kNone;
}
// Replies differ from requests: listing clips sends an s16 and gets an array of clips back.
// Replies not named here travel as raw bytes, without any change of byte order.
Form reply_form(u16 command) {
  if (command == kMPR_CMD_CLOSE_RECORD || command == kMPR_CMD_LIST_CLIPS) return Form::kClips;
  if (command == kMPR_CMD_GET_PROPERTIES) return Form::kProps;
  return Form::kBytes;
}

// One element from memory to the wire.
void encode_one(Form f, const u8 *mem, u8 *out) {
  switch (f) {
    case Form::kClipBig:
    case Form::kClips:
    case Form::kClipBytes:
      // The last argument asks for conversion; for kClipBytes it is false and the fields go out in
      // the sender's own order. decode_one has to make the same choice.
      MPR_ENCODE_CLIPSPEC(reinterpret_cast<const MPR_CLIPSPEC *>(mem), out, f != Form::kClipBytes);
      break;
    case Form::kF32:
      // The float's bit pattern is sent, not a rounded number: 1.0 is 0x3F800000 and goes out as
      // 3F 80 00 00.
      bytes::put_u32_be(out, std::bit_cast<u32>(*reinterpret_cast<const float *>(mem)));
      break;
    case Form::kS16:
      // The cast to u16 keeps the bits of negative values, so a step of -1 goes out as FF FF and
      // is read back as -1.
      bytes::put_u16_be(out, u16(*reinterpret_cast<const s16 *>(mem)));
      break;
    case Form::kSelection:
      MPR_ENCODE_SELECTION(reinterpret_cast<const MPR_SELECTION *>(mem), out, true);
      break;
    case Form::kTimedBig:
    case Form::kTimedBytes:
      MPR_ENCODE_TIMED(reinterpret_cast<const MPR_TIMED *>(mem), out, f == Form::kTimedBig);
      break;
    case Form::kTwoWords:
      for (u32 i = 0; i < 2; ++i) bytes::put_u32_be(out + 4 * i, reinterpret_cast<const u32 *>(mem)[i]);
      break;
    case Form::kProps:
      MPR_ENCODE_PROPERTY(reinterpret_cast<const MPR_PROPERTY *>(mem), out, true);
      break;
    // These forms have no unit, so encode_data deals with them before it comes to single elements.
    case Form::kNone:
    case Form::kBytes:
    case Form::kCounted:
      break;
  }
}

// One element from the wire into memory (the mirror of encode_one).
void decode_one(Form f, const u8 *in, u8 *mem) {
  switch (f) {
    case Form::kClipBig:
    case Form::kClips:
    case Form::kClipBytes:
      MPR_DECODE_CLIPSPEC(in, reinterpret_cast<MPR_CLIPSPEC *>(mem), f != Form::kClipBytes);
      break;
    case Form::kF32:
      *reinterpret_cast<float *>(mem) = bytes::get_f32_be(in);
      break;
    case Form::kS16:
      *reinterpret_cast<s16 *>(mem) = bytes::get_s16_be(in);
      break;
    case Form::kSelection:
      MPR_DECODE_SELECTION(in, reinterpret_cast<MPR_SELECTION *>(mem), true);
      break;
    case Form::kTimedBig:
    case Form::kTimedBytes:
      MPR_DECODE_TIMED(in, reinterpret_cast<MPR_TIMED *>(mem), f == Form::kTimedBig);
      break;
    case Form::kTwoWords:
      for (u32 i = 0; i < 2; ++i) reinterpret_cast<u32 *>(mem)[i] = bytes::get_u32_be(in + 4 * i);
      break;
    case Form::kProps:
      MPR_DECODE_PROPERTY(in, reinterpret_cast<MPR_PROPERTY *>(mem), true);
      break;
    case Form::kNone:
    case Form::kBytes:
    case Form::kCounted:
      break;
  }
}

// Bytes of a memory block of this form: arrays are blocks of the memory manager.
u32 memory_size(Form f, const void *data) {
  const FormInfo &fi = info(f);
  if (f == Form::kNone) return 0;
  // Length byte plus text: "abc" takes 4 bytes. Null counts as 1, which encode_data fills with a
  // zero and so sends an empty string.
  if (f == Form::kCounted) return data ? u32(static_cast<const u8 *>(data)[0]) + 1 : 1;
  // The block's size is rounded down to whole units, so a block of two and a half units is sent as
  // two. The data must be a pointer the memory manager handed out; the address of a local variable
  // has no size to ask for.
  if (fi.array) return data ? MEM_GET_SIZE_PTR(data) / fi.unit * fi.unit : 0;
  // A fixed form has its full size even when data is null; encode_data then sends that many zero
  // bytes.
  return fi.unit;
}

void encode_data(Form f, const void *data, u32 size, u8 *out) {
  const FormInfo &fi = info(f);
  if (!size) return;
  // Zeroed before anything is written, so null data, fields the encoders leave out and a tail
  // shorter than one unit go out as zeros and not as leftover memory.
  std::memset(out, 0, size);
  if (!data) return;
  if (f == Form::kBytes || f == Form::kCounted) {
    std::memcpy(out, data, size);
    return;
  }
  // Catches kNone with a size above 0. With a unit of 0 the loop below would not advance.
  if (!fi.unit) return;
  const u8 *mem = static_cast<const u8 *>(data);
  for (u32 at = 0; at + fi.unit <= size; at += fi.unit) encode_one(f, mem + at, out + at);
}

bool decode_data(Form f, const u8 *in, u32 size, void **block, const char **why) {
  *block = nullptr;
  const FormInfo &fi = info(f);
  bool fits;
  // The size has to match the form before anything is allocated. A counted string of 4 bytes must
  // begin with 3, and a single 0 byte is a valid empty string. Arrays may hold zero or more whole
  // units, while the fixed forms need exactly one.
  if (f == Form::kNone)
    fits = size == 0;
  else if (f == Form::kBytes)
    fits = true;
  else if (f == Form::kCounted)
    fits = size >= 1 && size <= 256 && u32(in[0]) + 1 == size;
  else if (fi.array)
    fits = size % fi.unit == 0;
  else
    fits = size == fi.unit;
  if (!fits) {
    *why = "data size does not fit the command";
    return false;
  }
  // No data is a success with a null block, so callers must look at the result and not at the
  // pointer to tell an empty message from a failed one. A block that is returned belongs to the
  // caller.
  if (!size) return true;
  *block = MEM_NEW_PTR(size, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (!*block) {
    *why = "no memory";
    return false;
  }
  u8 *mem = static_cast<u8 *>(*block);
  if (f == Form::kBytes || f == Form::kCounted) {
    std::memcpy(mem, in, size);
    return true;
  }
  // One offset serves both sides because a unit has the same size in memory and on the wire. The
  // unit is not 0 here: kNone has already returned, and kBytes and kCounted were copied whole. The
  // size check made sure that the last unit fits.
  for (u32 at = 0; at < size; at += fi.unit) decode_one(f, in + at, mem + at);
  return true;
}

}  // namespace

// ---- action messages ------------------------------------------------------------------------

std::vector<u8> MPR_RMT_ENCODE(const MPR_RMT_ACTION &a, const u8 *data, u32 size, const u8 *attached,
                               u32 attachedSize) {
  // The buffer starts as zeros, so header bytes not set here, such as 0 to 7 and 60 to 67, have a
  // fixed value.
  std::vector<u8> m(kMPR_RMT_HEADER_SIZE + size + attachedSize, 0);
  u8 *p = m.data();
  // Byte order is mixed on purpose of the layout: the mark, sequence number, local id, completion
  // flag and context are little-endian, the rest big-endian. MPR_RMT_DECODE and take_echo read the
  // same offsets in the same orders, so a change here must be made there too.
  bytes::put_u32_le(p + 8, a.timeoutMark);
  bytes::put_u32_le(p + 12, a.seq);
  bytes::put_u32_be(p + 16, a.deviceId);
  bytes::put_u16_be(p + 20, a.command);
  bytes::put_u32_be(p + 24, a.clipRef);
  MPR_ENCODE_WHEN(&a.when, p + 28, true);
  bytes::put_s32_be(p + 44, a.result);
  bytes::put_u32_le(p + 48, a.localId);
  bytes::put_u32_le(p + 52, a.wantsCompletion);
  bytes::put_u32_le(p + 56, a.context);
  bytes::put_u32_be(p + 68, size);
  // The data begins at kMPR_RMT_DATA_AT, whereas the attached bytes begin at the header size plus
  // the data size. The length at offset 68 covers the data alone, not what is attached.
  if (size && data) std::memcpy(p + kMPR_RMT_DATA_AT, data, size);
  // attached must not be null when attachedSize is above 0.
  if (attachedSize) std::memcpy(p + kMPR_RMT_HEADER_SIZE + size, attached, attachedSize);
  return m;
}

bool MPR_RMT_DECODE(const u8 *msg, u32 size, bool reply, MPR_RMT_ACTION *out, const char **why) {
  *out = MPR_RMT_ACTION{};
  if (!msg || size < kMPR_RMT_HEADER_SIZE) {
    *why = "shorter than an action header";
    return false;
  }
  out->timeoutMark = bytes::get_u32_le(msg + 8);
  out->seq = bytes::get_u32_le(msg + 12);
  out->deviceId = bytes::get_u32_be(msg + 16);
  out->command = bytes::get_u16_be(msg + 20);
  out->clipRef = bytes::get_u32_be(msg + 24);
  MPR_DECODE_WHEN(msg + 28, &out->when, true);
  out->result = bytes::get_s32_be(msg + 44);
  out->localId = bytes::get_u32_le(msg + 48);
  out->wantsCompletion = bytes::get_u32_le(msg + 52);
  out->context = bytes::get_u32_le(msg + 56);
  out->dataSize = bytes::get_u32_be(msg + 68);
  // Added in 64 bits, as a data size of 0xFFFFFFFF plus the header would wrap to a small number in
  // 32 bits and pass the test. A request must hold the full header size plus its data, while for a
  // reply the data is counted from kMPR_RMT_DATA_AT.
  const u64 need = u64(reply ? kMPR_RMT_DATA_AT : kMPR_RMT_HEADER_SIZE) + out->dataSize;
  if (need > size) {
    *why = "data size larger than the message";
    return false;
  }
  return true;
}

// Gives the size to allocate for MPR_RMT_ENCODE_REQUEST, which has to be called with the same
// command and data.
u32 MPR_RMT_REQUEST_SIZE(u16 command, const void *data) { return memory_size(request_form(command), data); }

void MPR_RMT_ENCODE_REQUEST(u16 command, const void *data, u8 *out, u32 size) {
  encode_data(request_form(command), data, size, out);
}

bool MPR_RMT_DECODE_REQUEST(u16 command, const u8 *in, u32 size, void **block, const char **why) {
  return decode_data(request_form(command), in, size, block, why);
}

// The caller supplies the size, because a raw reply does not tell its own length the way a
// request's form does.
void MPR_RMT_ENCODE_REPLY(u16 command, const void *data, u32 size, u8 *out) {
  encode_data(reply_form(command), data, size, out);
}

bool MPR_RMT_DECODE_REPLY(u16 command, const u8 *in, u32 size, void **block, const char **why) {
  return decode_data(reply_form(command), in, size, block, why);
}

std::vector<u8> MPR_RMT_ENTRY(const MPR_DEV_ENTRY &e) {
  std::vector<u8> out(kMPR_DEV_ENTRY_SIZE);
  MPR_ENCODE_DEV_ENTRY(&e, out.data(), true);
  return out;
}

// ---- the alias driver -----------------------------------------------------------------------

namespace {

// TickCount runs at 60 ticks a second, so the lost delay is 600 ticks and the retry delay 300.
constexpr u32 kTicksPerSecond = 60;
constexpr u32 kOpenDelay = 1 * kTicksPerSecond;
constexpr u32 kClosedDelay = 1 * kTicksPerSecond;
constexpr u32 kLostDelay = 10 * kTicksPerSecond;
constexpr u32 kRetryDelay = 5 * kTicksPerSecond;
constexpr u16 kKindSlowOpen = 2;  // a remote device of this kind takes long to open a clip
// The state shown from opening until a status message from the server replaces it.
constexpr u32 kAliasStartState = kMPR_DEVSTATE_OFFLINE | kMPR_DEVSTATE_LOCAL | kMPR_DEVSTATE_NOT_YET;

// Shared by the aliases, so two actions of different devices get different numbers. It is raised
// before use, which makes the first number 1.
u32 gREMOTESEQID = 0;

struct Timeout {
  u16 command;
  u32 seconds;
};
constexpr Timeout kTimeouts[] = {
    {.command = kMPR_CMD_GOTO, .seconds = 1000},
    {.command = kMPR_CMD_LIST_CLIPS, .seconds = 1000},
    {.command = kMPR_CMD_PLAY, .seconds = 5},
};
constexpr u32 kTimeoutDefault = 15;
constexpr u32 kTimeoutSlowOpen = 250;

// The slow open is tested first because Open Play has no row in the table. Play gets 5 seconds or
// 300 ticks, Goto 1000 seconds, and an Open Play on another kind of device the default of 15.
u32 timeout_seconds(const MPR_DEV *dev, u16 command) {
  if (command == kMPR_CMD_OPEN_PLAY && dev->desc.kind == kKindSlowOpen) return kTimeoutSlowOpen;
  for (const Timeout &t : kTimeouts)
    if (t.command == command) return t.seconds;
  return kTimeoutDefault;
}

struct LatencyDefault {
  u16 entry;
  SMPTE_TIME value;
};
constexpr LatencyDefault kLatencyDefaults[] = {
    {.entry = kMPR_LAT_OPEN_PLAY, .value = {0, 0, 5, 0}},    {.entry = kMPR_LAT_OPEN_RECORD, .value = {0, 0, 5, 0}},
    {.entry = kMPR_LAT_TIMED_PLAY, .value = {0, 0, 0, 2}},   {.entry = kMPR_LAT_PLAY, .value = {0, 0, 0, 2}},
    {.entry = kMPR_LAT_SEARCH, .value = {0, 0, 0, 10}},      {.entry = kMPR_LAT_REC_START, .value = {0, 0, 0, 2}},
    {.entry = kMPR_LAT_REC_STOP, .value = {0, 0, 0, 2}},     {.entry = kMPR_LAT_FILE_AVAILABLE, .value = {0, 0, 5, 0}},
    {.entry = kMPR_LAT_FILE_UPDATE, .value = {0, 0, 30, 0}},
};

// Null before the driver is opened and after it is closed.
MPR_REMOTE *state(MPR_DEV *dev) { return static_cast<MPR_REMOTE *>(dev->driverData); }

// A tick mark `delay` ahead; never 0, which means none.
u32 mark_in(u32 delay) { return std::max<u32>(TickCount() + delay, 1); }
// The signed difference keeps working when the tick counter wraps: with the mark at 0x10 and the
// counter at 0xFFFFFFF0 it is -32, so the mark is still ahead. A plain comparison would call it
// passed. Delays must stay below 2^31 ticks.
bool passed(u32 mark) { return s32(TickCount() - mark) >= 0; }

void alias_log(const char *text, s32 code, ConstStringPtr where) {
  _MPR_LOG(text, code, where, "MPR ALIAS", kQX_MSG_FLAG_LOG, kQX_MSG_KIND_ERROR);
}
void alias_log_cmd(MPR_DEV *dev, const char *text, s32 code, u16 command) {
  Str255 where;
  _MPR_DEV_GETCMDSTR(dev, command, where);
  alias_log(text, code, where);
}

MPR_DEV_ENTRY identity(const MPR_DEV *dev) {
  MPR_DEV_ENTRY e{};
  Str255 user;
  CLS_GET_USER_NAME(user);
  // The length is cut to 63 before copying, so length byte and text together take at most 64 bytes
  // and the copied length matches the copied text.
  user[0] = std::min<u8>(user[0], 63);
  std::memcpy(e.name, user, user[0] + 1u);
  e.deviceId = dev->setup.remoteDeviceId;
  return e;
}

// The same entry serves to subscribe and to unsubscribe; the code alone tells them apart. It names
// the device by the server's id, not by the alias's.
void send_identity(MPR_REMOTE *st, const MPR_DEV *dev, u32 code) {
  const std::vector<u8> e = MPR_RMT_ENTRY(identity(dev));
  CLS_CLIENT_SEND(st->client, e.data(), code, u32(e.size()));
}

// Answers every pending action that wants one with `result`; the list is emptied first, as a
// completion may give the alias new commands.
void fail_pending(MPR_DEV *dev, s32 result) {
  std::vector<MPR_RMT_PENDING> pending;
  pending.swap(state(dev)->pending);
  // Taken before the loop, since a completion could do away with the device while others are still
  // to be answered.
  const u32 id = dev->setup.deviceId;
  for (const MPR_RMT_PENDING &p : pending)
    if (p.completion) p.completion(id, result, p.command, p.clipRef, nullptr, 0, p.context);
}

// Returns end() for a number that is not waiting, for instance one that has timed out or been
// answered.
std::vector<MPR_RMT_PENDING>::iterator find_pending(MPR_REMOTE *st, u32 seq) {
  return std::find_if(st->pending.begin(), st->pending.end(), [&](const MPR_RMT_PENDING &p) { return p.seq == seq; });
}

void client_data(void *user, u32 code, void *data, u32 size, CLS_PIPE *) {
  _MPR_DEV_REMOTE_PIPE_DATA(static_cast<MPR_DEV *>(user), code, data, size);
}

// Can be called with a state or client already in place and keeps them. It does not connect: the
// mark makes idle_driver do so about a second later, and until then commands are refused because
// the client is not online.
bool open_driver(MPR_DEV *dev) {
  if (!state(dev)) dev->driverData = new MPR_REMOTE{};
  MPR_REMOTE *st = state(dev);
  if (!st->client) st->client = CLS_CLIENT_INIT(client_data, nullptr, _MPR_DEV_REMOTE_PIPE_STATUS, dev);
  if (!st->client) return false;
  st->client->keepOpen = 0;  // the alias reconnects by itself
  dev->status.state = kAliasStartState;
  dev->statusChanged = 1;
  st->reconnectMark = mark_in(kOpenDelay);
  return true;
}

void close_driver(MPR_DEV *dev) {
  MPR_REMOTE *st = state(dev);
  if (!st) return;
  // The device is marked closed before fail_pending runs, because completions may issue new
  // commands; _MPR_DEV_CONTROL_REMOTE_IMMED turns them down in that state, so nothing new lands in
  // a list about to be deleted.
  _MPR_DEV_MODIFY_DEV_STATUS(dev, kMPR_DEVSTATE_OFFLINE | kMPR_DEVSTATE_CLOSED, true);
  // Finished entries own their decoded reply blocks, and clearing the vector alone would not free
  // them.
  for (MPR_RMT_FINISHED &f : st->finished) MEM_DISPOSE_PTR(&f.reply);
  st->finished.clear();
  fail_pending(dev, kMPR_ERR_ALIAS_CLOSED);
  if (st->client) {
    if (CLS_CLIENT_IS_ONLINE(st->client)) {
      send_identity(st, dev, kMPR_MSG_UNSUBSCRIBE);
      // One send step writes what is queued; the alias does not wait for the server to
      // answer before it closes (a server that has stopped answering would hold it).
      CLS_PROCESS_PIPE_OUT_PACKETS(st->client->pipe, nullptr, nullptr, nullptr);
      st->client->rawMode = 1;
    }
    st->client->statusHook = nullptr;  // the alias is going: nothing is told of the close
    CLS_CLIENT_KILL(st->client);
  }
  // Deleted last, as the steps above still use the lists and the client in it.
  delete st;
  dev->driverData = nullptr;
}

u32 count_packets(const CLS_PAD_PACKET *p) {
  u32 n = 0;
  for (; p; p = reinterpret_cast<const CLS_PAD_PACKET *>(p->links.next)) ++n;
  return n;
}

// A peer that sends faster than it is read loses what waits.
void drop_flood(MPR_DEV *dev, MPR_REMOTE *st) {
  CLS_PIPE *pipe = st->client ? st->client->pipe : nullptr;
  // Called right after the client's idle step, so what is counted here is what that step left
  // unread. The whole list goes, wanted replies included; actions whose replies are lost this way
  // end by their timeout.
  if (!pipe || !pipe->pad || count_packets(pipe->pad->inList) <= kMPR_RMT_FLOOD_PACKETS) return;
  CLS_PAD_DISPOSE(&pipe->pad->inList);
  Str255 where;
  CLS_IP2IPS(pipe->peerAddress, where);
  STR_ADD(where, QXP(" - "));
  STR_ADD(where, dev->setup.name);
  alias_log("Remote Alias is sending me lots of data I do not need.", -1, where);
}

// At most one action times out per pass.
void time_out_one(MPR_DEV *dev, MPR_REMOTE *st) {
  // Takes the first expired entry in sending order, which need not be the one that expired first:
  // a Play sent after a Goto has the nearer mark but is found later if both have passed.
  auto it = std::find_if(st->pending.begin(), st->pending.end(),
                         [](const MPR_RMT_PENDING &p) { return passed(p.timeoutMark); });
  if (it == st->pending.end()) return;
  // Copied and erased before the completion runs, because that may add or remove pending actions.
  // Neither the device nor its state is touched after the call, as the completion may have closed
  // them. An action without a completion is dropped without a log line.
  const MPR_RMT_PENDING p = *it;
  st->pending.erase(it);
  if (!p.completion) return;
  alias_log_cmd(dev,
                p.acknowledged ? "Controling Alias Timeout, was confirmed but not completed"
                               : "Controling Alias Timeout, no completion",
                kMPR_ERR_ALIAS_TIMEOUT, p.command);
  p.completion(dev->setup.deviceId, kMPR_ERR_ALIAS_TIMEOUT, p.command, p.clipRef, nullptr, 0, p.context);
}

void idle_driver(MPR_DEV *dev) {
  MPR_REMOTE *st = state(dev);
  if (!st || !st->client) return;
  // A mark of 0 means that no attempt is due. If the attempt starts, the mark is cleared and the
  // pipe status hook takes over; if it cannot start, the next try comes 5 seconds later.
  if (st->reconnectMark && passed(st->reconnectMark))
    st->reconnectMark = CLS_CLIENT_OPEN_ASYNC(st->client, &dev->setup.address) ? 0 : mark_in(kRetryDelay);
  // While this is set, take_completion queues replies instead of calling completions. A completion
  // may close the alias, which would delete the client that is still running further up the stack.
  st->inClient = 1;
  CLS_CLIENT_IDLE(st->client);
  st->inClient = 0;
  drop_flood(dev, st);
  std::vector<MPR_RMT_FINISHED> finished;
  // The list is moved into a local first, so completions can close the alias or add to it without
  // disturbing the loop. The reply block is handed to the completion and is not freed here.
  finished.swap(st->finished);
  const u32 id = dev->setup.deviceId;
  for (const MPR_RMT_FINISHED &f : finished)
    f.completion(id, f.result, f.command, f.clipRef, f.reply, f.replySize, f.context);
  // A completion may have killed the device, or reopened it with a new state, so both are checked
  // before st is used again.
  if (_MPR_DEV_EXISTS(dev) && state(dev) == st) time_out_one(dev, st);
}

void default_setup(MPR_DEV_SETUP *s) {
  CLS_ADR_INIT(&s->address);
  s->address.port = kMPR_DEFAULT_PORT;
  STR_COPY(s->address.nbpType, QXP("MPR"));
  s->remoteDeviceId = 0;
  // Latencies without a row in kLatencyDefaults stay zero.
  std::memset(s->latency, 0, sizeof s->latency);
  for (const LatencyDefault &l : kLatencyDefaults) s->latency[l.entry] = l.value;
}

// The user edits the server's address, then picks the device it serves. A cancelled address
// asks for no device; a cancelled pick keeps the device chosen before.
void configure(MPR_DEV_SETUP *s) {
  if (!CLS_SELECT_HOST(&s->address, QXP("Select MPR Host"))) return;
  Str255 name{};
  s16 kind = 0;
  const u32 id = MPR_DEVICE_PICKER(&s->address, name, &kind, 0);
  if (!id) return;
  // An alias of an alias is refused and the remote id is set to 0, so this also clears the device
  // chosen earlier, unlike a cancelled pick.
  if (kind == kMPR_KIND_REMOTE_ALIAS) {
    QX_STDDLG_ALERT(QXP("You may not create an alias of an Alias"), 0, 0, 0);
    s->remoteDeviceId = 0;
    return;
  }
  s->remoteDeviceId = id;
  STR_SLOT_COPY(s->remoteDeviceName, sizeof s->remoteDeviceName, name);
}

// Placeholder with no capabilities, so nothing is offered on the device until take_description
// replaces it.
void initial_description(MPR_DEV_DESC *d) {
  d->capabilities = 0;
  d->clipHandling = 0;
  d->maxPlay = d->maxRecord = 0;
  STR_C2P("Remote Device (No Info yet)", d->info);
}

// ---- received messages ------------------------------------------------------------------------

void take_description(MPR_DEV *dev, const u8 *p) {
  // Reads a full description from p without a length, so dispatch must have checked the size. The
  // server's id and latencies are overwritten with the local ones: other code knows the device by
  // the alias's id, and the latencies are set per alias.
  MPR_DEV_DESC d;
  MPR_DECODE_DEVDESC(p, &d, true);
  d.deviceId = dev->setup.deviceId;
  std::memcpy(d.latency, dev->setup.latency, sizeof d.latency);
  dev->desc = d;
  dev->descChanged = 1;
}

void take_status(MPR_DEV *dev, const u8 *p) {
  MPR_DEV_STATUS s;
  MPR_DECODE_DEVSTATUS(p, &s, true);
  // The server fills in its own device id; the alias's id must replace it before the status is
  // stored.
  s.deviceId = dev->setup.deviceId;
  dev->status = s;
  dev->statusChanged = 1;
}

// The server's echo of an action has the same header, so the sequence number is read at offset 12
// and the command at 20. The acknowledgement neither completes the action nor extends its time; it
// merely changes the text logged if the action times out.
void take_echo(MPR_DEV *dev, const u8 *p, u32 size) {
  if (size < kMPR_RMT_HEADER_SIZE) {
    alias_log("Alias cmd no data", kMPR_ERR_GENERAL, dev->setup.name);
    return;
  }
  auto it = find_pending(state(dev), bytes::get_u32_le(p + 12));
  if (it == state(dev)->pending.end()) {
    alias_log_cmd(dev, "Alias cmd ack not found", kMPR_ERR_GENERAL, bytes::get_u16_be(p + 20));
    return;
  }
  it->acknowledged = 1;
}

void take_completion(MPR_DEV *dev, const u8 *p, u32 size) {
  if (size < kMPR_RMT_HEADER_SIZE) {
    alias_log("Alias reply has no data", kMPR_ERR_GENERAL, dev->setup.name);
    return;
  }
  MPR_RMT_ACTION a;
  const char *why = nullptr;
  if (!MPR_RMT_DECODE(p, size, true, &a, &why)) {
    alias_log((std::string("Alias reply dropped, ") + why).c_str(), kMPR_ERR_GENERAL, dev->setup.name);
    return;
  }
  // Such an action has no one to tell; its pending entry stays until time_out_one removes it
  // quietly.
  if (!a.wantsCompletion) return;
  MPR_REMOTE *st = state(dev);
  auto it = find_pending(st, a.seq);
  if (it == st->pending.end()) {
    alias_log_cmd(dev, "Control Alias reply not found (was expired)", kMPR_ERR_ALIAS_TIMEOUT, a.command);
    return;
  }
  // The reply is read as the command that was sent, whatever the message says it was.
  void *block = nullptr;
  // A reply that cannot be decoded leaves the action pending, so its caller still gets an answer
  // later, in the form of a timeout.
  if (!MPR_RMT_DECODE_REPLY(it->command, p + kMPR_RMT_DATA_AT, a.dataSize, &block, &why)) {
    alias_log_cmd(dev, (std::string("Alias reply dropped, ") + why).c_str(), kMPR_ERR_GENERAL, it->command);
    return;
  }
  // Copied first, since the erase makes the iterator invalid and the completion may change the
  // list.
  const MPR_RMT_PENDING done = *it;
  st->pending.erase(it);
  if (!done.completion) {
    MEM_DISPOSE_PTR(&block);
    return;
  }
  // The clip reference is the one in the reply, not the one sent: an open command goes out with 0
  // and learns its clip this way. Without a block the size is set to 0, so the completion does not
  // see a length without data.
  const MPR_RMT_FINISHED f{done.completion, a.result, done.command, a.clipRef, block, block ? a.dataSize : 0,
                           done.context};
  // Inside the client's idle step the reply waits for idle_driver; a reply that arrives at another
  // time is delivered at once.
  if (st->inClient)
    st->finished.push_back(f);
  else
    f.completion(dev->setup.deviceId, f.result, f.command, f.clipRef, f.reply, f.replySize, f.context);
}

void dispatch(MPR_DEV *dev, u32 code, const u8 *p, u32 size) {
  // The decoders below take no length, so description and status messages must have exactly the
  // expected size before they are read.
  auto wrong_size = [&] { alias_log("Alias message of wrong size dropped", s32(size), dev->setup.name); };
  switch (code) {
    case kMPR_MSG_SUBSCRIBE_REPLY:
      if (size != kMPR_SUBSCRIBE_REPLY_SIZE) return wrong_size();
      take_description(dev, p);
      // The subscribe reply is a description directly followed by a status, so one message fills
      // in both.
      take_status(dev, p + kMPR_DEV_DESC_SIZE);
      return;
    case kMPR_MSG_STATUS:
      if (size != kMPR_DEV_STATUS_SIZE) return wrong_size();
      return take_status(dev, p);
    case kMPR_MSG_DESCRIPTION:
      if (size != kMPR_DEV_DESC_SIZE) return wrong_size();
      return take_description(dev, p);
    case kMPR_MSG_ACTION:
      return take_echo(dev, p, size);
    case kMPR_MSG_COMPLETION:
      return take_completion(dev, p, size);
    // Unknown codes are ignored without a log line.
    default:
      return;
  }
}

}  // namespace

// Must run before devices of this kind are opened. Commands are taken by the forward entry; the
// control entry declines them.
void MPR_INSTALL() {
  MPR_REGISTER_DRIVER_KIND({.kind = kMPR_KIND_REMOTE_ALIAS,
                            .main = _MPR_DEV_MAIN_REMOTE,
                            .control = _MPR_DEV_CONTROL_REMOTE,
                            .forward = _MPR_DEV_CONTROL_REMOTE_IMMED});
}

MPR_REMOTE *_MPR_REMOTE_OF(MPR_DEV *dev) { return dev ? state(dev) : nullptr; }

bool _MPR_DEV_MAIN_REMOTE(MPR_DEV *dev, s16 message, void *data) {
  switch (message) {
    case kMPR_DRV_MSG_OPEN:
      return open_driver(dev);
    case kMPR_DRV_MSG_CLOSE:
      close_driver(dev);
      return true;
    case kMPR_DRV_MSG_IDLE:
      idle_driver(dev);
      // False although the pass was made; the other handled messages return true or the result of
      // opening.
      return false;
    case kMPR_DRV_MSG_DEFAULT_SETUP:
      default_setup(static_cast<MPR_DEV_SETUP *>(data));
      return true;
    // Closing first answers the pending actions with kMPR_ERR_ALIAS_CLOSED and drops the old
    // client, so the alias starts again with an empty state and a fresh connection.
    case kMPR_DRV_MSG_REOPEN:
      close_driver(dev);
      return open_driver(dev);
    case kMPR_DRV_MSG_INIT_DESCRIPTION:
      initial_description(static_cast<MPR_DEV_DESC *>(data));
      return true;
    // Ends the waiting on this side alone: nothing is sent to the server, and replies that still
    // arrive are logged as not found.
    case kMPR_DRV_MSG_ABORT_ALL:
      if (state(dev)) fail_pending(dev, kMPR_ERR_FAILED);
      return true;
    case kMPR_DRV_MSG_CONFIGURE:
      if (data) configure(static_cast<MPR_DEV_SETUP *>(data));
      return true;
    default:
      return false;
  }
}

bool _MPR_DEV_CONTROL_REMOTE(MPR_DEV *, MPR_ACTION *) { return false; }

bool _MPR_DEV_CONTROL_REMOTE_IMMED(MPR_DEV *dev, u16 command, u32 clipRef, const void *data, const MPR_WHEN *when,
                                   MPR_COMPLETION completion, void *context) {
  MPR_REMOTE *st = state(dev);
  // A refusal here returns false without queueing the action, so its completion is not called. The
  // state is tested before the client inside it is used.
  if (!st || !CLS_CLIENT_IS_ONLINE(st->client) || (dev->status.state & kMPR_DEVSTATE_CLOSED)) return false;
  const u32 size = MPR_RMT_REQUEST_SIZE(command, data);
  const std::vector<u8> *attached = nullptr;
  if (command == kMPR_CMD_OPEN_PLAY && data) {
    const auto *spec = static_cast<const MPR_CLIPSPEC *>(data);
    // Attached data is looked up by the clip id and travels behind the message's data. If it is
    // unknown the command fails before a sequence number is used or anything is queued.
    if (spec->flags & kMPR_CLIP_ATTACHED) {
      attached = MPR_ATTACH_GET(spec->clipId);
      if (!attached) {
        alias_log_cmd(dev, "Controling Alias failed, unknown attached data", kMPR_ERR_FAILED, command);
        return false;
      }
    }
  }
  // For a command without data the vector is empty and its pointer may be null; both encoders skip
  // a size of 0.
  std::vector<u8> wire(size);
  MPR_RMT_ENCODE_REQUEST(command, data, wire.data(), size);
  MPR_RMT_ACTION a{};
  a.seq = ++gREMOTESEQID;
  // The same mark goes into the message and into the pending entry. For Play it lies 5 * 60 = 300
  // ticks ahead.
  a.timeoutMark = mark_in(timeout_seconds(dev, command) * kTicksPerSecond);
  a.deviceId = dev->setup.remoteDeviceId;
  a.command = command;
  a.clipRef = clipRef;
  if (when) a.when = *when;
  a.localId = dev->setup.deviceId;
  a.wantsCompletion = completion ? 1 : 0;
  const std::vector<u8> m = MPR_RMT_ENCODE(a, wire.data(), size, attached ? attached->data() : nullptr,
                                           attached ? u32(attached->size()) : 0);
  // Queued before sending, so that an answer arriving during the send or the yield below finds its
  // entry. The caller's context stays in this entry and is not put into the message, where the
  // field remains 0.
  st->pending.push_back({.seq = a.seq,
                         .timeoutMark = a.timeoutMark,
                         .command = command,
                         .clipRef = clipRef,
                         .acknowledged = 0,
                         .completion = completion,
                         .context = context});
  const bool sent = CLS_CLIENT_SEND(st->client, m.data(), kMPR_MSG_ACTION, u32(m.size()));
  // A lost message stays pending and times out.
  if (!sent) alias_log_cmd(dev, "Controling Alias failed, client send failed", kMPR_ERR_FAILED, command);
  // Other work can run here, perhaps even the closing of this alias, so neither the device nor its
  // state is used afterwards.
  QX_CORE_YIELD_NO_SLEEP();
  return sent;
}

void _MPR_DEV_REMOTE_PIPE_DATA(MPR_DEV *dev, u32 code, void *data, u32 size) {
  // Data can arrive for a device that has been killed or closed meanwhile; it is then skipped.
  // Null data is passed on with size 0, which the size checks further down reject.
  if (_MPR_DEV_EXISTS(dev) && dev->open && state(dev))
    dispatch(dev, code, static_cast<const u8 *>(data), data ? size : 0);
  // The block belongs to this routine and is freed whether or not the message was used, so the
  // take_ functions must copy what they want to keep.
  MEM_DISPOSE_PTR(&data);
}

s32 _MPR_DEV_REMOTE_PIPE_STATUS(CLS_PIPE *pipe, s16 code, void *user) {
  auto *dev = static_cast<MPR_DEV *>(user);
  // user can be stale, so the device's existence is tested before its state is read.
  if (!_MPR_DEV_EXISTS(dev) || !state(dev)) return 0;
  MPR_REMOTE *st = state(dev);
  switch (code) {
    case kCLS_PIPE_MSG_OPENED:
    case kCLS_PIPE_MSG_REOPENED: {
      // Connected, so no attempt is due. The alias introduces itself before it subscribes; the
      // reply to the subscription brings the description and status that replace the starting
      // state.
      st->reconnectMark = 0;
      const MPR_DEV_ENTRY me = identity(dev);
      CLS_PAD_SND_IDENT_MSG(pipe, me.name, QXP("MPR Alias"), 0);
      send_identity(st, dev, kMPR_MSG_SUBSCRIBE);
      break;
    }
    case kCLS_PIPE_MSG_LOST:
    case kCLS_PIPE_MSG_OPEN_FAILED:
      // Pending actions are not failed here: they can still be answered after a reconnect, or they
      // time out. The next attempt comes after 10 seconds, against one second after a plain close.
      _MPR_DEV_MODIFY_DEV_STATUS(dev, kMPR_DEVSTATE_OFFLINE, true);
      st->reconnectMark = mark_in(kLostDelay);
      break;
    case kCLS_PIPE_MSG_CLOSED:
      // The server is out of reach until it answers again, whoever closed.
      _MPR_DEV_MODIFY_DEV_STATUS(dev, kMPR_DEVSTATE_OFFLINE, true);
      st->reconnectMark = mark_in(kClosedDelay);
      break;
    default:
      break;
  }
  return 0;
}
