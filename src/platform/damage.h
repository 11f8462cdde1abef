// The changed parts of one picture (a window's content, an X window), kept as a few
// rectangles until a present sends them: what drawing marked and what the X server exposed.
//
// Model: rectangles that meet, or lie within kDAMAGE_NEAR pixels of each other, merge into
// their bounds (a few pixels sent again cost less than one more request), and past
// kDAMAGE_MAX_RECTS the whole list becomes one bounds, so that a burst of small drawings stays
// one request or a few. Empty rectangles are ignored.
//
// Threads: none of its own; whoever holds a list guards it.
#pragma once

#include <vector>

#include "qx_types.h"

constexpr s16 kDAMAGE_NEAR = 8;
constexpr size_t kDAMAGE_MAX_RECTS = 8;

class DamageList {
 public:
  void add(const Rect &r);
  bool empty() const { return rects_.empty(); }
  // The rectangles so far, and the list starts again empty.
  std::vector<Rect> take();
  const std::vector<Rect> &rects() const { return rects_; }

 private:
  std::vector<Rect> rects_;
};
