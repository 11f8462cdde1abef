// Appearance and behaviour settings.
#include "qx_appearance.h"


#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "cp1252.h"
#include "fs.h"
#include "mac_main.h"
#include "qx_core_error.h"
#include "qx_date.h"
#include "qx_fonts.h"
#include "qx_log.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "qx_str.h"
#include "qx_view.h"
#include "record_fields.h"
#include "wm.h"

namespace {

RGBColor rgb(u16 r, u16 g, u16 b) { return RGBColor{r, g, b}; }
RGBColor grey(u16 v) { return RGBColor{v, v, v}; }

RGBColor get_rgb(bytes::Reader &r) {
  RGBColor c;
  c.red = r.u16_le();
  c.green = r.u16_le();
  c.blue = r.u16_le();
  return c;
}

void set_bit(u32 &word, u32 bit, bool on) {
  if (on)
    word |= bit;
  else
    word &= ~bit;
}

s32 call_app_hook(s32 msg, void *a5) { return ap.hook ? ap.hook(msg, 0, nullptr, 0, 0, a5) : 0; }

// Full path of a file in the program's settings subfolder; empty when there is none.
std::string prefs_file(ConstStringPtr name) {
  char folder[4096];
  if (!_QX_CORE_PREFS_FOLDER(folder, sizeof folder)) return std::string();
  std::string file = cp1252::to_utf8(name);
  for (char &c : file)
    if (c == '/') c = '_';
  if (file.empty() || file == "." || file == "..") return std::string();
  return std::string(folder) + "/" + file;
}

struct Preset {
  s16 look;
  s32 flags;  // -1: kept
  RGBColor text, disabled;
  bool systemHilite;
  RGBColor hilite, base, field, tooltip, background;
};

const Preset kPresets[9] = {
    {1, -1, grey(0), grey(65535), true, {}, grey(65535), grey(65535), rgb(65535, 65535, 52942), grey(65535)},
    {1, -1, rgb(55803, 55142, 16285), grey(25000), true, {}, grey(20000), rgb(18088, 18291, 30146),
     rgb(18088, 18291, 30146), grey(65535)},
    {1, -1, grey(0), rgb(58339, 54741, 39321), true, {}, rgb(55769, 50327, 29041), rgb(55769, 50327, 29041),
     rgb(65535, 65535, 52942), grey(65535)},
    {5, -1, grey(0), rgb(50984, 52400, 65535), true, {}, rgb(65535, 62679, 41680), rgb(65535, 62679, 41680),
     rgb(65535, 65535, 52942), grey(65535)},
    {6, -1, grey(0), grey(65535), true, {}, grey(65535), grey(65535), rgb(65535, 65535, 52942), grey(65535)},
    {2, -1, rgb(55803, 55142, 16285), grey(25000), true, {}, grey(20000), rgb(18088, 18291, 30146),
     rgb(18088, 18291, 30146), rgb(20971, 12793, 14157)},
    {2, -1, rgb(13107, 0, 0), rgb(32896, 24158, 24158), false, rgb(65535, 62708, 43690), rgb(43176, 62708, 58339),
     rgb(46517, 59624, 56540), rgb(48316, 42405, 42405), rgb(38036, 44461, 47802)},
    {1, 0x10, grey(0), rgb(59005, 61253, 65135), false, rgb(63535, 46272, 838), rgb(46530, 53739, 65535),
     rgb(59005, 61253, 65135), rgb(60947, 57249, 29255), grey(65535)},
    {1, 0x30, grey(45963), grey(22240), false, rgb(58122, 56505, 38017), grey(24020), grey(14827),
     rgb(52445, 51560, 43638), grey(65535)},
};

// Whether a font of that name is installed: the font list answers its first entry for a
// name it does not hold, so only an entry of the same name counts.
bool font_installed(const char *name) {
  const QX_FONT_ENTRY *e = QX_FONTS_FIND_BY_NAME(QXP(name));
  return e && STR_COMPARE(e->name, QXP(name)) == 0;
}

// The button font (slot 1) and the list font (slot 3) of the defaults: substitutes when they
// are installed.
const char *default_font(int slot) {
  if (slot == 1) return font_installed("Osaka") ? "Osaka" : "Chicago";
  return font_installed("Verdana") ? "Verdana" : "Geneva";
}

// The core's defaults leave slots 1 and 3 empty until something draws or asks for them:
// answering them builds the font list, which costs more than the rest of start-up, and a run
// that never draws never needs it. The record is only compared, never read through.
const QX_APPEARANCE *gOpenFonts = nullptr;
bool gOpenFontsApplied = false;  // the open record was applied: the applied names wait too

void fill_defaults(QX_APPEARANCE *a, bool decideFonts) {
  std::memset(a, 0, sizeof *a);
  a->flags = kQX_APPE_SYSTEM_HILITE;
  a->lookStyle = kQX_LOOK_STANDARD;
  const s16 sizes[5] = {9, 12, 9, 9, 12};
  std::memcpy(a->fontSizes, sizes, sizeof sizes);
  STR_SLOT_COPYC(a->fontNames[0], 64, "Geneva");
  if (decideFonts) STR_SLOT_COPYC(a->fontNames[1], 64, default_font(1));
  STR_SLOT_COPYC(a->fontNames[2], 64, "Monaco");
  if (decideFonts) STR_SLOT_COPYC(a->fontNames[3], 64, default_font(3));
  STR_SLOT_COPYC(a->fontNames[4], 64, "Helvetica");
  a->text = grey(0);
  a->disabledText = grey(65535);
  a->hilite = QX_APBE_SYSTEM_HILITE();
  a->base = grey(65535);
  a->field = grey(65535);
  a->tooltip = rgb(65535, 65535, 52942);
  a->background = grey(65535);
  call_app_hook(kQX_APP_MSG_APPEARANCE_DEFAULT, a);
}

// The core's defaults: as QX_APBE_APPE_DEFAULT, with slots 1 and 3 decided on first use.
void appearance_defaults_open(QX_APPEARANCE *a) {
  if (!a) return;
  fill_defaults(a, false);
  gOpenFonts = a;
  gOpenFontsApplied = false;
}

// Names still empty take the defaults' answer; a name set in the meantime stays.
void decide_open_fonts(QX_APPEARANCE *a) {
  if (!a || a != gOpenFonts) return;
  gOpenFonts = nullptr;
  for (int slot : {1, 3}) {
    const bool inRecord = a->fontNames[slot][0] == 0;
    const bool applied = gOpenFontsApplied && ap.fontNames[slot][0] == 0;
    if (!inRecord && !applied) continue;
    const char *name = default_font(slot);
    if (inRecord) STR_SLOT_COPYC(a->fontNames[slot], 64, name);
    if (applied) STR_SLOT_COPYC(ap.fontNames[slot], sizeof ap.fontNames[slot], name);
  }
}

// The record now holds names of its own (read or converted): nothing is left open.
void close_open_fonts(const QX_APPEARANCE *a) {
  if (a == gOpenFonts) gOpenFonts = nullptr;
}

}  // namespace

// ---- colour helpers ---------------------------------------------------------------------------

RGBColor QX_APBE_FADE_RGB(RGBColor c, u32 percent) {
  auto f = [percent](u16 v) -> u16 {
    u64 x = u64(v) * percent / 100;
    return x > 65535 ? 65535 : u16(x);
  };
  return RGBColor{f(c.red), f(c.green), f(c.blue)};
}

u16 QX_APBE_RGB_LIGHTNESS(RGBColor c) {
  u16 n = u16((c.red == 65535) + (c.green == 65535) + (c.blue == 65535));
  return u16(n * 100 / 3);
}

RGBColor QX_APBE_SYSTEM_HILITE() { return RGBColor{0xA4A4, 0xC8C8, 0xFFFF}; }

// ---- stored forms -----------------------------------------------------------------------------

// The log settings' stored form belongs to the log module.
void QX_APBE_LOG_PACK(const QX_LOG_SETTINGS *s, u8 out[kQX_LOG_SETTINGS_SIZE]) { QX_LOG_SETTINGS_PACK(s, out); }

void QX_APBE_LOG_UNPACK(const u8 in[kQX_LOG_SETTINGS_SIZE], QX_LOG_SETTINGS *s) { QX_LOG_SETTINGS_UNPACK(in, s); }

namespace {

using record_fields::Field;
using enum record_fields::Kind;

// The font names (counted strings in slots of 64) are written beside the table: their slots
// are cut to length and zero-filled, which plain bytes would not be.
constexpr u32 kFONT_NAMES_AT = 16;
constexpr Field kAppearance[] = {
    {.at = 0, .kind = kU32, .member = offsetof(QX_APPEARANCE, flags)},
    {.at = 4, .kind = kU16, .member = offsetof(QX_APPEARANCE, lookStyle)},
    {.at = 6, .kind = kU16, .member = offsetof(QX_APPEARANCE, fontSizes), .count = 5},
    {.at = 336, .kind = kU16, .member = offsetof(QX_APPEARANCE, text), .count = 3},
    {.at = 342, .kind = kU16, .member = offsetof(QX_APPEARANCE, disabledText), .count = 3},
    {.at = 348, .kind = kU16, .member = offsetof(QX_APPEARANCE, hilite), .count = 3},
    {.at = 354, .kind = kU16, .member = offsetof(QX_APPEARANCE, base), .count = 3},
    {.at = 360, .kind = kU16, .member = offsetof(QX_APPEARANCE, field), .count = 3},
    {.at = 366, .kind = kU16, .member = offsetof(QX_APPEARANCE, tooltip), .count = 3},
    {.at = 372, .kind = kU16, .member = offsetof(QX_APPEARANCE, background), .count = 3},
    {.at = 378, .kind = kRaw, .member = offsetof(QX_APPEARANCE, reserved), .count = sizeof(QX_APPEARANCE::reserved)},
};
static_assert(kFONT_NAMES_AT + sizeof(QX_APPEARANCE::fontNames) == 336, "font names");
static_assert(378 + sizeof(QX_APPEARANCE::reserved) == kQX_APPEARANCE_SIZE, "appearance fields");

// The log settings inside (at kLOG_AT) are the log module's own record, written by it.
constexpr u32 kLOG_AT = 388;
constexpr Field kBehavior[] = {
    {.at = 0, .kind = kU32, .member = offsetof(QX_BEHAVIOR, options0)},
    {.at = 4, .kind = kU32, .member = offsetof(QX_BEHAVIOR, keyOptions)},
    {.at = 8, .kind = kU32, .member = offsetof(QX_BEHAVIOR, windowOptions)},
    {.at = 12, .kind = kU32, .member = offsetof(QX_BEHAVIOR, zero12)},
    {.at = 16, .kind = kU32, .member = offsetof(QX_BEHAVIOR, controlOptions)},
    {.at = 20, .kind = kU32, .member = offsetof(QX_BEHAVIOR, fileOptions)},
    {.at = 24, .kind = kU32, .member = offsetof(QX_BEHAVIOR, messageOptions)},
    {.at = 28, .kind = kU32, .member = offsetof(QX_BEHAVIOR, zero28)},
    {.at = 32, .kind = kRaw, .member = offsetof(QX_BEHAVIOR, zero32), .count = sizeof(QX_BEHAVIOR::zero32)},
    {.at = 112, .kind = kU32, .member = offsetof(QX_BEHAVIOR, beamSync)},
    {.at = 116, .kind = kU32, .member = offsetof(QX_BEHAVIOR, customIdle)},
    {.at = 120, .kind = kU16, .member = offsetof(QX_BEHAVIOR, windowArrangement)},
    {.at = 122, .kind = kU16, .member = offsetof(QX_BEHAVIOR, timecodeFormat)},
    {.at = 124, .kind = kU16, .member = offsetof(QX_BEHAVIOR, idleSlider)},
    {.at = 126, .kind = kU16, .member = offsetof(QX_BEHAVIOR, extraPasses)},
    {.at = 128, .kind = kRaw, .member = offsetof(QX_BEHAVIOR, zero128), .count = sizeof(QX_BEHAVIOR::zero128)},
    {.at = 384, .kind = kU16, .member = offsetof(QX_BEHAVIOR, fileBlockKB)},
    {.at = 386, .kind = kU16, .member = offsetof(QX_BEHAVIOR, busySeconds)},
    {.at = kLOG_AT + kQX_LOG_SETTINGS_SIZE, .kind = kF32, .member = offsetof(QX_BEHAVIOR, tcBreakThreshold)},
};
static_assert(32 + sizeof(QX_BEHAVIOR::zero32) == 112 && 128 + sizeof(QX_BEHAVIOR::zero128) == 384,
              "behaviour fields");
static_assert(kLOG_AT + kQX_LOG_SETTINGS_SIZE + 4 == kQX_BEHAVIOR_SIZE, "behaviour size");

}  // namespace

void QX_APBE_APPE_PACK(const QX_APPEARANCE *a, u8 out[kQX_APPEARANCE_SIZE]) {
  record_fields::encode(kAppearance, a, out, false);
  bytes::FixedWriter w(out + kFONT_NAMES_AT, sizeof a->fontNames);
  for (const auto &name : a->fontNames) w.pstring_field(name, sizeof name);
}

void QX_APBE_APPE_UNPACK(const u8 in[kQX_APPEARANCE_SIZE], QX_APPEARANCE *a) {
  record_fields::decode(kAppearance, in, a, false);
  bytes::Reader r(in + kFONT_NAMES_AT, sizeof a->fontNames);
  for (auto &name : a->fontNames) r.pstring_slot(name, sizeof name);
}

void QX_APBE_BEHA_PACK(const QX_BEHAVIOR *b, u8 out[kQX_BEHAVIOR_SIZE]) {
  record_fields::encode(kBehavior, b, out, false);
  QX_APBE_LOG_PACK(&b->log, out + kLOG_AT);
}

void QX_APBE_BEHA_UNPACK(const u8 in[kQX_BEHAVIOR_SIZE], QX_BEHAVIOR *b) {
  record_fields::decode(kBehavior, in, b, false);
  QX_APBE_LOG_UNPACK(in + kLOG_AT, &b->log);
}

// ---- defaults ---------------------------------------------------------------------------------

void QX_APBE_LOG_DEFAULTS(QX_LOG_SETTINGS *s) {
  // The log module's own defaults first; the folder URL stays empty, which the log module
  // reads as the settings folder (so the log follows --settings).
  _QX_LOG_SETTINGS_DEFAULTS(s);
  // "Main Log"
  STR_SLOT_COPYC(s->name, sizeof s->name, "Main Log");
  STR_SLOT_COPYC(s->indexName, sizeof s->indexName, "Main Log");
  s->newFilePerPeriod = 1;
  s->deleteOld = 1;
  s->periodIndex = 6;
  s->retentionIndex = 4;
}

void QX_APBE_APPE_DEFAULT(QX_APPEARANCE *a) {
  if (!a) return;
  close_open_fonts(a);
  fill_defaults(a, true);
}

void QX_APBE_BEHA_DEFAULT(QX_BEHAVIOR *b) {
  if (!b) return;
  // Every field not named here is zero.
  static constexpr QX_BEHAVIOR kDefaults = [] {
    QX_BEHAVIOR d{};
    d.options0 = 1;
    d.windowOptions = kQX_BEHA_HIDE_FLOATERS | kQX_BEHA_RESTORE_POSITIONS;
    d.controlOptions = kQX_BEHA_RV_ROW_MARGIN;
    d.fileOptions = kQX_BEHA_FILE_PICKER;
    d.messageOptions = kQX_BEHA_MESSAGE_WINDOW;
    d.beamSync = 1;
    d.windowArrangement = 4;
    d.timecodeFormat = 1;
    d.idleSlider = 86;
    return d;
  }();
  std::memset(b, 0, sizeof *b);
  *b = kDefaults;
  QX_APBE_LOG_DEFAULTS(&b->log);
  call_app_hook(kQX_APP_MSG_BEHAVIOR_DEFAULT, b);
  // On a Linux desktop the first click on a window both activates it and acts, as every other
  // program there does; a click that only activated made a user's click on "+" vanish and the
  // keys typed next go to the list behind it. "Activate only with a click" still turns it off.
  if (WM_BACKEND() == kWM_BACKEND_X11) b->windowOptions |= kQX_BEHA_CLICK_THROUGH;
}

void QX_APBE_PRESET(QX_APPEARANCE *a, s16 preset) {
  if (!a || preset < 1 || preset > 9) return;
  const Preset &p = kPresets[preset - 1];
  a->lookStyle = p.look;
  if (p.flags >= 0) a->flags = u32(p.flags);
  a->text = p.text;
  a->disabledText = p.disabled;
  a->hilite = p.systemHilite ? QX_APBE_SYSTEM_HILITE() : p.hilite;
  a->base = p.base;
  a->field = p.field;
  a->tooltip = p.tooltip;
  a->background = p.background;
}

// ---- older record -----------------------------------------------------------------------------

void _QX_APBE_OLD2NEW(QX_APPEARANCE *a, QX_BEHAVIOR *b, const void *old) {
  if (!a || !b || !old) return;
  bytes::Reader r(static_cast<const u8 *>(old), kQX_APBE_OLD_LOOK_SIZE);
  a->text = get_rgb(r);
  a->disabledText = get_rgb(r);
  a->base = get_rgb(r);
  r.skip(2);
  u8 f20 = r.u8_();
  u8 f21 = r.u8_();
  set_bit(b->windowOptions, kQX_BEHA_DESKTOP_WINDOW, f20 & 0x80);
  set_bit(b->windowOptions, kQX_BEHA_AUTO_ARRANGE, f21 & 0x80);
  set_bit(b->keyOptions, kQX_BEHA_FOCUS_BUTTONS, f21 & 0x40);
  set_bit(b->windowOptions, kQX_BEHA_HIDE_FLOATERS, f21 & 0x20);
  set_bit(b->windowOptions, kQX_BEHA_FIXED_POSITIONS, f21 & 0x04);
  set_bit(b->fileOptions, kQX_BEHA_FILE_PICKER, f21 & 0x01);
  b->windowArrangement = r.u16_le();
  a->lookStyle = s16(r.u16_le() + 1);
  s16 size = r.s16_le();
  a->fontSizes[0] = a->fontSizes[2] = a->fontSizes[3] = a->fontSizes[4] = size;
  a->fontSizes[1] = r.s16_le();
  u8 name[64];
  r.pstring_slot(name, sizeof name);
  for (int i : {0, 2, 3, 4}) STR_SLOT_COPY(a->fontNames[i], 64, name);
  r.pstring_slot(name, sizeof name);
  STR_SLOT_COPY(a->fontNames[1], 64, name);
  set_bit(b->windowOptions, kQX_BEHA_NO_DRAG, r.u8_() != 0);
  r.skip(1);
  b->timecodeFormat = r.u16_le();
  b->idleSlider = r.u16_le();
  b->extraPasses = r.u16_le();
  QX_APBE_LOG_DEFAULTS(&b->log);
}

// ---- reading and storing ----------------------------------------------------------------------

namespace {

// Why a stored record cannot be used, or "" when it can. `in` holds the record's whole size:
// the file's bytes over the current values; `size` is the file's own length. A shorter file
// fills only its first bytes, but it must end where an older version of the record ended,
// never inside a field.
std::string appearance_fault(const u8 *in, u64 size) {
  constexpr u64 kFields = 378;  // everything but the trailing zeros
  if (size < kFields) return "cut short at " + std::to_string(size) + " of " + std::to_string(kQX_APPEARANCE_SIZE) + " bytes";
  const s16 style = bytes::get_s16_le(in + 4);
  if (style < kQX_LOOK_STANDARD || style > kQX_LOOK_GRANITE) return "look style " + std::to_string(style);
  for (int k = 0; k < 5; ++k) {
    const s16 points = bytes::get_s16_le(in + 6 + 2 * k);
    if (points < 1 || points > 255) return "size of font " + std::to_string(k + 1) + ": " + std::to_string(points);
    if (in[16 + 64 * k] > 63) return "name of font " + std::to_string(k + 1) + " longer than its field";
  }
  return "";
}

// A folder location as the library writes one: "[k=value]" groups of text, or nothing.
bool location_form(const u8 *url, size_t n) {
  for (size_t k = 0; k < n;) {
    if (url[k] != '[' || k + 2 >= n || !std::isalpha(url[k + 1]) || url[k + 2] != '=') return false;
    const void *close = std::memchr(url + k, ']', n - k);
    if (!close) return false;
    const size_t end = size_t(static_cast<const u8 *>(close) - url);
    for (size_t i = k; i < end; ++i)
      if (url[i] < 0x20 || url[i] == 0x7F) return false;
    k = end + 1;
  }
  return true;
}

std::string log_settings_fault(const u8 *log) {
  if (log[0] > 32) return "log name longer than its field";
  const u8 *url = log + 33;
  const void *end = std::memchr(url, 0, 500);
  if (!end) return "log folder without an end";
  if (!location_form(url, size_t(static_cast<const u8 *>(end) - url))) return "log folder is not a folder location";
  if (log[533] > 1 || log[534] > 1) return "log switches not 0 or 1";
  const s32 period = bytes::get_s32_le(log + 536);
  if (period < 1 || period > 6) return "log period index " + std::to_string(period);
  return "";
}

std::string behavior_fault(const u8 *in, u64 size) {
  constexpr u64 kBeforeLog = 388, kBeforeThreshold = 388 + kQX_LOG_SETTINGS_SIZE;
  if ((size != kBeforeLog && size < kBeforeThreshold) || (size > kBeforeThreshold && size < kQX_BEHAVIOR_SIZE))
    return "cut short at " + std::to_string(size) + " of " + std::to_string(kQX_BEHAVIOR_SIZE) + " bytes";
  const u32 custom = bytes::get_u32_le(in + 116);
  if (custom > 100) return "custom idle value " + std::to_string(custom);
  const u16 arrangement = bytes::get_u16_le(in + 120);
  if (arrangement > 4) return "window arrangement " + std::to_string(arrangement);
  const u16 format = bytes::get_u16_le(in + 122);
  if (format >= kSMPTE_FORMAT_COUNT) return "timecode format " + std::to_string(format);
  const u16 slider = bytes::get_u16_le(in + 124);
  if (slider > 100) return "idle slider " + std::to_string(slider);
  if (size >= kBeforeThreshold) {
    std::string why = log_settings_fault(in + kBeforeLog);
    if (!why.empty()) return why;
  }
  if (size >= kQX_BEHAVIOR_SIZE) {
    const float threshold = bytes::get_f32_le(in + kBeforeThreshold);
    if (!(threshold >= 0 && threshold <= 2000)) return "timecode break threshold out of range";
  }
  return "";
}

// Reads the record over `record` (the current values, packed) and answers true when it may be
// unpacked. A missing file leaves it as it is; one that cannot be used is refused.
bool read_record(ConstStringPtr name, u8 *record, size_t recordSize, std::string (*fault)(const u8 *, u64)) {
  void *block = nullptr;
  FT_PREFS_READ_EX(nullptr, 0, name, ap.prefsSubfolder, kFT_PATH_PREFERENCES, &block, nullptr, 0);
  if (!block) return false;
  const u64 size = MEM_GET_SIZE_PTR(block);
  std::vector<u8> in(record, record + recordSize);
  std::memcpy(in.data(), block, size < recordSize ? size_t(size) : recordSize);  // a longer file is cut
  MEM_DISPOSE_PTR(&block);
  const std::string why = fault(in.data(), size);
  if (!why.empty()) {
    _QX_CORE_PREFS_REFUSE(name, why);
    return false;
  }
  std::memcpy(record, in.data(), recordSize);
  return true;
}

}  // namespace

void QX_APBE_READ(QX_APPEARANCE *a, QX_BEHAVIOR *b) {
  if (!a || !b) return;
  char folder[4096];
  if (!_QX_CORE_PREFS_FOLDER(folder, sizeof folder)) return;

  u8 lookName[256];
  STR_SLOT_COPY(lookName, sizeof lookName, ap.programName);
  size_t n = lookName[0];
  const char *suffix = " Look";
  size_t k = std::strlen(suffix);
  if (n + k > 255) n = 255 - k;
  std::memcpy(lookName + 1 + n, suffix, k);
  lookName[0] = u8(n + k);
  std::string old = prefs_file(lookName);
  FS_PATH_INFO info;
  if (!old.empty() && FS_PATH_STAT(old.c_str(), true, &info) == 0) {
    // Only a whole file is converted (and then removed); any other is kept for a look.
    u8 buf[kQX_APBE_OLD_LOOK_SIZE] = {};
    std::string head;
    const bool whole = info.size == sizeof buf && FS_READ_FILE_HEAD(old.c_str(), sizeof buf, &head) == 0 &&
                       head.size() == sizeof buf;
    if (whole) {
      std::memcpy(buf, head.data(), head.size());
      _QX_APBE_OLD2NEW(a, b, buf);
      close_open_fonts(a);
      FS_REMOVE_FILE(old.c_str());
      QX_APBE_STORE(a, b);
      return;
    }
    QX_CORE_ERROR(QXP("Older settings file not whole; kept, not converted"), paramErr, QXP("QX_APBE_READ"));
  }

  QX_APBE_LOG_DEFAULTS(&b->log);
  // A shorter file fills only its first bytes: read over the packed current values.
  u8 appe[kQX_APPEARANCE_SIZE];
  QX_APBE_APPE_PACK(a, appe);
  if (read_record(QXP("Appearance"), appe, sizeof appe, appearance_fault)) {
    QX_APBE_APPE_UNPACK(appe, a);
    close_open_fonts(a);
  }
  u8 beha[kQX_BEHAVIOR_SIZE];
  QX_APBE_BEHA_PACK(b, beha);
  if (read_record(QXP("Behavior"), beha, sizeof beha, behavior_fault)) QX_APBE_BEHA_UNPACK(beha, b);
}

void QX_APBE_STORE(QX_APPEARANCE *a, QX_BEHAVIOR *b) {
  if (a) {
    decide_open_fonts(a);
    u8 appe[kQX_APPEARANCE_SIZE];
    QX_APBE_APPE_PACK(a, appe);
    _QX_CORE_PREFS_WRITE(QXP("Appearance"), appe, sizeof appe);
  }
  if (b) {
    u8 beha[kQX_BEHAVIOR_SIZE];
    QX_APBE_BEHA_PACK(b, beha);
    _QX_CORE_PREFS_WRITE(QXP("Behavior"), beha, sizeof beha);
  }
}

// ---- applying ---------------------------------------------------------------------------------

u32 QX_APBE_IDLE_RATE(const QX_BEHAVIOR *b) {
  if (!b || b->idleSlider == 0) return 40000;
  if (b->customIdle != 0) {
    u32 v = b->customIdle + 100;
    return v * v;
  }
  s32 v = 101 - s32(b->idleSlider);
  return u32(v * v);
}

void QX_APBE_BEHA_APPLY(QX_BEHAVIOR *b) {
  if (!b) return;
  SMPTE_SET_FORMAT(b->timecodeFormat);
  ap.propThumbs = (b->controlOptions & kQX_BEHA_PROPORTIONAL_THUMBS) ? 1 : 0;
  ap.idleSlider = b->idleSlider;
  ap.busyReload = u16(b->customIdle);
  _Mac_SetIdleResolution(QX_APBE_IDLE_RATE(b));
  // No window server here: only the log line remains of switching beam sync off.
  if (b->beamSync == 0)
    QX_CORE_MESSAGE(QXP("Beam Sync Disabled"), 0, nullptr, QXP("QX"), 0, kQX_MSG_KIND_INFO);
}

void QX_APBE_BEHA_APPLY_LOG(QX_BEHAVIOR *b) {
  if (!b) return;
  QX_CORE_ERROR_WIND_SETUP((b->messageOptions & kQX_BEHA_MESSAGE_WINDOW) ? 1 : 0);
  QX_CORE_ERROR_FILE_SETUP(&b->log, (b->messageOptions & kQX_BEHA_LOG_ALL) ? 1 : 0);
}

void QX_APBE_APPE_APPLY(QX_APPEARANCE *a) {
  if (!a) return;
  gOpenFontsApplied = gOpenFontsApplied || a == gOpenFonts;
  for (int i = 0; i < 5; ++i) {
    STR_SLOT_COPY(ap.fontNames[i], sizeof ap.fontNames[i], a->fontNames[i]);
    ap.fontSizes[i] = a->fontSizes[i];
  }
  ap.lookStyle = a->lookStyle;
  RGBColor *c = ap.colors;  // colour n at index n - 1
  c[0] = QX_APBE_FADE_RGB(a->base, 33);
  c[1] = QX_APBE_FADE_RGB(a->base, 86);
  c[2] = QX_APBE_FADE_RGB(a->base, 93);
  c[3] = QX_APBE_FADE_RGB(a->base, 61);
  c[5] = QX_APBE_FADE_RGB(a->base, 86);
  c[4] = QX_APBE_FADE_RGB(a->base, 73);
  c[6] = a->disabledText;
  c[7] = a->text;
  c[8] = a->base;
  c[9] = a->hilite;
  c[10] = a->field;
  c[11] = a->field;
  c[12] = a->tooltip;
  if (QX_APBE_RGB_LIGHTNESS(c[7]) <= 50)
    c[10] = QX_APBE_FADE_RGB(a->field, 150);
  else
    c[11] = QX_APBE_FADE_RGB(a->field, 50);
  if (a->flags & kQX_APPE_SYSTEM_HILITE) c[9] = QX_APBE_SYSTEM_HILITE();
  if (!SYSTEM85UP() && (ap.lookStyle == kQX_LOOK_WOOD || ap.lookStyle == kQX_LOOK_GRANITE))
    ap.lookStyle = kQX_LOOK_STANDARD;
  if (a->lookStyle == kQX_LOOK_COLOR)
    c[4] = a->background;
  else if (a->lookStyle == kQX_LOOK_GRAY)
    c[4] = grey(45055);
  else if (a->lookStyle == kQX_LOOK_MONO)
    c[4] = grey(65535);
  ap.flat = (a->flags & kQX_APPE_FLAT) ? 1 : 0;
  // At start the view layer makes its pens from these colours later; once it has them, they
  // are rebuilt and every view redrawn.
  if (QX_VIEW_PEN(0, 0)) QX_VIEW_CHANGE_COLORS();
}

void _QX_APBE_INIT() {
  // No system appearance manager and no theme on this platform: nothing to detect.
}

void QX_APBE_INSTALL() {
  QX_WIDGET_PROCS p{};
  if (const QX_WIDGET_PROCS *cur = QX_CORE_WIDGET_PROCS()) p = *cur;
  p.appearanceDefaults = appearance_defaults_open;
  p.appearanceFonts = decide_open_fonts;
  p.behaviourDefaults = QX_APBE_BEHA_DEFAULT;
  p.settingsRead = QX_APBE_READ;
  p.settingsStore = QX_APBE_STORE;
  p.behaviourApply = QX_APBE_BEHA_APPLY;
  p.appearanceApply = QX_APBE_APPE_APPLY;
  p.behaviourApplyLog = QX_APBE_BEHA_APPLY_LOG;
  p.settingsInit = _QX_APBE_INIT;
  QX_CORE_SET_WIDGET_PROCS(&p);
}
