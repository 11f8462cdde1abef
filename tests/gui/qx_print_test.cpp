// The print layer without a printing back end: requests answer false and draw nothing, the
// page width stays, and the exit hook is registered once however many requests come.
#include "qx_print.h"

#include <gtest/gtest.h>

#include "clock.h"
#include "qx_core.h"

namespace {

// Each test starts from a core made afresh, since the exit hooks counted below are kept in the
// core; the clock is removed last, after the core is gone.
class PrintTest : public ::testing::Test {
 protected:
  PrintTest() {
    CLK_TEST_INSTALL(1700000000, 0, 1000);
    _QX_CORE_TEST_RESET();
    EXPECT_TRUE(_QX_CORE_CREATE());
  }
  ~PrintTest() override {
    _QX_CORE_TEST_RESET();
    CLK_TEST_REMOVE();
  }
};

int printer_kill_hooks() {
  int n = 0;
  for (u16 i = 0; i < gCORE->hookCount; ++i) {
    const QX_HOOK &h = gCORE->hooks[i];
    // Hook names are Pascal strings: byte 0 holds the length and the text starts at byte 1.
    if (std::string(reinterpret_cast<const char *>(h.name + 1), h.name[0]) == "Printer Kill") {
      EXPECT_EQ(h.mask, u32(kQX_HOOK_KILL_PHASE));
      ++n;
    }
  }
  return n;
}

int gDrawn = 0;
s32 page_proc(QX_PRINT_PAGE *, Rect *r, s16 message, void *) {
  // The size request is answered but not counted, so gDrawn rises only for the other messages.
  if (message == kQX_PRINT_MSG_SIZE) *r = Rect{0, 0, 100, 100};
  else ++gDrawn;
  return 1;
}

TEST_F(PrintTest, RequestsAnswerFalseDrawNothingAndKeepTheWidth) {
  gDrawn = 0;
  EXPECT_FALSE(QX_PRINT(page_proc, QXP("Print Rowview"), nullptr));
  EXPECT_EQ(gDrawn, 0);
  u16 width = 5000;
  EXPECT_FALSE(QX_PRINT_GET_PAGE_SIZE(&width));
  EXPECT_EQ(width, 5000);
  QX_PRINT_SHOW_PAGESETUP();
  EXPECT_EQ(PRINTERINITED, 0);
}

TEST_F(PrintTest, EveryKindOfRequestSharesOneExitHook) {
  EXPECT_EQ(printer_kill_hooks(), 0);
  u16 width = 600;
  for (int i = 0; i < 3; ++i) {
    QX_PRINT(page_proc, QXP("Doc"), nullptr);
    QX_PRINT_SHOW_PAGESETUP();
    QX_PRINT_GET_PAGE_SIZE(&width);
  }
  EXPECT_EQ(printer_kill_hooks(), 1);
}

TEST_F(PrintTest, ANewCoreGetsItsOwnExitHook) {
  QX_PRINT_SHOW_PAGESETUP();
  // This drops the first core along with its hook table. A "registered" mark that outlived the
  // core would leave the count below at 0.
  _QX_CORE_TEST_RESET();
  ASSERT_TRUE(_QX_CORE_CREATE());
  QX_PRINT_SHOW_PAGESETUP();
  QX_PRINT_SHOW_PAGESETUP();
  EXPECT_EQ(printer_kill_hooks(), 1);
}

TEST_F(PrintTest, WithAPrintingSystemThePageWidthIsClamped) {
  PRINTERSYS[0] = 1;
  struct Case {
    u16 in, out;
  };
  // 50 is raised to 100, 4000 is cut to 1000, and 600 lies between and stays.
  for (Case c : {Case{50, 100}, Case{600, 600}, Case{4000, 1000}}) {
    u16 w = c.in;
    EXPECT_TRUE(QX_PRINT_GET_PAGE_SIZE(&w));
    EXPECT_EQ(w, c.out);
  }
  // Both globals outlive the fixture, and the first test expects PRINTERINITED to be 0.
  PRINTERSYS[0] = 0;
  PRINTERINITED = 0;
}

}  // namespace
