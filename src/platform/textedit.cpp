// The text engine stand-in: layout, editing, styles, scrap and drawing of styled text.
#include "textedit.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "clock.h"
#include "text.h"
#include "wm.h"

namespace {

constexpr u8 kCR = 13;
constexpr u8 kTAB = 9;

// ---- the scrap ---------------------------------------------------------------------------------

struct Scrap {
  // Stays null until the first copy or the first TEScrapHandle call allocates it; later copies
  // resize the same handle.
  Handle text = nullptr;
  StScrpRec styles;
  // Set by TECopy and cleared when TESetScrapLength cuts to zero. While it is false, TEStylePaste
  // falls back to the plain paste.
  bool styled = false;
};

// One scrap shared by every record, built at the first call, so text cut from one record can be
// pasted into another.
Scrap &scrap() {
  static Scrap s;
  return s;
}

s32 scrap_length() { return s32(GetHandleSize(scrap().text)); }

// ---- styles ------------------------------------------------------------------------------------

bool same_colour(RGBColor a, RGBColor b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

// Colours count only when both styles have one. Two styles without a colour are equal whatever
// their tsColor fields hold, so plain text does not split into needless table entries.
bool same_style(const TE_STYLE &a, const TE_STYLE &b) {
  return a.style.tsFont == b.style.tsFont && a.style.tsFace == b.style.tsFace && a.style.tsSize == b.style.tsSize &&
         a.hasColor == b.hasColor && (!a.hasColor || same_colour(a.style.tsColor, b.style.tsColor));
}

// Finds the style in the record's table or appends it, and returns its index. Existing entries
// keep their places, so indexes already in charStyle stay valid, but an append may move the table
// in memory: hold no reference into te->styles across this call.
u16 intern(TERec *te, const TE_STYLE &s) {
  for (size_t i = 0; i < te->styles.size(); ++i)
    if (same_style(te->styles[i], s)) return u16(i);
  te->styles.push_back(s);
  return u16(te->styles.size() - 1);
}

// The style that typing at the caret gets: the one set at the caret, else that of the
// character before it, else that of the first character, else the record's first style.
u16 insertion_style(TERec *te) {
  if (te->pendingStyle >= 0) return u16(te->pendingStyle);
  // TESetText cuts the table down to one entry, so nullStyle may no longer be in it and has to be
  // looked up or added again.
  if (te->teLength == 0) return intern(te, te->nullStyle);
  return te->charStyle[size_t(std::max(0, te->selStart - 1))];
}

s32 clamp_offset(const TERec *te, s32 offset) { return std::clamp(offset, 0, te->teLength); }

// ---- port state --------------------------------------------------------------------------------

// Makes the record's port current and puts its font, face, size, colours and clip back when
// the engine is done with it.
class PortScope {
 public:
  // Switches to the record's port first and reads the state afterwards, so what is saved belongs
  // to the port that will be changed. A record without a port is measured in whatever port is
  // current.
  explicit PortScope(const TERec *te) {
    GetGWorld(&savedPort_, &savedDevice_);
    switched_ = te->inPort && te->inPort != GFX_CURRENT_PORT();
    if (switched_) SetGWorld(te->inPort, nullptr);
    GrafPort *p = GFX_CURRENT_PORT();
    font_ = p->txFont, face_ = p->txFace, size_ = p->txSize;
    fore_ = p->fg, back_ = p->bg;
    // The scope owns this region: it holds a copy of the clip, which the destructor sets back and
    // then disposes.
    clip_ = NewRgn();
    GetClip(clip_);
  }
  // Everything is put back while the record's port is still current; switching ports first would
  // write the saved font, colours and clip into the caller's port.
  ~PortScope() {
    TextFont(font_);
    TextFace(face_);
    TextSize(size_);
    RGBForeColor(&fore_);
    RGBBackColor(&back_);
    SetClip(clip_);
    DisposeRgn(clip_);
    if (switched_) SetGWorld(savedPort_, savedDevice_);
  }
  // A copy would restore the port twice and dispose the same clip region twice.
  PortScope(const PortScope &) = delete;
  PortScope &operator=(const PortScope &) = delete;
  RGBColor fore() const { return fore_; }
  RgnHandle clip() const { return clip_; }

 private:
  CGrafPtr savedPort_ = nullptr;
  GDHandle savedDevice_ = nullptr;
  bool switched_ = false;
  s16 font_ = 0, face_ = 0, size_ = 0;
  RGBColor fore_{}, back_{};
  RgnHandle clip_ = nullptr;
};

// Applies the record's styles to the current port, only when the style changes.
class Pen {
 public:
  // Create it after the PortScope, which undoes the fonts set here. It remembers the last style it
  // applied, so no other code may change the port's font, face or size while it is in use.
  explicit Pen(const TERec *te) : te_(te) {}
  // Sets font, face and size but not the colour, which draw_runs sets for each run.
  void use(u16 index) {
    if (index == current_) return;
    current_ = index;
    const TextStyle &s = te_->styles[index].style;
    TextFont(s.tsFont);
    TextFace(s.tsFace);
    TextSize(s.tsSize);
  }
  // A return counts as zero wide, so it adds nothing to a line's width. Other characters are
  // measured in their own style, which changes the port's font.
  s16 width(s32 i) {
    u8 c = u8(te_->text[size_t(i)]);
    if (c == kCR) return 0;
    use(te_->charStyle[size_t(i)]);
    return CharWidth(c);
  }
  // Asks the port once per style and keeps the answer. A hit in the cache leaves the port's font
  // as it is, which still agrees with current_.
  FontInfo metrics(u16 index) {
    auto it = metrics_.find(index);
    if (it != metrics_.end()) return it->second;
    use(index);
    FontInfo info{};
    GetFontInfo(&info);
    return metrics_[index] = info;
  }

 private:
  const TERec *te_;
  // No index equals -1, so the first use() applies its style whatever the port had before.
  s32 current_ = -1;
  std::map<u16, FontInfo> metrics_;
};

// ---- lines -------------------------------------------------------------------------------------

s32 line_end(const TERec *te, size_t k) { return k + 1 < te->lines.size() ? te->lines[k + 1].start : te->teLength; }

// The end of what a line shows: its closing return is not drawn.
s32 line_shown_end(const TERec *te, size_t k) {
  // For "ab" and a return starting at 0, the line's end is 3 and its shown end is 2. A line
  // wrapped without a return shows up to its end.
  s32 end = line_end(te, k);
  return end > te->lines[k].start && u8(te->text[size_t(end - 1)]) == kCR ? end - 1 : end;
}

size_t line_of(const TERec *te, s32 offset) {
  auto it = std::upper_bound(te->lines.begin(), te->lines.end(), offset,
                             [](s32 o, const TE_LINE &l) { return o < l.start; });
  return it == te->lines.begin() ? 0 : size_t(it - te->lines.begin() - 1);
}

// Relies on the tops and heights that measure_lines filled in.
s32 total_height(const TERec *te) {
  return te->lines.empty() ? 0 : te->lines.back().top + te->lines.back().height;
}

// Line tops are stored relative to the destination, so scrolling moves destRect alone and needs no
// new layout.
s16 line_top(const TERec *te, size_t k) { return s16(te->destRect.top + te->lines[k].top); }

// Where each line starts: breaks at returns, after the last space that fits, or inside a word
// wider than the destination; spaces never start a new line. A record of crOnly lines breaks
// at returns only.
void break_lines(TERec *te, Pen &pen) {
  te->lines.clear();
  const s32 n = te->teLength, width = te->crOnly < 0 ? INT32_MAX : te->destRect.right - te->destRect.left;
  s32 i = 0;
  // The body runs at least once, so an empty text still gets one line. Code that reads
  // te->lines[line_of(...)] depends on that.
  do {
    // Only the start is known here; measure_lines fills in top, height and ascent.
    TE_LINE line{i, 0, 0, 0};
    s32 w = 0, lastSpace = -1;
    while (i < n) {
      u8 c = u8(te->text[size_t(i)]);
      if (c == kCR) {
        ++i;
        break;
      }
      s16 cw = pen.width(i);
      // Spaces may run past the width without breaking. The test against line.start lets each line
      // take at least one character, so a destination narrower than a single character cannot
      // stall the loop.
      if (c != ' ' && w + cw > width && i > line.start) {
        // Goes back to just after the last space. With characters 10 wide and a width of 50, "abc
        // defg" overflows at the e (60), so the line is "abc " and the next starts at 4. With no
        // space on the line, i stays put and the word is cut there.
        if (lastSpace >= line.start) i = lastSpace + 1;
        break;
      }
      if (c == ' ') lastSpace = i;
      w += cw;
      ++i;
    }
    te->lines.push_back(line);
  } while (i < n);
  // The loop stops as soon as the closing return is consumed, so the empty line after it is added
  // here. "ab" and a return gives lines starting at 0 and 3.
  if (n > 0 && u8(te->text[size_t(n - 1)]) == kCR) te->lines.push_back(TE_LINE{n, 0, 0, 0});
}

// Each line as high as its tallest style; an empty line takes the style typed there.
void measure_lines(TERec *te, Pen &pen) {
  // Needs the starts from break_lines. Tops add up from zero, each line beginning where the one
  // before it ends.
  s32 top = 0;
  for (size_t k = 0; k < te->lines.size(); ++k) {
    TE_LINE &l = te->lines[k];
    const s32 end = line_end(te, k);
    s16 ascent = 0, below = 0;
    auto take = [&](u16 index) {
      FontInfo f = pen.metrics(index);
      ascent = std::max(ascent, f.ascent);
      below = std::max<s16>(below, s16(f.descent + f.leading));
    };
    // Happens for an empty text and for the line after a closing return. In the second case the
    // last character is that return, and its style decides the height.
    if (l.start == end)
      take(te->teLength > 0 ? te->charStyle[size_t(te->teLength - 1)] : insertion_style(te));
    // Looks up metrics only where the style changes. The range includes the closing return, so a
    // line holding nothing else still has a height.
    for (s32 i = l.start; i < end; ++i)
      if (i == l.start || te->charStyle[size_t(i)] != te->charStyle[size_t(i - 1)]) take(te->charStyle[size_t(i)]);
    l.top = top;
    l.ascent = ascent;
    l.height = s16(ascent + below);
    top += l.height;
  }
  te->nLines = s32(te->lines.size());
}

// Horizontal position of an offset on line k.
s16 h_in_line(const TERec *te, Pen &pen, size_t k, s32 offset) {
  s32 h = te->destRect.left;
  // Offsets past the shown end, such as the one after the return, stop at the right end of the
  // visible text.
  const s32 end = std::min(offset, line_shown_end(te, k));
  for (s32 i = te->lines[k].start; i < end; ++i) h += pen.width(i);
  // A line that does not wrap can be wider than 16-bit coordinates allow; the clamp keeps it from
  // wrapping round to the other side.
  return s16(std::clamp<s32>(h, -32768, 32767));
}

// The boundary on line k nearest to h.
s32 offset_in_line(const TERec *te, Pen &pen, size_t k, s16 h) {
  s32 x = te->destRect.left;
  const s32 end = line_shown_end(te, k);
  for (s32 i = te->lines[k].start; i < end; ++i) {
    s16 cw = pen.width(i);
    // The middle of the character decides. For one 10 wide starting at 100, h of 104 gives the
    // boundary before it and 105 moves on to the next.
    if (h < x + cw / 2) return i;
    x += cw;
  }
  // A point right of the text lands before the closing return, so a click there keeps the caret on
  // that line.
  return end;
}

// Points above the text give the first line and points below it the last, so the result is a
// usable index for any v.
size_t line_at(const TERec *te, s16 v) {
  size_t k = 0;
  while (k + 1 < te->lines.size() && v >= line_top(te, k + 1)) ++k;
  return k;
}

s32 offset_at(const TERec *te, Pen &pen, Point pt) { return offset_in_line(te, pen, line_at(te, pt.v), pt.h); }

// ---- drawing -----------------------------------------------------------------------------------

bool sect(const Rect &a, const Rect &b, Rect *out) {
  *out = Rect{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
              std::min(a.right, b.right)};
  // Rectangles that only share an edge do not meet. The output is written even when the answer is
  // false.
  return out->top < out->bottom && out->left < out->right;
}

// The part of line k that the selection covers; a selection going on past the line reaches
// the destination's right edge. False when it does not touch the line.
bool hilite_of_line(const TERec *te, Pen &pen, size_t k, Rect *out) {
  const s32 start = te->lines[k].start, end = line_end(te, k);
  // Both ranges leave out their end, so a selection that stops exactly at a line's start does not
  // touch that line.
  if (te->selStart >= te->selEnd || te->selEnd <= start || te->selStart >= end) return false;
  const s16 top = line_top(te, k);
  s16 left = h_in_line(te, pen, k, std::max(te->selStart, start));
  // The last line has nothing after it for the selection to go on to, so its highlight stops at
  // the text. The max below keeps the rectangle from turning inside out when the text runs past
  // the destination's right edge.
  s16 right = te->selEnd >= end && k + 1 < te->lines.size() ? te->destRect.right
                                                            : h_in_line(te, pen, k, te->selEnd);
  *out = Rect{top, left, s16(top + te->lines[k].height), std::max(left, right)};
  return true;
}

void draw_runs(const TERec *te, Pen &pen, size_t k, RGBColor fore) {
  const TE_LINE &l = te->lines[k];
  const s32 end = line_shown_end(te, k);
  // The pen is placed once per line; each DrawText leaves it at the end of what it drew, where the
  // next run begins.
  MoveTo(te->destRect.left, s16(line_top(te, k) + l.ascent));
  for (s32 i = l.start; i < end;) {
    const u16 index = te->charStyle[size_t(i)];
    s32 j = i;
    while (j < end && te->charStyle[size_t(j)] == index) ++j;
    pen.use(index);
    const TE_STYLE &s = te->styles[index];
    // The colour is set for every run, as the previous one may have left its own. Runs without a
    // colour use the foreground saved by PortScope before any drawing.
    RGBForeColor(s.hasColor ? &s.style.tsColor : &fore);
    // The count is a 16-bit value, so long runs go out in pieces: 40000 characters are drawn as
    // 32767 and then 7233.
    for (s32 from = i; from < j; from += 32767) DrawText(te->text.data() + from, 0, s16(std::min(j - from, 32767)));
    i = j;
  }
}

void draw_line(const TERec *te, Pen &pen, size_t k, RGBColor fore) {
  const s16 top = line_top(te, k), bottom = s16(top + te->lines[k].height);
  // Covers both rectangles across, so leftovers beside the text are erased too. The clip set in
  // draw_area confines the erasing to the view.
  Rect band{top, std::min(te->viewRect.left, te->destRect.left), bottom,
            std::max(te->viewRect.right, te->destRect.right)};
  // Has to come before the inversions below: InvertRect toggles pixels, so repeating it on an
  // unerased line would take the highlight or caret away again.
  EraseRect(&band);
  draw_runs(te, pen, k, fore);
  if (!te->active) return;
  Rect hilite;
  if (hilite_of_line(te, pen, k, &hilite)) InvertRect(&hilite);
  if (te->caretState && te->selStart == te->selEnd && line_of(te, te->selStart) == k) {
    s16 h = h_in_line(te, pen, k, te->selStart);
    // One pixel wide, just left of the boundary and as high as the line.
    Rect caret{top, s16(h - 1), bottom, h};
    InvertRect(&caret);
  }
}

// Draws the lines that meet area inside the view rectangle, and erases the view below the
// text there.
void draw_area(const TERec *te, const Rect &area) {
  Rect r;
  if (!te->inPort || !sect(area, te->viewRect, &r)) return;
  PortScope scope(te);
  RgnHandle box = NewRgn(), clip = NewRgn();
  RectRgn(box, &r);
  // Narrows the clip the port already had instead of replacing it, so areas the caller clipped
  // away stay untouched. The scope restores the old clip on return.
  SectRgn(scope.clip(), box, clip);
  SetClip(clip);
  Pen pen(te);
  for (size_t k = 0; k < te->lines.size(); ++k) {
    const s16 top = line_top(te, k);
    // Lines are in order from top to bottom, so the first one below the area ends the work.
    if (top >= r.bottom) break;
    if (top + te->lines[k].height > r.top) draw_line(te, pen, k, scope.fore());
  }
  const s32 textBottom = te->destRect.top + total_height(te);
  if (textBottom < r.bottom) {
    // Starts at the end of the text or at the top of the area, whichever is lower, so lines just
    // drawn are not erased.
    Rect below{s16(std::max<s32>(textBottom, r.top)), r.left, r.bottom, r.right};
    EraseRect(&below);
  }
  DisposeRgn(box);
  DisposeRgn(clip);
  WM_PORT_DRAWN(te->inPort);  // typed text, the caret and the selection show at once
}

void redraw(const TERec *te) { draw_area(te, te->viewRect); }

// Restarting the tick keeps the caret solid for a full blink interval after each action. It shows
// only in an active record, as draw_line checks.
void show_caret(TERec *te) {
  te->caretState = 1;
  te->caretTick = TickCount();
}

// ---- editing -----------------------------------------------------------------------------------

// Replaces [from, to) with n bytes, each of the style given (one style for all, or one per byte).
void replace(TERec *te, s32 from, s32 to, const u8 *bytes, s32 n, const u16 *perByte, u16 style) {
  // Gives the string a valid pointer for a pure deletion, where callers pass null.
  static const u8 kNothing = 0;
  if (!bytes) bytes = &kNothing, n = 0;
  te->text.replace(size_t(from), size_t(to - from), reinterpret_cast<const char *>(bytes), size_t(n));
  // The text and charStyle get the same cut and the same insertion, which keeps one style index
  // per byte. The iterator returned by erase is the place to insert, since the old ones are no
  // longer valid.
  auto at = te->charStyle.erase(te->charStyle.begin() + from, te->charStyle.begin() + to);
  if (perByte) te->charStyle.insert(at, perByte, perByte + n);
  else te->charStyle.insert(at, size_t(n), style);
  te->teLength = s32(te->text.size());
  // The pending style is spent by any edit, so callers ask insertion_style before calling here.
  // The line table is out of date until TECalText runs.
  te->pendingStyle = -1;
}

// How far a line that does not wrap moves sideways to keep the caret (the selection's end)
// in view, as a one-line field on a desktop does: the caret goes no nearer the view's right
// edge than one pixel, and a line is never scrolled further than its end needs, so a text
// that fits stands at rest and one cut short comes back.
s32 sideways_to_selection(const TERec *te) {
  if (te->crOnly >= 0 || !te->autoView || te->lines.empty()) return 0;
  PortScope scope(te);
  Pen pen(te);
  const size_t k = line_of(te, te->selEnd);
  const s32 rest = te->viewRect.left + te->restInset;  // the line's left edge not scrolled
  // The space from the resting left edge to the last place the caret may stand. With a view from
  // 100 to 201 and an inset of 4, rest is 104 and room is 96.
  const s32 room = std::max(0, te->viewRect.right - 1 - rest);
  const s32 caret = h_in_line(te, pen, k, te->selEnd) - te->destRect.left;
  const s32 end = h_in_line(te, pen, k, line_shown_end(te, k)) - te->destRect.left;
  const s32 was = rest - te->destRect.left;
  // Scroll amounts count pixels hidden on the left. With room 96, nothing scrolled, the caret at
  // 150 and the end at 160, the least that shows the caret is 54, so the result is -54 and the
  // caret lands at 200.
  s32 now = std::clamp(was, caret - room, caret);
  // Takes back scrolling the line no longer needs: if it shrinks to 120 with 54 hidden, 24 is
  // enough and the text moves right by 30. A line that fits gives a negative limit, which becomes
  // zero.
  now = std::max(0, std::min(now, end - room));
  return was - now;
}

bool scroll_sideways(TERec *te) {
  const s32 dh = sideways_to_selection(te);
  // Both edges move together, so the destination keeps its width.
  te->destRect.left = s16(te->destRect.left + dh);
  te->destRect.right = s16(te->destRect.right + dh);
  return dh != 0;
}

// Moves the destination so that the line of the selection's end is in view (and on a line
// that does not wrap, its caret); true when it moved.
bool scroll_to_selection(TERec *te) {
  if (!te->autoView || te->lines.empty()) return false;
  const size_t k = line_of(te, te->selEnd);
  const s32 top = line_top(te, k), bottom = top + te->lines[k].height;
  s32 dv = 0;
  if (bottom > te->viewRect.bottom) dv = te->viewRect.bottom - bottom;
  // Checked second so that the top wins: a line taller than the view shows its upper part.
  if (top + dv < te->viewRect.top) dv = te->viewRect.top - top;
  // Done before the early return, since the caret can be out of view sideways while its line needs
  // no vertical move.
  const bool sideways = scroll_sideways(te);
  if (dv == 0) return sideways;
  te->destRect.top = s16(te->destRect.top + dv);
  te->destRect.bottom = s16(te->destRect.bottom + dv);
  return true;
}

// After a change of text or selection: rewrap when the text changed, show the caret, keep it in
// view, draw.
void changed(TERec *te, bool textChanged) {
  // The order matters: scrolling looks up the selection's line, so the lines must match the new
  // text first, and the drawing comes last to show the final position.
  if (textChanged) TECalText(te);
  show_caret(te);
  scroll_to_selection(te);
  redraw(te);
}

// Takes offsets just outside the text, so the arrow keys can pass -1 or teLength + 1 and stay at
// the edge. Moving the caret drops a style chosen for typing.
void set_caret(TERec *te, s32 offset) {
  te->selStart = te->selEnd = clamp_offset(te, offset);
  te->pendingStyle = -1;
}

// Leaves the lines stale; callers follow it with changed(te, true).
void delete_range(TERec *te, s32 from, s32 to) {
  replace(te, from, to, nullptr, 0, nullptr, 0);
  te->selStart = te->selEnd = from;
}

void type_char(TERec *te, u8 c) {
  // Read before replace(), which clears the pending style and may remove the character the style
  // comes from.
  const u16 style = insertion_style(te);
  replace(te, te->selStart, te->selEnd, &c, 1, nullptr, style);
  te->selStart = te->selEnd = te->selStart + 1;
}

s32 vertical_move(TERec *te, bool up) {
  PortScope scope(te);
  Pen pen(te);
  // Up starts from the front of a selection and down from its end. On the first line up goes to
  // the start of the text, and on the last line down goes to its end.
  const s32 from = up ? te->selStart : te->selEnd;
  const size_t k = line_of(te, from);
  if (up && k == 0) return 0;
  if (!up && k + 1 >= te->lines.size()) return te->teLength;
  return offset_in_line(te, pen, up ? k - 1 : k + 1, h_in_line(te, pen, k, from));
}

// Style per byte of a text inserted with scrap runs (runs past the text are ignored).
std::vector<u16> styles_from_scrap(TERec *te, s32 n, StScrpHandle runs) {
  // Bytes before the first run, or the whole text when there are no runs, keep the insertion
  // style.
  std::vector<u16> out(size_t(n), insertion_style(te));
  if (!runs) return out;
  for (size_t r = 0; r < runs->runs.size(); ++r) {
    const ScrpSTElement &e = runs->runs[r];
    TE_STYLE s{{e.scrpFont, e.scrpFace, e.scrpSize, e.scrpColor}, e.scrpHasColor};
    const u16 index = intern(te, s);
    const s32 from = std::clamp(e.scrpStartChar, 0, n);
    // A run lasts until the next one starts. For 5 bytes and runs at 0, 3 and 8, the ranges are
    // [0,3), [3,5) and an empty one.
    const s32 to = r + 1 < runs->runs.size() ? std::clamp(runs->runs[r + 1].scrpStartChar, from, n) : n;
    std::fill(out.begin() + from, out.begin() + to, index);
  }
  return out;
}

void insert_styled(TERec *te, s32 from, s32 to, const u8 *bytes, s32 n, StScrpHandle runs) {
  // Worked out before the replacement, while the insertion style can still be read. The caller
  // moves the selection afterwards.
  std::vector<u16> styles = styles_from_scrap(te, n, runs);
  replace(te, from, to, bytes, n, styles.data(), 0);
}

// The caller owns the result and must delete it. Starts are counted from the beginning of the
// range, so the first run is at 0 and the runs can be inserted anywhere.
StScrpHandle style_runs(const TERec *te, s32 from, s32 to) {
  auto *out = new StScrpRec;
  PortScope scope(te);
  Pen pen(te);
  for (s32 i = from; i < to; ++i) {
    const u16 index = te->charStyle[size_t(i)];
    if (i > from && index == te->charStyle[size_t(i - 1)]) continue;
    const TE_STYLE &s = te->styles[index];
    FontInfo f = pen.metrics(index);
    out->runs.push_back(ScrpSTElement{i - from, s16(f.ascent + f.descent + f.leading), f.ascent, s.style.tsFont,
                                      s.style.tsFace, s.style.tsSize, s.style.tsColor, s.hasColor});
  }
  return out;
}

// Works on a copy, so the shared table entry, which other characters may use, is not altered. The
// caller decides removeFace for the whole selection, so a toggle acts alike on each character.
TE_STYLE apply_style(TE_STYLE s, s16 mode, const TextStyle &with, bool removeFace) {
  if (mode & doFont) s.style.tsFont = with.tsFont;
  if (mode & doFace) {
    if (!(mode & doToggle)) s.style.tsFace = with.tsFace;
    else s.style.tsFace = s16(removeFace ? s.style.tsFace & ~with.tsFace : s.style.tsFace | with.tsFace);
  }
  if (mode & doSize) s.style.tsSize = with.tsSize;
  // The floor of 1 keeps a large negative step from giving a zero or negative size.
  if (mode & addSize) s.style.tsSize = s16(std::max(1, s.style.tsSize + with.tsSize));
  if (mode & doColor) {
    s.style.tsColor = with.tsColor;
    // From here on the text no longer follows the port's foreground colour.
    s.hasColor = 1;
  }
  return s;
}

}  // namespace

// ---- creation ----------------------------------------------------------------------------------

TEHandle TEStyleNew(const Rect *destRect, const Rect *viewRect) {
  if (!destRect || !viewRect) return nullptr;
  // The braces zero the fields, so a new record is inactive, wraps its lines and has auto view
  // off.
  auto *te = new TERec{};
  te->destRect = *destRect;
  te->viewRect = *viewRect;
  te->restInset = s16(destRect->left - viewRect->left);
  te->inPort = GFX_CURRENT_PORT();
  const GrafPort *p = te->inPort;
  te->nullStyle = TE_STYLE{{p->txFont, p->txFace, p->txSize, p->fg}, 0};
  te->styles.push_back(te->nullStyle);
  // Zero would mean that style 0 is pending, so the field needs its own "none" value.
  te->pendingStyle = -1;
  TECalText(te);
  return te;
}

void TEDispose(TEHandle te) { delete te; }

// ---- text --------------------------------------------------------------------------------------

void TESetText(const void *text, s32 length, TEHandle te) {
  if (!te) return;
  if (!text || length < 0) length = 0;
  // The whole text takes the style of its first character, as the old one had it.
  const TE_STYLE first = te->styles[te->teLength > 0 ? te->charStyle[0] : insertion_style(te)];
  te->text.assign(static_cast<const char *>(text), size_t(length));
  te->styles.assign(1, first);
  te->charStyle.assign(size_t(length), 0);
  te->teLength = length;
  te->selStart = te->selEnd = length;
  te->pendingStyle = -1;
  TECalText(te);
}

const u8 *TEGetText(TEHandle te) { return te ? reinterpret_cast<const u8 *>(te->text.data()) : nullptr; }

void TEInsert(const void *text, s32 length, TEHandle te) {
  if (!te || !text || length <= 0) return;
  const u16 style = insertion_style(te);
  replace(te, te->selStart, te->selStart, static_cast<const u8 *>(text), length, nullptr, style);
  // The insertion goes in front of the selection, so both ends shift: inserting 3 bytes at [5,8)
  // leaves the same characters selected at [8,11).
  te->selStart += length;
  te->selEnd += length;
  changed(te, true);
}

void TEStyleInsert(const void *text, s32 length, StScrpHandle styles, TEHandle te) {
  if (!te || !text || length <= 0) return;
  insert_styled(te, te->selStart, te->selStart, static_cast<const u8 *>(text), length, styles);
  te->selStart += length;
  te->selEnd += length;
  changed(te, true);
}

void TEDelete(TEHandle te) {
  if (!te || te->selStart == te->selEnd) return;
  delete_range(te, te->selStart, te->selEnd);
  changed(te, true);
}

// ---- typing, clicks, selection, focus ----------------------------------------------------------

void TEKey(s16 key, TEHandle te) {
  if (!te) return;
  const bool empty = te->selStart == te->selEnd;
  const u8 c = u8(key);
  switch (key) {
    case kTE_KEY_BACKSPACE:
      if (!empty) delete_range(te, te->selStart, te->selEnd);
      else if (te->selStart > 0) delete_range(te, te->selStart - 1, te->selStart);
      return changed(te, true);
    case kTE_KEY_FORWARD_DELETE:
    case kTE_KEY_DELETE:
      if (!empty) delete_range(te, te->selStart, te->selEnd);
      else if (te->selEnd < te->teLength) delete_range(te, te->selStart, te->selStart + 1);
      return changed(te, true);
    case kTE_KEY_LEFT:
      // With a selection, the key only collapses it to its left edge; RIGHT does the same at the
      // right edge.
      set_caret(te, empty ? te->selStart - 1 : te->selStart);
      return changed(te, false);
    case kTE_KEY_RIGHT:
      set_caret(te, empty ? te->selEnd + 1 : te->selEnd);
      return changed(te, false);
    case kTE_KEY_UP:
    case kTE_KEY_DOWN:
      set_caret(te, vertical_move(te, key == kTE_KEY_UP));
      return changed(te, false);
    default:
      // Other control characters (Enter, Escape, Home, End, page keys) are not text.
      if (c != kCR && c != kTAB && c < 32) return;
      // Replaces the selection if there is one. Bytes from 128 up arrive here as ordinary text.
      type_char(te, c);
      return changed(te, true);
  }
}

void TEClick(Point pt, bool extend, TEHandle te) {
  if (!te) return;
  s32 offset = TEGetOffset(pt, te);
  if (!extend) {
    set_caret(te, offset);
  } else {
    // With [5,10) selected, a click at 3 gives [3,10) and one at 7 gives [5,7): only a point
    // before the start moves the start.
    if (offset < te->selStart) te->selStart = offset;
    else te->selEnd = offset;
    te->pendingStyle = -1;
  }
  changed(te, false);
}

void TESetSelect(s32 selStart, s32 selEnd, TEHandle te) {
  if (!te) return;
  selStart = clamp_offset(te, selStart);
  selEnd = clamp_offset(te, selEnd);
  // The ends may come in either order; the rest of the engine counts on selStart not exceeding
  // selEnd.
  te->selStart = std::min(selStart, selEnd);
  te->selEnd = std::max(selStart, selEnd);
  te->pendingStyle = -1;
  show_caret(te);
  if (te->active) redraw(te);
}

void TEActivate(TEHandle te) {
  if (!te) return;
  te->active = 1;
  show_caret(te);
  scroll_sideways(te);  // a one-line field coming into focus shows its caret
  redraw(te);
}

void TEDeactivate(TEHandle te) {
  if (!te) return;
  te->active = 0;
  te->caretState = 0;
  redraw(te);
}

void TEIdle(TEHandle te) {
  if (!te || !te->active || te->selStart != te->selEnd) return;
  const u32 now = TickCount();
  // Unsigned subtraction gives the right interval even when the tick counter wraps past zero.
  if (now - te->caretTick < kTE_CARET_TICKS) return;
  te->caretTick = now;
  te->caretState ^= 1;
  const size_t k = line_of(te, te->selStart);
  const s16 top = line_top(te, k);
  // Redraws just the caret's line, which draws or removes the caret according to the new phase.
  draw_area(te, Rect{top, te->viewRect.left, s16(top + te->lines[k].height), te->viewRect.right});
}

// ---- scrap -------------------------------------------------------------------------------------

void TECopy(TEHandle te) {
  // An empty selection leaves the scrap alone: nothing the user copied earlier is lost.
  if (!te || te->selStart == te->selEnd) return;
  Scrap &s = scrap();
  const s32 n = te->selEnd - te->selStart;
  if (!s.text) s.text = NewHandle(n);
  else SetHandleSize(s.text, n);
  // The size is read back before copying, because memcpy itself would write n bytes whatever the
  // handle holds.
  if (GetHandleSize(s.text) != n) return;
  std::memcpy(*s.text, te->text.data() + te->selStart, size_t(n));
  StScrpHandle runs = style_runs(te, te->selStart, te->selEnd);
  s.styles = std::move(*runs);
  delete runs;
  s.styled = true;
}

void TECut(TEHandle te) {
  TECopy(te);
  TEDelete(te);
}

void TEPaste(TEHandle te) {
  if (!te) return;
  const s32 n = scrap_length();
  const u16 style = insertion_style(te);
  // A zero length passes null, so the scrap's handle is not dereferenced when nothing has been
  // allocated.
  replace(te, te->selStart, te->selEnd, n ? *scrap().text : nullptr, n, nullptr, style);
  te->selStart = te->selEnd = te->selStart + n;
  changed(te, true);
}

void TEStylePaste(TEHandle te) {
  if (!te) return;
  Scrap &s = scrap();
  if (!s.styled) return TEPaste(te);
  const s32 n = scrap_length();
  insert_styled(te, te->selStart, te->selEnd, n ? *s.text : nullptr, n, &s.styles);
  te->selStart = te->selEnd = te->selStart + n;
  changed(te, true);
}

s32 TEGetScrapLength() { return scrap_length(); }

// Made at the first ask: a paste before any copy fills it from the clipboard.
Handle TEScrapHandle() {
  Scrap &s = scrap();
  if (!s.text) s.text = NewHandle(0);
  return s.text;
}

void TESetScrapLength(s32 length) {
  Scrap &s = scrap();
  // The length can only shrink; larger values leave the text as it is.
  length = std::clamp(length, 0, scrap_length());
  if (s.text) SetHandleSize(s.text, length);
  // Runs are sorted by start, so everything from the first one at or past the new end goes. Runs
  // at 0, 4 and 9 cut to length 6 keep 0 and 4.
  auto past = std::find_if(s.styles.runs.begin(), s.styles.runs.end(),
                           [&](const ScrpSTElement &e) { return e.scrpStartChar >= length; });
  s.styles.runs.erase(past, s.styles.runs.end());
  if (length == 0) s.styled = false;
}

// ---- styles ------------------------------------------------------------------------------------

void TESetStyle(s16 mode, const TextStyle *style, bool redrawNow, TEHandle te) {
  if (!te || !style) return;
  if (te->selStart == te->selEnd) {
    // Kept for what is typed next at the caret.
    const bool remove = (te->styles[insertion_style(te)].style.tsFace & style->tsFace) == style->tsFace;
    // insertion_style returns a style that is already pending, so successive calls add up: bold
    // and then a size gives both.
    te->pendingStyle = intern(te, apply_style(te->styles[insertion_style(te)], mode, *style, remove));
    return;
  }
  // One character lacking the face is enough to make a toggle add it everywhere; it is removed
  // only when the whole selection has it.
  bool everyHasFace = true;
  for (s32 i = te->selStart; i < te->selEnd; ++i)
    if ((te->styles[te->charStyle[size_t(i)]].style.tsFace & style->tsFace) != style->tsFace) everyHasFace = false;
  // Maps each old style index to its new one, so a style is worked out once however many
  // characters use it.
  std::map<u16, u16> done;
  for (s32 i = te->selStart; i < te->selEnd; ++i) {
    u16 &index = te->charStyle[size_t(i)];
    auto it = done.find(index);
    if (it == done.end()) it = done.emplace(index, intern(te, apply_style(te->styles[index], mode, *style, everyHasFace))).first;
    index = it->second;
  }
  TECalText(te);
  if (redrawNow) redraw(te);
}

void TEGetStyle(s32 offset, TextStyle *style, s16 *lineHeight, s16 *fontAscent, TEHandle te) {
  if (!te) return;
  offset = clamp_offset(te, offset);
  // The end of the text has no character of its own, so it reports the last one's style.
  const u16 index = te->teLength == 0 ? insertion_style(te) : te->charStyle[size_t(std::min(offset, te->teLength - 1))];
  const TE_STYLE &s = te->styles[index];
  if (style) {
    *style = s.style;
    // An unset colour is reported as the current port's foreground.
    if (!s.hasColor) GetForeColor(&style->tsColor);
  }
  const size_t k = line_of(te, offset);
  if (lineHeight) *lineHeight = te->lines[k].height;
  if (fontAscent) *fontAscent = te->lines[k].ascent;
}

StScrpHandle TEGetStyleScrapHandle(TEHandle te) {
  if (!te || te->selStart == te->selEnd) return nullptr;
  return style_runs(te, te->selStart, te->selEnd);
}

void TEDisposeStyleScrap(StScrpHandle styles) { delete styles; }

// ---- layout, scrolling, drawing ----------------------------------------------------------------

void TECalText(TEHandle te) {
  if (!te) return;
  PortScope scope(te);
  Pen pen(te);
  // Breaking comes first, since measuring needs each line's start and the next one's. Both share
  // the pen and so its record of the style in force.
  break_lines(te, pen);
  measure_lines(te, pen);
}

s32 TEGetHeight(s32 endLine, s32 startLine, TEHandle te) {
  if (!te || te->lines.empty()) return 0;
  if (startLine > endLine) std::swap(startLine, endLine);
  startLine = std::clamp(startLine, 1, te->nLines);
  endLine = std::clamp(endLine, 1, te->nLines);
  const TE_LINE &last = te->lines[size_t(endLine - 1)];
  return last.top + last.height - te->lines[size_t(startLine - 1)].top;
}

s32 TEGetOffset(Point pt, TEHandle te) {
  if (!te) return 0;
  PortScope scope(te);
  Pen pen(te);
  return offset_at(te, pen, pt);
}

Point TEGetPoint(s32 offset, TEHandle te) {
  if (!te) return Point{0, 0};
  PortScope scope(te);
  Pen pen(te);
  offset = clamp_offset(te, offset);
  const size_t k = line_of(te, offset);
  // Point takes v before h.
  return Point{s16(line_top(te, k) + te->lines[k].ascent), h_in_line(te, pen, k, offset)};
}

void TEScroll(s16 dh, s16 dv, TEHandle te) {
  if (!te) return;
  // Moves the destination under a fixed view, with no limit at the ends of the text.
  te->destRect.left = s16(te->destRect.left + dh);
  te->destRect.right = s16(te->destRect.right + dh);
  te->destRect.top = s16(te->destRect.top + dv);
  te->destRect.bottom = s16(te->destRect.bottom + dv);
  redraw(te);
}

void TEAutoView(bool on, TEHandle te) {
  // Takes effect at the next edit, activation or TESelView; nothing scrolls here.
  if (te) te->autoView = on ? 1 : 0;
}

void TESelView(TEHandle te) {
  if (te && scroll_to_selection(te)) redraw(te);
}

void TEUpdate(const Rect *update, TEHandle te) {
  if (te && update) draw_area(te, *update);
}

OSErr TEGetHiliteRgn(RgnHandle region, TEHandle te) {
  if (!te || !region) return paramErr;
  // Emptied first, so a record with no selection gives an empty region. The result does not depend
  // on the record being active and is not cut to the view.
  SetEmptyRgn(region);
  PortScope scope(te);
  Pen pen(te);
  RgnHandle line = NewRgn();
  for (size_t k = 0; k < te->lines.size(); ++k) {
    Rect r;
    if (!hilite_of_line(te, pen, k, &r)) continue;
    RectRgn(line, &r);
    UnionRgn(region, line, region);
  }
  DisposeRgn(line);
  return noErr;
}
