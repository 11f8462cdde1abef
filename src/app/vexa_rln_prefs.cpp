#include "vexa_rln_prefs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mpr_gui_install.h"
#include "qx_ppanel.h"
#include "qx_elems.h"
#include "qx_ntext.h"
#include "pstr.h"
#include "qx_str.h"
#include "qx_wind.h"
#include "secret.h"
#include "vexa_rln_web.h"

namespace {

constexpr u32 kPanelValue = 0x524C4E70u;     // 'RLNp'
constexpr u32 kMxfPanelValue = 0x524C4E6Du;  // 'RLNm'
constexpr u32 kWebPanelValue = 0x524C4E77u;  // 'RLNw'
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

// The Web panel: whether to serve, where to listen, and the token.
// A field titled above it; for text its limit is the characters it takes, for a number its range.
void text_field(QX_WINDOW *w, s16 item, const char *title, s16 type, double low, double high) {
  Str255 t;
  STR_SLOT_COPYC(t, sizeof t, title);
  N_TN_INIT(nullptr, w, item, t, type, kN_TN_FLAG_SINGLE_LINE | kN_TN_FLAG_TITLE_ABOVE, nullptr, nullptr, 0, low, high);
  QX_WIND_ADD_FOCUS(w, item);
}

void build_web(QX_WINDOW *w, const RLN_WEB_PANEL_PAGE *page) {
  QX_ELEMENT_ADD(w, kQX_ELEM_KIND_GROUP_BOX, 1, nullptr, 0, QXP("Web View"), nullptr);
  qx_element_set_on(w, kRLN_WEB_ON_ITEM, page->on);
  text_field(w, kRLN_WEB_ADDRESS_ITEM, "Listen Address:", kN_TN_TYPE_TEXT, 0, 63);
  QX_ELEMENT_SETVAL_BY_TYPE(w, kRLN_WEB_ADDRESS_ITEM, kQX_VALTYPE_PSTRING, const_cast<u8 *>(page->address));
  text_field(w, kRLN_WEB_PORT_ITEM, "Port:", kN_TN_TYPE_INT, 0, 65535);
  Str255 n;
  NUM_TO_STRING(page->port, n);
  QX_ELEMENT_SETVAL_BY_TYPE(w, kRLN_WEB_PORT_ITEM, kQX_VALTYPE_PSTRING, n);
  text_field(w, kRLN_WEB_TOKEN_ITEM, "Token (asked of every request):", kN_TN_TYPE_PASSWORD, 0, kN_TN_PASSWORD_MAX);
  QX_ELEMENT_SETVAL_BY_TYPE(w, kRLN_WEB_TOKEN_ITEM, kQX_VALTYPE_PSTRING, const_cast<u8 *>(page->token));
}

// An address that is not one is kept as it was; the port is brought into its range.
void read_back_web(QX_WINDOW *w, RLN_WEB_PANEL_PAGE *page) {
  page->on = qx_element_on(w, kRLN_WEB_ON_ITEM) ? 1 : 0;
  Str255 address{};
  QX_ELEMENT_GETVAL_BY_TYPE(w, kRLN_WEB_ADDRESS_ITEM, kQX_VALTYPE_PSTRING, address);
  std::string host;
  u16 ignored = 0;
  if (address[0] <= 63 && RLN_WEB_PARSE_LISTEN(pstr::text(address) + ":0", &host, &ignored))
    pstr::set(page->address, host, 63);
  char text[16] = {};
  N_TN_CSTRING_OUT out{text, sizeof text, 0};
  QX_ELEMENT_GETVAL_BY_TYPE(w, kRLN_WEB_PORT_ITEM, kQX_VALTYPE_CSTRING, &out);
  char *end = nullptr;
  const long port = std::strtol(text, &end, 10);
  if (end != text) page->port = u16(std::clamp<long>(port, 0, 65535));
  QX_ELEMENT_GETVAL_BY_TYPE(w, kRLN_WEB_TOKEN_ITEM, kQX_VALTYPE_PSTRING, page->token);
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

s32 _VEXA_RLN_WEB_PP(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                     void *hookData) {
  return panel_hook<RLN_WEB_PANEL_PAGE, build_web, read_back_web>(window, message, p2, index, element, ptr, hookData);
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
  const RLN_WEB_SETTINGS stored = RLN_WEB_READ();
  RLN_WEB_PANEL_PAGE web{.on = stored.on, .port = stored.port, .address = {}, .token = {}};
  pstr::copy(web.address, stored.address);
  std::string token = RLN_WEB_STORED_TOKEN();
  // A token longer than the field holds (not one the panel stored) is not shown; it stays
  // unless another is typed.
  const bool shown = token.size() <= kN_TN_PASSWORD_MAX;
  if (shown) pstr::set(web.token, token);
  PP_ADD_PANEL(set, QXP("Web"), kRLN_WEB_DITL, kRLN_WEB_ICON, _VEXA_RLN_WEB_PP, &web, kWebPanelValue);
  const bool confirmed = PP_HANDLE_PANEL(set) == 1;
  PP_KILL(set);
  if (confirmed) {
    RLN_WEB_SETTINGS next{.on = web.on, .port = web.port, .address = {}};
    pstr::copy(next.address, web.address);
    RLN_WEB_WRITE(&next);
    std::string typed = pstr::text(web.token);
    const bool newToken = shown ? typed != token : !typed.empty();
    if (newToken) RLN_WEB_STORE_TOKEN(typed);
    secret::wipe(typed);
    // A running view is left alone (its clients keep their connections) unless what it
    // listens on or asks for changed.
    if (newToken || next.on != stored.on || next.port != stored.port || !pstr::equal(next.address, stored.address)) {
      VEXA_RLN_WEB_STOP();
      VEXA_RLN_WEB_START();
    }
  }
  secret::wipe(token);
  secret::wipe(web.token, sizeof web.token);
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
