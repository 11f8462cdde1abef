// Search in an index's blocks, for the index's own pieces (zeb_index*.cpp) only.
//
// Model: a search finds the first block whose last entry is not below (key, record number),
// then the place in that block. A cold search reads as little as it can: it follows the
// directory's copies where they guide, asks for the probes of its next steps and the blocks
// it ends in together (advice only), and reads each last entry it passes through the repair
// check (zeb_index_check.h).
//
// Errors: false when an entry cannot be read or is out of order (the index is then damaged).
//
// Threads: main thread only.
#pragma once

#include "zeb_index_blocks.h"

namespace zeb_idx {

// Neither the block's entries nor its last entry are in memory.
bool unread(const Block *b);
// The first block whose last entry is not below the pair (blockCount when none), in *at.
bool find_block(ZEB_INDEX *x, const u8 *key, u32 n, u32 *at);
// The first entry not below the pair: its block and position.
bool find_place(ZEB_INDEX *x, const u8 *key, u32 n, u32 *block, u32 *pos);
// Steps to a real entry: a position at a block's end moves to the next block's start.
bool settle(ZEB_INDEX *x, u32 *block, u32 *pos);
const u8 *entry(ZEB_INDEX *x, u32 block, u32 pos);
bool first_by_key(ZEB_INDEX *x, const u8 *key, u32 *block, u32 *position);
bool has_key(ZEB_INDEX *x, const u8 *key);
// The entry of exactly this key and record number.
bool find_exact(ZEB_INDEX *x, const u8 *key, u32 n, u32 *bi, u32 *pos);

}  // namespace zeb_idx
