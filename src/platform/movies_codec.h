// Image compression of the movie toolbox stand-in: a picture of a pixel map compressed into
// one sample of a video media, memory data references, whose sample data lie in the caller's
// memory instead of a file, and the picture of a movie's frame.
//
// Model:
// - 'rle ' (QuickTime animation) is compressed by FFmpeg's encoder; a pixel map whose alpha
//   byte is meant to be read (cmpCount 4) is compressed at depth 32 with its alpha, any other
//   32-bit map at depth 24. Other codecs answer noCodecErr.
// - A memory data reference ('ptr ') holds the address and the size of the bytes. The media
//   reads them in place, every time a sample is read: the owner of the bytes keeps them alive
//   and unmoved while any media refers to them.
//
// Threads: any thread, one pixel map and one media at a time.
#pragma once

#include "gfx.h"
#include "movies.h"
#include "res.h"

enum : OSType {
  kMOVIES_CODEC_ANIMATION = FOURCC("rle "),
  PointerDataHandlerSubType = FOURCC("ptr "),
};
enum : OSErr { noCodecErr = -8961 };

using CodecType = OSType;
using CodecQ = u32;
constexpr CodecQ codecLosslessQuality = 0x400;
// A codec choice: the best-fidelity codec of the type is the only one there is.
using CompressorComponent = std::intptr_t;
constexpr CompressorComponent bestFidelityCodec = -2;

// The most bytes CompressImage can write for srcRect of src.
OSErr GetMaxCompressionSize(PixMapHandle src, const Rect *srcRect, s16 colorDepth, CodecQ quality, CodecType cType,
                            CompressorComponent codec, s32 *size);
// Compresses srcRect of src into data (at least GetMaxCompressionSize bytes) and fills desc
// with its image description, whose dataSize is the bytes written.
OSErr CompressImage(PixMapHandle src, const Rect *srcRect, CodecQ quality, CodecType cType,
                    ImageDescriptionHandle desc, u8 *data);

// A memory data reference to size bytes at data: a handle the caller disposes of.
OSErr MOVIES_NEW_POINTER_DATAREF(const void *data, u32 size, Handle *dataRef);

// The movie's frame at time (movie time) as a version 2 picture of its natural box: one
// direct-bits opcode of 32-bit pixels, as the picture player draws them. Null when the movie
// has no box or no memory is left. The caller disposes of it with KillPicture.
ResHandle GetMoviePict(Movie movie, TimeValue time);
void KillPicture(ResHandle picture);
