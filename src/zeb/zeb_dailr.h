// The dialer list: phone numbers taken from records, listed in a dialer window (kind 'DAIL').
//
// Model: the dialer window belongs to an application that has one; its window's hook data is
// its DAILR_RECORD. This program has none, so DAILR_FIND answers null and the record windows'
// calls do nothing. Entries are kept in the record's own array; when the record has its
// window, the row view's row count follows the entries.
//
// Threads: main thread only.
#pragma once

#include <vector>

#include "qx_types.h"

struct QX_WINDOW;
struct N_ROWVIEW;

constexpr u32 kDAILR_WINDOW_KIND = FOURCC("DAIL");

struct DAILR_ENTRY {
  Str15 number;
  Str63 fieldName;
};

struct DAILR_RECORD {
  QX_WINDOW *window;
  N_ROWVIEW *rowView;
  std::vector<DAILR_ENTRY> entries;
  u16 count;
};

// The record of the first open window of kind 'DAIL', or null.
DAILR_RECORD *DAILR_FIND();
// False for a null dialer or an empty number; the texts are cut to their slots.
bool DAILR_ADD_NUMBER(DAILR_RECORD *dialer, ConstStringPtr fieldName, ConstStringPtr number);
void DAILR_CLEAR_NUMBERS(DAILR_RECORD *dialer);
