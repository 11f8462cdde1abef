// fuzz-layer: gui
// The saved window position ("Desktop Layout") and list layout ("Listview Layouts 2")
// records, read from arbitrary bytes of the settings folder: each is checked for a stable
// round trip.
#include "qx_wind_internal.h"
#include "record_round_trip.h"

namespace {

void pos_unpack(const u8 *in, QX_WINDOW_POS *r) { qx_wind::read_pos(in, r); }
void pos_pack(const QX_WINDOW_POS *r, u8 *out) { qx_wind::write_pos(out, *r); }
void layout_unpack(const u8 *in, QX_LIST_LAYOUT *r) { qx_wind::read_layout(in, r); }
void layout_pack(const QX_LIST_LAYOUT *r, u8 *out) { qx_wind::write_layout(out, *r); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  fuzz_round_trip<qx_wind::kPosBytes, QX_WINDOW_POS, pos_unpack, pos_pack>(data, size);
  fuzz_round_trip<qx_wind::kLayoutBytes, QX_LIST_LAYOUT, layout_unpack, layout_pack>(data, size);
  return 0;
}
