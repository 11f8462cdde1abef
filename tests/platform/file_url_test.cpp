// File URLs of POSIX paths and the text/uri-list of the desktop's drops.
#include <gtest/gtest.h>

#include "file_url.h"

namespace {

// Slashes stay as separators while other special bytes are escaped one by one. Unescaped, the '#'
// and '?' of "c#d?e%f" would be read back as the start of a fragment or query and cut the path.
TEST(FileUrl, EachSegmentIsEncodedAndDecodesToTheSamePath) {
  struct Row {
    std::string path, url;
  } rows[] = {
      {"/tmp/plain.dv", "file:///tmp/plain.dv"},
      {"/a b/c#d?e%f", "file:///a%20b/c%23d%3Fe%25f"},
      {"/News/Night:Day", "file:///News/Night%3ADay"},  // a '/' of the platform's names
      {"/Caf\xc3\xa9/~x_y-z.", "file:///Caf%C3%A9/~x_y-z."},
      {"/", "file:///"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(FILE_URL_FROM_PATH(r.path), r.url);
    std::string back;
    ASSERT_TRUE(FILE_URL_TO_PATH(r.url, &back));
    EXPECT_EQ(back, r.path);
  }
  // A path that does not start at the root has no file URL, and the empty string says so.
  EXPECT_EQ(FILE_URL_FROM_PATH("relative/x"), "");
  EXPECT_EQ(FILE_URL_FROM_PATH(""), "");
}

TEST(FileUrl, OnlyLocalFilesWithSoundEscapesArePaths) {
  // The host may be empty or localhost in either case. An escaped slash is refused because
  // decoding it would add a separator, and %00 because it would end a C string early.
  struct Row {
    const char *url;
    const char *path;  // null: refused
  } rows[] = {
      {"file://localhost/tmp/x", "/tmp/x"},
      {"FILE://LOCALHOST/tmp/x", "/tmp/x"},
      {"file:/tmp/x", "/tmp/x"},
      {"file:///tmp/x?query#frag", "/tmp/x"},
      {"file://elsewhere/tmp/x", nullptr},
      {"http://localhost/tmp/x", nullptr},
      {"file://localhost", nullptr},
      {"file:///tmp/%2", nullptr},
      {"file:///tmp/%zz", nullptr},
      {"file:///tmp/a%00b", nullptr},
      {"file:///tmp/..%2Fetc", nullptr},
      {"file:relative", nullptr},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.url);
    std::string path = "untouched";
    EXPECT_EQ(FILE_URL_TO_PATH(r.url, &path), r.path != nullptr);
    // A refused URL leaves the caller's string as it was.
    EXPECT_EQ(path, r.path ? r.path : "untouched");
  }
}

TEST(FileUrl, AUriListGivesItsLocalFilesInOrder) {
  const std::string list =
      "# dragged from the file manager\r\n"
      "file:///tmp/a%20b\r\n"
      "http://example.com/page\r\n"
      "\r\n"
      "file://localhost/tmp/c%23d\n"
      "file:///tmp/last";
  // Comments, blank lines and web addresses are passed over, and lines may end in CRLF, a bare LF
  // or nothing.
  EXPECT_EQ(FILE_URL_LIST_PATHS(list), (std::vector<std::string>{"/tmp/a b", "/tmp/c#d", "/tmp/last"}));
  // The relative path is dropped.
  EXPECT_EQ(FILE_URL_LIST_OF({"/tmp/a b", "rel", "/x"}), "file:///tmp/a%20b\r\nfile:///x\r\n");
  EXPECT_TRUE(FILE_URL_LIST_PATHS("").empty());
}

}  // namespace
