// The program's own resource source, compiled and opened as the current resource file, for
// tests that check the texts and layouts the code asks for. Header-only: the support library
// sits below the resource stand-in's users.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res.h"
#include "res_compile.h"
#include "test_support.h"

namespace vexa_test {

// Resource source compiled and opened from memory as the current resource file: its
// reference (close it with CloseResFile), or -1 after a failure.
inline s16 OpenResourceSource(const std::string &source, const std::string &label) {
  std::vector<u8> bytes;
  std::string error;
  if (!rescomp::compile(source, label, bytes, error)) {
    ADD_FAILURE() << error;
    return -1;
  }
  const s16 ref = RES_OPEN_MEMORY(bytes.data(), bytes.size(), label.c_str());
  if (ref <= 0) ADD_FAILURE() << label << " does not open: " << ResErrorText();
  return ref > 0 ? ref : -1;
}

inline s16 OpenAppResources() {
  const auto path = source_dir() / "resources" / "vexa-relayon.r";
  return OpenResourceSource(read_file(path), path.string());
}

}  // namespace vexa_test
