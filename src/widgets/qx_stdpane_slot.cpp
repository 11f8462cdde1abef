// Schedule presets of the schedule editor: the list in memory and its one preference record.
#include <algorithm>
#include <cstring>

#include "pstr.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_prefs.h"
#include "qx_stdpane.h"
#include "qx_str.h"

QXS_PRESET *gQXSPRESETS = nullptr;
u8 gQXSPRESETS_LOADED = 0;

namespace {

constexpr u32 kNAME_BYTES = 36;
static_assert(kNAME_BYTES + kQXS_STORED_SIZE == kQXS_PRESET_STORED_SIZE, "a preset is stored as 1400 bytes");
constexpr bool kNATIVE_BIG_ENDIAN = false;  // preference records keep the machine's (Intel) order

// Entries of string list 2017.
enum : s16 { kSTR_RECORD = 3, kSTR_EVERY_DAY = 4, kSTR_WEEKDAYS = 5, kSTR_WEEKEND = 6, kSTR_NAME_PROMPT = 7 };

// Weekdays as the date functions number them: 1 Sunday ... 7 Saturday.
constexpr int kSUNDAY = 1, kSATURDAY = 7;

void record_name(Str255 out) { pstr::copy(out, GETRESSTR(kQXS_STRINGS, kSTR_RECORD)); }

void set_name(QXS_PRESET *p, ConstStringPtr name) {
  std::memset(p->name, 0, sizeof p->name);
  if (!name) return;
  const u8 n = std::min<u8>(name[0], kQXS_PRESET_NAME_MAX);
  p->name[0] = n;
  std::memcpy(p->name + 1, name + 1, n);
}

bool append(const QXS_PRESET &p) {
  if (!MEM_DB_ADD_AT_END(reinterpret_cast<void **>(&gQXSPRESETS), sizeof(QXS_PRESET), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return false;
  gQXSPRESETS[QXS_PRESETS_COUNT() - 1] = p;
  return true;
}

// Every day all day; `emptyFrom`..`emptyTo` (weekdays) lose their one slot.
QXS_PRESET default_preset(s16 nameEntry, int emptyFrom, int emptyTo, bool inside) {
  QXS_PRESET p{};
  set_name(&p, GETRESSTR(kQXS_STRINGS, nameEntry));
  QXS_INIT(&p.schedule);
  for (int d = kSUNDAY; d <= kSATURDAY; ++d) {
    const bool in = d >= emptyFrom && d <= emptyTo;
    if (in == inside) p.schedule.slots[d - 1][0] = QXS_SLOT{SMPTE_UNSET(), SMPTE_UNSET()};
  }
  return p;
}

void make_defaults() {
  append(default_preset(kSTR_EVERY_DAY, 0, -1, true));
  append(default_preset(kSTR_WEEKDAYS, 2, 6, false));  // days 1 and 7 empty
  append(default_preset(kSTR_WEEKEND, 2, 6, true));    // days 2 to 6 empty
}

}  // namespace

u32 QXS_PRESETS_COUNT() { return MEM_DB_OBJCOUNT(gQXSPRESETS, sizeof(QXS_PRESET)); }

std::vector<u8> QXS_PRESETS_PACK(const QXS_PRESET *presets, u32 count) {
  std::vector<u8> out(size_t(count) * kQXS_PRESET_STORED_SIZE);
  for (u32 i = 0; i < count; ++i) {
    u8 *p = out.data() + size_t(i) * kQXS_PRESET_STORED_SIZE;
    std::memcpy(p, presets[i].name, kNAME_BYTES);
    QXS_PACK(&presets[i].schedule, p + kNAME_BYTES, kNATIVE_BIG_ENDIAN);
  }
  return out;
}

bool QXS_PRESETS_UNPACK(const u8 *bytes, size_t size, std::vector<QXS_PRESET> *out) {
  if (!out || size == 0 || size % kQXS_PRESET_STORED_SIZE != 0 || !bytes) return false;
  out->clear();
  for (size_t at = 0; at < size; at += kQXS_PRESET_STORED_SIZE) {
    QXS_PRESET p{};
    std::memcpy(p.name, bytes + at, kNAME_BYTES);
    p.name[0] = std::min<u8>(p.name[0], kQXS_PRESET_NAME_MAX);
    QXS_UNPACK(bytes + at + kNAME_BYTES, &p.schedule, kNATIVE_BIG_ENDIAN);
    out->push_back(p);
  }
  return true;
}

u8 QXS_PRESETS_LOAD() {
  if (gQXSPRESETS_LOADED) return 1;
  Str255 name;
  record_name(name);
  void *block = FT_READ_PREFS_VAR(name, nullptr, ap.prefsSubfolder);
  if (block) {
    std::vector<QXS_PRESET> list;
    const u32 size = MEM_GET_SIZE_PTR(block);
    if (QXS_PRESETS_UNPACK(static_cast<const u8 *>(block), size, &list)) {
      for (const QXS_PRESET &p : list) append(p);
    } else {
      QX_CORE_ERROR(QXP("Schedule presets record is damaged; the defaults are used"), s32(size),
                    QXP("QXS_PRESETS_LOAD"));
    }
    MEM_DISPOSE_PTR(&block);
  }
  if (QXS_PRESETS_COUNT() == 0) make_defaults();
  gQXSPRESETS_LOADED = QXS_PRESETS_COUNT() > 0 ? 1 : 0;
  return gQXSPRESETS_LOADED;
}

u8 QXS_PRESETS_STORE() {
  Str255 name;
  record_name(name);
  const std::vector<u8> bytes = QXS_PRESETS_PACK(gQXSPRESETS, QXS_PRESETS_COUNT());
  return FT_PREFS_WRITE(bytes.data(), bytes.size(), name, ap.prefsSubfolder, kFT_PATH_PREFERENCES, nullptr) ? 1 : 0;
}

u8 QXS_PRESETS_ADD(ConstStringPtr name, const QXS_SCHEDULE *schedule) {
  if (!schedule || !QXS_PRESETS_LOAD()) return 0;
  QXS_PRESET p{};
  set_name(&p, name);
  p.schedule = *schedule;
  if (!append(p)) return 0;
  return QXS_PRESETS_STORE();
}

u8 QXS_PRESETS_DELETE(u32 index) {
  if (index >= QXS_PRESETS_COUNT()) return 0;
  MEM_DB_DELETE_BY_INDEX(reinterpret_cast<void **>(&gQXSPRESETS), sizeof(QXS_PRESET), index);
  return QXS_PRESETS_STORE();
}

u8 QXS_PRESETS_ADD_ASKED(const QXS_SCHEDULE *schedule, QXS_ASK_STRING_PROC ask) {
  if (!schedule || !ask) return 0;
  Str255 answer{};
  // Cancel changes nothing: no unnamed preset is left behind.
  if (!ask(GETRESSTR(kQXS_STRINGS, kSTR_NAME_PROMPT), answer)) return 0;
  return QXS_PRESETS_ADD(answer, schedule);
}

void _QXS_PRESETS_RESET() {
  if (gQXSPRESETS) MEM_DISPOSE_PTR(reinterpret_cast<void **>(&gQXSPRESETS));
  gQXSPRESETS_LOADED = 0;
}
