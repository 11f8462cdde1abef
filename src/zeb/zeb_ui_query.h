// The query editor: a modal dialog (9202) over a cursor's query, one row per active key (a
// field popup, an operator popup and one or two value fields) plus the query-wide options: all
// or any key, delete the found records, search within the found set, the most results. It
// grows and shrinks by rows of 45 pixels. Only OK turns the rows back into the query's keys.
//
// Values are shown and read through the cursor's own text conversion, so that a value means
// the same in the editor, the list and an import; doubles are shown with 8 decimals so that a
// bound survives the round trip.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "qx_hooks.h"
#include "qx_types.h"

struct QX_ELEMENT;
struct QX_WINDOW;
struct ZEB_CURSOR;

constexpr s16 kZEB_UI_QUERY_DIALOG = 9202;
constexpr s16 kZEB_UI_QUERY_STRINGS = 9205;
constexpr s16 kZEB_UI_QUERY_OPERATORS = 9201;  // item n names operator n
constexpr s16 kZEB_UI_QUERY_FIELDS = 9202;

enum : s16 {
  kZEB_QED_OK = 1,
  kZEB_QED_CANCEL = 2,
  kZEB_QED_KEYS_BOX = 3,
  kZEB_QED_ADD = 4,
  kZEB_QED_REMOVE = 5,
  kZEB_QED_OPTIONS_BOX = 7,
  kZEB_QED_ALL = 8,
  kZEB_QED_ANY = 9,
  kZEB_QED_NARROW = 10,
  kZEB_QED_DELETE = 11,
  kZEB_QED_MAX_RESULTS = 12,
  kZEB_QED_FIRST_ROW = 13,  // each row: operator, field popup, first and second value
};
constexpr s16 kZEB_QED_ROW_STEP = 45;
constexpr s16 kZEB_QED_FIRST_TOP = 35;

struct ZEB_QED_ROW {
  s16 first;  // element index of its operator popup
  u16 field;  // 1-based field number
};

struct ZEB_QUERY_EDITOR {
  ZEB_CURSOR *cursor;
  u8 *query;
  u16 fieldCount;
  std::vector<ZEB_QED_ROW> rows;  // oldest first
  s16 nextIndex;
  s16 top;
  u16 confirmed;
};

// 1 when the query was cleared (option key) or confirmed, and checks.
u8 ZEB_UI_QUERY_EDIT(ZEB_CURSOR *cursor, u8 *query);
QX_WINDOW_HOOK_FN _ZEB_UI_QUERY_EDIT_HOOK;
