/*
 * Stores share passwords under host, share and user, and checks both the answers and the file that
 * holds them. The fixture points the store at a temporary folder, which is process-wide state, so
 * it has to be set before a call and cleared afterwards. Strings are counted ones with their
 * length in the first byte. The tests look at the file directly for its mode, its inode and its
 * contents, since a lookup alone would not show how it was written.
 */
#include "credentials.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fs.h"
#include "test_support.h"

namespace fsys = std::filesystem;

namespace {

// Takes the length from s[0] and the characters from s + 1, so no terminating zero is needed.
std::string text(ConstStringPtr s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); }

class CredTest : public ::testing::Test {
 protected:
  vexa_test::TempDir tmp;
  fsys::path file() const { return tmp / kCRED_FILE_NAME; }
  void SetUp() override { CRED_SET_FOLDER(tmp.path().c_str()); }
  // Runs before tmp is destroyed, so the store does not keep pointing at a deleted folder.
  void TearDown() override { CRED_SET_FOLDER(nullptr); }
};

TEST_F(CredTest, StoreLookupReplaceRemove) {
  u8 pw[256];
  EXPECT_EQ(CRED_LOOKUP(QXP("server"), QXP("Clips"), QXP("ed"), pw), fnfErr);
  // A tab separates the fields of the file, so a password holding a tab and a backslash comes back
  // whole only if both are escaped.
  ASSERT_EQ(CRED_STORE(QXP("server"), QXP("Clips"), QXP("ed"), QXP("s3cr\tet\\x")), noErr);
  ASSERT_EQ(CRED_STORE(QXP("server"), QXP("Clips"), QXP("guest2"), QXP("other")), noErr);
  ASSERT_EQ(CRED_STORE(QXP("other"), QXP("Clips"), QXP("ed"), QXP("third")), noErr);
  ASSERT_EQ(CRED_LOOKUP(QXP("SERVER"), QXP("clips"), QXP("ed"), pw), noErr);  // host and share fold case
  EXPECT_EQ(text(pw), "s3cr\tet\\x");
  EXPECT_EQ(CRED_LOOKUP(QXP("server"), QXP("Clips"), QXP("Ed"), pw), fnfErr);  // the user does not
  ASSERT_EQ(CRED_STORE(QXP("server"), QXP("Clips"), QXP("ed"), QXP("caf\xE9")), noErr);
  ASSERT_EQ(CRED_LOOKUP(QXP("server"), QXP("Clips"), QXP("ed"), pw), noErr);
  EXPECT_EQ(text(pw), "caf\xE9");
  ASSERT_EQ(CRED_LOOKUP(QXP("other"), QXP("Clips"), QXP("ed"), pw), noErr);
  EXPECT_EQ(text(pw), "third");
  ASSERT_EQ(CRED_REMOVE(QXP("server"), QXP("Clips"), QXP("ed")), noErr);
  EXPECT_EQ(CRED_LOOKUP(QXP("server"), QXP("Clips"), QXP("ed"), pw), fnfErr);
  ASSERT_EQ(CRED_LOOKUP(QXP("server"), QXP("Clips"), QXP("guest2"), pw), noErr);
  EXPECT_EQ(text(pw), "other");
  // An empty password removes the entry too.
  ASSERT_EQ(CRED_STORE(QXP("server"), QXP("Clips"), QXP("guest2"), QXP("")), noErr);
  EXPECT_EQ(CRED_LOOKUP(QXP("server"), QXP("Clips"), QXP("guest2"), pw), fnfErr);
}

TEST_F(CredTest, FileIsOwnerOnlyAndReplacedWhole) {
  ASSERT_EQ(CRED_STORE(QXP("h"), QXP("s"), QXP("u"), QXP("pw1")), noErr);
  struct stat sb;
  ASSERT_EQ(::stat(file().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  ino_t first = sb.st_ino;
  ASSERT_EQ(CRED_STORE(QXP("h"), QXP("s"), QXP("u"), QXP("pw2")), noErr);
  ASSERT_EQ(::stat(file().c_str(), &sb), 0);
  EXPECT_NE(sb.st_ino, first);  // a new file renamed into place
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  // No temporary files are left behind.
  int count = 0;
  for (auto &e : fsys::directory_iterator(tmp.path())) {
    (void)e;
    ++count;
  }
  // The one entry left is the credentials file itself.
  EXPECT_EQ(count, 1);
  // A file that others could read is narrowed before it is used.
  ::chmod(file().c_str(), 0644);
  u8 pw[256];
  ASSERT_EQ(CRED_LOOKUP(QXP("h"), QXP("s"), QXP("u"), pw), noErr);
  ASSERT_EQ(::stat(file().c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

TEST_F(CredTest, RefusesLinksAndBadInput) {
  u8 pw[256];
  fsys::path elsewhere = tmp / "elsewhere";
  vexa_test::write_file(elsewhere, "VEXA share credentials 1\nh\ts\tu\tstolen\n");
  // The link's target holds an entry for exactly this host, share and user, so following the link
  // would find a password.
  fsys::create_symlink(elsewhere, file());
  EXPECT_NE(CRED_LOOKUP(QXP("h"), QXP("s"), QXP("u"), pw), noErr);
  // A refused lookup leaves an empty string in the buffer, which was uninitialised until then.
  EXPECT_EQ(pw[0], 0);
  fsys::remove(file());
  EXPECT_EQ(CRED_STORE(nullptr, QXP("s"), QXP("u"), QXP("p")), paramErr);
  EXPECT_EQ(CRED_STORE(QXP("h"), QXP(""), QXP("u"), QXP("p")), paramErr);
  // Not our format: refused rather than overwritten.
  vexa_test::write_file(file(), "something else\n");
  ::chmod(file().c_str(), 0600);
  EXPECT_EQ(CRED_STORE(QXP("h"), QXP("s"), QXP("u"), QXP("p")), ioErr);
  EXPECT_EQ(vexa_test::read_file(file()), "something else\n");
  CRED_SET_FOLDER(nullptr);
  // Having no folder is a parameter error, distinct from the fnfErr of an entry that is not there.
  EXPECT_EQ(CRED_LOOKUP(QXP("h"), QXP("s"), QXP("u"), pw), paramErr);
}

}  // namespace
