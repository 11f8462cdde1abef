// What the editor's pages share: reaching their controls and the working block.
#pragma once

#include "qx_apbe_edit.h"
#include "qx_elems.h"
#include "qx_ntext.h"
#include "qx_wind.h"

namespace apbe {

inline QX_APBE_WORK *work_of(void *hookData) { return static_cast<QX_APBE_WORK *>(hookData); }

inline bool checked(QX_WINDOW *w, s16 index) { return QX_ELEMENT_GETVAL(w, index) != 0; }
inline void check(QX_WINDOW *w, s16 index, bool on) { QX_ELEMENT_SETVAL(w, index, on ? 1 : 0); }
inline void enable(QX_WINDOW *w, s16 index, bool on) { QX_ELEMENT_SETSTATE(w, index, on ? 1 : 0); }

// The text field bound to an element, or null.
N_TEXTFIELD *field_of(QX_WINDOW *w, s16 index);
// A number field's value as typed so far.
double field_value(QX_WINDOW *w, s16 index);
// A number field made with a title (null: none), in the focus order.
N_TEXTFIELD *number_field(QX_WINDOW *w, s16 index, ConstStringPtr title, u16 type, double minimum, double maximum);
// String n of the editor's list.
ConstStringPtr text_of(s16 n);
// A popup over a resource menu, its item chosen.
void make_popup(QX_WINDOW *w, s16 index, s16 menuId);
u16 popup_item(QX_WINDOW *w, s16 index);
void set_popup_item(QX_WINDOW *w, s16 index, u16 item);

// A page of the editor: what it does at the editor's common messages (open: the page noted as
// shown, its controls built, then filled; leaving: stored; closed: forgotten) and at its own.
struct PAGE_PROCS {
  void (*build)(QX_WINDOW *w, QX_APBE_WORK *k);
  void (*fill)(QX_WINDOW *w, QX_APBE_WORK *k);
  void (*store)(QX_WINDOW *w, QX_APBE_WORK *k);
  void (*close)(QX_WINDOW *w, QX_APBE_WORK *k);  // may be null
  // The page's own messages: true when it answered (with 0); may be null.
  bool (*own)(QX_WINDOW *w, s16 message, s16 p2, s16 index, void *ptr, QX_APBE_WORK *k);
};
// The page's window hook: the common messages, then the page's own, then the standard handling.
s32 page_hook(const PAGE_PROCS &procs, QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *element, void *ptr,
              void *hookData);

}  // namespace apbe

QX_WINDOW_HOOK_FN _QX_APBE_HOTLIST_PAGE;
