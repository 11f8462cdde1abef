/*
 * Converts between Windows-1252 and UTF-8 both ways, checking that the lossless flag tells an
 * exact conversion from one that used the replacement character.
 */
#include "cp1252.h"

#include <gtest/gtest.h>

TEST(Cp1252, EveryByteRoundTripsThroughUtf8) {
  for (int b = 0; b < 256; ++b) {
    const u8 in = u8(b);
    const std::string utf8 = cp1252::to_utf8(&in, 1);
    bool lossless = false;
    const std::string back = cp1252::from_utf8(utf8, '?', &lossless);
    ASSERT_TRUE(lossless) << b;
    ASSERT_EQ(back, std::string(1, char(in))) << b;
  }
}

TEST(Cp1252, KnownCharacters) {
  struct Case {
    u8 byte;
    const char *utf8;
  } cases[] = {{0x80, "\xE2\x82\xAC"}, {0xE9, "\xC3\xA9"}, {0x92, "\xE2\x80\x99"}, {0x41, "A"}, {0x9F, "\xC5\xB8"}};
  for (const auto &c : cases) EXPECT_EQ(cp1252::to_utf8(&c.byte, 1), c.utf8);
}

// A sound but unmappable character costs one replacement, a malformed sequence one per byte: C0 AF
// gives two.
TEST(Cp1252, UnmappableAndMalformedBecomeReplacement) {
  bool lossless = true;
  // CJK character, a lone continuation byte, an overlong '/', a truncated sequence.
  EXPECT_EQ(cp1252::from_utf8("a\xE6\x97\xA5" "b\x80" "c\xC0\xAF" "d\xE2\x82", '_', &lossless), "a_b_c__d__");
  EXPECT_FALSE(lossless);
}
