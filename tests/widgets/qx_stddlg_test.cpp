// The list chooser runs as a modal dialog: its size follows the rows and the column, it opens
// next to the mouse and stays on the screen, a heading title sits above the list, and the
// keys, a double click, the close box and a click elsewhere end it. The font picker runs it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dialog_fixture.h"
#include "qx_draw.h"
#include "qx_fonts.h"
#include "qx_nrowv.h"
#include "qx_stddlg.h"
#include "qx_str.h"
#include "qx_widgets.h"

namespace {

// The key that moves the selection down one row, as the cases below show: from row 5 to row 6.
constexpr u16 kDown = 31;

class Chooser : public widgets_test::DialogTest {
 protected:
  // The test's step, once the chooser is up.
  void Step(std::function<void(QX_WINDOW *)> act) { Then(kQX_STDDLG_LIST_DIALOG, std::move(act)); }

  // Rows that draw nothing and measure `width` pixels: the draw proc moves the pen that far.
  struct Rows {
    // The chooser sizes its column by where the pen stands after a row is drawn, so this width
    // decides how wide the list becomes.
    s16 width = 60;
    std::vector<u16> drawn;
    // Static, so that it can be passed as a plain draw proc; the Rows object comes back through
    // data.
    static s32 Draw(QX_GDI *gdi, void *data, u16 row, Rect cell, u8) {
      auto *self = static_cast<Rows *>(data);
      self->drawn.push_back(row);
      DRW_MOVETO(gdi, s16(cell.left + self->width), cell.bottom);
      // The line ends where it starts. It leaves the pen at the left edge plus width, which is the
      // measurement the chooser takes.
      DRW_LINETO(gdi, s16(cell.left + self->width), cell.bottom);
      return 0;
    }
  };

  // What the step saw of the chooser while it was up.
  struct Seen {
    // Copies, because the window and its list no longer exist when the test compares them after
    // the call.
    Rect list{}, content{};
    Point topLeft{};
    u32 visibleRows = 0, barMax = 0;
    Str255 title{};
  };
  // Must be called from a step, while the chooser is up: it reads the live elements and the list
  // behind the window's hookData.
  static Seen Look(QX_WINDOW *w) {
    Seen s;
    QX_ELEMENT_GETPOS(w, 1, &s.list);
    QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_RECT, &s.content);
    u16 left = 0, top = 0;
    QX_VIEW_GET_POS(w->view, &left, &top);
    // A Point holds the vertical value first, so top comes before left here and in the mouse
    // positions below.
    s.topLeft = Point{s16(top), s16(left)};
    auto *list = static_cast<QX_STDDLG_LIST *>(w->hookData);
    s.visibleRows = list->rv.visibleRows;
    QX_ELEMENT_GETVAL_BY_TYPE(w, 2, kQX_VALTYPE_MAX, &s.barMax);
    QX_WIND_GET_PROPERTY(w, kQX_WIND_PROP_TITLE, s.title);
    return s;
  }
};

TEST_F(Chooser, TheListIsThreeToTwentyRowsHighAndAtLeast150Wide) {
  // One or two rows still get a list 3 rows high. With 50 rows it stops at 20, and the scroll bar
  // gets the other 30 as its maximum. Five rows fit exactly. A column of 40 is widened to 150,
  // while one of 220 is kept.
  const struct {
    u16 count;
    s16 columnWidth;
    u32 rows, barMax;
    s16 width;
  } cases[] = {
      {1, 60, 3, 0, 150},
      {2, 60, 3, 0, 150},
      {50, 40, 20, 30, 150},
      {5, 220, 5, 0, 220},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.count);
    Rows rows;
    rows.width = c.columnWidth;
    Seen seen;
    Step([&](QX_WINDOW *w) {
      seen = Look(w);
      Key(kQX_KEY_ESCAPE);
    });
    u16 row = 0;
    EXPECT_EQ(QX_STDDLG_ASK_LIST_ITEM(nullptr, &row, c.count, &rows, Rows::Draw), 0);
    EXPECT_EQ(seen.visibleRows, c.rows);
    EXPECT_GE(seen.list.right - seen.list.left, c.width);
    EXPECT_LE(seen.list.right - seen.list.left, c.width + 16) << "the measured column, not more";
    EXPECT_EQ(seen.barMax, c.barMax);
    // The window is sized from the list: 20 pixels remain to its right and 3 below it.
    EXPECT_EQ(seen.content.right - seen.content.left, seen.list.right + 20);
    EXPECT_EQ(seen.content.bottom - seen.content.top, seen.list.bottom + 3);
    EXPECT_FALSE(rows.drawn.empty()) << "the rows are drawn by the caller";
  }
}

// A window manager draws the title beside its buttons: the window is wide enough for the
// title whole, "VEXA Relayon" and not "VEX… yon", whether the caller names it or not.
TEST_F(Chooser, TheWindowIsWideEnoughForItsTitleBesideTheWindowManagersButtons) {
  STR_SLOT_COPYC(ap.programName, sizeof ap.programName, "VEXA Relayon");
  const struct {
    const char *title;  // null: the program's name names the window
    const char *shown;
  } cases[] = {{nullptr, "VEXA Relayon"}, {"Folders of the Station Archive", "Folders of the Station Archive"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shown);
    Rows rows;
    Seen seen;
    s16 needed = 0;
    Step([&](QX_WINDOW *w) {
      seen = Look(w);
      QX_GDI *g = QX_WIND_GET_GDI(w);
      // The title is measured in the program's first font and size, on the chooser's own drawing
      // context, so the check follows the fonts in use instead of a fixed width.
      GDI_SET_TEXT_SPECS(g, ap.fontNames[0], 1, ap.fontSizes[0]);
      Str255 shown;
      STR_SLOT_COPYC(shown, sizeof shown, c.shown);
      needed = GDI_GET_TEXT_WIDTH(g, shown);
      Key(kQX_KEY_ESCAPE);
    });
    Str255 title;
    if (c.title) STR_SLOT_COPYC(title, sizeof title, c.title);
    QX_STDDLG_ASK_LIST_ITEM(c.title ? title : nullptr, nullptr, 4, &rows, Rows::Draw);
    // If the step never ran, needed would still be 0 and the width check would prove nothing.
    ASSERT_GT(needed, 0);
    // The 96 pixels beyond the text are the room for the buttons beside it.
    EXPECT_GE(seen.content.right - seen.content.left, needed + 96);
  }
}

TEST_F(Chooser, ItOpensNextToTheMouseAndStaysOnTheScreen) {
  // The window goes 20 left of the mouse and 50 above it, but not nearer to the screen's edge than
  // 20 and 50. The mouse at v 10, h 10 gives left 20 and top 50; v 300, h 400 gives left 380 and
  // top 250. From v 760, h 1020 it would start at left 1000, top 710 and run off the screen, so it
  // has to move back.
  const struct {
    Point mouse;
    bool atMouse;
  } cases[] = {{{10, 10}, true}, {{300, 400}, true}, {{760, 1020}, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mouse.h);
    // The mouse is moved before the call, because the chooser takes its place from it when it
    // opens.
    WM_INJECT_MOUSE_MOVE(c.mouse);
    Rows rows;
    Seen seen;
    Rect frame{};
    Step([&](QX_WINDOW *w) {
      seen = Look(w);
      // A Rect serves here to carry the four frame widths, in its order top, left, bottom, right.
      frame = Rect{s16(w->view->frameTop), s16(w->view->frameLeft), s16(w->view->frameBottom),
                   s16(w->view->frameRight)};
      Key(kQX_KEY_ESCAPE);
    });
    QX_STDDLG_ASK_LIST_ITEM(nullptr, nullptr, 8, &rows, Rows::Draw);
    if (c.atMouse) {
      EXPECT_EQ(seen.topLeft.h, std::max<s16>(s16(c.mouse.h - 20), 20));
      EXPECT_EQ(seen.topLeft.v, std::max<s16>(s16(c.mouse.v - 50), 50));
    }
    // The right and bottom edges count with the frame and the margins, against a screen of 1024 by
    // 768.
    EXPECT_LE(seen.topLeft.h + seen.list.right + frame.right + 20, 1024);
    EXPECT_LE(seen.topLeft.v + seen.list.bottom + frame.bottom + 3, 768);
  }
}

// The colon at the end makes the difference: "Fonts:" is a heading, "Fonts" is the window's title.
// The run without a title gives the place of the list to compare with.
TEST_F(Chooser, AHeadingTitleSitsAboveTheListAnyOtherTitleNamesTheWindow) {
  Rows rows;
  Seen plain, heading, named;
  Step([&](QX_WINDOW *w) {
    plain = Look(w);
    Key(kQX_KEY_ESCAPE);
  });
  QX_STDDLG_ASK_LIST_ITEM(nullptr, nullptr, 4, &rows, Rows::Draw);
  Step([&](QX_WINDOW *w) {
    heading = Look(w);
    Key(kQX_KEY_ESCAPE);
  });
  QX_STDDLG_ASK_LIST_ITEM(QXP("Fonts:"), nullptr, 4, &rows, Rows::Draw);
  Step([&](QX_WINDOW *w) {
    named = Look(w);
    Key(kQX_KEY_ESCAPE);
  });
  QX_STDDLG_ASK_LIST_ITEM(QXP("Fonts"), nullptr, 4, &rows, Rows::Draw);

  // The list moves down by one line of the first font plus 6 pixels to make room for the heading.
  EXPECT_EQ(heading.list.top, plain.list.top + ap.fontSizes[0] + 6);
  EXPECT_EQ(heading.title[0], 0) << "the heading is drawn, not the window title";
  EXPECT_EQ(named.list.top, plain.list.top);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(named.title + 1), named.title[0]), "Fonts");
}

TEST_F(Chooser, KeysChooseOrCancel) {
  // The caller's row 5 is selected at the start. Down and Return give 6, Enter alone gives 5. Two
  // Downs move the selection to 7, but Escape leaves the caller's 5.
  const struct {
    std::vector<u16> keys;
    u8 answer;
    u16 row;
  } cases[] = {
      {{kDown, kQX_KEY_RETURN}, 1, 6},
      {{kQX_KEY_ENTER}, 1, 5},
      {{kDown, kDown, kQX_KEY_ESCAPE}, 0, 5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.keys.size());
    Rows rows;
    Step([&](QX_WINDOW *) {
      for (u16 k : c.keys) Key(k);
    });
    u16 row = 5;
    EXPECT_EQ(QX_STDDLG_ASK_LIST_ITEM(nullptr, &row, 10, &rows, Rows::Draw), c.answer);
    EXPECT_EQ(row, c.row) << "a cancel leaves the caller's row";
    EXPECT_EQ(gWINDLIST, nullptr) << "the chooser is gone";
  }
}

TEST_F(Chooser, AStartRowPastTheEndStartsAtTheTop) {
  Rows rows;
  Step([&](QX_WINDOW *) { Key(kQX_KEY_RETURN); });
  // Four rows are numbered 0 to 3, so 12 names none of them. It counts as row 0, which Return then
  // chooses, and not as the last row.
  u16 row = 12;
  EXPECT_EQ(QX_STDDLG_ASK_LIST_ITEM(nullptr, &row, 4, &rows, Rows::Draw), 1);
  EXPECT_EQ(row, 0);
}

TEST_F(Chooser, ADoubleClickChoosesTheRow) {
  Rows rows;
  Step([&](QX_WINDOW *w) {
    auto *list = static_cast<QX_STDDLG_LIST *>(w->hookData);
    // The cell of row 2, the third one, since rows count from 0. It is taken from the live list,
    // so the click hits whatever the row height is.
    const Rect cell = N_RV_GETITEMRECT(&list->rv, 1, 0, 0, 2);
    const Point p = Screen(w, s16((cell.top + cell.bottom) / 2), s16(cell.left + 10));
    WM_INJECT_CLICK(p);
    // The second click has the same place and follows at once, which makes the pair a double
    // click.
    WM_INJECT_CLICK(p);
  });
  u16 row = 0;
  EXPECT_EQ(QX_STDDLG_ASK_LIST_ITEM(nullptr, &row, 6, &rows, Rows::Draw), 1);
  EXPECT_EQ(row, 2);
}

TEST_F(Chooser, TheCloseBoxOrAClickIntoAnotherWindowCancels) {
  gui_test::HookLog log;
  QX_WINDOW *doc = MakeWindow(kQX_VIEW_KIND_DOCUMENT, &log);
  QX_VIEW_SET_POS_EXTENDED(doc->view, 600, 400, 1);  // away from the chooser at the mouse
  QX_WIND_SHOW(doc);
  // With the mouse here the chooser opens at left 20, top 50, far from the document window, so the
  // outside click cannot land on the chooser.
  WM_INJECT_MOUSE_MOVE(Point{10, 10});
  // The same document window serves both rounds, so a click on it must cancel the chooser without
  // closing the document.
  for (bool outside : {false, true}) {
    SCOPED_TRACE(outside);
    Rows rows;
    Step([&](QX_WINDOW *w) {
      if (outside)
        WM_INJECT_CLICK(Screen(doc, 20, 20));
      else
        ViewMessage(w, kQX_VIEW_MSG_CLOSE_BOX);
    });
    u16 row = 3;
    EXPECT_EQ(QX_STDDLG_ASK_LIST_ITEM(nullptr, &row, 6, &rows, Rows::Draw), 0);
    EXPECT_EQ(row, 3);
  }
}

TEST_F(Chooser, NoRowsNoDialog) {
  Rows rows;
  bool shown = false;
  // This step is here to notice a dialog that should not open. It stays queued when the test goes
  // well and has to be removed at the end.
  Step([&](QX_WINDOW *) { shown = true; });
  u16 row = 4;
  EXPECT_EQ(QX_STDDLG_ASK_LIST_ITEM(nullptr, &row, 0, &rows, Rows::Draw), 0);
  EXPECT_EQ(row, 4);
  EXPECT_FALSE(shown);
  EXPECT_EQ(gWINDLIST, nullptr);
  steps_.clear();  // never shown
}

TEST_F(Chooser, WithoutItsDialogTheChooserAnswersNothingChosen) {
  // Closing the resource file takes the chooser's dialog away. The file number is set to -1 with
  // it, so it no longer stands for an open file.
  CloseResFile(res_);
  res_ = -1;
  Rows rows;
  bool shown = false;
  Step([&](QX_WINDOW *) { shown = true; });
  u16 row = 2;
  // The answer is the same as for a cancel: 0, with the caller's row untouched.
  EXPECT_EQ(QX_STDDLG_ASK_LIST_ITEM(nullptr, &row, 5, &rows, Rows::Draw), 0);
  EXPECT_EQ(row, 2);
  EXPECT_FALSE(shown);
  EXPECT_EQ(gWINDLIST, nullptr) << "the window without its list is refused";
  steps_.clear();  // never shown
}

TEST_F(Chooser, TheFontPickerListsEveryFontAndAnswersTheChosenOne) {
  // Sorted: Chicago, Geneva, Monaco, then the built-in face.
  const struct {
    const char *current;
    std::vector<u16> keys;
    const char *chosen;
  } cases[] = {
      {"Geneva", {kDown, kQX_KEY_RETURN}, "Monaco"},
      {"", {kQX_KEY_RETURN}, "Chicago"},
      {"Unknown", {kDown, kQX_KEY_ENTER}, "Geneva"},
      {"Geneva", {kQX_KEY_ESCAPE}, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.current);
    u32 rowsShown = 0;
    Step([&](QX_WINDOW *w) {
      // The row count is read while the chooser is up and must equal the number of fonts, so none
      // is left out.
      rowsShown = static_cast<QX_STDDLG_LIST *>(w->hookData)->count;
      for (u16 k : c.keys) Key(k);
    });
    QX_FONT_ENTRY *entry = QX_FONTS_SELECT(QXP(c.current).b);
    EXPECT_EQ(rowsShown, gFONT_COUNT);
    if (!c.chosen) {
      EXPECT_EQ(entry, nullptr);
      // A cancelled picker has no entry, so the name check below must be skipped.
      continue;
    }
    ASSERT_NE(entry, nullptr);
    // The name is a Pascal string: its first byte is the length and the characters start after it.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(entry->name + 1), entry->name[0]), c.chosen);
  }
}

}  // namespace
