// The dialer list.
#include "zeb_dailr.h"

#include <algorithm>
#include <cstring>

#include "qx_nrowv.h"
#include "qx_wind.h"

namespace {

// slot needs max + 1 bytes, the length byte included. Null text gives an empty string; with max
// 15, a 20-character number keeps its first 15.
void set_cut(u8 *slot, u8 max, ConstStringPtr text) {
  const u8 n = text ? std::min<u8>(text[0], max) : 0;
  slot[0] = n;
  if (n) std::memcpy(slot + 1, text + 1, n);
}

void show_count(DAILR_RECORD *d) {
  // Until both the window and its row view exist, only the record's count changes.
  if (d->window && d->rowView) N_RV_SETMAX(d->rowView, d->count);
}

}  // namespace

DAILR_RECORD *DAILR_FIND() {
  for (QX_WINDOW *w = QX_WIND_GET_LIST_HEADER(); w; w = reinterpret_cast<QX_WINDOW *>(w->links.next))
    if (w->windowId == kDAILR_WINDOW_KIND) return static_cast<DAILR_RECORD *>(w->hookData);
  return nullptr;
}

bool DAILR_ADD_NUMBER(DAILR_RECORD *dialer, ConstStringPtr fieldName, ConstStringPtr number) {
  if (!dialer || !number || number[0] == 0) return false;
  DAILR_ENTRY e{};
  set_cut(e.number, 15, number);
  set_cut(e.fieldName, 63, fieldName);
  dialer->entries.push_back(e);
  dialer->count = u16(dialer->entries.size());
  show_count(dialer);
  return true;
}

void DAILR_CLEAR_NUMBERS(DAILR_RECORD *dialer) {
  if (!dialer) return;
  dialer->entries.clear();
  // Set before show_count, which passes this field, not the array's size, to the row view.
  dialer->count = 0;
  show_count(dialer);
}
