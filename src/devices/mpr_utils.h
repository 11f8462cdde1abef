// Media player/recorder records: setups, descriptions, statuses, clip specs and the
// small records that commands carry, with their stored and wire forms; the command names and
// the error texts.
//
// Model: every record is a plain C++ record in memory with the stored field order. It turns
// into bytes only through the MPR_ENCODE_* / MPR_DECODE_* pairs, field by field: little-endian
// (the host order of the preference files) or big-endian (the device protocol). The
// _MPR_SWIXEL_* routines convert a byte image in place between the two orders; each converts
// exactly the fields that travel converted (fields that travel as bytes keep their order) and
// is its own inverse, so encode(little) then swixel equals encode(big).
//
// A clip spec with flag 0x100 has an attached data buffer. Its clip-id word names the buffer
// by a handle of this layer (MPR_ATTACH_*), never by a memory address; the stored and wire
// forms write that word as 0 (the receiver names its own copy).
//
// Main thread only (the attach table too). Nothing here logs.
#pragma once

#include <vector>

#include "cls_utils.h"
#include "qx_date.h"
#include "qx_types.h"

// ---- device kinds, flags and bits -----------------------------------------------------------

enum : u16 {
  kMPR_KIND_NONE = 0,
  kMPR_KIND_REMOTE_ALIAS = 13,  // the one kind with a driver in this program
  kMPR_KIND_MAX = 100,          // a stored kind word above this was written in the other order
};

enum : u32 {  // MPR_SETUP_FLAGS
  kMPR_SETUP_PANE = 0x1,
  kMPR_SETUP_MONITOR_ONLY = 0x2,
  kMPR_SETUP_SIMULATION = 0x4,
  kMPR_SETUP_TRANSIENT = 0x8,
  kMPR_SETUP_AUTODETECT = 0x10,
};

enum : u32 {  // device state bits (status offset 12)
  kMPR_DEVSTATE_OFFLINE = 0x1,
  kMPR_DEVSTATE_LOCAL = 0x2,
  kMPR_DEVSTATE_NO_MEDIA = 0x10,
  kMPR_DEVSTATE_CLOSED = 0x80,
  kMPR_DEVSTATE_NOT_YET = 0x100,  // a remote alias before the server's first status
  kMPR_DEVSTATE_CLIPS_ADDED = 0x200,
  kMPR_DEVSTATE_CLIPS_REMOVED = 0x400,
};

enum : u32 {
  kMPR_TRANSPORT_IDLE = 0x1,  // set exactly when no other transport bit is
};

enum : u32 {
  kMPR_FEATURE_CLIP_LISTS = 0x800,  // the device answers clip lists (autodetect)
  kMPR_CAP_COUNT_PLAY = 0x20,       // open play clips are counted and limited
  kMPR_CAP_FILES = 0x200,           // the device plays files
  kMPR_CAP_TIMED_PLAY = 0x800,
  kMPR_CAP_TIMED_STILL = 0x1000,
  kMPR_CLIPS_RECORD_A = 0x1,        // with 0x4: open record clips are counted and limited
  kMPR_CLIPS_PLAY_AND_RECORD = 0x2, // play and record clips may be open together
  kMPR_CLIPS_RECORD_B = 0x4,
};

enum : u32 {  // MPR_CLIPSPEC flags
  kMPR_CLIP_NAME = 0x1,
  kMPR_CLIP_NAME2 = 0x2,
  kMPR_CLIP_ID = 0x4,
  kMPR_CLIP_PATH = 0x8,
  kMPR_CLIP_CD_TRACK = 0x10,
  kMPR_CLIP_URL = 0x80,
  kMPR_CLIP_ATTACHED = 0x100,  // the clip-id word names an attached buffer (MPR_ATTACH_*)
  kMPR_CLIP_TEXTS = 0x800,     // path text at 356 and memo text at 420 instead of the URL
  kMPR_CLIP_GROWING = 0x1000,
};

enum : u32 {  // MPR_SELECTION flags
  kMPR_SEL_IN = 0x1,
  kMPR_SEL_OUT = 0x2,
  kMPR_SEL_POSITION = 0x4,
  kMPR_SEL_AUDIO_TRACK = 0x10,
};

// ---- commands and errors --------------------------------------------------------------------

enum : u16 {
  kMPR_CMD_OPEN_PLAY = 1,
  kMPR_CMD_CLOSE_PLAY = 2,
  kMPR_CMD_FFD = 3,
  kMPR_CMD_REW = 4,
  kMPR_CMD_PLAY = 5,
  kMPR_CMD_STOP = 6,
  kMPR_CMD_STILL = 7,
  kMPR_CMD_8 = 8,
  kMPR_CMD_SHUTTLE = 9,
  kMPR_CMD_STEP = 10,
  kMPR_CMD_GOTO = 11,
  kMPR_CMD_SELECT = 12,
  kMPR_CMD_REVIEW = 13,
  kMPR_CMD_TIMED_PLAY = 14,
  kMPR_CMD_TIMED_STILL = 15,
  kMPR_CMD_OPEN_RECORD = 16,
  kMPR_CMD_RECORD_ON = 17,
  kMPR_CMD_RECORD_OFF = 18,
  kMPR_CMD_CLOSE_RECORD = 19,
  kMPR_CMD_LIST_CLIPS = 20,
  kMPR_CMD_23 = 23,
  kMPR_CMD_24 = 24,  // a counted string
  kMPR_CMD_25 = 25,  // two u32
  kMPR_CMD_26 = 26,
  kMPR_CMD_GET_PROPERTIES = 27,
  kMPR_CMD_SET_PROPERTIES = 28,
  kMPR_CMD_CLIPS_31 = 31,
  kMPR_CMD_CLIPS_32 = 32,
  kMPR_CMD_CLIPS_33 = 33,
  kMPR_CMD_ABORT = 35,
};

enum : s16 {  // list kinds of command 20
  kMPR_LIST_ALL = 0,
  kMPR_LIST_ADDED = 1,
  kMPR_LIST_REMOVED = 2,
};

enum : s32 {
  kMPR_ERR_FAILED = -1,
  kMPR_ERR_ALIAS_TIMEOUT = -325,
  kMPR_ERR_ALIAS_CLOSED = -326,
  kMPR_ERR_MAX_CLIPS = -327,
  kMPR_ERR_GENERAL = -328,
  kMPR_ERR_CD_AUDIO = -329,
  kMPR_ERR_VTR = -330,
  kMPR_ERR_SOUND_MANAGER = -331,
  kMPR_ERR_CLIP_NOT_FOUND = -332,
  kMPR_ERR_CLIP_NOT_OPEN = -333,
};

// The text of a completion result ("General Failure" for every code without one of its own).
void MPR_ERROR2TEXT(s32 code, StringPtr text);
// The command's name, or 0 for a command written as its number.
const char *MPR_COMMAND_NAME(u16 command);
// "<device name>", or "<device name> - <command name or number>" for a non-zero command.
void MPR_COMMAND_TEXT(ConstStringPtr deviceName, u16 command, StringPtr out);

// Latency table entries.
enum : u16 {
  kMPR_LAT_OPEN_PLAY = 0,
  kMPR_LAT_OPEN_RECORD = 1,
  kMPR_LAT_TIMED_PLAY = 2,
  kMPR_LAT_TIMED_STILL = 3,
  kMPR_LAT_PLAY = 4,
  kMPR_LAT_SEARCH = 5,
  kMPR_LAT_STILL = 6,  // Review schedules its Still this much before the out-point
  kMPR_LAT_REC_START = 7,
  kMPR_LAT_REC_STOP = 8,
  kMPR_LAT_PREROLL = 9,
  kMPR_LAT_POSTROLL = 10,
  kMPR_LAT_FILE_AVAILABLE = 11,
  kMPR_LAT_FILE_UPDATE = 12,
  kMPR_LAT_RECORD_TC = 13,
  kMPR_LAT_COUNT = 30,
};

// ---- records ----------------------------------------------------------------------------------

struct MPR_SELECTION {
  u32 flags;  // kMPR_SEL_*
  SMPTE_TIME in;
  SMPTE_TIME out;
  SMPTE_TIME position;
  s16 track;
  u8 reserved[2];
};

struct MPR_CLIPSPEC {
  u32 flags;  // kMPR_CLIP_*
  Str63 name;
  u32 value68;
  u32 clipId;  // with kMPR_CLIP_ATTACHED: an MPR_ATTACH handle
  u8 reserved76[4];
  Str255 path;
  MPR_SELECTION selection;
  u8 url[500];  // URL text, or (kMPR_CLIP_TEXTS) a counted path at 0 and a counted memo at 64
};

struct MPR_TIMED {
  u32 word;
  u8 bytes4[4];
  SMPTE_TIME in;
  SMPTE_TIME out;
  u8 bytes16[4];
  u32 value20;
  s16 value24;
  u8 reserved26[2];
};

// The schedule of a command: a device trigger (deviceId non-zero, stamp.day 0, word = the
// trigger timecode as SMPTE_TO_WORD) or a time stamp (deviceId 0, word = extra delay in ms).
struct MPR_WHEN {
  u32 deviceId;
  QXT_TIME stamp;
  u32 word;  // travels as bytes: the sender's own order
};

struct MPR_PROPERTY {
  Str31 name;
  u32 id;
  u32 kind;  // a four-character code: 'WIND', 'FULL', 'VOLU', 'asel'
  float value[3];
  u8 extra[4];  // a window, a pane page or selection bits, by kind; not converted
};

struct MPR_DEV_ENTRY {
  Str63 name;
  u32 deviceId;
  u32 setupFlags;
  u16 kind;
  u8 reserved[2];
};

struct MPR_CLIP_ENTRY {
  u32 clipRef;
  Str63 name;
  SMPTE_TIME in;
  SMPTE_TIME out;
};

constexpr u16 kMPR_STATUS_PLAY_CLIPS = 20;

struct MPR_DEV_STATUS {
  u32 deviceId;
  u32 transport;
  float speed;
  u32 state;  // kMPR_DEVSTATE_*
  SMPTE_TIME current;
  u8 bytes20[4];
  SMPTE_TIME time24;  // unset when the device opens
  SMPTE_TIME time28;
  SMPTE_TIME time32;
  s16 value36;
  u8 reserved38[2];
  u32 audio40;  // high 16 bits: monitor volume
  u32 audio44;
  u16 playCount;
  u16 recordCount;
  MPR_CLIP_ENTRY play[kMPR_STATUS_PLAY_CLIPS];
  MPR_CLIP_ENTRY record;
};

struct MPR_DEV_DESC {
  Str63 name;
  Str255 info;
  u16 kind;
  u8 reserved322[2];
  u32 deviceId;
  u32 features;
  u32 capabilities;
  u32 clipHandling;
  u16 maxPlay;
  u16 maxRecord;
  u32 formats[20];
  u32 more[20];
  SMPTE_TIME latency[kMPR_LAT_COUNT];
};

struct MPR_DEV_SETUP {
  CLS_ADR address;                   // kinds 6 and 13
  u8 addressBytes[kCLS_ADR_SIZE];    // other kinds: those bytes, carried as they are
  u32 remoteDeviceId;      // kind 13; for kind 6 its upper half (offset 458) is a kind value
  Str63 remoteDeviceName;  // kind 13
  u8 kindSettings[4476];
  u16 kind;
  Str63 name;
  u8 reserved5066[2];
  u32 deviceId;
  u32 flags;  // kMPR_SETUP_*
  SMPTE_TIME latency[kMPR_LAT_COUNT];
  u32 emuPlayerId;
  u8 kindSettings2[196];
};

// Sizes of the stored and wire forms.
constexpr u32 kMPR_SELECTION_SIZE = 20;
constexpr u32 kMPR_CLIPSPEC_SIZE = 856;
constexpr u32 kMPR_TIMED_SIZE = 28;
constexpr u32 kMPR_WHEN_SIZE = 16;
constexpr u32 kMPR_PROPERTY_SIZE = 56;
constexpr u32 kMPR_DEV_ENTRY_SIZE = 76;
constexpr u32 kMPR_CLIP_ENTRY_SIZE = 76;
constexpr u32 kMPR_DEV_STATUS_SIZE = 1648;
constexpr u32 kMPR_DEV_DESC_SIZE = 624;
constexpr u32 kMPR_DEV_SETUP_SIZE = 5396;

// In memory the records keep the same sizes, so arrays of them (clip lists handed to
// completions) are counted as size / the wire size.
static_assert(sizeof(MPR_CLIPSPEC) == kMPR_CLIPSPEC_SIZE);
static_assert(sizeof(MPR_DEV_STATUS) == kMPR_DEV_STATUS_SIZE);
static_assert(sizeof(MPR_DEV_DESC) == kMPR_DEV_DESC_SIZE);
static_assert(sizeof(MPR_PROPERTY) == kMPR_PROPERTY_SIZE);

// ---- stored and wire forms ------------------------------------------------------------------

void MPR_ENCODE_SELECTION(const MPR_SELECTION *r, u8 *out, bool big);
void MPR_DECODE_SELECTION(const u8 *in, MPR_SELECTION *r, bool big);
void MPR_ENCODE_CLIPSPEC(const MPR_CLIPSPEC *r, u8 *out, bool big);
void MPR_DECODE_CLIPSPEC(const u8 *in, MPR_CLIPSPEC *r, bool big);
void MPR_ENCODE_TIMED(const MPR_TIMED *r, u8 *out, bool big);
void MPR_DECODE_TIMED(const u8 *in, MPR_TIMED *r, bool big);
void MPR_ENCODE_WHEN(const MPR_WHEN *r, u8 *out, bool big);
void MPR_DECODE_WHEN(const u8 *in, MPR_WHEN *r, bool big);
void MPR_ENCODE_PROPERTY(const MPR_PROPERTY *r, u8 *out, bool big);
void MPR_DECODE_PROPERTY(const u8 *in, MPR_PROPERTY *r, bool big);
void MPR_ENCODE_DEV_ENTRY(const MPR_DEV_ENTRY *r, u8 *out, bool big);
void MPR_DECODE_DEV_ENTRY(const u8 *in, MPR_DEV_ENTRY *r, bool big);
void MPR_ENCODE_DEVSTATUS(const MPR_DEV_STATUS *r, u8 *out, bool big);
void MPR_DECODE_DEVSTATUS(const u8 *in, MPR_DEV_STATUS *r, bool big);
void MPR_ENCODE_DEVDESC(const MPR_DEV_DESC *r, u8 *out, bool big);
void MPR_DECODE_DEVDESC(const u8 *in, MPR_DEV_DESC *r, bool big);
// The setup's address is converted only for kinds 6 and 13 (other kinds carry those bytes as
// they are, little-endian); so is the word at 456 (all four bytes for 13, the upper u16 for 6).
void MPR_ENCODE_DEVSETUP(const MPR_DEV_SETUP *r, u8 *out, bool big);
void MPR_DECODE_DEVSETUP(const u8 *in, MPR_DEV_SETUP *r, bool big);

// In-place conversion of byte images (each its own inverse).
void _MPR_SWIXEL_CLIPSELECTION(u8 *image);
void _MPR_SWIXEL_CLIPSPEC(u8 *image);
void _MPR_SWIXEL_TIMED(u8 *image);
void _MPR_SWIXEL_WHEN(u8 *image);
void _MPR_SWIXEL_PROP(u8 *image);
void _MPR_SWIXEL_DEV_ENTRY(u8 *image);
void _MPR_SWIXEL_CLIPSTATUS(u8 *image);
void _MPR_SWIXEL_DEVSTATUS(u8 *image);
void _MPR_SWIXEL_DEVDESC(u8 *image);
// The kind word decides which fields are converted; it is read in whichever order gives a
// kind of 100 or less, so a setup image can be converted in either direction.
void _MPR_SWIXEL_DEVSETUP(u8 *image);

// Why a stored setup cannot be used (a kind above 100 in both orders, a counted name longer
// than its field), or null when it can.
const char *MPR_SETUP_FAULT(const MPR_DEV_SETUP *s);

// The setups of a setup file's bytes, in list order, each converted when it was written in the
// other byte order (the bytes are converted in place). A size that is not a whole number of
// setups, or a setup with a fault, refuses the whole file: false, with the reason in *why and
// the setup's index in *index (0 for the size).
bool MPR_PARSE_SETUPS(u8 *data, u32 size, std::vector<MPR_DEV_SETUP> *out, const char **why, u32 *index);

// ---- attached clip data -----------------------------------------------------------------------

// Keeps a buffer attached to a clip spec; answers its handle (never 0).
u32 MPR_ATTACH_ADD(std::vector<u8> data);
// The buffer of a handle, or null.
const std::vector<u8> *MPR_ATTACH_GET(u32 handle);
// Forgets the buffer (unknown handles are ignored).
void MPR_ATTACH_REMOVE(u32 handle);
// Tests: forgets every buffer.
void _MPR_ATTACH_RESET();
