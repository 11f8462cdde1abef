// Pointer blocks, allocation flags, byte functions, list links and array blocks.
#include "qx_mem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Page locking stand-in: counts the calls and answers a chosen error.
struct FakeLocks {
  // The lock procedures are plain functions without a context argument, so their state is static
  // and outlives each test. SetUp resets the result and the call counts but not the two lengths.
  static inline int lockResult = 0;
  static inline int lockCalls = 0;
  static inline int unlockCalls = 0;
  static inline std::size_t lastLockLength = 0;
  static inline std::size_t lastUnlockLength = 0;
  static int Lock(const void *, std::size_t n) {
    ++lockCalls;
    lastLockLength = n;
    return lockResult;
  }
  static int Unlock(const void *, std::size_t n) {
    ++unlockCalls;
    lastUnlockLength = n;
    return 0;
  }
};

class MemLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeLocks::lockResult = 0;
    FakeLocks::lockCalls = FakeLocks::unlockCalls = 0;
    _MEM_SET_PAGE_LOCK_PROCS(FakeLocks::Lock, FakeLocks::Unlock);
  }
  // Takes the fakes out again, so that tests outside this fixture, such as RealPageLocking, do not
  // run against them.
  void TearDown() override { _MEM_SET_PAGE_LOCK_PROCS(nullptr, nullptr); }
};

bool AllBytes(const void *p, u8 value, u32 n) {
  const u8 *b = static_cast<const u8 *>(p);
  return std::all_of(b, b + n, [value](u8 x) { return x == value; });
}

// Leaves freed, dirty memory behind so that a zeroed block proves its zeroing.
void DirtyHeap(u32 size) {
  // Several blocks of the same size make it likely, though not certain, that the next allocation
  // reuses dirty memory. The size must not be 0, since such a request returns null and the
  // assertion below would fail.
  for (int i = 0; i < 16; ++i) {
    void *p = MEM_NEW_PTR(size, kMEM_FLAG_ALLOC);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, size);
    MEM_DISPOSE_PTR(&p);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Flags

TEST_F(MemLockTest, FlagWordsTable) {
  // The rows combine three bits: 1 allocates, 4 zeroes and 16 wires. So 21 = 16 + 4 + 1 does all
  // three, while 20 lacks the allocate bit and yields null.
  struct Case {
    u32 flags;
    bool allocates;
    bool zeroed;
    bool wired;
  } cases[] = {
      {0, true, true, false},    // counts as 5
      {1, true, false, false},   // plain
      {4, false, false, false},  // no allocate bit
      {5, true, true, false},
      {16, true, false, true},   // counts as 17
      {17, true, false, true},
      {20, false, false, false},  // 16 | 4 without the allocate bit is not normalised
      {21, true, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    DirtyHeap(64);
    // Reset for each row, as the expected count is per allocation. Unlocks are measured as a
    // difference around the dispose instead.
    FakeLocks::lockCalls = 0;
    void *p = MEM_NEW_PTR(64, c.flags);
    EXPECT_EQ(p != nullptr, c.allocates);
    EXPECT_EQ(FakeLocks::lockCalls, c.wired ? 1 : 0);
    if (p) {
      EXPECT_EQ(MEM_GET_SIZE_PTR(p), 64u);
      // Only the zeroed rows look at the contents; without the zero bit the bytes may hold
      // anything, zeros included.
      if (c.zeroed) {
        EXPECT_TRUE(AllBytes(p, 0, 64));
      }
      if (c.wired) {
        EXPECT_EQ(FakeLocks::lastLockLength, 64u);
      }
      int unlocksBefore = FakeLocks::unlockCalls;
      MEM_DISPOSE_PTR(&p);
      EXPECT_EQ(FakeLocks::unlockCalls - unlocksBefore, c.wired ? 1 : 0);
    }
  }
  // A size of 0 gives null even when the allocate bit is set.
  EXPECT_EQ(MEM_NEW_PTR(0, 5), nullptr);
  EXPECT_EQ(MEM_NEW_PTR(0, 0), nullptr);
}

TEST_F(MemLockTest, WiringFailureFreesTheBlock) {
  FakeLocks::lockResult = ENOMEM;
  // With wiring requested, a failed lock fails the whole allocation: the caller gets null, not an
  // unwired block.
  EXPECT_EQ(MEM_NEW_PTR(128, 17), nullptr);
  EXPECT_EQ(MEM_NEW_PTR(128, 16), nullptr);
  EXPECT_EQ(FakeLocks::unlockCalls, 0);  // nothing was locked

  void *p = MEM_NEW_PTR(128, 1);
  ASSERT_NE(p, nullptr);
  // For a block that already exists, a failed lock is only reported as false, and the caller still
  // owns the block and must dispose of it.
  EXPECT_FALSE(MEM_HARDWIRE_PTR(p, true));
  EXPECT_EQ(MEM_GET_SIZE_PTR(p), 128u);  // the block itself is unharmed
  MEM_DISPOSE_PTR(&p);
  EXPECT_FALSE(MEM_HARDWIRE_PTR(nullptr, true));
  EXPECT_FALSE(MEM_HARDWIRE_PTR(nullptr, false));
}

TEST_F(MemLockTest, UnwiringUsesTheLockedLength) {
  void *p = MEM_NEW_PTR(300, 17);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(MEM_SET_SIZE_PTR(&p, 100));  // shrinks in place; 300 bytes stay locked
  EXPECT_TRUE(MEM_HARDWIRE_PTR(p, false));
  // The size is 100 by now, but unlocking only that much would leave the other 200 bytes locked.
  // The length recorded at locking time counts, not the current size.
  EXPECT_EQ(FakeLocks::lastUnlockLength, 300u);
  FakeLocks::unlockCalls = 0;
  MEM_DISPOSE_PTR(&p);
  EXPECT_EQ(FakeLocks::unlockCalls, 0);  // already unlocked
}

TEST(MemFlags, RealPageLocking) {
  // Runs against the platform's own page locking, so it needs a locked-memory limit that admits
  // this block. The block is wired at birth, unwired, wired again and then disposed of while
  // wired.
  void *p = MEM_NEW_PTR(4096, 17);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(MEM_HARDWIRE_PTR(p, false));
  EXPECT_TRUE(MEM_HARDWIRE_PTR(p, true));
  MEM_DISPOSE_PTR(&p);
  EXPECT_EQ(p, nullptr);
}

TEST(MemFlags, LockErrorTexts) {
  // The comparison is exact, including the space before the closing quote.
  EXPECT_STREQ(_MEM_PAGE_LOCK_ERROR_TEXT(EINVAL),
               "mlock error \"The address given is not page aligned or the length is negative. \"");
  EXPECT_STREQ(_MEM_PAGE_LOCK_ERROR_TEXT(EAGAIN),
               "mlock error \"Locking the indicated range would exceed either the system or "
               "per-process limit for locked memory. \"");
  EXPECT_STREQ(_MEM_PAGE_LOCK_ERROR_TEXT(ENOMEM),
               "mlock error \"Some portion of the indicated address range is not allocated/locked. \"");
  // An error code without a text of its own gets the bare prefix.
  EXPECT_STREQ(_MEM_PAGE_LOCK_ERROR_TEXT(EPERM), "mlock error");
}

// ---------------------------------------------------------------------------------------
// Blocks

TEST(MemBlocks, DisposeClearsThePointer) {
  u8 *p = static_cast<u8 *>(MEM_NEW_PTR(10, 5));
  ASSERT_NE(p, nullptr);
  MEM_DISPOSE_PTR(&p);
  EXPECT_EQ(p, nullptr);
  MEM_DISPOSE_PTR(&p);  // null is left alone
  EXPECT_EQ(p, nullptr);
  // A bare nullptr has no pointee type, so the cast supplies one for the call.
  MEM_DISPOSE_PTR(static_cast<void **>(nullptr));
  EXPECT_EQ(MEM_GET_SIZE_PTR(nullptr), 0u);
}

TEST(MemBlocks, DisposingAForeignAddressIsRefused) {
  u8 *block = static_cast<u8 *>(MEM_NEW_PTR(256, 5));
  ASSERT_NE(block, nullptr);
  u8 *inside = block + 64;  // not the start of a block
  MEM_DISPOSE_PTR(&inside);
  // The pointer is cleared even though nothing was freed, so a null pointer afterwards does not
  // prove that a block was released.
  EXPECT_EQ(inside, nullptr);
  EXPECT_EQ(MEM_GET_SIZE_PTR(block), 256u);  // still live
  void *interior = block + 64;
  // An address inside a block is treated as unknown: its size reads as 0 and resizing it is
  // refused.
  EXPECT_EQ(MEM_GET_SIZE_PTR(interior), 0u);
  EXPECT_FALSE(MEM_SET_SIZE_PTR(&interior, 10));
  MEM_DISPOSE_PTR(&block);
}

TEST(MemBlocks, SetSize) {
  u8 *p = static_cast<u8 *>(MEM_NEW_PTR(10, 1));
  ASSERT_NE(p, nullptr);
  // No value is 0, so a byte lost while growing cannot pass for one of the zeroed new ones.
  for (int i = 0; i < 10; ++i) p[i] = u8(i + 1);
  // Takes the pointer's address because growing may move the block. The added ten bytes must be
  // zero even though the block was made without the zero bit.
  ASSERT_TRUE(MEM_SET_SIZE_PTR(&p, 20));
  EXPECT_EQ(MEM_GET_SIZE_PTR(p), 20u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], i + 1);
  EXPECT_TRUE(AllBytes(p + 10, 0, 10));

  u8 *before = p;
  ASSERT_TRUE(MEM_SET_SIZE_PTR(&p, 5));  // shrink in place
  EXPECT_EQ(p, before);
  EXPECT_EQ(MEM_GET_SIZE_PTR(p), 5u);
  EXPECT_EQ(p[4], 5);
  ASSERT_TRUE(MEM_SET_SIZE_PTR(&p, 5));
  EXPECT_EQ(p, before);

  // Resizing to 0 frees the block, clears the pointer and still counts as success.
  ASSERT_TRUE(MEM_SET_SIZE_PTR(&p, 0));
  EXPECT_EQ(p, nullptr);
  ASSERT_TRUE(MEM_SET_SIZE_PTR(&p, 7));  // null gets a zeroed block
  EXPECT_EQ(MEM_GET_SIZE_PTR(p), 7u);
  EXPECT_TRUE(AllBytes(p, 0, 7));
  MEM_DISPOSE_PTR(&p);
}

TEST(MemBlocks, Copies) {
  const char text[] = "abcdef";
  char *c = static_cast<char *>(MEM_COPY_MEM(text, 6, 1));
  ASSERT_NE(c, nullptr);
  // Six bytes leave out the terminator of text, so the copies are compared with memcmp and never
  // as strings.
  EXPECT_EQ(MEM_GET_SIZE_PTR(c), 6u);
  EXPECT_EQ(std::memcmp(c, text, 6), 0);
  char *d = static_cast<char *>(MEM_COPY_PTR(c, 1));
  ASSERT_NE(d, nullptr);
  // The copy is a block of its own, which is why both are disposed of below.
  EXPECT_NE(d, c);
  EXPECT_EQ(MEM_GET_SIZE_PTR(d), 6u);
  EXPECT_EQ(std::memcmp(d, text, 6), 0);
  EXPECT_EQ(MEM_COPY_PTR(nullptr, 1), nullptr);
  EXPECT_EQ(MEM_COPY_MEM(nullptr, 4, 1), nullptr);
  EXPECT_EQ(MEM_COPY_MEM(text, 0, 1), nullptr);
  EXPECT_EQ(MEM_COPY_MEM(text, 4, 4), nullptr);  // no allocate bit
  MEM_DISPOSE_PTR(&c);
  MEM_DISPOSE_PTR(&d);
}

TEST(MemBlocks, InsertData) {
  struct Case {
    const char *start;  // null: no block
    const char *insert; // null: gap only
    u32 size;
    u32 offset;
    const char *expect;
  } cases[] = {
      {"abcd", "XY", 2, 0, "XYabcd"},
      {"abcd", "XY", 2, 2, "abXYcd"},
      {"abcd", "XY", 2, 4, "abcdXY"},
      {"abcd", "XY", 2, 999, "abcdXY"},  // offset clamped to the size
      {nullptr, "XY", 2, 5, "XY"},
      {"abcd", nullptr, 2, 1, "a\0\0bcd"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expect);
    // The block holds the characters without a terminator, so its size equals the string length
    // that offsets are clamped to.
    char *block = c.start ? static_cast<char *>(MEM_COPY_MEM(c.start, u32(std::strlen(c.start)), 1)) : nullptr;
    ASSERT_TRUE(MEM_INSERT_DATA(&block, c.insert, c.size, c.offset, 5));
    // Four bytes plus two inserted give 6. Without a starting block the size is just 2, whatever
    // the offset. The length cannot come from expect, because the gap row has zeros in the middle.
    u32 n = c.start ? u32(std::strlen(c.start)) + c.size : c.size;
    ASSERT_EQ(MEM_GET_SIZE_PTR(block), n);
    EXPECT_EQ(std::memcmp(block, c.expect, n), 0);
    MEM_DISPOSE_PTR(&block);
  }
  char *block = static_cast<char *>(MEM_COPY_MEM("ab", 2, 1));
  char *same = block;
  EXPECT_TRUE(MEM_INSERT_DATA(&block, "zz", 0, 1, 5));  // size 0: nothing to do
  EXPECT_EQ(block, same);
  // Flag 4 lacks the allocate bit, and here that refuses the insertion even though a block already
  // exists.
  EXPECT_FALSE(MEM_INSERT_DATA(&block, "zz", 2, 1, 4));  // allocation refused: block kept
  EXPECT_EQ(block, same);
  EXPECT_EQ(MEM_GET_SIZE_PTR(block), 2u);
  MEM_DISPOSE_PTR(&block);
}

// ---------------------------------------------------------------------------------------
// Bytes

TEST(MemBytes, EqualAndCompare) {
  const u8 a[] = {1, 2, 0x7F};
  const u8 b[] = {1, 2, 0x80};
  EXPECT_GT(MEM_COMPARE(a, b, 3), 0);  // 0x80 is -128
  // Bytes compare as signed values and the result is their difference, not just a sign: 127 -
  // (-128) = 255.
  EXPECT_EQ(MEM_COMPARE(a, b, 3), 0x7F + 128);
  EXPECT_LT(MEM_COMPARE(b, a, 3), 0);
  EXPECT_EQ(MEM_COMPARE(a, b, 2), 0);
  EXPECT_EQ(MEM_COMPARE(a, a, 3), 0);

  EXPECT_TRUE(MEM_EQUAL(a, b, 2));
  EXPECT_FALSE(MEM_EQUAL(a, b, 3));
  EXPECT_TRUE(MEM_EQUAL(a, b, 0));
  // A length of 0 makes any two non-null buffers equal, but a null pointer gives false whatever
  // the length.
  EXPECT_FALSE(MEM_EQUAL(nullptr, b, 0));
  EXPECT_FALSE(MEM_EQUAL(a, nullptr, 0));
}

TEST(MemBytes, Fill) {
  u8 buf[40];
  std::memset(buf, 0x11, sizeof buf);
  // Covers bytes 3 to 35. The odd start and length exercise both ragged ends of the fill, and
  // bytes 2 and 36 must keep their 0x11.
  MEM_ZEROFILL(buf + 3, 33);
  EXPECT_EQ(buf[2], 0x11);
  EXPECT_TRUE(AllBytes(buf + 3, 0, 33));
  EXPECT_EQ(buf[36], 0x11);
  // Only the low byte of the value is used, so 0x1234AB fills with 0xAB.
  MEM_BUFFERFILL(buf, 0x1234AB, 5);
  EXPECT_TRUE(AllBytes(buf, 0xAB, 5));
  // Still 0 from the zero fill above, so the five-byte fill stopped in time.
  EXPECT_EQ(buf[5], 0);
  // Null buffers and a length of 0 are accepted and do nothing.
  MEM_ZEROFILL(nullptr, 10);
  MEM_BUFFERFILL(nullptr, 1, 10);
  MEM_BUFFERFILL(buf, 9, 0);
  EXPECT_EQ(buf[0], 0xAB);
}

// ---------------------------------------------------------------------------------------
// Lists

namespace {

struct Node {
  // Must stay the first member: the list functions link through this part, and casting a link back
  // to Node works only while both share one address.
  MEM_LLD links;
  int id;
};

Node *NewNode(int id) {
  // Flag 5 zeroes the block, so both links start null, which is how a node that is in no list
  // looks.
  Node *n = static_cast<Node *>(MEM_NEW_PTR(sizeof(Node), 5));
  n->id = id;
  return n;
}

// Checks every invariant of the list against the expected order; free nodes must have
// both links null.
void ExpectList(Node *head, const std::vector<Node *> &order, const std::vector<Node *> &outside) {
  // An assertion, so that a list of the wrong length ends the check before the walk below can run
  // off its end.
  ASSERT_EQ(MEM_LLD_COUNT(head), order.size());
  if (order.empty()) {
    EXPECT_EQ(head, nullptr);
  } else {
    ASSERT_EQ(head, order.front());
    // The list is circular backwards only: the head's prev leads to the tail, while the tail's
    // next is null. A single node is therefore its own prev.
    EXPECT_EQ(head->links.prev, &order.back()->links);  // head's prev is the tail
    EXPECT_EQ(order.back()->links.next, nullptr);
    Node *n = head;
    for (std::size_t i = 0; i < order.size(); ++i) {
      ASSERT_EQ(n, order[i]) << "position " << i;
      // The head is skipped, because its prev is the tail, whose next is null and not the head.
      if (i > 0) {
        EXPECT_EQ(n->links.prev->next, &n->links);
      }
      EXPECT_EQ(MEM_LLD_GET_Nth(head, s32(i)), order[i]);
      n = reinterpret_cast<Node *>(n->links.next);
    }
    EXPECT_EQ(n, nullptr);
  }
  // One past the end and negative positions both give null; for an empty list the first call asks
  // for position 0.
  EXPECT_EQ(MEM_LLD_GET_Nth(head, s32(order.size())), nullptr);
  EXPECT_EQ(MEM_LLD_GET_Nth(head, -1), nullptr);
  for (Node *o : outside) {
    EXPECT_EQ(o->links.next, nullptr);
    EXPECT_EQ(o->links.prev, nullptr);
  }
}

}  // namespace

TEST(MemList, SingleNode) {
  Node *head = nullptr;
  Node *a = NewNode(1);
  MEM_LLD_LINK_BEFORE(a, &head);
  EXPECT_EQ(head, a);
  EXPECT_EQ(a->links.next, nullptr);
  EXPECT_EQ(a->links.prev, &a->links);
  MEM_LLD_UNLINK(a, &head);
  EXPECT_EQ(head, nullptr);
  ExpectList(head, {}, {a});
  MEM_LLD_UNLINK(a, &head);  // in no list: nothing
  MEM_LLD_LINK_END(a, &head);
  ExpectList(head, {a}, {});
  // Frees the nodes together with the list, so a must not be disposed of again.
  MEM_LLD_DISPOSE(&head);
  EXPECT_EQ(head, nullptr);
}

TEST(MemList, UnlinkTailOfThree) {
  Node *head = nullptr;
  Node *a = MEM_LLD_CREATE_END(&head, sizeof(Node), 5);
  Node *b = MEM_LLD_CREATE_END(&head, sizeof(Node), 5);
  Node *c = MEM_LLD_CREATE_END(&head, sizeof(Node), 5);
  ExpectList(head, {a, b, c}, {});
  MEM_LLD_UNLINK(c, &head);
  // Removing the tail has to move the head's prev back to b; otherwise the list would still reach
  // c as its tail.
  EXPECT_EQ(head->links.prev, &b->links);
  EXPECT_EQ(b->links.next, nullptr);
  ExpectList(head, {a, b}, {c});
  MEM_LLD_DELETE(c, &head);  // not in the list any more, but its block is freed
  MEM_LLD_DISPOSE(&head);
}

TEST(MemList, UnlinkNodeOfNoListChangesNothing) {
  Node *head = nullptr;
  Node *a = MEM_LLD_CREATE_END(&head, sizeof(Node), 5);
  Node *b = MEM_LLD_CREATE_END(&head, sizeof(Node), 5);
  Node *loose = NewNode(9);
  // The null links mark the node as being in no list, so head and the other nodes stay as they
  // are.
  MEM_LLD_UNLINK(loose, &head);
  ExpectList(head, {a, b}, {loose});
  MEM_DISPOSE_PTR(&loose);
  MEM_LLD_DISPOSE(&head);
}

TEST(MemList, InsertBeforeHeadIsLinkBefore) {
  Node *head = nullptr;
  Node *a = MEM_LLD_CREATE_END(&head, sizeof(Node), 5);
  Node *b = MEM_LLD_CREATE_END(&head, sizeof(Node), 5);
  Node *x = NewNode(3), *y = NewNode(4), *z = NewNode(5);
  // Inserting before the first node has to move head as well, not just the links.
  MEM_LLD_LINK_INSERT(x, &head, a);
  ExpectList(head, {x, a, b}, {});
  // Null as the reference node means the front of the list.
  MEM_LLD_LINK_INSERT(y, &head, nullptr);
  ExpectList(head, {y, x, a, b}, {});
  MEM_LLD_LINK_INSERT(z, &head, b);
  ExpectList(head, {y, x, a, z, b}, {});
  Node *loose = NewNode(6), *w = NewNode(7);
  MEM_LLD_LINK_INSERT(w, &head, loose);  // before a node of no list: refused
  // The refused node keeps its null links and still belongs to the caller, who frees it
  // separately.
  ExpectList(head, {y, x, a, z, b}, {w, loose});
  MEM_DISPOSE_PTR(&loose);
  MEM_DISPOSE_PTR(&w);
  MEM_LLD_DISPOSE(&head);
}

TEST(MemList, CountStopsWhenTheWalkReturnsToTheHead) {
  Node *head = nullptr;
  Node *a = MEM_LLD_CREATE_END(&head, sizeof(Node), 5);
  MEM_LLD_CREATE_END(&head, sizeof(Node), 5);
  Node *c = MEM_LLD_CREATE_END(&head, sizeof(Node), 5);
  // This turns the list into a ring, in which a walk that waits for a null next would never end.
  c->links.next = &a->links;  // last next left pointing at the head
  EXPECT_EQ(MEM_LLD_COUNT(head), 3u);
  EXPECT_EQ(MEM_LLD_GET_Nth(head, 2), c);
  // Position 3 would come round to the first node again, and must give null instead.
  EXPECT_EQ(MEM_LLD_GET_Nth(head, 3), nullptr);
  MEM_LLD_DISPOSE(&head);  // ends too
  EXPECT_EQ(head, nullptr);
}

TEST(MemList, NodeSizeBelowTheLinksIsRefused) {
  Node *head = nullptr;
  // Eight bytes cannot hold both links on a 64-bit platform. Each refused call leaves head
  // untouched.
  EXPECT_EQ(MEM_LLD_CREATE_END(&head, 8, 5), nullptr);
  EXPECT_EQ(MEM_LLD_CREATE_BEFORE(&head, 0, 5), nullptr);
  EXPECT_EQ(MEM_LLD_CREATE_END(&head, sizeof(Node), 4), nullptr);  // no allocate bit
  EXPECT_EQ(head, nullptr);
}

TEST(MemList, RandomOperationsKeepTheInvariants) {
  // The fixed seed repeats the same sequence of operations, so a step number from a failure
  // message can be reached again. Each operation is applied to the list and to the vectors below,
  // and the two are then compared.
  std::mt19937 rng(20240611);
  Node *head = nullptr;
  std::vector<Node *> order;    // expected list order
  std::vector<Node *> outside;  // allocated, in no list
  int nextId = 0;
  // Needs a non-empty vector, as size() - 1 would wrap around for an empty one; each caller checks
  // first.
  auto pick = [&](std::vector<Node *> &v) { return std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng); };
  auto takeOutside = [&]() {
    if (outside.empty() || rng() % 3 == 0) return NewNode(nextId++);
    std::size_t i = pick(outside);
    Node *n = outside[i];
    // The node is about to enter the list, and nodes left in outside are expected to have null
    // links.
    outside.erase(outside.begin() + long(i));
    return n;
  };
  for (int step = 0; step < 3000; ++step) {
    int op = int(rng() % 8);
    switch (op) {
      case 0: {
        Node *n = takeOutside();
        MEM_LLD_LINK_BEFORE(n, &head);
        order.insert(order.begin(), n);
        break;
      }
      case 1: {
        Node *n = takeOutside();
        MEM_LLD_LINK_END(n, &head);
        order.push_back(n);
        break;
      }
      case 2: {
        Node *n = takeOutside();
        if (order.empty() || rng() % 5 == 0) {
          MEM_LLD_LINK_INSERT(n, &head, nullptr);
          order.insert(order.begin(), n);
        } else {
          std::size_t i = pick(order);
          MEM_LLD_LINK_INSERT(n, &head, order[i]);
          // Inserting at i puts the node in front of the old order[i], as the list call did.
          order.insert(order.begin() + long(i), n);
        }
        break;
      }
      // Two of the eight cases unlink, which keeps a supply of used nodes for relinking.
      case 3:
      case 4: {
        if (order.empty()) break;
        std::size_t i = pick(order);
        Node *n = order[i];
        MEM_LLD_UNLINK(n, &head);
        order.erase(order.begin() + long(i));
        outside.push_back(n);
        break;
      }
      case 5: {
        if (outside.empty()) break;
        MEM_LLD_UNLINK(outside[pick(outside)], &head);  // no effect
        break;
      }
      case 6: {
        // The front variant passes flag 1, without zeroing, so the links must come out right
        // whatever the memory held before.
        Node *n = rng() % 2 ? MEM_LLD_CREATE_END(&head, sizeof(Node), 5) : MEM_LLD_CREATE_BEFORE(&head, sizeof(Node), 1);
        ASSERT_NE(n, nullptr);
        n->id = nextId++;
        // The list itself tells which end was used. In an empty list the new node is the head
        // either way, and inserting at the front is then right for both.
        if (n == head) order.insert(order.begin(), n);
        else order.push_back(n);
        break;
      }
      case 7: {
        if (order.empty()) break;
        std::size_t i = pick(order);
        // Frees the node too, so it must not go into outside the way an unlinked one does.
        MEM_LLD_DELETE(order[i], &head);
        order.erase(order.begin() + long(i));
        break;
      }
    }
    ExpectList(head, order, outside);
    // A failed assertion in ExpectList leaves only that helper, so the loop has to stop itself
    // before it works on a damaged list.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "after step " << step << " op " << op;
      break;
    }
  }
  MEM_LLD_DISPOSE(&head);
  // These nodes are in no list, so disposing of the list did not free them.
  for (Node *n : outside) MEM_DISPOSE_PTR(&n);
}

TEST(MemList, ListToArrayAndBack) {
  Node *head = nullptr;
  for (int i = 0; i < 5; ++i) MEM_LLD_CREATE_END(&head, sizeof(Node), 5)->id = 100 + i;
  Node *array = static_cast<Node *>(MEM_LL2ARRAY(&head, sizeof(Node), 1));
  ASSERT_NE(array, nullptr);
  ASSERT_EQ(MEM_DB_OBJCOUNT(array, sizeof(Node)), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(array[i].id, 100 + i);
    // The copied links still point at the nodes of the original list, not into the array: element
    // 0 leads to the list's second node. They are of no use once that list is gone.
    EXPECT_EQ(array[i].links.next, i < 4 ? &MEM_LLD_GET_Nth(head, i + 1)->links : nullptr);  // links copied
  }
  EXPECT_EQ(MEM_LLD_COUNT(head), 5u);  // the list is left as it is

  // Builds new nodes with links of their own, replacing the copied ones. The array is not
  // consumed: it is used again below and disposed of at the end.
  Node *list = static_cast<Node *>(MEM_ARRAY2LL(&array, sizeof(Node), 5));
  ASSERT_NE(list, nullptr);
  std::vector<Node *> order;
  for (int i = 0; i < 5; ++i) {
    Node *n = MEM_LLD_GET_Nth(list, i);
    EXPECT_EQ(n->id, 100 + i);
    order.push_back(n);
  }
  ExpectList(list, order, {});
  MEM_LLD_DISPOSE(&list);
  MEM_LLD_DISPOSE(&head);

  EXPECT_EQ(MEM_LL2ARRAY(&head, sizeof(Node), 1), nullptr);  // empty list
  void *none = nullptr;
  EXPECT_EQ(MEM_ARRAY2LL(&none, sizeof(Node), 1), nullptr);
  EXPECT_EQ(MEM_ARRAY2LL(&array, 8, 1), nullptr);  // elements cannot hold the links
  EXPECT_EQ(MEM_ARRAY2LL(&array, sizeof(Node), 4), nullptr);  // allocation refused
  MEM_DISPOSE_PTR(&array);
}

TEST(MemList, ListToArrayCopiesNoMoreThanANodeHolds) {
  Node *head = nullptr;
  MEM_LLD_CREATE_END(&head, sizeof(Node), 5)->id = 7;
  // Each element is 16 bytes larger than a node's block. Copying the full element size would read
  // past the node, so the rest is zero even though flag 1 does not ask for it.
  u8 *array = static_cast<u8 *>(MEM_LL2ARRAY(&head, sizeof(Node) + 16, 1));
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(reinterpret_cast<Node *>(array)->id, 7);
  EXPECT_TRUE(AllBytes(array + sizeof(Node), 0, 16));
  MEM_DISPOSE_PTR(&array);
  MEM_LLD_DISPOSE(&head);
}

// ---------------------------------------------------------------------------------------
// Arrays

TEST(MemArray, AddAtEndAndCount) {
  u32 *a = nullptr;
  EXPECT_EQ(MEM_DB_OBJCOUNT(a, 4), 0u);
  EXPECT_FALSE(MEM_DB_ADD_AT_END(&a, 4, 4));  // a new block without the allocate bit
  for (u32 i = 0; i < 10; ++i) {
    // Dirties blocks of the size the array is about to reach, so that the zero check on the new
    // element means something.
    DirtyHeap(4 * (i + 1));
    // The first round passes 5, because a null array needs the allocate bit; the odd rounds grow
    // an existing block with 4.
    ASSERT_TRUE(MEM_DB_ADD_AT_END(&a, 4, i % 2 ? 4u : 5u));  // 4: the zero bit alone grows too
    EXPECT_EQ(a[i], 0u);
    a[i] = i * 11;
  }
  EXPECT_EQ(MEM_DB_OBJCOUNT(a, 4), 10u);
  // The count is derived from the block's byte size: 40 / 3 = 13. An element size of 0 gives 0
  // instead of a division by zero.
  EXPECT_EQ(MEM_DB_OBJCOUNT(a, 3), 13u);  // integer division
  EXPECT_EQ(MEM_DB_OBJCOUNT(a, 0), 0u);
  for (u32 i = 0; i < 10; ++i) EXPECT_EQ(a[i], i * 11);
  EXPECT_FALSE(MEM_DB_ADD_AT_END(&a, 0, 5));
  MEM_DISPOSE_PTR(&a);
}

TEST(MemArray, InsertAt) {
  struct Case {
    u32 index;
    std::vector<u32> expect;
  } cases[] = {
      {0, {0, 1, 2, 3}},
      {1, {1, 0, 2, 3}},
      {3, {1, 2, 3, 0}},
      {99, {1, 2, 3, 0}},  // past the count appends
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    u32 *a = nullptr;
    // Starts from {1, 2, 3}, so the zeroed new element is easy to find: index 1 gives {1, 0, 2,
    // 3}.
    for (u32 v = 1; v <= 3; ++v) {
      ASSERT_TRUE(MEM_DB_ADD_AT_END(&a, 4, 1));
      a[v - 1] = v;
    }
    ASSERT_TRUE(MEM_DB_ADD_INSERT(&a, c.index, 4, 5));
    ASSERT_EQ(MEM_DB_OBJCOUNT(a, 4), 4u);
    EXPECT_EQ(std::vector<u32>(a, a + 4), c.expect);
    // Unlike adding at the end, inserting needs the allocate bit even when the array already
    // exists.
    EXPECT_FALSE(MEM_DB_ADD_INSERT(&a, 0, 4, 4));  // allocation refused, array unchanged
    EXPECT_EQ(MEM_DB_OBJCOUNT(a, 4), 4u);
    MEM_DISPOSE_PTR(&a);
  }
  u32 *a = nullptr;
  // With no array yet the index does not matter; the result is a single element.
  ASSERT_TRUE(MEM_DB_ADD_INSERT(&a, 5, 4, 5));
  EXPECT_EQ(MEM_DB_OBJCOUNT(a, 4), 1u);
  MEM_DISPOSE_PTR(&a);
}

TEST(MemArray, DeleteByIndex) {
  u32 *a = nullptr;
  for (u32 v = 0; v < 5; ++v) {
    ASSERT_TRUE(MEM_DB_ADD_AT_END(&a, 4, 1));
    a[v] = v;
  }
  u32 *kept = a;
  // The elements behind the gap move down by one, so 3 and 4 take positions 2 and 3, and the block
  // then shrinks by one element.
  MEM_DB_DELETE_BY_INDEX(&a, 4, 2);
  EXPECT_EQ(a, kept);  // shrinks in place
  EXPECT_EQ(std::vector<u32>(a, a + MEM_DB_OBJCOUNT(a, 4)), (std::vector<u32>{0, 1, 3, 4}));
  MEM_DB_DELETE_BY_INDEX(&a, 4, 3);
  EXPECT_EQ(std::vector<u32>(a, a + MEM_DB_OBJCOUNT(a, 4)), (std::vector<u32>{0, 1, 3}));
  MEM_DB_DELETE_BY_INDEX(&a, 4, 3);  // past the count: nothing
  // The largest index would wrap to 0 if one were added to it, so this also guards the bounds
  // check against overflow.
  MEM_DB_DELETE_BY_INDEX(&a, 4, 0xFFFFFFFF);
  MEM_DB_DELETE_BY_INDEX(&a, 0, 0);
  EXPECT_EQ(std::vector<u32>(a, a + MEM_DB_OBJCOUNT(a, 4)), (std::vector<u32>{0, 1, 3}));
  MEM_DB_DELETE_BY_INDEX(&a, 4, 0);
  MEM_DB_DELETE_BY_INDEX(&a, 4, 0);
  EXPECT_EQ(MEM_DB_OBJCOUNT(a, 4), 1u);
  // With three elements an index past the count did nothing, but here it frees the array. Callers
  // cannot rely on a bad index being harmless.
  MEM_DB_DELETE_BY_INDEX(&a, 4, 7);  // one element: freed whatever the index
  EXPECT_EQ(a, nullptr);
  MEM_DB_DELETE_BY_INDEX(&a, 4, 0);  // null: nothing
}
