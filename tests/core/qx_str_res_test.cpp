// String-list fetches against a real resource file made in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qx_str.h"
#include "res.h"
#include "res_compile.h"

namespace {

// Byte 0 holds the length and the text follows it, so the string is built by count and keeps any
// zero bytes.
std::string S(ConstStringPtr p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

class QxStrRes : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *source = R"(
      resource 'STR#' (2054, "Sizes") { "Zero KB", "unused" }
      resource 'STR#' (2000) { "first", "", "caf\u{E9} \u{20AC}" }
      // Claims five strings but holds two, the second cut short.
      data 'STR#' (2001) { u16 5 pstring "ok" u8 40 "short" }
      data 'STR#' (2002) { u8 0 }
    )";
    std::vector<u8> bytes;
    std::string error;
    ASSERT_TRUE(rescomp::compile(source, "test.r", bytes, error)) << error;
    ref_ = RES_OPEN_MEMORY(bytes.data(), bytes.size(), "test.r");
    ASSERT_GT(ref_, 0) << ResErrorText();
  }
  void TearDown() override {
    // A failed ASSERT in SetUp ends SetUp alone and TearDown still runs. ref_ starts at -1 so that
    // a file that did not open is not closed.
    if (ref_ > 0) CloseResFile(ref_);
  }
  s16 ref_ = -1;
};

TEST_F(QxStrRes, FetchesByListAndIndex) {
  EXPECT_EQ(S(GETRESSTR(2000, 1)), "first");
  EXPECT_EQ(S(GETRESSTR(2000, 2)), "");
  // The source uses Unicode escapes, but the fetched string holds one byte for each: U+00E9
  // becomes 0xE9 and U+20AC becomes 0x80.
  EXPECT_EQ(S(GETRESSTR(2000, 3)), "caf\xE9 \x80");
  EXPECT_EQ(S(GETRESSTR(2054, 1)), "Zero KB");
  // These two compare addresses, not text. List 1 does not exist, yet each call still returns its
  // own shared buffer rather than null.
  EXPECT_EQ(GETRESSTR(1, 1), gSTRINGBUF);
  EXPECT_EQ(GETRESSTR2(1, 1), gSTRINGBUF2);
}

TEST_F(QxStrRes, MissingListOrIndexIsEmpty) {
  const struct {
    s16 list, index;
  } cases[] = {{2000, 0}, {2000, 4}, {2000, -3}, {9999, 1}, {2054, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.list) + "/" + std::to_string(c.index));
    GETRESSTR(2000, 1);  // leave text behind that must be cleared
    EXPECT_EQ(GETRESSTR(c.list, c.index)[0], 0);
  }
}

TEST_F(QxStrRes, DamagedListsNeverReadPastTheirEnd) {
  EXPECT_EQ(S(GETRESSTR(2001, 1)), "ok");
  EXPECT_EQ(S(GETRESSTR(2001, 2)), "");  // length 40 with 5 bytes left
  EXPECT_EQ(S(GETRESSTR(2001, 3)), "");
  // Index 5 is within the claimed count of 5, so a check against the count would let it through;
  // the walk must also stop where the data ends.
  EXPECT_EQ(S(GETRESSTR(2001, 5)), "");
  EXPECT_EQ(S(GETRESSTR(2002, 1)), "");  // shorter than its count
}

TEST_F(QxStrRes, TwoBuffersHoldTwoResults) {
  ConstStringPtr a = GETRESSTR(2000, 1);
  ConstStringPtr b = GETRESSTR2(2000, 3);
  EXPECT_EQ(S(a), "first");
  EXPECT_EQ(S(b), "caf\xE9 \x80");
  GETRESSTR(2054, 1);
  EXPECT_EQ(S(a), "Zero KB");  // the same buffer, overwritten by the next call
  EXPECT_EQ(S(b), "caf\xE9 \x80");
}

TEST_F(QxStrRes, ZeroBytesUsesTheListWord) {
  Str255 d;
  BYTECOUNT_TO_STRING(0, d);
  EXPECT_EQ(S(d), "Zero KB");
  // Fetching it does not disturb the shared buffers.
  GETRESSTR(2000, 1);
  BYTECOUNT_TO_STRING(0, d);
  // Had the word for zero passed through gSTRINGBUF, this would read "Zero KB".
  EXPECT_EQ(S(gSTRINGBUF), "first");
}

TEST(QxStrResNone, WithoutAResourceFileEverythingIsEmpty) {
  RES_SET_APP_FILE("/nonexistent/VEXA Relayon.rsrc");
  EXPECT_EQ(GETRESSTR(2000, 1)[0], 0);
  // Old text goes in first, so a call that left the buffer alone would show up as length 3.
  Str255 d = {3, 'o', 'l', 'd'};
  BYTECOUNT_TO_STRING(0, d);
  EXPECT_EQ(d[0], 0);
}

}  // namespace
