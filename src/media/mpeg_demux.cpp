// The MPEG demultiplexer object, the bit reader, the header parsers, the start-code scanner
// and the section collector.
#include "mpeg_demux.h"

#include <algorithm>
#include <cstring>

#include "qx_core_error.h"

MPEG_DEMUX *gMPEG_DEMUX = nullptr;

namespace {

// A cursor over one header for the bit reader.
struct Bits {
  const u8 *data;
  u32 length;
  u32 byte = 0;
  u8 bit = 0;
  // The null data pointer makes the reader set its start position, so the header lengths given to
  // the parsers count the four start-code bytes.
  Bits(const u8 *d, u32 n) : data(d), length(n) { _MPEG_GET_BITS(0, nullptr, 0, &byte, &bit); }
  u32 get(u8 count) { return _MPEG_GET_BITS(count, data, length, &byte, &bit); }
  bool marker() { return get(1) == 1; }
};

bool is_video_stream(u8 id) { return id == 0xB9 || (id >= 0xE0 && id <= 0xEF); }
bool is_audio_stream(u8 id) { return id == 0xB8 || (id >= 0xC0 && id <= 0xDF); }

// The next section's length; false when the last section is done.
bool next_section(MPEG_DEMUX *m) {
  for (;;) {
    if (m->state == kMPEG_STATE_SECTION_LAST) {
      m->state = kMPEG_STATE_SECTION_TAIL;
      m->remaining = 7;
      return false;
    }
    m->state = m->state < kMPEG_STATE_SECTION_FIRST ? kMPEG_STATE_SECTION_FIRST : m->state + 1;
    const u32 slot = u32(std::min(m->state - kMPEG_STATE_SECTION_FIRST, 4));
    m->sectionSize = m->sectionLengths[slot];
    if (m->sectionSize) {
      m->remaining = m->sectionSize;
      return true;
    }
  }
}

void section_complete(MPEG_DEMUX *m) {
  s32 message = kMPEG_DEMUX_MESS_SECTION;
  u8 index = u8(m->state - kMPEG_STATE_SECTION_FIRST);
  if (m->state == kMPEG_STATE_SECTION_FIRST) message = kMPEG_DEMUX_MESS_SECTION_FIRST;
  if (m->state == kMPEG_STATE_SECTION_LAST) {
    message = kMPEG_DEMUX_MESS_SECTION_LAST;
    index = 0;
  }
  // With another answer the buffer stays with the callback, which then owns it; clearing the
  // pointer gives the next section a buffer of its own.
  if (_MPEG_DEMUX_SEND_MESSAGE(m, message, index, m->sectionSize, m->section, 0) == kMPEG_DEMUX_FREE_SECTION)
    MEM_DISPOSE_PTR(&m->section);
  m->section = nullptr;  // kept by the callback otherwise
  m->sectionAllocated = 0;
}

}  // namespace

MPEG_DEMUX *MPEG_DEMUX_NEW(MPEG_DEMUX_PROC callback, void *user_data, void *user_pointer) {
  if (!callback) return nullptr;
  auto *m = MEM_LLD_CREATE_BEFORE(&gMPEG_DEMUX, sizeof(MPEG_DEMUX), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (!m) return nullptr;
  m->callback = callback;
  m->userData = user_data;
  m->userPointer = user_pointer;
  _MPEG_DEMUX_SEND_MESSAGE(m, kMPEG_DEMUX_MESS_NEW, 0, 0, nullptr, 0);
  return m;
}

void MPEG_DEMUX_KILL(MPEG_DEMUX *m) {
  if (!m) return;
  // Sent before anything is freed, so the callback can still read the object. A half-filled
  // section is freed here because the callback was never handed it.
  _MPEG_DEMUX_SEND_MESSAGE(m, kMPEG_DEMUX_MESS_KILL, 0, 0, nullptr, 0);
  if (m->sectionAllocated) MEM_DISPOSE_PTR(&m->section);
  MEM_LLD_DELETE(m, &gMPEG_DEMUX);
}

s32 _MPEG_DEMUX_SEND_MESSAGE(MPEG_DEMUX *m, s32 message, u8 index, u32 length, u8 *data, u32 reserved) {
  if (!m || !m->callback) return 0;
  return m->callback(m, message, index, length, data, reserved, m->userData);
}

// One byte moves the scan one step: 00 00 00 01 BA runs through states 2, 3, 3, 4 and 5, a further
// zero keeping state 3 because the last two may still begin a start code. States past 4 ignore the
// byte and have to be left by other means.
void _MPEG_DEMUX_PARSE_DATA_HANDLE_PROGRAM_STREAM(MPEG_DEMUX *m, u8 b) {
  if (!m) return;
  switch (m->state) {
    case 0:
      if (b == 0x00) m->state = 2;
      if (b == 0x54) {  // the first byte of a 16-byte marker text
        m->state = kMPEG_STATE_MARKER_TEXT;
        m->remaining = 15;
      }
      break;
    case 1:
      m->state = b == 0x00 ? 2 : 0;
      break;
    case 2:
      m->state = b == 0x00 ? 3 : 0;
      break;
    case 3:
      if (b == 0x01) m->state = 4;
      else if (b != 0x00) m->state = 0;
      break;
    case 4:
      if (b == 0xBA) {
        m->state = kMPEG_STATE_PACK;
        m->lastStartCode = b;
      } else if (b == 0xB8 || b == 0xB9 || (b >= 0xBB && b <= 0xEF)) {
        m->state = kMPEG_STATE_START_CODE;
        m->lastStartCode = b;
      } else {
        m->state = 0;
      }
      break;
    default:
      break;
  }
}

// Bounded by both buffers: the section's room and what data really holds from offset.
u32 _MPEG_DEMUX_PARSE_DATA_HANDLE_SECTIONS(MPEG_DEMUX *m, const u8 *data, u32 offset, u32 length) {
  if (!m) return 0;
  // A call fills at most one section; the caller advances by the answer and calls again. A failed
  // allocation answers 0 but keeps the count owed, so a later call tries again.
  if (m->remaining == 0 && !next_section(m)) return 0;
  if (m->state < kMPEG_STATE_SECTION_FIRST || m->state > kMPEG_STATE_SECTION_LAST) return 0;
  if (!m->section) {
    m->section = static_cast<u8 *>(MEM_NEW_PTR(m->sectionSize, kMEM_FLAG_ALLOC));
    if (!m->section) return 0;
    m->sectionAllocated = 1;
  }
  const u32 available = data && offset < length ? length - offset : 0;
  const u32 n = std::min(m->remaining, available);
  // The bytes already held set the target: with a section of 10 and 4 still owed, copying goes on
  // at byte 6.
  std::memcpy(m->section + (m->sectionSize - m->remaining), data + offset, n);
  m->remaining -= n;
  if (m->remaining == 0) section_complete(m);
  return n;
}

// Bits come highest first: four bits of 0xBA from bit 7 give 1011, or 11. Past the length zeros
// are read while the position moves on, so a marker test on a cut-off header fails.
u32 _MPEG_GET_BITS(u8 count, const u8 *data, u32 length, u32 *byte_position, u8 *bit_position) {
  if (!data) {
    *byte_position = 4;
    *bit_position = 7;
    return 0;
  }
  u32 v = 0;
  for (u8 i = 0; i < count; ++i) {
    const u32 bit = *byte_position < length ? (data[*byte_position] >> *bit_position) & 1u : 0u;
    v = (v << 1) | bit;
    if (*bit_position == 0) {
      *bit_position = 7;
      ++*byte_position;
    } else {
      --*bit_position;
    }
  }
  return v;
}

bool _MPEG_PARSE_PES_HEADER(MPEG_INFO *info, const u8 *data, u32 length) {
  if (!info || !data) return false;
  Bits b(data, length);
  const u32 kind = b.get(4);
  if ((kind & 0xC) == 0x4) {  // '01..': MPEG-2
    info->found |= kMPEG_FOUND_PACK;
    info->flags |= kMPEG_INFO_MPEG2;
    return true;
  }
  // Other values answer true without the found bit, so a caller has to look at found and not just
  // at the result.
  if (kind != 0x2) return true;
  // The MPEG-1 fields, 4 + 3 + 1 + 15 + 1 + 15 + 1 + 1 + 22 + 1 bits, are 8 bytes, and the start
  // code makes 12.
  if (length != 12) QX_CORE_ERROR(QXP("[MPEG] MPEG1 PES Incorrect Size"), -1, QXP(""));
  // Widened before the shift because 3 bits moved up by 30 need 33. info is written only after the
  // last marker, so a missing one leaves it as it was.
  u64 scr = u64(b.get(3)) << 30;
  if (!b.marker()) return false;
  scr |= u64(b.get(15)) << 15;
  if (!b.marker()) return false;
  scr |= b.get(15);
  if (!b.marker() || !b.marker()) return false;
  const u32 mux = b.get(22);
  if (!b.marker()) return false;
  info->scr = scr;
  info->muxRate = mux * 50;
  info->found |= kMPEG_FOUND_PACK;
  info->flags |= kMPEG_INFO_MPEG1;
  return true;
}

bool _MPEG_PARSE_SYSTEM_HEADER(MPEG_INFO *info, const u8 *data, u32 length) {
  if (!info || !data) return false;
  Bits b(data, length);
  b.get(16);  // header length
  if (!b.marker()) return false;
  // Fields are stored as they are read, so a marker missing further on leaves this one changed
  // without the found bit.
  info->rateBound = b.get(22) * 50;
  if (!b.marker()) return false;
  if (b.get(6)) info->flags |= kMPEG_INFO_AUDIO_BOUND;
  if (b.get(1)) info->flags |= kMPEG_INFO_FIXED;
  b.get(3);  // CSPS, audio lock, video lock
  if (!b.marker()) return false;
  if (b.get(5)) info->flags |= kMPEG_INFO_VIDEO_BOUND;
  b.get(8);
  // Eight bytes of fixed fields put the first entry at byte 12, and an entry takes 3 bytes, so a
  // length of 18 holds two. Among several streams of a kind the last one listed stays.
  while (b.byte < length) {
    const u8 id = u8(b.get(8));
    if (b.get(2) != 3) break;
    b.get(14);  // buffer bound scale and size
    if (is_video_stream(id)) info->videoStream = id;
    if (is_audio_stream(id)) info->audioStream = id;
  }
  info->found |= kMPEG_FOUND_SYSTEM;
  return true;
}
