// Mail dates, typed short dates, timecode text and letter patterns come from outside (headers,
// text fields, settings files): any bytes must give an answer, never a crash or a stray read.
// fuzz-layer: core
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "clock.h"
#include "qx_date.h"
#include "res.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  RES_SET_APP_FILE("/nonexistent/VEXA Relayon.rsrc");
  CLK_TEST_INSTALL(784887151, 0);
  CLK_TEST_SET_ZONE(3600);
  CLK_TEST_SET_INTL(nullptr);
  _DTU_INIT();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the timecode format and the date order; the rest is the text.
  u8 mode = data[0];
  SMPTE_SET_FORMAT(s16(mode % kSMPTE_FORMAT_COUNT));
  ++data;
  --size;

  std::string text(reinterpret_cast<const char *>(data), size);  // NUL-terminated copy
  QXT_TIME t{};
  if (QXT_STRING_TO_QXT_RFC822(text.c_str(), &t)) {
    if (t.time.hours > 23 || t.time.minutes > 59 || t.time.seconds > 59 || t.time.frames) __builtin_trap();
  }

  Str255 counted;
  counted[0] = u8(size > 255 ? 255 : size);
  std::memcpy(counted + 1, data, counted[0]);

  DT_DATE d{};
  if (DT_STRING_TO_DATE(counted, &d)) {
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > DT_MONTHLEN(d.month, d.year)) __builtin_trap();
  }

  SMPTE_TIME tc{};
  SMPTE_STRING2TIME(&tc, counted);
  Str255 out;
  SMPTE_TIME2STRING(tc, out, true);
  SMPTE_TIME2FRAMES(tc);

  t.time = tc;
  t.day = s32(size * 977) - 300000;
  QXT_TO_FORMAT_STRING(&t, counted, out);
  QXT_TO_STRING(&t, s16(mode % 6), true, true, mode & 1, out);
  return 0;
}
