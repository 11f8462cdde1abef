// fuzz-layer: app
// The relay's stored records ("Setup", "New Destinations", the older "Destinations", "Todo",
// "Monitors") from arbitrary bytes, each checked for a stable round trip.
#include <cstring>
#include <vector>

#include "record_round_trip.h"
#include "vexa_rln.h"

namespace {

void setup_decode(const u8 *in, RLN_DATA *d) { RLN_SETUP_DECODE(in, d); }
void setup_encode(const RLN_DATA *d, u8 *out) { RLN_SETUP_ENCODE(d, out); }
void preset_decode(const u8 *in, RLN_PRESET *p) { RLN_PRESET_DECODE(in, p); }
void preset_encode(const RLN_PRESET *p, u8 *out) { RLN_PRESET_ENCODE(p, out); }
void task_decode(const u8 *in, RLN_TASK *t) { RLN_TASK_DECODE(in, t); }
void task_encode(const RLN_TASK *t, u8 *out) { RLN_TASK_ENCODE(t, out); }
void monitor_decode(const u8 *in, RLN_MONITOR *m) { RLN_MONITOR_DECODE(in, m); }
void monitor_encode(const RLN_MONITOR *m, u8 *out) { RLN_MONITOR_ENCODE(m, out); }

// The older preset converts into a current one; that one must then be stable itself.
void old_preset(const u8 *data, std::size_t size) {
  std::vector<u8> in(kRLN_OLD_PRESET_SIZE, 0), once(kRLN_PRESET_SIZE);
  std::memcpy(in.data(), data, size < in.size() ? size : in.size());
  RLN_PRESET p{};
  RLN_PRESET_CONVERT_OLD(in.data(), &p);
  RLN_PRESET_ENCODE(&p, once.data());
  fuzz_round_trip<kRLN_PRESET_SIZE, RLN_PRESET, preset_decode, preset_encode>(once.data(), once.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  fuzz_round_trip<kRLN_SETUP_SIZE, RLN_DATA, setup_decode, setup_encode>(data, size);
  fuzz_round_trip<kRLN_PRESET_SIZE, RLN_PRESET, preset_decode, preset_encode>(data, size);
  fuzz_round_trip<kRLN_TASK_SIZE, RLN_TASK, task_decode, task_encode>(data, size);
  fuzz_round_trip<kRLN_MONITOR_SIZE, RLN_MONITOR, monitor_decode, monitor_encode>(data, size);
  old_preset(data, size);
  return 0;
}
