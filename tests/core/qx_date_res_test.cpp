// The date texts with the application's own string list 2051 (compiled from the project's
// resource source) instead of the settings' fallbacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_resources.h"
#include "qx_date.h"
#include "qx_date_fixture.h"
#include "qx_str.h"
#include "res.h"
#include "res_compile.h"
#include "test_support.h"

namespace {

using namespace qx_date_test;

// Runs the date texts with the application's resource file open and builds the list-dependent
// expected strings from GETRESSTR on list 2051, after the base set-up has pinned clock, zone and
// settings, so a reworded list needs no change here.
class DateResources : public TimeTest {
 protected:
  void SetUp() override {
    TimeTest::SetUp();
    ref_ = vexa_test::OpenAppResources();
    ASSERT_GT(ref_, 0) << ResErrorText();
  }
  void TearDown() override {
    // gtest runs TearDown even after the ASSERT in SetUp has failed, so a file that did not open
    // must be skipped here.
    if (ref_ > 0) CloseResFile(ref_);
    TimeTest::TearDown();
  }
  s16 ref_ = -1;
};

TEST_F(DateResources, TextsUseTheStringList) {
  QXT_TIME t = At(150511, 8, 12, 31, 7);
  Str255 s;
  QXT_TO_STRING(&t, kDT_STYLE_RFC822, true, true, true, s);
  // The mail style keeps its fixed English words even with the list loaded.
  EXPECT_EQ(Str(s), "Tue, 15 Nov 1994 08:12:31 +0000");

  ASSERT_NE(Str(GETRESSTR(2051, 24)), "");  // the list is there
  std::string suffix = Str(GETRESSTR(2051, 21));
  QXT_TO_STRING(&t, kDT_STYLE_WORDS, true, true, true, s);
  EXPECT_EQ(Str(s), Str(GETRESSTR(2051, 24)) + ", 15 Nov 1994 08:12:31" + suffix);

  QXD_DURATION d{};
  d.days = 2;
  QXD_TO_STRING(&d, s);
  EXPECT_EQ(Str(s), "2" + Str(GETRESSTR(2051, 74)));
  d.days = 1;
  QXD_TO_STRING(&d, s);
  EXPECT_EQ(Str(s), "1" + Str(GETRESSTR(2051, 73)));

  DT_GET_DATE_FORMAT_STR(s);
  EXPECT_EQ(Str(s), Str(GETRESSTR(2051, 70)) + "/" + Str(GETRESSTR(2051, 69)) + "/" + Str(GETRESSTR(2051, 71)));
}

}  // namespace
