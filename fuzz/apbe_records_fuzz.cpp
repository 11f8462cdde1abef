// fuzz-layer: widgets
// The appearance and behaviour records and the log settings inside them, read from the
// settings folder, from arbitrary bytes. Each is checked for a stable round trip.
#include "qx_appearance.h"
#include "qx_log.h"
#include "record_round_trip.h"

namespace {

void appe_unpack(const u8 *in, QX_APPEARANCE *a) { QX_APBE_APPE_UNPACK(in, a); }
void appe_pack(const QX_APPEARANCE *a, u8 *out) { QX_APBE_APPE_PACK(a, out); }
void beha_unpack(const u8 *in, QX_BEHAVIOR *b) { QX_APBE_BEHA_UNPACK(in, b); }
void beha_pack(const QX_BEHAVIOR *b, u8 *out) { QX_APBE_BEHA_PACK(b, out); }
void log_unpack(const u8 *in, QX_LOG_SETTINGS *s) { QX_APBE_LOG_UNPACK(in, s); }
void log_pack(const QX_LOG_SETTINGS *s, u8 *out) { QX_APBE_LOG_PACK(s, out); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  fuzz_round_trip<kQX_APPEARANCE_SIZE, QX_APPEARANCE, appe_unpack, appe_pack>(data, size);
  fuzz_round_trip<kQX_BEHAVIOR_SIZE, QX_BEHAVIOR, beha_unpack, beha_pack>(data, size);
  fuzz_round_trip<kQX_LOG_SETTINGS_SIZE, QX_LOG_SETTINGS, log_unpack, log_pack>(data, size);
  return 0;
}
