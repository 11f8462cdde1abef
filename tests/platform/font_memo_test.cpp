// The remembered fonts: the memo's text read back as written, anything but a whole memo
// refused, and a memo current only while every path it stamps is as it was.
#include "font_memo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fs.h"
#include "test_support.h"

namespace {

using vexa_test::TempDir;

// Builds a stamp from given numbers without touching the disk, unlike FONT_MEMO_STAMP_OF, which
// describes a path as it is now.
FONT_MEMO_STAMP Stamp(const std::string &path, bool present, s64 ns, u64 size) {
  return FONT_MEMO_STAMP{.path = path, .present = present, .modifiedNs = ns, .size = size};
}

// Names with every byte a field must carry: tabs, line ends, backslashes, UTF-8.
FONT_MEMO Sample() {
  FONT_MEMO m;
  m.environment = "fontconfig 21401;HOME=/home/a\tb;LANG=de_DE.UTF-8";
  // The first date has more digits than a double can hold exactly, so it must be carried as an
  // integer. The others cover an absent path and a date below zero.
  m.stamps = {Stamp("/etc/fonts/fonts.conf", true, 1675203848123456789, 2940), Stamp("/home/x/.fonts.conf", false, 0, 0),
              Stamp("/a\\b\nc", true, -5, 0)};
  m.families = {"DejaVu Sans", "Noto Sans Bold\tX", "Zapf \xc3\x9c\\n"};
  FONT_MEMO_FILE plain;
  plain.found = true;
  plain.path = "/usr/share/fonts/DejaVuSans.ttf";
  plain.weight = 80;
  plain.stamp = Stamp(plain.path, true, 1678437335000000000, 759720);
  // Shares the path and stamp of the plain file, so index, weight and slant alone tell the two
  // apart when read back.
  FONT_MEMO_FILE bold = plain;
  bold.index = 2;
  bold.weight = 200;
  bold.slant = 100;
  FONT_MEMO_FILE none;  // fontconfig had no answer at all
  // The key is a family with two flags, and one family appears under two of them. A search that
  // found nothing is remembered too, under a name that holds a line end.
  m.files = {{{"DejaVu Sans", false, false}, plain}, {{"DejaVu Sans", true, true}, bold}, {{"Gone\nFamily", false, true}, none}};
  return m;
}

void ExpectSame(const FONT_MEMO &a, const FONT_MEMO &b) {
  EXPECT_EQ(a.environment, b.environment);
  // The sizes are compared first, so walking the entries of one side is enough to show that the
  // other has none extra. A failed ASSERT leaves this helper only; the calling test goes on.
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
  // back still holds the memo parsed above, so a read that added to it instead of replacing it
  // would fail the size checks.
  ASSERT_TRUE(FONT_MEMO_READ(file, &back));
  ExpectSame(m, back);
  EXPECT_FALSE(FONT_MEMO_READ((dir / "none").string(), &back));
}

TEST(FontMemo, AnythingButAWholeMemoIsRefused) {
  const std::string whole = FONT_MEMO_FORMAT(Sample());
  FONT_MEMO out;
  // Every cut short of the whole text (a write cut by a crash, a full disk).
  for (size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(FONT_MEMO_PARSE(whole.substr(0, n), &out)) << "cut at " << n;
  // Takes the header line from the formatter, so the cases below fail for the fault they name and
  // not for a wrong header.
  const std::string head = whole.substr(0, whole.find('\n') + 1);
  const std::string env = "env\tfontconfig 1\n";
  // Each text is a short memo with one thing wrong. A file record holds the key's two flags, four
  // numbers about the file, the three of its stamp, then the family and the path. Two records with
  // the same key are refused, rather than the later one winning.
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
  // The counterpart to the refusals: the same record with all its fields in place is accepted.
  EXPECT_TRUE(FONT_MEMO_PARSE(head + env + "file\t0\t0\t1\t0\t80\t0\t1\t5\t3\tA\t/a\nend\n", &out));
}

TEST(FontMemo, AMemoIsCurrentOnlyWhileEveryStampHolds) {
  TempDir dir;
  const std::string conf = (dir / "fonts.conf").string(), font = (dir / "f.ttf").string(),
                    missing = (dir / "user.conf").string(), folder = (dir / "fonts").string();
  vexa_test::write_file(conf, "<fontconfig/>");
  vexa_test::write_file(font, "glyphs");
  std::filesystem::create_directory(folder);
  // Stamps the paths afresh on each call, so a case starts from the files as they are then and not
  // from what an earlier case left.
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
  // An absent path gets a stamp as well; that is how a configuration file appearing later makes
  // the memo out of date.
  ASSERT_FALSE(FONT_MEMO_STAMP_OF(missing).present);
  ASSERT_TRUE(FONT_MEMO_CURRENT(made(), "env 1"));
  // Five seconds ahead is a different date from the file's own, even where the file system keeps
  // dates coarsely.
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
    // Undoes what earlier cases did to these two files: one removes conf and another creates
    // missing. This has to come before made(), which records the state that the change is measured
    // against.
    vexa_test::write_file(conf, "<fontconfig/>");
    std::filesystem::remove(missing);
    // Back in time, so that a change now shows even where a folder's date is coarse.
    std::filesystem::last_write_time(folder, earlier);
    const FONT_MEMO m = made();
    ASSERT_TRUE(FONT_MEMO_CURRENT(m, "env 1")) << c.what;
    c.change();
    EXPECT_FALSE(FONT_MEMO_CURRENT(m, "env 1")) << c.what;
  }
  // The stamps are fresh here, so the differing environment text alone makes the memo stale.
  EXPECT_FALSE(FONT_MEMO_CURRENT(made(), "env 2")) << "another environment";
}

// The advances' memo: a face per family, style and size, with its file, metrics and the
// advances of both targets.
FONT_MEMO_ADVANCES SampleAdvances() {
  const FONT_MEMO m = Sample();
  FONT_MEMO_ADVANCES a;
  a.environment = "freetype 2.12.1;FREETYPE_PROPERTIES=truetype:interpreter-version=35";
  a.library = Stamp("/lib/libfreetype.so.6", true, 1741982220000000000, 821160);
  FONT_MEMO_FACE plain;
  plain.file = m.files.at({"DejaVu Sans", false, false});
  plain.ascent = 9, plain.descent = 3, plain.widMax = 17, plain.leading = 0;
  // Covers the ends of both ranges, codes 0 and 255 and advances 0 and 32767. The parser refuses
  // 256 and 32768.
  plain.advances[0]['W'] = 7;
  plain.advances[0][0] = 0;
  plain.advances[0][255] = 32767;
  plain.advances[1]['W'] = 8;
  FONT_MEMO_FACE bold;  // nothing measured yet
  bold.file = m.files.at({"DejaVu Sans", true, true});
  // A metric may be negative, unlike an advance.
  bold.ascent = -1;
  // The keys are family, style and size. The last family holds a tab and a backslash, which have
  // to survive the escaping in this format too.
  a.faces = {{{"DejaVu Sans", 0, 9}, plain}, {{"DejaVu Sans", 3, 22}, bold}, {{"Zapf \xc3\x9c\t\\n", 64, 9}, plain}};
  return a;
}

void ExpectSameAdvances(const FONT_MEMO_ADVANCES &a, const FONT_MEMO_ADVANCES &b) {
  EXPECT_EQ(a.environment, b.environment);
  EXPECT_TRUE(a.library.path == b.library.path && a.library.modifiedNs == b.library.modifiedNs &&
              a.library.size == b.library.size && a.library.present == b.library.present);
  ASSERT_EQ(a.faces.size(), b.faces.size());
  for (const auto &[key, f] : a.faces) {
    auto it = b.faces.find(key);
    ASSERT_NE(it, b.faces.end()) << std::get<0>(key);
    // FONT_MEMO_SAME_FILE stands in for comparing the file's fields one by one; the last test of
    // this group checks what it tells apart.
    EXPECT_TRUE(FONT_MEMO_SAME_FILE(f.file, it->second.file));
    EXPECT_TRUE(f.ascent == it->second.ascent && f.descent == it->second.descent && f.widMax == it->second.widMax &&
                f.leading == it->second.leading);
    EXPECT_EQ(f.advances, it->second.advances);
  }
}

TEST(FontMemoAdvances, ReadBackAsWrittenInTextAndThroughItsFile) {
  const FONT_MEMO_ADVANCES m = SampleAdvances();
  FONT_MEMO_ADVANCES back;
  ASSERT_TRUE(FONT_MEMO_ADVANCES_PARSE(FONT_MEMO_ADVANCES_FORMAT(m), &back));
  ExpectSameAdvances(m, back);
  TempDir dir;
  // The name is the fonts memo's path with ".advances" added, so both memos sit in the same
  // folder.
  const std::string file = FONT_MEMO_ADVANCES_FILE((dir / "cache/vexa-relayon/fonts").string());
  EXPECT_EQ(FS_PATH_NAME(file), "fonts.advances");
  // Written first so that the next write has an older file to replace.
  ASSERT_TRUE(FONT_MEMO_ADVANCES_WRITE(file, FONT_MEMO_ADVANCES{}));
  ASSERT_TRUE(FONT_MEMO_ADVANCES_WRITE(file, m));
  ASSERT_TRUE(FONT_MEMO_ADVANCES_READ(file, &back));
  ExpectSameAdvances(m, back);
  EXPECT_EQ(FONT_MEMO_ADVANCES_FILE(""), "") << "no fonts' memo, no advances' memo";
}

TEST(FontMemoAdvances, AnythingButAWholeMemoIsRefused) {
  const std::string whole = FONT_MEMO_ADVANCES_FORMAT(SampleAdvances());
  FONT_MEMO_ADVANCES out;
  for (size_t n = 0; n < whole.size(); ++n)
    EXPECT_FALSE(FONT_MEMO_ADVANCES_PARSE(whole.substr(0, n), &out)) << "cut at " << n;
  const std::string head = "vexa-relayon advances 1\nenv\tfreetype 2\nlibrary\t1\t5\t3\t/lib/ft.so\n";
  // Stops where the first target's list begins. The numbers are style and size, the file with its
  // stamp, then ascent 9, descent 3, widMax 17 and leading 0. A case adds the first list, a tab
  // and the second list.
  const std::string face = "face\t0\t12\t1\t0\t80\t0\t1\t5\t3\t9\t3\t17\t0\t";
  // Starts with the tab that closes the second list. The case with a face twice cuts off the last
  // four characters, "end" and its newline, so that another face can follow in the same memo.
  const std::string tail = "\tA\t/a.ttf\nend\n";
  struct Case {
    const char *what;
    std::string text;
  } cases[] = {
      {"the fonts' memo", "vexa-relayon fonts 1\nenv\tfreetype 2\nlibrary\t1\t5\t3\t/lib/ft.so\nend\n"},
      {"another version", "vexa-relayon advances 2\nenv\tfreetype 2\nlibrary\t1\t5\t3\t/lib/ft.so\nend\n"},
      {"no library", "vexa-relayon advances 1\nenv\tfreetype 2\nend\n"},
      {"no environment", "vexa-relayon advances 1\nlibrary\t1\t5\t3\t/lib/ft.so\nend\n"},
      {"the library twice", head + "library\t1\t5\t3\t/lib/ft.so\nend\n"},
      {"an unknown record", head + "glyph\t1\nend\n"},
      {"a face with a field missing", head + "face\t0\t12\t1\t0\t80\t0\t1\t5\t3\t9\t3\t17\t0\t\t\tA\nend\n"},
      {"a size of 0", head + "face\t0\t0\t1\t0\t80\t0\t1\t5\t3\t9\t3\t17\t0\t\t" + tail},
      {"a code past 255", head + face + "256=3\t" + tail},
      {"a code twice", head + face + "65=3,65=3\t" + tail},
      {"an advance below 0", head + face + "65=-3\t" + tail},
      {"an advance past 32767", head + face + "65=32768\t" + tail},
      {"an advance without its code", head + face + "=3\t" + tail},
      {"a trailing comma", head + face + "65=3,\t" + tail},
      {"a metric not a number", head + "face\t0\t12\t1\t0\t80\t0\t1\t5\t3\t9x\t3\t17\t0\t\t" + tail},
      {"a face twice", head + face + "\t" + tail.substr(0, tail.size() - 4) + face + "\t" + tail},
      {"bytes after the end", whole + "x"},
  };
  for (const Case &c : cases) EXPECT_FALSE(FONT_MEMO_ADVANCES_PARSE(c.text, &out)) << c.what;
  // Two sound lists are accepted: 65 and 66 for the first target, 32 for the second. They land
  // under 'B' (66) and ' ' (32).
  ASSERT_TRUE(FONT_MEMO_ADVANCES_PARSE(head + face + "65=3,66=4\t32=2" + tail, &out));
  EXPECT_EQ(out.faces.at({"A", 0, 12}).advances[0]['B'], 4);
  EXPECT_EQ(out.faces.at({"A", 0, 12}).advances[1][' '], 2);
}

TEST(FontMemoAdvances, CurrentWhileFreeTypeAndItsEnvironmentAreAsTheyWere) {
  TempDir dir;
  const std::string library = (dir / "libfreetype.so.6").string();
  vexa_test::write_file(library, "code");
  FONT_MEMO_ADVANCES m;
  m.environment = FONT_MEMO_ADVANCES_ENVIRONMENT(2, 12, 1);
  m.library = FONT_MEMO_STAMP_OF(library);
  EXPECT_TRUE(FONT_MEMO_ADVANCES_CURRENT(m, FONT_MEMO_ADVANCES_ENVIRONMENT(2, 12, 1)));
  EXPECT_FALSE(FONT_MEMO_ADVANCES_CURRENT(m, FONT_MEMO_ADVANCES_ENVIRONMENT(2, 13, 0))) << "another version";
  ::setenv("FREETYPE_PROPERTIES", "cff:no-stem-darkening=0", 1);
  // The environment text is built anew from the variable on each call, so setting it after the
  // memo was made is enough to make the memo stale.
  EXPECT_FALSE(FONT_MEMO_ADVANCES_CURRENT(m, FONT_MEMO_ADVANCES_ENVIRONMENT(2, 12, 1))) << "FreeType's properties";
  ::unsetenv("FREETYPE_PROPERTIES");
  // The text grows from 4 to 8 bytes, so the size differs even if the date does not. Passing the
  // memo's own environment leaves the library as the only difference.
  vexa_test::write_file(library, "new code");
  EXPECT_FALSE(FONT_MEMO_ADVANCES_CURRENT(m, m.environment)) << "another library file";
  FONT_MEMO_ADVANCES none = m;
  none.library = FONT_MEMO_STAMP_OF((dir / "gone").string());
  // The path is absent both in the stamp and on disk, yet agreement on an absent library does not
  // make a memo current.
  EXPECT_FALSE(FONT_MEMO_ADVANCES_CURRENT(none, none.environment)) << "no library recorded";
  // A face answers only for the very file it was measured from.
  FONT_MEMO_FILE f = Sample().files.at({"DejaVu Sans", false, false});
  EXPECT_TRUE(FONT_MEMO_SAME_FILE(f, f));
  const std::function<void(FONT_MEMO_FILE &)> changes[] = {
      [](FONT_MEMO_FILE &g) { g.path += "x"; },           [](FONT_MEMO_FILE &g) { g.index = 1; },
      [](FONT_MEMO_FILE &g) { g.weight = 200; },          [](FONT_MEMO_FILE &g) { g.slant = 100; },
      [](FONT_MEMO_FILE &g) { g.stamp.modifiedNs += 1; }, [](FONT_MEMO_FILE &g) { g.stamp.size += 1; },
      [](FONT_MEMO_FILE &g) { g.found = false; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    // Each change is made to a fresh copy, so one difference cannot hide that another goes
    // unnoticed.
    FONT_MEMO_FILE g = f;
    changes[i](g);
    EXPECT_FALSE(FONT_MEMO_SAME_FILE(f, g)) << "change " << i;
  }
}

}  // namespace
