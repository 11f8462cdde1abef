// Block codecs of QX_MEM: the keyless byte scrambler, the 'RLEC' run-length container and the
// 'hUFf' Huffman container. The container formats and the scrambled form travel between
// programs (packets, database files), so they are fixed to the bit.
//
// The scrambler hides bytes from a casual look and nothing more: it has no key, anyone can
// undo it. Never rely on it to protect data.
//
// All coders are reentrant and may run on any thread.
#pragma once

#include "qx_types.h"

// Result codes of the four coders.
enum : s32 {
  kMEM_CODEC_FAILED = 0,     // no memory; for decoders also a null container or size 0
  kMEM_CODEC_DONE = 1,       // done
  kMEM_CODEC_NOT_DONE = 2,   // encoders: no gain, null source, input too short;
                             // decoders: not a container of this kind
  kMEM_CODEC_MALFORMED = 3,  // decoders: the container does not add up
};

constexpr s32 kMEM_ERR_RLE_FORMAT = -2995;

constexpr u32 kMEM_RLE_MAGIC = 0x524C4543;  // 'RLEC', stored big-endian
constexpr u32 kMEM_HUF_MAGIC = 0x68554666;  // 'hUFf' read as a number, stored little-endian
constexpr u32 kMEM_RLE_HEADER_SIZE = 12;

// Largest output a decoder produces (the output length is an s32). Containers that claim more
// are malformed.
constexpr u32 kMEM_CODEC_MAX_OUTPUT = 0x7FFFFFFF;

// Scrambles / unscrambles length bytes in place. Blocks shorter than 2 bytes (or a null
// block, or a negative length) are left as they are. "abc" scrambles to 03 01 60.
void MEM_SCRAMBLE(void *block, s32 length);
void MEM_UNSCRAMBLE(void *block, s32 length);

// Run-length encodes length bytes. On 1 *container is a new pointer block (MEM_NEW_PTR) owned
// by the caller and *container_length (when given) its size; otherwise *container is null and
// the length 0. Inputs below 20 bytes, and inputs that would not shrink, give 2.
s32 MEM_RLE_ENCODE(const void *source, u32 length, void **container, u32 *container_length);

// Decodes an 'RLEC' container of size bytes (the container is not changed). With *output null
// a new pointer block of the uncompressed length is allocated and handed to the caller;
// otherwise *output must be a pointer block (MEM_NEW_PTR) and its size bounds the output: a
// container that claims more gives 3 and the block is left as it is. *output_length (when
// given) receives the uncompressed length, 0 on failure. A malformed container is reported
// ("MEM_RLE Parsing Error, out of sequence...", -2995) and gives 3; a block allocated here is
// then freed and *output cleared. A block that is not an 'RLEC' container gives 2 (a block
// of the caller's is kept, otherwise *output stays null).
s32 MEM_RLE_DECODE(const void *container, u32 size, void **output, s32 *output_length);

// The same into a plain buffer of capacity bytes (no allocation). Answers as MEM_RLE_DECODE;
// 3 also when the uncompressed length exceeds capacity. output may be null only when
// capacity is 0.
s32 MEM_RLE_DECODE_INTO(const void *container, u32 size, void *output, u32 capacity, s32 *output_length);

// Huffman encodes length bytes into a 'hUFf' container; answers as MEM_RLE_ENCODE (2 when the
// container would not be smaller, for an empty or null source, for a block of zero bytes
// only, and when the stream's last 32-bit word would hold 9 to 31 bits, whose size measure
// of 4 bytes per full word plus 1 would not match the byte count). The container length is
// the byte count of the bit stream.
s32 MEM_HUF_ENCODE(const void *source, u32 length, void **container, u32 *container_length);

// Decodes a 'hUFf' container of size bytes. The output is always a new pointer block of the
// uncompressed length, stored to *output (null on any failure); *output_length (when given)
// receives the uncompressed length, 0 on failure. 2 when the block is not a 'hUFf' container,
// 3 when it is malformed (nothing is reported), 0 for a null container, an uncompressed
// length of 0, or no memory.
s32 MEM_HUF_DECODE(const void *container, u32 size, void **output, s32 *output_length);
