// Translated frames: the frame made ahead by the description, the made reads on the worker.
#include "dff_translated.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "mpeg_av.h"
#include "qx_date.h"
#include "qx_dirs.h"
#include "qx_mem.h"

struct DFF_TRANSLATED {
  MPEG_AV *av;
  u8 *frame;       // the next frame, already made: the first one is made by the description
  u64 frameAt;     // which frame it is; ~0: none
  u32 frameBytes;
  u32 variant;     // the DV subformat made
  u8 pal;          // the source's system
};

namespace {

// Frame n into out: the one made ahead when it is that one, else the translation goes there.
bool make_frame(DFF_TRANSLATED *t, u64 n, u8 *out) {
  if (t->frameAt == n) {
    std::memcpy(out, t->frame, t->frameBytes);
    t->frameAt = ~u64(0);
    return true;
  }
  if (MPEG_AV_POSITION(t->av) != n && !MPEG_AV_SKIP_TO(t->av, n)) return false;
  return MPEG_AV_NEXT_FRAME(t->av, out);
}

// A read's frames, from frame `first` on, made on the file's worker.
s32 make_frames(void *user, void *buffer, u64 count, u64 first, u64 *done) {
  auto *t = static_cast<DFF_TRANSLATED *>(user);
  u8 *out = static_cast<u8 *>(buffer);
  for (u64 at = 0; at + t->frameBytes <= count; at += t->frameBytes, ++first) {
    if (!make_frame(t, first, out + at)) return kQX_FSFILE_OWN_FAILURE;
    *done += t->frameBytes;
  }
  return 0;
}

// The first frame made and described: the description of the frames read, with the source's
// count of pictures, its frame rate and its sound (48 kHz stereo once translated).
bool describe_frames(DFF_FILE *d, DFF_TRANSLATED *t, const MPEG_AV_FACTS &facts) {
  MEM_DISPOSE_PTR(&t->frame);
  t->frameBytes = facts.frameBytes;
  t->variant = facts.subformat;
  t->pal = facts.pal;
  t->frame = static_cast<u8 *>(MEM_NEW_PTR(facts.frameBytes, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  t->frameAt = ~u64(0);
  DEF_DATADESCRIPTION desc;
  DEF_DATADESCRIPTION_CLEAR(&desc);
  if (!t->frame || !MPEG_AV_NEXT_FRAME(t->av, t->frame) ||
      !DV_STD_FRAME2DATADESCRIPTION(t->frame, facts.frameBytes, &desc) || desc.frameBytes != facts.frameBytes)
    return false;
  t->frameAt = 0;
  d->desc = desc;
  d->desc.frames = facts.frames;
  d->desc.totalBytes = facts.frames * facts.frameBytes;
  QXD_MAKE_FROM_FRAMES(&d->desc.duration, u32(std::min<u64>(facts.frames, 0xFFFFFFFFu)));
  d->translated = 1;
  return true;
}

}  // namespace

DFF_TRANSLATED *_DFF_TRANSLATED_OPEN(DFF_FILE *d, u32 subformat) {
  std::string path;
  if (!d || !FT_SPEC_TO_UNIX_PATH(&d->spec, path)) return nullptr;
  auto *t = mem_new_cleared<DFF_TRANSLATED>();
  if (!t) return nullptr;
  MPEG_AV_FACTS facts{};
  const DEF_DATADESCRIPTION before = d->desc;
  t->av = MPEG_AV_OPEN(path.c_str(), subformat, &facts);
  if (t->av && describe_frames(d, t, facts)) return t;
  d->desc = before;
  _DFF_TRANSLATED_CLOSE(&t);
  return nullptr;
}

void _DFF_TRANSLATED_CLOSE(DFF_TRANSLATED **t) {
  if (!t || !*t) return;
  MPEG_AV_CLOSE(&(*t)->av);
  MEM_DISPOSE_PTR(&(*t)->frame);
  MEM_DISPOSE_PTR(t);
}

bool _DFF_TRANSLATED_SET_VARIANT(DFF_FILE *d, DFF_TRANSLATED **t, u32 subformat) {
  if (!d || !t || !*t) return false;
  if (MPEG_AV_VARIANT_FOR(subformat, (*t)->pal) == (*t)->variant) return true;
  MPEG_AV_FACTS facts{};
  if (MPEG_AV_SET_VARIANT((*t)->av, subformat, &facts) && describe_frames(d, *t, facts)) return true;
  _DFF_TRANSLATED_CLOSE(t);
  d->desc.frames = 0;
  return false;
}

u32 _DFF_TRANSLATED_VARIANT(const DFF_TRANSLATED *t) { return t ? t->variant : 0; }

bool _DFF_TRANSLATED_READ(DFF_FILE *d, DFF_TRANSLATED *t, u64 first, u64 count) {
  if (!d || !t || !d->file) return false;
  const u64 frame = t->frameBytes;
  if (count == 0 || first >= d->desc.frames || count > d->desc.frames - first || count > 0xFFFFFFF0u / frame)
    return false;
  return _DFF_QUEUE_POOLED_READ(d, count * frame, first, 0, nullptr, make_frames, t);
}
