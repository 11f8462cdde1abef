// The ASC Media Hash List (v2.0) history a preset with "ASC MHL" keeps in each destination
// folder: "ascmhl/" beside the delivered files holds one generation file per delivery,
// "NNNN_<folder>_<YYYY-MM-DD>_<HHMMSS>Z.mhl" (its files with size, modification date and
// xxh64: action "original" for the checksum of the bytes delivered, "verified" for the
// read-back that matched it), and the chain "ascmhl_chain.xml" naming every generation with its
// C4 ID. Each delivery takes the chain's lock (".ascmhl_chain.lock"), reads the chain, writes
// its generation under the next number and the chain anew (temporary file and rename), so two
// deliveries at once, by two presets or two programs, never lose a generation.
//
// Any thread; the lock is the only thing shared. Errors are logged once and answered false.
#pragma once

#include <string>
#include <vector>

#include "qx_types.h"

struct RLN_MHL_FILE {
  std::string path;  // absolute, inside the folder (UTF-8, as on disk)
  u64 xxh64;
  bool verified;  // read back equal
};

// Adds a generation listing files to the history of folder; now is UTC seconds since 1970.
bool RLN_MHL_ADD_GENERATION(const std::string &folder, const std::vector<RLN_MHL_FILE> &files, s64 now);

// The generation's XML and the chain's, as they are written (tests).
std::string RLN_MHL_GENERATION_XML(const std::string &folder, const std::vector<RLN_MHL_FILE> &files, s64 now);
