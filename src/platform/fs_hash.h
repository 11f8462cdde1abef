// Proof of delivered bytes: the xxh64 checksum of what an output means to deliver, the
// hashed copy of a fork's bytes, and the read-back of a written fork past the system's cache.
//
// Model: a copy hashes the source's bytes as it reads them (one read of the source); once the
// destination is written it is flushed to its device, its cached pages are dropped and it is
// read again, and only equal checksums prove it. The checksum is XXH64 with seed 0, the value
// `xxhsum -H64` prints (16 lower-case hex digits).
//
// Threads: any; an FS_HASH belongs to one thread at a time. The fork calls take the fork's
// own lock, as the other fork calls do. Errors are platform codes (errors.h).
//
// Test seam: a spoil proc sees every buffer written through the fork layer (FS_IO_AT) and may
// change the bytes that land; the caller's own buffer is never touched.
#pragma once

#include <cstddef>
#include <string>

#include "qx_types.h"

// A running xxh64 over bytes given in order.
class FS_HASH {
 public:
  FS_HASH() { reset(); }
  void reset();
  void add(const void *data, std::size_t count);
  u64 value() const;

 private:
  alignas(8) unsigned char state_[96];  // the library's XXH64_state_t
};

u64 FS_HASH_BYTES(const void *data, std::size_t count);
// 16 lower-case hex digits, as xxhsum prints it.
std::string FS_HASH_TEXT(u64 hash);
// The value of such a text; false for anything else.
bool FS_HASH_PARSE(const std::string &text, u64 *hash);

// The C4 ID of bytes (SMPTE ST 2114: "c4" and the SHA-512 digest in base 58, 90 characters),
// the hash ASC MHL names its generation files by.
std::string FS_C4_ID(const void *data, std::size_t count);

// FS_COPY_FORK_RANGE through a buffer, with the bytes read from the source added to hash in
// order (the caller keeps the ranges in order). The source's pages are left as they were read.
OSErr FS_COPY_FORK_RANGE_HASHED(s16 from_ref, s64 from_offset, s16 to_ref, s64 to_offset, u64 count, FS_HASH *hash,
                                u64 *actual);

// Flushes a data fork open for writing to its device, drops its pages from the system's cache
// and reads it whole again: *hash and *size are what the device gave back.
OSErr FS_HASH_FORK_READ_BACK(s16 fork_ref, u64 *hash, u64 *size);
// The same for a closed file (an output another writer made): opened for reading, flushed,
// read past the cache.
OSErr FS_HASH_FILE_READ_BACK(const char *path, u64 *hash, u64 *size);

// Test seam: proc(path of the descriptor, bytes, count, position) may change the bytes about
// to be written (in a copy of the caller's buffer). Null (the default) removes it.
typedef void (*FS_SPOIL_PROC)(const char *path, u8 *bytes, std::size_t count, u64 position);
void FS_SET_SPOIL_PROC(FS_SPOIL_PROC proc);

// ---- the bytes as written: ledgers of outputs that are not byte copies ----------------------
//
// A transfer, a translation or a saved movie is written by a driver that may seek back and
// patch what it wrote. While a folder is watched, every file in it (or in a folder inside it)
// that this process writes through the fork layer (FS_IO_AT) has a ledger of what was handed
// to the write, before it reached the system: runs written in order are hashed as they pass,
// and bytes written over what was written already are kept (with what they covered) up to
// 64 MiB a file. The read-back then compares the file, read past the cache, with the ledger.
// Kernel copies into a watched file go through a buffer instead, so that they pass the ledger.
//
// Watches are counted per folder (two outputs into one folder); the last unwatch forgets the
// ledgers of its files.
constexpr OSErr kFS_DIFFERS = -2020;  // the file read back is not what was written to it

void FS_LEDGER_WATCH(const char *folder);
void FS_LEDGER_UNWATCH(const char *folder);
// A watched file read back past the cache and compared with its ledger (which is then
// forgotten): *hash is the xxh64 of the file as read, *size its length, *written the xxh64 of
// the bytes as written where the ledger knows it whole (written in order from the start), else
// 0. noErr when equal; kFS_DIFFERS when it differs, when the ledger overflowed, and when there
// is none (written before the watch, or not through the fork layer): a file not seen written is
// never taken as proven, unless it is empty (a component with nothing to hold).
OSErr FS_LEDGER_READ_BACK(const char *path, u64 *written, u64 *hash, u64 *size);
// Forgets the file's ledger (a temporary removed unverified).
void FS_LEDGER_FORGET(const char *path);
