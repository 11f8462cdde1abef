// The MPEG translation's frames asked for in any order: each frame given is the one a reading
// from the start in order gives at that place, whether the frames before it were made, passed
// over or made again from the start, up to the last frame.
// ctest-label: tsan
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_fixtures.h"
#include "mpeg_av.h"

namespace {

namespace fs = std::filesystem;

// A PAL MPEG-2 program stream at the DV frame's size, so its pictures go to the encoder as
// they are decoded.
fs::path pal_source(int frames) {
  const fs::path p = media_test::fixture_dir() / ("pal_full_" + std::to_string(frames) + ".mpg");
  const bool made = media_test::make_once(
      p, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25", "-f", "lavfi", "-i",
          media_test::audio_source(48000), "-frames:v", std::to_string(frames), "-t", "2", "-c:v", "mpeg2video",
          "-b:v", "8M", "-c:a", "mp2", "-ac", "2", "-f", "mpeg", "-y"});
  return made ? p : fs::path();
}

// Every frame, read from the start in order.
std::vector<std::vector<u8>> in_order(const fs::path &p, u64 *count) {
  MPEG_AV_FACTS facts{};
  MPEG_AV *av = MPEG_AV_OPEN(p.c_str(), 0, &facts);
  std::vector<std::vector<u8>> frames;
  if (!av) return frames;
  *count = facts.frames;
  std::vector<u8> f(facts.frameBytes);
  while (MPEG_AV_NEXT_FRAME(av, f.data())) frames.push_back(f);
  MPEG_AV_CLOSE(&av);
  return frames;
}

TEST(MpegAv, TheFrameAskedForIsTheOneAReadingInOrderGivesThere) {
  MOVIES_NEED_TOOLS();
  constexpr int kFRAMES = 40;
  const fs::path p = pal_source(kFRAMES);
  ASSERT_FALSE(p.empty());
  u64 count = 0;
  const std::vector<std::vector<u8>> want = in_order(p, &count);
  ASSERT_EQ(count, u64(kFRAMES));
  ASSERT_EQ(want.size(), count) << "a reading in order gives every frame";

  struct Step {
    const char *what;
    int skipTo;  // -1: no skip, the next frame
    int reads;
  };
  const Step steps[] = {
      {"the first frames in order", -1, 3},
      {"a skip of two", 5, 2},
      {"a skip past every picture in the encoder", 20, 2},
      {"back to an earlier frame", 4, 3},
      {"the next one again after a skip of none", 7, 1},
      {"on to the end", 30, 10},
  };
  MPEG_AV_FACTS facts{};
  MPEG_AV *av = MPEG_AV_OPEN(p.c_str(), 0, &facts);
  ASSERT_NE(av, nullptr);
  std::vector<u8> got(facts.frameBytes);
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    if (s.skipTo >= 0) { ASSERT_TRUE(MPEG_AV_SKIP_TO(av, u64(s.skipTo))); }
    for (int k = 0; k < s.reads; ++k) {
      const u64 at = MPEG_AV_POSITION(av);
      ASSERT_TRUE(MPEG_AV_NEXT_FRAME(av, got.data())) << "frame " << at;
      EXPECT_TRUE(got == want[at]) << "frame " << at << " is the one read in order";
    }
  }
  EXPECT_EQ(MPEG_AV_POSITION(av), count);
  EXPECT_FALSE(MPEG_AV_NEXT_FRAME(av, got.data())) << "nothing past the last frame";
  MPEG_AV_CLOSE(&av);
}

}  // namespace
