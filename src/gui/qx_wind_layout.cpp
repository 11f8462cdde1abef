// The layout interpreter: one node per call, recursing into its sub-layouts.
#include "qx_wind_layout.h"

#include <algorithm>

#include "qx_elems.h"
#include "qx_wind.h"

namespace {

// Reads the code list front to back. The position sits behind a pointer, so all the nested calls
// advance the same one, and a node must read its operands in exactly the order the list holds
// them.
struct Cursor {
  QX_WINDOW *window;
  const s32 *codes;
  size_t count;
  size_t *at;
  bool done() const { return *at >= count; }
  // A list that ends early reads as zeros, and the position stops at count.
  s32 next() { return *at < count ? codes[(*at)++] : 0; }
};

void run_node(Cursor &c, Rect *r);

bool horizontal(s32 side) { return side == kQX_LAYOUT_LEFT || side == kQX_LAYOUT_RIGHT; }
bool known_side(s32 side) { return side >= kQX_LAYOUT_LEFT && side <= kQX_LAYOUT_BOTTOM; }
s32 width_of(const Rect &r) { return s32(r.right) - r.left; }
s32 height_of(const Rect &r) { return s32(r.bottom) - r.top; }
s32 extent_of(const Rect &r, s32 side) { return horizontal(side) ? width_of(r) : height_of(r); }

// The edges a side cuts along (lo, hi) and the two it leaves alone.
struct Axis {
  // Pointers to members let a split be written once for all four sides.
  s16 Rect::*lo, Rect::*hi, Rect::*crossLo, Rect::*crossHi;
};

Axis axis_of(s32 side) {
  if (horizontal(side)) return {&Rect::left, &Rect::right, &Rect::top, &Rect::bottom};
  return {&Rect::top, &Rect::bottom, &Rect::left, &Rect::right};
}

void unite(Rect *u, const Rect &r) {
  u->top = std::min(u->top, r.top);
  u->left = std::min(u->left, r.left);
  u->bottom = std::max(u->bottom, r.bottom);
  u->right = std::max(u->right, r.right);
}

// The strip of r that is size thick along the named side.
Rect edge_part(const Rect &r, s32 side, s32 size) {
  // The size is not clamped: a larger one runs past the opposite edge, and a negative one gives an
  // inverted rectangle that run_node flattens to empty.
  Rect R = r;
  switch (side) {
    case kQX_LAYOUT_LEFT: R.right = s16(R.left + size); break;
    case kQX_LAYOUT_TOP: R.bottom = s16(R.top + size); break;
    case kQX_LAYOUT_RIGHT: R.left = s16(R.right - size); break;
    default: R.top = s16(R.bottom - size); break;
  }
  return R;
}

void grow(Rect *r, s16 by) {
  r->top = s16(r->top - by);
  r->left = s16(r->left - by);
  r->bottom = s16(r->bottom + by);
  r->right = s16(r->right + by);
}

// The insets each kind keeps between its part and its bounds, and what is given back after
// the move (the tab bar's top and the text field's extra left pixel are not).
struct Insets {
  s16 top, left, bottom, right;
};

// A row view leaves 20 pixels at the right or bottom only for a scroll bar it reports; without the
// callback or the widget it counts as having none.
Insets place_insets(const QX_ELEMENT *e) {
  switch (e->kind) {
    case kQX_ELEM_KIND_USER_ITEM:
    case kQX_ELEM_KIND_DIVIDER:
      return {0, 0, 0, 0};
    case kQX_ELEM_KIND_TEXT_FIELD:
      return {3, 4, 3, 15};
    case kQX_ELEM_KIND_POPUP:
      return {3, 3, 3, 15};
    case kQX_ELEM_KIND_TAB_BAR:
      return {3, 0, 0, 0};
    case kQX_ELEM_KIND_ROW_VIEW: {
      u16 vertical = 0, horizontal_bar = 0;
      if (QX_WIND_WIDGET()->rowViewScrollBars && e->widget)
        QX_WIND_WIDGET()->rowViewScrollBars(static_cast<N_ROWVIEW *>(e->widget), &vertical, &horizontal_bar);
      return {3, 3, s16(horizontal_bar ? 20 : 0), s16(vertical ? 20 : 0)};
    }
    default:
      return {3, 3, 3, 3};
  }
}

Insets undo_insets(const QX_ELEMENT *e, const Insets &in) {
  switch (e->kind) {
    case kQX_ELEM_KIND_USER_ITEM:
    case kQX_ELEM_KIND_TAB_BAR:
    case kQX_ELEM_KIND_DIVIDER:
      return {0, 0, 0, 0};
    case kQX_ELEM_KIND_TEXT_FIELD:
    case kQX_ELEM_KIND_POPUP:
      return {3, 3, 3, 15};
    case kQX_ELEM_KIND_ROW_VIEW:
      // The insets measured before the move are given back, so a scroll bar that changes with the
      // new size cannot unbalance the sum.
      return in;
    default:
      return {3, 3, 3, 3};
  }
}

void place_element(Cursor &c, Rect *r) {
  // The index is read before the empty check, so that a skipped element still uses up its code and
  // the next node starts at the right place.
  const s32 index = c.next();
  if (index == 0 || width_of(*r) == 0 || height_of(*r) == 0) return;
  Rect part = *r;
  QX_ELEMENT *e = QX_ELEMENT_FIND_BY_INDEX(c.window ? c.window->elements : nullptr, u16(index));
  if (!e) {
    QX_ELEMENT_SETPOS_EXTENDED(c.window, s16(index), &part, 0);
    return;
  }
  const Insets in = place_insets(e);
  part.top = s16(part.top + in.top);
  part.left = s16(part.left + in.left);
  part.bottom = s16(part.bottom - in.bottom);
  part.right = s16(part.right - in.right);
  QX_ELEMENT_SETPOS_EXTENDED(c.window, s16(index), &part, 0);
  Rect preferred;
  // The preferred rectangle itself is not used. That the element has one means its real bounds may
  // differ from those asked for, so they are read back.
  if (QX_ELEMENT_GET_PROPERTY(c.window, s16(index), kQX_ELEM_PROP_PREFERRED_RECT, &preferred))
    QX_ELEMENT_GETPOS(c.window, s16(index), &part);
  const Insets out = undo_insets(e, in);
  part.top = s16(part.top - out.top);
  part.left = s16(part.left - out.left);
  part.bottom = s16(part.bottom + out.bottom);
  part.right = s16(part.right + out.right);
  // Only right and bottom go back to the caller, which is how a split learns where its first part
  // ended. With insets of 3, an element whose real bottom is 23 reports 26.
  r->right = part.right;
  r->bottom = part.bottom;
}

// The content lies 16 pixels below the top and 8 inside the other edges; the box is then drawn 4
// pixels around what the content left. In a rectangle 100 high, content ending at 50 gives a box
// from 12 to 54. The caller's rectangle stays as it was.
void place_group(Cursor &c, Rect *r) {
  Rect part = *r;
  part.top = s16(part.top + 8);
  grow(&part, -8);
  const s32 box = c.next();
  run_node(c, &part);
  grow(&part, 4);
  QX_ELEMENT_SETPOS_EXTENDED(c.window, s16(box), &part, 0);
}

void place_margins(Cursor &c, Rect *r) {
  // The list holds left, top, right, bottom, while Rect is filled top, left, bottom, right.
  // Separate declarators also fix the order of the reads.
  const s32 left = c.next(), top = c.next(), right = c.next(), bottom = c.next();
  Rect part{s16(r->top + top), s16(r->left + left), s16(r->bottom - bottom), s16(r->right - right)};
  run_node(c, &part);
  // Only the bottom is passed up: content ending at 60 with a margin of 10 reports 70. An empty
  // rectangle stays empty.
  if (r->bottom != r->top && r->right != r->left) r->bottom = s16(part.bottom + bottom);
}

// A divider split keeps a 4-pixel strip for the divider at the end of its first part.
void move_divider(Cursor &c, s32 divider, const Rect &strip) {
  QX_ELEMENT_SETPOS_EXTENDED(c.window, s16(divider), &strip, 0);
}

void place_split(Cursor &c, Rect *r, bool divider) {
  const s32 side = c.next();
  if (!known_side(side)) return;
  const Axis a = axis_of(side);
  const bool leading = side == kQX_LAYOUT_LEFT || side == kQX_LAYOUT_TOP;
  s32 size = 0, divider_index = 0;
  if (divider) {
    divider_index = c.next();
    const s32 minimum = c.next();
    Rect d{};
    QX_ELEMENT_GETPOS(c.window, s16(divider_index), &d);
    // The divider's present position sets the size of the first part. With the left edge at 10 and
    // the divider at 110 the distance is 100; a minimum of 120 would win over it.
    const s32 distance = leading ? s32(d.*a.lo) - r->*a.lo : s32(r->*a.hi) - d.*a.hi;
    size = std::max(minimum, distance);
  } else {
    const s32 unit = c.next();
    size = c.next();
    if (unit == kQX_LAYOUT_PERCENT) {
      size = s32(u32(extent_of(*r, side)) * u32(size) / 100u);
      // The minimum is read for vertical splits too, though it counts only for horizontal ones;
      // otherwise it would be taken for the next operand.
      const s32 minimum = c.next();
      if (horizontal(side)) size = std::max(size, minimum);
    }
  }
  s32 rest = c.next();
  Rect R = *r;
  const s32 extent = extent_of(*r, side);
  // The rest read from the list is the least the second part gets. With size 120 and rest 50, an
  // extent of 200 raises the rest to 80, while an extent of 150 stretches the working rectangle to
  // 170.
  if (extent < size + rest) {
    R.*a.hi = s16(R.*a.lo + size + rest);
  } else {
    rest = extent - size;
  }
  // The first part takes size from the named side; a divider's strip follows it; the rest
  // runs on to the far side.
  R = edge_part(R, side, size);
  run_node(c, &R);
  // The first node may have shortened the cross edges; the second part gets the full span again.
  // Along the axis its result is kept.
  R.*a.crossLo = r->*a.crossLo, R.*a.crossHi = r->*a.crossHi;
  if (divider) {
    Rect strip = R;
    if (leading) {
      strip.*a.lo = R.*a.hi;
      // The strip counts as part of the first part from here on, so the second starts behind it.
      // Of an extent of 200 split at 100, the strip takes 100 to 104 and the second part 104 to
      // 200.
      R.*a.hi = strip.*a.hi = s16(R.*a.hi + 4);
      rest -= 4;
    } else {
      strip.*a.hi = R.*a.lo;
      R.*a.lo = strip.*a.lo = s16(R.*a.lo - 4);
    }
    move_divider(c, divider_index, strip);
  }
  Rect U = *r;
  if (side == kQX_LAYOUT_TOP)
    U = R;  // only a top split may end above the rectangle's bottom
  else
    unite(&U, R);
  if (leading) {
    R.*a.lo = R.*a.hi;
    // The second part keeps its size when the first came out short. In a top split of 200 at 100,
    // a first part that ends at 26 puts the second at 26 to 126, and the split reports 126 as its
    // bottom.
    R.*a.hi = s16(R.*a.lo + rest);
  } else {
    R.*a.hi = R.*a.lo;
    R.*a.lo = r->*a.lo;
  }
  run_node(c, &R);
  unite(&U, R);
  // The result is cut to the rectangle given, so a stretched split never enlarges it for the
  // caller.
  r->top = std::max(r->top, U.top);
  r->left = std::max(r->left, U.left);
  r->bottom = std::min(r->bottom, U.bottom);
  r->right = std::min(r->right, U.right);
}

void place_equal(Cursor &c, Rect *r) {
  const s32 side = c.next(), count = c.next(), gap = c.next();
  if (count <= 0 || !known_side(side)) return;
  const Axis a = axis_of(side);
  // The division drops the remainder, which stays unused at the far end. An extent of 100 in 3
  // parts with gap 5 gives 5 to 33, 38 to 66 and 71 to 99; the side picks only the axis, not the
  // direction.
  const s32 part = s32(u32(extent_of(*r, side)) / u32(count));
  Rect R = *r;
  for (s32 i = 0; i < count; ++i) {
    R = *r;
    const s32 start = r->*a.lo + i * part;
    R.*a.lo = s16(start + gap);
    R.*a.hi = s16(start + part);
    run_node(c, &R);
  }
  if (!horizontal(side)) r->bottom = R.bottom;
}

void place_cells(Cursor &c, Rect *r) {
  const s32 side = c.next();
  if (!known_side(side)) return;
  const s32 count = c.next(), s = c.next();
  Rect R = edge_part(*r, side, s);
  // Each cell starts where the node before it ended, not at a fixed multiple of s: from the top
  // with s 40, a cell that ends at 26 is followed by one from 26 to 66.
  for (s32 i = 0; i < count; ++i) {
    run_node(c, &R);
    switch (side) {
      case kQX_LAYOUT_LEFT:
        R.left = R.right, R.right = s16(R.left + s), R.top = r->top, R.bottom = r->bottom;
        break;
      case kQX_LAYOUT_TOP:
        R.top = R.bottom, R.bottom = s16(R.top + s), R.left = r->left, R.right = r->right;
        break;
      case kQX_LAYOUT_RIGHT:
        R.right = R.left, R.left = s16(R.right - s);
        break;
      default:
        R.bottom = R.top, R.top = s16(R.bottom - s);
        break;
    }
  }
}

// Rounds down for negative values as well, where plain division rounds toward zero: -3 gives -2.
// The middle part in place_center therefore never gets less than its size.
s32 floor_half(s32 v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

void place_center(Cursor &c, Rect *r) {
  const s32 side = c.next();
  if (!known_side(side)) return;
  const s32 s = c.next();
  const s32 margin = floor_half(extent_of(*r, side) - s);
  const Axis a = axis_of(side);
  Rect R = *r;
  R.*a.lo = s16(R.*a.lo + margin), R.*a.hi = s16(R.*a.hi - margin);
  // Three nodes follow in the list: the middle, the named side, the opposite side. For left,
  // extent 100 and size 40 they get 30 to 70, 0 to 30 and 70 to 100.
  run_node(c, &R);
  for (s32 at : {side, side == kQX_LAYOUT_LEFT    ? s32(kQX_LAYOUT_RIGHT)
                       : side == kQX_LAYOUT_RIGHT ? s32(kQX_LAYOUT_LEFT)
                       : side == kQX_LAYOUT_TOP   ? s32(kQX_LAYOUT_BOTTOM)
                                                  : s32(kQX_LAYOUT_TOP)}) {
    // Cut from the original rectangle, so what the middle node did has no effect. A negative
    // margin ends as an empty rectangle, whose node still reads its codes.
    R = edge_part(*r, at, margin);
    run_node(c, &R);
  }
}

void run_node(Cursor &c, Rect *r) {
  // Inverted rectangles become empty here, before any node measures them.
  if (r->right < r->left) r->right = r->left;
  if (r->bottom < r->top) r->bottom = r->top;
  if (c.done()) return;
  switch (c.next()) {
    case kQX_LAYOUT_ELEMENT: place_element(c, r); break;
    case kQX_LAYOUT_GROUP: place_group(c, r); break;
    case kQX_LAYOUT_MARGINS: place_margins(c, r); break;
    case kQX_LAYOUT_SPLIT: place_split(c, r, false); break;
    case kQX_LAYOUT_EQUAL: place_equal(c, r); break;
    case kQX_LAYOUT_CELLS: place_cells(c, r); break;
    case kQX_LAYOUT_CENTER: place_center(c, r); break;
    case kQX_LAYOUT_DIVIDER: place_split(c, r, true); break;
    default: break;  // an unknown code is only itself
  }
}

}  // namespace

void _QX_WIND_LAYOUT_RECT(QX_WINDOW *window, Rect *r, const s32 *codes, size_t count, size_t *cursor) {
  if (!r || !cursor) return;
  // Null codes count as an empty list. The caller's position moves on, so a further call continues
  // with the next node.
  Cursor c{window, codes, codes ? count : 0, cursor};
  run_node(c, r);
}

void QX_WIND_LAYOUT_ARRAY(QX_WINDOW *window, Rect *r, const s32 *codes, size_t count) {
  Rect whole{};
  if (!r) {
    if (!window) return;
    QX_WIND_GET_PROPERTY(window, kQX_WIND_PROP_RECT, &whole);
    // The window's own rectangle is a local copy, so the resulting bounds are dropped in this
    // case.
    r = &whole;
  }
  size_t cursor = 0;
  _QX_WIND_LAYOUT_RECT(window, r, codes, count, &cursor);
}

void QX_WIND_LAYOUT(QX_WINDOW *window, Rect *r, std::initializer_list<s32> codes) {
  QX_WIND_LAYOUT_ARRAY(window, r, codes.begin(), codes.size());
}
