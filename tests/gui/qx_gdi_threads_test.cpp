// The drawing lock: threads that draw into their own contexts are serialised from enter to
// leave, so the current port and context are never shared mid-drawing.
// ctest-label: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gdi_fixture.h"
#include "qx_draw.h"

namespace {

using namespace gdi_test;

TEST(GdiThreads, EnteredContextsExcludeEachOther) {
  constexpr int kThreads = 4, kRounds = 200;
  std::vector<QX_GDI> contexts(kThreads);
  for (QX_GDI &g : contexts) ASSERT_TRUE(GDI_NEW(&g, 16, 16, kQX_GDI_FORMAT_32BIT, 0));
  std::atomic<int> inside{0}, overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      QX_GDI *g = &contexts[size_t(t)];
      for (int i = 0; i < kRounds; ++i) {
        QX_GDI_SAVE save;
        GDI_ENTER(g, &save);
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        if (GDI_GET_CURRENT() != g || GFX_CURRENT_PORT() != g->port) overlaps.fetch_add(1);
        u16 level = u16(i * 257);
        GDI_SET_FORE_RGB(g, level, 0, u16(t * 1000));
        DRW_PAINT_RECT(g, &g->bounds);
        inside.fetch_sub(1);
        GDI_LEAVE(g, &save);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  EXPECT_EQ(overlaps.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    RGBColor c = Px(contexts[size_t(t)], 5, 5);
    EXPECT_EQ(c.red, u16(((kRounds - 1) * 257 >> 8) * 257)) << t;
  }
  EXPECT_EQ(GDI_GET_CURRENT(), nullptr);
  for (QX_GDI &g : contexts) GDI_DISPOSE(&g);
}

}  // namespace
