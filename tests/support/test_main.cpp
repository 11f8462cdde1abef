// Main of every test program: expectations must not depend on the machine's time zone or
// locale, so both are pinned before any test runs; and no process a test starts outlives the
// program (child_keeper.h).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "child_keeper.h"

int main(int argc, char **argv) {
  vexa_test::keep_children();
  setenv("TZ", "UTC", 1);
  setenv("LC_ALL", "C", 1);
  tzset();
  std::setlocale(LC_ALL, "C");
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
