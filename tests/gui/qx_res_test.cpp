// Resource copies: the item-list conversion on hand-built lists, dialog layouts, icon and
// button sets, pictures' frames, refused short resources, the application hook, and the
// fallback for a missing item list that leaves the application's file current, and what the
// shipped file holds.
#include "qx_res.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"
#include "core_fixture.h"
#include "message_texts.h"
#include "qx_core.h"
#include "qx_gdi_pixels.h"
#include "qx_image.h"
#include "qx_mem.h"
#include "qx_timer.h"
#include "res_compile.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<u8>;
using vexa_test::DrainMessages;

std::string pstr(const u8 *s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

// One stored item: placeholder, Rect, type, length, data, pad when odd.
void add_item(Bytes &b, Rect r, u8 type, const Bytes &data, bool pad = true) {
  b.insert(b.end(), 4, 0);
  // Coordinates go in as top, left, bottom, right with the high byte first, so 300 is stored as 01
  // 2C whatever the byte order of the machine running the test.
  for (s16 v : {r.top, r.left, r.bottom, r.right}) b.insert(b.end(), {u8(u16(v) >> 8), u8(v)});
  b.push_back(type);
  // The length is a single byte, so data longer than 255 bytes would get a wrong length here; the
  // items built below stay far under that.
  b.push_back(u8(data.size()));
  b.insert(b.end(), data.begin(), data.end());
  // The pad byte is not counted in the length. Passing pad = false builds a list that ends right
  // after odd data.
  if (pad && (data.size() & 1)) b.push_back(0);
}
// The stored number is the item count less one: 9 heads ten items, 0 heads one, and -1 stands for
// an empty list.
Bytes count_of(s16 n) { return {u8(u16(n) >> 8), u8(n)}; }
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

struct Fixture : gui_test::HandleOver<FOURCC("DITL")> {
  ResHandle handle(s16 id = 128) { return HandleOver::handle(id); }
};

// The converter hands back only a pointer, so the number of items has to come from the memory
// block and the size of one item.
u32 count(const QX_DITL_ITEM *items) { return MEM_DB_OBJCOUNT(items, sizeof(QX_DITL_ITEM)); }

// The core's message centre, for the tests that read what was reported; closes the files a
// test opened.
class ResTest : public ::testing::Test {
 protected:
  // The files are closed in the destructor's body, which runs before core_ is destroyed. The
  // fallback is a global and would otherwise name a closed file in the next test.
  ~ResTest() override {
    for (s16 r : opened_) CloseResFile(r);
    gQX_RES_FALLBACK_FILE = 0;
  }
  s16 open_source(const std::string &src) {
    Bytes out;
    std::string err;
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. After
    // a failure the caller gets a number that is not positive, and nothing is noted for closing.
    EXPECT_TRUE(rescomp::compile(src, "test.r", out, err)) << err;
    s16 r = RES_OPEN_MEMORY(out.data(), out.size(), "test");
    EXPECT_GT(r, 0) << ResErrorText();
    if (r > 0) opened_.push_back(r);
    return r;
  }
  gui_test::Messages core_;
  std::vector<s16> opened_;
};

TEST_F(ResTest, EveryItemTypeBecomesItsKindWithTextOrId) {
  Fixture f;
  f.bytes = count_of(9);
  // Three bytes are stored, so a pad byte follows, although only the two letters are expected in
  // the text.
  add_item(f.bytes, {10, 20, 30, 80}, 4, text("OK\x05"));     // button, control char dropped
  // 132 is 128 + 4: the high bit marks the item disabled and the rest is the button type, so the
  // kind stays 1 and only enabled becomes 0.
  add_item(f.bytes, {1, 2, 3, 4}, 132, text("Cancel"));        // disabled button
  add_item(f.bytes, {1, 2, 3, 4}, 5, text("Check"));
  add_item(f.bytes, {1, 2, 3, 4}, 6, text("Radio\t"));          // a trailing tab stays
  // For this type the data is a resource id with the high byte first: 0x01 0x80 is 256 + 128 =
  // 384.
  add_item(f.bytes, {1, 2, 3, 4}, 7, {0x01, 0x80});
  add_item(f.bytes, {1, 2, 3, 4}, 8, text("Static"));
  add_item(f.bytes, {1, 2, 3, 4}, 16, text(""));
  // 0xFF 0xFE read as a signed 16-bit number is -2. The third byte must not disturb the id, and it
  // makes the length odd, so a pad byte has to be skipped before the next item.
  add_item(f.bytes, {1, 2, 3, 4}, 32, {0xFF, 0xFE, 0x77});    // odd length, id from 2 bytes
  add_item(f.bytes, {1, 2, 3, 4}, 64, {0x07, 0xD0});
  // The seven data bytes must still be stepped over, but the text is expected to come out empty.
  // Being last, the item also shows that the nine before it were measured correctly.
  add_item(f.bytes, {5, 6, 7, 8}, 0, text("ignored"));        // user item
  QX_DITL_ITEM *items = MAC_READ_DITL(f.handle());
  ASSERT_EQ(count(items), 10u);
  struct Want {
    u16 kind;
    u8 enabled;
    const char *text;  // null: an id
    s16 id;
  };
  // A null text means the row is compared by resId instead. Types 8 and 16 both map to kind 8, and
  // the disabled button differs from the first one only in its enabled field.
  const Want want[] = {
      {.kind = 1, .enabled = 1, .text = "OK", .id = 0},     {.kind = 1, .enabled = 0, .text = "Cancel", .id = 0},
      {.kind = 2, .enabled = 1, .text = "Check", .id = 0},  {.kind = 3, .enabled = 1, .text = "Radio\t", .id = 0},
      {.kind = 4, .enabled = 1, .text = nullptr, .id = 384}, {.kind = 8, .enabled = 1, .text = "Static", .id = 0},
      {.kind = 8, .enabled = 1, .text = "", .id = 0},       {.kind = 100, .enabled = 1, .text = nullptr, .id = -2},
      {.kind = 6, .enabled = 1, .text = nullptr, .id = 2000}, {.kind = 5, .enabled = 1, .text = "", .id = 0},
  };
  for (u32 i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(items[i].kind, want[i].kind);
    EXPECT_EQ(items[i].enabled, want[i].enabled);
    if (want[i].text) EXPECT_EQ(pstr(items[i].text), want[i].text);
    else EXPECT_EQ(items[i].resId, want[i].id);
  }
  EXPECT_EQ(items[0].bounds.top, 10);
  EXPECT_EQ(items[0].bounds.right, 80);
  EXPECT_EQ(items[9].bounds.left, 6);
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&items));
}

TEST_F(ResTest, CountsZeroAndMinusOneGiveOneItemAndNone) {
  Fixture one;
  one.bytes = count_of(0);
  add_item(one.bytes, {0, 0, 20, 60}, 4, text("Go"));
  QX_DITL_ITEM *items = MAC_READ_DITL(one.handle());
  ASSERT_EQ(count(items), 1u);
  EXPECT_EQ(pstr(items[0].text), "Go");
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&items));

  Fixture none;
  // -1 is the one negative count that means "no items"; -7 in the refusal test below is reported
  // as bad.
  none.bytes = count_of(-1);
  EXPECT_EQ(MAC_READ_DITL(none.handle()), nullptr);
  EXPECT_TRUE(DrainMessages().empty());  // an empty list is not a fault
}

TEST_F(ResTest, OddLengthsAreFollowedByAPadByteAlsoWhenAControlCharacterWasDropped) {
  Fixture f;
  f.bytes = count_of(2);
  // Four bytes are stored and three are kept. A reader that chose the pad from the kept length
  // would skip one byte too many here and misread the items that follow.
  add_item(f.bytes, {0, 0, 1, 1}, 4, text("Yes\x03"));  // even: no pad
  add_item(f.bytes, {0, 0, 1, 1}, 8, text("abc"));      // odd: pad, and it is the last
  add_item(f.bytes, {9, 9, 9, 9}, 5, text("z"));
  QX_DITL_ITEM *items = MAC_READ_DITL(f.handle());
  ASSERT_EQ(count(items), 3u);
  EXPECT_EQ(pstr(items[0].text), "Yes");
  EXPECT_EQ(pstr(items[1].text), "abc");
  EXPECT_EQ(pstr(items[2].text), "z");
  // The last item's text and top edge come out right only if the reader was still in step after
  // the even and the odd item before it.
  EXPECT_EQ(items[2].bounds.top, 9);
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&items));

  Fixture last;  // the pad byte of the last item may be missing
  last.bytes = count_of(0);
  add_item(last.bytes, {0, 0, 1, 1}, 8, text("odd"), false);
  items = MAC_READ_DITL(last.handle());
  ASSERT_EQ(count(items), 1u);
  MEM_DISPOSE_PTR(reinterpret_cast<void **>(&items));
}

TEST_F(ResTest, ListsThatRunPastTheirEndAreRefusedWithTheirTypeAndId) {
  struct Case {
    const char *what;
    Bytes bytes;
    const char *why;
  };
  Bytes data_past = count_of(0);
  add_item(data_past, {0, 0, 1, 1}, 4, text("Cancel"));
  // The length byte still says 6 for "Cancel", but only 4 of those bytes are left in the list.
  data_past.resize(data_past.size() - 2);
  // A stored 3 promises four items and only one follows, so the first is readable and the second
  // has no bytes at all.
  Bytes count_past = count_of(3);
  add_item(count_past, {0, 0, 1, 1}, 4, text("OK"));
  Bytes header_cut = count_of(0);
  // An item needs 14 bytes before its data (4 placeholder, 8 for the Rect, type and length), so 9
  // bytes cannot hold even that.
  header_cut.insert(header_cut.end(), 9, 0);
  Bytes short_id = count_of(0);
  // The pad byte makes two bytes present, but the length says 1. The id must be judged by the
  // length, or the pad would be read as its low byte.
  add_item(short_id, {0, 0, 1, 1}, 32, {0x01});
  // 32767 means 32768 items, one more than a signed 16-bit number can hold, and no item bytes
  // follow at all.
  Bytes big_count = count_of(32767);
  std::vector<Case> cases;
  cases.push_back({"no count", {0x00}, "no item count"});
  cases.push_back({"data past the end", data_past, "an item runs past the end"});
  cases.push_back({"more items than bytes", count_past, "an item runs past the end"});
  cases.push_back({"header cut", header_cut, "an item runs past the end"});
  cases.push_back({"id cut short", short_id, "an item's resource id is cut short"});
  cases.push_back({"count past every byte", big_count, "an item runs past the end"});
  cases.push_back({"negative count", count_of(-7), "negative item count"});
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.bytes = c.bytes;
    EXPECT_EQ(MAC_READ_DITL(f.handle(300)), nullptr);
    // Exactly one message is expected for each list, with the type and the id 300 passed to the
    // handle. Draining on every round keeps one case's message out of the next case's comparison.
    EXPECT_EQ(DrainMessages(), std::vector<std::string>{std::string("Bad resource 'DITL' 300: ") + c.why});
  }
}

TEST_F(ResTest, DialogLayoutsTakeBoundsListIdAndTitleFromTheirOffsets) {
  // The bounds take 8 bytes and the next fields 2 + 4 + 4 = 10, which "fill 10" stands for in the
  // other two. The list id therefore sits at offset 18 and the title at 20. Layout 2011 claims 20
  // title characters but stores 5, and 2012 ends before its list id.
  open_source(R"(
    data 'DLOG' (2010) { rect 40, 50, 240, 450  s16 1  u8 1  u8 0  u8 1  u8 0  u32 0  s16 2011  pstring "Page preview" }
    data 'DLOG' (2011) { rect 1, 2, 3, 4  fill 10  s16 7  u8 20  "short" }
    data 'DLOG' (2012) { rect 1, 2, 3, 4  fill 10 }
  )");
  auto *d = static_cast<QX_DLOG *>(GET_RESOURCE(FOURCC("DLOG"), 2010));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->bounds.top, 40);
  EXPECT_EQ(d->bounds.left, 50);
  EXPECT_EQ(d->bounds.bottom, 240);
  EXPECT_EQ(d->bounds.right, 450);
  EXPECT_EQ(d->ditlId, 2011);
  EXPECT_EQ(pstr(d->title), "Page preview");
  DISPOSE_RESOURCE(d);
  DrainMessages();
  // The title's length byte claims more than is stored; no title at all.
  for (s16 id : {2011, 2012}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(GET_RESOURCE(FOURCC("DLOG"), id), nullptr);
    EXPECT_EQ(DrainMessages(), std::vector<std::string>{"Bad resource 'DLOG' " + std::to_string(id) + ": shorter than its title"});
  }
}

TEST_F(ResTest, IconAndButtonSetsComeInNativeOrderAndShortOnesAreRefused) {
  // The full sets are 5 and 8 numbers long, 10 and 16 bytes. The short ones hold 8 and 2 bytes.
  // The negative entries show that the sign survives the change of byte order.
  open_source(R"(
    data 'GSSB' (100) { s16 1  s16 2  s16 -3  s16 4  s16 5 }
    data 'JVQB' (100) { s16 10  s16 11  s16 12  s16 13  s16 14  s16 15  s16 16  s16 -17 }
    data 'GSSB' (101) { s16 1  s16 2  s16 3  s16 4 }
    data 'JVQB' (101) { s16 1 }
  )");
  auto *g = static_cast<s16 *>(GET_RESOURCE(FOURCC("GSSB"), 100));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g[2], -3);
  EXPECT_EQ(g[4], 5);
  DISPOSE_RESOURCE(g);
  auto *j = static_cast<s16 *>(GET_RESOURCE(FOURCC("JVQB"), 100));
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j[0], 10);
  EXPECT_EQ(j[7], -17);
  DISPOSE_RESOURCE(j);
  DrainMessages();
  EXPECT_EQ(GET_RESOURCE(FOURCC("GSSB"), 101), nullptr);
  EXPECT_EQ(GET_RESOURCE(FOURCC("JVQB"), 101), nullptr);
  EXPECT_EQ(DrainMessages(), (std::vector<std::string>{"Bad resource 'GSSB' 101: shorter than its fixed size",
                                                       "Bad resource 'JVQB' 101: shorter than its fixed size"}));
}

TEST_F(ResTest, PicturesAreDetachedWithTheirFrame) {
  // The frame follows a 2-byte field, so a picture needs at least 10 bytes. The words 000A 0014
  // 0064 00C8 are 10, 20, 100 and 200 for top, left, bottom and right; picture 2001 stops after 4
  // bytes.
  open_source(R"(
    data 'PICT' (2000) { u16 0  $"00 0A 00 14 00 64 00 C8"  $"00 11 02 FF" }
    data 'PICT' (2001) { u16 0  $"00 0A" }
  )");
  PicHandle pic = GETPICTURE(2000);
  ASSERT_NE(pic, nullptr);
  Rect r{};
  GETPICTURE_BOX(pic, &r);
  EXPECT_EQ(r.top, 10);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.bottom, 100);
  EXPECT_EQ(r.right, 200);
  DISPOSEPICTURE(pic);
  Rect kept{1, 2, 3, 4};
  // With no picture the caller's rectangle has to stay as it was.
  GETPICTURE_BOX(nullptr, &kept);
  EXPECT_EQ(kept.right, 4);
  DrainMessages();
  EXPECT_EQ(GETPICTURE(2001), nullptr);
  // Picture 2002 is not in the file. That is answered with null alone, so the single message
  // expected below belongs to 2001.
  EXPECT_EQ(GETPICTURE(2002), nullptr);
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"Bad resource 'PICT' 2001: shorter than its frame"});
}

// What the application hook heard.
struct Heard {
  OSType type;
  s32 id;
  void *copy;
};
std::vector<Heard> gHeard;
s32 record_hook(s32 msg, s32, void *a2, s32, s32 a4, void *a5) {
  // The type travels inside a pointer argument, so it is cast to an integer of pointer size before
  // it is narrowed to OSType. The id comes in a4 and the copy in a5.
  if (msg == kQX_APP_MSG_RESOURCE_LOADED) gHeard.push_back({OSType(reinterpret_cast<uintptr_t>(a2)), a4, a5});
  return 0;
}

TEST_F(ResTest, TheApplicationHearsOfEveryCopyAlsoAMissingOne) {
  open_source(R"(resource 'TEXT' (2000) { "Help text" })");
  gHeard.clear();
  ap.hook = record_hook;
  void *t = GET_RESOURCE(FOURCC("TEXT"), 2000);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(static_cast<char *>(t), 9), "Help text");
  EXPECT_EQ(GET_RESOURCE(FOURCC("TEXT"), 2001), nullptr);
  // The hook is taken out before the records are checked, so nothing after this line can add to
  // them. The copy is still alive at that point, which lets its address be compared with what the
  // hook was given.
  ap.hook = nullptr;
  ASSERT_EQ(gHeard.size(), 2u);
  EXPECT_EQ(gHeard[0].type, FOURCC("TEXT"));
  EXPECT_EQ(gHeard[0].id, 2000);
  EXPECT_EQ(gHeard[0].copy, t);
  EXPECT_EQ(gHeard[1].copy, nullptr);
  DISPOSE_RESOURCE(t);
}

TEST_F(ResTest, AMissingItemListIsLookedForInTheFallbackAndTheNextDialogStillComesFromTheApplication) {
  const s16 system = open_source(R"(data 'DITL' (500) { s16 0  u32 0  rect 0, 0, 20, 60  u8 4  pstring "Sys" })");
  // Opened second, so this file is the current one and list 500 is found only through the
  // fallback.
  const s16 app = open_source(R"(
    data 'DLOG' (600) { rect 0, 0, 100, 200  fill 10  s16 601  pstring "Next" }
    resource 'STR#' (600) { "still here" }
  )");
  ASSERT_EQ(CurResFile(), app);
  gQX_RES_FALLBACK_FILE = system;
  auto *found = static_cast<QX_DITL_ITEM *>(GET_RESOURCE(FOURCC("DITL"), 500));
  ASSERT_EQ(count(found), 1u);
  EXPECT_EQ(pstr(found[0].text), "Sys");
  DISPOSE_RESOURCE(found);
  // The message is expected whenever the list is missing from the application's file, whether the
  // fallback then has it, as here, or not, as for 601 below.
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"UseResFile Used"});
  EXPECT_EQ(CurResFile(), app);
  EXPECT_EQ(GET_RESOURCE(FOURCC("DITL"), 601), nullptr);  // in neither file
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"UseResFile Used"});
  EXPECT_EQ(CurResFile(), app);
  // The layout and the string are only in the application's file. Had the fallback stayed current
  // after either search, both of these lookups would miss.
  auto *next = static_cast<QX_DLOG *>(GET_RESOURCE(FOURCC("DLOG"), 600));
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(pstr(next->title), "Next");
  DISPOSE_RESOURCE(next);
  Str255 s;
  GET_IND_STRING(s, 600, 1);
  EXPECT_EQ(pstr(s), "still here");
}

TEST_F(ResTest, AMissingItemListWithoutFallbackIsReportedAndNull) {
  const s16 app = open_source(R"(resource 'STR ' (1) { "x" })");
  EXPECT_EQ(GET_RESOURCE(FOURCC("DITL"), 1), nullptr);
  EXPECT_EQ(DrainMessages(), std::vector<std::string>{"UseResFile Used"});
  EXPECT_EQ(CurResFile(), app);
}

// A colour icon's rows (A, R, G, B per pixel) become its 32-bit pixels and its 1-bit mask, where
// alpha from 128 up is inside; a width that is no multiple of 8 keeps each row's bits apart.
TEST_F(ResTest, AColourIconTakesEachPixelsColourAndItsMaskFromTheAlpha) {
  // 11 x 2: row 0 runs through the alphas, row 1 through the colours.
  const u8 alphas[11] = {0xFF, 0x80, 0x7F, 0x00, 0xFF, 0x01, 0xC0, 0x00, 0xFF, 0x00, 0x90};
  // The data starts with width and height as 16-bit numbers, followed by 4 bytes for each pixel,
  // one row after the other.
  std::string text = "data 'cicn' (400) { u16 11, u16 2";
  char px[40];
  for (int x = 0; x < 11; ++x) {
    std::snprintf(px, sizeof px, ", $\"%02X 10 20 30\"", alphas[x]);
    text += px;
  }
  for (int x = 0; x < 11; ++x) {
    // At x = 10 the three values are 200, 55 and 70, so each still fits the two hex digits it is
    // printed with.
    std::snprintf(px, sizeof px, ", $\"FF %02X %02X %02X\"", 20 * x, 255 - 20 * x, 7 * x);
    text += px;
  }
  open_source(text + " }\n");
  CIconHandle icon = GETCICON(400);
  ASSERT_NE(icon, nullptr);
  const PixMap *colour = GetGWorldPixMap(icon->pixels), *mask = GetGWorldPixMap(icon->mask);
  for (s16 x = 0; x < 11; ++x) {
    SCOPED_TRACE(x);
    // The colour is the same at every alpha, 0 included: the alpha must neither scale the colour
    // nor blank it, and affects only the mask.
    EXPECT_EQ(GFX_GET_VALUE(colour, x, 0), 0x102030u);
    EXPECT_EQ(GFX_GET_VALUE(mask, x, 0), alphas[x] >= 0x80 ? 1u : 0u);
    // For x = 3 the bytes are 60, 195 and 21, which makes the pixel 0x3CC315.
    EXPECT_EQ(GFX_GET_VALUE(colour, x, 1), (u32(20 * x) << 16) | (u32(255 - 20 * x) << 8) | u32(7 * x));
    EXPECT_EQ(GFX_GET_VALUE(mask, x, 1), 1u);
  }
  DISPOSECICON(icon);
}

TEST_F(ResTest, TheShippedFileHoldsTheFrameworksDialogsMenusPicturesCursorsIconSetsAndColours) {
  const s16 ref = OpenResFile((vexa_test::build_dir() / kRES_APP_FILE_NAME).c_str());
  ASSERT_GT(ref, 0) << ResErrorText();
  // Noted at once, so the destructor closes the file even if an ASSERT below ends the test early.
  opened_.push_back(ref);
  auto *d = static_cast<QX_DLOG *>(GET_RESOURCE(FOURCC("DLOG"), 6000));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->ditlId, 6000);
  DISPOSE_RESOURCE(d);
  auto *items = static_cast<QX_DITL_ITEM *>(GET_RESOURCE(FOURCC("DITL"), 6000));
  ASSERT_EQ(count(items), 6u);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(items[i].kind, kQX_DITL_KIND_USER);
  EXPECT_EQ(pstr(items[3].text), "OK");
  DISPOSE_RESOURCE(items);
  // The null has to come from a stored empty list. A missing one would report "UseResFile Used"
  // and break the check for no messages at the end.
  EXPECT_EQ(GET_RESOURCE(FOURCC("DITL"), 2010), nullptr);  // the preview has no items
  PicHandle pic = GETPICTURE(2000);
  Rect frame{};
  GETPICTURE_BOX(pic, &frame);
  EXPECT_EQ(frame.bottom, 8);
  EXPECT_EQ(frame.right, 8);
  DISPOSEPICTURE(pic);
  // A cursor is 32 bytes of image, 32 of mask and 4 for the hot spot: 68 in all.
  for (s16 id : {4, 2001, 2002, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 2010, 2011, 2012, 2014})
    EXPECT_EQ(RES_SIZE(FOURCC("CURS"), id), 68) << id;
  // The macro editor's icon sets name only icons that exist, and each its own first.
  for (s16 id : {2016, 2017, 2018, 2020, 2021, 2023, 2024, 2025, 2027, 2029, 2031, 2032}) {
    auto *set = static_cast<s16 *>(GET_RESOURCE(FOURCC("GSSB"), id));
    ASSERT_NE(set, nullptr) << id;
    EXPECT_EQ(set[0], id);
    for (int i = 0; i < 5; ++i) {
      // A 0 entry means the set has no icon for that place, so there is nothing to look up.
      if (!set[i]) continue;
      CIconHandle icon = GETCICON(set[i]);
      EXPECT_NE(icon, nullptr) << id << " entry " << i;
      DISPOSECICON(icon);
    }
    DISPOSE_RESOURCE(set);
  }
  for (s16 id : {2000, 2001, 2002, 2003, 2016, 2017, 2018, 2019, 2020, 2021, 2022, 2023, 2024, 2025, 2026, 2027,
                 2028, 2029, 2030, 2031, 2032}) {
    CIconHandle icon = GETCICON(id);
    s16 w = 0, h = 0;
    GET_ICON_SIZE(icon, &w, &h);
    EXPECT_EQ(w, 16) << id;
    EXPECT_EQ(h, 16) << id;
    DISPOSECICON(icon);
  }
  for (s16 id : {2000, 2001}) {
    PixPatHandle pat = _GDI_PICTRES2PIXPAT(id, kQX_GDI_FORMAT_32BIT);
    EXPECT_NE(pat, nullptr) << id;
    DisposePixPat(pat);
  }
  // A menu has 14 bytes of fixed fields before its title, so a larger size means at least a title
  // is there.
  for (s16 id : {128, 129, 130, 200, 201, 6002}) EXPECT_GT(RES_SIZE(FOURCC("MENU"), id), 14) << id;
  // A 2-byte count and four 2-byte menu ids give 10.
  EXPECT_EQ(RES_SIZE(FOURCC("MBAR"), 128), 10);  // the program's menu, File, Edit, Window
  for (s16 id : {202, 2000, 2005, 2006}) EXPECT_GT(RES_SIZE(FOURCC("MENU"), id), 14) << id;
  // A colour table has an 8-byte head and 8 bytes for each entry, here 16 entries.
  EXPECT_EQ(RES_SIZE(FOURCC("clut"), 128), 8 + 16 * 8);
  EXPECT_TRUE(DrainMessages().empty());
}

}  // namespace

