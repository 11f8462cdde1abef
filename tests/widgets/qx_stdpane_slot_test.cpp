// Schedule presets: the three defaults without a record, the stored record byte for byte,
// adding (a cancelled name question adds nothing), deleting, names cut to 35 characters, one
// record for reading and writing, and a damaged record refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "../gui/window_fixture.h"
#include "app_resources.h"
#include "bytes.h"
#include "pstr.h"
#include "qx_stdpane.h"

namespace {

class Presets : public gui_test::WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    res_ = vexa_test::OpenAppResources();
    ASSERT_GT(res_, 0);
    _QXS_PRESETS_RESET();
  }
  void TearDown() override {
    _QXS_PRESETS_RESET();
    if (res_ > 0) CloseResFile(res_);
    WindowTest::TearDown();
  }
  std::filesystem::path Record() const { return SettingsFile("Schedule Presets"); }
  static std::string Name(u32 i) { return pstr::text(gQXSPRESETS[i].name); }
  static bool AllDay(const QXS_PRESET &p, int weekday) {
    const QXS_SLOT &s = p.schedule.slots[weekday - 1][0];
    return !SMPTE_IS_UNSET(s.start);
  }
  s16 res_ = -1;
};

TEST_F(Presets, WithoutARecordThreeDefaultsAreMadeAndNothingIsWritten) {
  ASSERT_EQ(QXS_PRESETS_LOAD(), 1);
  ASSERT_EQ(QXS_PRESETS_COUNT(), 3u);
  EXPECT_EQ(Name(0), "Every Day");
  EXPECT_EQ(Name(1), "Monday to Friday");
  EXPECT_EQ(Name(2), "Weekend");
  for (int d = 1; d <= 7; ++d) {
    SCOPED_TRACE(d);
    const bool weekday = d >= 2 && d <= 6;
    EXPECT_TRUE(AllDay(gQXSPRESETS[0], d));
    EXPECT_EQ(AllDay(gQXSPRESETS[1], d), weekday);
    EXPECT_EQ(AllDay(gQXSPRESETS[2], d), !weekday);
  }
  EXPECT_FALSE(std::filesystem::exists(Record()));
}

TEST_F(Presets, TheRecordRoundTripsByteForByte) {
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  s.start = QXT_TIME{SMPTE_TIME{1, 2, 3, 4}, 0x01020304};
  s.reserved = 0x21;
  s.slots[3][5] = QXS_SLOT{SMPTE_TIME{5, 0, 0, 0}, SMPTE_TIME{6, 30, 0, 0}};
  ASSERT_EQ(QXS_PRESETS_ADD(QXP("Night shift"), &s), 1);
  const std::string stored = vexa_test::read_file(Record());
  ASSERT_EQ(stored.size(), 4 * kQXS_PRESET_STORED_SIZE);
  const auto *b = reinterpret_cast<const u8 *>(stored.data()) + 3 * kQXS_PRESET_STORED_SIZE;
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 1), b[0]), "Night shift");
  EXPECT_EQ(b[36], 1);                                  // start: hours, minutes, seconds, frames
  EXPECT_EQ(bytes::get_u32_le(b + 40), 0x01020304u);    // then its day number, little-endian
  EXPECT_EQ(bytes::get_u32_le(b + 36 + 16), 0x21u);     // the exception word
  const u8 *slot = b + 36 + 20 + (3 * 24 + 5) * 8;
  EXPECT_EQ(slot[0], 5);
  EXPECT_EQ(slot[5], 30);
  // Read back by a new run: the same list, and the same bytes when written again.
  _QXS_PRESETS_RESET();
  ASSERT_EQ(QXS_PRESETS_LOAD(), 1);
  ASSERT_EQ(QXS_PRESETS_COUNT(), 4u);
  EXPECT_EQ(Name(3), "Night shift");
  EXPECT_EQ(QXS_COMPARE(&gQXSPRESETS[3].schedule, &s), 0);
  const std::vector<u8> again = QXS_PRESETS_PACK(gQXSPRESETS, QXS_PRESETS_COUNT());
  EXPECT_EQ(std::string(again.begin(), again.end()), stored);
}

TEST_F(Presets, NamesAreCutTo35Characters) {
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  ASSERT_EQ(QXS_PRESETS_ADD(QXP("A name of forty characters, far too long"), &s), 1);
  EXPECT_EQ(Name(3), std::string("A name of forty characters, far too long").substr(0, 35));
}

TEST_F(Presets, ACancelledNameQuestionAddsNothing) {
  QXS_SCHEDULE s;
  QXS_INIT(&s);
  EXPECT_EQ(QXS_PRESETS_ADD_ASKED(&s, [](ConstStringPtr, StringPtr) -> u8 { return 0; }), 0);
  EXPECT_EQ(QXS_PRESETS_COUNT(), 0u);
  EXPECT_FALSE(std::filesystem::exists(Record()));
  EXPECT_EQ(QXS_PRESETS_ADD_ASKED(&s,
                                  [](ConstStringPtr prompt, StringPtr answer) -> u8 {
                                    EXPECT_EQ(pstr::text(prompt), "Name of the new preset:");
                                    pstr::set(answer, "Late");
                                    return 1;
                                  }),
            1);
  ASSERT_EQ(QXS_PRESETS_COUNT(), 4u);
  EXPECT_EQ(Name(3), "Late");
}

TEST_F(Presets, DeletingStoresTheListUnderTheSameRecord) {
  ASSERT_EQ(QXS_PRESETS_LOAD(), 1);
  EXPECT_EQ(QXS_PRESETS_DELETE(7), 0);
  ASSERT_EQ(QXS_PRESETS_DELETE(1), 1);
  EXPECT_EQ(vexa_test::read_file(Record()).size(), 2 * kQXS_PRESET_STORED_SIZE);
  _QXS_PRESETS_RESET();
  ASSERT_EQ(QXS_PRESETS_LOAD(), 1);
  ASSERT_EQ(QXS_PRESETS_COUNT(), 2u);
  EXPECT_EQ(Name(1), "Weekend");
}

TEST_F(Presets, ADamagedRecordIsRefusedForTheDefaults) {
  std::filesystem::create_directories(Record().parent_path());
  vexa_test::write_file(Record(), std::string(kQXS_PRESET_STORED_SIZE + 7, '\x01'));
  vexa_test::DrainMessages();
  ASSERT_EQ(QXS_PRESETS_LOAD(), 1);
  EXPECT_EQ(QXS_PRESETS_COUNT(), 3u);
  const auto said = vexa_test::DrainMessages();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said[0], "Schedule presets record is damaged; the defaults are used");
}

}  // namespace
