// File references, tagged records and asynchronous I/O.
//
// An FT_FILEREF is an open fork with a position and an end of file that the caller controls,
// read and written in whole objects. Most files written through it are tagged records: a
// 12-byte big-endian header (tag, item size, item count) followed by the items.
//
// Asynchronous requests run on one completion thread (it stands in for the system's I/O
// completion context). A completion there only writes the reference's result, byte count and
// marks, and calls the callback itself only when asked to (kFT_ASYNC_CALL_IN_COMPLETION);
// every other completion is delivered on the main thread by the idle hook "File I/O", one per
// pass. Everything else here is for the main thread.
//
// Positions, ends of file and copy lengths are 64-bit.
#pragma once

#include <vector>

#include "qx_files.h"
#include "qx_mem.h"
#include "qx_types.h"

// Error codes of the references.
enum : s32 {
  kFT_ERR_ASYNC_START = -2988,  // an asynchronous read or write could not be started, or failed
  kFT_ERR_ASYNC_WRITE = -2987,  // the write half of a block copy could not be started
  kFT_ERR_NOT_FOUND = -2986,    // a pattern scan ended without a match
};

// Completion callback: result (0 or an error code), bytes transferred (for a pattern scan the
// position of the match, or kFT_SCAN_NO_MATCH), user data.
using FT_IO_PROC = void (*)(s32 result, u64 bytes, void *user);

// Flags of FT_ASYNC_READOBJ / FT_ASYNC_WRITEOBJ.
enum : u32 {
  kFT_ASYNC_CALL_IN_COMPLETION = 1,  // call done on the completion thread, not from the hook
};

// An asynchronous position of this value means "the reference's logical position".
constexpr u64 kFT_ASYNC_POS_CURRENT = 0xFFFFFFFFu;
// What a pattern scan's callback receives as the position when nothing matched.
constexpr u64 kFT_SCAN_NO_MATCH = ~u64(0);
// Block size of copies and pattern scans, and the longest pattern.
constexpr u32 kFT_ASYNC_BLOCK = 25600;

struct FT_FILEREF;

// One request to the fork: what the completion thread or a synchronous call works on.
struct FT_IO_REQUEST {
  void *buffer;
  u32 count;
  u64 position;  // from the start of the fork
  u8 write;
  FT_FILEREF *ref;
};

struct FT_FILEREF {
  MEM_LLD links;        // node of gOPENFILEQ
  s32 asyncResult;      // 0 or kFT_ERR_ASYNC_START
  u32 asyncBytes;       // transferred by the last asynchronous request
  u8 done;              // the last asynchronous request has ended
  u8 callInCompletion;  // deliver its callback from the completion thread
  u8 pending;           // an asynchronous request is under way
  u8 completed;         // ended and waiting for the "File I/O" hook
  FT_IO_PROC proc;
  void *user;
  s16 forkRef;
  s16 vRefNum;          // set by the write opens
  FT_IO_REQUEST asyncRequest;
  FT_IO_REQUEST syncRequest;
  u64 realEOF;
  u64 logicalEOF;
  u64 realPos;
  u64 logicalPos;
  // End of the furthest asynchronous write that has completed since the ends were last
  // brought up to date (0: none). Written by the completion thread under the I/O lock; the
  // main thread folds it into both ends, so data written asynchronously is kept at the close.
  u64 asyncWriteEnd;
};

// The open references, newest first. Main thread.
extern FT_FILEREF *gOPENFILEQ;

// The tag header in host order.
struct FT_TAG {
  u32 tag;
  u32 itemSize;
  u32 itemCount;
};
constexpr u32 kFT_TAG_SIZE = 12;
// The stored header: three big-endian u32.
void FT_TAG_ENCODE(const FT_TAG *tag, u8 out[kFT_TAG_SIZE]);
void FT_TAG_DECODE(const u8 in[kFT_TAG_SIZE], FT_TAG *tag);

// ---- open and close ------------------------------------------------------------------
// The opener owns the reference; the close frees it and clears the caller's pointer.

// Read-only open of the data fork (or the resource fork). Both ends become the fork's
// length, both positions 0. On failure *ref is null.
Boolean FT_R_OPEN_EXTENDED(const FT_SPEC *spec, FT_FILEREF **ref, Boolean rsrc);
// Creates the file with creator and type when missing (an existing file is used as it is)
// and opens the fork for shared reading and writing. With append the logical position is the
// end; without it the logical end of file is 0, so the file holds only what is written before
// the close. report: a failed open is reported as "HOpen/HOpenRF Error".
Boolean FT_W_OPEN_EXTENDED2(const FT_SPEC *spec, u32 creator, u32 type, FT_FILEREF **ref, Boolean rsrc,
                            Boolean append, Boolean report);
Boolean FT_W_OPEN_EXTENDED(const FT_SPEC *spec, u32 creator, u32 type, FT_FILEREF **ref, Boolean rsrc,
                           Boolean append);
// Sets the fork's length to the logical end when they differ, waits for a pending
// asynchronous request, closes and frees. False for a null reference, or when the length
// could not be set or the close failed (the reference is freed all the same).
Boolean FT_R_CLOSE(FT_FILEREF **ref);
Boolean FT_W_CLOSE_EXTENDED(FT_FILEREF **ref);
// Brings the fork's length to the logical end and pushes the written data to the disk;
// false when either fails. For writers that must know their data is stored before they
// rely on it (atomic replacement of records).
Boolean FT_W_FLUSH(FT_FILEREF *ref);

// ---- positions -----------------------------------------------------------------------
u64 FT_GET_EOF(const FT_FILEREF *ref);
Boolean FT_GET_FPOS(const FT_FILEREF *ref, u64 *pos);
Boolean FT_GET_FPOS_OLD(const FT_FILEREF *ref, u32 *pos);  // low 32 bits
// The fork is moved at the next access; a position beyond the end is allowed.
Boolean FT_SET_FPOS(FT_FILEREF *ref, u64 pos);
// Pulls the logical position back to eof when it lay beyond.
Boolean FT_W_SET_EOF(FT_FILEREF *ref, u64 eof);

// ---- synchronous objects -------------------------------------------------------------
// A read that meets the end of the fork is false, and the positions have still moved by
// count. A read at a position beyond the fork is false and moves nothing.
Boolean FT_R_READOBJ(FT_FILEREF *ref, u32 count, void *buffer);
// A write beyond the end first grows the fork to the logical end (or the position when that
// lies further out).
Boolean FT_W_WRITEOBJ(FT_FILEREF *ref, u32 count, const void *buffer);
Boolean FT_R_READTAG(FT_FILEREF *ref, FT_TAG *tag);
Boolean FT_W_WRITETAG(FT_FILEREF *ref, const FT_TAG *tag);
// Header, then itemSize x itemCount bytes of items (the header alone when items is null).
Boolean FT_W_WRITE(FT_FILEREF *ref, u32 tag, u32 itemSize, u32 itemCount, const void *items);

// ---- asynchronous requests -----------------------------------------------------------
// Starts a read of count bytes at pos (kFT_ASYNC_POS_CURRENT: the logical position), which
// does not move the logical position. False for a null reference or buffer, a request
// already pending, or one that cannot start (then the result is kFT_ERR_ASYNC_START and done
// is not called). Count 0 calls done(0, 0, user) before it returns (and sets the logical
// position to pos when one is given).
Boolean FT_ASYNC_READOBJ(FT_FILEREF *ref, u64 pos, u32 count, void *buffer, u32 flags, FT_IO_PROC done,
                         void *user);
Boolean FT_ASYNC_WRITEOBJ(FT_FILEREF *ref, u64 pos, u32 count, const void *buffer, u32 flags, FT_IO_PROC done,
                          void *user);
// Waits until the reference's pending request, if any, has ended. Always true.
Boolean FT_ASYNC_ABORT(FT_FILEREF *ref);
// Copies count bytes from from's logical position to to's logical position in blocks of
// kFT_ASYNC_BLOCK. Without done it waits (a user cancel stops it) and answers true when all
// was copied; with done it answers true once started and done(state, copied, user) reports
// the end (state 0, or an error code). False for a null reference or a count of 0.
Boolean FT_ASYNC_COPY_BLOCK(FT_FILEREF *from, FT_FILEREF *to, u64 count, FT_IO_PROC done, void *user);
// Searches from ref's logical position to its logical end for the pattern (1 to
// kFT_ASYNC_BLOCK bytes). Without done it waits and answers true when found (*found, when
// given, receives the position; 0 before). With done it answers true once started and
// done(state, position or kFT_SCAN_NO_MATCH, user) reports the end (state 0 found, else
// kFT_ERR_NOT_FOUND). False when the pattern is longer than what remains.
Boolean FT_ASYNC_PATTERN_SCAN(FT_FILEREF *ref, const void *pattern, u32 length, u64 *found, FT_IO_PROC done,
                              void *user);

// The hook "File I/O": delivers the first completed request of gOPENFILEQ. Registered at the
// first open and kept for the life of the program.
void _FT_ASYNC_CHECK(void *user);

// Tests: the number of completions waiting for the hook; a wait (at most ms) until no
// request is queued or in hand; an observer of every request as it is started.
u32 _FT_ASYNC_COMPLETED_COUNT();
Boolean _FT_ASYNC_WAIT_IDLE(u32 ms);
using FT_ASYNC_TRACE_PROC = void (*)(const FT_FILEREF *ref, u8 write, u64 position, u32 count);
void _FT_ASYNC_SET_TRACE(FT_ASYNC_TRACE_PROC proc);

// The whole data fork of spec into out, when it holds at most limit bytes. False, with out
// empty, when it cannot be opened or read or is larger; why (when given) then says which.
bool FT_READ_WHOLE(const FT_SPEC *spec, u64 limit, std::vector<u8> *out, const char **why = nullptr);
