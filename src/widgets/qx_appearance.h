// Appearance and behaviour settings: the "Appearance" (440 bytes) and "Behavior" (1416 bytes)
// preference records, their defaults, colour presets, the older " Look" record, reading,
// storing and applying them.
//
// The records themselves (QX_APPEARANCE, QX_BEHAVIOR) are declared with the core record so that
// every layer reads them in place; QX_APBE_INSTALL hands these routines to the core.
#pragma once

#include "qx_core.h"

constexpr size_t kQX_APPEARANCE_SIZE = 440;
constexpr size_t kQX_BEHAVIOR_SIZE = 1416;
constexpr size_t kQX_APBE_OLD_LOOK_SIZE = 166;

// Installs the routines below into the core (start-up of the widgets layer).
void QX_APBE_INSTALL();

void QX_APBE_APPE_DEFAULT(QX_APPEARANCE *a);
void QX_APBE_BEHA_DEFAULT(QX_BEHAVIOR *b);
void QX_APBE_READ(QX_APPEARANCE *a, QX_BEHAVIOR *b);
void QX_APBE_STORE(QX_APPEARANCE *a, QX_BEHAVIOR *b);
void QX_APBE_BEHA_APPLY(QX_BEHAVIOR *b);
void QX_APBE_BEHA_APPLY_LOG(QX_BEHAVIOR *b);
void QX_APBE_APPE_APPLY(QX_APPEARANCE *a);
void QX_APBE_PRESET(QX_APPEARANCE *a, s16 preset);
void _QX_APBE_INIT();
void _QX_APBE_OLD2NEW(QX_APPEARANCE *a, QX_BEHAVIOR *b, const void *old);

// Idle timer rate in passes a second for these settings (225 for the defaults).
u32 QX_APBE_IDLE_RATE(const QX_BEHAVIOR *b);

// The "Main Log" values of the behaviour's log settings, over the log module's defaults.
void QX_APBE_LOG_DEFAULTS(QX_LOG_SETTINGS *s);

// Stored forms, little-endian, field by field. Unpacking never reads past the given bytes:
// callers pass a full-size buffer.
void QX_APBE_APPE_PACK(const QX_APPEARANCE *a, u8 out[kQX_APPEARANCE_SIZE]);
void QX_APBE_APPE_UNPACK(const u8 in[kQX_APPEARANCE_SIZE], QX_APPEARANCE *a);
void QX_APBE_BEHA_PACK(const QX_BEHAVIOR *b, u8 out[kQX_BEHAVIOR_SIZE]);
void QX_APBE_BEHA_UNPACK(const u8 in[kQX_BEHAVIOR_SIZE], QX_BEHAVIOR *b);
void QX_APBE_LOG_PACK(const QX_LOG_SETTINGS *s, u8 out[kQX_LOG_SETTINGS_SIZE]);
void QX_APBE_LOG_UNPACK(const u8 in[kQX_LOG_SETTINGS_SIZE], QX_LOG_SETTINGS *s);

// The system highlight colour (fixed on this platform).
RGBColor QX_APBE_SYSTEM_HILITE();

// Colour helpers as the drawing layer defines them: each component times percent / 100, cut
// to 65535; lightness = the number of components at 65535 times 100 / 3.
RGBColor QX_APBE_FADE_RGB(RGBColor c, u32 percent);
u16 QX_APBE_RGB_LIGHTNESS(RGBColor c);
