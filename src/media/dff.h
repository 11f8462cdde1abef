// The media-file object: the one object through which media files of every format are
// described, read and written, with a driver per format plugged in.
//
// Model: a client opens an existing file (DFF_OPEN) or creates one (DFF_NEW_EXT), hears what
// happens through its DFF_HOOK, reads frames (DFF_READ_SAMPLES), writes video, audio and
// timecode (DFF_WRITE_*), and closes it (DFF_CLOSE); the object frees itself once its close
// has completed (message 5). Underneath, the object owns one threaded file (QX_FS_FILE): every
// read and write runs on the file's worker and completes through the file's hook, which the
// object turns into its own messages. What is particular to a format (parsing the header into
// the description, where frame n lies, the header written) lives in one const DFF_DRIVER record
// per format, and what a driver keeps per object in a block of its own that the record sizes;
// DFF_FIND_DRIVER picks the record by format code.
//
// Threads: every entry point on the main thread. Messages come on the main thread, except the
// read completions (3, 9) of raw DV objects opened with kDFF_OPEN_READ_ON_WORKER, which come on
// the file's worker. The read pool is thread-safe; the rest of the object is touched only by
// the thread that delivers its messages.
//
// Errors: calls answer false or null; the text goes to the message centre (module "DFF", the
// file's name as the place): "Incorrect File Format", "File Read Error", "File Write Error",
// "File Close Error", "Close Readpool Not Freed".
#pragma once

#include <cstdint>

#include "def_datadescription.h"
#include "dv_std.h"
#include "qx_async.h"
#include "qx_files.h"
#include "qx_fs_file.h"
#include "qx_mem_ext.h"
#include "qx_types.h"

struct DFF_FILE;
struct DFF_DRIVER;
struct DFF_WRAPPER;

// A hook argument: wide enough for the pointers some messages carry. A 64-bit count travels
// in two arguments, low half first (DFF_ARG_U64).
using DFF_ARG = std::uintptr_t;
// (file, message, six arguments, refcon) -> s32; the object ignores the answer.
using DFF_HOOK = s32 (*)(DFF_FILE *file, s32 message, DFF_ARG a1, DFF_ARG a2, DFF_ARG a3, DFF_ARG a4, DFF_ARG a5,
                         DFF_ARG a6, void *refcon);
inline u64 DFF_ARG_U64(DFF_ARG low, DFF_ARG high) { return (u64(high) << 32) | u64(u32(low)); }

// Hook messages; the arguments not named are 0.
enum : s32 {
  kDFF_MSG_OPENED = 1,          // open, and for reading described
  kDFF_MSG_OPEN_ERROR = 2,      // 5: error
  kDFF_MSG_SAMPLES_READ = 3,    // 1 buffer; 2-3 bytes; 4 job value; 5 error; 6 pooled MEM_OBJ (released after)
  kDFF_MSG_SAMPLES_WRITTEN = 4, // 1 buffer; 2-3 bytes; 5 error
  kDFF_MSG_CLOSED = 5,          // 5: error of the close; the object is freed when the hook returns
  kDFF_MSG_READY = 6,           // the first write has reached the file (once)
  kDFF_MSG_BYTES_WRITTEN = 7,   // 2-3 bytes; 4 pointer to the u64 file position; before 6 and 4
  kDFF_MSG_WRITE_HEADER = 8,    // the header is due (the client's, or the AIFF writer's done)
  kDFF_MSG_DV_AUDIO = 9,        // 1 interleaved s16 samples; 2-3 audio bytes per frame; 4 DV_STD_METADATA*
  kDFF_MSG_CREATED = 10,        // the object exists: set properties now
};

// Open and creation flags.
enum : u32 {
  kDFF_OPEN_SYNC = 0x1,            // message 1 or 2 arrives before the call returns
  kDFF_OPEN_APPEND = 0x4,          // writing: keep the contents, write from the end
  kDFF_OPEN_WIRED = 0x8,           // reading: read buffers wired in memory
  kDFF_OPEN_PARSE = 0x10,          // movies: describe with the own atom parser
  kDFF_OPEN_LIST_REFS = 0x20,      // movies: list the files a reference movie points to
  kDFF_OPEN_WHOLE_RANGE = 0x100,   // wrapper owners: reference the whole frame limit at once
  kDFF_OPEN_READ_ON_WORKER = 0x200,  // raw DV: read completions on the file's worker
  kDFF_OPEN_NO_DATAREFS = 0x1000,  // movies: leave alias data references unresolved
};

// Close flags.
enum : u32 {
  kDFF_CLOSE_NOW = 0x2,        // close synchronously: message 5 before DFF_CLOSE returns
  kDFF_CLOSE_DISCARD = 0x2000, // no closing header rewrite; pending file jobs dropped
};

// Property ids.
constexpr u32 kDFF_PROP_DESC = FOURCC("DESC");             // DEF_DATADESCRIPTION
constexpr u32 kDFF_PROP_TC_PRESET = FOURCC("prtc");        // QXT_TIME
constexpr u32 kDFF_PROP_CHANNEL_MASK = FOURCC("Amsk");     // u32
constexpr u32 kDFF_PROP_PRERECORD = FOURCC("prer");        // u32
constexpr u32 kDFF_PROP_HEADER_INTERVAL = FOURCC("upds");  // u16 seconds
constexpr u32 kDFF_PROP_TIMEMODE = FOURCC("tims");         // u16
constexpr u32 kDFF_PROP_MAX_FRAMES = FOURCC("maxd");       // u64
// Str255: the name a writer's file is given once it is whole (it is written under another);
// a wrapper names its component files after it. Set on kDFF_MSG_CREATED.
constexpr u32 kDFF_PROP_FINAL_NAME = FOURCC("fnam");
// Readers, set once opened (message 1) and with no read in flight: the DV variant the frames
// are read in, a DV subformat code (u32) of either system (mpeg_av.h); the description then
// tells the frames read. False when the source cannot be read in that variant (a source
// already in it needs nothing and answers true).
constexpr u32 kDFF_PROP_TRANSLATE_TO = FOURCC("trto");

// DFF_CONTROL codes.
enum : s32 {
  kDFF_CONTROL_TO_DATA_END = 1,
  kDFF_CONTROL_TO_DATA_START = 2,
};

// Job value of a header write: its completion reaches the AIFF write filter.
constexpr std::uintptr_t kDFF_JOB_HEADER = 1;
// Answer of a write filter that consumed a completion.
constexpr s32 kDFF_FILTER_CONSUMED = 5;

struct DFF_FORMAT_ENTRY {
  u32 dataFormat;
  u32 bytesPerFrame;  // 0 when unknown
  u32 contentFlags;
  u8 present;
  DEF_DATADESCRIPTION desc;
};

struct DFF_READ_TRACK;  // buffers of reads queued and not yet delivered

struct DFF_FILE {
  FT_SPEC spec;
  u32 format;            // format code, or 0 for an object that opens no file
  QX_FS_FILE *file;      // null when none is open
  DFF_HOOK hook;
  void *refcon;
  u32 openFlags;
  const DFF_DRIVER *driver;  // null: no driver serves the format
  QX_COOKIE cookie;
  s32 timeMode;          // the timecode format at creation (30 drop frame stored as 8)
  DV_STD_METADATA dvMeta;  // raw DV: of the last frame read
  u64 frameLimit;
  u64 bytesWritten;      // successful data writes
  u64 audioPosition;     // sample frames written
  u64 writePosition;
  u64 dataStart;
  u64 dataEnd;
  s32 headerDue;         // tick mark of the next header rewrite; 0 = none
  u8 written;
  u8 readySent;
  u8 wrapped;
  u8 writeFailed;
  u32 channelMask;
  QXT_TIME tcPreset;
  u8 tcPresetSet;        // 'prtc' was given, or a reader found the file's timecode: a preset
                         // of 00:00:00:00 is a timecode too
  u16 headerInterval;
  u32 prerecord;
  u8 descSet;
  u8 headerPlaced;
  u8 firstHeader;
  u8 writer;
  DEF_DATADESCRIPTION desc;
  DFF_FORMAT_ENTRY *formats;  // MEM_DB
  u16 formatCount;
  u64 lastFirst, lastCount, lastReserved;
  u32 lastSelector, lastDataFormat;
  // housekeeping of this implementation
  s16 *dvAudio;          // raw DV: this reader's own buffer for a frame's audio
  u64 sizeAtOpen;        // writers: the file's size when it was opened
  u8 closing;            // DFF_CLOSE has run
  s32 closeError;        // first write error from the close on (the last header write)
  s32 *closeResult;      // set by a close that waits: where message 5's error goes
  DFF_READ_TRACK *reads;
  MEM_OBJ_POOL readPool;
  void *driverState;           // the driver's own block (dff::state); a wrapper owner's holds its wrapper
  Str255 finalName;            // kDFF_PROP_FINAL_NAME; empty: the file's own name
  u8 translated;               // readers: the frames are made by a translation, not the file's
};

// One format's entry points; a record names only those it has. A null entry: the object
// does not do that for the format.
struct DFF_DRIVER {
  const char *name = nullptr;
  u32 formats[6] = {};  // codes served; unused slots 0
  // Reading: the file hook (QX_FS_HOOK, user = the object) that describes on the open.
  QX_FS_HOOK readHook = nullptr;
  bool (*readSamples)(DFF_FILE *file, u64 first, u64 count, u64 reserved, u32 selector) = nullptr;
  bool (*writeVideo)(DFF_FILE *file, u64 index, u64 count, void *data, u64 bytes, MEM_OBJ *buffer) = nullptr;
  // Writes or rewrites the header; null: message 8 lets the client write one.
  bool (*writeHeader)(DFF_FILE *file) = nullptr;
  // Sees each write completion first; kDFF_FILTER_CONSUMED ends its handling there.
  QX_FS_HOOK writeFilter = nullptr;
  // Frees what the driver keeps in the object.
  void (*dispose)(DFF_FILE *file) = nullptr;
  // Opens for reading without the threaded file (movies through the toolbox), unless the open
  // flags ask for the file hook (describeFlags); false: the open fails.
  bool (*openWithoutFile)(DFF_FILE *file) = nullptr;
  u32 describeFlags = 0;
  // Writers that make their file themselves: no threaded file is opened.
  u8 writesOwnFile = 0;
  // Ends what an object without a threaded file keeps open before message 5; false: the close
  // failed (message 5 carries -1).
  bool (*finish)(DFF_FILE *file) = nullptr;
  // Reads of several frames may be queued at once: each read stands alone and they complete
  // in the order asked (the transfer engine then reads ahead of its writes).
  u8 readAhead = 0;
  // Readers: frame n is the bytes at n x bytes per frame, delivered as they lie in the file.
  u8 framesInPlace = 0;
  // Writers that store frames as they are given: writes count frames of a framesInPlace
  // reader from its frame first without reading them here (the kernel moves the bytes).
  bool (*copyVideo)(DFF_FILE *file, DFF_FILE *from, u64 first, u64 count) = nullptr;
  // Reads the frames in another DV variant (kDFF_PROP_TRANSLATE_TO) and describes them so;
  // null: the frames are read only as they are.
  bool (*translate)(DFF_FILE *file, u32 subformat) = nullptr;
  // Bytes of the driver's own block in each of its objects (dff::state); 0: none.
  u32 stateBytes = 0;
  // Bit i set: DFF_OPEN opens files of formats[i]; the others are refused without a message.
  u8 opens = 0;
};

constexpr u8 kDFF_OPENS_ALL = 0x3F;  // every slot of formats

namespace dff {

// The driver's own block of an object of that driver: the record's stateBytes, zero-filled
// when the object got its driver, freed after the driver's dispose. Null for an object of
// another driver (or none).
template <class T>
T *state(const DFF_FILE *file, const DFF_DRIVER &driver) {
  if (!file || file->driver != &driver || driver.stateBytes < sizeof(T)) return nullptr;
  return static_cast<T *>(file->driverState);
}

// Gives the object its driver and that driver's block, zero-filled, in place of any block it
// had; false, nothing changed, when no block could be had.
bool attach_driver(DFF_FILE *file, const DFF_DRIVER *driver);

}  // namespace dff

// The driver of a format code, or null.
const DFF_DRIVER *DFF_FIND_DRIVER(u32 format);

DFF_FILE *DFF_NEW_EXT(const FT_SPEC *file, u32 format, u32 flags, DFF_HOOK hook, void *refcon, u64 frame_limit);
DFF_FILE *DFF_NEW(const FT_SPEC *file, u32 format, u32 flags, DFF_HOOK hook, void *refcon);
DFF_FILE *DFF_OPEN(const FT_SPEC *file, u32 flags, DFF_HOOK hook, void *refcon);
// Clears *file. Waiting (kDFF_CLOSE_NOW): false when the close or its last header write
// failed; message 5 carries that error either way.
bool DFF_CLOSE(DFF_FILE **file, u32 flags);
// Detects the file's format, opens (flags + sync + parse), copies the description out,
// closes. False when the file cannot be opened (out untouched) or its description has no
// data format. format and name, when given, receive what the detection found (as
// DEF_FILEFORMATS_DETECT gives them), also when the file is not opened.
bool DFF_DESCRIBE(const FT_SPEC *file, u32 flags, DEF_DATADESCRIPTION *out, u32 *format = nullptr,
                  StringPtr name = nullptr);

bool DFF_GET_PROPERTY(DFF_FILE *file, u32 id, void *value);
bool DFF_SET_PROPERTY(DFF_FILE *file, u32 id, const void *value);
bool DFF_CONTROL(DFF_FILE *file, s32 code, void *r1, void *r2, void *r3);

bool DFF_READ_SAMPLES(DFF_FILE *file, u64 first, u64 count, u64 reserved, u32 selector, u32 data_format);
bool DFF_WRITE_VIDEO_SAMPLES2(DFF_FILE *file, u64 index, u64 count, void *data, u64 bytes, MEM_OBJ *buffer,
                              const DEF_DATADESCRIPTION *desc, s16 component);
bool DFF_WRITE_VIDEO_SAMPLES(DFF_FILE *file, u64 index, u64 count, void *data, u64 bytes, MEM_OBJ *buffer,
                             const DEF_DATADESCRIPTION *desc);
// Whether DFF_COPY_VIDEO_SAMPLES can write frames of `from` into file: both open on one
// volume, `from` a reader whose frames lie in its file as read, file a writer that stores them
// unchanged and knows their format. Otherwise the frames are read and written.
bool DFF_CAN_COPY_VIDEO(const DFF_FILE *file, const DFF_FILE *from);
// Writes count frames of `from`, from its frame first, at the write position: the same bytes,
// description and messages as reading them and writing each with DFF_WRITE_VIDEO_SAMPLES, in
// one write job whose message 4 (null buffer) covers them all. `from` stays open until then.
// False when they cannot be copied or the job cannot be queued.
bool DFF_COPY_VIDEO_SAMPLES(DFF_FILE *file, DFF_FILE *from, u64 first, u64 count);
bool DFF_WRITE_AUDIO_SAMPLES(DFF_FILE *file, void *data, u32 bytes, u32 sample_index, MEM_OBJ *buffer,
                             u32 channel_mask, const DEF_DATADESCRIPTION *desc);
bool DFF_WRITE_TC_SAMPLES(DFF_FILE *file, void *data, u32 bytes, u32 reserved, MEM_OBJ *buffer, u32 reserved2,
                          const DEF_DATADESCRIPTION *desc);

// ---- for the drivers ---------------------------------------------------------------------

// A write's completion, as the write hook handles it (the wrapper passes its main
// component's completions to the owner this way).
void _DFF_WRITE_COMPLETED(DFF_FILE *file, void *buffer, u64 bytes, void *position, s32 error);
// A writer's end: its file is deleted when nothing was written into it, message 5 carries
// the error, and the object is freed.
void _DFF_WRITER_CLOSED(DFF_FILE *file, s32 error);
// Frees an object that never opened a file, without a message.
void _DFF_FREE(DFF_FILE *file);

// Sends a message to the object's hook (none: nothing).
void _DFF_SEND(DFF_FILE *file, s32 message, DFF_ARG a1 = 0, DFF_ARG a2 = 0, DFF_ARG a3 = 0, DFF_ARG a4 = 0,
               DFF_ARG a5 = 0, DFF_ARG a6 = 0);
// A log line of module "DFF" with the file's name as the place.
void _DFF_LOG(const DFF_FILE *file, const char *text, s32 code);
void _DFF_ADD_DATAFORMAT(DFF_FILE *file, u32 data_format, u32 flags, u32 bytes_per_frame, u8 present,
                         const DEF_DATADESCRIPTION *desc);
// The common read handler: file messages of reading objects, after the driver's own work.
void _DFF_FILE_READ_MSG(DFF_FILE *file, s32 msg, void *buffer, u64 bytes, DFF_ARG job_value, s32 error,
                        MEM_OBJ *buffer_object);
bool _DFF_WRITE_HEADER(DFF_FILE *file);
// Reads count bytes at position synchronously into buffer; false past the end of the file or
// when the read cannot be queued. The rest of the buffer is not touched.
bool _DFF_READ_AT(DFF_FILE *file, QX_FS_FILE *f, void *buffer, u64 count, u64 position);
// The open file's size (0 when unknown).
u64 _DFF_FILE_SIZE(QX_FS_FILE *f);
// The frames a second of the current timecode format as an exact ratio (29.97 is 30000/1001,
// and 30 drop frame counts at 29.97), so that frame counts are not rounded below a frame.
struct DFF_FRAME_RATE {
  u64 num, den;
};
DFF_FRAME_RATE _DFF_CURRENT_FRAME_RATE();
// Whole frames of `units` at `per_second` units a second at the current format's rate.
u64 _DFF_WHOLE_FRAMES(u64 units, u64 per_second);
// A read of count bytes at position into a buffer of the read pool (the job data), for the
// drivers' read entries; extra_flags are added to the file flags. False, nothing queued, when
// no buffer can be had or the read cannot be queued.
// *queued, when given, receives the buffer. With make, the bytes are made on the file's worker
// by make(make_user, buffer, count, position) instead of read (_QX_FS_FILE_READ_MADE).
bool _DFF_QUEUE_POOLED_READ(DFF_FILE *file, u64 count, u64 position, u32 extra_flags, MEM_OBJ **queued = nullptr,
                            QX_FS_MAKE_PROC make = nullptr, void *make_user = nullptr);
// Reads queued through the read pool and not yet delivered.
bool _DFF_READS_IN_FLIGHT(DFF_FILE *file);
// A pooled read's buffer that the driver consumed instead of delivering: released.
void _DFF_FORGET_READ(DFF_FILE *file, MEM_OBJ *buffer);
// A write of bytes at the write position, by reference to buffer (the object gains one
// reference, the job drops it) or copied; the write position advances. False when it cannot
// be queued.
bool _DFF_QUEUE_WRITE(DFF_FILE *file, const void *data, u64 bytes, MEM_OBJ *buffer);
