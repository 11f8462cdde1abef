// Movie toolbox basics: the per-thread movie error, matrices, time conversions and the raw
// I/O helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "movies_internal.h"
#include "test_support.h"

using vexa_test::TempDir;

namespace {

// Calls the toolbox functions directly, mostly through tables that pair an input with the exact
// result wanted. The tests share no state of their own; the thread's movie error is set, read and
// cleared within the first one. Rectangles are compared as text in the order
// left,top-right,bottom, while a Rect initialiser is top, left, bottom, right: {10, 20, 30, 60}
// prints as "20,10-60,30".
std::string rect_text(const Rect &r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

}  // namespace

TEST(MovieBase, ErrorsBelongToTheirThread) {
  MOVIES_FAIL(invalidMovie, "no movie");
  EXPECT_EQ(GetMoviesError(), invalidMovie);
  // The starting values differ from the expected ones, so they show if the thread did not write
  // its results.
  OSErr other = -1;
  std::string otherText = "?";
  // The thread writes into this function's locals, so it must be joined before they are read.
  std::thread([&] {
    other = GetMoviesError();
    otherText = MOVIES_GET_ERROR_TEXT();
  }).join();
  EXPECT_EQ(other, noErr);
  EXPECT_EQ(otherText, "");
  // "Worked, but": the error changes, the text of the failure stays.
  MOVIES_SET_ERROR_ONLY(couldNotResolveDataRef);
  EXPECT_EQ(GetMoviesError(), couldNotResolveDataRef);
  EXPECT_EQ(MOVIES_GET_ERROR_TEXT(), "no movie");
  MOVIES_OK();
  EXPECT_EQ(GetMoviesError(), noErr);
  EXPECT_EQ(MOVIES_GET_ERROR_TEXT(), "");
}

TEST(MovieBase, MatricesMoveAndScaleRects) {
  struct Case {
    const char *name;
    void (*make)(MatrixRecord *m);
    Rect in;
    const char *want;
  };
  // Scaling about a point keeps that point fixed. Halving about (100, 100) takes x = 0 to 50 and x
  // = 200 to 150, while y = 100 stays.
  const std::vector<Case> cases{
      {"identity", [](MatrixRecord *m) { SetIdentityMatrix(m); }, {10, 20, 30, 60}, "20,10-60,30"},
      {"translated", [](MatrixRecord *m) { SetIdentityMatrix(m); TranslateMatrix(m, 5 << 16, -3 << 16); },
       {10, 20, 30, 60}, "25,7-65,27"},
      {"doubled about the origin", [](MatrixRecord *m) { SetIdentityMatrix(m); ScaleMatrix(m, 2 << 16, 2 << 16, 0, 0); },
       {10, 20, 30, 60}, "40,20-120,60"},
      {"halved about (100, 100)",
       [](MatrixRecord *m) { SetIdentityMatrix(m); ScaleMatrix(m, 0x8000, 0x8000, 100 << 16, 100 << 16); },
       {0, 0, 100, 200}, "50,50-150,100"},
      {"one rect onto another",
       [](MatrixRecord *m) {
         // Both sides halve, 720 to 360 and 576 to 288, and the origin moves to (20, 10).
         Rect src{0, 0, 576, 720}, dst{10, 20, 298, 380};
         RectMatrix(m, &src, &dst);
       },
       {0, 0, 576, 720}, "20,10-380,298"},
      {"an empty source rect leaves the identity",
       [](MatrixRecord *m) {
         // Top and bottom are both 5, so there is no height from which to work out a vertical
         // scale.
         Rect src{5, 5, 5, 9}, dst{0, 0, 100, 100};
         RectMatrix(m, &src, &dst);
       },
       {1, 2, 3, 4}, "2,1-4,3"},
      {"clamped to 16 bits", [](MatrixRecord *m) { SetIdentityMatrix(m); ScaleMatrix(m, 100 << 16, 1 << 16, 0, 0); },
       {0, 0, 10, 30000}, "0,0-32767,10"},
  };
  for (const Case &c : cases) {
    MatrixRecord m;
    c.make(&m);
    Rect r = c.in;
    // The rect is changed in place. In the clamped case the right edge would be 30000 * 100 =
    // 3000000, so it stops at 32767.
    TransformRect(&m, &r);
    EXPECT_EQ(rect_text(r), c.want) << c.name;
  }
}

TEST(MovieBase, TimesRescaleRoundedAndSaturated) {
  struct Case {
    s64 value, from, to, want;
  };
  // The result is value * to / from. In the last row the doubled value does not fit in 64 bits, so
  // the result stays at the limit.
  const std::vector<Case> cases{
      {25, 25, 600, 600},       {1, 3, 2, 1},  // 0.67 rounds up
      {1, 4, 2, 1},             {-1, 4, 2, -1},  // halves away from zero
      {1, 5, 2, 0},             {7, 600, 600, 7},
      {5, 0, 600, 0},           {5, 600, -1, 0},  // no scale: 0
      {INT64_MAX, 1, 2, INT64_MAX}, {INT64_MIN, 1, 2, INT64_MIN},
  };
  for (const Case &c : cases)
    EXPECT_EQ(MOVIES_RESCALE(c.value, c.from, c.to), c.want) << c.value << " " << c.from << "->" << c.to;
  EXPECT_EQ(MOVIES_CLAMP_TV(s64(1) << 40), 0x7FFFFFFF);
  // The lowest 32-bit value is written as a subtraction because 0x80000000 would be an unsigned
  // literal.
  EXPECT_EQ(MOVIES_CLAMP_TV(-(s64(1) << 40)), -0x7FFFFFFF - 1);
  EXPECT_EQ(MOVIES_CLAMP_TV(-5), -5);
  TimeRecord tr{50, 25, nullptr};
  ConvertTimeScale(&tr, 600);
  EXPECT_EQ(tr.value, 1200);
  EXPECT_EQ(tr.scale, 600);
  ConvertTimeScale(&tr, 0);  // refused: unchanged
  EXPECT_EQ(tr.scale, 600);
}

TEST(MovieBase, RawIoMovesEveryByteAndStopsAtTheEnd) {
  TempDir dir;
  const std::string p = (dir / "raw").string();
  const int fd = ::open(p.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::string data = "0123456789";
  // Writing at offset 100 of an empty file makes it 110 bytes long, so a read of 10 at 105 meets
  // the end.
  ASSERT_EQ(MOVIES_PWRITE(fd, data.data(), data.size(), 100), noErr);
  char back[10] = {};
  ASSERT_EQ(MOVIES_PREAD(fd, back, sizeof back, 100), noErr);
  EXPECT_EQ(std::string(back, sizeof back), data);
  EXPECT_EQ(MOVIES_PREAD(fd, back, sizeof back, 105), eofErr);  // only 5 bytes are there
  // A request for no bytes succeeds even far past the end.
  EXPECT_EQ(MOVIES_PREAD(fd, back, 0, 1000), noErr);
  ::close(fd);
  // Nothing may open a file between the close and these calls, as the descriptor number could be
  // given out again.
  EXPECT_NE(MOVIES_PREAD(fd, back, sizeof back, 0), noErr);  // closed
  EXPECT_NE(MOVIES_PWRITE(fd, data.data(), data.size(), 0), noErr);
}
