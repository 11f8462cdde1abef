// Lookups of data formats, subformats and time modes, first rows winning.
#include "def_dataformats.h"

#include <gtest/gtest.h>

#include <string>

#include "counted.h"

namespace {

using vexa_test::Str;

TEST(DataFormats, DataFormatsByKey) {
  struct Case {
    u32 key;
    bool found;
    u32 mediaClass, index;
    const char *name;
  };
  // The index does not identify a row: mpgi and mpeg differ in name and class yet share 5. A key
  // that is not found gives 0, 0 and Unknown.
  const Case cases[] = {
      {FOURCC("dv25"), true, kDEF_CLASS_MUXED, 6, "DV"},
      {FOURCC("mpgi"), true, kDEF_CLASS_VIDEO, 5, "IMX"},
      {FOURCC("mpeg"), true, kDEF_CLASS_MUXED, 5, "MPEG"},
      {FOURCC("????"), true, kDEF_CLASS_MUXED, 12, "Anything"},
      {FOURCC("dftc"), true, kDEF_CLASS_TIME, 13, "Extended Timecode"},
      {FOURCC("radi"), true, kDEF_CLASS_AUDIO, 3, "Uncompressed Audio"},
      {0, false, 0, 0, "Unknown"},
      {FOURCC("zzzz"), false, 0, 0, "Unknown"},
  };
  for (const Case &c : cases) {
    // Starting at 99 shows that a miss really writes its zeros.
    u32 cls = 99, index = 99;
    Str255 name;
    EXPECT_EQ(DEF_DATAFORMATS_TYPE2NAME(c.key, &cls, name), c.found);
    EXPECT_EQ(cls, c.mediaClass);
    EXPECT_EQ(Str(name), c.name);
    EXPECT_EQ(DEF_DATAFORMATS_TYPE2IDX(c.key, &index), c.found);
    EXPECT_EQ(index, c.index);
  }
  // The class and the name may be null when only the answer matters.
  EXPECT_TRUE(DEF_DATAFORMATS_TYPE2NAME(FOURCC("dv25"), nullptr, nullptr));
}

TEST(DataFormats, SubformatsByKey) {
  struct Case {
    u32 key;
    bool found;
    u32 dataFormat, mediaClass;
    const char *name;
  };
  // A subformat also tells the data format and media class it belongs to. AIFF has no row here, so
  // its outputs are reset like those of an unknown data format.
  const Case cases[] = {
      {FOURCC("dp55"), true, kDEF_DF_DV, kDEF_CLASS_MUXED, "DVCPRO50 PAL"},
      {FOURCC("sd6l"), true, kDEF_DF_DV, kDEF_CLASS_MUXED, "Long Play NTSC"},
      {FOURCC("mg2v"), true, kDEF_DF_MPEG, kDEF_CLASS_MUXED, "MPEG2 Video"},
      {FOURCC("qxgd"), true, kDEF_DF_VIDEO, kDEF_CLASS_VIDEO, "Pixels"},
      {FOURCC("AIFF"), false, 0, 0, "Unknown"},
  };
  for (const Case &c : cases) {
    u32 df = 99, cls = 99;
    Str255 name;
    EXPECT_EQ(DEF_DATAFORMATS_SUBTYPE2NAME(c.key, &df, &cls, name), c.found);
    EXPECT_EQ(df, c.dataFormat);
    EXPECT_EQ(cls, c.mediaClass);
    EXPECT_EQ(Str(name), c.name);
  }
}

TEST(DataFormats, TimeModesGiveTheirTimeBase) {
  struct Case {
    s32 mode;
    const char *name;
    s16 base;
    s32 scale, duration;
  };
  // Scale over duration is the frame rate: 30000 / 1001 is 29.97, 2398 / 100 is 23.98. The base
  // equals the mode except for 8, which gives the same as 3, and 20, which gives 255.
  const Case cases[] = {
      {8, "NTSC DF", 3, 30000, 1001},  {3, "NTSC DF", 3, 30000, 1001},       {20, "Film-1", 255, 2398, 100},
      {0, "Film-2", 0, 24, 1},         {1, "PAL", 1, 25, 1},                 {2, "NTSC NDF", 2, 30, 1},
      {7, "PAL Progressive", 7, 50, 1}, {5, "NTSC Progressive DF", 5, 60000, 2002},
      {6, "NTSC Progressive NDF", 6, 60, 1},
  };
  for (const Case &c : cases) {
    Str255 name;
    s16 base = 0;
    s32 scale = 0, duration = 0;
    ASSERT_TRUE(DEF_DATAFORMATS_TIMEBASE_INFO(c.mode, name, &base, &scale, &duration)) << c.mode;
    EXPECT_EQ(Str(name), c.name);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(scale, c.scale);
    EXPECT_EQ(duration, c.duration);
  }
  // Mode 4 has no entry. Unlike the key lookups above, which reset their outputs on a miss, this
  // one leaves them alone, so a caller has to check the result before using them. Scale and
  // duration may be null.
  Str255 name;
  name[0] = 1;
  name[1] = 'x';
  s16 base = 42;
  EXPECT_FALSE(DEF_DATAFORMATS_TIMEBASE_INFO(4, name, &base, nullptr, nullptr));
  EXPECT_EQ(Str(name), "x") << "outputs untouched";
  EXPECT_EQ(base, 42);
}

}  // namespace
