// Result sets: the records of a query run with the result-set flag, kept in a pair of files
// for the requester to fetch in ranges.
//
// Model: "<key>-<cursor>.~ds" holds the 84-byte description of the delivered layout and its
// 72-byte fields, "<key>-<cursor>.~rs" the records back to back (record n at n x record size),
// both in the machine's byte order; key is eight lower-case hex digits of the connection key
// (0 for a local cursor), cursor the cursor id in decimal. They lie in the base's folder, or
// in the home folder when no base of that id is open. Every call opens and closes its file.
//
// Lifetime: a query with the flag first deletes the requester's previous set; a query that
// fails deletes what it wrote; a cursor deletes its set when it ends, and a connection's sets
// go with the connection (_ZEB_CURS_RESULTSET_CONNECTION_END). Sets left by an earlier run are
// removed when a base opens (its folder, and once the home folder).
//
// Failures: an append or description write that fails answers false and is logged; a fetch
// answers false unless every byte asked for was read.
//
// Threads: main thread only.
#pragma once

#include "zeb_jobs.h"

// The key of a requester's connection: 0 for none (a local cursor), else one that no other
// open connection has.
u32 _ZEB_CURS_RESULTSET_KEY(const void *connection);
void _ZEB_CURS_RESULTSET_FILE_NAME(u32 baseId, u32 key, u32 cursorId, FT_SPEC *out, bool description);
bool _ZEB_CURS_RESULTSET_WRITE_DESC(u32 baseId, u32 key, u32 cursorId, const ZEB_DESC *desc);
bool _ZEB_CURS_RESULTSET_APPEND(u32 baseId, u32 key, u32 cursorId, const void *data, u32 count);
bool _ZEB_CURS_RESULTSET_FETCH(u32 baseId, u32 key, u32 cursorId, u64 offset, void *destination, u32 count);
// A new description block (MEM_NEW_PTR) with, when asked, its field array; null when the file
// cannot be read whole. The caller frees both.
ZEB_DESC *_ZEB_CURS_RESULTSET_READ_DESC(u32 baseId, u32 key, u32 cursorId, bool withFields);
void _ZEB_CURS_RESULTSET_DELETE(u32 baseId, u32 key, u32 cursorId);
// Deletes every set of the connection and forgets its key.
void _ZEB_CURS_RESULTSET_CONNECTION_END(const void *connection);
// Removes every result-set file in the folder.
void _ZEB_CURS_RESULTSET_PURGE(const FT_SPEC *folder);
// The same among the n items of a folder's listing, for a caller that lists the folder anyway.
void zeb_resultset_purge_listed(const FT_SPEC *items, u16 n);

// A results receiver that writes a query's batches into its requester's result set; data is
// a ZEB_RESULTSET_SINK the requester keeps. A failed write aborts the query.
struct ZEB_RESULTSET_SINK {
  u32 records;   // written so far
  u8 described;  // the description file is written
};
void _ZEB_CURS_RESULTSET_RECEIVER(ZEB_JOB *job, u8 *records, u32 count, bool last, void *data);
