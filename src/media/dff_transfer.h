// The transfer engine: copies or translates one media file, frame by frame, into one
// destination or into two (a main and a backup), through media-file objects; the
// destination's driver does the translating.
//
// Model: DFF_TRANSFER_FILE(S) opens the source and answers at once; the run is asynchronous.
// Each frame is read into a pooled buffer of the source and written from that same buffer to
// every destination. Sources whose driver allows it (readAhead) have several frames read ahead
// of the writes, so the source's and the destinations' workers run side by side; others keep
// one frame in flight. Where every destination stores the source's frames unchanged (raw DV
// into raw DV on the source's volume), runs of frames go from file to file inside the kernel
// instead, never through the main thread's memory, and a run's progress messages come once it
// reached every destination. The caller's hook hears a progress message per frame, in order,
// and then exactly one end message (11-14), with a null file pointer. Each destination is
// written under a temporary name of its own in its folder (kDFF_TRANSFER_TEMP_PREFIX + name +
// a tag of this process and transfer + ...SUFFIX) and takes the final name only when every
// frame reached it and its close succeeded; a destination that failed is removed, so no partial
// clip ever stands under the final name (where a playout server would ingest it). The final
// name (and each name a wrap's movie gives its component files) is taken only while it is
// free, checked and taken in one step: a file there stays, and that destination fails with
// "DFF_RENAME Error" [dupFNErr]. With kDFF_TRANSFER_REPLACE a file already under the final
// name stays until the new one replaces it.
//
// Threads: the main thread only (start calls, the objects' hooks, the end message); nothing
// is locked.
//
// Errors: log lines of module "DFF": "DFF_NEW Zero Duration", "DFF_NEW Error", "DFF_OPEN Src
// Error", "DFF_OPEN Dst Error", "DFF_WRITE_SAMPLES Error", "DFF_RENAME Error" (a finished file
// that could not take its name), "DFF_WRITE Error: Never Written" (a file to keep that was never
// made), "DFF_TRANSLATE Error"; "Gelungen" (information) when a write completes after the last
// frame.
#pragma once

#include "dff.h"
#include "dff_wrappers.h"

// End and progress messages (the media-file object's numbering).
enum : s32 {
  kDFF_MSG_TRANSFER_DONE = 11,           // every frame written to every destination
  kDFF_MSG_TRANSFER_BACKUP_FAILED = 12,  // all frames copied, the backup failed
  kDFF_MSG_TRANSFER_MAIN_FAILED = 13,    // all frames copied, the main failed
  kDFF_MSG_TRANSFER_FAILED = 14,         // not every frame copied, or both failed
  kDFF_MSG_TRANSFER_PROGRESS = 15,       // 2-3 the next frame (u64), 5 the end frame (low 32 bits)
  // Before a finished transfer puts its files under their final names, once per file:
  // 2 device, 3 inode; then once with both 0 when every file is told. A client notes them as
  // its own before any of them takes a name.
  kDFF_MSG_TRANSFER_PLACING = 16,
};

// The temporary name of a destination being written: prefix + final name + suffix.
inline constexpr char kDFF_TRANSFER_TEMP_PREFIX[] = ".";
inline constexpr char kDFF_TRANSFER_TEMP_SUFFIX[] = ".part";

struct DFF_TRANSFER {
  DFF_FILE *source;  // null once it has reported its close
  DFF_FILE *main;    // null before creation and once it has reported its close
  DFF_FILE *backup;
  u64 endFrame;      // one past the last frame to copy
  u64 currentFrame;
  FT_SPEC mainSpec;    // final names; an empty name: none
  FT_SPEC backupSpec;
  u32 format;
  DFF_HOOK hook;
  void *refcon;
  u32 frameCount;    // 0: to the end
  u8 done;
  u8 sourceClosing, mainClosing, backupClosing;
  u8 mainFailed, backupFailed;
  u16 opened;        // two destinations: reported open
  u16 failedToOpen;
  u16 writesDone;    // destinations that finished writing the current frame
  // housekeeping of this implementation
  u64 nextRead;      // the next frame to ask the source for
  u64 nextWrite;     // the frame of the next read to arrive
  u64 mainWrites, backupWrites;  // one past the last frame each destination finished (failed writes too)
  FT_SPEC mainTemp, backupTemp;  // where the destinations are written
  u8 mainMade, backupMade;       // an object was made: its temporary file may exist
  u8 windingDown;
  u8 inCleanup, cleanupAgain;
  u8 ended;
  u32 framesPerJob;  // frames each read or copy job carries; 0 until the destinations are open
  u8 copying;        // the destinations copy runs of frames straight from the source's file
  u32 translateTo;   // the DV variant the source's frames are read in; 0: as they are
  // wrapped destinations: their component files, removed with a destination that failed
  // A wrapped destination's component files: as written, and under the names its movie
  // refers to.
  FT_SPEC mainParts[kDFF_WRAP_COMPONENT_SLOTS], backupParts[kDFF_WRAP_COMPONENT_SLOTS];
  FT_SPEC mainPartNames[kDFF_WRAP_COMPONENT_SLOTS], backupPartNames[kDFF_WRAP_COMPONENT_SLOTS];
  u16 mainPartCount, backupPartCount;
  u8 replace;  // kDFF_TRANSFER_REPLACE
};

// Flags of the transfers.
enum : u32 {
  kDFF_TRANSFER_REPLACE = 0x1,  // a file under a destination's final name (or a component's) is replaced
};

// variant: 0 (every caller of the program), or a DV subformat code: the source's frames are
// read in that DV variant (kDFF_PROP_TRANSLATE_TO), and a source that cannot be logs
// "DFF_TRANSLATE Error" and ends with 14.
bool DFF_TRANSFER_FILES(const FT_SPEC *source, const FT_SPEC *main, const FT_SPEC *backup, u32 format, u32 variant,
                        u32 first_frame, u32 frame_count, DFF_HOOK hook, void *refcon, u32 flags = 0);
bool DFF_TRANSFER_FILE(const FT_SPEC *source, const FT_SPEC *destination, u32 format, u32 variant, u32 first_frame,
                       u32 frame_count, DFF_HOOK hook, void *refcon, u32 flags = 0);
// The destination's description from the source's ('AIFF': its audio content only).
void DFF_CONFORM_TRANSFER(DFF_FILE *source, DFF_FILE *destination);
// A temporary name under which destination is written (same folder), new at each call.
void _DFF_TRANSFER_TEMP_SPEC(const FT_SPEC *destination, FT_SPEC *out);
// The process of this machine whose transfer writes under this temporary name (prefix, a
// name, "-<machine tag>-<pid>-<n>", suffix); 0 for a name of another form or another machine's.
pid_t _DFF_TRANSFER_TEMP_OWNER(ConstStringPtr name);
// The temporary name of another file of the same output (a wrap's component): the final name
// `other` with the tag that `temp` (made for `final_name`) carries, so that every temporary of
// one output shows its process and transfer. False when temp is not of that form.
bool _DFF_TRANSFER_TEMP_NAME_LIKE(ConstStringPtr temp, ConstStringPtr final_name, ConstStringPtr other, Str255 out);
