// What the window layer's files share: sending a message to a window hook, the list walk,
// the behaviour options, and the widget steps every file ends with.
#pragma once

#include "qx_core.h"
#include "qx_view.h"
#include "qx_wind.h"

namespace qx_wind {

inline s32 send(QX_WINDOW *w, s16 message, s16 p2 = 0, s16 index = 0, QX_ELEMENT *element = nullptr,
                void *ptr = nullptr) {
  return w->hook(w, message, p2, index, element, ptr, w->hookData);
}

inline QX_WINDOW *next_window(const QX_WINDOW *w) { return reinterpret_cast<QX_WINDOW *>(w->links.next); }
inline QX_ELEMENT *next_element(const QX_ELEMENT *e) { return reinterpret_cast<QX_ELEMENT *>(e->links.next); }

inline bool is_opened(const QX_WINDOW *w) { return w->flags & kQX_WIND_FLAG_OPENED; }
inline bool is_page(const QX_WINDOW *w) { return w->flags & kQX_WIND_FLAG_PANE_PAGE; }
inline bool is_hidden_page(const QX_WINDOW *w) {
  return (w->flags & (kQX_WIND_FLAG_PANE_PAGE | kQX_WIND_FLAG_PAGE_HIDDEN)) ==
         (kQX_WIND_FLAG_PANE_PAGE | kQX_WIND_FLAG_PAGE_HIDDEN);
}
inline bool is_modal(const QX_WINDOW *w) { return w->flags & kQX_WIND_FLAG_MODAL; }
inline u32 view_kind(const QX_WINDOW *w) { return w->view ? w->view->kind : 0; }

// Behaviour option words (0 before the core record exists).
u32 window_options();
u32 key_options();

// The window whose view this is, when the view belongs to a live window.
QX_WINDOW *owner_of(QX_VIEW *view);

// Whether a screen point lies in the content of a visible view; the local point goes to out.
bool view_under(QX_VIEW *view, const Point &screen, Point *local);

// Ends the running in-place row-view edit, when row views are there.
void end_list_edit();

// The focus entry at position i.
inline u16 focus_at(const QX_WINDOW *w, u16 i) { return static_cast<const QX_WIND_FOCUS_ENTRY *>(w->focusList)[i].index; }
// Position of the element index in the focus list, or -1.
s32 focus_position_of(const QX_WINDOW *w, u16 index);

// While a size hook or a resize message lays a view's windows out: the size it lays out at,
// read through the hook's own arguments so that a clamp the hook makes counts. Scopes nest.
class sizing_scope {
 public:
  sizing_scope(QX_VIEW *view, const u16 *width, const u16 *height);
  sizing_scope(QX_VIEW *view, const s16 *heightWidth);  // a resize message's proposal
  ~sizing_scope();
  sizing_scope(const sizing_scope &) = delete;
  sizing_scope &operator=(const sizing_scope &) = delete;
  // The size of the innermost scope of the view; false outside every scope of it.
  static bool size_of(const QX_VIEW *view, u16 *width, u16 *height);

 private:
  QX_VIEW *view_;
  const u16 *width_ = nullptr, *height_ = nullptr;
  const s16 *heightWidth_ = nullptr;
  sizing_scope *outer_;
};

// Row view of an element, null for other kinds.
N_ROWVIEW *row_view_of(const QX_ELEMENT *e);

// The stored records, little-endian, field by field.
constexpr u32 kPosBytes = 104;
constexpr u32 kLayoutBytes = 136;
void write_pos(u8 *p, const QX_WINDOW_POS &r);
void read_pos(const u8 *p, QX_WINDOW_POS *r);
void write_layout(u8 *p, const QX_LIST_LAYOUT &r);
void read_layout(const u8 *p, QX_LIST_LAYOUT *r);

// Saved positions and list layouts: written as preference records at exit, or forgotten.
void write_saved();
void reset_saved();
// Tooltip state forgotten (tests).
void reset_tooltips();

}  // namespace qx_wind
