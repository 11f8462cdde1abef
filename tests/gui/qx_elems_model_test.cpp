// Elements without pixels: add and its kind table, the dialog button titles, kill and unuse,
// lookups, the value setters with radio groups, locking, titles, properties and their
// widths, routing through a parent, linked elements, tracking and the no-op hook.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app_resources.h"
#include "qx_elems_fixture.h"
#include "qx_str.h"

namespace {

using elems_test::ElemMsg;
using elems_test::Elements;
using elems_test::WindMsg;
using vexa_test::Counted;
using vexa_test::Str;

// Checks element records by their fields, return values and recorded messages instead of by
// pixels. Elements are addressed by window and index or, through Self, by passing the element in
// the window's place with index 0. Add swaps in the recording hook after creation, so cases that
// look at creation or at the no-op hook call QX_ELEMENT_ADD directly. Kind hooks are shared by all
// windows, must be set before the add that should bind them, and are taken away by the fixture's
// TearDown. Local hooks are lambdas without captures, so what they share with a case is static.
constexpr Rect kR{10, 10, 30, 60};

// OwningHook counts disposals in the same variable, so a case has to set it to 0 right before the
// call it measures.
s32 g_created = 0;  // CREATE messages the kind hooks heard
// Returning 0 for CREATE accepts the element; a nonzero answer would refuse it, as RefusingHook
// does.
s32 CreatingHook(QX_ELEMENT *, s16 message, u16, void *, void *) {
  if (message == kQX_ELEM_MSG_CREATE) ++g_created;
  return 0;
}
// Answers CREATE with 1, which makes the add fail. A DISPOSE after that would ask the hook to
// clean up something it never set up, so hearing one fails the test.
s32 RefusingHook(QX_ELEMENT *, s16 message, u16, void *, void *) {
  if (message == kQX_ELEM_MSG_DISPOSE) ADD_FAILURE() << "a refused creation is not disposed by its own hook";
  return message == kQX_ELEM_MSG_CREATE ? 1 : 0;
}

TEST_F(Elements, IndexZeroTakesTheSmallestFreeIndexAndAUsedIndexReusesItsRecord) {
  QX_WINDOW *w = Window();
  // Indexes 1, 2 and 4 leave a gap, so an add with index 0 has to pick 3 and not 5. Once the gap
  // is filled the next free index is 5.
  for (u16 i : {1, 2, 4}) Add(w, kQX_ELEM_KIND_USER_ITEM, i, kR);
  QX_ELEMENT *third = QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, 0, &kR, 0, nullptr, nullptr);
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->index, 3);
  EXPECT_EQ(w->elements, third) << "the newest element is the head";
  EXPECT_EQ(_QX_ELEMENT_FIND_FREE(w), 5);

  QX_ELEMENT *two = QX_ELEMENT_FIND_BY_INDEX(w->elements, 2);
  two->value = 9;
  Counted title("again");
  // Index 2 is in use, so the add returns the same record and the count stays at 4. The planted
  // value 9 must be gone, and a null rectangle is accepted here.
  EXPECT_EQ(QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, 2, nullptr, 0, title, nullptr), two);
  EXPECT_EQ(Count(w), 4u);
  EXPECT_EQ(two->value, 0u);
  EXPECT_EQ(Str(two->title), "again");
  EXPECT_EQ(QX_ELEMENT_ADD(nullptr, 1, 0, &kR, 0, nullptr, nullptr), nullptr);
}

// A widget block the old element's hook owns: freed when its element is disposed.
s32 OwningHook(QX_ELEMENT *e, s16 message, u16, void *, void *) {
  // The block lives from CREATE to DISPOSE. The pointer is cleared after the delete so that the
  // case can see that the disposal ran and a repeated DISPOSE would delete null, which does
  // nothing.
  if (message == kQX_ELEM_MSG_CREATE) e->widget = new int(7);
  if (message == kQX_ELEM_MSG_DISPOSE) {
    delete static_cast<int *>(e->widget);
    e->widget = nullptr;
    ++g_created;  // counts disposals here
  }
  return 0;
}

TEST_F(Elements, AnIndexReusedByAddDisposesTheOldElementFirst) {
  _QX_ELEMENT_SET_KIND_HOOK(kQX_ELEM_KIND_PUSH_BUTTON, OwningHook);
  QX_WINDOW *w = Window();
  QX_ELEMENT *e = QX_ELEMENT_ADD(w, kQX_ELEM_KIND_PUSH_BUTTON, 3, &kR, 0, nullptr, nullptr);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(e->widget, nullptr);
  g_created = 0;
  // The add reuses the record for another kind and hook. The old hook has to hear DISPOSE before
  // its fields are overwritten, since nobody else knows how to free the widget block.
  ASSERT_EQ(QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, 3, &kR, 0, nullptr, nullptr), e);
  EXPECT_EQ(g_created, 1) << "the old hook heard its dispose";
  EXPECT_EQ(e->widget, nullptr) << "nothing of the old element is left to dangle";
}

// Only two kinds get a hook here, so the remaining kinds in the table fall back to the no-op hook.
// That makes the binding visible both in the hook pointer and in the CREATE count.
TEST_F(Elements, AddMapsKindsAndBindsTheirHooks) {
  _QX_ELEMENT_SET_KIND_HOOK(kQX_ELEM_KIND_ICON_BUTTON, CreatingHook);
  _QX_ELEMENT_SET_KIND_HOOK(kQX_ELEM_KIND_PUSH_BUTTON, CreatingHook);
  // A sub-kind of 3 after the add is the value planted before it. An icon item ends with 1
  // instead, and the kinds on the no-op hook end with 0. Kind 0 turns into a user item, and the
  // resource control and the icon item both turn into icon buttons, while kind 60, which has no
  // hook, keeps its number.
  struct Case {
    u16 kind;
    u16 kindAfter;
    u16 subKindAfter;
    bool builtIn;  // bound to the installed hook rather than the no-op hook
  } cases[] = {
      {.kind = 0, .kindAfter = kQX_ELEM_KIND_USER_ITEM, .subKindAfter = 0, .builtIn = false},
      {.kind = kQX_ELEM_KIND_RESOURCE_CONTROL, .kindAfter = kQX_ELEM_KIND_ICON_BUTTON, .subKindAfter = 3, .builtIn = true},
      {.kind = kQX_ELEM_KIND_ICON_ITEM, .kindAfter = kQX_ELEM_KIND_ICON_BUTTON, .subKindAfter = 1, .builtIn = true},
      {.kind = kQX_ELEM_KIND_PUSH_BUTTON, .kindAfter = kQX_ELEM_KIND_PUSH_BUTTON, .subKindAfter = 3, .builtIn = true},
      {.kind = kQX_ELEM_KIND_SLIDER, .kindAfter = kQX_ELEM_KIND_SLIDER, .subKindAfter = 0, .builtIn = false},
      {.kind = kQX_ELEM_KIND_CHECK_BOX, .kindAfter = kQX_ELEM_KIND_CHECK_BOX, .subKindAfter = 0, .builtIn = false},
      {.kind = 60, .kindAfter = 60, .subKindAfter = 0, .builtIn = false},
  };
  QX_WINDOW *w = Window();
  u16 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    // a record reused in place shows what the add clears: the focus-list flag and sub-kind
    QX_ELEMENT *e = QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, index, &kR, 0, nullptr, nullptr);
    e->flags |= kQX_ELEM_FLAG_IN_FOCUS_LIST;
    e->subKind = 3;
    g_created = 0;
    // The second add uses the same index and so returns the same record. A fresh record could not
    // show whether the planted flag and sub-kind were cleared or had never been set.
    ASSERT_EQ(QX_ELEMENT_ADD(w, c.kind, index, &kR, 0, nullptr, nullptr), e);
    EXPECT_EQ(e->kind, c.kindAfter);
    EXPECT_EQ(e->subKind, c.subKindAfter);
    EXPECT_EQ(e->hook, c.builtIn ? CreatingHook : _QX_ELEMENT_DUMMY_HOOK);
    EXPECT_EQ(g_created, c.builtIn ? 1 : 0);
    EXPECT_EQ((e->flags & kQX_ELEM_FLAG_IN_FOCUS_LIST) != 0, c.builtIn) << "no-op hooks leave the focus order";
    ++index;
  }
}

TEST_F(Elements, AddFillsTheRecordFromTheAppliedFontAndFlatLook) {
  ap.flat = 1;
  vexa_test::SetCounted(ap.fontNames[0], "Chicago");
  ap.fontSizes[0] = 12;
  QX_WINDOW *w = Window();
  // Starts at -1 so that a CREATE that never arrives cannot pass for a parameter of 0.
  s16 parameterSeen = -1;
  static s16 *seen;
  // The lambda below cannot capture parameterSeen, so it writes through this static pointer, which
  // is set again on each run.
  seen = &parameterSeen;
  _QX_ELEMENT_SET_KIND_HOOK(kQX_ELEM_KIND_LABEL, [](QX_ELEMENT *e, s16 m, u16, void *, void *) -> s32 {
    if (m == kQX_ELEM_MSG_CREATE) *seen = s16(e->linkedIndex);
    return 0;
  });
  Counted title("Label");
  int userData = 0;
  QX_ELEMENT *e = QX_ELEMENT_ADD(w, kQX_ELEM_KIND_LABEL, 0, &kR, 129, title, &userData);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(parameterSeen, 129) << "the creation parameter is in the linked index during CREATE";
  // The linked index only carries the parameter while CREATE runs. Left at 129, it would later
  // name a linked element.
  EXPECT_EQ(e->linkedIndex, 0);
  EXPECT_EQ(e->flags & (kQX_ELEM_FLAG_ENABLED | kQX_ELEM_FLAG_VISIBLE | kQX_ELEM_FLAG_FLAT),
            kQX_ELEM_FLAG_ENABLED | kQX_ELEM_FLAG_VISIBLE | kQX_ELEM_FLAG_FLAT);
  EXPECT_EQ(Str(e->fontName), "Chicago");
  EXPECT_EQ(e->fontSize, 12);
  EXPECT_EQ(e->fontFace, 0);
  EXPECT_EQ(e->windowUserData, &userData);
  EXPECT_EQ(e->window, w);
  EXPECT_EQ(Str(e->title), "Label");
  // The focus rectangle lies two pixels outside kR: its top is 10 - 2 = 8 and its right edge is 60
  // + 2 = 62. The erase rectangle starts out equal to the bounds.
  EXPECT_EQ(e->focusRect.top, kR.top - 2);
  EXPECT_EQ(e->focusRect.right, kR.right + 2);
  EXPECT_EQ(e->eraseRect.bottom, kR.bottom);

  // ap.flat is still 1 at this point, so the missing flag is due to the kind alone.
  QX_ELEMENT *jvq = QX_ELEMENT_ADD(w, kQX_ELEM_KIND_JVQ_BUTTON, 0, &kR, 0, nullptr, nullptr);
  EXPECT_EQ(jvq->flags & kQX_ELEM_FLAG_FLAT, 0u) << "the branded button is never flat";
}

TEST_F(Elements, ARefusedCreationLeavesNoElement) {
  _QX_ELEMENT_SET_KIND_HOOK(kQX_ELEM_KIND_PICTURE, RefusingHook);
  QX_WINDOW *w = Window();
  Add(w, kQX_ELEM_KIND_USER_ITEM, 1, kR);
  // The add has to undo the record it began: null comes back, index 2 cannot be found, and the
  // element that was there before is left alone.
  EXPECT_EQ(QX_ELEMENT_ADD(w, kQX_ELEM_KIND_PICTURE, 2, &kR, 128, nullptr, nullptr), nullptr);
  EXPECT_EQ(Count(w), 1u);
  EXPECT_EQ(QX_ELEMENT_FIND_BY_INDEX(w->elements, 2), nullptr);
}

TEST_F(Elements, UntitledPushButtonsOfDialogsBecomeOkAndCancel) {
  const s16 ref = vexa_test::OpenAppResources();
  ASSERT_GT(ref, 0);
  // The expected titles are read from the same string list, entries 8 and 9 of 2004, so the case
  // does not depend on their wording.
  const std::string ok = Str(GETRESSTR(2004, 8)), cancel = Str(GETRESSTR(2004, 9));
  ASSERT_FALSE(ok.empty());
  // An empty title counts as none, as the third row shows. Index 1 becomes the default button,
  // indexes 2 and 3 become cancel buttons, and index 4 gets nothing. A title given by the caller
  // also keeps the flags off, and so does a window that is not a dialog.
  struct Case {
    u32 viewKind;
    u16 index;
    const char *title;
    std::string titleAfter;
    u32 flags;
  } cases[] = {
      {.viewKind = kQX_VIEW_KIND_DIALOG, .index = 1, .title = nullptr, .titleAfter = ok, .flags = kQX_ELEM_FLAG_DEFAULT},
      {.viewKind = kQX_VIEW_KIND_DIALOG, .index = 2, .title = nullptr, .titleAfter = cancel, .flags = kQX_ELEM_FLAG_CANCEL},
      {.viewKind = kQX_VIEW_KIND_DIALOG, .index = 3, .title = "", .titleAfter = cancel, .flags = kQX_ELEM_FLAG_CANCEL},
      {.viewKind = kQX_VIEW_KIND_DIALOG, .index = 4, .title = nullptr, .titleAfter = "", .flags = 0},
      {.viewKind = kQX_VIEW_KIND_DIALOG, .index = 1, .title = "Go", .titleAfter = "Go", .flags = 0},
      {.viewKind = kQX_VIEW_KIND_DOCUMENT, .index = 1, .title = nullptr, .titleAfter = "", .flags = 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " in view kind " << c.viewKind);
    // Each row gets a window of its own, because several rows add index 1 and would otherwise
    // reuse a record. The fixture kills the windows at the end.
    QX_WINDOW *w = Window(c.viewKind);
    Counted t(c.title ? c.title : "");
    QX_ELEMENT *e = QX_ELEMENT_ADD(w, kQX_ELEM_KIND_PUSH_BUTTON, c.index, &kR, 0, c.title ? (ConstStringPtr)t : nullptr,
                                   nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Str(e->title), c.titleAfter);
    EXPECT_EQ(e->flags & (kQX_ELEM_FLAG_DEFAULT | kQX_ELEM_FLAG_CANCEL), c.flags);
  }
  CloseResFile(ref);
}

TEST_F(Elements, DefaultAndCancelAreTheNewestVisibleFlaggedElements) {
  QX_WINDOW *w = Window();
  QX_ELEMENT *a = Add(w, 1, 1, kR), *b = Add(w, 1, 2, kR), *c = Add(w, 1, 3, kR);
  a->flags |= kQX_ELEM_FLAG_DEFAULT;
  b->flags |= kQX_ELEM_FLAG_CANCEL;
  c->flags |= kQX_ELEM_FLAG_CANCEL;
  EXPECT_EQ(QX_ELEMENT_FIND_DEFAULT(w->elements), a);
  // Both b and c carry the cancel flag. The newest element heads the list, so c is found first.
  EXPECT_EQ(QX_ELEMENT_FIND_CANCEL(w->elements), c);
  // An invisible element is passed over, so the search goes on to the older b. With no other
  // candidate, as for the default below, the result is null.
  c->flags &= ~kQX_ELEM_FLAG_VISIBLE;
  EXPECT_EQ(QX_ELEMENT_FIND_CANCEL(w->elements), b);
  a->flags &= ~kQX_ELEM_FLAG_VISIBLE;
  EXPECT_EQ(QX_ELEMENT_FIND_DEFAULT(w->elements), nullptr);
}

TEST_F(Elements, UnuseLeavesAnInertUserItemWithIndexBoundsAndTitle) {
  QX_WINDOW *w = Window();
  QX_ELEMENT *e = Add(w, kQX_ELEM_KIND_CHECK_BOX, 5, kR, "Keep");
  // The fields are filled with values that the unuse has to take back, so that a field it forgets
  // shows up below.
  e->flags |= kQX_ELEM_FLAG_LOCKED | kQX_ELEM_FLAG_IN_FOCUS_LIST;
  e->group = 2;
  e->linkedIndex = 4;
  e->subKind = 7;
  e->eraseRect = Rect{0, 0, 1, 1};
  e->focusProc = [](QX_ELEMENT *, u8) {};
  QX_ELEMENT_UNUSE(e);
  // DISPOSE still reaches the recording hook, so it is sent before the no-op hook takes over and
  // hookData is cleared.
  EXPECT_EQ(rec.elem, (std::vector<ElemMsg>{{5, kQX_ELEM_MSG_DISPOSE, 0}}));
  EXPECT_EQ(e->kind, kQX_ELEM_KIND_USER_ITEM);
  EXPECT_EQ(e->hook, _QX_ELEMENT_DUMMY_HOOK);
  EXPECT_EQ(e->hookData, nullptr);
  EXPECT_EQ(e->focusProc, nullptr);
  EXPECT_EQ(e->flags & (kQX_ELEM_FLAG_LOCKED | kQX_ELEM_FLAG_IN_FOCUS_LIST), 0u);
  // The planted 2, 4 and 7 would add up to 13; the sum is 0 once they are reset.
  EXPECT_EQ(e->group + e->linkedIndex + e->subKind, 0);
  EXPECT_EQ(e->index, 5);
  EXPECT_EQ(Str(e->title), "Keep");
  // The erase rectangle had been changed to 0, 0, 1, 1 and is derived again from the bounds, which
  // an unuse keeps.
  EXPECT_EQ(e->eraseRect.bottom, kR.bottom);
  EXPECT_EQ(e->focusRect.left, kR.left - 2);
}

TEST_F(Elements, KillDropsTheFocusAndEveryFocusEntryOfTheElement) {
  QX_WINDOW *w = Window();
  for (u16 i = 1; i <= 3; ++i) {
    Add(w, kQX_ELEM_KIND_USER_ITEM, i, kR);
    QX_WIND_ADD_FOCUS(w, s16(i));
  }
  // The element to be killed holds the focus, so the kill has to take the focus away as well as
  // remove the record.
  QX_WIND_SETFOCUS(w, 2);
  ASSERT_EQ(gFOCUSINDEX, 2);
  QX_ELEMENT *two = QX_ELEMENT_FIND_BY_INDEX(w->elements, 2);
  rec.clear();
  QX_ELEMENT_KILL(w, two);
  EXPECT_EQ(gFOCUSINDEX, 0);
  // The window hears of the lost focus under the old index 2.
  EXPECT_EQ(rec.windOf(kQX_WIND_MSG_FOCUS_OUT), (std::vector<WindMsg>{{kQX_WIND_MSG_FOCUS_OUT, 0, 2, 0}}));
  EXPECT_EQ(rec.of(kQX_ELEM_MSG_DISPOSE), (std::vector<ElemMsg>{{2, kQX_ELEM_MSG_DISPOSE, 0}}));
  EXPECT_EQ(Count(w), 2u);
  EXPECT_EQ(w->focusCount, 2);
  // The list block has to shrink together with focusCount. A leftover entry would still name index
  // 2, which no longer exists.
  ASSERT_EQ(MEM_DB_OBJCOUNT(w->focusList, sizeof(QX_WIND_FOCUS_ENTRY)), 2u);
  auto *entries = static_cast<QX_WIND_FOCUS_ENTRY *>(w->focusList);
  EXPECT_EQ(entries[0].index, 1);
  EXPECT_EQ(entries[1].index, 3);
  // Two entries are left, so a position of 2 would point past the end of the list.
  EXPECT_LT(w->focusPosition, 2);
}

// Three elements share the same bounds, so the search order alone decides. The point lookup starts
// at the oldest element and the click lookup at the newest.
TEST_F(Elements, PointLookupTakesTheOldestAndClickLookupTheNewestClickableHit) {
  QX_WINDOW *w = Window();
  QX_ELEMENT *old = Add(w, kQX_ELEM_KIND_LABEL, 1, Rect{0, 0, 50, 50});
  QX_ELEMENT *mid = Add(w, kQX_ELEM_KIND_LABEL, 2, Rect{0, 0, 50, 50});
  QX_ELEMENT *young = Add(w, kQX_ELEM_KIND_LABEL, 3, Rect{0, 0, 50, 50});
  const Point in{10, 10}, out{100, 100};
  EXPECT_EQ(QX_ELEMENT_FIND_BY_POINT(w->elements, in), old);
  EXPECT_EQ(QX_ELEMENT_FIND_BY_CLICK(w->elements, in), young);
  EXPECT_EQ(QX_ELEMENT_FIND_BY_CLICK(w->elements, out), nullptr);
  young->flags |= kQX_ELEM_FLAG_NOT_CLICKABLE;
  EXPECT_EQ(QX_ELEMENT_FIND_BY_CLICK(w->elements, in), mid);
  EXPECT_EQ(QX_ELEMENT_FIND_BY_POINT(w->elements, in), old) << "the point lookup ignores clickability";
  old->flags &= ~kQX_ELEM_FLAG_VISIBLE;
  rec.clear();
  EXPECT_EQ(QX_ELEMENT_FIND_BY_POINT(w->elements, in), mid);
  EXPECT_EQ(QX_ELEMENT_FIND_BY_CLICK(w->elements, in), mid);
  // Each lookup asks only element 2. The point lookup passes over the invisible first element and
  // the click lookup over the unclickable third, and both stop at the hit because a label is no
  // user item.
  EXPECT_EQ(rec.of(kQX_ELEM_MSG_HIT_TEST),
            (std::vector<ElemMsg>{{2, kQX_ELEM_MSG_HIT_TEST, 0}, {2, kQX_ELEM_MSG_HIT_TEST, 0}}))
      << "invisible and unclickable elements are not asked";
}

// A hit on a user item is only remembered while the search goes on. A later hit on another kind
// replaces it, and otherwise the first user item hit stands.
TEST_F(Elements, AUserItemHitCountsOnlyWhenNothingElseIsHitAfterIt) {
  struct Case {
    const char *name;
    u16 olderKind, newerKind;
    // In the first row the point lookup meets the user item 1, remembers it and then takes the
    // label 2. In the last row nothing replaces the first hit, so the two search directions give 1
    // and 2.
    u16 pointWinner, clickWinner;  // indexes: older is 1, newer is 2
  } cases[] = {
      {.name = "user item under a label", .olderKind = 5, .newerKind = 8, .pointWinner = 2, .clickWinner = 2},
      {.name = "user item over a label", .olderKind = 8, .newerKind = 5, .pointWinner = 1, .clickWinner = 1},
      {.name = "two user items", .olderKind = 5, .newerKind = 5, .pointWinner = 1, .clickWinner = 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QX_WINDOW *w = Window();
    Add(w, c.olderKind, 1, Rect{0, 0, 50, 50});
    Add(w, c.newerKind, 2, Rect{0, 0, 50, 50});
    EXPECT_EQ(QX_ELEMENT_FIND_BY_POINT(w->elements, Point{5, 5})->index, c.pointWinner);
    EXPECT_EQ(QX_ELEMENT_FIND_BY_CLICK(w->elements, Point{5, 5})->index, c.clickWinner);
  }
}

TEST_F(Elements, GroupedRadioButtonsSwitchEachOtherOff) {
  QX_WINDOW *w = Window();
  // Self passes each new button in the window's place with index 0, and the three buttons join
  // group 7.
  for (u16 i = 1; i <= 3; ++i) QX_ELEMENT_SETGROUP(Self(Add(w, kQX_ELEM_KIND_RADIO_BUTTON, i, kR)), 0, 7);
  QX_ELEMENT *loose = Add(w, kQX_ELEM_KIND_RADIO_BUTTON, 4, kR);
  rec.clear();

  QX_ELEMENT_SETVAL(w, 1, 1);
  EXPECT_EQ(rec.wind, (std::vector<WindMsg>{{kQX_WIND_MSG_VALUE_CHANGED, 0, 1, 1}}));
  rec.clear();
  // Switching a member off directly would leave the group without a choice, so the 0 is dropped
  // before a hook or the window hears of it.
  QX_ELEMENT_SETVAL(w, 1, 0);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 1), 1);
  EXPECT_TRUE(rec.elem.empty() && rec.wind.empty()) << "a grouped radio button refuses 0 silently";

  QX_ELEMENT_SETVAL(w, 2, 1);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 1), 0);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 2), 1);
  // The window hears first of the button that was switched on and then of the one that went off.
  EXPECT_EQ(rec.wind, (std::vector<WindMsg>{{kQX_WIND_MSG_VALUE_CHANGED, 0, 2, 1}, {kQX_WIND_MSG_VALUE_CHANGED, 0, 1, 0}}));
  EXPECT_EQ(rec.of(kQX_ELEM_MSG_SET_VALUE), (std::vector<ElemMsg>{{2, kQX_ELEM_MSG_SET_VALUE, kQX_VALTYPE_U16}}))
      << "the group is switched off without asking its hooks";
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 4), 0) << "an ungrouped radio button is no member";

  // A hook refusing the value keeps it, and the group still goes off.
  rec.clear();
  // An answer of 1 to SET_VALUE refuses the value. The group is switched off all the same, so
  // button 2 goes to 0 and no member is on afterwards.
  rec.answers[{3, kQX_ELEM_MSG_SET_VALUE}] = 1;
  QX_ELEMENT_SETVAL(w, 3, 1);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 3), 0);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 2), 0);
  EXPECT_EQ(rec.wind, (std::vector<WindMsg>{{kQX_WIND_MSG_VALUE_CHANGED, 0, 2, 0}}));

  // Written straight into the record, so no message is sent and the setter below sees a real
  // change from 1 to 0.
  loose->value = 1;
  QX_ELEMENT_SETVAL(w, 4, 0);
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 4), 0) << "without a group 0 is a value like any other";
}

TEST_F(Elements, ValueSettersStoreWhatTheHookLeavesAndSkipEqualValues) {
  QX_WINDOW *w = Window();
  QX_ELEMENT *e = Add(w, kQX_ELEM_KIND_CHECK_BOX, 1, kR);
  static u16 rewrite;
  rewrite = 0;
  e->hook = [](QX_ELEMENT *el, s16 m, u16 v, void *p, void *d) -> s32 {
    // The setter hands the hook a pointer to the new value and stores what is there afterwards: a
    // request for 1 ends up as 2, and the window is told 2.
    if (m == kQX_ELEM_MSG_SET_VALUE && rewrite) *static_cast<u16 *>(p) = rewrite;
    return elems_test::ElementHook(el, m, v, p, d);
  };
  rewrite = 2;
  QX_ELEMENT_SETVAL(Self(e), 0, 1);
  EXPECT_EQ(e->value, 2u);
  EXPECT_EQ(rec.wind, (std::vector<WindMsg>{{kQX_WIND_MSG_VALUE_CHANGED, 0, 1, 2}}));
  rec.clear();
  // The request equals the stored 2, so the setter returns before it asks the hook.
  QX_ELEMENT_SETVAL(w, 1, 2);
  EXPECT_TRUE(rec.elem.empty() && rec.wind.empty());
  e->value = 0x12345;
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 1), 0x2345) << "the low 16 bits";
  // There is no element 9, and the getter answers 0 for it.
  EXPECT_EQ(QX_ELEMENT_GETVAL(w, 9), 0);
}

TEST_F(Elements, FlipTellsTheWindowTwiceForAnAcceptedChange) {
  QX_WINDOW *w = Window();
  Add(w, kQX_ELEM_KIND_CHECK_BOX, 1, kR);
  QX_ELEMENT *radio = Add(w, kQX_ELEM_KIND_RADIO_BUTTON, 2, kR);
  // Group and value are set directly, which gives a grouped button that is already on without any
  // messages.
  radio->group = 1;
  radio->value = 1;
  rec.clear();
  EXPECT_EQ(QX_ELEMENT_FLIP(w, 1), 1);
  // The first message, with p2 0, comes from the value setter; the second, with p2 1, comes from
  // the flip itself.
  EXPECT_EQ(rec.wind, (std::vector<WindMsg>{{kQX_WIND_MSG_VALUE_CHANGED, 0, 1, 1}, {kQX_WIND_MSG_VALUE_CHANGED, 1, 1, 1}}));
  rec.clear();
  // The flip asks for 0, which a grouped radio button refuses. The setter therefore stays silent
  // and only the flip's own message goes out, still carrying 1.
  EXPECT_EQ(QX_ELEMENT_FLIP(w, 2), 0);
  EXPECT_EQ(rec.wind, (std::vector<WindMsg>{{kQX_WIND_MSG_VALUE_CHANGED, 1, 2, 1}}))
      << "the refused switch-off is heard once, with the value it kept";
  EXPECT_EQ(QX_ELEMENT_FLIP(w, 8), 0);
}

TEST_F(Elements, HiliteShortPressesButtonsOnly) {
  QX_WINDOW *w = Window();
  Add(w, kQX_ELEM_KIND_PUSH_BUTTON, 1, kR);
  Add(w, kQX_ELEM_KIND_CHECK_BOX, 2, kR);
  rec.clear();
  QX_ELEMENT_HILITESHORT(w, 1);
  // The press shows as value 4 and then 0, and the window hears of both. The check box below gets
  // neither.
  EXPECT_EQ(rec.wind, (std::vector<WindMsg>{{kQX_WIND_MSG_VALUE_CHANGED, 0, 1, 4}, {kQX_WIND_MSG_VALUE_CHANGED, 0, 1, 0}}));
  rec.clear();
  QX_ELEMENT_HILITESHORT(w, 2);
  EXPECT_TRUE(rec.wind.empty());
}

TEST_F(Elements, ALockedElementKeepsItsStateWhileKeptPropertiesStillChange) {
  QX_WINDOW *w = Window();
  QX_ELEMENT *e = Add(w, kQX_ELEM_KIND_CHECK_BOX, 1, kR, "Locked");
  // The lock is set by hand after the add. The setters below have to return before they send a
  // message or touch the record.
  e->flags |= kQX_ELEM_FLAG_LOCKED;
  rec.clear();
  const Rect moved{50, 50, 60, 90};
  u8 off = 0;
  Counted title("Other");
  QX_ELEMENT_SETVAL(w, 1, 1);
  u32 v = 5;
  EXPECT_EQ(QX_ELEMENT_SETVAL_BY_TYPE(w, 1, kQX_VALTYPE_U32, &v), 0);
  QX_ELEMENT_SETVIS(w, 1, 0);
  QX_ELEMENT_SETSTATE(w, 1, 0);
  QX_ELEMENT_SETPOS_EXTENDED(w, 1, &moved, 1);
  _QX_ELEMENT_SETTEXT(w, 1, title);
  // The answer is 1 although nothing changes: it tells that the record dealt with the property,
  // not that the value was taken.
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 1, kQX_ELEM_PROP_VISIBLE, &off), 1);
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 1, kQX_ELEM_PROP_TITLE, title), 1);
  EXPECT_TRUE(rec.elem.empty()) << rec.elem.size() << " messages reached the hook";
  EXPECT_TRUE(rec.wind.empty());
  EXPECT_EQ(e->value, 0u);
  EXPECT_EQ(e->flags & (kQX_ELEM_FLAG_VISIBLE | kQX_ELEM_FLAG_ENABLED), kQX_ELEM_FLAG_VISIBLE | kQX_ELEM_FLAG_ENABLED);
  EXPECT_EQ(e->bounds.top, kR.top);
  EXPECT_EQ(Str(e->title), "Locked");

  u16 size = 14, face = 1, group = 3, variant = 2;
  u8 clickable = 0;
  Counted font("Monaco"), tip("Tip");
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 1, kQX_ELEM_PROP_FONT_SIZE, &size), 1);
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 1, kQX_ELEM_PROP_FONT_FACE, &face), 1);
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 1, kQX_ELEM_PROP_FONT_NAME, font), 1);
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 1, kQX_ELEM_PROP_GROUP, &group), 1);
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 1, kQX_ELEM_PROP_VARIANT, &variant), 1);
  // Clickability is kept inverted in the record, so a 0 sets the NOT_CLICKABLE flag.
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 1, kQX_ELEM_PROP_CLICKABLE, &clickable), 1);
  // The same 0 is passed here and the flat flag is set afterwards. The fixture has ap.flat at 0,
  // so the flag was clear before this call.
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 1, kQX_ELEM_PROP_FLAT, &clickable), 1);
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 1, kQX_ELEM_PROP_TOOLTIP, tip), 1);
  EXPECT_EQ(e->fontSize, 14);
  EXPECT_EQ(e->fontFace, 1);
  EXPECT_EQ(Str(e->fontName), "Monaco");
  EXPECT_EQ(e->group, 3);
  EXPECT_EQ(e->variant, 2);
  EXPECT_NE(e->flags & kQX_ELEM_FLAG_NOT_CLICKABLE, 0u);
  EXPECT_NE(e->flags & kQX_ELEM_FLAG_FLAT, 0u);
  EXPECT_EQ(Str(e->tooltip), "Tip");
  std::vector<u16> offered;
  for (const auto &m : rec.of(kQX_ELEM_MSG_SET_PROPERTY)) offered.push_back(m.value);
  // The numbers follow the order of the calls above, from the font size to the flat look. They
  // show that a lock does not keep these properties from the hook.
  EXPECT_EQ(offered, (std::vector<u16>{30, 31, 32, 19, 17, 16, 39})) << "the tooltip is the record's alone";
}

TEST_F(Elements, TheSameTitleSendsNothing) {
  // The window is shown so that an unwanted redraw would be recorded as a DRAW.
  QX_WINDOW *w = Window(kQX_VIEW_KIND_DOCUMENT, true);
  Add(w, kQX_ELEM_KIND_LABEL, 1, kR, "Title");
  rec.clear();
  _QX_ELEMENT_SETTEXT(w, 1, Counted("Title"));
  EXPECT_TRUE(rec.elem.empty());
  _QX_ELEMENT_SETTEXT(w, 1, Counted("title"));
  EXPECT_EQ(rec.elem, (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_TITLE_CHANGED, 0}, {1, kQX_ELEM_MSG_DRAW, 0}}))
      << "the comparison is case-sensitive";
}

// The result is 1 when the record handles the property itself or when the hook answers 0. Any
// nonzero hook answer turns it into 0, as the rows with 1 and 7 show.
TEST_F(Elements, SetPropertyAnswersByWhoTookIt) {
  // The rows that are not offered still have a hook answer of 1. If the hook were asked, their
  // result would come out as 0.
  struct Case {
    u16 property;
    s32 hookAnswer;
    u8 result;
    bool offered;  // the hook heard SET_PROPERTY
  } cases[] = {
      {.property = kQX_ELEM_PROP_PARENT, .hookAnswer = 1, .result = 1, .offered = false},
      {.property = kQX_ELEM_PROP_VISIBLE, .hookAnswer = 1, .result = 1, .offered = false},
      {.property = kQX_ELEM_PROP_TITLE, .hookAnswer = 1, .result = 1, .offered = false},
      {.property = kQX_ELEM_PROP_TOOLTIP, .hookAnswer = 1, .result = 1, .offered = false},
      {.property = kQX_ELEM_PROP_BLINK, .hookAnswer = 1, .result = 1, .offered = false},
      {.property = kQX_ELEM_PROP_FONT_SIZE, .hookAnswer = 0, .result = 1, .offered = true},
      {.property = kQX_ELEM_PROP_FONT_SIZE, .hookAnswer = 1, .result = 0, .offered = true},
      {.property = kQX_ELEM_PROP_PICTURE, .hookAnswer = 0, .result = 1, .offered = true},  // not a picture element
      {.property = 50, .hookAnswer = 0, .result = 1, .offered = true},
      {.property = 50, .hookAnswer = 7, .result = 0, .offered = true},
  };
  QX_WINDOW *w = Window();
  Add(w, kQX_ELEM_KIND_LABEL, 1, kR);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "property " << c.property << ", hook answers " << c.hookAnswer);
    rec.clear();
    // Clearing rec empties only the message lists, so the planted answer stays until the next row
    // overwrites it.
    rec.answers[{1, kQX_ELEM_MSG_SET_PROPERTY}] = c.hookAnswer;
    // One buffer fits the different properties: it reads as a byte flag of 1, as a word, or as a
    // counted string of length 1 holding an x. The parent property gets null instead, since it
    // expects an element pointer.
    u8 value[256] = {1, 'x'};
    EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 1, c.property, c.property == kQX_ELEM_PROP_PARENT ? nullptr : value), c.result);
    EXPECT_EQ(rec.of(kQX_ELEM_MSG_SET_PROPERTY).size(), c.offered ? 1u : 0u);
  }
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 9, kQX_ELEM_PROP_FONT_SIZE, nullptr), 0) << "a missing element";
}

TEST_F(Elements, GetPropertyAnswersOneWhenTheRecordOrNobodyFilledIt) {
  QX_WINDOW *w = Window();
  QX_ELEMENT *e = Add(w, kQX_ELEM_KIND_LABEL, 1, kR, "Name");
  e->variant = 3;
  e->group = 4;
  // The shadow icon setting sits in the flags from bit 8 upwards, so 2u << 8 reads back as the
  // byte 2.
  e->flags |= 2u << 8 | kQX_ELEM_FLAG_NOT_CLICKABLE;
  u16 word = 0;
  // Starts at 9, a value none of the byte properties below returns, so a getter that writes
  // nothing is noticed.
  u8 byte = 9;
  Str255 text;
  EXPECT_EQ(QX_ELEMENT_GET_PROPERTY(w, 1, kQX_ELEM_PROP_VARIANT, &word), 1);
  EXPECT_EQ(word, 3);
  EXPECT_EQ(QX_ELEMENT_GET_PROPERTY(w, 1, kQX_ELEM_PROP_GROUP, &word), 1);
  EXPECT_EQ(word, 4);
  EXPECT_EQ(QX_ELEMENT_GET_PROPERTY(w, 1, kQX_ELEM_PROP_SHADOW_ICON, &byte), 1);
  EXPECT_EQ(byte, 2);
  EXPECT_EQ(QX_ELEMENT_GET_PROPERTY(w, 1, kQX_ELEM_PROP_CLICKABLE, &byte), 1);
  // The record holds NOT_CLICKABLE, and the getter turns it round to 0.
  EXPECT_EQ(byte, 0);
  EXPECT_EQ(QX_ELEMENT_GET_PROPERTY(w, 1, kQX_ELEM_PROP_VISIBLE, &byte), 1);
  EXPECT_EQ(byte, 1);
  EXPECT_EQ(QX_ELEMENT_GET_PROPERTY(w, 1, kQX_ELEM_PROP_TITLE, text), 1);
  EXPECT_EQ(Str(text), "Name");
  // The values above came from the record, without a question to the hook.
  EXPECT_TRUE(rec.of(kQX_ELEM_MSG_GET_PROPERTY).empty());

  Rect preferred;
  rec.answers[{1, kQX_ELEM_MSG_GET_PROPERTY}] = 0;
  // The return value runs against the hook's answer: a hook answer of 0 gives 1 and a hook answer
  // of 1 gives 0. A caller cannot take 1 as proof that the buffer was filled.
  EXPECT_EQ(QX_ELEMENT_GET_PROPERTY(w, 1, kQX_ELEM_PROP_PREFERRED_RECT, &preferred), 1) << "nobody filled it";
  rec.answers[{1, kQX_ELEM_MSG_GET_PROPERTY}] = 1;
  EXPECT_EQ(QX_ELEMENT_GET_PROPERTY(w, 1, kQX_ELEM_PROP_PREFERRED_RECT, &preferred), 0) << "the hook filled it";
  EXPECT_EQ(rec.of(kQX_ELEM_MSG_GET_PROPERTY),
            (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_GET_PROPERTY, 36}, {1, kQX_ELEM_MSG_GET_PROPERTY, 36}}));
}

TEST_F(Elements, SetPropertyByValuePassesWordsOrBytesByTheProperty) {
  struct Case {
    u16 property;
    int width;  // bytes the hook reads: 2, 1, or 0 when refused without a message
  } cases[] = {{11, 2}, {17, 2}, {18, 2}, {19, 2}, {26, 2}, {38, 2}, {48, 2}, {14, 1}, {15, 1},
               {16, 1}, {29, 1}, {45, 1}, {47, 1}, {30, 0}, {20, 0}, {12, 0}, {100, 0}};
  QX_WINDOW *w = Window();
  QX_ELEMENT *e = Add(w, kQX_ELEM_KIND_USER_ITEM, 1, kR);
  static u32 seen;
  static int width;
  e->hook = [](QX_ELEMENT *, s16 m, u16, void *p, void *) -> s32 {
    // Reads through the pointer with the width the row expects, so a value stored in the wrong
    // size or at the wrong end of a wider variable would come out different.
    if (m == kQX_ELEM_MSG_SET_PROPERTY) seen = width == 2 ? *static_cast<u16 *>(p) : *static_cast<u8 *>(p);
    return 0;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.property);
    // Neither a word nor a byte can equal this filler, so it still being there proves that the
    // hook was not called.
    seen = 0xFFFFFFFF;
    width = c.width;
    // 0x70201 differs in each part: as a word it is 0x0201 and as a byte 0x01, while the 7 above
    // them must be dropped.
    const u8 result = QX_ELEMENT_SET_PROPERTY_BY_VAL(w, 1, c.property, 0x70201);
    if (c.width == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(seen, 0xFFFFFFFFu);
      continue;
    }
    EXPECT_EQ(result, 1);
    // visibility and blinking are the record's alone and never reach the hook
    const bool offered = c.property != kQX_ELEM_PROP_VISIBLE && c.property != kQX_ELEM_PROP_BLINK;
    EXPECT_EQ(seen, offered ? (c.width == 2 ? 0x0201u : 0x01u) : 0xFFFFFFFFu);
  }
  // These fields were filled by the loop above: the words kept 0x0201, and the shadow icon took
  // only the low byte 1.
  EXPECT_EQ(e->group, 0x0201);
  EXPECT_EQ(e->subKind, 0x0201);
  EXPECT_EQ((e->flags & kQX_ELEM_FLAG_SHADOW_ICON) >> 8, 1u);
  EXPECT_NE(e->flags & kQX_ELEM_FLAG_BLINK, 0u);
  // only the low byte counts for the byte properties
  QX_ELEMENT_SET_PROPERTY_BY_VAL(w, 1, kQX_ELEM_PROP_CLICKABLE, 0x100);
  // The low byte of 0x100 is 0, so the element becomes unclickable although the whole value is not
  // zero. The 0x200 below switches blinking off in the same way.
  EXPECT_NE(e->flags & kQX_ELEM_FLAG_NOT_CLICKABLE, 0u);
  QX_ELEMENT_SET_PROPERTY_BY_VAL(w, 1, kQX_ELEM_PROP_BLINK, 0x200);
  EXPECT_EQ(e->flags & kQX_ELEM_FLAG_BLINK, 0u);
}

TEST_F(Elements, SetBarClampsBothFloatsAndSetsTheMaximumFirst) {
  // Fractions are cut off, so 5.9 becomes 5. Negative values and NaN become 0, and values from
  // 4294967296 upwards, which do not fit in 32 bits, become 0xFFFFFFFF.
  struct Case {
    float value, maximum;
    u32 valueAfter, maximumAfter;
  } cases[] = {
      {.value = 5.9f, .maximum = 10.0f, .valueAfter = 5, .maximumAfter = 10},
      {.value = -3.0f, .maximum = -1.0f, .valueAfter = 0, .maximumAfter = 0},
      {.value = 1e12f, .maximum = 4294967296.0f, .valueAfter = 0xFFFFFFFF, .maximumAfter = 0xFFFFFFFF},
      {.value = std::numeric_limits<float>::quiet_NaN(), .maximum = 0.0f, .valueAfter = 0, .maximumAfter = 0},
  };
  QX_WINDOW *w = Window();
  QX_ELEMENT *e = Add(w, kQX_ELEM_KIND_PROGRESS_BAR, 1, kR);
  static std::vector<std::pair<u16, u32>> sets;
  e->hook = [](QX_ELEMENT *, s16 m, u16 type, void *p, void *) -> s32 {
    // Keeps the value type along with the number, so the comparison below also fixes the order:
    // the maximum first, then the value.
    if (m == kQX_ELEM_MSG_SET_VALUE) sets.push_back({type, *static_cast<u32 *>(p)});
    return 0;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    sets.clear();
    QX_ELEMENT_SETBAR(w, 1, c.value, c.maximum);
    EXPECT_EQ(sets, (std::vector<std::pair<u16, u32>>{{kQX_VALTYPE_MAX, c.maximumAfter}, {kQX_VALTYPE_U32, c.valueAfter}}));
  }
  sets.clear();
  // Unlike QX_ELEMENT_SETVAL, this call does not accept an element in the window's place with
  // index 0; nothing is set.
  QX_ELEMENT_SETBAR(Self(e), 0, 1, 1);
  EXPECT_TRUE(sets.empty()) << "the typed setters need an index";
}

TEST_F(Elements, AParentThatTakesAMessageKeepsItFromTheElement) {
  QX_WINDOW *w = Window();
  QX_ELEMENT *parent = Add(w, kQX_ELEM_KIND_USER_ITEM, 1, kR);
  QX_ELEMENT *child = Add(w, kQX_ELEM_KIND_USER_ITEM, 2, kR);
  // The parent property takes the element pointer itself, and the child is named through Self with
  // index 0.
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(Self(child), 0, kQX_ELEM_PROP_PARENT, parent), 1);
  static int mode;  // 0: take with result 77; 1: decline after turning KEY 65 into KEY 66
  parent->hook = [](QX_ELEMENT *el, s16 m, u16 v, void *p, void *d) -> s32 {
    // Records the message first, so the lists below show the CHILD message whether or not the
    // parent takes it.
    elems_test::ElementHook(el, m, v, p, d);
    if (m != kQX_ELEM_MSG_CHILD) return 0;
    auto *msg = static_cast<QX_ELEMENT_CHILD_MSG *>(p);
    if (mode == 0) {
      // The return value 1 says that the parent took the message, while the result field holds
      // what the sender gets back.
      msg->result = 77;
      return 1;
    }
    // The parent changes the message in place and declines it, so the child receives the altered
    // value.
    msg->value = 66;
    return 0;
  };
  rec.clear();
  mode = 0;
  // The child's hook hears nothing, and the 77 from the parent comes back as the result of the
  // dispatch.
  EXPECT_EQ(QX_ELEMENT_DISPATCH_MESSAGE(child, kQX_ELEM_MSG_KEY, 65, nullptr, 0), 77);
  EXPECT_EQ(rec.elem, (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_CHILD, 0}}));
  rec.clear();
  mode = 1;
  EXPECT_EQ(_QX_ELEMENT_KEY(child, 65), 0);
  // Key 65 was sent, but the child hears 66, so the value is read from the message again after the
  // parent has seen it.
  EXPECT_EQ(rec.elem, (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_CHILD, 0}, {2, kQX_ELEM_MSG_KEY, 66}}));

  // lookups, dispose and the linked message go to the element's hook directly
  rec.clear();
  QX_ELEMENT_FIND_BY_CLICK(w->elements, Point{15, 15});
  child->linkedIndex = 1;
  QX_ELEMENT_DISPATCH_VALCHANGED(child, 1);
  for (const auto &m : rec.elem) EXPECT_NE(m.message, kQX_ELEM_MSG_CHILD) << m;
}

TEST_F(Elements, ValueChangesGoToTheLinkedElementBeforeTheWindow) {
  QX_WINDOW *w = Window();
  Add(w, kQX_ELEM_KIND_USER_ITEM, 1, kR);
  QX_ELEMENT *slider = Add(w, kQX_ELEM_KIND_SLIDER, 2, kR);
  slider->value = 40;
  // The second argument travels to the window as p2, and the slot carries the element's current
  // value 40.
  QX_ELEMENT_DISPATCH_VALCHANGED(slider, 1);
  EXPECT_EQ(rec.wind, (std::vector<WindMsg>{{kQX_WIND_MSG_VALUE_CHANGED, 1, 2, 40}}));
  slider->linkedIndex = 1;
  rec.clear();
  // An answer of 1 from the linked element ends the dispatch. With 0, set further down, the window
  // is told as well.
  rec.answers[{1, kQX_ELEM_MSG_LINKED_CHANGED}] = 1;
  QX_ELEMENT_DISPATCH_VALCHANGED(slider, 0);
  EXPECT_EQ(rec.elem, (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_LINKED_CHANGED, 0}}));
  EXPECT_TRUE(rec.wind.empty()) << "the linked element took it";
  rec.answers[{1, kQX_ELEM_MSG_LINKED_CHANGED}] = 0;
  QX_ELEMENT_DISPATCH_VALCHANGED(slider, 0);
  EXPECT_EQ(rec.wind, (std::vector<WindMsg>{{kQX_WIND_MSG_VALUE_CHANGED, 0, 2, 40}}));
}

TEST_F(Elements, StateAndVisibilitySettersTellTheHookAndDropTheFocus) {
  QX_WINDOW *w = Window();
  Add(w, kQX_ELEM_KIND_CHECK_BOX, 1, kR);
  QX_WIND_ADD_FOCUS(w, 1);
  QX_WIND_SETFOCUS(w, 1);
  ASSERT_EQ(gFOCUSINDEX, 1);
  rec.clear();
  // Disabling has to release the focus too, or keys would go on reaching an element that cannot
  // react. The hook hears both FOCUS_OUT and ENABLE with value 0.
  QX_ELEMENT_SETSTATE(w, 1, 0);
  EXPECT_EQ(gFOCUSINDEX, 0) << "a disabled element loses the focus";
  EXPECT_EQ(rec.of(kQX_ELEM_MSG_FOCUS_OUT).size(), 1u);
  EXPECT_EQ(rec.of(kQX_ELEM_MSG_ENABLE), (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_ENABLE, 0}}));
  rec.clear();
  QX_ELEMENT_SETSTATE(w, 1, 0);
  QX_ELEMENT_SETVIS(w, 1, 1);
  EXPECT_TRUE(rec.elem.empty()) << "unchanged states send nothing";
  QX_ELEMENT_SETVIS(w, 1, 0);
  // SHOW comes alone, without an ERASE, because this window was never shown.
  EXPECT_EQ(rec.elem, (std::vector<ElemMsg>{{1, kQX_ELEM_MSG_SHOW, 0}}));
  EXPECT_EQ(QX_ELEMENT_GETVIS(w, 1), 0);
}

TEST_F(Elements, TrackingFocusesTheLinkedElementAndSkipsUnclickableOnes) {
  QX_WINDOW *w = Window();
  QX_ELEMENT *field = Add(w, kQX_ELEM_KIND_USER_ITEM, 1, kR);
  QX_ELEMENT *label = Add(w, kQX_ELEM_KIND_LABEL, 2, kR);
  QX_WIND_ADD_FOCUS(w, 1);
  // The label itself never joins the focus order. Its link names the field that should get the
  // focus on a click.
  label->linkedIndex = 1;
  rec.answers[{2, kQX_ELEM_MSG_TRACK}] = 1;
  Point p{12, 12};
  // The result 1 is the answer of the label's own hook; the focus moves to element 1 along the
  // way.
  EXPECT_EQ(_QX_ELEMENT_TRACK(label, &p), 1);
  EXPECT_EQ(gFOCUSINDEX, 1);
  EXPECT_NE(field->flags & kQX_ELEM_FLAG_FOCUSED, 0u);
  label->flags |= kQX_ELEM_FLAG_NOT_CLICKABLE;
  rec.clear();
  // An unclickable element is turned away before its hook is asked, so the planted answer of 1
  // does not come back.
  EXPECT_EQ(_QX_ELEMENT_TRACK(label, &p), 0);
  EXPECT_TRUE(rec.elem.empty());
}

TEST_F(Elements, TheNoOpHookHitsItsEraseRectangleAndShowsItsCursor) {
  QX_WINDOW *w = Window();
  // Added directly, since the fixture's Add would put the recording hook in place of the no-op
  // hook.
  QX_ELEMENT *e = QX_ELEMENT_ADD(w, kQX_ELEM_KIND_USER_ITEM, 1, &kR, 0, nullptr, nullptr);
  // Moved away from the bounds to tell the two apart: 2, 2 lies only in the erase rectangle, and
  // 15, 15 lies only in the bounds and must miss.
  e->eraseRect = Rect{0, 0, 5, 5};
  EXPECT_EQ(QX_ELEMENT_FIND_BY_POINT(w->elements, Point{2, 2}), e);
  EXPECT_EQ(QX_ELEMENT_FIND_BY_POINT(w->elements, Point{15, 15}), nullptr);
  Point p{2, 2};
  EXPECT_EQ(_QX_ELEMENT_TRACK(e, &p), 1);
  // For the no-op hook the sub-kind is the cursor to show, so 128 comes back unchanged.
  e->subKind = 128;
  EXPECT_EQ(_QX_ELEMENT_DETERMIN_CURSOR(e, &p), 128);

  static QX_ELEMENT *bound;
  static u8 focused;
  bound = e;
  QX_WIND_WIDGET_PROCS procs{};
  // The element pointer is only passed off as a text area to give a non-null answer; the lambda
  // for the focus question never looks into it.
  procs.textAreaOfElement = [](QX_ELEMENT *el) { return el == bound ? reinterpret_cast<QX_TEXTED *>(el) : nullptr; };
  procs.textAreaIsFocused = [](QX_TEXTED *) { return focused; };
  QX_WIND_SET_WIDGET_PROCS(&procs);
  focused = 0;
  EXPECT_EQ(_QX_ELEMENT_DETERMIN_CURSOR(e, &p), 128);
  focused = 1;
  EXPECT_EQ(_QX_ELEMENT_DETERMIN_CURSOR(e, &p), 1) << "the text cursor over a focused text area";
  // Visibility is checked before the text area, so the cursor is 0 although the text area still
  // counts as focused.
  e->flags &= ~kQX_ELEM_FLAG_VISIBLE;
  EXPECT_EQ(_QX_ELEMENT_DETERMIN_CURSOR(e, &p), 0);
  // The procedures are set without naming a window, so the case takes them away again when it is
  // done.
  QX_WIND_SET_WIDGET_PROCS(nullptr);
}

TEST_F(Elements, SetIconReplacesAnEntryOfAnIconButtonsSet) {
  QX_WINDOW *w = Window();
  QX_ELEMENT *icon = Add(w, kQX_ELEM_KIND_ICON_BUTTON, 1, kR);
  QX_ELEMENT *label = Add(w, kQX_ELEM_KIND_LABEL, 2, kR);
  // The set has nine entries, so 8 is the last valid position and the 9 tried below has to be
  // refused.
  CIcon *set[9] = {};
  CIcon a{}, b{};
  set[2] = &a;
  // The recording hook would treat hookData as a Recorder. It has to go before hookData is pointed
  // at the icon set.
  icon->hook = label->hook = _QX_ELEMENT_DUMMY_HOOK;
  icon->hookData = set;
  label->hookData = set;
  // The replaced icon is handed back to the caller, and the new one takes its place in the set.
  EXPECT_EQ(QX_ELEMENT_SETICON(w, 1, 2, &b), &a);
  EXPECT_EQ(set[2], &b);
  EXPECT_EQ(QX_ELEMENT_SETICON(w, 1, 9, &a), nullptr);
  // Position 2 is valid here, so the refusal is due to the label's kind, and the set it shares
  // must still hold b.
  EXPECT_EQ(QX_ELEMENT_SETICON(w, 2, 2, &a), nullptr);
  EXPECT_EQ(set[2], &b);
  // The set is a local array, while the elements live until TearDown. Clearing the pointers keeps
  // the disposal from seeing memory that is gone.
  icon->hookData = label->hookData = nullptr;
}

TEST_F(Elements, APictureElementLoadsItsNewPictureItself) {
  // The two pictures differ in size, 8 by 8 and 4 by 4, so the frame read back tells which one is
  // loaded.
  const s16 ref = vexa_test::OpenResourceSource(
      "data 'PICT' (300) { u16 0  rect 0, 0, 8, 8  u16 0x0011  u16 0x02FF  u16 0x0C00  fill 24  u16 0x00FF }\n"
      "data 'PICT' (301) { u16 0  rect 0, 0, 4, 4  u16 0x0011  u16 0x02FF  u16 0x0C00  fill 24  u16 0x00FF }\n",
      "pictures");
  ASSERT_GT(ref, 0);
  QX_WINDOW *w = Window();
  QX_ELEMENT *pict = Add(w, kQX_ELEM_KIND_PICTURE, 1, kR);
  pict->hook = _QX_ELEMENT_DUMMY_HOOK;  // the picture item's own hook frees its picture at disposal
  pict->hookData = GETPICTURE(300);
  ASSERT_NE(pict->hookData, nullptr);
  s16 id = 301;
  // The property takes a resource number and not a picture, so the load happens inside the call
  // and the handle lands in hookData.
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY(w, 1, kQX_ELEM_PROP_PICTURE, &id), 1);
  ASSERT_NE(pict->hookData, nullptr);
  Rect frame;
  GETPICTURE_BOX(static_cast<PicHandle>(pict->hookData), &frame);
  EXPECT_EQ(frame.right, 4) << "picture 301 replaced 300 (which was freed)";
  id = 999;
  // There is no picture 999. The call still answers 1, so a caller learns of the failed load only
  // from the empty hookData.
  EXPECT_EQ(QX_ELEMENT_SET_PROPERTY_BY_VAL(w, 1, kQX_ELEM_PROP_PICTURE, id), 1);
  EXPECT_EQ(pict->hookData, nullptr) << "a missing picture leaves none";
  CloseResFile(ref);
}

}  // namespace
