// The destinations' ASC MHL histories: generations and chain checked against the published
// schemas by xmllint, their checksums by xxhsum and their C4 IDs by the hash module, for names
// that XML must escape, several deliveries into two folders, and deliveries at once.
#include "vexa_rln_mhl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fs_hash.h"
#include "test_support.h"
#include "xml.h"

namespace fsys = std::filesystem;

namespace {

#ifndef VEXA_ASC_MHL_SCHEMAS
#define VEXA_ASC_MHL_SCHEMAS ""
#endif

// Runs the command through the shell and returns what it prints on standard output. The status is
// the raw one from pclose, where 0 means a clean exit. If popen fails, the result is empty and the
// caller's status is left untouched.
std::string run(const std::string &cmd, int *status = nullptr) {
  FILE *f = ::popen(cmd.c_str(), "r");
  if (!f) return "";
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, f)) out += buf;
  const int s = ::pclose(f);
  if (status) *status = s;
  return out;
}
// Wraps a path for the shell, which expands nothing inside single quotes. A quote within the name
// closes the string, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. The
// delivery named with 'now' depends on this.
std::string quoted(const fsys::path &p) {
  std::string q = "'";
  for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

::testing::AssertionResult Valid(const fsys::path &file, const char *schema) {
  // Starts as a failure, because run leaves it alone when the command cannot be started.
  int status = -1;
  // xmllint reports on standard error; joining it to standard output puts its messages into the
  // failure text.
  const std::string out = run("xmllint --noout --schema " + quoted(fsys::path(VEXA_ASC_MHL_SCHEMAS) / schema) + " " + quoted(file) + " 2>&1", &status);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << file << ": " << out;
}

// A file that does not parse is recorded as a failure, but the test goes on with whatever elements
// were read.
std::vector<XML_ELEMENT> Elements(const fsys::path &file) {
  std::vector<XML_ELEMENT> e;
  EXPECT_TRUE(XML_READ_ELEMENTS(vexa_test::read_file(file), &e)) << file;
  return e;
}

class AscMhl : public ::testing::Test {
 protected:
  vexa_test::TempDir tmp;
  void SetUp() override {
    // The shell's command -v prints where a tool is found and nothing when it is absent, so empty
    // output means the tool is missing.
    if (run("command -v xmllint").empty() || run("command -v xxhsum").empty())
      GTEST_SKIP() << "xmllint (libxml2-utils) and xxhsum (xxhash) are needed";
    if (!*VEXA_ASC_MHL_SCHEMAS) GTEST_SKIP() << "the ASC MHL schemas (shared/standards/asc-mhl) are not beside the repository";
  }
  // Writes the clip and describes it as a delivery. The checksum is taken from the bytes in
  // memory, so when xxhsum later reads the file from disk the comparison is an independent one.
  RLN_MHL_FILE Deliver(const fsys::path &folder, const std::string &name, const std::string &bytes, bool verified) {
    fsys::create_directories(folder);
    vexa_test::write_file(folder / name, bytes);
    return {(folder / name).string(), FS_HASH_BYTES(bytes.data(), bytes.size()), verified};
  }
};

// Three deliveries into one folder, two into another, with names XML must escape: every file
// valid by its schema, each checksum what xxhsum says, each C4 ID the generation's own.
TEST_F(AscMhl, AHistoryOfSeveralDeliveriesIntoTwoFoldersValidatesAndNamesEachFile) {
  const fsys::path a = tmp / "Main & <Air>", b = tmp / "Backup";
  const std::string names[] = {"Tom & Jerry.dv", "<b> bold <i>.mov", "say \"hi\" 'now'.dv", "Кино Ünïcødé 映画.mov",
                               "plain.dv"};
  const s64 when = 1798243200;  // 2026-12-26 00:00:00 UTC
  for (int k = 0; k < 5; ++k) {
    const fsys::path folder = k < 3 ? a : b;
    // Deliveries 0, 2 and 4 are verified and 1 and 3 are not, so both folders hold both kinds.
    const RLN_MHL_FILE f = Deliver(folder, names[k], "clip " + std::to_string(k), k % 2 == 0);
    ASSERT_TRUE(RLN_MHL_ADD_GENERATION(folder.string(), {f}, when + k));
  }
  for (const auto &[folder, count] : {std::pair{a, 3}, std::pair{b, 2}}) {
    const fsys::path chain = folder / "ascmhl" / "ascmhl_chain.xml";
    ASSERT_TRUE(fsys::exists(chain)) << folder;
    EXPECT_TRUE(Valid(chain, "ASCMHLDirectory.xsd"));
    std::vector<std::string> paths, c4s, numbers;
    for (const XML_ELEMENT &e : Elements(chain)) {
      if (e.name == "hashlist") numbers.push_back(e.attributes.at("sequencenr"));
      if (e.name == "path") paths.push_back(e.text);
      if (e.name == "c4") c4s.push_back(e.text);
    }
    // An assertion rather than an expectation, since the loop below indexes the paths by count.
    ASSERT_EQ(int(paths.size()), count);
    for (int k = 0; k < count; ++k) {
      EXPECT_EQ(numbers[size_t(k)], std::to_string(k + 1));
      char head[16];
      std::snprintf(head, sizeof head, "%04d_", k + 1);
      // A search from the end limited to position 0 tests for a prefix. Each delivery is k seconds
      // after midnight, so the last digit of the time varies and is left out: the second one here
      // starts with 0002_, the folder's name and the date.
      EXPECT_EQ(paths[size_t(k)].rfind(head + folder.filename().string() + "_2026-12-26_00000", 0), 0u) << paths[size_t(k)];
      EXPECT_TRUE(paths[size_t(k)].ends_with("Z.mhl")) << paths[size_t(k)];
      const fsys::path gen = folder / "ascmhl" / paths[size_t(k)];
      EXPECT_TRUE(Valid(gen, "ASCMHL.xsd"));
      const std::string bytes = vexa_test::read_file(gen);
      EXPECT_EQ(c4s[size_t(k)], FS_C4_ID(bytes.data(), bytes.size()));
      std::string name, hash;
      std::vector<std::string> actions;
      // Each generation was given one file, so a single name and hash are enough; the actions are
      // gathered in document order.
      for (const XML_ELEMENT &e : Elements(gen)) {
        if (e.name == "path") name = e.text;
        if (e.name == "xxh64") {
          hash = e.text;
          actions.push_back(e.attributes.at("action"));
        }
      }
      // Turns the position in a folder's chain back into the delivery's number: the first
      // generation in the second folder is delivery 3.
      const int index = folder == a ? k : 3 + k;
      EXPECT_EQ(name, names[index]);
      // xxhsum prints 16 hexadecimal digits before the file name, and only these are compared. The
      // name comes from the parsed XML, so the file is found only if escaping and reading back
      // restore it exactly.
      EXPECT_EQ(hash, run("xxhsum -H64 " + quoted(folder / name) + " 2>/dev/null").substr(0, 16)) << name;
      EXPECT_EQ(actions, index % 2 == 0 ? (std::vector<std::string>{"original", "verified"})
                                        : (std::vector<std::string>{"original"}));
    }
  }
}

// Deliveries at once into one folder (each takes the chain's lock): none loses its generation.
TEST_F(AscMhl, DeliveriesAtOnceEachKeepTheirGeneration) {
  const fsys::path folder = tmp / "Shared";
  const RLN_MHL_FILE f = Deliver(folder, "clip.dv", "bytes", true);
  std::vector<std::thread> writers;
  // Four threads add three generations each, twelve in all, with the same file and the same time,
  // so the time cannot tell the generations' names apart.
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&] {
      for (int k = 0; k < 3; ++k) RLN_MHL_ADD_GENERATION(folder.string(), {f}, 1798243200);
    });
  // The threads use the test's locals by reference, and the chain is complete only once all have
  // finished.
  for (std::thread &t : writers) t.join();
  // Sets drop repeats, so a sequence number or file name used twice would bring the size below 12.
  std::set<std::string> numbers, paths;
  for (const XML_ELEMENT &e : Elements(folder / "ascmhl" / "ascmhl_chain.xml")) {
    if (e.name == "hashlist") numbers.insert(e.attributes.at("sequencenr"));
    if (e.name == "path") paths.insert(e.text);
  }
  EXPECT_EQ(numbers.size(), 12u);
  EXPECT_EQ(paths.size(), 12u);
  for (const std::string &p : paths) EXPECT_TRUE(fsys::exists(folder / "ascmhl" / p)) << p;
}

// A chain that cannot be read is left as it is, and no generation is added beside it.
TEST_F(AscMhl, AnUnreadableChainIsLeftAsItIs) {
  const fsys::path folder = tmp / "Broken";
  const RLN_MHL_FILE f = Deliver(folder, "clip.dv", "bytes", true);
  fsys::create_directories(folder / "ascmhl");
  // Neither element is closed, so this is not well-formed XML.
  vexa_test::write_file(folder / "ascmhl" / "ascmhl_chain.xml", "<ascmhldirectory><hashlist>");
  EXPECT_FALSE(RLN_MHL_ADD_GENERATION(folder.string(), {f}, 1798243200));
  EXPECT_EQ(vexa_test::read_file(folder / "ascmhl" / "ascmhl_chain.xml"), "<ascmhldirectory><hashlist>");
  int files = 0;
  for (const auto &e : fsys::directory_iterator(folder / "ascmhl")) files += e.path().extension() == ".mhl";
  EXPECT_EQ(files, 0);
}

}  // namespace
