// Pens: change requests, the difference against a context's cache, selection, and the eight
// standard pens.
#include "qx_gdi_pen.h"

#include "qx_gdi.h"

namespace {

// Keeps the program's pens in one list and turns a selected pen into QuickDraw calls.
// QX_PEN_SELECT compares the pen with the context's cache, and _QX_PEN_2_GDI sends the differing
// groups, updates the cache and reapplies the transfer mode. Those calls act on QuickDraw's
// current port, so the context must have been entered first. Standard pens sit in the same list as
// created and cloned ones, with gSTDPENS holding extra pointers that must be cleared whenever
// their pens go.
QX_PEN *gPENS = nullptr;  // every pen, newest first
QX_PEN *gSTDPENS[8] = {};
QX_PEN_CALLS gCalls{};

bool same(const RGBColor &a, const RGBColor &b) { return a.red == b.red && a.green == b.green && a.blue == b.blue; }

constexpr RGBColor kBlack{0, 0, 0};
constexpr RGBColor kWhite{65535, 65535, 65535};
constexpr u8 kDiagonal[8] = {0xF8, 0xF1, 0xE3, 0xC7, 0x8F, 0x1F, 0x3E, 0x7C};
constexpr u8 kHairline[8] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};

struct StdPen {
  RGBColor fore, back;
  u16 mode, patKind;
  const u8 *pattern;
};

QX_PEN *make_std(const StdPen &s) {
  QX_PEN *p = QX_PEN_CREATE();
  if (!p) return nullptr;
  p->attr.fore = s.fore;
  p->attr.back = s.back;
  p->attr.mode = s.mode;
  p->attr.patKind = s.patKind;
  if (s.pattern) std::memcpy(p->attr.pattern, s.pattern, 8);
  return p;
}

// An unknown pattern kind returns before PenPat, so the port keeps its old pattern and the call is
// not counted.
void apply_pattern(const QX_PEN_ATTR &a) {
  Pattern pat;
  switch (a.patKind) {
    case kQX_PEN_PAT_SOLID: GetQDGlobalsBlack(&pat); break;
    case kQX_PEN_PAT_GREY: GetQDGlobalsGray(&pat); break;
    case kQX_PEN_PAT_CUSTOM: std::memcpy(pat.pat, a.pattern, 8); break;
    default: return;
  }
  PenPat(&pat);
  ++gCalls.pattern;
}

void apply_mode(const QX_PEN_ATTR &a) {
  ++gCalls.mode;
  switch (a.mode) {
    case kQX_PEN_MODE_COPY: PenMode(patCopy); break;
    case kQX_PEN_MODE_XOR: PenMode(patXor); break;
    // Bit-clear paints the back colour where the pattern has set bits, so the pen's fore colour
    // has to be loaded as the port's back colour to show up.
    case kQX_PEN_MODE_BIC:
      PenMode(patBic);
      RGBBackColor(&a.fore);
      break;
    case kQX_PEN_MODE_INVERSE:
      PenMode(notPatCopy);
      RGBForeColor(&a.fore);
      RGBBackColor(&a.back);
      break;
    default: break;
  }
}

}  // namespace

QX_PEN *QX_PEN_CREATE() {
  auto *p = MEM_LLD_CREATE_BEFORE(&gPENS, sizeof(QX_PEN), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR);
  if (!p) return nullptr;
  // These defaults make a new pen one pixel wide, and the full mask lets its attributes serve as a
  // change request covering every group.
  p->attr.size = 1;
  p->attr.mask = 0xFFFFFFFF;
  p->isNew = 1;
  return p;
}

// Edits the pen alone; a context that already has it selected shows the change only after the next
// QX_PEN_SELECT. Groups missing from the request's mask keep their values.
void QX_PEN_CHANGE(QX_PEN *pen, const QX_PEN_ATTR *r) {
  if (!pen || !r) return;
  QX_PEN_ATTR &a = pen->attr;
  if ((r->mask & kQX_PEN_ATTR_COLOR) && !same(a.fore, r->fore)) a.fore = r->fore;
  if ((r->mask & kQX_PEN_ATTR_SIZE) && a.size != r->size) a.size = r->size;
  // Mode and back colour travel as one group, so a request that sets the mode must also carry the
  // wanted back colour.
  if ((r->mask & kQX_PEN_ATTR_MODE) && (a.mode != r->mode || !same(a.back, r->back))) {
    a.mode = r->mode;
    a.back = r->back;
  }
  if ((r->mask & kQX_PEN_ATTR_PATTERN) &&
      (a.patKind != r->patKind || (r->patKind == kQX_PEN_PAT_CUSTOM && std::memcmp(a.pattern, r->pattern, 8) != 0))) {
    a.patKind = r->patKind;
    if (r->patKind == kQX_PEN_PAT_CUSTOM) std::memcpy(a.pattern, r->pattern, 8);
  }
}

QX_PEN *QX_PEN_CLONE(const QX_PEN *pen, const QX_PEN_ATTR *request) {
  if (!pen) return nullptr;
  QX_PEN *p = QX_PEN_CREATE();
  if (!p) return nullptr;
  // The whole attribute block is copied, but isNew stays set from QX_PEN_CREATE, so the clone
  // counts as never selected even if its source was.
  p->attr = pen->attr;
  if (request) QX_PEN_CHANGE(p, request);
  return p;
}

void QX_PEN_DISPOSE(QX_PEN *pen) {
  if (!pen) return;
  // Disposing of a standard pen must also empty its slot, or QX_PEN_GET_STD would hand out a
  // dangling pointer.
  for (QX_PEN *&s : gSTDPENS)
    if (s == pen) s = nullptr;
  MEM_LLD_DELETE(pen, &gPENS);
}

void QX_PEN_GET_ATTRIB(const QX_PEN *pen, u32 what, RGBColor *out) {
  if (pen && out && (what & kQX_PEN_ATTR_COLOR)) *out = pen->attr.fore;
}

QX_PEN *QX_PEN_GET_STD(u16 index) {
  if (index > 7) return nullptr;
  // Slot 0 stands for the whole set: when it is empty, the standard pens are built on demand. The
  // result can still be null if a pen could not be allocated.
  if (!gSTDPENS[0]) _QX_PEN_INIT();
  return gSTDPENS[index];
}

void _QX_PEN_INIT() {
  // The drawing lock is requested before the early return, so it is asked for even when the pens
  // already exist.
  _GDI_MAKE_CRIT_SECT();
  if (gSTDPENS[0]) return;
  RGBColor hi, inv;
  // The highlight colours are read once and copied into pens 5, 6 and 7, which therefore keep them
  // if the system colour changes later.
  GDI_GET_HILITE_COLOR(&hi);
  GDI_GET_HILITE_INV_COLOR(&inv);
  const StdPen pens[8] = {
      {.fore = kBlack, .back = kBlack, .mode = kQX_PEN_MODE_COPY, .patKind = kQX_PEN_PAT_SOLID, .pattern = nullptr},
      {.fore = kWhite, .back = kBlack, .mode = kQX_PEN_MODE_COPY, .patKind = kQX_PEN_PAT_SOLID, .pattern = nullptr},
      {.fore = kBlack, .back = kWhite, .mode = kQX_PEN_MODE_XOR, .patKind = kQX_PEN_PAT_GREY, .pattern = nullptr},
      {.fore = kBlack, .back = kWhite, .mode = kQX_PEN_MODE_XOR, .patKind = kQX_PEN_PAT_CUSTOM, .pattern = kDiagonal},
      {.fore = kBlack, .back = kWhite, .mode = kQX_PEN_MODE_INVERSE, .patKind = kQX_PEN_PAT_CUSTOM, .pattern = kDiagonal},
      {.fore = hi, .back = kBlack, .mode = kQX_PEN_MODE_BIC, .patKind = kQX_PEN_PAT_CUSTOM, .pattern = kHairline},
      {.fore = hi, .back = kBlack, .mode = kQX_PEN_MODE_COPY, .patKind = kQX_PEN_PAT_SOLID, .pattern = nullptr},
      {.fore = inv, .back = kBlack, .mode = kQX_PEN_MODE_COPY, .patKind = kQX_PEN_PAT_SOLID, .pattern = nullptr},
  };
  for (int i = 0; i < 8; ++i) gSTDPENS[i] = make_std(pens[i]);
}

void _QX_PEN_KILL() {
  MEM_LLD_DISPOSE(&gPENS);
  // The slots point into the list just disposed of; emptying them also lets a later QX_PEN_GET_STD
  // build a new set.
  for (QX_PEN *&s : gSTDPENS) s = nullptr;
}

u32 _QX_PEN_ATRIB_DIFF(const QX_PEN_ATTR *c, const QX_PEN_ATTR *p) {
  u32 d = 0;
  if (!same(c->fore, p->fore)) d |= kQX_PEN_ATTR_COLOR;
  if (c->size != p->size) d |= kQX_PEN_ATTR_SIZE;
  // Under plain copy a different back colour does not count as a difference, while the other modes
  // compare it.
  if (c->mode != p->mode || (p->mode != kQX_PEN_MODE_COPY && !same(c->back, p->back))) d |= kQX_PEN_ATTR_MODE;
  if (c->patKind != p->patKind ||
      (p->patKind == kQX_PEN_PAT_CUSTOM && std::memcmp(c->pattern, p->pattern, 8) != 0))
    d |= kQX_PEN_ATTR_PATTERN;
  return d;
}

void _QX_PEN_2_GDI(QX_GDI *gdi, const QX_PEN_ATTR *pen, u32 diff) {
  QX_PEN_ATTR &c = gdi->cache;
  if (diff & kQX_PEN_ATTR_COLOR) {
    c.fore = pen->fore;
    RGBForeColor(&pen->fore);
    ++gCalls.color;
  }
  if (diff & kQX_PEN_ATTR_SIZE) {
    c.size = pen->size;
    PenSize(s16(pen->size), s16(pen->size));
    ++gCalls.size;
  }
  if (diff & kQX_PEN_ATTR_PATTERN) {
    c.patKind = pen->patKind;
    std::memcpy(c.pattern, pen->pattern, 8);
    apply_pattern(*pen);
  }
  if (diff & kQX_PEN_ATTR_MODE) {
    c.mode = pen->mode;
    c.back = pen->back;
  }
  // Runs even when the difference is zero, because bit-clear and inverse modes load colours into
  // the port themselves. A second selection of the same pen thus costs one mode call but no
  // colour, size or pattern call.
  apply_mode(*pen);
}

u8 _QX_PEN_CREATE(QX_PEN *pen, QX_GDI *) {
  pen->isNew = 0;
  return 1;
}

// Returns the previously selected pen so the caller can put it back. With the override on, the
// named context is ignored in favour of the current one, and a null pen means standard pen 0,
// which is not created here.
QX_PEN *QX_PEN_SELECT(QX_PEN *pen, QX_GDI *gdi) {
  if (GDI_IS_OVERIDE()) gdi = GDI_GET_CURRENT();
  if (!gdi) return nullptr;
  if (!pen) pen = gSTDPENS[0];
  if (!pen) return gdi->selected;
  u32 diff = _QX_PEN_ATRIB_DIFF(&gdi->cache, &pen->attr);
  if (pen->isNew) _QX_PEN_CREATE(pen, gdi);
  _QX_PEN_2_GDI(gdi, &pen->attr, diff);
  QX_PEN *prev = gdi->selected;
  gdi->selected = pen;
  return prev;
}

QX_PEN_CALLS _QX_PEN_CALL_COUNTS() { return gCalls; }
