// German-style date settings, the non-English case the clock and date tests share.
#pragma once

#include "clock.h"
#include "counted.h"

namespace vexa_test {

// English settings with German month and day names, day.month.year with leading zeros, and
// the long date's day first ("Freitag, 5. März 2004").
inline void GermanDates(CLK_INTL *de) {
  CLK_INTL_ENGLISH(de);
  const char *months[12] = {"Januar", "Februar", "M\xE4rz", "April", "Mai", "Juni",
                            "Juli", "August", "September", "Oktober", "November", "Dezember"};
  const char *days[7] = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
  for (int i = 0; i < 12; ++i) SetCounted(de->months[i], months[i]);
  for (int i = 0; i < 7; ++i) SetCounted(de->days[i], days[i]);
  de->abbrLen = 2;
  de->dateSep = '.';
  de->dateOrder = kCLK_ORDER_DMY;
  de->dayLeading0 = de->monthLeading0 = 1;
  de->longDayFirst = 1;
  de->longDaySuffix = '.';
}

}  // namespace vexa_test
