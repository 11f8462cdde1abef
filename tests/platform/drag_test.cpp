// The drag stand-in: items in the order they were added, flavour data copied and read back
// whole or from an offset, and the error of each kind of wrong question.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drag.h"

namespace {

constexpr FlavorType kText = FOURCC("TEXT");

// Owns one drag for the length of a test. The constructor uses EXPECT because a fatal ASSERT
// returns from its function, which gtest does not support in a constructor.
struct Drag {
  DragRef d = nullptr;
  Drag() { EXPECT_EQ(NewDrag(&d), noErr); }
  ~Drag() { DisposeDrag(d); }
};

TEST(Drag, ItemsCountInTheOrderTheyCameAndKeepTheirOwnReferences) {
  Drag g;
  // Starts at 9 so that the count of 0 has to be written by the call.
  u16 n = 9;
  ASSERT_EQ(CountDragItems(g.d, &n), noErr);
  EXPECT_EQ(n, 0);
  u8 a[3] = {1, 2, 3}, b[1] = {7};
  ASSERT_EQ(AddDragItemFlavor(g.d, 500, kDragFlavorTypeHFS, a, sizeof a), noErr);
  ASSERT_EQ(AddDragItemFlavor(g.d, 20, kText, b, sizeof b), noErr);
  ASSERT_EQ(AddDragItemFlavor(g.d, 500, kText, b, sizeof b), noErr);  // a second flavour, same item
  a[0] = 99;  // the drag holds its own copy
  ASSERT_EQ(CountDragItems(g.d, &n), noErr);
  EXPECT_EQ(n, 2);
  DragItemRef first = 0, second = 0;
  // Indexes start at 1 and follow arrival, not the reference numbers: 500 comes before 20.
  ASSERT_EQ(GetDragItemReferenceNumber(g.d, 1, &first), noErr);
  ASSERT_EQ(GetDragItemReferenceNumber(g.d, 2, &second), noErr);
  EXPECT_EQ(first, 500u);
  EXPECT_EQ(second, 20u);
  size_t size = 0;
  ASSERT_EQ(GetFlavorDataSize(g.d, 500, kDragFlavorTypeHFS, &size), noErr);
  EXPECT_EQ(size, 3u);
  u8 out[8] = {};
  // The size goes in as the room in the buffer and comes out as the bytes copied: 8 in, 3 out.
  size = sizeof out;
  ASSERT_EQ(GetFlavorData(g.d, 500, kDragFlavorTypeHFS, out, &size, 0), noErr);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::vector<u8>(out, out + 3), (std::vector<u8>{1, 2, 3}));
  size = 1;
  ASSERT_EQ(GetFlavorData(g.d, 500, kDragFlavorTypeHFS, out, &size, 2), noErr);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(out[0], 3);
  size = 4;
  ASSERT_EQ(GetFlavorData(g.d, 500, kDragFlavorTypeHFS, out, &size, 3), noErr);
  EXPECT_EQ(size, 0u) << "an offset at the end reads nothing";
}

TEST(Drag, WrongQuestionsGetTheirOwnErrorsAndLeaveOutputsAlone) {
  Drag g;
  u8 a[2] = {1, 2};
  ASSERT_EQ(AddDragItemFlavor(g.d, 1, kText, a, sizeof a), noErr);
  EXPECT_EQ(AddDragItemFlavor(g.d, 1, kText, a, sizeof a), duplicateFlavorErr);
  EXPECT_EQ(AddDragItemFlavor(g.d, 2, kText, nullptr, 4), paramErr);
  u16 n = 0;
  EXPECT_EQ(CountDragItems(nullptr, &n), badDragRefErr);
  DragItemRef item = 77;
  EXPECT_EQ(GetDragItemReferenceNumber(g.d, 0, &item), badDragItemErr);
  // Index 2 is still unknown, so the refused add for item 2 left no empty item behind.
  EXPECT_EQ(GetDragItemReferenceNumber(g.d, 2, &item), badDragItemErr);
  EXPECT_EQ(item, 77u);
  size_t size = 55;
  // The item is judged before the flavour: unknown item 9 gives the item error, known item 1
  // without that flavour the flavour error.
  EXPECT_EQ(GetFlavorDataSize(g.d, 9, kText, &size), badDragItemErr);
  EXPECT_EQ(GetFlavorDataSize(g.d, 1, kDragFlavorTypeHFS, &size), badDragFlavorErr);
  EXPECT_EQ(size, 55u);
  u8 out[2];
  size = sizeof out;
  // Offset 3 lies past the 2 bytes held and is an error, whereas an offset equal to the size
  // succeeds with nothing read.
  EXPECT_EQ(GetFlavorData(g.d, 1, kText, out, &size, 3), cantGetFlavorErr);
  EXPECT_EQ(GetFlavorData(g.d, 1, kText, nullptr, &size, 0), paramErr);
  EXPECT_EQ(DisposeDrag(nullptr), noErr);
}

}  // namespace
