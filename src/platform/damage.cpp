// A picture's changed rectangles, merged as they come.
#include "damage.h"

#include <algorithm>

namespace {

bool empty_rect(const Rect &r) { return r.bottom <= r.top || r.right <= r.left; }

// Within kDAMAGE_NEAR of each other on both axes (touching and overlapping included).
bool near(const Rect &a, const Rect &b) {
  return a.left <= b.right + kDAMAGE_NEAR && b.left <= a.right + kDAMAGE_NEAR && a.top <= b.bottom + kDAMAGE_NEAR &&
         b.top <= a.bottom + kDAMAGE_NEAR;
}

Rect bounds(const Rect &a, const Rect &b) {
  return Rect{std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom), std::max(a.right, b.right)};
}

}  // namespace

void DamageList::add(const Rect &r) {
  if (empty_rect(r)) return;
  Rect grown = r;
  // A merge can bring the bounds near rectangles it missed before: look again until none is.
  for (bool merged = true; merged;) {
    merged = false;
    for (auto it = rects_.begin(); it != rects_.end(); ++it)
      if (near(*it, grown)) {
        grown = bounds(*it, grown);
        rects_.erase(it);
        merged = true;
        break;
      }
  }
  rects_.push_back(grown);
  if (rects_.size() <= kDAMAGE_MAX_RECTS) return;
  Rect all = rects_.front();
  for (const Rect &k : rects_) all = bounds(all, k);
  rects_.assign(1, all);
}

std::vector<Rect> DamageList::take() {
  std::vector<Rect> out;
  out.swap(rects_);
  return out;
}
