// The media-file object itself: which formats it opens, the common reader, the empty object,
// properties, write positions and channel masks, what a writer that wrote nothing leaves
// behind, appending, and a failed last header write reported at the close.
#include "dff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

#include <string>
#include <vector>

#include "def_dataformats.h"
#include "def_fileformats.h"
#include "dff_fixture.h"
#include "fs.h"

namespace {

using dff_test::DffTest;
using dff_test::RecordingHook;
using fsobj_test::DrainMessages;
using fsobj_test::HasMessage;
namespace fs = std::filesystem;

// One frame of sound at 25 frames a second: 48000 / 25 = 1920 sample frames. At two channels of 16
// bits each sample frame takes 4 bytes, so a whole frame is 7680 bytes, the block size the
// full-disk test below writes.
DEF_DATADESCRIPTION stereo_48k() {
  DEF_DATADESCRIPTION d{};
  d.mediaClass = kDEF_CLASS_AUDIO;
  d.dataFormat = kDEF_DF_AUDIO;
  d.sampleRate = DEF_RATE(48000);
  d.channels = 2;
  d.bits = 16;
  d.samplesPerFrame = 1920;
  return d;
}

class Dff : public DffTest {};

TEST_F(Dff, AFormatItDoesNotOpenGivesNullAfterOneCreatedMessage) {
  // 600 equal letters carry no signature, so the PICT answer cannot rest on the file's contents.
  // Detection knowing a format does not mean a reader exists for it, which is why the open below
  // still gives null.
  FT_SPEC spec = File("still.pict", std::string(600, 'p'));
  ASSERT_EQ(DEF_FILEFORMATS_DETECT(&spec, nullptr), FOURCC("PICT"));
  EXPECT_EQ(DFF_OPEN(&spec, 0, RecordingHook, &rec), nullptr);
  EXPECT_EQ(rec.Messages(), (std::vector<s32>{kDFF_MSG_CREATED}));
  EXPECT_EQ(DFF_OPEN(nullptr, 0, RecordingHook, &rec), nullptr);
}

TEST_F(Dff, TheCommonReaderDescribesAWaveFileByItsFormatAlone) {
  FT_SPEC spec = File("take.wav", "RIFF\x24\0\0\0WAVEfmt " + std::string(40, '\0'));
  DFF_FILE *f = DFF_OPEN(&spec, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_NE(f, nullptr);
  DEF_DATADESCRIPTION d{};
  ASSERT_TRUE(DFF_GET_PROPERTY(f, kDFF_PROP_DESC, &d));
  EXPECT_EQ(d.dataFormat, kDEF_FF_WAVE);
  EXPECT_EQ(d.frames, 1u);
  // The description claims one frame, yet reading that frame is refused: for this format the
  // object can be described and closed, but not read through.
  EXPECT_FALSE(DFF_READ_SAMPLES(f, 0, 1, 0, 0, 0));
  EXPECT_TRUE(DFF_CLOSE(&f, kDFF_CLOSE_NOW));
  // Raw message numbers in the order heard. 10 comes twice here but once for the empty object in
  // the next test; 5 is the close.
  EXPECT_EQ(rec.Messages(), (std::vector<s32>{10, 10, 1, 5}));
}

TEST_F(Dff, AnEmptyObjectOpensNothingAndClosesAtOnce) {
  DFF_FILE *f = DFF_NEW_EXT(nullptr, 0, 0, RecordingHook, &rec, 100);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->file, nullptr);
  EXPECT_TRUE(DFF_CLOSE(&f, 0));
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(rec.Messages(), (std::vector<s32>{10, 5}));
  // The first close set the caller's pointer to null, so a repeated close through the same
  // variable is harmless and answers false. A null address is refused in the same way.
  EXPECT_FALSE(DFF_CLOSE(&f, 0)) << "nothing to close";
  EXPECT_FALSE(DFF_CLOSE(nullptr, 0));
}

TEST_F(Dff, PropertiesAreStoredAndAnsweredAsTheirTableSays) {
  DFF_FILE *f = DFF_NEW_EXT(nullptr, 0, 0, nullptr, nullptr, 0);
  ASSERT_NE(f, nullptr);
  const u32 mask = 0x1, prer = 50;
  const u16 upds = 2, tims = kSMPTE_30;
  const u64 maxd = 1000;
  QXT_TIME tc{};
  tc.day = 10;
  struct Case {
    u32 id;
    const void *value;
    bool answer;
  };
  // The answer column is what the setter returns, not whether the value was stored; the checks
  // after the loop tell those apart. Values travel as untyped pointers, so each local above must
  // keep the width of its property. The null prerecord comes last on purpose: the later check for
  // 50 shows that a refused null leaves the earlier value alone.
  const Case cases[] = {
      {kDFF_PROP_CHANNEL_MASK, &mask, true}, {kDFF_PROP_PRERECORD, &prer, true},
      {kDFF_PROP_HEADER_INTERVAL, &upds, true}, {kDFF_PROP_TIMEMODE, &tims, false},
      {kDFF_PROP_MAX_FRAMES, &maxd, false},    {kDFF_PROP_TC_PRESET, &tc, true},
      {FOURCC("what"), &mask, false},           {kDFF_PROP_PRERECORD, nullptr, false},
  };
  for (const Case &c : cases) EXPECT_EQ(DFF_SET_PROPERTY(f, c.id, c.value), c.answer) << bytes::fourcc_text(c.id);
  EXPECT_EQ(f->channelMask, mask);
  EXPECT_EQ(f->prerecord, prer);
  EXPECT_EQ(f->headerInterval, upds);
  EXPECT_EQ(f->timeMode, kSMPTE_30) << "stored although the answer is false";
  EXPECT_EQ(f->frameLimit, maxd) << "stored although the answer is false";
  QXT_TIME back{};
  EXPECT_TRUE(DFF_GET_PROPERTY(f, kDFF_PROP_TC_PRESET, &back));
  EXPECT_EQ(back.day, 10);
  // Setting and getting are separate abilities: the channel mask was accepted above but cannot be
  // read back this way.
  EXPECT_FALSE(DFF_GET_PROPERTY(f, kDFF_PROP_CHANNEL_MASK, &back));
  EXPECT_FALSE(DFF_SET_PROPERTY(nullptr, kDFF_PROP_PRERECORD, &prer));
  DFF_CLOSE(&f, 0);
}

TEST_F(Dff, ControlMovesTheWritePositionAndMasksSkipAudio) {
  FT_SPEC out = Item(base, "pos.aif");
  DFF_FILE *w = DFF_NEW(&out, kDEF_FF_AIFF, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_NE(w, nullptr);
  const DEF_DATADESCRIPTION d = stereo_48k();
  ASSERT_TRUE(DFF_SET_PROPERTY(w, kDFF_PROP_DESC, &d));
  // An AIFF header before the first sample: 12 bytes of FORM, 26 of COMM and 16 of SSND make 54.
  // The 1000 bytes written next therefore end at 1054.
  EXPECT_EQ(w->dataStart, 54u);
  std::string a(1000, 'a'), b(10, 'b');
  ASSERT_TRUE(DFF_WRITE_AUDIO_SAMPLES(w, a.data(), u32(a.size()), 0, nullptr, 0, nullptr));
  EXPECT_EQ(w->dataEnd, 1054u);
  // Going back to 54 and writing 10 bytes leaves the position at 64, inside the old data. Moving
  // to the data end must then give 1054 and not 64, since overwriting does not shorten what was
  // already written.
  ASSERT_TRUE(DFF_CONTROL(w, kDFF_CONTROL_TO_DATA_START, nullptr, nullptr, nullptr));
  ASSERT_TRUE(DFF_WRITE_AUDIO_SAMPLES(w, b.data(), u32(b.size()), 0, nullptr, 0, nullptr));
  ASSERT_TRUE(DFF_CONTROL(w, kDFF_CONTROL_TO_DATA_END, nullptr, nullptr, nullptr));
  EXPECT_EQ(w->writePosition, 1054u);
  EXPECT_TRUE(DFF_CONTROL(w, 99, nullptr, nullptr, nullptr));
  EXPECT_FALSE(DFF_CONTROL(nullptr, 1, nullptr, nullptr, nullptr));

  const u32 mask = 0x1;
  ASSERT_TRUE(DFF_SET_PROPERTY(w, kDFF_PROP_CHANNEL_MASK, &mask));
  // Pending writes have to land before the counter is read, or they could raise it afterwards and
  // look like the skipped block. The second finish below gives a block queued by mistake the time
  // to show up in the count.
  ASSERT_TRUE(QX_FS_FILE_FINISH_IO(w->file));
  const u64 before = w->bytesWritten;
  // The block is for channel bit 0x2 while the mask holds only 0x1, so they share no bit. Skipping
  // counts as success, so a caller need not treat masked channels as errors.
  EXPECT_TRUE(DFF_WRITE_AUDIO_SAMPLES(w, a.data(), u32(a.size()), 0, nullptr, 0x2, nullptr)) << "skipped";
  ASSERT_TRUE(QX_FS_FILE_FINISH_IO(w->file));
  EXPECT_EQ(w->bytesWritten, before) << "a block for another channel writes nothing";
  EXPECT_TRUE(DFF_CLOSE(&w, kDFF_CLOSE_NOW));
  const std::string file = Read("pos.aif");
  ASSERT_EQ(file.size(), 1054u);
  EXPECT_EQ(file.substr(54, 10), b);
  EXPECT_EQ(file.substr(64), std::string(990, 'a'));
}

TEST_F(Dff, AWriterThatWroteNothingRemovesOnlyAFileThatWasEmpty) {
  struct Case {
    const char *what;
    bool exists;
    u32 flags;
    bool kept;
    const char *content;  // what stays
  };
  // What counts is whether the file holds anything once it is open, not whether it existed before:
  // replacing drops the old frames, so that file goes too, and only the appended one stays.
  const Case cases[] = {
      {"new file", false, 0, false, ""},
      {"new file, appending", false, kDFF_OPEN_APPEND, false, ""},
      {"existing file, appending", true, kDFF_OPEN_APPEND, true, "old frames"},
      {"existing file, replaced", true, 0, false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(base / "keep.dv", ec);
    if (c.exists) vexa_test::write_file(base / "keep.dv", "old frames");
    FT_SPEC out = Item(base, "keep.dv");
    // Messages from the previous round would otherwise satisfy the waits below at once.
    rec.heard.clear();
    DFF_FILE *w = DFF_NEW(&out, kDEF_FF_DV, c.flags, RecordingHook, &rec);
    ASSERT_NE(w, nullptr);
    // These flags do not ask for a synchronous open, so the test waits for the open before
    // closing, and for the closed message before looking at the disk.
    ASSERT_TRUE(WaitFor(kDFF_MSG_OPENED));
    ASSERT_TRUE(DFF_CLOSE(&w, 0));
    ASSERT_TRUE(WaitFor(kDFF_MSG_CLOSED));
    EXPECT_EQ(fs::exists(base / "keep.dv"), c.kept);
    if (c.kept) { EXPECT_EQ(Read("keep.dv"), c.content); }
  }
}

TEST_F(Dff, AnAppendingWriterAddsBehindWhatTheFileHeld) {
  vexa_test::write_file(base / "more.dv", "0123456789");
  FT_SPEC out = Item(base, "more.dv");
  DFF_FILE *w = DFF_NEW(&out, kDEF_FF_DV, kDFF_OPEN_APPEND | kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_NE(w, nullptr);
  // Appending starts at the exact byte length, 10, without rounding to a whole frame; the finished
  // file is 10 + 144000 bytes.
  EXPECT_EQ(w->writePosition, 10u);
  std::string frame(144000, 'f');
  ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(w, 0, 1, frame.data(), frame.size(), nullptr, nullptr));
  EXPECT_TRUE(DFF_CLOSE(&w, kDFF_CLOSE_NOW));
  EXPECT_EQ(Read("more.dv"), "0123456789" + frame);
}

// From the close on, every write fails as on a full disk.
std::atomic<bool> gFillUp{false};
// Zero lets an operation through. Only writes fail, and only while the flag is set, so the
// procedure can be installed before the file is created.
int fill_up(u32 op, const char *) { return op == kFS_FAULT_WRITE && gFillUp.load() ? ENOSPC : 0; }

TEST_F(Dff, AFailedLastHeaderWriteEndsTheCloseAsAFailure) {
  FS_SET_FAULT_PROC(fill_up);
  FT_SPEC out = Item(base, "full.aif");
  DFF_FILE *w = DFF_NEW(&out, kDEF_FF_AIFF, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_NE(w, nullptr);
  const DEF_DATADESCRIPTION d = stereo_48k();
  ASSERT_TRUE(DFF_SET_PROPERTY(w, kDFF_PROP_DESC, &d));
  std::string a(7680, 'a');
  ASSERT_TRUE(DFF_WRITE_AUDIO_SAMPLES(w, a.data(), u32(a.size()), 0, nullptr, 0, nullptr));
  // The sound must be in the file before writes start to fail, so that the failure belongs to the
  // close. Draining the messages next keeps the later log checks to what the close itself reports.
  ASSERT_TRUE(QX_FS_FILE_FINISH_IO(w->file));
  DrainMessages();
  gFillUp = true;
  EXPECT_FALSE(DFF_CLOSE(&w, kDFF_CLOSE_NOW)) << "the last header never reached the file";
  // The flag and the fault procedure outlive this test's objects, so both are reset before the
  // checks.
  gFillUp = false;
  FS_SET_FAULT_PROC(nullptr);
  ASSERT_EQ(rec.Count(kDFF_MSG_CLOSED), 1u);
  EXPECT_NE(s32(rec.Of(kDFF_MSG_CLOSED)[0].a[4]), 0) << "message 5 carries the error";
  const auto logged = DrainMessages();
  EXPECT_TRUE(HasMessage(logged, "File Write Error"));
  EXPECT_TRUE(HasMessage(logged, "File Close Error"));
  EXPECT_TRUE(fs::exists(base / "full.aif")) << "the bytes written stay";
}

TEST_F(Dff, DescribeHandsBackTheFormatItDetectedAlsoForAFileItDoesNotOpen) {
  struct Case {
    const char *file;
    std::string bytes;
    u32 format;
    const char *name;
    bool described;
  };
  const Case cases[] = {
      {"take.wav", "RIFF\x24\0\0\0WAVEfmt " + std::string(40, '\0'), kDEF_FF_WAVE, "WAVE Audio", true},
      {"still.pict", std::string(600, 'p'), FOURCC("PICT"), "Mac Picture", false},
      // The MPEG driver lists MP4, but no reader of it is built: such files are not opened.
      {"clip.mp4", std::string(600, 'm'), FOURCC("mp4 "), "MPEG4", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    FT_SPEC spec = File(c.file, c.bytes);
    DEF_DATADESCRIPTION d{};
    u32 format = 0;
    Str255 name{};
    EXPECT_EQ(DFF_DESCRIBE(&spec, 0, &d, &format, name), c.described);
    EXPECT_EQ(format, c.format);
    // A Pascal string: byte 0 is the length and the text starts at byte 1, so "WAVE Audio" has 10
    // in front.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(name + 1), name[0]), c.name);
    // The description was zeroed above, so 0 means it was not filled in, even though format and
    // name were.
    EXPECT_EQ(d.dataFormat, c.described ? c.format : 0u);
    DFF_FILE *f = DFF_OPEN(&spec, kDFF_OPEN_SYNC, nullptr, nullptr);
    EXPECT_EQ(f != nullptr, c.described) << "DFF_OPEN agrees";
    if (f) DFF_CLOSE(&f, kDFF_CLOSE_NOW);
  }
}

TEST_F(Dff, DescribeLeavesTheOutputAloneWhenTheFileCannotBeOpened) {
  FT_SPEC missing = Item(base, "missing.dv");
  DEF_DATADESCRIPTION d{};
  // A marker rather than zero, so that an output cleared on failure would be noticed too.
  d.dataFormat = FOURCC("keep");
  EXPECT_FALSE(DFF_DESCRIBE(&missing, 0, &d));
  EXPECT_EQ(d.dataFormat, FOURCC("keep"));
}

}  // namespace
