// Golden pictures: a pixel map compared with a PNG kept in the source tree, decoded by
// libpng on both sides. VEXA_UPDATE_GOLDEN=1 in the environment writes the golden file anew.
// Header-only: the support library sits below the drawing stand-in's users.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>

#include "gfx.h"
#include "test_support.h"

namespace vexa_test {

// Decoded RGB bytes of a PNG file and its size; empty when it cannot be read.
inline std::string ReadPngRgb(const std::string &path, u32 *width = nullptr, u32 *height = nullptr) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return {};
  img.format = PNG_FORMAT_RGB;
  std::string out(PNG_IMAGE_SIZE(img), '\0');
  if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return {};
  if (width) *width = img.width;
  if (height) *height = img.height;
  return out;
}

// Writes width x height A, R, G, B bytes as a PNG with alpha; false when libpng refuses.
inline bool WritePngArgb(const std::string &path, u32 width, u32 height, const std::string &argb) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = width;
  img.height = height;
  img.format = PNG_FORMAT_ARGB;
  return png_image_write_to_file(&img, path.c_str(), 0, argb.data(), 0, nullptr) != 0;
}

// pm written as PNG equals the golden file (a path below the source tree).
inline ::testing::AssertionResult MatchesGolden(const PixMap *pm, const std::string &golden) {
  TempDir dir;
  std::string out = (dir / "picture.png").string(), path = (source_dir() / golden).string(), why;
  if (!GFX_WRITE_PNG(pm, nullptr, out, &why)) return ::testing::AssertionFailure() << why;
  if (std::getenv("VEXA_UPDATE_GOLDEN") && !GFX_WRITE_PNG(pm, nullptr, path, &why))
    return ::testing::AssertionFailure() << why;
  u32 gw = 0, gh = 0, ow = 0, oh = 0;
  std::string want = ReadPngRgb(path, &gw, &gh), got = ReadPngRgb(out, &ow, &oh);
  if (want.empty()) return ::testing::AssertionFailure() << "golden image missing: " << path;
  if (gw != ow || gh != oh) return ::testing::AssertionFailure() << "size " << ow << "x" << oh << " differs from " << path;
  if (got != want) return ::testing::AssertionFailure() << "pixels differ from " << path;
  return ::testing::AssertionSuccess();
}

}  // namespace vexa_test
