// The MPEG demultiplexer: an object a parser feeds, reporting what it finds (pack and system
// headers, packets by stream kind, collected sections) to its callback; with the byte-level
// parsers of MPEG-1 and MPEG-2 program streams (ISO/IEC 11172-1, 13818-1): a bit reader,
// the pack and system header parsers into MPEG_INFO, the start-code scanner and the section
// collector.
//
// Threads: the main thread (the list of live demultiplexers is not locked). The parsers are
// reentrant and never read past the length they are given.
#pragma once

#include "qx_mem.h"
#include "qx_types.h"

struct MPEG_DEMUX;
using MPEG_DEMUX_PROC = s32 (*)(MPEG_DEMUX *demux, s32 message, u8 index, u32 length, u8 *data, u32 reserved,
                                void *user_data);

enum : s32 {
  kMPEG_DEMUX_MESS_NEW = 0,
  kMPEG_DEMUX_MESS_KILL = 1,
  kMPEG_DEMUX_MESS_FOUND_PACK_HEADER = 4,    // length, data from the start code
  kMPEG_DEMUX_MESS_FOUND_SYSTEM_HEADER = 5,  // length, data
  kMPEG_DEMUX_MESS_FOUND_RESERVED_STREAM = 8,
  kMPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM1 = 9,
  kMPEG_DEMUX_MESS_FOUND_PRIVATE_STREAM2 = 10,
  kMPEG_DEMUX_MESS_FOUND_PADDING_STREAM = 11,
  kMPEG_DEMUX_MESS_FOUND_AUDIO_STREAM = 12,
  kMPEG_DEMUX_MESS_FOUND_VIDEO_STREAM = 13,
  kMPEG_DEMUX_MESS_FOUND_UNKNOWN_STREAM_ID = 14,
  kMPEG_DEMUX_MESS_SECTION_FIRST = 17,  // index 0, length, data
  kMPEG_DEMUX_MESS_SECTION = 18,        // index 1-4
  kMPEG_DEMUX_MESS_SECTION_LAST = 19,   // index 0
};
// A callback's answer to 17-19 that lets the collector free the section buffer.
constexpr s32 kMPEG_DEMUX_FREE_SECTION = 1;

// Parser states of the scanner and the collector.
enum : s32 {
  kMPEG_STATE_SCAN = 0,
  kMPEG_STATE_PACK = 5,         // after 00 00 01 BA
  kMPEG_STATE_START_CODE = 7,   // after another start code
  kMPEG_STATE_MARKER_TEXT = 10, // inside a 16-byte marker text
  kMPEG_STATE_SECTION_TAIL = 14,
  kMPEG_STATE_SECTION_FIRST = 18,
  kMPEG_STATE_SECTION_LAST = 23,
};

struct MPEG_DEMUX {
  MEM_LLD links;
  void *userPointer;
  MPEG_DEMUX_PROC callback;
  void *userData;
  s32 state;
  u32 sectionSize;
  u32 remaining;
  u8 lastStartCode;
  u8 *section;
  u32 sectionLengths[5];
  u8 sectionAllocated;
};

extern MPEG_DEMUX *gMPEG_DEMUX;

// Flags and found bits of MPEG_INFO.
enum : u32 {
  kMPEG_INFO_MPEG1 = 0x1,
  kMPEG_INFO_MPEG2 = 0x2,
  kMPEG_INFO_FIXED = 0x4,
  kMPEG_INFO_AUDIO_BOUND = 0x8,
  kMPEG_INFO_VIDEO_BOUND = 0x10,
  kMPEG_FOUND_PACK = 0x1,
  kMPEG_FOUND_SYSTEM = 0x2,
};

struct MPEG_INFO {
  u32 flags;
  u32 found;
  u64 scr;        // 33 bits
  u32 muxRate;    // bytes per second
  u32 rateBound;  // bytes per second
  u8 videoStream;
  u8 audioStream;
};
constexpr u32 kMPEG_INFO_SIZE = 28;

MPEG_DEMUX *MPEG_DEMUX_NEW(MPEG_DEMUX_PROC callback, void *user_data, void *user_pointer);
void MPEG_DEMUX_KILL(MPEG_DEMUX *demux);
s32 _MPEG_DEMUX_SEND_MESSAGE(MPEG_DEMUX *demux, s32 message, u8 index, u32 length, u8 *data, u32 reserved);
void _MPEG_DEMUX_PARSE_DATA_HANDLE_PROGRAM_STREAM(MPEG_DEMUX *demux, u8 byte);
// Takes bytes of the current section from data + offset (data holds length bytes); answers
// the bytes taken.
u32 _MPEG_DEMUX_PARSE_DATA_HANDLE_SECTIONS(MPEG_DEMUX *demux, const u8 *data, u32 offset, u32 length);
// No data: resets the position to byte 4, bit 7 (behind a start code) and answers 0.
u32 _MPEG_GET_BITS(u8 count, const u8 *data, u32 length, u32 *byte_position, u8 *bit_position);
bool _MPEG_PARSE_PES_HEADER(MPEG_INFO *info, const u8 *data, u32 length);
bool _MPEG_PARSE_SYSTEM_HEADER(MPEG_INFO *info, const u8 *data, u32 length);
