// Format detection over media files ffmpeg writes and over files that are no media (text,
// empty, cut short, missing, a folder), by extension, Mac file type and first bytes; and
// conforming type, creator and name to a format.
#include "def_fileformats.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "dff_fixture.h"

namespace {

using vexa_test::Str;
namespace fsys = std::filesystem;

// Detection closes its file without waiting: the fixture lets the closes finish at the end.
class FileFormats : public dff_test::MediaFsTest {
 protected:
  void SetType(const FT_SPEC &spec, u32 type) {
    ASSERT_TRUE(QX_FS_OBJ_SET_PROPERTY(&spec, kQX_FS_PROP_TYPE, nullptr, type, 0));
  }
};

struct Detected {
  u32 format;
  std::string name;
};

Detected detect(const FT_SPEC &spec) {
  Str255 name;
  // The preset tells a name that was written from one left alone: a file that opens but matches
  // nothing gives Known Format, one that cannot be opened keeps this text.
  STR_C2P("untouched", name);
  u32 f = DEF_FILEFORMATS_DETECT(&spec, name);
  return {f, Str(name)};
}

TEST_F(FileFormats, NamesTypesAndFirstBytesTellTheFormat) {
  struct Case {
    const char *file;
    std::string content;
    u32 type;  // 0: none stored
    u32 format;
    const char *name;
  };
  // The length is given because the text holds zero bytes, at which a plain C string would end.
  // AIFF is a literal of its own because its A would otherwise be read as part of the hex escape
  // before it.
  const std::string aiff_head = std::string("FORM\0\0\0\x10" "AIFF", 12) + "COMM";
  // The extension goes first, in either case of letters, and beats a stored type: takes.mov stays
  // a movie although its type is TEXT. Without a known extension the type decides, and without a
  // known type the first bytes, as for a.b.mpeg and for typed with its zzzz. Signatures match
  // exactly, so leitch fails; AIFC is known as a type but not as content.
  const Case cases[] = {
      {"clip.MOV", "x", 0, kDEF_FF_MOVIE, "QuickTime Movie"},
      {"clip.dif", "x", 0, kDEF_FF_DV, "DV"},
      {"clip.aiff", "x", 0, kDEF_FF_AIFF, "AIFF Audio"},
      {"notes.txt", "hello", 0, FOURCC("PTXT"), "Text File"},
      {"takes.mov", "x", FOURCC("TEXT"), kDEF_FF_MOVIE, "QuickTime Movie"},
      {"clip", "x", kDEF_FF_DV, kDEF_FF_DV, "DV"},
      {"clip2", "x", FOURCC("AIFC"), kDEF_FF_AIFF, "AIFF Audio Compressed"},
      {"x.zz", "x", FOURCC("????"), FOURCC(".vbi"), "VBI Data"},
      {"a.b.mpeg", "LEITCH-server", 0, kDEF_FF_LEITCH, "Leitch Server DV"},
      {"server", "LEITCH\x01\x02", 0, kDEF_FF_LEITCH, "Leitch Server DV"},
      {"typed", "LEITCH", FOURCC("zzzz"), kDEF_FF_LEITCH, "Leitch Server DV"},
      {"sound", aiff_head, 0, kDEF_FF_AIFF, "AIFF Audio"},
      {"compressed", std::string("FORM\0\0\0\x10" "AIFC", 12), 0, kDEF_FF_UNKNOWN, "Known Format"},
      {"wave", std::string("RIFF\0\0\0\x10" "WAVEfmt ", 16), 0, kDEF_FF_WAVE, "WAVE Audio"},
      {"avi", std::string("RIFF\0\0\0\x10" "AVI LIST", 16), 0, kDEF_FF_UNKNOWN, "Known Format"},
      {"lower", "leitch", 0, kDEF_FF_UNKNOWN, "Known Format"},
      {"readme", "just some text\n", 0, kDEF_FF_UNKNOWN, "Known Format"},
      {"empty", "", 0, kDEF_FF_UNKNOWN, "Known Format"},
      {"cut-aiff", "FORM\0\0\0\x10" "AI", 0, kDEF_FF_UNKNOWN, "Known Format"},
      {"cut-leitch", "LEITC", 0, kDEF_FF_UNKNOWN, "Known Format"},
  };
  for (const Case &c : cases) {
    FT_SPEC spec = File(c.file, c.content);
    if (c.type) SetType(spec, c.type);
    Detected d = detect(spec);
    EXPECT_EQ(bytes::fourcc_text(d.format), bytes::fourcc_text(c.format)) << c.file;
    EXPECT_EQ(d.name, c.name) << c.file;
  }
}

TEST_F(FileFormats, WhatCannotBeOpenedIsUnknownAndKeepsTheName) {
  fsys::create_directories(base / "Folder");
  std::vector<FT_SPEC> specs{Item(base, "gone"), Folder(base / "Folder")};
  // A socket is a name on disk that no open reads, even for root.
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string at = (base / "socket").string();
  // sun_path is a short fixed array, so a temporary folder with a long path has to fail here
  // rather than overrun it in the copy below, which includes the ending zero.
  ASSERT_LT(at.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, at.c_str(), at.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  specs.push_back(Item(base, "socket"));
  // Root opens files whatever their permission bits say, so this case would not hold there.
  if (::geteuid() != 0) {
    specs.push_back(File("locked-away", "FORM\0\0\0\0AIFF"));
    fsys::permissions(base / "locked-away", fsys::perms::none);
  }
  for (const FT_SPEC &spec : specs) {
    Detected d = detect(spec);
    EXPECT_EQ(d.format, kDEF_FF_UNKNOWN) << Str(spec.name);
    EXPECT_EQ(d.name, "untouched") << Str(spec.name);
  }
  ::close(sock);
  // A null spec is answered as unknown, and the name may be null too.
  EXPECT_EQ(DEF_FILEFORMATS_DETECT(nullptr, nullptr), kDEF_FF_UNKNOWN);
}

TEST_F(FileFormats, MediaFilesFfmpegWritesAreDetected) {
  MOVIES_NEED_TOOLS();
  for (const media_test::DvVariant &v : media_test::kDV_VARIANTS) {
    fsys::path p = media_test::dv_fixture(v);
    ASSERT_FALSE(p.empty()) << v.name;
    // The same file is tried under two names, with the extension and without, so the first result
    // comes from the name alone.
    Detected by_name = detect(Copy(p, std::string(v.name) + ".dv"));
    EXPECT_EQ(by_name.format, kDEF_FF_DV) << v.name;
    EXPECT_EQ(by_name.name, "DV");
    // Raw DV carries no signature the content stage knows.
    EXPECT_EQ(detect(Copy(p, v.name)).format, kDEF_FF_UNKNOWN) << v.name;
  }
  struct Made {
    const char *file;
    std::vector<std::string> args;
    u32 format;
    const char *name;
  };
  const std::string tone = "sine=frequency=1000:sample_rate=48000:duration=0.1";
  // The copies have no extension, so the content decides. Floating-point samples make ffmpeg write
  // AIFC instead of AIFF, which the first bytes do not settle.
  const Made made[] = {
      {"tone-aiff", {"-c:a", "pcm_s16be", "-f", "aiff"}, kDEF_FF_AIFF, "AIFF Audio"},
      {"tone-aifc", {"-c:a", "pcm_f32be", "-f", "aiff"}, kDEF_FF_UNKNOWN, "Known Format"},
      {"tone-wav", {"-c:a", "pcm_s16le", "-f", "wav"}, kDEF_FF_WAVE, "WAVE Audio"},
      {"tone-avi", {"-c:a", "pcm_s16le", "-f", "avi"}, kDEF_FF_UNKNOWN, "Known Format"},
  };
  for (const Made &m : made) {
    fsys::path p = media_test::fixture_dir() / m.file;
    std::vector<std::string> args{"-v", "error", "-f", "lavfi", "-i", tone};
    args.insert(args.end(), m.args.begin(), m.args.end());
    args.push_back("-y");
    ASSERT_TRUE(media_test::make_once(p, args)) << m.file;
    Detected d = detect(Copy(p, m.file));
    EXPECT_EQ(bytes::fourcc_text(d.format), bytes::fourcc_text(m.format)) << m.file;
    EXPECT_EQ(d.name, m.name) << m.file;
  }
}

// ---- conforming -----------------------------------------------------------------------------

TEST_F(FileFormats, ConformingSetsTypeCreatorAndTheNameOfTheFirstRow) {
  struct Case {
    const char *name;
    u32 format;
    const char *conformed;
    u32 type, creator;
  };
  // A known extension is replaced and an unknown one kept: cut.aiff becomes cut.txt, but .movie is
  // not known, so a.movie gets .mov added. The stored type can differ from the format code: the
  // wrapped format 0xff000022 is stored as a movie, and PTXT as TEXT.
  const Case cases[] = {
      {"Show.dv", 0xff000022u, "Show.mov", kDEF_FF_MOVIE, FOURCC("TVOD")},
      {"Show", kDEF_FF_AIFF, "Show.aif", kDEF_FF_AIFF, FOURCC("TVOD")},
      {"a.movie", kDEF_FF_MOVIE, "a.movie.mov", kDEF_FF_MOVIE, FOURCC("TVOD")},
      {"cut.aiff", FOURCC("PTXT"), "cut.txt", FOURCC("TEXT"), FOURCC("VeXa")},
      {"Leitch.dv", kDEF_FF_LEITCH, "Leitch.ldv", kDEF_FF_LEITCH, FOURCC("VeXa")},
  };
  for (const Case &c : cases) {
    FT_SPEC spec = File(c.name, "x");
    // Conforming rewrites the name in spec only, so the old spec is kept to read type and creator
    // from the file, which still has its old name.
    const FT_SPEC on_disk = spec;
    ASSERT_TRUE(DEF_FILEFORMATS_CONFORM(c.format, &spec, 1)) << c.name;
    EXPECT_EQ(Str(spec.name), c.conformed);
    u32 type = 0, creator = 0;
    ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&on_disk, kQX_FS_PROP_TYPE, &type));
    ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&on_disk, kQX_FS_PROP_CREATOR, &creator));
    EXPECT_EQ(bytes::fourcc_text(type), bytes::fourcc_text(c.type)) << c.name;
    EXPECT_EQ(bytes::fourcc_text(creator), bytes::fourcc_text(c.creator)) << c.name;
    EXPECT_TRUE(fsys::exists(base / c.name)) << "the file itself is not renamed";
  }
}

TEST_F(FileFormats, ConformingNamesWithoutAFileAndAtTheLengthLimit) {
  FT_SPEC spec = Item(base, "Later.dv");
  ASSERT_TRUE(DEF_FILEFORMATS_CONFORM(kDEF_FF_MOVIE, &spec, 1)) << "true also when type and creator cannot be set";
  EXPECT_EQ(Str(spec.name), "Later.mov");

  // 63 characters: the longest name a spec keeps. The new extension is kept whole and the
  // part before it gives way (cut to dots, the extension was lost, and with it the dot the
  // cut to a preset's maximum length looks for); a longer name the same.
  for (const size_t n : {60u, 66u}) {
    // 60 letters and .dv are exactly 63 characters; .mov needs one more, so 59 letters are left,
    // 59 + 4 = 63. With 66 letters the name is too long from the start and ends the same.
    spec = Item(base, std::string(n, 'n') + ".dv");
    ASSERT_TRUE(DEF_FILEFORMATS_CONFORM(kDEF_FF_MOVIE, &spec, 1));
    EXPECT_EQ(Str(spec.name), std::string(59, 'n') + ".mov");
  }

  spec = Item(base, "Keep.dv");
  // With 0 as the last argument the name is left alone, and the call still succeeds.
  ASSERT_TRUE(DEF_FILEFORMATS_CONFORM(kDEF_FF_AIFF, &spec, 0));
  EXPECT_EQ(Str(spec.name), "Keep.dv");

  FT_SPEC before = File("Nothing.dv", "x");
  spec = before;
  EXPECT_FALSE(DEF_FILEFORMATS_CONFORM(kDEF_FF_UNKNOWN, &spec, 1));
  EXPECT_EQ(Str(spec.name), "Nothing.dv");
  u32 type = 0;
  ASSERT_TRUE(QX_FS_OBJ_GET_PROPERTY(&before, kQX_FS_PROP_TYPE, &type));
  EXPECT_EQ(type, FT_EXT2OSType(before.name)) << "the guess from the name: nothing was stored";
}

TEST(FileFormatTable, DestinationsComeFirstAndWrappersKeepTheirBits) {
  u32 n = 0;
  // The table ends at a row with formatCode 0. The rows marked as destinations come first and no
  // later row carries the mark, so a new row has to go on the right side of the border and into
  // the counts.
  for (const DEF_FILEFORMAT_ENTRY *e = DEF_FILEFORMATS_TABLE; e->formatCode; ++e, ++n)
    EXPECT_EQ(e->destination, n < kDEF_FILEFORMATS_DESTINATIONS ? 1u : 0u) << e->name;
  EXPECT_EQ(n, 61u);
  EXPECT_STREQ(DEF_FILEFORMATS_FIND(kDEF_FF_AIFF)->extension, "aif");
  // n is now the number of rows, so n - 1 is the last one before the end mark.
  EXPECT_STREQ(DEF_FILEFORMATS_TABLE[n - 1].extension, "m2t") << "transport streams are MPEG files";
  EXPECT_EQ(DEF_FILEFORMATS_TABLE[n - 2].formatCode, kDEF_FF_MPEG);
  EXPECT_STREQ(DEF_FILEFORMATS_FIND(0xff000052u)->name, "DV Wrapped + Stereo (media)");
  EXPECT_TRUE(DEF_FILEFORMATS_IS_WRAPPED(0xff000052u));
  EXPECT_FALSE(DEF_FILEFORMATS_IS_WRAPPED(kDEF_FF_MOVIE));
  // An unknown code has no row, so a result of this lookup needs a null check before its fields
  // are read.
  EXPECT_EQ(DEF_FILEFORMATS_FIND(kDEF_FF_UNKNOWN), nullptr);
}

}  // namespace
