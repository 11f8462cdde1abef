// The database link's client side in a program without cursors: its own messages are taken
// and freed, every other one is left to the caller. The leak check tells a block not freed.
#include "zeb_cls.h"

#include <gtest/gtest.h>

#include "qx_mem.h"

namespace {

TEST(ZebClsClient, ItsOwnMessagesAreFreedAndOthersLeftToTheCaller) {
  struct Case {
    u32 code;
    bool taken;
  } cases[] = {
      {kZEB_CLS_CURSOR_OPENED, true},   {kZEB_CLS_CURSOR_OPENED_ASYNC, true}, {kZEB_CLS_CURSOR_CLOSED, true},
      {kZEB_CLS_NEW_IDS_REPLY, true},   {kZEB_CLS_TRANSACTION_DONE, true},    {kZEB_CLS_QUERY_ITEMS, true},
      {kZEB_CLS_DELETE_ECHO, true},     {kZEB_CLS_MODIFY_ECHO, true},         {kZEB_CLS_INSERT_ECHO, true},
      {kZEB_CLS_TAB_DATA, false},       {kZEB_CLS_TABLE_LIST, false},         {kZEB_CLS_CONT_DATA, false},
      {kZEB_CLS_CONT_WRITTEN, false},   {kZEB_CLS_OPEN_CURSOR, false},        {104, false},
  };
  for (const Case &c : cases) {
    void *block = MEM_NEW_PTR(48, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
    ASSERT_NE(block, nullptr);
    const bool taken = ZEB_CLS_CLIENT_DATA(c.code, block, 48, nullptr);
    EXPECT_EQ(taken, c.taken) << std::hex << c.code;
    if (!taken) MEM_DISPOSE_PTR(&block);
  }
  EXPECT_TRUE(ZEB_CLS_CLIENT_DATA(kZEB_CLS_CURSOR_OPENED, nullptr, 0, nullptr));  // an empty reply
  ZEB_CLS_CLIENT_STATUS(nullptr, 2);  // no cursor to open again: nothing happens
}

TEST(ZebClsClient, TheCodesAreTheLinksFourCharacterCodes) {
  EXPECT_EQ(kZEB_CLS_OPEN_CURSOR, 0x7A656231u);           // 'zeb1'
  EXPECT_EQ(kZEB_CLS_DELETE_ECHO, 0x7A65623Au);           // 'zeb:'
  EXPECT_EQ(kZEB_CLS_CURSOR_OPENED_ASYNC, 0x7A656247u);   // 'zebG'
}

}  // namespace
