// Object URL text: reading every key, nested brackets, dropped '=', broken and unterminated
// parts, overlong values; writing, replacing and removing keys within the field's capacity;
// values that could not be read back; passwords kept out of the text; path forms that need
// no mounted volume.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "counted.h"
#include "credentials.h"
#include "fs.h"
#include "qx_fs_object.h"
#include "test_support.h"

namespace {

using vexa_test::Counted;
using vexa_test::Str;

std::string Get(const char *url, u32 key, u32 form = kQX_OBJURL_FORM_COLON, bool *ok = nullptr) {
  Str255 v;
  v[0] = 7;  // must be replaced
  bool r = QX_FS_OBJ_OBJURL_GET_VAL(url, key, form, v);
  if (ok) *ok = r;
  EXPECT_EQ(r, v[0] != 0);
  return Str(v);
}

// A URL field as stored: 500 bytes.
struct Field {
  char b[kQX_OBJURL_CAPACITY];
  explicit Field(const std::string &s = "") {
    std::memset(b, 0, sizeof b);
    std::memcpy(b, s.data(), std::min(s.size(), sizeof b - 1));
  }
  std::string str() const { return std::string(b, strnlen(b, sizeof b)); }
};

// ---- reading ------------------------------------------------------------------------------

TEST(ObjUrlRead, EveryKeyByItsLetter) {
  const char *letters = "fpsadvhloyuwgmentb";
  std::string url;
  for (int k = 1; k <= 18; ++k) url += std::string("[") + letters[k - 1] + "=value" + std::to_string(k) + "]";
  for (u32 k = 1; k <= 18; ++k) {
    EXPECT_EQ(_QX_FS_OBJ_OBJURL_KEY_LETTER(k), u8(letters[k - 1]));
    EXPECT_EQ(Get(url.c_str(), k), "value" + std::to_string(k)) << k;
  }
  // Letters are read without regard to case.
  std::string upper;
  for (int k = 1; k <= 18; ++k) upper += std::string("[") + char(letters[k - 1] - 32) + "=V" + std::to_string(k) + "]";
  for (u32 k = 1; k <= 18; ++k) EXPECT_EQ(Get(upper.c_str(), k), "V" + std::to_string(k)) << k;
  EXPECT_EQ(_QX_FS_OBJ_OBJURL_KEY_LETTER(0), 0);
  EXPECT_EQ(_QX_FS_OBJ_OBJURL_KEY_LETTER(19), 0);
  EXPECT_EQ(Get(url.c_str(), 19), "");
}

TEST(ObjUrlRead, Cases) {
  struct Case {
    const char *url;
    u32 key;
    u32 form;
    const char *value;
  } cases[] = {
      {"[f=clip][V=Media][l=News:Today]", kQX_OBJURL_VOLUME, 1, "Media"},
      {"[f=clip][V=Media][l=News:Today]", kQX_OBJURL_LOCAL_PATH, kQX_OBJURL_FORM_POSIX, "News/Today"},
      {"[f=clip][V=Media][l=News:Today]", kQX_OBJURL_LOCAL_PATH, kQX_OBJURL_FORM_WINDOWS, "News\\Today"},
      {"[f=clip][V=Media][l=News:Today]", kQX_OBJURL_LOCAL_PATH, 0, "News:Today"},
      {"[f=clip][V=Media][l=News:Today]", kQX_OBJURL_HOST, 1, ""},
      {"[p=In:Today]", kQX_OBJURL_PATH, kQX_OBJURL_FORM_POSIX, "In/Today"},
      {"[f=a:b]", kQX_OBJURL_FILE, kQX_OBJURL_FORM_POSIX, "a/b"},
      {"[u=a:b]", kQX_OBJURL_USER, kQX_OBJURL_FORM_POSIX, "a:b"},  // only f, p and l are paths
      {"[f=a[1]b]", kQX_OBJURL_FILE, 1, "a[1]b"},                 // brackets nest
      {"[f=a[[x]]b][v=V]", kQX_OBJURL_VOLUME, 1, "V"},
      {"[f=x=y]", kQX_OBJURL_FILE, 1, "xy"},                      // '=' never stays
      {"junk [f=a] more", kQX_OBJURL_FILE, 1, "a"},               // text outside parts
      {"[f=first][f=second]", kQX_OBJURL_FILE, 1, "first"},
      {"[z=zz][f=ok]", kQX_OBJURL_FILE, 1, "ok"},                 // unknown letters end their part
      {"[f][v=Media]", kQX_OBJURL_FILE, 1, "Media"},              // a part without '=' takes the next value
      {"[f][v=Media]", kQX_OBJURL_VOLUME, 1, ""},
      {"[v=Media][f=clip", kQX_OBJURL_FILE, 1, ""},               // never closed
      {"[v=Media][f=a[b]", kQX_OBJURL_FILE, 1, ""},
      {"f=clip", kQX_OBJURL_FILE, 1, ""},
      {"", kQX_OBJURL_FILE, 1, ""},
      {"[f=]", kQX_OBJURL_FILE, 1, ""},
  };
  for (const auto &c : cases) EXPECT_EQ(Get(c.url, c.key, c.form), c.value) << c.url << " key " << c.key;
}

TEST(ObjUrlRead, OverlongValueIsRefusedNotCut) {
  std::string url = "[v=Media][f=" + std::string(300, 'x') + "][h=srv]";
  bool ok = true;
  EXPECT_EQ(Get(url.c_str(), kQX_OBJURL_FILE, 1, &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(Get(url.c_str(), kQX_OBJURL_HOST), "srv");
  std::string exact = "[f=" + std::string(255, 'y') + "]";
  EXPECT_EQ(Get(exact.c_str(), kQX_OBJURL_FILE).size(), 255u);
}

TEST(ObjUrlRead, ReadsNoFurtherThanTheField) {
  // A field filled to its end without a terminator: nothing past its 500 bytes is read
  // (the sanitizer watches the end of this block).
  std::vector<char> *field = new std::vector<char>(kQX_OBJURL_CAPACITY, 'x');
  std::string part = "[f=abcdefgh]";
  std::memcpy(field->data() + kQX_OBJURL_CAPACITY - 6, part.data(), 6);  // "[f=abc", cut by the end
  EXPECT_EQ(Get(field->data(), kQX_OBJURL_FILE), "");
  std::memcpy(field->data(), "[h=srv]", 7);
  EXPECT_EQ(Get(field->data(), kQX_OBJURL_HOST), "srv");
  delete field;
  Str255 v;
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_GET_VAL(nullptr, kQX_OBJURL_FILE, 1, v));
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_GET_VAL("[f=a]", kQX_OBJURL_FILE, 1, nullptr));
}

// ---- writing ------------------------------------------------------------------------------

TEST(ObjUrlWrite, SetReplaceRemoveAppend) {
  struct Case {
    const char *before;
    u32 key;
    const char *value;
    bool ok;
    const char *after;
  } cases[] = {
      {"[f=clip][v=Media]", kQX_OBJURL_FILE, "Clip2", true, "[f=Clip2][v=Media]"},
      {"[f=clip][v=Media]", kQX_OBJURL_FILE, "", true, "[v=Media]"},
      {"[v=Media]", kQX_OBJURL_HOST, "srv", true, "[v=Media][h=srv]"},
      {"[v=Media]", kQX_OBJURL_HOST, "", true, "[v=Media][h=]"},  // appended even when empty
      {"[F=a][v=M]", kQX_OBJURL_FILE, "b", true, "[F=b][v=M]"},     // the letter as written stays
      {"x[f=a[1]b]y", kQX_OBJURL_FILE, "c", true, "x[f=c]y"},
      {"[f=a[1]b][v=M]", kQX_OBJURL_FILE, "", true, "[v=M]"},
      {"", kQX_OBJURL_NFS_EXPORT, "Export", true, "[n=Export]"},
      {"[v=M]", kQX_OBJURL_FILE, "a[1]b", true, "[v=M][f=a[1]b]"},
      // keys that are never written
      {"[v=M]", kQX_OBJURL_ORIGIN, "1", false, "[v=M]"},
      {"[v=M]", kQX_OBJURL_KEY_Y, "1", false, "[v=M]"},
      {"[v=M]", kQX_OBJURL_EXTENSION, "dv", false, "[v=M]"},
      {"[v=M]", 19, "x", false, "[v=M]"},
      // values that would not read back as written
      {"[v=M]", kQX_OBJURL_FILE, "a=b", false, "[v=M]"},
      {"[v=M]", kQX_OBJURL_FILE, "a]b", false, "[v=M]"},
      {"[v=M]", kQX_OBJURL_FILE, "a[b", false, "[v=M]"},
      {"[v=M]", kQX_OBJURL_FILE, "][", false, "[v=M]"},
      // after a part that is never closed an appended one could not be read
      {"[v=Me[1][w=x]", kQX_OBJURL_HOST, "srv", false, "[v=Me[1][w=x]"},
      // passwords never go into the text; an old one can be removed
      {"[v=M]", kQX_OBJURL_PASSWORD, "secret", false, "[v=M]"},
      {"[w=secret][v=M]", kQX_OBJURL_PASSWORD, "", true, "[v=M]"},
      {"[v=M]", kQX_OBJURL_PASSWORD, "", true, "[v=M]"},
  };
  for (const auto &c : cases) {
    Field f(c.before);
    EXPECT_EQ(QX_FS_OBJ_OBJURL_SET_VAL(f.b, c.key, Counted(c.value)), c.ok) << c.before << " " << c.key;
    EXPECT_EQ(f.str(), c.after) << c.before << " " << c.key;
  }
}

TEST(ObjUrlWrite, EveryWritableKeyReadsBack) {
  Field f;
  for (u32 k = 1; k <= 18; ++k) {
    if (k == kQX_OBJURL_ORIGIN || k == kQX_OBJURL_KEY_Y || k == kQX_OBJURL_EXTENSION || k == kQX_OBJURL_PASSWORD)
      continue;
    ASSERT_TRUE(QX_FS_OBJ_OBJURL_SET_VAL(f.b, k, Counted("v" + std::to_string(k) + "[x]"))) << k;
  }
  for (u32 k = 1; k <= 18; ++k) {
    if (k == kQX_OBJURL_ORIGIN || k == kQX_OBJURL_KEY_Y || k == kQX_OBJURL_EXTENSION || k == kQX_OBJURL_PASSWORD)
      continue;
    EXPECT_EQ(Get(f.b, k), "v" + std::to_string(k) + "[x]") << k;
  }
  EXPECT_EQ(Get(f.b, kQX_OBJURL_PASSWORD), "");
}

TEST(ObjUrlWrite, BoundedByTheField) {
  // 499 characters is the most a 500-byte field holds.
  std::string head = "[v=" + std::string(400, 'a') + "]";  // 404
  Field f(head);
  std::string fits(499 - head.size() - 4, 'b');  // "[h=" + value + "]" fills 499
  std::string one_more = fits + "b";
  Field g(head);
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_SET_VAL(g.b, kQX_OBJURL_HOST, Counted(one_more)));
  EXPECT_EQ(g.str(), head);
  EXPECT_TRUE(QX_FS_OBJ_OBJURL_SET_VAL(f.b, kQX_OBJURL_HOST, Counted(fits)));
  EXPECT_EQ(f.str().size(), 499u);
  EXPECT_EQ(Get(f.b, kQX_OBJURL_HOST), fits);
  // Replacing by a longer value that does not fit leaves the text alone.
  std::string before = f.str();
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_SET_VAL(f.b, kQX_OBJURL_HOST, Counted(one_more)));
  EXPECT_EQ(f.str(), before);
  // A shorter one fits again.
  EXPECT_TRUE(QX_FS_OBJ_OBJURL_SET_VAL(f.b, kQX_OBJURL_HOST, Counted("srv")));
  EXPECT_EQ(f.str(), head + "[h=srv]");

  // A smaller capacity is honoured; a larger one is not trusted beyond the field.
  char small[20] = "[v=Media]";
  EXPECT_TRUE(QX_FS_OBJ_OBJURL_SET_VAL(small, kQX_OBJURL_HOST, Counted("srv"), sizeof small));
  EXPECT_STREQ(small, "[v=Media][h=srv]");
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_SET_VAL(small, kQX_OBJURL_USER, Counted("ed"), sizeof small));
  EXPECT_STREQ(small, "[v=Media][h=srv]");
  std::vector<char> big(2000, 0);
  std::memcpy(big.data(), head.data(), head.size());
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_SET_VAL(big.data(), kQX_OBJURL_HOST, Counted(one_more), 2000));

  // A text that is not terminated inside its field is not touched.
  char unterminated[kQX_OBJURL_CAPACITY];
  std::memset(unterminated, 'x', sizeof unterminated);
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_SET_VAL(unterminated, kQX_OBJURL_HOST, Counted("srv")));
  EXPECT_EQ(unterminated[sizeof unterminated - 1], 'x');

  EXPECT_FALSE(QX_FS_OBJ_OBJURL_SET_VAL(nullptr, kQX_OBJURL_HOST, Counted("srv")));
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_SET_VAL(f.b, kQX_OBJURL_HOST, nullptr));
}

// ---- passwords ----------------------------------------------------------------------------

TEST(ObjUrlPassword, LivesInTheCredentialsStore) {
  vexa_test::TempDir dir;
  CRED_SET_FOLDER(dir.path().c_str());
  Field f("[h=server][s=Clips][u=ed][v=Clips]");
  EXPECT_TRUE(QX_FS_OBJ_OBJURL_SET_PASSWORD(f.b, Counted("s3cret")));
  EXPECT_EQ(f.str(), "[h=server][s=Clips][u=ed][v=Clips]");
  Str255 pw;
  ASSERT_EQ(CRED_LOOKUP(Counted("server"), Counted("Clips"), Counted("ed"), pw), noErr);
  EXPECT_EQ(Str(pw), "s3cret");
  EXPECT_EQ(vexa_test::read_file(dir / kCRED_FILE_NAME).find("[w="), std::string::npos);

  // An old text that still carries the password: it moves into the store.
  Field old("[h=server][w=older][s=Clips][u=ed][w=again]");
  EXPECT_TRUE(QX_FS_OBJ_OBJURL_STORE_PASSWORD(old.b));
  EXPECT_EQ(old.str(), "[h=server][s=Clips][u=ed]");
  ASSERT_EQ(CRED_LOOKUP(Counted("server"), Counted("Clips"), Counted("ed"), pw), noErr);
  EXPECT_EQ(Str(pw), "older");

  // Nothing to move is fine; no host or share gives nowhere to keep it.
  EXPECT_TRUE(QX_FS_OBJ_OBJURL_STORE_PASSWORD(old.b));
  Field nohost("[w=x][s=Clips]");
  EXPECT_FALSE(QX_FS_OBJ_OBJURL_STORE_PASSWORD(nohost.b));
  EXPECT_EQ(nohost.str(), "[w=x][s=Clips]");

  // An empty password removes the entry.
  EXPECT_TRUE(QX_FS_OBJ_OBJURL_SET_PASSWORD(f.b, Counted("")));
  EXPECT_EQ(CRED_LOOKUP(Counted("server"), Counted("Clips"), Counted("ed"), pw), fnfErr);
  CRED_SET_FOLDER(nullptr);
}

// ---- path forms without volumes ---------------------------------------------------------

TEST(ObjUrlPaths, FormsThatNeedNoMountedVolume) {
  struct Case {
    const char *url;
    u32 form;
    bool with_name, use_b;
    u32 result;
    const char *path;
  } cases[] = {
      {"[f=clip][v=Media][l=News:Today]", kQX_OBJURL_FORM_COLON, false, false, 1, "Media:News:Today"},
      {"[f=clip][v=Media][l=News:Today]", 0, true, false, 1, "Media:News:Today:clip"},
      {"[f=clip][e=dv][v=Media][l=News]", kQX_OBJURL_FORM_COLON, true, false, 1, "Media:News:clip.dv"},
      {"[v=Media][b=Backup][l=News]", kQX_OBJURL_FORM_COLON, false, true, 1, "Backup:News"},
      {"[v=Media]", kQX_OBJURL_FORM_COLON, false, false, 1, "Media"},
      {"[f=clip][e=dv][v=Media][l=News:Today]", kQX_OBJURL_FORM_POSIX, true, false, 1,
       "/Volumes/Media/News/Today/clip.dv"},
      {"[h=server][s=Clips][p=In:Today]", kQX_OBJURL_FORM_WINDOWS, false, false, 3, "\\\\server\\Clips\\In\\Today"},
      {"[d=C][l=Media:News][f=clip]", kQX_OBJURL_FORM_WINDOWS, true, false, 2, "C:\\Media\\News\\clip"},
      // a server share that is not mounted has no local place
      {"[h=server][s=Clips][p=In]", kQX_OBJURL_FORM_COLON, false, false, 0, ""},
      {"[h=server][v=Media][s=Clips][p=In]", kQX_OBJURL_FORM_COLON, false, false, 0, ""},
      {"[a=Share][p=In]", kQX_OBJURL_FORM_POSIX, false, false, 0, ""},
      {"[f=clip]", kQX_OBJURL_FORM_COLON, true, false, 0, ""},
      {"", kQX_OBJURL_FORM_COLON, true, false, 0, ""},
  };
  for (const auto &c : cases) {
    Str255 path;
    EXPECT_EQ(QX_FS_OBJ_OBJURL_GET_PATHNAME2(c.url, c.form, path, c.with_name, c.use_b), c.result) << c.url;
    EXPECT_EQ(Str(path), c.path) << c.url;
  }
  // A path that would pass 255 characters is no location rather than a cut one.
  std::string url = "[v=" + std::string(200, 'v') + "][l=" + std::string(60, 'l') + "]";
  Str255 path;
  EXPECT_EQ(QX_FS_OBJ_OBJURL_GET_PATHNAME2(url.c_str(), kQX_OBJURL_FORM_COLON, path, false, false), 0u);
  EXPECT_EQ(path[0], 0);
}

}  // namespace
