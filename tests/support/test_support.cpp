/*
 * Backs the tests' temporary folders, whole-file reads and writes, tree lookup and hex text; the
 * file helpers throw nothing on a failed open, so a missing file reads as an empty string.
 */
#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vexa_test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vexa-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so tmpl must be a writable string and holds the real
  // name only after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code given, a failed removal is not thrown out of the destructor, which would
  // end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path &p, const std::string &bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_file(const std::filesystem::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::filesystem::path build_dir() {
  const char *e = std::getenv("VEXA_TEST_BIN");
  // The environment wins over the path compiled in, even when set but empty.
  return e ? e : VEXA_TEST_BIN_DIR;
}

std::filesystem::path source_dir() {
  const char *e = std::getenv("VEXA_SOURCE_DIR");
  return e ? e : VEXA_TEST_SOURCE_DIR;
}

std::string hex(const unsigned char *p, std::size_t n) {
  static const char *digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    // High half first: 0x4f gives '4', then 'f'.
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace vexa_test

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// FFmpeg's libraries hand frames between their own threads with atomics the sanitizer does
// not see (they are not built with it): what their threads touch inside them is theirs.
extern "C" const char *__tsan_default_suppressions() {
  return "called_from_lib:libavcodec.so\ncalled_from_lib:libavutil.so\ncalled_from_lib:libswscale.so\n"
         "called_from_lib:libavformat.so\ncalled_from_lib:libswresample.so\n";
}
#endif
#endif
