#include "vexa_rln_prefs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpr_gui_install.h"
#include "qx_ppanel.h"
#include "qx_elems.h"
#include "qx_ntext.h"
#include "qx_str.h"
#include "qx_wind.h"

namespace {

constexpr u32 kPanelValue = 0x524C4E70u;     // 'RLNp'
constexpr u32 kMxfPanelValue = 0x524C4E6Du;  // 'RLNm'
constexpr s16 kFirstField = 4;
constexpr u16 kDigits = 6;

// The group boxes and, for each timing, its field's title (after the group's ": ").
const char *const kGroups[] = {"Timeouts", "Size Check Interval", "Retry Delay"};

void field_title(int k, StringPtr out) {
  const char *label = kRLN_TIMING_RANGES[k].label;
  const char *colon = std::strstr(label, ": ");
  STR_SLOT_COPYC(out, 256, colon ? colon + 2 : label);
}

void build(QX_WINDOW *w, const RLN_TIMINGS_PAGE *page) {
  for (s16 g = 0; g < 3; ++g) {
    Str255 t;
    STR_SLOT_COPYC(t, sizeof t, kGroups[g]);
    QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, u16(g + 1), nullptr, 0, t, nullptr);
  }
  for (int k = 0; k < kRLN_TIMING_COUNT; ++k) {
    const s16 item = s16(kFirstField + k);
    Str255 title;
    field_title(k, title);
    N_TN_INIT(nullptr, w, item, title, kN_TN_TYPE_TEXT, kN_TN_FLAG_SINGLE_LINE | kN_TN_FLAG_TITLE_ABOVE, nullptr,
              nullptr, 0, 0, kDigits);
    Str255 n;
    NUM_TO_STRING(page->timings[k], n);
    QX_ELEMENT_SETVAL_BY_TYPE(w, item, kQX_VALTYPE_PSTRING, n);
    QX_WIND_ADD_FOCUS(w, item);
  }
}

// The fields back into the working copy, each brought into the range the panel accepts; a
// field that holds no number keeps the value it had.
void read_back(QX_WINDOW *w, RLN_TIMINGS_PAGE *page) {
  for (int k = 0; k < kRLN_TIMING_COUNT; ++k) {
    char text[16] = {};
    N_TN_CSTRING_OUT out{text, sizeof text, 0};
    QX_ELEMENT_GETVAL_BY_TYPE(w, s16(kFirstField + k), kQX_VALTYPE_CSTRING, &out);
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text) continue;
    const RLN_TIMING_RANGE &r = kRLN_TIMING_RANGES[k];
    page->timings[k] = s32(std::clamp<long>(v, r.low, r.high));
  }
}

// The MXF panel: two paths of the media server's share, each in the form a path name takes.
const char *const kMxfTitles[2] = {"MXF Keep Path (where the server keeps the file):",
                                   "MXF Clip Path (where the server expects it):"};

void build_mxf(QX_WINDOW *w, const RLN_MXF_PAGE *page) {
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, 1, nullptr, 0, QXP("Omneon MXF Files"), nullptr);
  const u8 *paths[2] = {page->RLN_MXF_KEEP_PATH, page->RLN_MXF_CLIP_PATH};
  for (int k = 0; k < 2; ++k) {
    const s16 item = s16(kRLN_MXF_KEEP_ITEM + k);
    Str255 title;
    STR_SLOT_COPYC(title, sizeof title, kMxfTitles[k]);
    N_TN_INIT(nullptr, w, item, title, kN_TN_TYPE_TEXT, kN_TN_FLAG_SINGLE_LINE | kN_TN_FLAG_TITLE_ABOVE, nullptr,
              nullptr, 0, 0, 255);
    QX_ELEMENT_SETVAL_BY_TYPE(w, item, kQX_VALTYPE_PSTRING, const_cast<u8 *>(paths[k]));
    QX_WIND_ADD_FOCUS(w, item);
  }
}

void read_back_mxf(QX_WINDOW *w, RLN_MXF_PAGE *page) {
  u8 *paths[2] = {page->RLN_MXF_KEEP_PATH, page->RLN_MXF_CLIP_PATH};
  for (int k = 0; k < 2; ++k) QX_ELEMENT_GETVAL_BY_TYPE(w, s16(kRLN_MXF_KEEP_ITEM + k), kQX_VALTYPE_PSTRING, paths[k]);
}

// A panel's hook: its items built on its working copy when it opens, read back on OK.
template <class Page, void (*Build)(QX_WINDOW *, const Page *), void (*ReadBack)(QX_WINDOW *, Page *)>
s32 panel_hook(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr, void *hookData) {
  auto *page = static_cast<Page *>(hookData);
  switch (message) {
    case kQX_WIND_MSG_OPEN:
      Build(window, page);
      return 1;
    case kQX_WIND_MSG_PAGE_OK:
      ReadBack(window, page);
      return 1;
    default:
      return QX_WIND_HANDLE_STD_EVENT(window, message, p2, index, element, ptr);
  }
}

}  // namespace

s32 _VEXA_RLN_MXF_PP(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                     void *hookData) {
  return panel_hook<RLN_MXF_PAGE, build_mxf, read_back_mxf>(window, message, p2, index, element, ptr, hookData);
}

s32 _VEXA_RLN_GLOBAL_PP(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                        void *hookData) {
  return panel_hook<RLN_TIMINGS_PAGE, build, read_back>(window, message, p2, index, element, ptr, hookData);
}

bool VEXA_RLN_RUN_PREFERENCES(RLN_DATA *d) {
  if (!d) return false;
  RLN_TIMINGS_PAGE page{};
  std::copy(std::begin(d->timings), std::end(d->timings), page.timings);
  PP_PANELS *set = PP_INIT(0, 0, QXP("Preferences:"));
  if (!set) return false;
  PP_ADD_STD_PREFS(set);
  PP_ADD_PANEL(set, QXP("Timings"), kRLN_TIMINGS_DITL, kRLN_TIMINGS_ICON, _VEXA_RLN_GLOBAL_PP, &page, kPanelValue);
  // The station clock's panel changes what it is given at once: it gets a copy. The running
  // clock keeps its settings; the stored ones take effect at the next start.
  RTC_SETTINGS clock = d->rtc;
  RTC_APPEND_PREFS(set, &clock);
  RLN_MXF_PAGE mxf{};
  STR_SLOT_COPY(mxf.RLN_MXF_KEEP_PATH, sizeof mxf.RLN_MXF_KEEP_PATH, d->RLN_MXF_KEEP_PATH);
  STR_SLOT_COPY(mxf.RLN_MXF_CLIP_PATH, sizeof mxf.RLN_MXF_CLIP_PATH, d->RLN_MXF_CLIP_PATH);
  PP_ADD_PANEL(set, QXP("MXF"), kRLN_MXF_DITL, kRLN_MXF_ICON, _VEXA_RLN_MXF_PP, &mxf, kMxfPanelValue);
  const bool confirmed = PP_HANDLE_PANEL(set) == 1;
  PP_KILL(set);
  // What the panels kept while they were visited counts only after OK.
  if (confirmed) {
    std::copy(std::begin(page.timings), std::end(page.timings), d->timings);
    d->rtc = clock;
    STR_SLOT_COPY(d->RLN_MXF_KEEP_PATH, sizeof d->RLN_MXF_KEEP_PATH, mxf.RLN_MXF_KEEP_PATH);
    STR_SLOT_COPY(d->RLN_MXF_CLIP_PATH, sizeof d->RLN_MXF_CLIP_PATH, mxf.RLN_MXF_CLIP_PATH);
  }
  return confirmed;
}

void VEXA_RLN_PREFS_INSTALL() {
  RLN_WINDOW_PROCS procs{};
  if (const RLN_WINDOW_PROCS *now = VEXA_RLN_WINDOW_PROCS()) procs = *now;
  procs.RunPreferences = VEXA_RLN_RUN_PREFERENCES;
  VEXA_RLN_SET_WINDOW_PROCS(&procs);
}
