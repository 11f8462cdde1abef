// The DV kinds table: which kind a frame header names, which kinds each reader's list
// holds, and frame sizes that are whole runs of their system.
#include "dv_kinds.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string code_text(u32 c) {
  return std::string{char(c >> 24), char(c >> 16), char(c >> 8), char(c)};
}

// Packs four characters with the first in the highest byte, so "dvc " becomes 0x64766320;
// code_text undoes it. The cast to u8 keeps a negative char from spreading its sign bits.
u32 code(const char *s) { return u32(u8(s[0])) << 24 | u32(u8(s[1])) << 16 | u32(u8(s[2])) << 8 | u8(s[3]); }

// The loops below walk this list, so a new kind is covered only once its code is added here.
const char *const kEVERY_CODEC[] = {"dvc ", "dvcp", "dvpp", "dv5n", "dv5p", "dvh5",
                                    "dvh6", "dvhq", "dvhp", "AVdv", "dv1n", "dv1p"};

}  // namespace

TEST(DvKinds, AHeaderNamesTheKindOfItsSystemAndSignalType) {
  struct Case {
    bool dvcpro, hz50;
    s32 signal;
    const char *codec;  // null: no kind
  };
  // Without the dvcpro flag the signal type is ignored, so 0 and 20 both give "dvcp" at 50 Hz.
  // With it, system and signal decide together: signal 4 is "dv5n" at 60 Hz and "dv5p" at 50 Hz.
  const Case cases[] = {
      {false, false, 0, "dvc "}, {false, true, 0, "dvcp"}, {false, true, 20, "dvcp"},  // consumer: the system alone
      {true, false, 0, "dvc "},  {true, true, 0, "dvpp"},  {true, false, 4, "dv5n"},
      {true, true, 4, "dv5p"},   {true, true, 20, "dvh5"}, {true, false, 20, "dvh6"},
      {true, false, 24, "dvhp"}, {true, true, 24, nullptr},  // 720p50 is not told apart
      {true, true, 7, nullptr},  {true, false, -1, nullptr},
  };
  for (const Case &c : cases) {
    const MOVIES_DV_KIND *k = dv_kinds::detect(c.dvcpro, c.hz50, c.signal);
    SCOPED_TRACE(std::to_string(c.dvcpro) + " " + std::to_string(c.hz50) + " " + std::to_string(c.signal));
    if (!c.codec) {
      EXPECT_EQ(k, nullptr);
      continue;
    }
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(code_text(k->codec), c.codec);
    EXPECT_EQ(bool(k->system50), c.hz50);
  }
}

TEST(DvKinds, EachReadersListHoldsItsOwnKinds) {
  struct Case {
    u8 list;
    std::set<std::string> codecs;
  };
  const Case cases[] = {
      {kMOVIES_DV_IN_TOOLBOX, {"dvc ", "dvcp", "dvpp", "dv5n", "dv5p", "dvh5", "dvh6", "dvhq", "dvhp"}},
      {kMOVIES_DV_IN_PARSED, {"dvc ", "dvcp", "dvpp", "dv5n", "dv5p", "dvh5", "dvh6", "dvhq", "dvhp", "AVdv"}},
      {kMOVIES_DV_IN_FRAMES, {"dvc ", "dvcp", "dvpp", "dv5n", "dv5p", "dvh5", "dvh6", "dvhp", "AVdv", "dv1n", "dv1p"}},
  };
  for (const Case &c : cases) {
    // Collecting the hits into a set makes a kind too many fail as well as one missing.
    std::set<std::string> in;
    for (const char *s : kEVERY_CODEC)
      if (dv_kinds::find_in(code(s), c.list)) in.insert(s);
    EXPECT_EQ(in, c.codecs) << "list " << int(c.list);
  }
  // Compares the pointers, so a kind outside the toolbox list, such as "dv1n", must give null from
  // both.
  for (const char *s : kEVERY_CODEC)
    EXPECT_EQ(MOVIES_DV_KIND_OF(code(s)), dv_kinds::find_in(code(s), kMOVIES_DV_IN_TOOLBOX)) << s;
  EXPECT_EQ(dv_kinds::find(code("jpeg")), nullptr);
}

TEST(DvKinds, FrameSizesAreWholeRunsOfTheirOwnSystem) {
  for (const char *s : kEVERY_CODEC) {
    const MOVIES_DV_KIND *k = dv_kinds::find(code(s));
    ASSERT_NE(k, nullptr) << s;
    // A kind with no frame size in the table has nothing to measure, and its duration is not
    // compared either.
    if (!k->frameBytes) continue;
    const u32 run = k->system50 ? kDV_STD_FRAME_BYTES_50 : kDV_STD_FRAME_BYTES_60;
    EXPECT_EQ(k->frameBytes % run, 0u) << s;
    const u32 runs = dv_kinds::runs(*k);
    EXPECT_TRUE(runs == 1 || runs == 2 || runs == 4) << s << ": " << runs;
    EXPECT_LE(k->frameBytes, kDV_STD_LARGEST_FRAME_BYTES) << s;
    // The picture of a frame of its rate: 50 Hz kinds run at 25 or 50 frames a second.
    EXPECT_EQ(k->system50 != 0, k->frameDuration == 1) << s;
  }
}
