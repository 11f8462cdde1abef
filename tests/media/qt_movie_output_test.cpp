// Movie windows and output, headless: the GUI layer's windows stand in as views of the window
// server (headless back end) with a list of elements, installed through QT_SET_WINDOW_PROCS.
// The hidden movie window of set-up, the window of level meters, metering, binding movies to
// windows and elements, refitting and unbinding.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../core/qx_fs_object_fixture.h"
#include "../gui/headless_views.h"
#include "app_resources.h"
#include "media_fixtures.h"
#include "qt_movie.h"
#include "qx_view.h"
#include "res.h"
#include "wm.h"

// The least window and element of the framework, as these tests need them.
struct QX_ELEMENT {
  // A back pointer only; the window owns its elements, not the other way round.
  QX_WINDOW *window = nullptr;
  u16 index = 0;
  Rect bounds{}, erase{}, focus{};
  u8 visible = 1;
  QX_ELEMENT_HOOK hook = nullptr;
  void *hookData = nullptr;
  // Starts with all bits set, so a meter that reads 0 later must have been written to.
  u32 value = 0xFFFFFFFFu;
  bool meter = false;
};
// Holds its elements through unique_ptr, so an element's address stays valid when the list grows.
// The view is not freed by a destructor; wind_kill does that.
struct QX_WINDOW {
  QX_VIEW *view = nullptr;
  QX_WINDOW_HOOK hook = nullptr;
  void *hookData = nullptr;
  u32 flags = 0;
  std::string menuName;
  std::vector<std::unique_ptr<QX_ELEMENT>> elements;
};

namespace {

namespace fsys = std::filesystem;
using fsobj_test::DrainMessages;

// The windows now alive, added by wind_new and removed by wind_kill. Tests compare its size to see
// windows come and go.
std::vector<QX_WINDOW *> gWindows;

s32 view_hook(QX_VIEW *, s16, void *, void *) { return 0; }

QX_WINDOW *wind_new(s16 res, s32 kind, QX_WINDOW_HOOK hook, void *data) {
  auto *w = new QX_WINDOW;
  w->view = QX_VIEW_NEW(res, u32(kind), view_hook, w);
  // A failed view leaves no trace: the window is freed before it enters the list, and the caller
  // gets null.
  if (!w->view) {
    delete w;
    return nullptr;
  }
  w->hook = hook;
  w->hookData = data;
  gWindows.push_back(w);
  return w;
}
void wind_kill(QX_WINDOW *w) {
  auto it = std::find(gWindows.begin(), gWindows.end(), w);
  // A window that is not in the list is ignored, so killing it a second time does no harm.
  if (it == gWindows.end()) return;
  // Taken off the list before any hook runs, so a hook that asks to kill the same window again
  // finds nothing. The elements hear of it first, then the window, and the view goes last because
  // the hooks may still use it.
  gWindows.erase(it);
  for (auto &e : w->elements)
    if (e->hook) e->hook(e.get(), kQT_ELEM_MSG_DISPOSE, 0, nullptr, e->hookData);
  if (w->hook) w->hook(w, kQT_WIND_MSG_CLOSED, 0, 0, nullptr, nullptr, w->hookData);
  QX_VIEW_KILL(w->view);
  delete w;
}
s32 std_event(QX_WINDOW *, s16, s16, s16, QX_ELEMENT *, void *) { return 0; }
QX_VIEW *get_view(QX_WINDOW *w) { return w->view; }
u32 get_flags(QX_WINDOW *w) { return w->flags; }
// A Pascal string: byte 0 is the length and the text starts at byte 1.
void set_menu_name(QX_WINDOW *w, ConstStringPtr n) { w->menuName.assign(reinterpret_cast<const char *>(n + 1), n[0]); }
void show(QX_WINDOW *w) { QX_VIEW_SHOW(w->view); }
// Returns null for an index that no element has; the movie layer meets this when it is given index
// 9 below.
QX_ELEMENT *find(QX_WINDOW *w, u16 index) {
  for (auto &e : w->elements)
    if (e->index == index) return e.get();
  return nullptr;
}
void get_pos(QX_ELEMENT *e, Rect *r) { *r = e->bounds; }
u8 get_vis(QX_ELEMENT *e) { return e->visible; }
void set_hook(QX_ELEMENT *e, QX_ELEMENT_HOOK h) {
  // Setting the same hook again keeps its data. A different hook starts with none, since the old
  // data belonged to the old hook.
  if (e->hook == h) return;
  e->hook = h;
  e->hookData = nullptr;
}
QX_WINDOW *get_window(QX_ELEMENT *e) { return e->window; }
void set_rects(QX_ELEMENT *e, const Rect *erase, const Rect *focus) {
  e->erase = *erase;
  e->focus = *focus;
}
// The pointer returned stays good until the window is killed, however many elements are added
// after it.
QX_ELEMENT *add(QX_WINDOW *w, u16 index, const Rect &r) {
  auto e = std::make_unique<QX_ELEMENT>();
  e->window = w;
  e->index = index;
  e->bounds = r;
  w->elements.push_back(std::move(e));
  return w->elements.back().get();
}
bool add_meter(QX_WINDOW *w, u16 index, const Rect *r) {
  add(w, index, *r)->meter = true;
  return true;
}
// An unknown index is silently ignored.
void set_u32(QX_WINDOW *w, u16 index, u32 v) {
  if (QX_ELEMENT *e = find(w, index)) e->value = v;
}

const QT_WINDOW_PROCS kPROCS = {
    .newWindow = wind_new,
    .killWindow = wind_kill,
    .standardEvent = std_event,
    .viewOf = get_view,
    .flagsOf = get_flags,
    .setMenuName = set_menu_name,
    .showWindow = show,
    .elementAt = find,
    .elementBounds = get_pos,
    .elementVisible = get_vis,
    .setElementHook = set_hook,
    .elementWindow = get_window,
    .setElementRects = set_rects,
    .addLevelMeter = add_meter,
    .setElementValue = set_u32,
};

// Whole numbers in 16.16 fixed point: 640 becomes 0x02800000.
Fixed fx(int v) { return Fixed(v << 16); }

class QtMovieOutput : public fsobj_test::FsObjTest {
 protected:
  s16 resources = 0;

  void SetUp() override {
    FsObjTest::SetUp();
    // Views, resources and window procedures all have to be ready before QT_INIT, which makes the
    // hidden movie window through wind_new and so needs a working view layer.
    gui_test::StartHeadlessViews(Rect{0, 0, 768, 1024});
    resources = vexa_test::OpenAppResources();
    ASSERT_GT(resources, 0);
    _QT_TEST_RESET();
    QT_SET_WINDOW_PROCS(&kPROCS);
    QT_INIT();
    ASSERT_TRUE(gQTVARS.started);
  }
  void TearDown() override {
    // The movie layer stops first and destroys its own window through the procedures. The loop
    // then kills what a test left open, before the headless views stop, because wind_kill still
    // uses them.
    _QT_KILL(&gQTVARS);
    while (!gWindows.empty()) wind_kill(gWindows.back());
    _QT_TEST_RESET();
    // Runs even when SetUp stopped at a failed assertion, so the resource file is closed only if
    // it was opened.
    if (resources > 0) CloseResFile(resources);
    gui_test::StopHeadlessViews();
    FsObjTest::TearDown();
  }
  // A movie in memory with a track of each media type given; video tracks are 640 x 480.
  QT_MOVIE *WithTracks(const std::vector<OSType> &types) {
    // Only the name is needed; no file is written here, and the tracks get no samples.
    FT_SPEC f = Item(base, "tracks.mov");
    QT_MOVIE *m = QT_MOVIE_NEW(&f, 0);
    for (OSType t : types) {
      const bool video = t == VideoMediaType;
      NewTrackMedia(NewMovieTrack(m->movie, video ? fx(640) : 0, video ? fx(480) : 0, 0), t, 600, nullptr, 0);
    }
    return m;
  }
};

TEST_F(QtMovieOutput, SetUpMakesTheHiddenMovieWindowOnceAndExitDestroysIt) {
  ASSERT_NE(gQTMOVIEWIND, nullptr);
  QT_INIT();
  EXPECT_EQ(gWindows.size(), 1u) << "a second start makes no second window";
  QX_WINDOW *w = gQTMOVIEWIND;
  EXPECT_EQ(w->hook, _QT_MOVIE_WINDOW_HOOK);
  EXPECT_EQ(w->view->dialogId, kQT_MOVIE_WINDOW_RES);
  EXPECT_TRUE(w->view->kind & kQX_VIEW_KIND_CLOSE);
  EXPECT_TRUE(w->view->kind & kQX_VIEW_KIND_PALETTE);
  EXPECT_TRUE(w->view->kind & kQX_VIEW_KIND_UTILITY_FRAME);
  ASSERT_NE(w->view->window, nullptr) << "a window of the window server";
  EXPECT_FALSE(QX_VIEW_IS_VISIBLE(w->view)) << "never shown";
  // TearDown calls this again afterwards, so stopping has to tolerate a layer that is already
  // stopped.
  _QT_KILL(&gQTVARS);
  EXPECT_EQ(gQTMOVIEWIND, nullptr);
  EXPECT_TRUE(gWindows.empty());
}

TEST_F(QtMovieOutput, AMovieWindowClosesItselfAndDisposesTheMovieItOwns) {
  for (u32 flags : {u32(0), u32(kQT_MOVIE_OPEN_WINDOW_OWNS)}) {
    SCOPED_TRACE(flags);
    QT_MOVIE *m = WithTracks({VideoMediaType});
    // Set directly on the movie, so both passes use the same kind of movie and differ only in who
    // owns it.
    m->openFlags = flags;
    QX_WINDOW *w = wind_new(kQT_MOVIE_WINDOW_RES, kQT_MOVIE_WINDOW_KIND, _QT_MOVIE_WINDOW_HOOK, m);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QT_MOVIE_SET_OUTPUT(m, w, 0));
    // The close message goes straight to the hook. It has to destroy the window itself, as nothing
    // else here calls wind_kill.
    EXPECT_EQ(_QT_MOVIE_WINDOW_HOOK(w, kQT_WIND_MSG_CLOSE, 0, 0, nullptr, nullptr, m), 0);
    EXPECT_EQ(std::count(gWindows.begin(), gWindows.end(), w), 0) << "the close destroyed the window";
    // With the owning flag m now points to a movie already gone, so disposing of it here would
    // free it twice.
    if (flags) continue;  // the window disposed of its movie
    QT_MOVIE_DISPOSE(&m);
  }
}

TEST_F(QtMovieOutput, TheMeterWindowHasTwoMetersPerSoundTrackAndFollowsTheLevels) {
  struct Case {
    const char *what;
    std::vector<OSType> tracks;
    u16 meters;
  };
  // Video and time code tracks get no meter, while sound, music and multiplexed MPEG tracks get
  // one each. That gives 2, 1, 2 and 0.
  const Case cases[] = {
      {"two sound tracks", {VideoMediaType, SoundMediaType, TimeCodeMediaType, SoundMediaType}, 2},
      {"a multiplexed MPEG track", {MPEGMediaType}, 1},
      {"music and sound", {MusicMediaType, SoundMediaType}, 2},
      {"no sound", {VideoMediaType, TimeCodeMediaType}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    QT_MOVIE *m = WithTracks(c.tracks);
    const size_t before = gWindows.size();
    // Metering by itself fills in the meters and opens no window; the window is a separate step.
    _QT_MOVIE_LEVEL_METERING_ON(m);
    _QT_MOVIE_OPEN_METER_WINDOW(m);
    ASSERT_EQ(m->meterCount, c.meters);
    for (u16 k = 0; k < c.meters; ++k) {
      // The ids count the metered tracks and not all tracks: in the first case the sound tracks
      // are second and fourth, yet their ids follow one another.
      EXPECT_EQ(m->meters[k].trackID, 0x20001u + k);
      Boolean on = false;
      MediaGetSoundLevelMeteringEnabled(m->meters[k].handler, &on);
      EXPECT_TRUE(on);
    }
    if (!c.meters) {
      EXPECT_EQ(m->meterWindow, nullptr) << "no meter window without a metered track";
      EXPECT_EQ(gWindows.size(), before);
      QT_MOVIE_DISPOSE(&m);
      continue;
    }
    QX_WINDOW *w = m->meterWindow;
    ASSERT_NE(w, nullptr);
    u16 width = 0, height = 0;
    QX_VIEW_GET_SIZE(w->view, &width, &height);
    // Each metered track takes 20 across, two bars of 10. Bar i runs from 2 + 10(i - 1) to 8 +
    // 10(i - 1), so with two tracks the window is 40 wide and the fourth bar spans 32 to 38,
    // leaving a margin of 2.
    EXPECT_EQ(width, 20 * c.meters);
    EXPECT_EQ(w->menuName, "-") << "kept out of the Window menu";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(w->view->title + 1), w->view->title[0]), "VU");
    EXPECT_TRUE(QX_VIEW_IS_VISIBLE(w->view));
    ASSERT_EQ(w->elements.size(), 2u * c.meters);
    for (u16 i = 1; i <= 2 * c.meters; ++i) {
      QX_ELEMENT *e = find(w, i);
      ASSERT_NE(e, nullptr);
      EXPECT_TRUE(e->meter);
      EXPECT_EQ(e->bounds.left, 2 + 10 * (i - 1));
      EXPECT_EQ(e->bounds.right, 8 + 10 * (i - 1));
      EXPECT_EQ(e->bounds.top, 2);
      EXPECT_EQ(e->bounds.bottom, height - 2);
    }
    // The idle message is sent by hand, since no event loop runs here. The values started with all
    // bits set, so 0 shows that the hook wrote each one.
    EXPECT_EQ(_QT_MOVIE_WINDOW_VUHOOK(w, kQT_WIND_MSG_IDLE, 0, 0, nullptr, nullptr, m), 0);
    for (auto &e : w->elements) EXPECT_EQ(e->value, 0u) << "silence: nothing plays here";
    QT_MOVIE_DISPOSE(&m);
    EXPECT_EQ(gWindows.size(), before) << "closing the movie destroys its meter window";
  }
}

TEST_F(QtMovieOutput, MeteringOnlyWithTheFlagsThatAskForIt) {
  MOVIES_NEED_TOOLS();
  const fsys::path src = base / "clip.mov";
  ASSERT_TRUE(movies_test::run_tool(
      "ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi", "-i",
                 media_test::audio_source(48000), "-t", "0.2", "-pix_fmt", "yuv420p", "-c:v", "dvvideo", "-c:a",
                 "pcm_s16be", "-ac", "2", "-ar", "48000", "-f", "mov", "-y", src.string()}));
  struct Case {
    u32 flags;
    u16 meters;
    bool window;
  };
  // Asking for the window alone turns metering on as well, so the last case has a meter without
  // the metering flag.
  const Case cases[] = {
      {.flags = 0, .meters = 0, .window = false},
      {.flags = kQT_MOVIE_OPEN_METERING, .meters = 1, .window = false},
      {.flags = kQT_MOVIE_OPEN_VU_WINDOW, .meters = 1, .window = true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.flags);
    FT_SPEC s = Spec(src);
    QT_MOVIE *m = QT_MOVIE_OPEN(&s, kQT_MOVIE_OPEN_INACTIVE | kQT_MOVIE_OPEN_RESOLVE | c.flags);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->meterCount, c.meters);
    EXPECT_EQ(m->meterWindow != nullptr, c.window);
    if (c.meters) {
      LevelMeterInfo info{};
      ASSERT_EQ(MediaGetSoundLevelMeterInfo(m->meters[0].handler, &info), noErr);
      // The clip is made in stereo by "-ac 2". One sound track counts as one meter, whose handler
      // reports both channels.
      EXPECT_EQ(info.numChannels, 2);
    }
    QT_MOVIE_DISPOSE(&m);
  }
}

TEST_F(QtMovieOutput, BindingFitsTheMovieIntoItsElementAndUnbindingForgetsIt) {
  // Made without a movie as hook data, so the window owns neither of the movies bound to it below.
  QX_WINDOW *w = wind_new(kQT_MOVIE_WINDOW_RES, kQT_MOVIE_WINDOW_KIND, _QT_MOVIE_WINDOW_HOOK, nullptr);
  ASSERT_NE(w, nullptr);
  QX_ELEMENT *wide = add(w, 1, Rect{10, 10, 190, 330});  // 16:9, 320 x 180
  QT_MOVIE *a = WithTracks({VideoMediaType}), *b = WithTracks({VideoMediaType});

  ASSERT_TRUE(QT_MOVIE_SET_OUTPUT(a, w, 1));
  EXPECT_EQ(wide->hook, _QT_MOVIE_ELEMENT_HOOK);
  EXPECT_EQ(a->outputElement, wide);
  EXPECT_TRUE(GetMovieActive(a->movie));
  // The element is 320 x 180. A 640 x 480 movie scaled to height 180 is 240 wide, which leaves 80,
  // or 40 on each side: left 50, right 290.
  const Rect boxed = a->requested.rect;
  EXPECT_EQ(boxed.top, 10);
  EXPECT_EQ(boxed.bottom, 190);
  EXPECT_EQ(boxed.right - boxed.left, 240) << "4:3 in 16:9: bars left and right";
  EXPECT_EQ(boxed.left - 10, 330 - boxed.right) << "centred";
  void *port = nullptr;
  GetMovieGWorld(a->movie, &port, nullptr);
  EXPECT_EQ(port, static_cast<void *>(WM_GET_PORT(w->view->window))) << "drawn into the window's port";

  // Cleared as a marker: binding again to the same place must return early, and a refit would
  // overwrite the zeros.
  a->requested.rect = Rect{};
  ASSERT_TRUE(QT_MOVIE_SET_OUTPUT(a, w, 1));
  EXPECT_TRUE(a->requested.rect.right == 0 && a->requested.rect.bottom == 0) << "the same binding changes nothing";

  // An element can show more than one movie, so b joins a here and does not replace it.
  ASSERT_TRUE(QT_MOVIE_SET_OUTPUT(b, w, 1));
  EXPECT_EQ(_QT_MOVIE_BOUND_COUNT(wide), 2u);
  wide->bounds = Rect{0, 0, 300, 400};
  EXPECT_EQ(wide->hook(wide, kQT_ELEM_MSG_RECT_CHANGED, 0, nullptr, wide->hookData), 0);
  EXPECT_EQ(b->requested.rect.bottom - b->requested.rect.top, 300) << "refitted";
  EXPECT_EQ(wide->focus.left, -2) << "the focus ring outside the bounds";
  // A Point holds the vertical value first, so the second one lies at 400 down, below the bottom
  // edge at 300.
  Point in{5, 5}, out{400, 5};
  EXPECT_EQ(wide->hook(wide, kQT_ELEM_MSG_HIT_TEST, 0, &in, nullptr), 1);
  EXPECT_EQ(wide->hook(wide, kQT_ELEM_MSG_HIT_TEST, 0, &out, nullptr), 0);
  EXPECT_EQ(wide->hook(wide, kQT_ELEM_MSG_DRAW, 0, nullptr, nullptr), 0);

  // Only the message is sent; the element itself stays in the window until wind_kill. Both movies
  // have to let go of it on the message alone.
  EXPECT_EQ(wide->hook(wide, kQT_ELEM_MSG_DISPOSE, 0, nullptr, nullptr), 0);
  EXPECT_EQ(_QT_MOVIE_BOUND_COUNT(nullptr), 0u) << "disposing of the element unbinds both";
  for (QT_MOVIE *m : {a, b}) {
    EXPECT_EQ(m->outputWindow, nullptr);
    EXPECT_EQ(m->requested.rect.bottom, 1);
    EXPECT_FALSE(GetMovieActive(m->movie));
    EXPECT_NE(m->movie, nullptr) << "the movies stay open";
  }

  // A hidden pane page shows nothing; an index that names no element means the content.
  w->flags = kQT_WIND_FLAG_PAGE_HIDDEN;
  // Binding still succeeds while the page is hidden. The movie just gets a rectangle whose right
  // edge is 1 in place of a fitted one.
  ASSERT_TRUE(QT_MOVIE_SET_OUTPUT(a, w, 0));
  EXPECT_EQ(a->requested.rect.right, 1);
  w->flags = 0;
  // No element has index 9, so the lookup returns null and the binding falls back to index 0, the
  // window's content.
  ASSERT_TRUE(QT_MOVIE_SET_OUTPUT(b, w, 9));
  EXPECT_EQ(b->outputElementIndex, 0);
  u16 cw = 0, ch = 0;
  QX_VIEW_GET_SIZE(w->view, &cw, &ch);
  // The 4:3 movie is limited by the content's height or by three quarters of its width, whichever
  // is less. A content of 400 x 200 would give min(200, 300) = 200.
  EXPECT_EQ(b->requested.rect.bottom - b->requested.rect.top, std::min<int>(ch, cw * 3 / 4));

  QT_MOVIE_DISPOSE(&a);
  QT_MOVIE_DISPOSE(&b);
  EXPECT_FALSE(QT_MOVIE_SET_OUTPUT(nullptr, w, 0));
  // Killed after both movies are disposed of, so no movie is still bound when the window's hook
  // hears of the close.
  wind_kill(w);
}

}  // namespace
