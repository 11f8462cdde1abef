// The font list over the text stand-in's families.
#include "qx_fonts.h"

#include "qx_menus.h"

#include "qx_draw.h"
#include "qx_gdi.h"
#include "qx_mem.h"
#include "qx_menus.h"
#include "qx_str.h"
#include "qx_tools.h"
#include "text.h"

// Builds a sorted table of font families on first use and answers name lookups, a row-drawing
// callback and a font picker from it. The lookups build the table themselves, so callers need no
// set-up. The binary search works only because the sort used the same STR_COMPARE. Entries handed
// out point into the shared array, so none may be kept across _QX_FONTS_RESET.
QX_FONT_ENTRY *gFONTS = nullptr;
u16 gFONT_COUNT = 0;

namespace {
QX_STDDLG_ASK_LIST_ITEM_PROC gListChooser = nullptr;
}

// The globals are set only after sorting. With no families or a failed allocation gFONTS stays
// null, and the next lookup tries again.
void _QX_FONTS_INIT() {
  if (gFONTS) return;
  CU_SET(kQX_CURSOR_WATCH);  // asking fontconfig for every family can take a while
  std::vector<std::string> names = TEXT_FAMILY_NAMES();
  // Capped because gFONT_COUNT and the row indexes are u16.
  u32 count = u32(std::min<size_t>(names.size(), 65535));
  auto *list = count ? static_cast<QX_FONT_ENTRY *>(
                           MEM_NEW_PTR(count * sizeof(QX_FONT_ENTRY), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR))
                     : nullptr;
  if (!list) {
    CU_RESET();
    return;
  }
  for (u32 i = 0; i < count; ++i) {
    Str255 n;
    STR_FROM_CP1252(names[i], n);
    STR_COPY_MAX(list[i].name, n, 63);
    GetFNum(list[i].name, &list[i].number);
  }
  CU_RESET();
  QSORT(0, s32(count), _QX_FONTS_CMP, _QX_FONTS_SWP, list);
  gFONTS = list;
  gFONT_COUNT = u16(count);
}

void _QX_FONTS_KILL() {}

void _QX_FONTS_RESET() {
  MEM_DISPOSE_PTR(&gFONTS);
  gFONT_COUNT = 0;
}

s16 _QX_FONTS_CMP(s32 i, s32 j, void *list) {
  auto *l = static_cast<QX_FONT_ENTRY *>(list);
  return STR_COMPARE(l[i].name, l[j].name);
}

void _QX_FONTS_SWP(s32 i, s32 j, void *list) {
  auto *l = static_cast<QX_FONT_ENTRY *>(list);
  std::swap(l[i], l[j]);
}

QX_FONT_ENTRY *QX_FONTS_FIND_BY_NAME_INDEX(ConstStringPtr name, u16 *index) {
  _QX_FONTS_INIT();
  if (!gFONTS) return nullptr;
  if (!name || name[0] == 0) return &gFONTS[0];
  // Finds the first entry not below name. With A, C, E and name C: mid 1 compares equal, so hi =
  // 1; mid 0 is below, so lo = 1, the match.
  u32 lo = 0, hi = gFONT_COUNT;
  while (lo < hi) {
    u32 mid = (lo + hi) / 2;
    if (STR_COMPARE(name, gFONTS[mid].name) > 0) lo = mid + 1;
    else hi = mid;
  }
  // lo equals the count when name sorts after the last entry, so the bound is tested before the
  // entry is read.
  bool found = lo < gFONT_COUNT && STR_COMPARE(name, gFONTS[lo].name) == 0;
  if (index) *index = found ? u16(lo) : 0;
  return found ? &gFONTS[lo] : &gFONTS[0];
}

QX_FONT_ENTRY *QX_FONTS_FIND_BY_NAME(ConstStringPtr name) { return QX_FONTS_FIND_BY_NAME_INDEX(name, nullptr); }

s16 QX_FONTS_GET_HEIGHT(const QX_FONT_ENTRY *entry, s16 size) {
  // The fraction is dropped: size 12 gives 14.4, so 14.
  if (!entry) return s16(size * 1.2);
  FontInfo fi;
  GetFontInfo(&fi);
  return s16(fi.ascent + fi.descent);
}

void QX_FONTS_SET_LIST_CHOOSER(QX_STDDLG_ASK_LIST_ITEM_PROC chooser) { gListChooser = chooser; }

s32 _QX_FONTS_SELECT_PICK(QX_GDI *gdi, void *list, u16 row, Rect, u8) {
  if (!gdi || !list || row >= gFONT_COUNT) return 0;
  const QX_FONT_ENTRY &entry = static_cast<QX_FONT_ENTRY *>(list)[row];
  GDI_SET_TEXT_SPECS(gdi, entry.name, gdi->face, gdi->size);
  DRW_STRING(gdi, entry.name);
  return 0;
}

QX_FONT_ENTRY *QX_FONTS_SELECT(ConstStringPtr current) {
  u16 index = 0;
  // Called for the index to preselect; a null or empty name only builds the list and preselects
  // row 0.
  if (current && current[0]) QX_FONTS_FIND_BY_NAME_INDEX(current, &index);
  else _QX_FONTS_INIT();
  if (!gFONTS || !gListChooser) return nullptr;
  if (!gListChooser(nullptr, &index, gFONT_COUNT, gFONTS, _QX_FONTS_SELECT_PICK) || index >= gFONT_COUNT)
    return nullptr;
  return &gFONTS[index];
}
