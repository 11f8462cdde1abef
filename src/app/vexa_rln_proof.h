// The proof of a task's outputs: what a byte copy asks of the copy (hashed as read, read back
// before it takes its name), the checksums the task keeps for each destination, the clean-up's
// question whether every destination holds a proven output, the check after a restart that
// trusts no file it did not verify, and the checksum line of "Done".
//
// The checksums live beside "Todo" in the side record "Todo Checksums": "Todo"'s records keep
// the layout every reader of the format expects, and their unused tail is spoken for. Its
// entries (48 bytes, little-endian) name their task by preset, date added and the source's
// identity from its stable check:
//   0 u32 preset unique id, 4 u8 proven bits, 5 three zero bytes, 8 date added (QXT_TIME
//   packed), 16 u64 source device, 24 u64 source inode, 32 u64 main checksum,
//   40 u64 second checksum.
//
// Main thread only, as the pipeline is. The check after a restart reads on a thread of its
// own and is asked again at each step until it has an answer.
#pragma once

#include "vexa_rln.h"

struct QT_MOVIE;

enum : u8 {
  kRLN_PROVEN_MAIN = 0x1,    // the main destination was read back equal to its checksum
  kRLN_PROVEN_SECOND = 0x2,  // the copy into destination folder 2 likewise
};
constexpr u32 kRLN_PROOF_ENTRY_SIZE = 48;

// The copy flags the preset asks for: read back unless "Size Check Only" (then hashed only
// when the destination keeps an ASC MHL history).
u32 RLN_PROOF_COPY_FLAGS(const RLN_PRESET *p);
// The flags of a transfer and the open flags of a movie the output saves: verified unless
// "Size Check Only".
u32 RLN_PROOF_TRANSFER_FLAGS(const RLN_PRESET *p);
u32 RLN_PROOF_MOVIE_FLAGS(const RLN_PRESET *p);
// A saved movie's read-back for that destination: its checksum kept; false when the save
// differed from what it wrote (the task then knows it differs: rln_pipeline::output_differed).
bool RLN_PROOF_NOTE_MOVIE(RLN_TASK *t, bool second, const QT_MOVIE *m);
// The copy's read-back (its message 11) for the destination of the running pass.
void RLN_PROOF_NOTE_COPY(RLN_TASK *t, bool second, u64 source_hash, u64 back_hash, s32 error);
// A new output begins for that destination: what was proven of the last one is forgotten.
void RLN_PROOF_FORGET(RLN_TASK *t, bool second);
// Every destination the task wrote (main, second) holds a proven output; place names the
// first that does not.
bool RLN_PROOF_HOLDS(const RLN_TASK *t, const RLN_PRESET *p, bool main, bool second, ConstStringPtr *place);

// "Check Result" of an output taken over from the last run: the destination is read back and
// compared with its checksum; with none kept, a byte copy's with the source's bytes, and any
// other output differs (it is made again).
enum : u8 { kRLN_RECHECK_HOLDS, kRLN_RECHECK_WAIT, kRLN_RECHECK_DIFFERS };
u8 RLN_PROOF_RECHECK(RLN_TASK *t, const RLN_PRESET *p, bool second, bool byte_copy);

// The checksum text of a destination ("" when none is kept).
std::string RLN_PROOF_TEXT(const RLN_TASK *t, bool second);
// "Done": the checksums logged, and with "ASC MHL" a generation added to each destination
// folder's history (files of an output other than a byte copy are hashed there as they lie,
// and listed as original only).
void RLN_PROOF_DONE(const RLN_TASK *t, const RLN_PRESET *p);

// The side record: read after "Todo", saved beside it (written only when it changed).
void RLN_PROOF_READ(RLN_DATA *d);
bool RLN_PROOF_SAVE(RLN_DATA *d);
// A task's proof or the fields its entry names may have changed (a step ran it): the next
// save encodes its entry again.
void RLN_PROOF_NOTE_CHANGED(const RLN_TASK *t);
void RLN_PROOF_ENCODE(const RLN_TASK *t, u8 out[kRLN_PROOF_ENTRY_SIZE]);
