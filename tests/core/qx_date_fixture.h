// Shared set-up of the time tests: a fixed clock, GMT, English date settings, format 25.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "clock.h"
#include "counted.h"
#include "german_dates.h"
#include "qx_date.h"

namespace qx_date_test {

using vexa_test::SetCounted;
using vexa_test::Str;

inline SMPTE_TIME TC(int h, int m, int s, int f) { return {u8(h), u8(m), u8(s), u8(f)}; }
inline QXT_TIME At(s32 day, int h, int m, int s, int f) { return {TC(h, m, s, f), day}; }

inline std::string TcText(SMPTE_TIME t) {
  Str255 s;
  SMPTE_TIME2STRING(t, s, true);
  return Str(s);
}
inline std::string StampText(const QXT_TIME &t) { return std::to_string(t.day) + " " + TcText(t.time); }

// Day number of a Gregorian date, through the module.
inline s32 Gdn(int y, int m, int d) {
  DT_DATE date{};
  date.year = u16(y);
  date.month = u16(m);
  date.day = u16(d);
  DT_DATE_TO_GDN(&date);
  return date.gdn;
}

// 15 November 1994 08:12:31 UTC, a Tuesday, day 150511.
constexpr s64 kT0 = 784887151;

class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CLK_TEST_INSTALL(kT0, 0);
    CLK_TEST_SET_ZONE(0);
    CLK_INTL en{};
    CLK_INTL_ENGLISH(&en);
    CLK_TEST_SET_INTL(&en);
    _DTU_INIT();
    SMPTE_SET_FORMAT(kSMPTE_25);
  }
  void TearDown() override {
    SMPTE_SET_FORMAT(kSMPTE_25);
    CLK_TEST_REMOVE();
    CLK_TEST_CLEAR_ZONE();
    CLK_TEST_CLEAR_INTL();
    _DTU_INIT();
  }
  // German-style settings: day.month.year with leading zeros.
  void PinGerman() {
    CLK_INTL de;
    vexa_test::GermanDates(&de);
    SetCounted(de.timeSuffix, " Uhr");
    SetCounted(de.dayWord, "Tag");
    SetCounted(de.monthWord, "Monat");
    SetCounted(de.yearWord, "Jahr");
    SetCounted(de.oneDay, " Tag");
    SetCounted(de.manyDays, " Tage");
    CLK_TEST_SET_INTL(&de);
    _DTU_INIT();
  }
};

}  // namespace qx_date_test
