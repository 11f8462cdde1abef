// The application's preferences dialog: a panel set with the framework's appearance button and
// the "Timings" panel (item list 2805, icon 2016). The panel edits a copy of the nine timings;
// the copy becomes the processor's timings, and "Setup" is written, only when the dialog ends
// with OK. Main thread only.
#pragma once

#include "vexa_rln.h"

constexpr s16 kRLN_TIMINGS_DITL = 2805;
constexpr s16 kRLN_TIMINGS_ICON = 2016;

// The Timings panel's working copy (its hook data).
struct RLN_TIMINGS_PAGE {
  s32 timings[kRLN_TIMING_COUNT];
};

// Runs the dialog on d; true when confirmed (d's timings then hold the edited values).
bool VEXA_RLN_RUN_PREFERENCES(RLN_DATA *d);
// Installs the dialog as the processor's preferences step (the other window steps are kept).
void VEXA_RLN_PREFS_INSTALL();

struct QX_WINDOW;
struct QX_ELEMENT;
s32 _VEXA_RLN_GLOBAL_PP(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                        void *hookData);
