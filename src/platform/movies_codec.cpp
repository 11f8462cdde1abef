// Image compression ('rle ' through FFmpeg's encoder) and memory data references.
#include "movies_codec.h"

#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "av_libs.h"
#include "movies_desc.h"
#include "movies_internal.h"

namespace {

// Accepts a non-empty rectangle lying wholly inside the map's bounds, in the map's own
// coordinates. The size is written before the last checks, so w and h count only when the answer
// is true.
bool area_of(const PixMap *pm, const Rect *r, int *w, int *h) {
  if (!pm || !r || pm->pixelSize != 32 || !pm->baseAddr) return false;
  *w = r->right - r->left;
  *h = r->bottom - r->top;
  return *w > 0 && *h > 0 && r->left >= pm->bounds.left && r->top >= pm->bounds.top && r->right <= pm->bounds.right &&
         r->bottom <= pm->bounds.bottom;
}

// Decides both the pixel format given to the encoder and the bytes per pixel in the size bound;
// the two have to agree.
s16 depth_of(const PixMap *pm) { return pm->cmpCount == 4 ? 32 : 24; }

// The platform's pixels are A, R, G, B in memory, as FFmpeg's ARGB; RGB24 drops the A.
void fill_frame(const PixMap *pm, const Rect *r, AVFrame *f, bool alpha) {
  const int w = r->right - r->left, h = r->bottom - r->top;
  for (int y = 0; y < h; ++y) {
    // The rectangle is relative to the bounds, which need not start at zero: with bounds.left -10
    // and r->left 0 the copy starts 10 pixels, or 40 bytes, into the row.
    const u8 *src = pm->baseAddr + std::size_t(r->top - pm->bounds.top + y) * pm->rowBytes +
                    std::size_t(r->left - pm->bounds.left) * 4;
    // FFmpeg may pad its rows, so the step is its linesize and not the width in bytes.
    u8 *dst = f->data[0] + std::size_t(y) * std::size_t(f->linesize[0]);
    if (alpha) {
      std::memcpy(dst, src, std::size_t(w) * 4);
      continue;
    }
    for (int x = 0; x < w; ++x) std::memcpy(dst + 3 * x, src + 4 * x + 1, 3);
  }
}

// Owns the three FFmpeg objects, so every early return of CompressImage frees what was allocated
// so far. The free functions accept null members.
struct Encoder {
  AVCodecContext *ctx = nullptr;
  AVFrame *frame = nullptr;
  AVPacket *packet = nullptr;
  ~Encoder() {
    avcodec_free_context(&ctx);
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
};

}  // namespace

OSErr GetMaxCompressionSize(PixMapHandle src, const Rect *srcRect, s16, CodecQ, CodecType cType, CompressorComponent,
                            s32 *size) {
  if (cType != kMOVIES_CODEC_ANIMATION) return MOVIES_FAIL(noCodecErr, "no compressor for that codec type");
  int w = 0, h = 0;
  if (!size || !area_of(src, srcRect, &w, &h)) return MOVIES_FAIL(paramErr, "no 32-bit pixels to compress");
  // Every pixel as a literal, with a skip and a code per run of at most 126, and the header.
  const s64 bytes = s64(w) * h * (depth_of(src) / 8) + s64(h) * (2 + (w / 126 + 1) * 2) + 64;
  // For 640 by 480 at depth 32 the bound is 1228800 bytes of pixels, 480 * (2 + 6 * 2) = 6720 of
  // row overhead and 64 more, 1235584 in all. It is computed in 64 bits because the result has to
  // fit the signed 32-bit size.
  if (bytes > 0x7FFFFFFF) return MOVIES_FAIL(paramErr, "picture too large to compress");
  *size = s32(bytes);
  MOVIES_OK();
  return noErr;
}

OSErr CompressImage(PixMapHandle src, const Rect *srcRect, CodecQ quality, CodecType cType, ImageDescriptionHandle desc,
                    u8 *data) {
  s32 most = 0;
  // Also validates the codec type, the map and the rectangle, so src and srcRect may be
  // dereferenced from here on.
  if (OSErr err = GetMaxCompressionSize(src, srcRect, 0, quality, cType, bestFidelityCodec, &most)) return err;
  if (!desc || !data) return MOVIES_FAIL(paramErr, "no description or data to compress into");
  const int w = srcRect->right - srcRect->left, h = srcRect->bottom - srcRect->top;
  const bool alpha = depth_of(src) == 32;
  // Comes before the first avcodec call; the reason for a failed load becomes part of the error
  // text.
  if (std::string why; !AV_LOAD(&why)) return MOVIES_FAIL(noCodecErr, "no animation compressor: " + why);
  Encoder e;
  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_QTRLE);
  if (!codec || !(e.ctx = avcodec_alloc_context3(codec)) || !(e.frame = av_frame_alloc()) ||
      !(e.packet = av_packet_alloc()))
    return MOVIES_FAIL(noCodecErr, "the animation compressor is not available");
  e.ctx->width = w;
  e.ctx->height = h;
  e.ctx->pix_fmt = alpha ? AV_PIX_FMT_ARGB : AV_PIX_FMT_RGB24;
  // A video encoder needs a time base to open. One frame is encoded and its timing is not read, so
  // the rate does not affect the result.
  e.ctx->time_base = AVRational{1, 25};
  if (avcodec_open2(e.ctx, codec, nullptr) < 0) return MOVIES_FAIL(noCodecErr, "the animation compressor did not open");
  e.frame->format = e.ctx->pix_fmt;
  e.frame->width = w;
  e.frame->height = h;
  // Allocates from the format and size set just above, so those three must come first.
  if (av_frame_get_buffer(e.frame, 0) < 0) return MOVIES_FAIL(memFullErr, "no memory for the picture");
  fill_frame(src, srcRect, e.frame, alpha);
  // The null frame tells the encoder that no more input follows, so it gives out the packet even
  // if it would have waited for another frame.
  if (avcodec_send_frame(e.ctx, e.frame) < 0 || avcodec_send_frame(e.ctx, nullptr) < 0 ||
      avcodec_receive_packet(e.ctx, e.packet) < 0)
    return MOVIES_FAIL(ioErr, "the picture could not be compressed");
  // The caller's buffer is sized by the bound, so the packet is checked against it before any byte
  // of data is written.
  if (e.packet->size <= 0 || e.packet->size > most) return MOVIES_FAIL(ioErr, "compressed picture larger than promised");
  std::memcpy(data, e.packet->data, std::size_t(e.packet->size));
  ImageDescription d = MOVIES_MAKE_IMAGE_DESC(cType, s16(w), s16(h));
  d.depth = depth_of(src);
  d.dataSize = u32(e.packet->size);
  // The description is stored last; if that fails, data already holds the compressed picture but
  // the call still answers an error.
  if (OSErr err = MOVIES_IMAGE_DESC_ENCODE(d, desc)) return MOVIES_FAIL(err, "image description not stored");
  MOVIES_OK();
  return noErr;
}

OSErr MOVIES_NEW_POINTER_DATAREF(const void *data, u32 size, Handle *dataRef) {
  if (!data || !dataRef) return MOVIES_FAIL(paramErr, "no data for a memory reference");
  // Bytes 0 to 7 are the address and 8 to 11 the size, both in host order, so the reference means
  // something only inside this process. MOVIES_POINTER_DATAREF_BYTES reads the same layout.
  u8 raw[12];
  const u64 address = u64(reinterpret_cast<std::uintptr_t>(data));
  std::memcpy(raw, &address, 8);
  std::memcpy(raw + 8, &size, 4);
  if (PtrToHand(raw, dataRef, sizeof raw) != noErr) return MOVIES_FAIL(memFullErr, "no memory for a data reference");
  MOVIES_OK();
  return noErr;
}

bool MOVIES_POINTER_DATAREF_BYTES(const MOVIES_DATAREF &ref, const u8 **data, u32 *size) {
  // Another type or length leaves both outputs untouched.
  if (ref.type != PointerDataHandlerSubType || ref.data.size() != 12) return false;
  u64 address = 0;
  std::memcpy(&address, ref.data.data(), 8);
  std::memcpy(size, ref.data.data() + 8, 4);
  *data = reinterpret_cast<const u8 *>(std::uintptr_t(address));
  return *data != nullptr;
}

// ---- the picture of a frame ------------------------------------------------------------------

namespace {

// Picture data is big-endian: 0x02FF is stored as 02 FF.
void put16(std::vector<u8> &b, u16 v) { b.insert(b.end(), {u8(v >> 8), u8(v)}); }
void put_rect(std::vector<u8> &b, const Rect &r) {
  for (s16 v : {r.top, r.left, r.bottom, r.right}) put16(b, u16(v));
}

// A version 2 picture of the pixels: header, one unpacked DirectBitsRect, end.
std::vector<u8> direct_bits_picture(const PixMap &pm, s16 w, s16 h) {
  const Rect r{0, 0, h, w};
  std::vector<u8> b;
  put16(b, 0);  // the size field: too small for most pictures, and not read
  put_rect(b, r);
  for (u16 v : {0x0011, 0x02FF, 0x0C00}) put16(b, v);
  // The header opcode 0x0C00 is followed by 24 bytes of data, all left zero here.
  b.insert(b.end(), 24, 0);
  for (u16 v : {0x009A, 0x0000, 0x00FF}) put16(b, v);  // opcode, base address placeholder
  // The top bit marks a pixel map rather than a bitmap; the rest is the row length as written
  // below, without the source's padding. A width of 640 gives 2560, stored as 0x8A00.
  put16(b, u16(0x8000 | (4 * w)));
  put_rect(b, r);
  for (u16 v : {0, 1, 0, 0}) put16(b, v);                  // version, pack type 1 (unpacked), pack size
  for (u16 v : {72, 0, 72, 0, 16, 32, 3, 8}) put16(b, v);  // resolutions, direct pixels of 32 bits
  for (int i = 0; i < 6; ++i) put16(b, 0);                 // plane bytes, colour table, reserved
  // Source and destination rectangles are the same, so the picture plays back unscaled.
  put_rect(b, r);
  put_rect(b, r);
  put16(b, 0);  // copy mode
  for (s16 y = 0; y < h; ++y) {
    // Rows start at baseAddr, so the map's bounds must begin at 0, 0, as GetMoviePict makes them.
    // They are copied one by one because rowBytes may exceed 4 * w.
    const u8 *row = pm.baseAddr + std::size_t(y) * pm.rowBytes;
    b.insert(b.end(), row, row + std::size_t(w) * 4);
  }
  if (b.size() & 1) b.push_back(0);
  put16(b, 0x00FF);
  return b;
}

}  // namespace

ResHandle GetMoviePict(Movie movie, TimeValue time) {
  if (!movie) {
    MOVIES_FAIL(invalidMovie, "no movie");
    return nullptr;
  }
  // The movie's matrix is set to the identity just long enough to measure the natural box, then
  // put back before any return. The movie is changed meanwhile, so no other thread may use it
  // during the call.
  const MatrixRecord matrix = movie->matrix;
  SetIdentityMatrix(&movie->matrix);
  Rect box{};
  GetMovieBox(movie, &box);
  movie->matrix = matrix;
  const s16 w = s16(box.right - box.left), h = s16(box.bottom - box.top);
  if (w <= 0 || h <= 0) {
    MOVIES_FAIL(invalidMovie, "the movie has no picture");
    return nullptr;
  }
  GWorldPtr world = nullptr;
  const Rect bounds{0, 0, h, w};
  if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr || !world) {
    MOVIES_FAIL(memFullErr, "no memory for the movie's picture");
    return nullptr;
  }
  MOVIES_DRAW_AT(movie, time, world);
  // The pixels are copied out before the world that holds them is disposed of.
  const std::vector<u8> bytes = direct_bits_picture(world->pixmap, w, h);
  DisposeGWorld(world);
  auto *pic = new (std::nothrow) RES_HANDLE_REC{};
  u8 *data = pic ? new (std::nothrow) u8[bytes.size()] : nullptr;
  // Also covers a failed record, since data is then null too; deleting a null pic does nothing.
  if (!data) {
    delete pic;
    MOVIES_FAIL(memFullErr, "no memory for the movie's picture");
    return nullptr;
  }
  std::memcpy(data, bytes.data(), bytes.size());
  pic->data = data;
  pic->size = u32(bytes.size());
  pic->type = FOURCC("PICT");
  MOVIES_OK();
  return pic;
}

void KillPicture(ResHandle picture) {
  if (!picture) return;
  // Matches the separate allocations of record and bytes in GetMoviePict, so a handle allocated in
  // another way must not be passed here.
  delete[] picture->data;
  delete picture;
}
