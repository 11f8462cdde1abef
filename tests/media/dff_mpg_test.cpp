// The MPEG driver and the demultiplexer: ffmpeg's program streams describe as the DV frames
// they are read as, their first bytes reach the client before the open; files without
// pictures open undescribed; plain frame reads and writes; the
// bit reader, the pack and system header parsers, the start-code scanner, and the section
// collector, which never reads past its input.
#include "dff_mpg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "def_dataformats.h"
#include "def_fileformats.h"
#include "dff_fixture.h"

namespace {

using dff_test::DffTest;
using dff_test::RecordingHook;
using fsobj_test::DrainMessages;
using fsobj_test::HasMessage;
namespace fs = std::filesystem;

// Drives the MPEG code from two sides. DffMpg tests go through the DFF calls with RecordingHook:
// they issue a request, wait for its message and then inspect what rec heard. MpegDemux tests call
// the parsing functions directly with hand-built bytes, carrying the cursor, state or
// demultiplexer from call to call. Both sides meet in gMPEG_DEMUX, which must be null again once a
// description or a demultiplexer is finished.
class DffMpg : public DffTest {};

// The parsers log through the message centre: the core stands behind them.
class MpegDemux : public DffTest {};

TEST_F(DffMpg, AProgramStreamDescribesAsTheDvFramesItIsReadAs) {
  MOVIES_NEED_TOOLS();
  const fs::path p = media_test::mpeg_ps_fixture();
  ASSERT_TRUE(fs::exists(p));
  FT_SPEC spec = Copy(p, "clip.mpg");
  DEF_DATADESCRIPTION d{};
  EXPECT_TRUE(DFF_DESCRIBE(&spec, 0, &d));
  EXPECT_EQ(d.frames, 25u) << "one second at 25 frames a second";
  EXPECT_EQ(d.bytesPerFrame, 144000u);

  DFF_FILE *f = DFF_OPEN(&spec, 0, RecordingHook, &rec);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(WaitFor(kDFF_MSG_OPENED));
  // Both searches run over this one copy, because iterators can only be compared within the same
  // container.
  const auto heard = rec.Messages();
  const auto read_at = std::find(heard.begin(), heard.end(), kDFF_MSG_SAMPLES_READ);
  const auto open_at = std::find(heard.begin(), heard.end(), kDFF_MSG_OPENED);
  // Also guards the index [0] below, which needs at least one recorded read.
  ASSERT_NE(read_at, heard.end());
  EXPECT_LT(read_at, open_at) << "the first bytes come before the open";
  const std::string head = rec.Of(kDFF_MSG_SAMPLES_READ)[0].data;
  EXPECT_EQ(head, vexa_test::read_file(p).substr(0, std::min<size_t>(100000, fs::file_size(p))));
  EXPECT_EQ(gMPEG_DEMUX, nullptr) << "the demultiplexer is gone after the description";

  // Frames in order, one again, one past the end.
  struct Read {
    u64 first, count;
    bool queued;
  };
  // With 25 frames the last index is 24. Two frames from 24 would end at 26, so the whole request
  // is refused, not shortened to one frame.
  for (const Read r : {Read{0, 1, true}, Read{1, 2, true}, Read{0, 1, true}, Read{24, 1, true}, Read{24, 2, false},
                       Read{25, 1, false}}) {
    SCOPED_TRACE(r.first);
    // Cleared before the request goes out, so that entry [0] afterwards is this read's answer and
    // not an earlier one.
    rec.heard.clear();
    ASSERT_EQ(DFF_READ_SAMPLES(f, r.first, r.count, 0, 0, 0), r.queued);
    if (!r.queued) continue;
    ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_READ));
    const dff_test::Heard h = rec.Of(kDFF_MSG_SAMPLES_READ)[0];
    // The byte count arrives split over two message arguments; the read of two frames from 1 must
    // report 288000.
    ASSERT_EQ(DFF_ARG_U64(h.a[1], h.a[2]), r.count * 144000);
    DEF_DATADESCRIPTION fd{};
    EXPECT_TRUE(DV_STD_FRAME2DATADESCRIPTION(reinterpret_cast<const u8 *>(h.data.data()), 144000, &fd));
    EXPECT_EQ(fd.frameBytes, 144000u);
  }
  DFF_CLOSE(&f, kDFF_CLOSE_NOW);
}

TEST_F(DffMpg, AFileWithoutPicturesOpensButDoesNotDescribe) {
  // A run of 'x' holds no zero byte, so no 00 00 01 start code can turn up in it.
  FT_SPEC spec = File("junk.mpg", std::string(5000, 'x'));
  DEF_DATADESCRIPTION d{};
  EXPECT_FALSE(DFF_DESCRIBE(&spec, 0, &d));
  // A failed description still fills in the media class, while the data format stays 0.
  EXPECT_EQ(d.mediaClass, kDEF_CLASS_MUXED);
  EXPECT_EQ(d.dataFormat, 0u);
  DFF_FILE *f = DFF_OPEN(&spec, 0, RecordingHook, &rec);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(WaitFor(kDFF_MSG_OPENED));
  rec.heard.clear();
  ASSERT_TRUE(DFF_READ_SAMPLES(f, 0, 1, 0, 0, 0)) << "an empty read without bytes per frame";
  ASSERT_TRUE(WaitFor(kDFF_MSG_SAMPLES_READ));
  EXPECT_EQ(DFF_ARG_U64(rec.Of(kDFF_MSG_SAMPLES_READ)[0].a[1], rec.Of(kDFF_MSG_SAMPLES_READ)[0].a[2]), 0u);
  DFF_CLOSE(&f, kDFF_CLOSE_NOW);
}

TEST_F(DffMpg, FramesAreWrittenAsPlainRanges) {
  FT_SPEC out = Item(base, "out.mpg");
  DFF_FILE *w = DFF_NEW(&out, kDEF_FF_MPEG, kDFF_OPEN_SYNC, RecordingHook, &rec);
  ASSERT_NE(w, nullptr);
  const std::string a(1000, 'a'), b(1000, 'b');
  ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(w, 0, 1, const_cast<char *>(a.data()), a.size(), nullptr, nullptr));
  // Frame 1 at 1000 bytes lands directly behind frame 0, which the comparison with a + b confirms.
  ASSERT_TRUE(DFF_WRITE_VIDEO_SAMPLES(w, 1, 1, const_cast<char *>(b.data()), b.size(), nullptr, nullptr));
  EXPECT_EQ(w->desc.frames, 2u);
  EXPECT_TRUE(DFF_CLOSE(&w, kDFF_CLOSE_NOW));
  EXPECT_EQ(Read("out.mpg"), a + b);
}

TEST_F(MpegDemux, TheBitReaderReadsMostSignificantFirstAndZerosPastTheEnd) {
  const u8 bytes[] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0xF0};
  u32 at = 0;
  u8 bit = 0;
  // With null data nothing is read: the call places the cursor on byte 4, bit 7, the first bit
  // after the four-byte start code.
  EXPECT_EQ(_MPEG_GET_BITS(3, nullptr, 0, &at, &bit), 0u);
  EXPECT_EQ(at, 4u);
  EXPECT_EQ(bit, 7);
  EXPECT_EQ(_MPEG_GET_BITS(4, bytes, sizeof bytes, &at, &bit), 0x4u);
  // A count of zero must leave the cursor alone. The next eight bits then straddle two bytes: the
  // low half of 0x44 and the high half of 0xF0 give 0x4F.
  EXPECT_EQ(_MPEG_GET_BITS(0, bytes, sizeof bytes, &at, &bit), 0u);
  EXPECT_EQ(_MPEG_GET_BITS(8, bytes, sizeof bytes, &at, &bit), 0x4Fu);
  EXPECT_EQ(_MPEG_GET_BITS(12, bytes, sizeof bytes, &at, &bit), 0x000u) << "past the length";
}

// An MPEG-1 pack header: '0010', SCR with its markers, mux_rate, a marker.
std::vector<u8> mpeg1_pack(u32 mux_rate, u32 length) {
  std::vector<u8> p = {0x00, 0x00, 0x01, 0xBA};
  // The fields below add up to exactly 64 bits, so they fill this word; one more would push the
  // leading bits out.
  u64 bits = 0;
  int n = 0;
  auto put = [&](u64 v, int count) {
    bits = (bits << count) | (v & ((u64(1) << count) - 1));
    n += count;
  };
  put(0x2, 4);
  put(0, 3);
  put(1, 1);
  put(0, 15);
  put(1, 1);
  put(0, 15);
  put(1, 1);
  put(1, 1);
  put(mux_rate, 22);
  put(1, 1);
  // Writes the highest byte first. With n at 64 this gives eight bytes, 12 with the start code;
  // the resize then pads longer headers with zeros.
  for (int shift = n - 8; shift >= 0; shift -= 8) p.push_back(u8(bits >> shift));
  p.resize(length, 0);
  return p;
}

TEST_F(MpegDemux, PackHeadersGiveTheKindAndTheMuxRate) {
  struct Case {
    u32 length;
    bool sizeLogged;
  };
  for (const Case &c : {Case{12, false}, Case{14, true}}) {
    SCOPED_TRACE(c.length);
    // Empties the log first, so a size message from an earlier case cannot count for this one.
    DrainMessages();
    MPEG_INFO info{};
    const auto p = mpeg1_pack(2, c.length);
    ASSERT_TRUE(_MPEG_PARSE_PES_HEADER(&info, p.data(), u32(p.size())));
    // The mux_rate field counts units of 50 bytes per second, so 2 becomes 100.
    EXPECT_EQ(info.muxRate, 100u);
    EXPECT_EQ(info.flags & kMPEG_INFO_MPEG1, kMPEG_INFO_MPEG1);
    EXPECT_EQ(info.found & kMPEG_FOUND_PACK, kMPEG_FOUND_PACK);
    EXPECT_EQ(HasMessage(DrainMessages(), "[MPEG] MPEG1 PES Incorrect Size"), c.sizeLogged);
  }
  auto broken = mpeg1_pack(2, 12);
  // Byte 4 is 0x21, the bits 0010, 000 and the marker; clearing the marker leaves 0x20 and the
  // header must be refused.
  broken[4] &= ~0x01;  // the first marker bit
  MPEG_INFO info{};
  EXPECT_FALSE(_MPEG_PARSE_PES_HEADER(&info, broken.data(), 12));
  // 0x44 begins with the bits 01, which mark an MPEG-2 pack, where MPEG-1 has 0010.
  const u8 mpeg2[] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  info = {};
  ASSERT_TRUE(_MPEG_PARSE_PES_HEADER(&info, mpeg2, sizeof mpeg2));
  EXPECT_EQ(info.flags, kMPEG_INFO_MPEG2);
}

TEST_F(MpegDemux, TheScannerFindsStartCodes) {
  struct Case {
    std::vector<u8> bytes;
    s32 state;
  };
  const Case cases[] = {
      {{0x00, 0x00, 0x01, 0xBA}, kMPEG_STATE_PACK},
      {{0x00, 0x00, 0x01, 0xE0}, kMPEG_STATE_START_CODE},
      {{0x00, 0x00, 0x02}, kMPEG_STATE_SCAN},
      {{0x00, 0x00, 0x00, 0x00, 0x01, 0xBB}, kMPEG_STATE_START_CODE},
  };
  for (const Case &c : cases) {
    MPEG_DEMUX m{};
    // Bytes go in singly and the progress lives in m, so a start code is recognised across
    // separate calls. Extra zeros before the 01 must not break the match.
    for (u8 b : c.bytes) _MPEG_DEMUX_PARSE_DATA_HANDLE_PROGRAM_STREAM(&m, b);
    EXPECT_EQ(m.state, c.state);
  }
}

struct Sections {
  std::vector<std::pair<s32, std::string>> got;
};
s32 keep_sections(MPEG_DEMUX *, s32 msg, u8 index, u32 length, u8 *data, u32, void *user) {
  auto *s = static_cast<Sections *>(user);
  // Lower messages are not sections and are ignored. Message and index are packed into one number:
  // message 17 with index 0 is kept as 170. The string copies the bytes before the return value
  // hands the section back to be freed.
  if (msg >= kMPEG_DEMUX_MESS_SECTION_FIRST)
    s->got.push_back({msg * 10 + index, std::string(reinterpret_cast<char *>(data), length)});
  return kMPEG_DEMUX_FREE_SECTION;
}

TEST_F(MpegDemux, TheSectionCollectorTakesOnlyWhatItsInputHolds) {
  Sections s;
  MPEG_DEMUX *m = MPEG_DEMUX_NEW(keep_sections, &s, nullptr);
  ASSERT_NE(m, nullptr);
  // Only sections 0 and 2 have a length; the empty ones are skipped without a callback.
  const u32 lengths[5] = {6, 0, 4, 0, 0};
  std::memcpy(m->sectionLengths, lengths, sizeof lengths);
  const std::string input = "xxABCDEFGHIJ";
  // Offsets above 0: the copy starts there and ends with the input.
  EXPECT_EQ(_MPEG_DEMUX_PARSE_DATA_HANDLE_SECTIONS(m, reinterpret_cast<const u8 *>(input.data()), 2, 5), 3u);
  // The last two arguments are a start offset and an end offset. The first call took ABC, so
  // section 0 lacks three bytes: this call takes DEF and stops there, although GHIJ is still
  // available for the next one.
  EXPECT_EQ(_MPEG_DEMUX_PARSE_DATA_HANDLE_SECTIONS(m, reinterpret_cast<const u8 *>(input.data()), 5, 12), 3u);
  EXPECT_EQ(_MPEG_DEMUX_PARSE_DATA_HANDLE_SECTIONS(m, reinterpret_cast<const u8 *>(input.data()), 8, 12), 4u);
  EXPECT_EQ(_MPEG_DEMUX_PARSE_DATA_HANDLE_SECTIONS(m, reinterpret_cast<const u8 *>(input.data()), 12, 12), 0u)
      << "nothing past the input";
  ASSERT_EQ(s.got.size(), 2u);
  EXPECT_EQ(s.got[0], (std::pair<s32, std::string>{170, "ABCDEF"}));
  EXPECT_EQ(s.got[1], (std::pair<s32, std::string>{182, "GHIJ"}));
  MPEG_DEMUX_KILL(m);
  EXPECT_EQ(gMPEG_DEMUX, nullptr);
}

}  // namespace
