// The colour picker: its value and fields, typing, the clipboard, drops through the drag
// layer, showing and enabling with its fields, and its rectangles.
#include "qx_ncolp.h"

#include "qx_drag.h"
#include "qx_mem.h"
#include "qx_ntext_fixture.h"
#include "wm.h"

namespace {

using field_test::FieldWindow;

// The modifier keys the pickers see. It lives outside the fixture because the hook that returns it
// captures nothing.
u16 gMods = 0;
int gDrops = 0;

// Counts the drops that reach the window and passes every message on, so the field fixture still
// records the changes it hears.
s32 PickerWindowHook(QX_WINDOW *w, s16 message, s16 p2, s16 index, QX_ELEMENT *e, void *ptr, void *data) {
  if (message == kQX_WIND_MSG_DROP) ++gDrops;
  return field_test::WindowHook(w, message, p2, index, e, ptr, data);
}

struct Colour {
  u16 r, g, b;
  bool operator==(const Colour &) const = default;
};

// Two pickers share one window: a_ has a title and elements 1 to 4, b_ has none and elements 5 to
// 8. In each, the first element is the swatch and the next three are the red, green and blue
// fields.
class Picker : public FieldWindow {
 protected:
  void SetUp() override {
    FieldWindow::SetUp();
    // Starts from a copy of the present procedures, so that only the modifier keys are replaced.
    QX_GUI_PROCS g = *QX_CORE_GUI_PROCS();
    g.modifierKeys = [] { return gMods; };
    QX_CORE_SET_GUI_PROCS(&g);
    gMods = 0;
    gDrops = 0;
    window_->hook = PickerWindowHook;
    QX_WIND_SHOW(window_);
    // The clipboard is shared between tests, so it is emptied both here and in TearDown.
    QX_CLIP_CLEAR();
    a_ = Make(1, Rect{30, 20, 40, 40}, "Base");
    b_ = Make(5, Rect{30, 160, 40, 180}, "");
    ASSERT_TRUE(a_ && b_);
  }
  void TearDown() override {
    QX_CLIP_CLEAR();
    FieldWindow::TearDown();
  }
  // A picker at `index` with its fields at the three indexes after it.
  N_COLORPICKER *Make(u16 index, Rect r, const char *title) {
    // The four items must exist before the picker is made on them. The fields get a placeholder
    // rectangle, because the picker works out their places itself.
    for (u16 i = index; i < index + 4; ++i) {
      const Rect at = i == index ? r : Rect{0, 0, 10, 10};
      EXPECT_NE(QX_ELEMENT_ADD(window_, kQX_ELEM_KIND_USER_ITEM, i, &at, 0, nullptr, nullptr), nullptr);
    }
    return N_QX_INIT(nullptr, window_, QXP(title), index, u16(index + 1), u16(index + 2), u16(index + 3), 0);
  }
  // Reads through the window's general value call and not from the picker's own members, so the
  // element's wiring is tested too.
  static Colour Of(N_COLORPICKER *p) {
    u16 rgb[3] = {};
    QX_ELEMENT_GETVAL_BY_TYPE(p->element->window, s16(p->element->index), kQX_VALTYPE_RGB, rgb);
    return Colour{rgb[0], rgb[1], rgb[2]};
  }
  static void Set(N_COLORPICKER *p, Colour c) {
    const u16 rgb[3] = {c.r, c.g, c.b};
    N_QX_SETVAL(p, rgb);
  }
  static std::vector<std::string> Fields(N_COLORPICKER *p) { return {Text(&p->red), Text(&p->green), Text(&p->blue)}; }
  // The modifiers hold for this one click and are reset, so they cannot leak into the next action.
  void ClickWith(N_COLORPICKER *p, u16 mods) {
    gMods = mods;
    N_QX_HANDLE(p, s16(p->element->index));
    gMods = 0;
  }
  // The element's bounds are relative to the window, and the mouse needs screen coordinates, so
  // the view's position is added. Point takes the vertical value first.
  Point Centre(N_COLORPICKER *p) {
    u16 left = 0, top = 0;
    QX_VIEW_GET_POS(window_->view, &left, &top);
    const Rect &r = p->element->bounds;
    return Point{s16(top + (r.top + r.bottom) / 2), s16(left + (r.left + r.right) / 2)};
  }
  // Drags the bytes as the picker's own drag does, from `from` to the middle of `to`.
  void DragBytes(N_COLORPICKER *from, N_COLORPICKER *to, const u8 *bytes, u32 size) {
    QX_DRAG_FLAVOR item{};
    item.flavor = kQX_FLAVOR_RGB;
    item.data = const_cast<u8 *>(bytes);
    item.size = size;
    const Point at = Centre(to);
    // The mouse events wait in the queue before QX_DRAG is called, since the call follows the
    // mouse until the release.
    WM_INJECT_MOUSE_MOVE(Point{s16(at.v - 1), at.h});
    WM_INJECT_MOUSE_UP(at);
    EXPECT_TRUE(QX_DRAG(window_, s16(from->element->index), &item, 1, nullptr, nullptr, 0));
  }
  QX_ELEMENT *Element(u16 index) { return QX_ELEMENT_FIND_BY_INDEX(window_->elements, index); }
  N_COLORPICKER *a_ = nullptr, *b_ = nullptr;
};

TEST_F(Picker, AColourSetIsWhatTheFieldsShowWhatReadsBackAndWhatTravels) {
  // A colour travels as three little-endian 16-bit values in the order red, green, blue: 1000 is
  // 0x03E8 and becomes E8 03, and 256 becomes 00 01. The values include both ends of the range, 0
  // and 65535.
  const struct {
    Colour c;
    std::vector<std::string> fields;
    std::vector<u8> bytes;
    const char *text;
  } cases[] = {
      {{65535, 0, 0}, {"65535", "0", "0"}, {0xFF, 0xFF, 0, 0, 0, 0}, "R=65535,G=0,B=0"},
      {{1000, 2000, 3000}, {"1000", "2000", "3000"}, {0xE8, 0x03, 0xD0, 0x07, 0xB8, 0x0B}, "R=1000,G=2000,B=3000"},
      {{0, 0, 0}, {"0", "0", "0"}, {0, 0, 0, 0, 0, 0}, "R=0,G=0,B=0"},
      {{1, 256, 65534}, {"1", "256", "65534"}, {1, 0, 0, 1, 0xFE, 0xFF}, "R=1,G=256,B=65534"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Set(a_, c.c);
    // Setting the colour rewrites three fields, and a change in a field sets the colour. Without a
    // guard, the first rewritten field could bring back old values of the other two.
    EXPECT_EQ(Of(a_), c.c) << "the fields' rewrite does not feed back into the colour";
    EXPECT_EQ(Fields(a_), c.fields);
    const u16 rgb[3] = {c.c.r, c.c.g, c.c.b};
    u8 bytes[kN_QX_COLOR_SIZE];
    N_QX_COLOR_ENCODE(rgb, bytes);
    EXPECT_EQ(std::vector<u8>(bytes, bytes + 6), c.bytes);
    u16 back[3] = {};
    ASSERT_TRUE(N_QX_COLOR_DECODE(bytes, 6, back));
    EXPECT_EQ((Colour{back[0], back[1], back[2]}), c.c);
    Str255 text;
    N_QX_COLOR_TEXT(rgb, text);
    // The text is a Pascal string: its length is in byte 0 and the characters start at 1.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(text + 1), text[0]), c.text);
  }
  u16 rgb[3] = {};
  EXPECT_FALSE(N_QX_COLOR_DECODE("\1\2\3\4", 4, rgb)) << "only six bytes are a colour";

  Set(a_, Colour{7, 8, 9});
  // The picker answers only to its RGB type here. The odd start values 555 and 12345 would reveal
  // a write or a read that went through.
  u16 other = 555;
  QX_ELEMENT_SETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_U16, &other);
  u32 read = 12345;
  QX_ELEMENT_GETVAL_BY_TYPE(window_, 1, kQX_VALTYPE_U32, &read);
  EXPECT_EQ(Of(a_), (Colour{7, 8, 9})) << "another value type changes nothing";
  EXPECT_EQ(read, 12345u) << "and reads nothing";
}

TEST_F(Picker, TheColourFollowsWhatIsTypedInAField) {
  Set(a_, Colour{0, 0, 0});
  // Puts a fraction straight into the field's value and calls the handler by hand, since 123.9
  // must become 123 and not 124.
  a_->green.value = 123.9;
  _N_QX_HANDLE_PROC(&a_->green);
  EXPECT_EQ(Of(a_), (Colour{0, 123, 0})) << "cut toward zero";
  QX_WIND_ADD_FOCUS(window_, 2);
  Focus(&a_->red);
  // Empties the field first, so the typed digits make up the whole number and are not added to the
  // old 0.
  Put(&a_->red, "");
  Type("4000");
  EXPECT_EQ(Of(a_).r, 4000) << "each change of a field's text at once";
  EXPECT_EQ(Fields(a_)[0], "4000");
}

TEST_F(Picker, OptionCopiesTheColourAndCommandTakesItOnlyFromSixBytes) {
  Set(a_, Colour{1000, 2000, 3000});
  Set(b_, Colour{5, 5, 5});
  ClickWith(a_, kQX_MOD_OPTION);
  u32 size = 0;
  void *data = QX_CLIP_GET(&size, kQX_FLAVOR_RGB_CLIPBOARD);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 6u);
  // The clipboard hands out a block that the caller has to dispose of.
  MEM_DISPOSE_PTR(&data);
  EXPECT_EQ(UserChanges(), 0u) << "copying changes nothing";

  ClickWith(b_, kQX_MOD_COMMAND);
  EXPECT_EQ(Of(b_), (Colour{1000, 2000, 3000}));
  EXPECT_EQ(UserChanges(), 1u) << "a colour taken is a user change";

  const struct {
    const char *what;
    // Sizes on either side of six, and no data at all. A refused paste must neither alter the
    // colour nor report a change, or the program would take the document for edited.
    std::vector<u8> clip;  // empty: nothing on the clipboard
  } nothing[] = {{"an empty clipboard", {}}, {"four bytes", {1, 2, 3, 4}}, {"seven bytes", {1, 2, 3, 4, 5, 6, 7}}};
  for (const auto &c : nothing) {
    SCOPED_TRACE(c.what);
    QX_CLIP_CLEAR();
    if (!c.clip.empty()) QX_CLIP_SET(c.clip.data(), u32(c.clip.size()), kQX_FLAVOR_RGB_CLIPBOARD);
    // Forgets the changes heard so far, so that the count covers this click alone.
    heard_.clear();
    ClickWith(b_, kQX_MOD_COMMAND);
    EXPECT_EQ(Of(b_), (Colour{1000, 2000, 3000})) << "the colour stays";
    EXPECT_EQ(UserChanges(), 0u) << "no colour taken, no change reported";
  }
}

TEST_F(Picker, ADroppedColourIsTakenOverOnlyWhenItIsSixBytes) {
  Set(a_, Colour{10, 20, 30});
  Set(b_, Colour{0, 0, 0});
  // Each pair is little-endian: 10 27 is 0x2710, which is 10000.
  const u8 good[6] = {0x10, 0x27, 0x20, 0x4E, 0x30, 0x75};  // 10000, 20000, 30000
  DragBytes(a_, b_, good, sizeof good);
  EXPECT_EQ(Of(b_), (Colour{10000, 20000, 30000}));
  EXPECT_EQ(gDrops, 1) << "the window hears of the drop after the colour is set";
  const u8 odd[4] = {1, 2, 3, 4};
  // Four bytes under the right flavor still reach the picker, which has to check the size itself.
  // The window must not hear of a refused drop, so the count stays at 1.
  DragBytes(a_, b_, odd, sizeof odd);
  EXPECT_EQ(Of(b_), (Colour{10000, 20000, 30000})) << "refused";
  EXPECT_EQ(gDrops, 1);
  EXPECT_EQ(Of(a_), (Colour{10, 20, 30})) << "the source keeps its colour";
}

TEST_F(Picker, ItsFieldsAreShownEnabledAndPlacedWithIt) {
  QX_ELEMENT *fields[3] = {a_->red.element, a_->green.element, a_->blue.element};
  for (QX_ELEMENT *f : fields) {
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->flags & kQX_ELEM_FLAG_LOCKED) << "locked between the picker's own changes";
    EXPECT_TRUE(f->flags & kQX_ELEM_FLAG_VISIBLE);
  }
  // Element 2 is the red field, and its lock makes the window's setter pass it by. The same call
  // on element 1, the picker, reaches all three fields, because the picker lifts the lock for its
  // own changes and sets it again.
  QX_ELEMENT_SETVIS(window_, 2, 0);
  EXPECT_TRUE(fields[0]->flags & kQX_ELEM_FLAG_VISIBLE) << "the window's own setter leaves a field alone";
  QX_ELEMENT_SETVIS(window_, 1, 0);
  for (QX_ELEMENT *f : fields) EXPECT_FALSE(f->flags & kQX_ELEM_FLAG_VISIBLE);
  QX_ELEMENT_SETVIS(window_, 1, 1);
  QX_ELEMENT_SETSTATE(window_, 1, 0);
  for (QX_ELEMENT *f : fields) {
    EXPECT_TRUE(f->flags & kQX_ELEM_FLAG_VISIBLE);
    EXPECT_FALSE(f->flags & kQX_ELEM_FLAG_ENABLED);
    EXPECT_TRUE(f->flags & kQX_ELEM_FLAG_LOCKED);
  }

  // The sizes follow from the font, not from the rectangle given to Make. With a font size of 12,
  // h is 18, the swatch is 3 * 18 + 2 = 56 high, and the fields start 0, 20 and 40 below its top.
  const s16 s = ap.fontSizes[0], h = s16(s + 6);
  const Rect b = a_->element->bounds;
  EXPECT_EQ(b.bottom - b.top, 3 * h + 2);
  EXPECT_GE(b.right - b.left, 16);
  EXPECT_LE(b.right - b.left, 40) << "the swatch gives up width to the fields' titles";
  const s16 tops[3] = {b.top, s16(b.top + h + 2), s16(b.top + 2 * h + 4)};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    // The erase rectangle takes in the field's title as well as its box, so it is the one that
    // must not touch the swatch.
    EXPECT_GE(fields[k]->eraseRect.left, b.right) << "the field's title stands clear of the swatch";
    EXPECT_EQ(fields[k]->bounds.left, fields[0]->bounds.left);
    EXPECT_GE(fields[k]->bounds.right - fields[k]->bounds.left, 30);
    EXPECT_LE(fields[k]->eraseRect.right - b.left, 108) << "within the picker's room";
    EXPECT_EQ(fields[k]->bounds.top, tops[k]);
  }
  // The focus frame reaches 2 pixels beyond the bounds on each side, and the area to erase starts
  // from that. A title adds the font size plus 4 above it: with 12, the top lies 2 + 16 = 18 above
  // the bounds.
  const Rect grown{s16(b.top - 2), s16(b.left - 2), s16(b.bottom + 2), s16(b.right + 2)};
  const Rect &titled = a_->element->eraseRect;
  EXPECT_EQ(titled.top, grown.top - (s + 4)) << "room for the title";
  EXPECT_EQ(titled.right, b.left + 92);
  const Rect &plain = b_->element->eraseRect;
  const Rect pb = b_->element->bounds;
  EXPECT_EQ(plain.top, pb.top - 2) << "without a title the bounds grown by 2";
  EXPECT_EQ(plain.right, pb.right + 2);
  EXPECT_EQ(b_->element->focusRect.left, pb.left - 2);
}

TEST_F(Picker, TheFocusOrderTakesItsThreeFieldsInItsPlace) {
  // Only the picker's own index is added, and its three fields must enter the focus list in its
  // stead.
  QX_WIND_ADD_FOCUS(window_, 1);
  for (u16 i : {2, 3, 4}) EXPECT_TRUE(Element(i)->flags & kQX_ELEM_FLAG_IN_FOCUS_LIST) << "field " << i;
  EXPECT_FALSE(Element(1)->flags & kQX_ELEM_FLAG_IN_FOCUS_LIST) << "the swatch itself takes no keys";
}

TEST_F(Picker, AKilledPickerTakesItsFieldsAndDropRegistrationWithIt) {
  // Compares addresses only, so it may be called with the element of a picker that has been
  // killed.
  auto registered = [&](QX_ELEMENT *e) {
    for (const QX_DRAG_TARGET &t : _QX_DRAG_TARGETS())
      if (t.element == e && t.flavor == kQX_FLAVOR_RGB) return true;
    return false;
  };
  QX_ELEMENT *e = a_->element;
  EXPECT_TRUE(registered(e));
  // Taken before the kill, because the picker that leads to the field is gone afterwards. The
  // field's element itself stays in the window.
  QX_ELEMENT *red = a_->red.element;
  QX_ELEMENT_KILL(window_, e);
  EXPECT_FALSE(registered(e));
  EXPECT_EQ(red->kind, kQX_ELEM_KIND_USER_ITEM) << "the field is a plain item again";
  EXPECT_FALSE(red->flags & kQX_ELEM_FLAG_LOCKED);
}

}  // namespace
