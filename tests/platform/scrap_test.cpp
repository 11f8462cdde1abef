// The process scrap without a display: flavours kept side by side, emptied whole; the text
// flavour's conversions to and from the desktop's UTF-8.
#include <gtest/gtest.h>

#include "scrap.h"
#include "wm.h"

namespace {

std::vector<u8> Bytes(const std::string &s) { return std::vector<u8>(s.begin(), s.end()); }

TEST(Scrap, FlavoursAreKeptSideBySideUntilCleared) {
  // A fatal check, so a shared clipboard ends the test before the clearing and puts below can
  // touch it.
  ASSERT_FALSE(WM_CLIPBOARD_SHARED());
  SCRAP_CLEAR();
  EXPECT_FALSE(SCRAP_HAS(kSCRAP_FLAVOR_TEXT));
  SCRAP_PUT(kSCRAP_FLAVOR_TEXT, "one", 3);
  SCRAP_PUT(FOURCC("RGBA"), "\1\2", 2);
  SCRAP_PUT(kSCRAP_FLAVOR_TEXT, "two", 3);  // replaces its own flavour only
  std::vector<u8> out;
  ASSERT_TRUE(SCRAP_GET(kSCRAP_FLAVOR_TEXT, &out));
  EXPECT_EQ(out, Bytes("two"));
  // The vector still holds "two" from the read before, so this also shows that a get replaces its
  // contents and does not append.
  ASSERT_TRUE(SCRAP_GET(FOURCC("RGBA"), &out));
  EXPECT_EQ(out, Bytes("\1\2"));
  SCRAP_PUT(FOURCC("none"), nullptr, 0);
  EXPECT_TRUE(SCRAP_HAS(FOURCC("none"))) << "an empty flavour is still there";
  SCRAP_CLEAR();
  EXPECT_FALSE(SCRAP_HAS(kSCRAP_FLAVOR_TEXT));
  EXPECT_FALSE(SCRAP_GET(FOURCC("RGBA"), &out));
}

TEST(Scrap, TextGoesOutAsUtf8WithLineFeedsAndComesBackInTheCodePage) {
  // Each row is checked in both directions, so it must survive the round trip: byte 0x80 goes out
  // as the three bytes e2 82 ac and comes back as one.
  struct Row {
    std::string cp1252, utf8;
  } rows[] = {
      {"plain", "plain"},
      {"Caf\xe9 \x80", "Caf\xc3\xa9 \xe2\x82\xac"},
      {"one\rtwo\r", "one\ntwo\n"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.utf8);
    EXPECT_EQ(SCRAP_TEXT_TO_UTF8(reinterpret_cast<const u8 *>(r.cp1252.data()), r.cp1252.size()), r.utf8);
    EXPECT_EQ(SCRAP_TEXT_FROM_UTF8(r.utf8), Bytes(r.cp1252));
  }
  // These two hold one way only, since the CR LF and the character itself are lost, so they stay
  // out of the rows.
  EXPECT_EQ(SCRAP_TEXT_FROM_UTF8("a\r\nb"), Bytes("a\rb")) << "CR LF is one break";
  EXPECT_EQ(SCRAP_TEXT_FROM_UTF8("\xe4\xb8\xad"), Bytes("?")) << "outside the code page";
}

}  // namespace
