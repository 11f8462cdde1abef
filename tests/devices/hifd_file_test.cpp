// The '.hifd' settings file: the export's bytes against golden bytes written here field by
// field, the round trip byte for byte, swapped files, the question about another program's
// file, empty lists, and damaged files refused whole with the configuration left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "bytes.h"
#include "hifd_fixture.h"
#include "qx_files.h"
#include "qx_dirs.h"

namespace {

using namespace hifd_test;

// A file as another machine may write it: every word in the given byte order.
struct FileWriter {
  bool be = false;
  std::string out;
  void u32w(u32 v) {
    u8 b[4];
    be ? bytes::put_u32_be(b, v) : bytes::put_u32_le(b, v);
    out.append(reinterpret_cast<char *>(b), 4);
  }
  // Appends a 12-byte head (tag, payload length, the word 1) and then the payload. The head's
  // words are big-endian whatever be says; be governs the payload words alone. No padding follows,
  // so a payload of 15 bytes puts the next tag directly behind it.
  void chunk(const char *tag, const std::string &payload) {
    u8 h[12];
    std::memcpy(h, tag, 4);  // a tag's four characters, first to last
    bytes::put_u32_be(h + 4, u32(payload.size()));
    bytes::put_u32_be(h + 8, 1);
    out.append(reinterpret_cast<char *>(h), 12);
    out += payload;
  }
  // Builds the 72-byte 'hifd' payload in a writer of its own, so out stays untouched: order byte,
  // version byte, two zeros, creator at 4, name length at 8, name from 9, zeros to the end. A name
  // may have at most 63 characters, because 72 minus a larger size would wrap around. The order
  // byte does not follow be: a consistent file needs 1 with be false and 2 with be true.
  std::string header(u8 order, u8 version, u32 creator, const std::string &name) {
    FileWriter w;
    w.be = be;
    w.out += char(order);
    w.out += char(version);
    w.out.append(2, '\0');
    w.u32w(creator);
    w.out += char(name.size());
    w.out += name;
    w.out.append(72 - w.out.size(), '\0');
    return w.out;
  }
  // Returns the words as a payload and leaves out alone, so the result can be passed to chunk() of
  // the same writer.
  std::string words(std::initializer_list<u32> ws) {
    FileWriter w;
    w.be = be;
    for (u32 v : ws) w.u32w(v);
    return w.out;
  }
};

constexpr u32 kCreator = FOURCC("VXRL");

class HifdFile : public HifdTest {
 protected:
  void SetUp() override {
    HifdTest::SetUp();
    ap.creator = kCreator;
    pstr::set(ap.programName, "VEXA Relayon");
    ASSERT_NE(_HIFD_STATE(), nullptr);
    // The procs are lambdas without captures, so they reach the fixture through a static pointer.
    // It is assigned apart from its declaration because gtest builds a new fixture for each test;
    // an initialiser would run once and keep the first one.
    static HifdFile *self;
    self = this;
    // The pick procs stay empty here, and the first half of the picker test relies on that.
    HIFD_UI_PROCS procs{};
    procs.alert = [](ConstStringPtr t) { self->alerts_.push_back(pstr::text(t)); };
    procs.ask = [](ConstStringPtr t) -> u8 {
      self->asked_.push_back(pstr::text(t));
      return self->answer_;
    };
    HIFD_SET_UI_PROCS(&procs);
  }
  // The file need not exist yet: specs are also made for export targets and for a file that is
  // missing on purpose.
  FT_SPEC Spec(const std::string &name) {
    FT_SPEC spec{};
    EXPECT_TRUE(FT_SPEC_FROM_UNIX_PATH((tmp / name).c_str(), &spec));
    return spec;
  }
  static HIFD_PROPERTIES Entry(u32 id, s32 min, s32 max, s32 dead, u32 flags) {
    HIFD_PROPERTIES p{};
    p.controlId = id;
    p.minimum = min;
    p.maximum = max;
    p.deadZone = dead;
    p.flags = flags;
    return p;
  }
  // Replaces both lists, so a loop can call it to undo what the case before imported. Tests count
  // on its sizes, two links and one property, to see that nothing changed.
  void Configure() {
    gHIFD->links = {HIFD_LINK{0x11110001, 0x02AA0003, {0x02AA0004, 0, 0}, 1}, HIFD_LINK{0x22220002, 0x004C004D, {}, 0}};
    gHIFD->properties = {Entry(0x02AA0003, -10, 200, 4, kHIFD_PROP_CENTERED | kHIFD_PROP_JOG)};
  }
  std::vector<std::string> alerts_, asked_;
  u8 answer_ = 0;
};

TEST_F(HifdFile, TheExportWritesTheChunksAndReadsBackByteForByte) {
  Configure();
  FT_SPEC spec = Spec("HIFD Export.hifd");
  ASSERT_TRUE(_HIFD_EXPORT_TO(&spec));
  const std::string written = vexa_test::read_file(tmp / "HIFD Export.hifd");

  FileWriter w;
  w.chunk("hifd", w.header(1, 1, kCreator, "VEXA Relayon"));
  // A link is six words: action, main control, three modifiers, armed. The armed word is exported
  // as it stands, 1 for the first link and 0 for the second.
  w.chunk("hiff", w.words({0x11110001, 0x02AA0003, 0x02AA0004, 0, 0, 1, 0x22220002, 0x004C004D, 0, 0, 0, 0}));
  // A property record is 15 words, of which five are filled and ten are zero. The minimum -10
  // travels as its two's complement, 0xFFFFFFF6, and 0x22 is the two flags of Configure() joined.
  w.chunk("hifg", w.words({0x02AA0003, u32(-10), 200, 4, 0x22, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(written, w.out);

  const auto links = gHIFD->links;
  // With both lists emptied, the second export can match the first only if the import filled them
  // again.
  gHIFD->links.clear();
  gHIFD->properties.clear();
  ASSERT_TRUE(_HIFD_IMPORT_FROM(&spec));
  EXPECT_TRUE(asked_.empty()) << "our own file asks nothing";
  EXPECT_EQ(gHIFD->savePending, 1);
  EXPECT_EQ(gHIFD->applyPending, 1);
  EXPECT_EQ(gHIFD->refreshPending, 1);
  FT_SPEC again = Spec("again.hifd");
  ASSERT_TRUE(_HIFD_EXPORT_TO(&again));
  EXPECT_EQ(vexa_test::read_file(tmp / "again.hifd"), written) << "the round trip keeps every byte";

  _HIFD_IDLE();
  // The links start behind the first head (12), its payload (72) and the second head (12), at
  // offset 96, and two links of 24 bytes make 48. The stored record equals the chunk's payload
  // without any head.
  EXPECT_EQ(vexa_test::read_file(FT_PREFS_RECORD_PATH(QXP("HIFD Links 2.0"), nullptr, kFT_PATH_PREFERENCES)),
            written.substr(12 + 72 + 12, 48))
      << "the next pass stores the links";
}

TEST_F(HifdFile, ASwappedFileImportsWithEveryWordSwapped) {
  FileWriter w;
  w.be = true;
  // A 'hife' chunk is passed over, even before the header and whatever it holds.
  w.chunk("hife", "anything at all");
  w.chunk("hifd", w.header(2, 1, kCreator, "VEXA Relayon"));
  w.chunk("hiff", w.words({1, 2, 3, 4, 5, 6}));
  w.chunk("hifg", w.words({7, u32(-8), 9, 10, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  vexa_test::write_file(tmp / "swapped.hifd", w.out);
  FT_SPEC spec = Spec("swapped.hifd");
  ASSERT_TRUE(_HIFD_IMPORT_FROM(&spec));
  EXPECT_TRUE(asked_.empty()) << "the creator is swapped too";
  ASSERT_EQ(gHIFD->links.size(), 1u);
  EXPECT_EQ(gHIFD->links[0].actionId, 1u);
  // The six words land in order: action 1, main control 2, modifiers 3, 4 and 5, armed 6.
  // Unswapped, the 5 would read 0x05000000.
  EXPECT_EQ(gHIFD->links[0].modifier[2], 5u);
  EXPECT_EQ(gHIFD->links[0].armed, 6u);
  ASSERT_EQ(gHIFD->properties.size(), 1u);
  EXPECT_EQ(gHIFD->properties[0].minimum, -8);
  EXPECT_EQ(gHIFD->properties[0].flags, 0x3Fu);
}

TEST_F(HifdFile, AnotherProgramsFileAsksFirstAndNoKeepsTheConfiguration) {
  struct Case {
    u32 creator;
    const char *program;
    u8 answer;
    bool taken;
  };
  // Creator and name must both match for a file to count as our own; each row breaks at least one
  // of them, so the question comes every time and the answer decides.
  const Case cases[] = {
      {kCreator, "VEXA Relayon 2", 0, false},
      {kCreator, "vexa relayon", 0, false},  // names compare case-sensitively
      {FOURCC("ABCD"), "VEXA Relayon", 0, false},
      {FOURCC("ABCD"), "VEXA Relayon", 1, true},
  };
  for (const Case &c : cases) {
    Configure();
    asked_.clear();
    answer_ = c.answer;
    FileWriter w;
    w.chunk("hifd", w.header(1, 1, c.creator, c.program));
    w.chunk("hiff", "");
    w.chunk("hifg", w.words({5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    vexa_test::write_file(tmp / "other.hifd", w.out);
    FT_SPEC spec = Spec("other.hifd");
    EXPECT_EQ(_HIFD_IMPORT_FROM(&spec), c.taken) << c.program;
    ASSERT_EQ(asked_.size(), 1u) << c.program;
    EXPECT_EQ(asked_[0], "This HIFD file was created by a different application. Do you want to import it anyway?");
    EXPECT_EQ(gHIFD->links.empty(), c.taken) << "an empty link chunk empties the links";
    // Control 5 comes from the file, 0x02AA0003 from Configure(). at() throws on an empty list, so
    // a lost property fails the test instead of reading past the end.
    EXPECT_EQ(gHIFD->properties.at(0).controlId, c.taken ? 5u : 0x02AA0003u) << c.program;
  }
}

TEST_F(HifdFile, ADamagedFileIsRefusedWholeAndTheConfigurationStays) {
  FileWriter w;
  const std::string head = w.header(1, 1, kCreator, "VEXA Relayon");
  auto file = [&](std::initializer_list<std::pair<const char *, std::string>> chunks) {
    FileWriter f;
    for (auto &[tag, payload] : chunks) f.chunk(tag, payload);
    return f.out;
  };
  // The sound file that several cases damage: 12 + 72 + 12 + 24 = 120 bytes. Cut by one byte, its
  // link chunk still announces 24 but 23 are left.
  const std::string good = file({{"hifd", head}, {"hiff", w.words({1, 2, 3, 4, 5, 6})}});
  std::string longName = head;
  // Byte 8 is the name's length; 64 is one more than the 63 bytes left behind it in the 72-byte
  // header.
  longName[8] = 64;
  std::string pastEnd = good;
  // Offset 88 is the length word in the second chunk's head. It now announces 48 bytes where 24
  // follow.
  bytes::put_u32_be(reinterpret_cast<u8 *>(pastEnd.data()) + 12 + 72 + 4, 48);
  struct Case {
    const char *what;
    std::string bytes;
    const char *alert;
  };
  // Each row breaks one rule: 25 bytes are no multiple of 24, 0x40 lies just above the flags 0x3F
  // that the swapped file imports with, and the header has to come before the links. A wrong
  // version has an alert of its own.
  const Case cases[] = {
      {"cut inside the links", good.substr(0, good.size() - 1), "Not an HIFD settings file!"},
      {"cut inside a chunk header", good + std::string(5, 'h'), "Not an HIFD settings file!"},
      {"a chunk past the end", pastEnd, "Not an HIFD settings file!"},
      {"links not whole", file({{"hifd", head}, {"hiff", std::string(25, '\0')}}), "Not an HIFD settings file!"},
      {"a name beyond its slot", file({{"hifd", longName}}), "Not an HIFD settings file!"},
      {"a short header", file({{"hifd", head.substr(0, 40)}}), "Not an HIFD settings file!"},
      {"unknown flags", file({{"hifd", head}, {"hifg", w.words({1, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}}),
       "Not an HIFD settings file!"},
      {"a dead zone no dialog stores",
       file({{"hifd", head}, {"hifg", w.words({1, 0, 0, 70000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})}}),
       "Not an HIFD settings file!"},
      {"byte order 3", file({{"hifd", w.header(3, 1, kCreator, "VEXA Relayon")}}), "Not an HIFD settings file!"},
      {"version 2", file({{"hifd", w.header(1, 2, kCreator, "VEXA Relayon")}}), "Incorrect HIFD file version!"},
      {"an unknown chunk", file({{"hifd", head}, {"junk", "x"}}), "Not an HIFD settings file!"},
      {"links before the header", file({{"hiff", w.words({1, 2, 3, 4, 5, 6})}, {"hifd", head}}),
       "Not an HIFD settings file!"},
      {"no header", file({{"hife", ""}}), "Not an HIFD settings file!"},
  };
  for (const Case &c : cases) {
    Configure();
    alerts_.clear();
    vexa_test::write_file(tmp / "bad.hifd", c.bytes);
    FT_SPEC spec = Spec("bad.hifd");
    EXPECT_FALSE(_HIFD_IMPORT_FROM(&spec)) << c.what;
    EXPECT_EQ(alerts_, std::vector<std::string>{c.alert}) << c.what;
    EXPECT_EQ(gHIFD->links.size(), 2u) << c.what;
    EXPECT_EQ(gHIFD->properties.size(), 1u) << c.what;
    EXPECT_EQ(gHIFD->savePending, 0) << c.what;
    EXPECT_EQ(vexa_test::read_file(tmp / "bad.hifd"), c.bytes) << "the file stays as it was: " << c.what;
    // Draining also empties the queue, so the count of one holds for this case alone.
    const auto lines = vexa_test::DrainEveryMessage();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_NE(lines[0].find("HID settings file"), std::string::npos) << lines[0];
  }
  FT_SPEC missing = Spec("missing.hifd");
  EXPECT_FALSE(_HIFD_IMPORT_FROM(&missing));
  EXPECT_EQ(vexa_test::DrainEveryMessage().size(), 1u) << "a file that cannot be read is said";
}

TEST_F(HifdFile, ThePickersOfferTheFileAndACancelChangesNothing) {
  Configure();
  // No pick proc is set yet, and both calls return false without a message, as for a cancel.
  EXPECT_FALSE(_HIFD_EXPORT());
  EXPECT_FALSE(_HIFD_IMPORT());
  EXPECT_EQ(gHIFD->links.size(), 2u);
  EXPECT_TRUE(vexa_test::DrainEveryMessage().empty());

  // Static for the same reason as the fixture's pointer: the lambdas capture nothing. Both are set
  // again below, so a repeated run does not see old prompts.
  static FT_SPEC target;
  static std::vector<std::string> prompts;
  target = Spec("picked.hifd");
  prompts.clear();
  HIFD_UI_PROCS procs{};
  procs.pickSave = [](FT_SPEC *spec, ConstStringPtr prompt) -> u8 {
    // The name is read before the spec is overwritten, since it holds the file name the export
    // suggests.
    prompts.push_back(pstr::text(prompt) + ": " + pstr::text(spec->name));
    *spec = target;
    return 1;
  };
  procs.pickOpen = [](FT_SPEC *spec, ConstStringPtr prompt) -> u8 {
    prompts.push_back(pstr::text(prompt));
    *spec = target;
    return 1;
  };
  HIFD_SET_UI_PROCS(&procs);
  ASSERT_TRUE(_HIFD_EXPORT());
  gHIFD->links.clear();
  ASSERT_TRUE(_HIFD_IMPORT());
  EXPECT_EQ(gHIFD->links.size(), 2u);
  EXPECT_EQ(prompts, (std::vector<std::string>{"Export HIFD Settings: HIFD Export.hifd", "Import HIFD Settings"}));
}

}  // namespace
