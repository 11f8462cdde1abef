// Movie import of the toolbox stand-in: a file that holds no movie atom but is a WAV file or
// a raw DV stream opens as a movie made in memory whose media refer to the file itself
// (sample references into it, nothing copied), as the platform's movie import does.
//
// Model:
// - WAV (RIFF/WAVE, PCM or WAVE_FORMAT_EXTENSIBLE with the PCM subformat, 8, 16, 24 or 32 bits,
//   1 to 64 channels) gives one sound track: 8 bits as 'raw ' (offset binary), 16 bits at
//   rates a 16.16 rate holds as 'sowt', everything else as 'lpcm' version 2 little-endian.
// - A raw DV stream gives a video track of whole frames ('dvc ', 'dvcp', 'dvpp', 'dv5n', 'dv5p',
//   'dvh5', 'dvh6', 'dvhp' by the first frame's header and video source pack) in the frame's
//   own time scale, and, when the first frame's audio source pack names a sample rate, a 'dvca'
//   sound track whose samples are the same frames. A partial frame at the end is left out.
// - The imported movie's own file is the imported file: its self-references name it, a movie
//   saved elsewhere refers to it by alias, and it is never written into (movies_storage.cpp).
// - Everything read from the file is bounded: chunk walks stop after kMOVIES_WAV_MAX_CHUNKS,
//   sizes are checked against the file's size; a malformed or truncated file answers
//   badFileFormat with a text saying what is wrong.
//
// Any thread; the parsers keep no state.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "dv_kinds.h"
#include "movies.h"

constexpr u32 kMOVIES_WAV_MAX_CHUNKS = 1024;
// Bytes of a DV stream's first frame the header parse looks at (up to the audio source pack).
constexpr u32 kMOVIES_DV_HEAD_BYTES = kDV_STD_AT_AAUX_SOURCE + 5;

// Reads n bytes at an offset of the file; noErr only when all n were read.
using MOVIES_READ_AT = std::function<OSErr(u64 at, u8 *buf, u32 n)>;

struct MOVIES_WAV_INFO {
  u16 channels = 0;
  u16 bits = 0;        // per sample as stored (the container size)
  u16 blockAlign = 0;  // bytes of one sample frame
  u32 rate = 0;
  u32 channelMask = 0;  // WAVE_FORMAT_EXTENSIBLE's speaker bits (0: none given)
  u64 dataOffset = 0;
  u64 dataBytes = 0;  // whole sample frames only, within the file
};

struct MOVIES_DV_INFO {
  OSType codec = 0;
  u32 frameBytes = 0;
  u64 frames = 0;
  TimeScale timeScale = 0;
  TimeValue frameDuration = 0;
  u32 audioRate = 0;  // 0: the first frame names no audio
};

// noMovieFound when the file does not begin as a RIFF/WAVE file; badFileFormat for one that
// does but is malformed, truncated or not PCM.
OSErr MOVIES_PARSE_WAV_HEADER(const MOVIES_READ_AT &read, u64 fileSize, MOVIES_WAV_INFO *out);
// head: the file's first n bytes (at least kMOVIES_DV_HEAD_BYTES of them for a DV stream).
// noMovieFound when the first block is no DV header block; badFileFormat for a DV stream of
// an unknown kind or shorter than one frame.
OSErr MOVIES_PARSE_DV_HEADER(const u8 *head, std::size_t n, u64 fileSize, MOVIES_DV_INFO *out);

// The movie of a file without a movie atom (path: its real path). noMovieFound when it is of
// no format the import knows.
OSErr MOVIES_IMPORT_FILE(int fd, u64 fileSize, const std::string &path, s16 flags, Movie *out);
// The same from bytes in memory, the movie's file named by path (for the fuzzer and tests).
OSErr MOVIES_IMPORT_BYTES(const u8 *data, std::size_t size, const std::string &path, s16 flags, Movie *out);
