// The DV kinds table and its look-ups.
#include "dv_kinds.h"

namespace {

// Holds one constant row per DV codec and answers look-ups by walking the rows from the top. A row
// is found by its codec, by its codec within one reader's list, or by what a frame's header says.
// Two further tests read the raw bytes of a frame's start, and dvcpro_header yields the fact that
// detect takes as its first argument. Nothing is written after start, so the row pointers handed
// out stay valid for the whole run.
constexpr u8 kALL_READERS = kMOVIES_DV_IN_TOOLBOX | kMOVIES_DV_IN_PARSED | kMOVIES_DV_IN_FRAMES;

// Two rules keep the look-ups unambiguous: each codec has one row, and among rows of one system no
// two share a signal type of 0 or more, nor are two marked consumer. The dv1n and dv1p rows have 0
// for size and time scale, so a caller must test these before dividing by them.
const MOVIES_DV_KIND kKINDS[] = {
    {.codec = FOURCC("dvc "), .lists = kALL_READERS, .family = kMOVIES_DV_FAMILY_25, .system50 = 0, .width = 720,
     .height = 480, .frameBytes = kDV_STD_FRAME_BYTES_60, .timeScale = 30000, .frameDuration = 1001, .signalType = 0,
     .consumer = 1, .name = "DV/DVCPRO - NTSC", .text = " DV25/DVCPRO NTSC"},
    {.codec = FOURCC("dvcp"), .lists = kALL_READERS, .family = kMOVIES_DV_FAMILY_25, .system50 = 1, .width = 720,
     .height = 576, .frameBytes = kDV_STD_FRAME_BYTES_50, .timeScale = 25, .frameDuration = 1, .signalType = -1,
     .consumer = 1, .name = "DV - PAL", .text = " DV25 PAL"},
    {.codec = FOURCC("dvpp"), .lists = kALL_READERS, .family = kMOVIES_DV_FAMILY_25, .system50 = 1, .width = 720,
     .height = 576, .frameBytes = kDV_STD_FRAME_BYTES_50, .timeScale = 25, .frameDuration = 1, .signalType = 0,
     .consumer = 0, .name = "DVCPRO - PAL", .text = " DVCPRO PAL"},
    {.codec = FOURCC("dv5n"), .lists = kALL_READERS, .family = kMOVIES_DV_FAMILY_50, .system50 = 0, .width = 720,
     .height = 480, .frameBytes = 2 * kDV_STD_FRAME_BYTES_60, .timeScale = 30000, .frameDuration = 1001,
     .signalType = 4, .consumer = 0, .name = "DVCPRO50 - NTSC", .text = " DVCPRO50 NTSC"},
    {.codec = FOURCC("dv5p"), .lists = kALL_READERS, .family = kMOVIES_DV_FAMILY_50, .system50 = 1, .width = 720,
     .height = 576, .frameBytes = 2 * kDV_STD_FRAME_BYTES_50, .timeScale = 25, .frameDuration = 1, .signalType = 4,
     .consumer = 0, .name = "DVCPRO50 - PAL", .text = " DVCPRO50 PAL"},
    {.codec = FOURCC("dvh5"), .lists = kALL_READERS, .family = kMOVIES_DV_FAMILY_HD, .system50 = 1, .width = 1920,
     .height = 1080, .frameBytes = 4 * kDV_STD_FRAME_BYTES_50, .timeScale = 25, .frameDuration = 1, .signalType = 20,
     .consumer = 0, .name = "DVCPRO HD 1080i50", .text = " 1080i50"},
    {.codec = FOURCC("dvh6"), .lists = kALL_READERS, .family = kMOVIES_DV_FAMILY_HD, .system50 = 0, .width = 1920,
     .height = 1080, .frameBytes = 4 * kDV_STD_FRAME_BYTES_60, .timeScale = 30000, .frameDuration = 1001,
     .signalType = 20, .consumer = 0, .name = "DVCPRO HD 1080i60", .text = " 1080i60"},
    // 720p50 is made and parsed, but no header reader tells it apart and no movie reader
    // takes its samples as DV frames.
    {.codec = FOURCC("dvhq"), .lists = kMOVIES_DV_IN_TOOLBOX | kMOVIES_DV_IN_PARSED, .family = kMOVIES_DV_FAMILY_HD,
     .system50 = 1, .width = 1280, .height = 720, .frameBytes = 2 * kDV_STD_FRAME_BYTES_50, .timeScale = 50,
     .frameDuration = 1, .signalType = -1, .consumer = 0, .name = "DVCPRO HD 720p50", .text = nullptr},
    {.codec = FOURCC("dvhp"), .lists = kALL_READERS, .family = kMOVIES_DV_FAMILY_HD, .system50 = 0, .width = 1280,
     .height = 720, .frameBytes = 2 * kDV_STD_FRAME_BYTES_60, .timeScale = 60000, .frameDuration = 1001,
     .signalType = 24, .consumer = 0, .name = "DVCPRO HD 720p60", .text = " 720p60"},
    // Avid's name for PAL DV: parsed as PAL DV, never made.
    {.codec = FOURCC("AVdv"), .lists = kMOVIES_DV_IN_PARSED | kMOVIES_DV_IN_FRAMES, .family = kMOVIES_DV_FAMILY_25,
     .system50 = 1, .width = 720, .height = 576, .frameBytes = kDV_STD_FRAME_BYTES_50, .timeScale = 25,
     .frameDuration = 1, .signalType = -1, .consumer = 0, .name = nullptr, .text = nullptr},
    {.codec = FOURCC("dv1n"), .lists = kMOVIES_DV_IN_FRAMES, .family = kMOVIES_DV_FAMILY_100, .system50 = 0,
     .width = 0, .height = 0, .frameBytes = 0, .timeScale = 0, .frameDuration = 0, .signalType = -1, .consumer = 0,
     .name = nullptr, .text = " DVCPRO100 NTSC"},
    {.codec = FOURCC("dv1p"), .lists = kMOVIES_DV_IN_FRAMES, .family = kMOVIES_DV_FAMILY_100, .system50 = 1,
     .width = 0, .height = 0, .frameBytes = 0, .timeScale = 0, .frameDuration = 0, .signalType = -1, .consumer = 0,
     .name = nullptr, .text = " DVCPRO100 PAL"},
};

}  // namespace

// Answers null for 'AVdv', 'dv1n' and 'dv1p' although they have rows, since those lack the toolbox
// bit.
const MOVIES_DV_KIND *MOVIES_DV_KIND_OF(OSType codec) { return dv_kinds::find_in(codec, kMOVIES_DV_IN_TOOLBOX); }

namespace dv_kinds {

const MOVIES_DV_KIND *find(OSType codec) {
  for (const MOVIES_DV_KIND &k : kKINDS)
    if (k.codec == codec) return &k;
  return nullptr;
}

// The list is tested as a mask, so several bits together accept a row that is in any of them. For
// example 'dvhq' has lists 0x3; asked with kMOVIES_DV_IN_FRAMES (0x4) the result is 0 and the
// answer null.
const MOVIES_DV_KIND *find_in(OSType codec, u8 list) {
  const MOVIES_DV_KIND *k = find(codec);
  return k && (k->lists & list) ? k : nullptr;
}

// The system must match in both cases. For a consumer header the signal type is ignored: 50 Hz
// gives 'dvcp', 60 Hz gives 'dvc '. For a DVCPRO header at 50 Hz, signal type 0 gives 'dvpp' and
// 20 gives 'dvh5'.
const MOVIES_DV_KIND *detect(bool dvcpro, bool hz50, s32 signal_type) {
  for (const MOVIES_DV_KIND &k : kKINDS) {
    if (bool(k.system50) != hz50) continue;
    // The test for 0 or more keeps rows marked -1 out of reach, even when the caller passes -1 as
    // the signal type.
    if (dvcpro ? k.signalType >= 0 && k.signalType == signal_type : k.consumer != 0) return &k;
  }
  return nullptr;
}

// For 'dvh6' this is 480000 / 120000 = 4, for 'dv5p' 288000 / 144000 = 2. A row with frameBytes 0
// gives 0 runs.
u32 runs(const MOVIES_DV_KIND &k) {
  return k.frameBytes / (k.system50 ? kDV_STD_FRAME_BYTES_50 : kDV_STD_FRAME_BYTES_60);
}

// Reads four bytes. The first must lie in 0x10..0x1F, the second in 0x00..0x07, the third must be
// 0, and the fourth must have bit 0x40 clear. So 1F 07 00 3F passes, while 1F 17 00 3F fails on
// its second byte, whose high half is the sequence number. Bit 0x80 of the fourth byte is not
// looked at, so both values pass.
bool header_block(const u8 *f) {
  return (f[0] & 0xE0) == 0 && (f[0] & 0x10) && (f[1] & 0xF0) == 0 && !(f[1] & 0x08) && f[2] == 0 && !(f[3] & 0x40);
}

// Needs at least seven readable bytes and does not check that they start a header block. Just the
// low three bits count: 0x79 & 7 is 1 and passes.
bool dvcpro_header(const u8 *f) {
  return (f[kDV_STD_AT_APT] & 7) == 1 && (f[kDV_STD_AT_APT + 1] & 7) == 1 && (f[kDV_STD_AT_APT + 2] & 7) == 1;
}

}  // namespace dv_kinds
