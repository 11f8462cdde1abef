// Zip exit-code texts.
#include "qx_fs_package.h"

#include <array>
#include <cstring>

namespace {

struct ZipText {
  u32 code;
  const char *text;
};

// Kept exactly, the typo of the first one included: log readers match on these texts.
constexpr ZipText kZipTexts[] = {
    {2, "U0nexpected end of zip file"},
    {3, "A generic error in the zipfile format was detected"},
    {4, "Zip was unable to allocate memory for one or more buffers during program initialization"},
    {5, "A severe error in the zipfile format was detected"},
    {6, "Entry too large to be split with zipsplit"},
    {7, "Invalid comment format"},
    {8, "Zip -T failed or out of memory"},
    {9, "The user aborted zip prematurely"},
    {10, "Zip encountered an error while using a temp file"},
    {11, "Read or seek error"},
    {12, "Zip has nothing to do"},
    {13, "Missing or empty zip file"},
    {14, "Error writing to a file"},
    {15, "Zip was unable to create a file to write to"},
    {16, "Bad command line parameters"},
    {18, "Zip could not open a specified file to read"},
};

constexpr std::size_t kCount = sizeof kZipTexts / sizeof kZipTexts[0];

// Counted copies made once; the table never changes.
const std::array<Str255, kCount> &Counted() {
  static const std::array<Str255, kCount> table = [] {
    std::array<Str255, kCount> t{};
    for (std::size_t i = 0; i < kCount; ++i) {
      std::size_t n = std::strlen(kZipTexts[i].text);
      if (n > 255) n = 255;
      t[i][0] = u8(n);
      std::memcpy(t[i] + 1, kZipTexts[i].text, n);
    }
    return t;
  }();
  return table;
}

}  // namespace

ConstStringPtr _QX_FS_PACKAGE_ZIP_GET_ERROR_STRING(u32 code) {
  for (std::size_t i = 0; i < kCount; ++i)
    if (kZipTexts[i].code == code) return Counted()[i];
  return nullptr;
}
