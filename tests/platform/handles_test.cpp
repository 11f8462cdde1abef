// Handles: resizing keeps the bytes and zeroes the new ones; copies are independent.
#include "handles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Handles, ResizeAndCopy) {
  Handle h = NewHandle(4);
  std::memcpy(*h, "abcd", 4);
  ASSERT_EQ(SetHandleSize(h, 8), noErr);
  EXPECT_EQ(GetHandleSize(h), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*h), 8), std::string("abcd\0\0\0\0", 8));
  Handle copy = h;
  ASSERT_EQ(HandToHand(&copy), noErr);
  EXPECT_NE(copy, h);
  ASSERT_EQ(SetHandleSize(h, 0), noErr);
  EXPECT_EQ(GetHandleSize(copy), 8);
  EXPECT_EQ(SetHandleSize(h, -1), paramErr);
  EXPECT_EQ(GetHandleSize(nullptr), 0);
  DisposeHandle(h);
  DisposeHandle(copy);
  DisposeHandle(nullptr);
}
