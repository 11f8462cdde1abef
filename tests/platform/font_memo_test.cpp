// The remembered fonts: the memo's text read back as written, anything but a whole memo
// refused, and a memo current only while every path it stamps is as it was.
#include "font_memo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "test_support.h"

namespace {

using vexa_test::TempDir;

FONT_MEMO_STAMP Stamp(const std::string &path, bool present, s64 ns, u64 size) {
  return FONT_MEMO_STAMP{.path = path, .present = present, .modifiedNs = ns, .size = size};
}

// Names with every byte a field must carry: tabs, line ends, backslashes, UTF-8.
FONT_MEMO Sample() {
  FONT_MEMO m;
  m.environment = "fontconfig 21401;HOME=/home/a\tb;LANG=de_DE.UTF-8";
  m.stamps = {Stamp("/etc/fonts/fonts.conf", true, 1675203848123456789, 2940), Stamp("/home/x/.fonts.conf", false, 0, 0),
              Stamp("/a\\b\nc", true, -5, 0)};
  m.families = {"DejaVu Sans", "Noto Sans Bold\tX", "Zapf \xc3\x9c\\n"};
  FONT_MEMO_FILE plain;
  plain.found = true;
  plain.path = "/usr/share/fonts/DejaVuSans.ttf";
  plain.weight = 80;
  plain.stamp = Stamp(plain.path, true, 1678437335000000000, 759720);
  FONT_MEMO_FILE bold = plain;
  bold.index = 2;
  bold.weight = 200;
  bold.slant = 100;
  FONT_MEMO_FILE none;  // fontconfig had no answer at all
  m.files = {{{"DejaVu Sans", false, false}, plain}, {{"DejaVu Sans", true, true}, bold}, {{"Gone\nFamily", false, true}, none}};
  return m;
}

void ExpectSame(const FONT_MEMO &a, const FONT_MEMO &b) {
  EXPECT_EQ(a.environment, b.environment);
  ASSERT_EQ(a.stamps.size(), b.stamps.size());
  for (size_t i = 0; i < a.stamps.size(); ++i) {
    EXPECT_EQ(a.stamps[i].path, b.stamps[i].path);
    EXPECT_EQ(a.stamps[i].present, b.stamps[i].present);
    EXPECT_EQ(a.stamps[i].modifiedNs, b.stamps[i].modifiedNs);
    EXPECT_EQ(a.stamps[i].size, b.stamps[i].size);
  }
  EXPECT_EQ(a.families, b.families);
  ASSERT_EQ(a.files.size(), b.files.size());
  for (const auto &[key, f] : a.files) {
    auto it = b.files.find(key);
    ASSERT_NE(it, b.files.end()) << std::get<0>(key);
    EXPECT_EQ(f.found, it->second.found);
    EXPECT_EQ(f.path, it->second.path);
    EXPECT_EQ(f.index, it->second.index);
    EXPECT_EQ(f.weight, it->second.weight);
    EXPECT_EQ(f.slant, it->second.slant);
    EXPECT_EQ(f.stamp.modifiedNs, it->second.stamp.modifiedNs);
    EXPECT_EQ(f.stamp.size, it->second.stamp.size);
  }
}

TEST(FontMemo, AMemoReadsBackAsWrittenInTextAndThroughItsFile) {
  const FONT_MEMO m = Sample();
  FONT_MEMO back;
  ASSERT_TRUE(FONT_MEMO_PARSE(FONT_MEMO_FORMAT(m), &back));
  ExpectSame(m, back);
  // The folder (and the one above it) is made; a second write replaces the first whole.
  TempDir dir;
  const std::string file = (dir / "cache/vexa-relayon/fonts").string();
  FONT_MEMO older;
  older.environment = "old";
  ASSERT_TRUE(FONT_MEMO_WRITE(file, older));
  ASSERT_TRUE(FONT_MEMO_WRITE(file, m));
  ASSERT_TRUE(FONT_MEMO_READ(file, &back));
  ExpectSame(m, back);
  EXPECT_FALSE(FONT_MEMO_READ((dir / "none").string(), &back));
}

TEST(FontMemo, AnythingButAWholeMemoIsRefused) {
  const std::string whole = FONT_MEMO_FORMAT(Sample());
  FONT_MEMO out;
  // Every cut short of the whole text (a write cut by a crash, a full disk).
  for (size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(FONT_MEMO_PARSE(whole.substr(0, n), &out)) << "cut at " << n;
  const std::string head = whole.substr(0, whole.find('\n') + 1);
  const std::string env = "env\tfontconfig 1\n";
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {
      {"another header", "vexa-relayon fonts 2\n" + env + "end\n"},
      {"no environment", head + "end\n"},
      {"an unknown record", head + env + "size\t12\nend\n"},
      {"a stamp without its path", head + env + "stamp\t1\t5\nend\n"},
      {"a stamp's date not a number", head + env + "stamp\t1\t5x\t3\t/a\nend\n"},
      {"a flag other than 0 or 1", head + env + "stamp\t2\t5\t3\t/a\nend\n"},
      {"a size below zero", head + env + "stamp\t1\t5\t-3\t/a\nend\n"},
      {"a bad escape", head + env + "family\tA\\q\nend\n"},
      {"a file with a field missing", head + env + "file\t0\t0\t1\t0\t80\t0\t1\t5\t3\t/a\nend\n"},
      {"a family's style twice",
       head + env + "file\t0\t0\t1\t0\t80\t0\t1\t5\t3\tA\t/a\nfile\t0\t0\t1\t0\t80\t0\t1\t5\t3\tA\t/b\nend\n"},
      {"bytes after the end", whole + "family\tX\n"},
      {"a line without its newline", head + env + "end"},
  };
  for (const Case &c : cases) EXPECT_FALSE(FONT_MEMO_PARSE(c.text, &out)) << c.what;
  EXPECT_TRUE(FONT_MEMO_PARSE(head + env + "file\t0\t0\t1\t0\t80\t0\t1\t5\t3\tA\t/a\nend\n", &out));
}

TEST(FontMemo, AMemoIsCurrentOnlyWhileEveryStampHolds) {
  TempDir dir;
  const std::string conf = (dir / "fonts.conf").string(), font = (dir / "f.ttf").string(),
                    missing = (dir / "user.conf").string(), folder = (dir / "fonts").string();
  vexa_test::write_file(conf, "<fontconfig/>");
  vexa_test::write_file(font, "glyphs");
  std::filesystem::create_directory(folder);
  auto made = [&] {
    FONT_MEMO m;
    m.environment = "env 1";
    m.stamps = {FONT_MEMO_STAMP_OF(conf), FONT_MEMO_STAMP_OF(missing), FONT_MEMO_STAMP_OF(folder)};
    FONT_MEMO_FILE f;
    f.found = true;
    f.path = font;
    f.stamp = FONT_MEMO_STAMP_OF(font);
    m.files[{"A", false, false}] = f;
    return m;
  };
  ASSERT_FALSE(FONT_MEMO_STAMP_OF(missing).present);
  ASSERT_TRUE(FONT_MEMO_CURRENT(made(), "env 1"));
  const auto later = std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5);
  struct Case {
    const char *what;
    std::function<void()> change;
  } cases[] = {
      {"a configuration file's date", [&] { std::filesystem::last_write_time(conf, later); }},
      {"a configuration file's size", [&] { vexa_test::write_file(conf, "<fontconfig></fontconfig>"); }},
      {"a file that was missing is there", [&] { vexa_test::write_file(missing, "<fontconfig/>"); }},
      {"a file that was there is gone", [&] { std::filesystem::remove(conf); }},
      {"a new file in a font folder", [&] { vexa_test::write_file(folder + "/new.ttf", "x"); }},
      {"the picked font file's date", [&] { std::filesystem::last_write_time(font, later); }},
  };
  const auto earlier = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(60);
  for (const Case &c : cases) {
    vexa_test::write_file(conf, "<fontconfig/>");
    std::filesystem::remove(missing);
    // Back in time, so that a change now shows even where a folder's date is coarse.
    std::filesystem::last_write_time(folder, earlier);
    const FONT_MEMO m = made();
    ASSERT_TRUE(FONT_MEMO_CURRENT(m, "env 1")) << c.what;
    c.change();
    EXPECT_FALSE(FONT_MEMO_CURRENT(m, "env 1")) << c.what;
  }
  EXPECT_FALSE(FONT_MEMO_CURRENT(made(), "env 2")) << "another environment";
}

}  // namespace
