// Helpers shared by the tests: temporary folders and small file utilities.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vexa_test {

// A fresh folder under the system's temporary folder, removed with everything in it when
// the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path &p, const std::string &bytes);
std::string read_file(const std::filesystem::path &p);

// Lower-case hex of n bytes, for comparing encoded records with golden bytes.
std::string hex(const unsigned char *p, std::size_t n);

// The build tree (for fixtures the build makes) and the source tree.
std::filesystem::path build_dir();
std::filesystem::path source_dir();

}  // namespace vexa_test
