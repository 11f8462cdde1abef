// The two hook types: how a window, dialog or pane answers its messages, and how an element
// does. A hook is declared with its function type (`QX_WINDOW_HOOK_FN _MY_HOOK;`) and held as a
// pointer (QX_WINDOW_HOOK, QX_ELEMENT_HOOK).
#pragma once

#include "qx_types.h"

struct QX_WINDOW;
struct QX_ELEMENT;

using QX_WINDOW_HOOK_FN = s32(QX_WINDOW *window, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
                              void *hookData);
typedef QX_WINDOW_HOOK_FN *QX_WINDOW_HOOK;

using QX_ELEMENT_HOOK_FN = s32(QX_ELEMENT *element, s16 message, u16 value, void *ptr, void *hookData);
typedef QX_ELEMENT_HOOK_FN *QX_ELEMENT_HOOK;
