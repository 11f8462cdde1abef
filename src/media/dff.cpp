// The media-file object: creation, opening, the common read handler, the write hook,
// properties, writes and closing. Format work is in the drivers (dff_dv, dff_aiff,
// dff_avi, dff_ldv, dff_mpg).
#include "dff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "def_dataformats.h"
#include "def_fileformats.h"
#include "dff_aiff.h"
#include "dff_avi.h"
#include "dff_dv.h"
#include "dff_ldv.h"
#include "dff_mov.h"
#include "dff_mpg.h"
#include "dff_wrappers.h"
#include "mpeg_av.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_fs_package.h"
#include "qx_mem.h"
#include "qx_timer.h"

// Pool buffers of reads that were queued but not yet delivered. Each entry stands for the one
// reference MEM_OBJ_NEW gave, and whoever takes an entry out must drop that reference: the handler
// after its message, _DFF_FORGET_READ, or the close for reads that were dropped.
struct DFF_READ_TRACK {
  std::mutex lock;
  std::vector<MEM_OBJ *> inFlight;
};

namespace {

// 'WAVE' and 'TPIC' are described by the format alone: the data format is the format code.
s32 common_read_hook(QX_FS_FILE *, s32 msg, void *buffer, u64 bytes, s32, void *, s32 error, void *user,
                     void *job_data) {
  auto *d = static_cast<DFF_FILE *>(user);
  // The description is filled in before the message goes on, so the hook finds it when it hears of
  // the opening. With an error _DFF_FILE_READ_MSG sets dataFormat back to 0.
  if (msg == kQX_FSFILE_MSG_OPENED) {
    d->desc.dataFormat = d->format;
    d->desc.frames = 1;
  }
  _DFF_FILE_READ_MSG(d, msg, buffer, bytes, 0, error, static_cast<MEM_OBJ *>(job_data));
  return 1;
}

// There is no readSamples here, so these files can be opened and described but DFF_READ_SAMPLES
// answers false for them.
const DFF_DRIVER kCOMMON_DRIVER = {
    .name = "common reader",
    .formats = {kDEF_FF_WAVE, FOURCC("TPIC")},
    .readHook = common_read_hook,
    .opens = kDFF_OPENS_ALL,
};

// DFF_FIND_DRIVER takes the first driver that lists a code, so the order decides if two list the
// same one.
const DFF_DRIVER *const kDRIVERS[] = {&DFF_DV_DRIVER,  &DFF_DV_DATA_DRIVER, &DFF_AIFF_DRIVER, &DFF_AVI_DRIVER,
                                      &DFF_LDV_DRIVER, &DFF_MPG_DRIVER,     &DFF_MOV_DRIVER,
                                      &kCOMMON_DRIVER};

// DFF_OPEN opens files of the format; the others are refused without a message.
bool opens(const DFF_DRIVER *driver, u32 format) {
  if (!driver) return false;
  // Bit i of opens belongs to formats[i]: with opens at binary 101 the first and third format can
  // be opened and the second is refused, though its driver is still found for writing.
  for (std::size_t i = 0; i < std::size(driver->formats); ++i)
    if (driver->formats[i] == format) return (driver->opens >> i) & 1;
  return false;
}



// Frames already in the asked variant need nothing; others only a driver that translates.
bool translate_to(DFF_FILE *d, u32 subformat) {
  // Writers, sources that are not DV and objects without a threaded file are refused. So is a file
  // with a read still on its way, so that the variant does not change under a buffer that has yet
  // to be delivered.
  if (d->writer || !d->file || !d->driver || d->desc.dataFormat != kDEF_DF_DV || _DFF_READS_IN_FLIGHT(d)) return false;
  // Testing for a multiple rather than for equality lets frames of two or four times the basic
  // size count as 50-field video too. A frame size of 0 also passes.
  const bool pal = d->desc.frameBytes % kDV_STD_FRAME_BYTES_50 == 0;
  const u32 wanted = MPEG_AV_VARIANT_FOR(subformat, pal);
  if (wanted == 0) return false;
  if (d->desc.subFormat == wanted) return true;
  return d->driver->translate && d->driver->translate(d, wanted);
}

// A 64-bit count travels through the hook as two arguments, low half first: 0x100000010 becomes
// 0x10 and 1.
DFF_ARG lo(u64 v) { return DFF_ARG(u32(v)); }
DFF_ARG hi(u64 v) { return DFF_ARG(u32(v >> 32)); }

// Unregisters and frees the object and what it holds (the file is closed or was never open).
void free_object(DFF_FILE *d) {
  // The cookie goes first, so that a deferred message still waiting in the main loop finds no
  // object instead of a freed one.
  if (d->cookie) QX_ASYNC_UNREGISTER_COOKIE(d->cookie);
  // The driver's dispose runs while its state block still exists; the block itself is freed here
  // and not by the driver.
  if (d->driver && d->driver->dispose) d->driver->dispose(d);
  MEM_DISPOSE_PTR(&d->driverState);
  // crit shows whether the pool was ever created. Writers, and readers refused before
  // MEM_OBJ_POOL_CREATE, still have the zeroed one.
  if (d->readPool.crit) MEM_OBJ_POOL_DISPOSE(&d->readPool);
  delete d->reads;
  MEM_DISPOSE_PTR(&d->formats);
  MEM_DISPOSE_PTR(&d);
}

// Messages 1 and 5 of objects without a threaded file, from the main loop: the object is
// found by its cookie (gone: nothing), and freed after message 5.
void deferred_message(void *cookie, void *, u32 msg, void *error) {
  auto *d = static_cast<DFF_FILE *>(QX_ASYNC_FIND_COOKIE(QX_COOKIE(reinterpret_cast<std::intptr_t>(cookie))));
  if (!d) return;
  const s32 code = s32(reinterpret_cast<std::intptr_t>(error));
  _DFF_SEND(d, s32(msg), 0, 0, 0, 0, DFF_ARG(code));
  if (s32(msg) == kDFF_MSG_CLOSED) free_object(d);
}

// Sends the message now (sync, or no hook to wait for it) or from the main loop; true when
// it was sent now.
bool send_now_or_later(DFF_FILE *d, s32 msg, s32 error, bool now) {
  // If the callback cannot be queued the message is sent at once, so it is not lost. Without a
  // hook nothing is sent, but the answer is still true. After message 5 a caller that gets true
  // must free the object itself; otherwise deferred_message does it.
  if (now || !d->hook ||
      !QX_ASYNC_NEW_DEFERRED_CALLBACK(0, reinterpret_cast<void *>(std::intptr_t(d->cookie)), nullptr, u32(msg),
                                      reinterpret_cast<void *>(std::intptr_t(error)), deferred_message)) {
    _DFF_SEND(d, msg, 0, 0, 0, 0, DFF_ARG(error));
    return true;
  }
  return false;
}

// The error message 5 carries: the first write failure since the close began.
s32 close_error(DFF_FILE *d, s32 error) { return error ? error : d->closeError; }

// Last step of a close, after which d is gone. The result is stored before the message and the
// free, because closeResult points at a local variable of the DFF_CLOSE that is still waiting for
// it.
void finish_close(DFF_FILE *d, s32 error) {
  error = close_error(d, error);
  if (error) _DFF_LOG(d, "File Close Error", error);
  if (d->closeResult) *d->closeResult = error;
  _DFF_SEND(d, kDFF_MSG_CLOSED, 0, 0, 0, 0, DFF_ARG(s32(error)));
  free_object(d);
}

// Buffers of reads that were dropped with the close never reached the handler: their
// reference goes here, so that the pool can free them.
void release_dropped_reads(DFF_FILE *d) {
  if (!d->reads) return;
  std::vector<MEM_OBJ *> left;
  {
    // The list is emptied under the lock but the references are dropped after it is released, so
    // no buffer is freed while this lock is held.
    std::lock_guard<std::mutex> g(d->reads->lock);
    left.swap(d->reads->inFlight);
  }
  for (MEM_OBJ *o : left) MEM_OBJ_REFCOUNT_DEC(&o);
}

// Only takes the entry out; the caller still has to drop the reference. A null buffer, or one that
// is not in the list, is ignored.
void untrack_read(DFF_FILE *d, MEM_OBJ *buffer_object) {
  if (!buffer_object || !d->reads) return;
  std::lock_guard<std::mutex> g(d->reads->lock);
  auto &v = d->reads->inFlight;
  auto it = std::find(v.begin(), v.end(), buffer_object);
  if (it != v.end()) v.erase(it);
}

void read_closed(DFF_FILE *d, s32 error) {
  // This has to come before the count below, or buffers of dropped reads would be reported as
  // still in use.
  release_dropped_reads(d);
  if (d->readPool.crit) {
    u32 live;
    {
      std::lock_guard<std::mutex> g(*d->readPool.crit);
      live = d->readPool.liveCount;
    }
    // What is still live now is held by someone else, such as a hook that kept a buffer. The count
    // is negated so that _DFF_LOG shows it as an error: three buffers give -3. The close goes on
    // regardless.
    if (live) _DFF_LOG(d, "Close Readpool Not Freed", -s32(live));
  }
  finish_close(d, error);
}

// ---- writing ----------------------------------------------------------------------------

void arm_header_interval(DFF_FILE *d) {
  d->headerDue = TIMEOUT_MARK(0, d->headerInterval);
  // headerDue at 0 means that no interval is running, so a mark that happens to come out as 0 is
  // moved to 1.
  if (d->headerDue == 0) d->headerDue = 1;
}

void write_succeeded(DFF_FILE *d, u64 bytes, void *position) {
  d->bytesWritten += bytes;
  _DFF_SEND(d, kDFF_MSG_BYTES_WRITTEN, 0, lo(bytes), hi(bytes), DFF_ARG(position));
  // The flag is set before the call, so a header write that leads back here does not start another
  // one.
  if (!d->firstHeader) {
    d->firstHeader = 1;
    _DFF_WRITE_HEADER(d);
  }
  // The ready message goes out once, here or in DFF_CLOSE, and only after written has been set.
  // The header interval starts at the same moment; an interval of 0 leaves periodic headers off.
  if (!d->readySent && d->written) {
    if (d->headerInterval && !d->headerDue) arm_header_interval(d);
    d->readySent = 1;
    _DFF_SEND(d, kDFF_MSG_READY);
  }
}

void write_done(DFF_FILE *d, void *buffer, u64 bytes, void *position, s32 error) {
  if (error) {
    d->writeFailed = 1;
    // Only the first failure after the close began is kept for message 5. Earlier ones reach the
    // hook with the message of their own write and leave just writeFailed behind.
    if (d->closing && !d->closeError) d->closeError = error;
    _DFF_LOG(d, "File Write Error", error);
  } else {
    write_succeeded(d, bytes, position);
  }
  // There is no timer: the interval is looked at when a write finishes, even a failed one, so a
  // file with no writes under way gets no periodic header.
  if (d->headerDue && TIMEOUT_IS_EXPIRED(d->headerDue)) {
    arm_header_interval(d);
    _DFF_WRITE_HEADER(d);
  }
  // Sent for failed writes too, so the hook learns that its buffer is finished with. On success it
  // follows the bytes-written message and, for the first data, the ready message.
  _DFF_SEND(d, kDFF_MSG_SAMPLES_WRITTEN, DFF_ARG(buffer), lo(bytes), hi(bytes), 0, DFF_ARG(s32(error)));
}

// A file that was empty when opened and got no byte is removed; an append writer keeps what
// the file already held.
void write_closed(DFF_FILE *d, s32 error) {
  // This must precede finish_close, which frees d and the spec in it. Only successful writes count
  // as bytes written, so a new file whose writes all failed is removed as well.
  if (d->bytesWritten == 0 && d->sizeAtOpen == 0) QX_FS_OBJ_DELETE(&d->spec, 0);
  finish_close(d, error);
}

// The driver's filter sees each message first and can end the handling by answering
// kDFF_FILTER_CONSUMED. With a filter, setting written is left to the driver; without one, the
// first good write sets it here, before write_done tests it.
s32 write_hook(QX_FS_FILE *f, s32 msg, void *buffer, u64 bytes, s32 reserved, void *extra, s32 error, void *user,
               void *job_data) {
  auto *d = static_cast<DFF_FILE *>(user);
  s32 answer = 1;
  if (d->driver && d->driver->writeFilter) {
    answer = d->driver->writeFilter(f, msg, buffer, bytes, reserved, extra, error, user, job_data);
    if (answer == kDFF_FILTER_CONSUMED) return answer;
  } else if (msg == kQX_FSFILE_MSG_WRITE_DONE && error == 0) {
    d->written = 1;
  }
  switch (msg) {
    case kQX_FSFILE_MSG_OPENED:
      d->sizeAtOpen = _DFF_FILE_SIZE(f);
      // A header queued before the open completed has placed the data already.
      if (!d->headerPlaced) d->writePosition = d->sizeAtOpen;
      // Type and creator here rather than on the worker: the catalog is the main thread's.
      DEF_FILEFORMATS_CONFORM(d->format, &d->spec, 0);
      // A description given before the file was open (on message 10) gets its header now.
      if (d->descSet && !d->headerPlaced) _DFF_WRITE_HEADER(d);
      // Sent after the position and any early header are settled, because the hook may answer by
      // setting the description or by writing.
      _DFF_SEND(d, kDFF_MSG_OPENED);
      break;
    case kQX_FSFILE_MSG_OPEN_FAILED:
      // The object stays alive after a failed open. The owner still has to call DFF_CLOSE, which
      // then takes the path for objects without a threaded file.
      d->file = nullptr;
      _DFF_SEND(d, kDFF_MSG_OPEN_ERROR, 0, 0, 0, 0, DFF_ARG(error));
      break;
    case kQX_FSFILE_MSG_WRITE_DONE:
      write_done(d, buffer, bytes, extra, error);
      break;
    case kQX_FSFILE_MSG_CLOSED:
      write_closed(d, error);
      break;
    default:
      break;
  }
  // The answer is a local variable, since after the closed message d no longer exists.
  return answer;
}

DFF_FILE *new_object(const FT_SPEC *file, u32 format, u32 flags, DFF_HOOK hook, void *refcon, u64 frame_limit) {
  auto *d = mem_new_cleared<DFF_FILE>();
  if (!d) return nullptr;
  d->format = format;
  d->hook = hook;
  d->refcon = refcon;
  d->openFlags = flags;
  d->channelMask = 0xFFFFFFFFu;
  d->cookie = QX_ASYNC_REGISTER_COOKIE(d);
  d->frameLimit = frame_limit;
  const s16 mode = SMPTE_GET_FORMAT();
  d->timeMode = mode == kSMPTE_30DF ? 8 : mode;
  if (file) d->spec = *file;
  // Format 0 makes a reader. open_detected fills in the real format afterwards, and writer stays
  // 0.
  d->writer = format != 0;
  // A format without a driver is no failure: a null driver is attached. Only a state block that
  // cannot be allocated ends the creation.
  if (!dff::attach_driver(d, DFF_FIND_DRIVER(format))) {
    free_object(d);
    return nullptr;
  }
  return d;
}

// Where a write's bytes land and how the job holds them.
u32 write_flags(MEM_OBJ *buffer) {
  // A counted buffer is kept through its object until the write is done. For plain data a copy is
  // asked for, because nothing would keep the caller's memory valid until an asynchronous write
  // runs.
  return kQX_FSFILE_ASYNC | kQX_FSFILE_AT_POSITION | (buffer ? kQX_FSFILE_OBJ_DATA : kQX_FSFILE_COPY_DATA);
}

// Steps 1-3 of every write: the data and the description.
bool begin_write(DFF_FILE *d, void **data, MEM_OBJ *buffer, const DEF_DATADESCRIPTION *desc) {
  if (!d) return false;
  if (!*data && buffer) *data = MEM_OBJ_GET_BASE(buffer);
  // Only the first description is taken over; later ones leave the file's own unchanged. It may
  // also be the first moment at which a header can be written, and that must happen before the
  // data is queued.
  if (desc && !d->descSet) {
    d->desc = *desc;
    d->descSet = 1;
    if (!d->headerPlaced) _DFF_WRITE_HEADER(d);
  }
  return true;
}

// dataEnd only grows. With data from 512 to 10512, going back to the start and writing 1000 bytes
// leaves the position at 1512 and dataEnd at 10512, where kDFF_CONTROL_TO_DATA_END can return.
void end_write(DFF_FILE *d) { d->dataEnd = std::max(d->dataEnd, d->writePosition); }

// Sample formats whose blocks are whole sample frames of fixed size.
constexpr u32 kPCM_FORMATS[] = {0,
                                kDEF_SAMPLES_NATIVE,
                                kDEF_SAMPLES_BIG_ENDIAN,
                                kDEF_SAMPLES_LITTLE_ENDIAN,
                                FOURCC("in24"),
                                FOURCC("in32"),
                                FOURCC("fl32"),
                                FOURCC("fl64"),
                                FOURCC("raw ")};

// Sample frames in one audio block. Uncompressed blocks count by their length: the blocks of
// 525/60 DV sound differ from frame to frame (1600 and 1602 at 48 kHz), so the first frame's
// count, kept in the file's description, would leave the header short. Compressed blocks go
// by the count the block's own description gives, else the file's.
u64 block_sample_frames(const DEF_DATADESCRIPTION &file_desc, const DEF_DATADESCRIPTION *block_desc, u32 bytes) {
  // Bits are rounded up to whole bytes, so 20-bit samples take 3. For 16-bit stereo the result is
  // 4, and a block of 6408 bytes holds 1602 sample frames. No channels or no bits give 0, which
  // rules out counting by length.
  const u32 frame_bytes = u32(file_desc.channels) * ((file_desc.bits + 7u) / 8u);
  const bool pcm = std::find(std::begin(kPCM_FORMATS), std::end(kPCM_FORMATS), file_desc.sampleFormat) !=
                   std::end(kPCM_FORMATS);
  if (frame_bytes && pcm) return bytes / frame_bytes;
  if (block_desc && block_desc->samplesPerFrame) return block_desc->samplesPerFrame;
  if (file_desc.samplesPerFrame) return file_desc.samplesPerFrame;
  return frame_bytes ? bytes / frame_bytes : 0;
}

}  // namespace

// ---- for the drivers --------------------------------------------------------------------

void _DFF_WRITE_COMPLETED(DFF_FILE *file, void *buffer, u64 bytes, void *position, s32 error) {
  // Gives a driver that completes writes itself the same messages, error record and header
  // interval as write_hook. It does not set written, on which the ready message depends.
  write_done(file, buffer, bytes, position, error);
}

// The file object is freed in here, so the driver must not touch it, or its own state block,
// afterwards.
void _DFF_WRITER_CLOSED(DFF_FILE *file, s32 error) { write_closed(file, error); }

void _DFF_FREE(DFF_FILE *file) { free_object(file); }

// The new state block is allocated before the old one is freed, so on failure the object keeps its
// driver and state. The former driver's dispose is not called; only its block is freed.
bool dff::attach_driver(DFF_FILE *file, const DFF_DRIVER *driver) {
  void *block = nullptr;
  if (driver && driver->stateBytes) {
    block = MEM_NEW_PTR(driver->stateBytes, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
    if (!block) return false;
  }
  MEM_DISPOSE_PTR(&file->driverState);
  file->driver = driver;
  file->driverState = block;
  return true;
}

const DFF_DRIVER *DFF_FIND_DRIVER(u32 format) {
  // Unused places in a driver's formats list are zero, so a search for 0 could match an empty
  // place.
  if (format == 0) return nullptr;
  for (const DFF_DRIVER *drv : kDRIVERS)
    for (u32 code : drv->formats)
      if (code == format) return drv;
  return nullptr;
}

void _DFF_SEND(DFF_FILE *file, s32 message, DFF_ARG a1, DFF_ARG a2, DFF_ARG a3, DFF_ARG a4, DFF_ARG a5,
               DFF_ARG a6) {
  // The hook runs right here on the calling thread and may call back into the object, so state has
  // to be consistent before a message is sent.
  if (file && file->hook) file->hook(file, message, a1, a2, a3, a4, a5, a6, file->refcon);
}

void _DFF_LOG(const DFF_FILE *file, const char *text, s32 code) {
  // The sign of the code selects the kind of message: a failure must be passed as a negative
  // number to appear as an error.
  QX_CORE_MESSAGE(QXP(text), code, file ? file->spec.name : QXP(""), QXP("DFF"), 0,
                  code < 0 ? kQX_MSG_KIND_ERROR : kQX_MSG_KIND_INFO);
}

void _DFF_ADD_DATAFORMAT(DFF_FILE *file, u32 data_format, u32 flags, u32 bytes_per_frame, u8 present,
                         const DEF_DATADESCRIPTION *desc) {
  if (!file) return;
  void *block = file->formats;
  if (!MEM_DB_ADD_AT_END(&block, sizeof(DFF_FORMAT_ENTRY), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return;
  // Adding may replace the block, so the pointer is stored before the new entry is used, and
  // pointers to entries must not be kept across calls. If the addition fails, the table and its
  // count stay as they were.
  file->formats = static_cast<DFF_FORMAT_ENTRY *>(block);
  DFF_FORMAT_ENTRY &e = file->formats[file->formatCount++];
  e.dataFormat = data_format;
  e.contentFlags = flags;
  e.bytesPerFrame = bytes_per_frame;
  e.present = present;
  if (desc) e.desc = *desc;
}

void _DFF_FILE_READ_MSG(DFF_FILE *d, s32 msg, void *buffer, u64 bytes, DFF_ARG job_value, s32 error,
                        MEM_OBJ *buffer_object) {
  switch (msg) {
    case kQX_FSFILE_MSG_OPENED:
      if (error == 0) {
        _DFF_SEND(d, kDFF_MSG_OPENED);
      } else {
        // The file did open but was not accepted as its format. file stays set, so DFF_CLOSE still
        // closes it, and the cleared dataFormat is what makes DFF_DESCRIBE answer false.
        d->desc.dataFormat = 0;
        _DFF_LOG(d, "Incorrect File Format", -1);
        _DFF_SEND(d, kDFF_MSG_OPEN_ERROR, 0, 0, 0, 0, DFF_ARG(error));
      }
      break;
    case kQX_FSFILE_MSG_OPEN_FAILED:
      d->file = nullptr;
      _DFF_SEND(d, kDFF_MSG_OPEN_ERROR, 0, 0, 0, 0, DFF_ARG(error));
      break;
    case kQX_FSFILE_MSG_READ_DONE:
      // Taken off the list before the hook runs, so that _DFF_READS_IN_FLIGHT no longer counts
      // this read during the message and a close cannot release the same reference again.
      untrack_read(d, buffer_object);
      if (error) _DFF_LOG(d, "File Read Error", error);
      _DFF_SEND(d, kDFF_MSG_SAMPLES_READ, DFF_ARG(buffer), lo(bytes), hi(bytes), job_value, DFF_ARG(s32(error)),
                DFF_ARG(buffer_object));
      // A hook that wants to keep the buffer beyond the message must take a reference of its own.
      if (buffer_object) MEM_OBJ_REFCOUNT_DEC(&buffer_object);
      break;
    case kQX_FSFILE_MSG_CLOSED:
      read_closed(d, error);
      break;
    default:
      break;
  }
}

// True can only come from a wrapper or from a driver that writes headers. Other writers have the
// hook asked by message to supply one, and readers get false, so setting a description on a reader
// is harmless here.
bool _DFF_WRITE_HEADER(DFF_FILE *d) {
  if (dff::wrapper_of(d)) return _DFF_WRAPPER_WRITE_HEADER(d);
  if (!d->writer) return false;
  if (d->driver && d->driver->writeHeader) return d->driver->writeHeader(d);
  _DFF_SEND(d, kDFF_MSG_WRITE_HEADER);
  return false;
}

namespace {
// Indexed by the SMPTE format number, so the rows must stay in the order of those constants.
constexpr DFF_FRAME_RATE kFORMAT_RATES[kSMPTE_FORMAT_COUNT] = {
    {.num = 24, .den = 1},  {.num = 25, .den = 1},       {.num = 30, .den = 1},
    {.num = 30000, .den = 1001},  // 30 drop frame counts at 29.97
    {.num = 100, .den = 1}, {.num = 60000, .den = 1001}, {.num = 60, .den = 1},
    {.num = 50, .den = 1},  {.num = 30000, .den = 1001},
};
}  // namespace

DFF_FRAME_RATE _DFF_CURRENT_FRAME_RATE() {
  const s16 f = SMPTE_GET_FORMAT();
  // A format number outside the table falls back to 25 frames per second.
  return kFORMAT_RATES[f >= 0 && f < kSMPTE_FORMAT_COUNT ? f : s16(kSMPTE_25)];
}

u64 _DFF_WHOLE_FRAMES(u64 units, u64 per_second) {
  if (per_second == 0) return 0;
  const DFF_FRAME_RATE r = _DFF_CURRENT_FRAME_RATE();
  // Computes units / per_second * num / den in one division, rounding down. At 30000/1001, 96096
  // samples at 48000 per second give exactly 60 frames, and 48000 samples give 29. The products
  // can exceed 64 bits, hence the wider type; a result that is still too large is clamped.
  const unsigned __int128 n = (unsigned __int128)units * r.num / ((unsigned __int128)per_second * r.den);
  return n > ~u64(0) ? ~u64(0) : u64(n);
}

u64 _DFF_FILE_SIZE(QX_FS_FILE *f) {
  u64 size = 0;
  if (!f || !QX_FS_FILE_GET_PROPERTY(f, kQX_FS_PROP_SIZE, &size)) return 0;
  return size;
}

bool _DFF_READ_AT(DFF_FILE *, QX_FS_FILE *f, void *buffer, u64 count, u64 position) {
  const u64 size = _DFF_FILE_SIZE(f);
  // The position is tested first so that the subtraction cannot wrap, and no sum is formed that
  // could overflow. With a size of 100, 20 bytes at 90 are refused because only 10 remain.
  if (count == 0 || position > size || count > size - position) return false;
  // The read is not asynchronous and bypasses the hook, so the data is in the buffer on return and
  // no samples-read message follows.
  return QX_FS_FILE_READ(f, buffer, count, position, kQX_FSFILE_AT_POSITION | kQX_FSFILE_NO_HOOK, nullptr);
}

bool _DFF_QUEUE_POOLED_READ(DFF_FILE *d, u64 count, u64 position, u32 extra_flags, MEM_OBJ **queued,
                            QX_FS_MAKE_PROC make, void *make_user) {
  // The pool takes a 32-bit size, so larger counts are refused instead of being cut off by the
  // cast below.
  if (!d->file || !d->reads || count == 0 || count > 0xFFFFFFFFu) return false;
  MEM_OBJ *o = MEM_OBJ_NEW(&d->readPool, u32(count),
                           kMEM_FLAG_ALLOC | ((d->openFlags & kDFF_OPEN_WIRED) ? u32(kMEM_OBJ_WIRED) : 0u));
  if (!o) return false;
  // The reference of MEM_OBJ_NEW travels to the handler, which drops it after message 3; the
  // job holds no reference of its own, so a read dropped at the close is released there.
  {
    // Entered before the read is queued, because the read may finish before the call returns and
    // the handler must then find the entry.
    std::lock_guard<std::mutex> g(d->reads->lock);
    d->reads->inFlight.push_back(o);
  }
  const u32 flags = kQX_FSFILE_ASYNC | kQX_FSFILE_AT_POSITION | extra_flags;
  void *into = MEM_OBJ_GET_BASE(o);
  if (make ? _QX_FS_FILE_READ_MADE(d->file, into, count, position, flags, o, make, make_user)
           : QX_FS_FILE_READ(d->file, into, count, position, flags, o)) {
    // The caller gets the pointer without a reference of its own, so it is good only until the
    // handler or _DFF_FORGET_READ drops the one there is.
    if (queued) *queued = o;
    return true;
  }
  {
    std::lock_guard<std::mutex> g(d->reads->lock);
    auto &v = d->reads->inFlight;
    v.erase(std::find(v.begin(), v.end(), o));
  }
  MEM_OBJ_REFCOUNT_DEC(&o);
  return false;
}

bool _DFF_READS_IN_FLIGHT(DFF_FILE *d) {
  if (!d->reads) return false;
  std::lock_guard<std::mutex> g(d->reads->lock);
  return !d->reads->inFlight.empty();
}

// For a read whose completion does not pass through _DFF_FILE_READ_MSG. Using both for one buffer
// would drop its reference twice.
void _DFF_FORGET_READ(DFF_FILE *d, MEM_OBJ *buffer) {
  if (!buffer) return;
  untrack_read(d, buffer);
  MEM_OBJ_REFCOUNT_DEC(&buffer);
}

bool _DFF_QUEUE_WRITE(DFF_FILE *d, const void *data, u64 bytes, MEM_OBJ *buffer) {
  if (!d->file || (!data && bytes)) return false;
  // The reference for the write is taken before queueing, since the write may be over before the
  // call returns. A refused write gives it back.
  if (buffer) MEM_OBJ_REFCOUNT_INC(buffer);
  if (!QX_FS_FILE_WRITE(d->file, data, bytes, d->writePosition, write_flags(buffer), buffer)) {
    if (buffer) MEM_OBJ_REFCOUNT_DEC(&buffer);
    return false;
  }
  // The position moves when a write is queued, not when it is done, so writes in a row lie end to
  // end: from 1000, blocks of 500 and 300 bytes land at 1000 and 1500 and leave 1800. A refused
  // write does not move it.
  d->writePosition += bytes;
  return true;
}

// ---- interface --------------------------------------------------------------------------

DFF_FILE *DFF_NEW_EXT(const FT_SPEC *file, u32 format, u32 flags, DFF_HOOK hook, void *refcon, u64 frame_limit) {
  DFF_FILE *d = new_object(file, format, flags, hook, refcon, frame_limit);
  if (!d) return nullptr;
  _DFF_SEND(d, kDFF_MSG_CREATED);
  // A bare reader without a file; open_detected goes on from here.
  if (format == 0) return d;
  // Wrapped output: the wrapper opens its component files itself (d is null when it failed).
  if (_DFF_WRAPPER_NEW(&d)) return d;
  // Movies make their file when their description is set.
  if (d->driver && d->driver->writesOwnFile) {
    // No threaded file exists on this path, so the opened message has to be made here. DFF_CLOSE
    // later finds file null and uses the driver's finish.
    send_now_or_later(d, kDFF_MSG_OPENED, 0, (flags & kDFF_OPEN_SYNC) != 0);
    return d;
  }
  // Wrapped output without a wrapper has no writer of its own: nothing is opened.
  if (format == kDEF_FF_MOVIE || (DEF_FILEFORMATS_IS_WRAPPED(format) && !d->driver)) {
    free_object(d);
    return nullptr;
  }
  u32 fs_flags = kQX_FSFILE_CREATE;
  if (flags & kDFF_OPEN_APPEND) fs_flags |= kQX_FSFILE_APPEND;
  if (!(flags & kDFF_OPEN_SYNC)) fs_flags |= kQX_FSFILE_ASYNC;
  if (!QX_FS_FILE_OPEN(&d->spec, fs_flags, write_hook, d, &d->file)) {
    DFF_FILE *gone = d;
    // Closed rather than just freed, because the hook has already had the created message and is
    // told of the end this way.
    DFF_CLOSE(&gone, 0);
    return nullptr;
  }
  return d;
}

DFF_FILE *DFF_NEW(const FT_SPEC *file, u32 format, u32 flags, DFF_HOOK hook, void *refcon) {
  return DFF_NEW_EXT(file, format, flags, hook, refcon, 0);
}

namespace {

// DFF_OPEN of a file whose format is known.
DFF_FILE *open_detected(const FT_SPEC *file, u32 format, u32 flags, DFF_HOOK hook, void *refcon) {
  DFF_FILE *d = DFF_NEW(file, 0, flags, hook, refcon);
  if (!d) return nullptr;
  d->format = format;
  const DFF_DRIVER *driver = DFF_FIND_DRIVER(d->format);
  // Formats whose readers are not built here are refused like the ones never opened.
  if (!opens(driver, d->format) || !driver->readHook || !dff::attach_driver(d, driver)) {
    free_object(d);
    return nullptr;
  }
  // DFF_NEW already sent this message once, before the format and driver were known; this time
  // both are set.
  _DFF_SEND(d, kDFF_MSG_CREATED);
  // The pool and the list must exist before the file is opened, since the hook may ask for samples
  // as soon as it hears of the opening, and a pooled read is refused without them.
  MEM_OBJ_POOL_CREATE(&d->readPool);
  d->reads = new DFF_READ_TRACK;
  // Such a driver reads by its own means unless the flags contain one of its describeFlags; then
  // the file is opened in the usual way below, with the driver's read hook.
  if (d->driver->openWithoutFile && !(flags & d->driver->describeFlags)) {
    if (!d->driver->openWithoutFile(d)) {
      free_object(d);
      return nullptr;
    }
    send_now_or_later(d, kDFF_MSG_OPENED, 0, (flags & kDFF_OPEN_SYNC) != 0);
    return d;
  }
  const u32 fs_flags = kQX_FSFILE_READ | ((flags & kDFF_OPEN_SYNC) ? 0u : u32(kQX_FSFILE_ASYNC));
  if (!QX_FS_FILE_OPEN(&d->spec, fs_flags, d->driver->readHook, d, &d->file)) {
    free_object(d);
    return nullptr;
  }
  return d;
}

}  // namespace

DFF_FILE *DFF_OPEN(const FT_SPEC *file, u32 flags, DFF_HOOK hook, void *refcon) {
  if (!file) return nullptr;
  return open_detected(file, DEF_FILEFORMATS_DETECT(file, nullptr), flags, hook, refcon);
}

bool DFF_CLOSE(DFF_FILE **file, u32 flags) {
  if (!file || !*file) return false;
  if (dff::wrapper_of(*file)) return _DFF_WRAPPER_CLOSE(file, flags);
  // The caller's pointer is cleared before any message goes out, as the object may be freed before
  // this function returns.
  DFF_FILE *d = *file;
  *file = nullptr;
  // From here on write_done records the first error for message 5, and DFF_CAN_COPY_VIDEO refuses
  // the file.
  d->closing = 1;
  if (d->writer && d->file && !(flags & kDFF_CLOSE_DISCARD)) {
    // The first wait lets the queued data finish, so that the header describes what was really
    // written. The second lets the header's own writes finish, so that their errors are known
    // before the file is closed.
    QX_FS_FILE_FINISH_IO(d->file);
    _DFF_WRITE_HEADER(d);
    QX_FS_FILE_FINISH_IO(d->file);
    if (d->written && !d->readySent) {
      d->readySent = 1;
      _DFF_SEND(d, kDFF_MSG_READY);
    }
  }
  if (!d->file && d->driver && d->driver->finish) {
    const s32 error = close_error(d, d->driver->finish(d) ? 0 : -1);
    if (error) _DFF_LOG(d, "File Close Error", error);
    // Freed here only if message 5 has already gone out; otherwise deferred_message sends it and
    // frees the object. error is a local, so the return below does not need d.
    if (send_now_or_later(d, kDFF_MSG_CLOSED, error, (flags & kDFF_CLOSE_NOW) != 0)) free_object(d);
    return error == 0;
  }
  if (!d->file) {
    // Read before finish_close frees d. That function gets 0 because it looks up closeError
    // itself.
    const s32 error = close_error(d, 0);
    finish_close(d, 0);
    return error == 0;
  }
  s32 result = 0;
  const bool now = (flags & kDFF_CLOSE_NOW) != 0;
  // Only a close that is finished on return may be given the address of a local; an asynchronous
  // one reports its error through message 5 alone.
  if (now) d->closeResult = &result;
  u32 fs_flags = now ? 0u : u32(kQX_FSFILE_ASYNC);
  if (flags & kDFF_CLOSE_DISCARD) fs_flags |= kQX_FSFILE_DROP_PENDING;
  // A local copy, because the closed message frees d during the call and d->file would then no
  // longer be valid storage.
  QX_FS_FILE *f = d->file;
  if (!QX_FS_FILE_CLOSE(&f, fs_flags)) return false;
  return !now || result == 0;
}

bool DFF_DESCRIBE(const FT_SPEC *file, u32 flags, DEF_DATADESCRIPTION *out, u32 *format, StringPtr name) {
  if (!file) return false;
  const u32 detected = DEF_FILEFORMATS_DETECT(file, name);
  if (format) *format = detected;
  // Opened synchronously and without a hook, so the description is complete when the call returns.
  // The format and name have already been handed out by then, even if the file turns out not to be
  // readable.
  DFF_FILE *d = open_detected(file, detected, flags | kDFF_OPEN_SYNC | kDFF_OPEN_PARSE, nullptr, nullptr);
  if (!d) return false;
  const bool opened = d->file != nullptr;
  // Copied before the close frees the object. It is filled in even when the answer is false
  // because dataFormat is 0.
  if (opened && out) *out = d->desc;
  const bool described = opened && d->desc.dataFormat != 0;
  DFF_CLOSE(&d, kDFF_CLOSE_NOW);
  return described;
}

bool DFF_GET_PROPERTY(DFF_FILE *file, u32 id, void *value) {
  if (!file || !value) return false;
  if (id == kDFF_PROP_DESC) {
    *static_cast<DEF_DATADESCRIPTION *>(value) = file->desc;
    return true;
  }
  if (id == kDFF_PROP_TC_PRESET) {
    *static_cast<QXT_TIME *>(value) = file->tcPreset;
    return true;
  }
  return false;
}

bool DFF_SET_PROPERTY(DFF_FILE *file, u32 id, const void *value) {
  if (!file || !value) return false;
  switch (id) {
    case kDFF_PROP_DESC:
      file->desc = *static_cast<const DEF_DATADESCRIPTION *>(value);
      file->descSet = 1;
      // Once the header is placed, a new description only replaces the stored one; later headers
      // can pick it up.
      if (!file->headerPlaced) _DFF_WRITE_HEADER(file);
      return true;
    case kDFF_PROP_TC_PRESET:
      std::memcpy(&file->tcPreset, value, sizeof file->tcPreset);
      file->tcPresetSet = 1;
      if (dff::wrapper_of(file)) _DFF_WRAPPER_RESET_TCPRESET(file);
      return true;
    case kDFF_PROP_CHANNEL_MASK:
      std::memcpy(&file->channelMask, value, sizeof file->channelMask);
      return true;
    case kDFF_PROP_PRERECORD:
      std::memcpy(&file->prerecord, value, sizeof file->prerecord);
      return true;
    case kDFF_PROP_HEADER_INTERVAL:
      // Set this before the first data is finished: write_succeeded looks at it to start the clock
      // only when it sends the ready message.
      std::memcpy(&file->headerInterval, value, sizeof file->headerInterval);
      return true;
    case kDFF_PROP_TIMEMODE: {
      u16 mode;
      std::memcpy(&mode, value, sizeof mode);
      file->timeMode = mode;
      return false;  // stored, but reported as not taken (callers rely on the answer)
    }
    case kDFF_PROP_MAX_FRAMES:
      std::memcpy(&file->frameLimit, value, sizeof file->frameLimit);
      return false;
    case kDFF_PROP_FINAL_NAME: {
      const u8 *name = static_cast<const u8 *>(value);
      // The name starts with its length byte, so a name of 3 characters copies 4 bytes.
      std::memcpy(file->finalName, name, size_t(name[0]) + 1);
      return true;
    }
    case kDFF_PROP_TRANSLATE_TO: {
      u32 subformat;
      std::memcpy(&subformat, value, sizeof subformat);
      return translate_to(file, subformat);
    }
    default:
      return false;
  }
}

bool DFF_CONTROL(DFF_FILE *file, s32 code, void *, void *, void *) {
  if (!file) return false;
  if (dff::wrapper_of(file)) return _DFF_WRAPPER_CONTROL(file, code);
  // Both codes only move the position of the next queued write. Other codes do nothing and still
  // answer true.
  if (code == kDFF_CONTROL_TO_DATA_END) file->writePosition = file->dataEnd;
  if (code == kDFF_CONTROL_TO_DATA_START) file->writePosition = file->dataStart;
  return true;
}

bool DFF_READ_SAMPLES(DFF_FILE *file, u64 first, u64 count, u64 reserved, u32 selector, u32 data_format) {
  if (!file) return false;
  // The request is remembered even if it is refused below. A selector or data format of 0 leaves
  // the former value stored, but the driver is still given the selector exactly as passed.
  file->lastFirst = first;
  file->lastCount = count;
  file->lastReserved = reserved;
  if (selector) file->lastSelector = selector;
  if (data_format) file->lastDataFormat = data_format;
  if (file->writer || !file->driver || !file->driver->readSamples) return false;
  return file->driver->readSamples(file, first, count, reserved, selector);
}

bool DFF_WRITE_VIDEO_SAMPLES2(DFF_FILE *file, u64 index, u64 count, void *data, u64 bytes, MEM_OBJ *buffer,
                              const DEF_DATADESCRIPTION *desc, s16 component) {
  if (!begin_write(file, &data, buffer, desc)) return false;
  if (dff::wrapper_of(file)) return _DFF_WRAPPER_WRITE_VIDEO_SAMPLES(file, index, count, data, bytes, buffer, desc, component);
  if (!file->writer || !file->driver || !file->driver->writeVideo) return false;
  const bool ok = file->driver->writeVideo(file, index, count, data, bytes, buffer);
  // Done even after a failure, because the driver may have queued part of the data and moved the
  // position.
  end_write(file);
  return ok;
}

bool DFF_WRITE_VIDEO_SAMPLES(DFF_FILE *file, u64 index, u64 count, void *data, u64 bytes, MEM_OBJ *buffer,
                             const DEF_DATADESCRIPTION *desc) {
  return DFF_WRITE_VIDEO_SAMPLES2(file, index, count, data, bytes, buffer, desc, 0);
}

// On one volume the file system copies inside the kernel; between volumes the bytes may have
// to pass through a buffer on one worker, where a reader and a writer on two workers do better.
bool DFF_CAN_COPY_VIDEO(const DFF_FILE *file, const DFF_FILE *from) {
  // The target must already have a description, and the source must hold its frames untranslated
  // and with a known size, since the bytes are copied as they lie on disk.
  return file && from && file != from && file->writer && !dff::wrapper_of(file) && file->file && !file->closing &&
         file->driver && file->driver->copyVideo && file->desc.dataFormat != 0 && !from->writer && from->file &&
         !from->closing && from->driver && from->driver->framesInPlace && !from->translated && from->desc.bytesPerFrame != 0 &&
         file->spec.vRefNum == from->spec.vRefNum;
}

bool DFF_COPY_VIDEO_SAMPLES(DFF_FILE *file, DFF_FILE *from, u64 first, u64 count) {
  if (!DFF_CAN_COPY_VIDEO(file, from)) return false;
  const bool ok = file->driver->copyVideo(file, from, first, count);
  end_write(file);
  return ok;
}

bool DFF_WRITE_AUDIO_SAMPLES(DFF_FILE *file, void *data, u32 bytes, u32 sample_index, MEM_OBJ *buffer,
                             u32 channel_mask, const DEF_DATADESCRIPTION *desc) {
  if (!begin_write(file, &data, buffer, desc)) return false;
  if (dff::wrapper_of(file)) return _DFF_WRAPPER_WRITE_AUDIO_SAMPLES(file, data, bytes, sample_index, buffer, channel_mask, desc);
  // A block for channels this file does not take is skipped and counts as success. With a file
  // mask of 3, a block mask of 4 is skipped and 6 is written; a block mask of 0 is not filtered.
  if (channel_mask && !(channel_mask & file->channelMask)) return true;
  // Index 0 means that none was given, so the position advances by the length of the block: blocks
  // of 1600 and 1602 add 3202. It changes before the write is queued, so a refused write has moved
  // it too.
  if (sample_index)
    file->audioPosition = sample_index;
  else
    file->audioPosition += block_sample_frames(file->desc, desc, bytes);
  const bool ok = _DFF_QUEUE_WRITE(file, data, bytes, buffer);
  end_write(file);
  return ok;
}

bool DFF_WRITE_TC_SAMPLES(DFF_FILE *file, void *data, u32 bytes, u32 reserved, MEM_OBJ *buffer, u32 reserved2,
                          const DEF_DATADESCRIPTION *desc) {
  if (!begin_write(file, &data, buffer, desc)) return false;
  // A wrapper reads the data as a timecode record, so it needs at least one whole record. Without
  // a wrapper the bytes are queued as they are at the current write position.
  if (dff::wrapper_of(file))
    return bytes >= sizeof(DFF_TC_RECORD) &&
           _DFF_WRAPPER_WRITE_TC_SAMPLES(file, static_cast<const DFF_TC_RECORD *>(data), bytes, reserved, buffer,
                                         reserved2, desc);
  const bool ok = _DFF_QUEUE_WRITE(file, data, bytes, buffer);
  end_write(file);
  return ok;
}
