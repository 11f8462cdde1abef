// The container repair scan's progress window on an X server of the test's own: the scan holds
// the main thread and runs no event loop, yet its window, its caption and its bar reach the
// screen while it runs, read back from the X server in the middle of the scan.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "../widgets/dialog_fixture.h"
#include "wait.h"
#include "zeb_common.h"
#include "zeb_container.h"
#include "zeb_disk.h"
#include "zeb_index.h"
#include "zeb_jobs.h"
#include "zeb_settings_dialogs.h"
#include "zeb_tables.h"

// Xlib's macros would break the test framework's headers: included last.
#include "../widgets/x11_screen.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 kClips = FOURCC("Clip");
constexpr u32 kPicture = 1;
constexpr u32 kRecords = 40;
constexpr u32 kLost = 20;                  // the record whose entry the scan must search for
constexpr u32 kEarly = 10, kLate = 30;     // the steps at which the screen is looked at
constexpr s16 kBar = 1, kCaptionBox = 2;   // the progress window's items
constexpr int kWidth = 360, kHeight = 70;  // its content, as its dialog resource gives it

// What the screen showed of the progress window at one step.
struct Look {
  bool mapped = false;
  int captionEnd = -1;  // the last column of the caption's ink, from the box's left
  int barFill = -1;     // columns of the bar drawn in its filled colour
  int barWant = 0;      // what done of total fills
};

// The progress window as the X server shows it: its caption's ink and its bar's fill.
class ProgressWatch {
 public:
  Display *peer = nullptr;
  QX_WINDOW *window = nullptr;
  std::vector<Look> looks;

  // Looks at the screen until it shows the bar at done of total (30 s at most).
  void LookAt(u32 done, u32 total) {
    Rect bar{}, box{};
    QX_ELEMENT_GETPOS(window, kBar, &bar);
    QX_ELEMENT_GETPOS(window, kCaptionBox, &box);
    const int width = bar.right - bar.left - 2;  // inside its frame
    const int want = int(width * done / total);
    Look look;
    vexa_test::WaitFor(
        "the bar at its step",
        [&] {
          look = Read(bar, box);
          return look.mapped && std::abs(look.barFill - want) <= 3;
        },
        vexa_test::NoPump, std::chrono::seconds(30));
    look.barWant = want;
    looks.push_back(look);
  }

 private:
  Look Read(const Rect &bar, const Rect &box) const {
    Look look;
    const Window w = vexa_test::ViewableOfSize(peer, kWidth, kHeight);
    if (!w) return look;
    vexa_test::IgnoreXErrors quiet(peer);
    XImage *img = XGetImage(peer, w, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (!img) return look;
    look.mapped = true;
    auto at = [img](int h, int v) { return XGetPixel(img, h, v) & 0xFFFFFF; };
    // The caption: its black ink above the box's line.
    auto ink = [](unsigned long p) { return (p >> 16 & 0xFF) < 0x30 && (p >> 8 & 0xFF) < 0x30 && (p & 0xFF) < 0x30; };
    for (int h = box.left; h < box.right; ++h)
      for (int v = 0; v < box.top; ++v)
        if (ink(at(h, v))) look.captionEnd = h - box.left;
    // The bar: its filled colour is the one at its inner left end.
    const int row = (bar.top + bar.bottom) / 2;
    const unsigned long filled = at(bar.left + 1, row);
    look.barFill = 0;
    for (int h = bar.left + 1; h < bar.right - 1; ++h) look.barFill += at(h, row) == filled;
    XDestroyImage(img);
    return look;
  }
};
ProgressWatch gWatch;
ZEB_UI_PROCS gReal{};

class ScanOnX : public widgets_test::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    std::string why;
    ASSERT_TRUE(screen_.Open(&why)) << why;
    gWatch.peer = XOpenDisplay(screen_.server().display().c_str());
    ASSERT_NE(gWatch.peer, nullptr);
    ZEB_SETTINGS_DIALOGS_INSTALL();
    fs::create_directories(data_ / "Main");
    FT_SPEC spec;
    ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH((data_ / "Main").c_str(), &spec));
    base_ = ZEB_BASE_OPEN(&spec, nullptr, QXP("Main"), 1, false);
    ASSERT_NE(base_, nullptr);
  }
  void TearDown() override {
    ZEB_UI_SET_PROCS(nullptr);
    if (base_) ZEB_BASE_CLOSE(&base_);
    if (gWatch.peer) XCloseDisplay(gWatch.peer);
    gWatch = ProgressWatch{};
    DialogTest::TearDown();
  }
  // A table of pictures: every record holds one, and one record's value points at another's
  // entry, so that the scan searches for its own.
  ZEB_TABLE *MakeTable() {
    EXPECT_TRUE(ZEB_BASE_TABLE_CREATE_BEGIN(base_, QXP("Clips"), kClips));
    EXPECT_TRUE(ZEB_BASE_TABLE_CREATE_FIELD(base_, kClips, kPicture, QXP("Picture"), kZEB_TYPE_CONTAINER, 0,
                                            kZEB_FIELD_CONTAINER));
    EXPECT_TRUE(ZEB_BASE_TABLE_CREATE_END(base_, kClips));
    ZEB_TABLE *t = _ZEB_BASE_TABLE_FIND(base_, kClips);
    const ZEB_FIELD *f = _ZEB_BASE_FIELD_FIND(&t->desc, kPicture);
    std::vector<u8> block(size_t(t->desc.recordSize) * kRecords, 0);
    for (u32 k = 0; k < kRecords; ++k) block[k * t->desc.recordSize + kZEB_RECORD_HEAD_SIZE] = kZEB_VALUE_SET;
    ZEB_JOB *j = _ZEB_JOB_CREATE(base_, kClips, kZEB_JOB_INSERT);
    j->raw = 1;
    j->records = block.data();
    j->recordCount = kRecords;
    EXPECT_EQ(_ZEB_JOB_EXECUTE_SYNC(j), 1);
    for (u32 k = 0; k < kRecords; ++k) {
      const u32 id = zeb_get_u32(&block[k * t->desc.recordSize]);
      u8 value[kZEB_CONTAINER_SIZE] = {};
      value[kZEB_CONT_NAME] = 3;
      std::memcpy(&value[kZEB_CONT_NAME + 1], "pic", 3);
      std::vector<u8> data(64 + k, u8(k));
      EXPECT_TRUE(_ZEB_CONT_DATA_STORE(t, kPicture, id, value, data.data(), u32(data.size())));
      if (k != kLost) continue;
      const u32 n = _ZEB_IDX_FIND_RECNUM_BY_ID(t->indexes, id);
      std::vector<u8> r(t->desc.recordSize);
      EXPECT_TRUE(_ZEB_DISK_LOAD_RECORD_TO_BUF(t, n, r.data()));
      zeb_put_u64(&r[f->offset + kZEB_CONT_OFFSET], kZEB_FILE_HEADER_SIZE);  // the first record's entry
      u32 at = n;
      EXPECT_TRUE(_ZEB_DISK_SAVE_RECORD(t, r.data(), &at, false));
    }
    return t;
  }

  vexa_test::X11Screen screen_;
  vexa_test::TempDir data_;
  ZEB_BASE *base_ = nullptr;
};

TEST_F(ScanOnX, TheRepairScansWindowShowsItsCaptionAndItsBarAdvancingWhileTheScanHoldsTheMainThread) {
  ZEB_TABLE *t = MakeTable();
  ASSERT_NE(t, nullptr);
  // The installed window procedures, with a look at the screen at two steps of the scan.
  gReal = zeb_ui();
  ASSERT_NE(gReal.progressOpen, nullptr);
  static const ZEB_UI_PROCS watched{
      .alert = nullptr,
      .progressOpen = [](ConstStringPtr title) {
        void *w = gReal.progressOpen(title);
        gWatch.window = static_cast<QX_WINDOW *>(w);
        return w;
      },
      .progressStep = [](void *w, u32 done, u32 total) {
        gReal.progressStep(w, done, total);
        if (done == kEarly || done == kLate) gWatch.LookAt(done, total);
      },
      .progressClose = [](void *w) { gReal.progressClose(w); },
      .progressCaption = [](void *w, ConstStringPtr caption) { gReal.progressCaption(w, caption); },
  };
  ZEB_UI_SET_PROCS(&watched);
  ASSERT_TRUE(ZEB_CONT_FIX(t));
  ASSERT_NE(gWatch.window, nullptr) << "a progress window opened";
  ASSERT_EQ(gWatch.looks.size(), 2u);
  const Look &early = gWatch.looks[0], &late = gWatch.looks[1];
  ASSERT_TRUE(early.mapped) << "the window on the screen while the scan runs";
  EXPECT_GT(early.captionEnd, 40) << "\"Container Scan\" drawn over the box";
  EXPECT_GT(late.captionEnd, early.captionEnd + 40) << "the longer caption of the entry found drawn";
  for (const Look &look : gWatch.looks) EXPECT_NEAR(look.barFill, look.barWant, 3) << "the bar at its step";
  EXPECT_GT(late.barFill, early.barFill + 100) << "the bar advanced on the screen";
  EXPECT_TRUE(vexa_test::X11Screen::Shows([] { return vexa_test::ViewableOfSize(gWatch.peer, kWidth, kHeight) == 0; }))
      << "the window gone once the scan ended";
}

}  // namespace
