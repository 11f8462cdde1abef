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

// The reference of the opened file (close it with CloseResFile), or -1 after a failure.
inline s16 OpenAppResources() {
  const auto path = source_dir() / "resources" / "vexa-relayon.r";
  std::vector<u8> bytes;
  std::string error;
  if (!rescomp::compile(read_file(path), path.string(), bytes, error)) {
    ADD_FAILURE() << error;
    return -1;
  }
  const s16 ref = RES_OPEN_MEMORY(bytes.data(), bytes.size(), "vexa-relayon.r");
  if (ref <= 0) ADD_FAILURE() << "the program's resources do not open";
  return ref > 0 ? ref : -1;
}

}  // namespace vexa_test
