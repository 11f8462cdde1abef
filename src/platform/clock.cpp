// Clock and date settings from the machine (clock_gettime, localtime_r, the LC_TIME locale),
// each replaceable by a fixed value for tests.
#include "clock.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "cp1252.h"
#include "pstr.h"

#if !defined(__clang__)
// Called on every idle pass: through the GOT directly, not a PLT stub on a page of its own.
extern "C" int clock_gettime(clockid_t, struct timespec *) noexcept __attribute__((noplt));
#endif

namespace {

constexpr s64 kMicros = 1000000;

// Test state. `gTestClock` and friends are read without the lock on the fast path only to
// decide whether the lock is needed.
std::mutex gLock;
[[gnu::section(".idle_pass")]] std::atomic<bool> gTestClock{false};
s64 gWallUs = 0;  // UTC microseconds since 1970
s64 gTickUs = 0;  // microseconds on the tick clock

[[gnu::section(".idle_pass")]] std::atomic<bool> gTestZone{false};
s32 gZoneOffset = 0;
s16 gZoneDst = 0;

std::atomic<bool> gTestIntl{false};
CLK_INTL gPinnedIntl;

// The locale's settings, read once.
std::once_flag gLocaleOnce;
CLK_INTL gLocaleIntl;

s64 floor_div(s64 a, s64 b) {
  s64 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

u32 ticks_of(s64 tick_us) { return u32(u64(floor_div(tick_us * 60, kMicros))); }

// Microseconds on the tick clock at which the tick count `ticks` (not wrapped) begins.
s64 tick_start_us(s64 ticks) { return (ticks * kMicros + 59) / 60; }

// The zone rules (TZ, else /etc/localtime) are read once, and again only when TZ changes or
// /etc/localtime does, both looked at at most once a second: a tzset() on every reading
// stats the file twice, some 450 system calls a second from an idle program.
struct ZoneCache {
  std::mutex lock;
  bool read = false;
  bool hasTZ = false;
  std::string tz;
  s64 checkedAt = 0;  // monotonic seconds of the last look at the file
  bool fileExists = false;
  struct stat file {};
  // The last answer of zone_at: the idle pass asks for the same second hundreds of times.
  bool answered = false;
  s64 answeredFor = 0;
  s32 offset = 0;
  s16 dst = 0;
};
ZoneCache gZoneCache;

// The last answer again, for readers that take neither the lock nor a look at the rules: in the
// second it was made for the rules are not looked at again anyway, and the idle pass asks for
// that second some 225 times. A sequence count (odd while it is written) keeps the three
// values together.
struct ZoneAnswer {
  std::atomic<u32> sequence{0};
  std::atomic<s64> second{0};
  std::atomic<s32> offset{0};
  std::atomic<s16> dst{0};
  std::atomic<bool> valid{false};
};
[[gnu::section(".idle_pass")]] ZoneAnswer gZoneAnswer;

bool zone_answer_for(s64 unix_seconds, s32 *offset, s16 *dst) {
  ZoneAnswer &a = gZoneAnswer;
  const u32 before = a.sequence.load(std::memory_order_acquire);
  if (before & 1) return false;
  const bool valid = a.valid.load(std::memory_order_relaxed);
  const s64 second = a.second.load(std::memory_order_relaxed);
  const s32 o = a.offset.load(std::memory_order_relaxed);
  const s16 d = a.dst.load(std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_acquire);
  if (a.sequence.load(std::memory_order_relaxed) != before || !valid || second != unix_seconds) return false;
  *offset = o;
  *dst = d;
  return true;
}

// Caller holds the zone cache's lock (the only writer).
void zone_answer_store_locked(bool valid, s64 unix_seconds, s32 offset, s16 dst) {
  ZoneAnswer &a = gZoneAnswer;
  const u32 s = a.sequence.load(std::memory_order_relaxed);
  a.sequence.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  a.valid.store(valid, std::memory_order_relaxed);
  a.second.store(unix_seconds, std::memory_order_relaxed);
  a.offset.store(offset, std::memory_order_relaxed);
  a.dst.store(dst, std::memory_order_relaxed);
  a.sequence.store(s + 2, std::memory_order_release);
}

bool same_file(bool exists, const struct stat &a, bool was, const struct stat &b) {
  if (exists != was) return false;
  return !exists || (a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
                     a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_size == b.st_size);
}

// True when the rules were read again (TZ or /etc/localtime changed, or the first call).
bool zone_rules_current_locked(ZoneCache &z) {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const bool due = !z.read || s64(now.tv_sec) - z.checkedAt >= 1;
  // TZ is looked at with the file, once a second (getenv walks every variable: a third of the
  // idle pass's own work); under the test clock, whose seconds stand still, at every reading.
  const char *tz = due || gTestClock.load(std::memory_order_acquire) ? std::getenv("TZ")
                   : z.hasTZ                                          ? z.tz.c_str()
                                                                      : nullptr;
  bool changed = !z.read || (tz != nullptr) != z.hasTZ || (tz && z.tz != tz);
  if (changed || due) {
    struct stat sb {};
    const bool exists = ::stat("/etc/localtime", &sb) == 0;
    if (!same_file(exists, sb, z.fileExists, z.file)) changed = true;
    z.fileExists = exists;
    z.file = sb;
    z.checkedAt = s64(now.tv_sec);
  }
  if (!changed) return false;
  z.read = true;
  z.hasTZ = tz != nullptr;
  z.tz = tz ? tz : "";
  tzset();
  return true;
}

// The zone at `unix_seconds` from the rules (or the pinned test zone): once a second, out of
// line, so that the pass's reading of the kept answer stays on a line or two.
[[gnu::cold, gnu::noinline]] void zone_looked_up(s64 unix_seconds, s32 *offset, s16 *dst) {
  if (gTestZone.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(gLock);
    *offset = gZoneOffset;
    *dst = gZoneDst;
    return;
  }
  ZoneCache &z = gZoneCache;
  std::lock_guard<std::mutex> g(z.lock);
  if (!zone_rules_current_locked(z) && z.answered && z.answeredFor == unix_seconds) {
    *offset = z.offset;
    *dst = z.dst;
    return;
  }
  time_t t = time_t(unix_seconds);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) {
    *offset = 0;
    *dst = 0;
    z.answered = false;
    zone_answer_store_locked(false, 0, 0, 0);
    return;
  }
  *offset = s32(tm.tm_gmtoff);
  // `timezone` holds the standard offset west of GMT; the difference is the saving in force.
  *dst = tm.tm_isdst > 0 ? s16((tm.tm_gmtoff + timezone) / 60) : 0;
  z.answered = true;
  z.answeredFor = unix_seconds;
  z.offset = *offset;
  z.dst = *dst;
  zone_answer_store_locked(true, unix_seconds, *offset, *dst);
}

// Offset of local time from GMT (seconds, east positive) and the daylight-saving minutes, at
// the UTC instant `unix_seconds`. Under the test clock, whose seconds stand still, TZ is looked
// at on every reading.
[[gnu::hot]] void zone_at(s64 unix_seconds, s32 *offset, s16 *dst) {
  if (!gTestZone.load(std::memory_order_acquire) && !gTestClock.load(std::memory_order_acquire) &&
      zone_answer_for(unix_seconds, offset, dst))
    return;
  zone_looked_up(unix_seconds, offset, dst);
}

// The test clock's wall time; false when it was taken away meanwhile. Out of line: the idle
// pass only asks whether it is set.
[[gnu::cold, gnu::noinline]] bool test_wall_now(s64 *seconds, s32 *microseconds) {
  std::lock_guard<std::mutex> g(gLock);
  if (!gTestClock.load(std::memory_order_relaxed)) return false;
  *seconds = floor_div(gWallUs, kMicros);
  *microseconds = s32(gWallUs - *seconds * kMicros);
  return true;
}

[[gnu::cold, gnu::noinline]] bool test_ticks(u32 *ticks) {
  std::lock_guard<std::mutex> g(gLock);
  if (!gTestClock.load(std::memory_order_relaxed)) return false;
  *ticks = ticks_of(gTickUs);
  return true;
}

s32 wall_now(s64 *seconds, s32 *microseconds) {
  if (gTestClock.load(std::memory_order_acquire) && test_wall_now(seconds, microseconds)) return 0;
  struct timespec ts {};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return -1;
  *seconds = s64(ts.tv_sec);
  *microseconds = s32(ts.tv_nsec / 1000);
  return 0;
}

// Reads a D_FMT pattern ("%m/%d/%y") into order, separator and leading-zero flags.
void read_date_format(const char *fmt, CLK_INTL *out) {
  char fields[3];
  int n = 0;
  u8 sep = 0;
  bool dayZero = true, monthZero = true;
  std::string expanded;
  for (const char *p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == 'D') {
      expanded += "%m/%d/%y";
      ++p;
    } else if (p[0] == '%' && p[1] == 'F') {
      expanded += "%Y-%m-%d";
      ++p;
    } else {
      expanded += *p;
    }
  }
  for (std::size_t i = 0; i < expanded.size() && n < 3; ++i) {
    char c = expanded[i];
    if (c != '%') {
      if (!sep && n > 0 && c != ' ') sep = u8(c);
      continue;
    }
    bool noPad = false;
    ++i;
    while (i < expanded.size() && (expanded[i] == '-' || expanded[i] == '_' || expanded[i] == '0' || expanded[i] == 'E' ||
                                   expanded[i] == 'O')) {
      if (expanded[i] == '-' || expanded[i] == '_') noPad = true;
      ++i;
    }
    if (i >= expanded.size()) break;
    char k = expanded[i];
    if (k == 'd' || k == 'e') {
      fields[n++] = 'd';
      dayZero = (k == 'd') && !noPad;
    } else if (k == 'm') {
      fields[n++] = 'm';
      monthZero = !noPad;
    } else if (k == 'y' || k == 'Y' || k == 'C') {
      fields[n++] = 'y';
    }
  }
  if (n != 3 || !sep) return;  // keep the defaults
  static const char *const kOrders[6] = {"mdy", "dmy", "ymd", "myd", "dym", "ydm"};
  for (u8 i = 0; i < 6; ++i) {
    if (std::memcmp(kOrders[i], fields, 3) == 0) {
      out->dateOrder = i;
      out->dateSep = sep;
      out->dayLeading0 = dayZero;
      out->monthLeading0 = monthZero;
      out->longDayFirst = !(i == kCLK_ORDER_MDY || i == kCLK_ORDER_MYD);
      out->longDaySuffix = sep == '.' ? '.' : 0;
      return;
    }
  }
}

void load_locale() {
  CLK_INTL_ENGLISH(&gLocaleIntl);
  locale_t loc = newlocale(LC_TIME_MASK, "", locale_t(0));
  if (loc == locale_t(0)) return;
  const char *codeset = nl_langinfo_l(CODESET, loc);
  bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  auto name = [&](nl_item item, u8 *dst) {
    const char *s = nl_langinfo_l(item, loc);
    if (!s || !*s) return;
    std::string text = utf8 ? cp1252::from_utf8(s) : std::string(s);
    pstr::set(dst, text, 15);
  };
  for (int i = 0; i < 12; ++i) name(nl_item(MON_1 + i), gLocaleIntl.months[i]);
  for (int i = 0; i < 7; ++i) name(nl_item(DAY_1 + i), gLocaleIntl.days[i]);
  if (const char *ab = nl_langinfo_l(ABMON_1, loc); ab && *ab) {
    std::string text = utf8 ? cp1252::from_utf8(ab) : std::string(ab);
    while (!text.empty() && text.back() == '.') text.pop_back();
    if (!text.empty()) gLocaleIntl.abbrLen = u8(std::min<std::size_t>(text.size(), 15));
  }
  if (const char *fmt = nl_langinfo_l(D_FMT, loc); fmt) read_date_format(fmt, &gLocaleIntl);
  freelocale(loc);
}

void append(std::string &s, ConstStringPtr counted, std::size_t maxLen = 255) {
  s.append(pstr::view(counted).substr(0, maxLen));
}

void append_num(std::string &s, s32 v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, int(v));
  s += buf;
}

}  // namespace

[[gnu::hot]] u32 TickCount() {
  if (u32 ticks; gTestClock.load(std::memory_order_acquire) && test_ticks(&ticks)) return ticks;
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  u64 ticks = u64(ts.tv_sec) * 60 + u64(ts.tv_nsec) * 60 / 1000000000;
  return u32(ticks);
}

s32 CLK_GET_TIME_OF_DAY(s64 *seconds, s32 *microseconds) {
  s64 s = 0;
  s32 us = 0;
  s32 rc = wall_now(&s, &us);
  if (seconds) *seconds = s;
  if (microseconds) *microseconds = us;
  return rc;
}

[[gnu::hot]] s32 CLK_GET_LOCAL_TIME(u32 *seconds, s32 *microseconds) {
  s64 s = 0;
  s32 us = 0;
  s32 rc = wall_now(&s, &us);
  s32 offset = 0;
  s16 dst = 0;
  if (rc == 0) zone_at(s, &offset, &dst);
  if (seconds) *seconds = rc == 0 ? u32(u64(s + offset + kCLK_1904_TO_1970)) : 0;
  if (microseconds) *microseconds = rc == 0 ? us : 0;
  return rc;
}

void GetDateTime(u32 *seconds) {
  if (seconds) CLK_GET_LOCAL_TIME(seconds, nullptr);
}

void GetUTCDateTime(u32 *seconds) {
  if (!seconds) return;
  s64 s = 0;
  s32 us = 0;
  *seconds = wall_now(&s, &us) == 0 ? u32(u64(s + kCLK_1904_TO_1970)) : 0;
}

void ReadLocation(MachineLocation *loc) {
  if (!loc) return;
  s64 s = 0;
  s32 us = 0;
  if (wall_now(&s, &us) != 0) s = 0;
  loc->latitude = 0;
  loc->longitude = 0;
  zone_at(s, &loc->gmtDelta, &loc->dlsDelta);
}

void CLK_INTL_ENGLISH(CLK_INTL *out) {
  static const char *const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
  static const char *const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  std::memset(out, 0, sizeof *out);
  for (int i = 0; i < 12; ++i) pstr::set(out->months[i], kMonths[i], 15);
  for (int i = 0; i < 7; ++i) pstr::set(out->days[i], kDays[i], 15);
  out->abbrLen = 3;
  out->dateSep = '/';
  out->dateOrder = kCLK_ORDER_MDY;
  out->dayLeading0 = 0;
  out->monthLeading0 = 0;
  out->longDayFirst = 0;
  out->longDaySuffix = 0;
  pstr::set(out->dayWord, "day", 31);
  pstr::set(out->monthWord, "month", 31);
  pstr::set(out->yearWord, "year", 31);
  pstr::set(out->oneDay, " day", 31);
  pstr::set(out->manyDays, " days", 31);
}

void CLK_GET_INTL(CLK_INTL *out) {
  if (!out) return;
  if (gTestIntl.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> g(gLock);
    if (gTestIntl.load(std::memory_order_relaxed)) {
      *out = gPinnedIntl;
      return;
    }
  }
  std::call_once(gLocaleOnce, load_locale);
  *out = gLocaleIntl;
}

void CLK_DATE_STRING(s32 year, s32 month, s32 day, s32 weekday, s16 style, Str255 out) {
  if (!out) return;
  CLK_INTL intl;
  CLK_GET_INTL(&intl);
  std::string s;
  if (style == kCLK_DATE_LONG || style == kCLK_DATE_ABBREV) {
    std::size_t cut = style == kCLK_DATE_ABBREV ? std::max<std::size_t>(intl.abbrLen, 1) : 255;
    if (weekday >= 1 && weekday <= 7) {
      append(s, intl.days[weekday - 1], cut);
      s += ", ";
    }
    std::string monthName;
    if (month >= 1 && month <= 12) append(monthName, intl.months[month - 1], cut);
    if (intl.longDayFirst) {
      append_num(s, day, 1);
      if (intl.longDaySuffix) s += char(intl.longDaySuffix);
      s += ' ';
      s += monthName;
      s += ' ';
    } else {
      s += monthName;
      s += ' ';
      append_num(s, day, 1);
      s += ", ";
    }
    append_num(s, year, 4);
  } else {
    std::string d, m, y;
    append_num(d, day, intl.dayLeading0 ? 2 : 1);
    append_num(m, month, intl.monthLeading0 ? 2 : 1);
    append_num(y, year, 4);
    const std::string *order[3];
    switch (intl.dateOrder) {
      case kCLK_ORDER_DMY: order[0] = &d, order[1] = &m, order[2] = &y; break;
      case kCLK_ORDER_YMD: order[0] = &y, order[1] = &m, order[2] = &d; break;
      case kCLK_ORDER_MYD: order[0] = &m, order[1] = &y, order[2] = &d; break;
      case kCLK_ORDER_DYM: order[0] = &d, order[1] = &y, order[2] = &m; break;
      case kCLK_ORDER_YDM: order[0] = &y, order[1] = &d, order[2] = &m; break;
      default: order[0] = &m, order[1] = &d, order[2] = &y; break;
    }
    char sep = char(intl.dateSep ? intl.dateSep : '/');
    s = *order[0] + sep + *order[1] + sep + *order[2];
  }
  pstr::set(out, s, 255);
}

// ---- test controls -----------------------------------------------------------------------------

void CLK_TEST_INSTALL(s64 unix_seconds, s32 microseconds, u32 ticks) {
  std::lock_guard<std::mutex> g(gLock);
  gWallUs = unix_seconds * kMicros + microseconds;
  gTickUs = tick_start_us(ticks);
  gTestClock.store(true, std::memory_order_release);
}

void CLK_TEST_REMOVE() {
  std::lock_guard<std::mutex> g(gLock);
  gTestClock.store(false, std::memory_order_release);
}

bool CLK_TEST_ACTIVE() { return gTestClock.load(std::memory_order_acquire); }

void CLK_TEST_SET_WALL(s64 unix_seconds, s32 microseconds) {
  std::lock_guard<std::mutex> g(gLock);
  gWallUs = unix_seconds * kMicros + microseconds;
}

void CLK_TEST_SET_TICKS(u32 ticks) {
  std::lock_guard<std::mutex> g(gLock);
  gTickUs = tick_start_us(ticks);
}

void CLK_TEST_ADVANCE(s64 microseconds) {
  std::lock_guard<std::mutex> g(gLock);
  gWallUs += microseconds;
  gTickUs += microseconds;
}

void CLK_TEST_ADVANCE_TICKS(u32 ticks) {
  std::lock_guard<std::mutex> g(gLock);
  s64 now = floor_div(gTickUs * 60, kMicros);
  s64 next = tick_start_us(now + s64(ticks));
  gWallUs += next - gTickUs;
  gTickUs = next;
}

void CLK_TEST_SET_ZONE(s32 gmt_offset_seconds, s16 dst_minutes) {
  std::lock_guard<std::mutex> g(gLock);
  gZoneOffset = gmt_offset_seconds;
  gZoneDst = dst_minutes;
  gTestZone.store(true, std::memory_order_release);
}

void CLK_TEST_CLEAR_ZONE() {
  std::lock_guard<std::mutex> g(gLock);
  gTestZone.store(false, std::memory_order_release);
}

void CLK_TEST_SET_INTL(const CLK_INTL *intl) {
  std::lock_guard<std::mutex> g(gLock);
  if (intl)
    gPinnedIntl = *intl;
  else
    CLK_INTL_ENGLISH(&gPinnedIntl);
  gTestIntl.store(true, std::memory_order_release);
}

void CLK_TEST_CLEAR_INTL() {
  std::lock_guard<std::mutex> g(gLock);
  gTestIntl.store(false, std::memory_order_release);
}
