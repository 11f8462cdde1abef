// Containers: data of any length for a container field (type 23). The record keeps a 96-byte
// container value that points into the field's container file "<field>-1.cda" in the table's
// container folder; the data lies there behind a copy of the same 96 bytes, the entry's head.
//
// Model: the file starts with the 44-byte file header, then entries one after another: the
// head, then a slot of capacity bytes whose first data-length bytes hold the data. Heads are
// in the record file's byte order; in an enciphered table the data is scrambled and the head
// has flag bit 29. A free entry has data length 0, owner 0 and the name "#FREE#".
//
// Durability: new data always goes to a new entry, which is written before the record is
// switched to it; only then is the old entry freed. A crash leaves the record on its old data
// or its new data, never on a slot that was reused. A failed read is an error for that read
// only: the record keeps its reference.
//
// Data stored for a record that does not exist yet waits in a queue until the record's
// insert; once the table has no write job queued, data whose record is still missing is
// dropped with a message.
//
// Threads: main thread only.
#pragma once

#include "zeb_base.h"

constexpr u32 kZEB_CONTAINER_SIZE = 96;
// Members of a container value.
constexpr u32 kZEB_CONT_FLAGS = 0;
constexpr u32 kZEB_CONT_LENGTH = 4;
constexpr u32 kZEB_CONT_OFFSET = 16;    // u64
constexpr u32 kZEB_CONT_CAPACITY = 24;
constexpr u32 kZEB_CONT_CHANGED = 32;
constexpr u32 kZEB_CONT_CREATED = 40;
constexpr u32 kZEB_CONT_OWNER = 48;
constexpr u32 kZEB_CONT_TYPE = 56;
constexpr u32 kZEB_CONT_NAME = 60;      // counted string of at most 35 characters
constexpr u32 kZEB_CONT_COMPARED = 62;  // bytes of value and head that must agree
constexpr u32 kZEB_CONT_SCRAMBLED = 0x20000000u;

// "<field name>-1.cda" in the table's container folder.
void _ZEB_CONT_FILE_SPEC(const ZEB_TABLE *table, const ZEB_FIELD *field, FT_SPEC *out);
// Writes one entry: appended at the end (the file header first when the file is empty), or
// at *offset; *offset gets where the head went. The value becomes the head (capacity 0 takes
// the data length); the caller's data is left as it was.
bool _ZEB_CONT_DISK_WRITE_DAT(ZEB_TABLE *table, const ZEB_FIELD *field, u8 *value, u8 *data, u32 size, u64 *offset,
                              bool append);
// Reads size bytes of the entry the value points at, checking its head against the value.
bool _ZEB_CONT_DISK_READ_DAT(ZEB_TABLE *table, const ZEB_FIELD *field, const u8 *value, u8 *buffer, u32 size);

// The record's data in a new block (MEM_NEW_PTR) of size bytes (0: the data length); *got the
// size read. False, with the record unchanged, when there is none or it cannot be read.
bool _ZEB_CONT_DATA_GET(ZEB_TABLE *table, u32 fieldId, u32 recordId, u8 **data, u32 size, u32 *got);
// Stores data for the record's field; the caller's value gives the name and content type and
// receives the stored value. Size 0 with content type 0 clears the field. Data for a record
// that does not exist yet is queued.
bool _ZEB_CONT_DATA_STORE(ZEB_TABLE *table, u32 fieldId, u32 recordId, u8 *value, const u8 *data, u32 size);
bool _ZEB_CONT_DATA_QUEUE(ZEB_TABLE *table, const u8 *value, u32 size, const u8 *data, u32 recordId, u32 fieldId);
// Stores the queued data of a record just inserted.
void _ZEB_CONT_RECORD_INSERT(ZEB_TABLE *table, const u8 *record);
// Frees the entries of a record being deleted.
void _ZEB_CONT_RECORD_DELETE(ZEB_TABLE *table, const u8 *record);
// Whether no data of the table waits for its record; data whose record is gone (no write job
// of the table is queued) is dropped first.
bool _ZEB_CONT_INS_QUEUE_EMPTY(ZEB_TABLE *table);
// Frees the queue of a closing base.
void _ZEB_CONT_QUEUE_DISPOSE(u32 baseId);

struct ZEB_JOB;
// The container pack of one field (maintenance kind 16): live entries move down over free
// space, each copied whole and flushed before its record is switched to the copy; an entry
// that would overlap its own copy stays where it is. Free slots and whole entries no record
// points at are dropped, and the file is cut after the last live entry.
void _ZEB_JOB_EXECUTE_CONT_PACK(ZEB_JOB *job);
// A pack job of the field from the offset, queued without delay; null when it cannot be.
ZEB_JOB *_ZEB_CONT_PACK_JOB(ZEB_TABLE *table, u32 fieldId, u64 offset);
// Asks for a pack of the field's file from the offset, a minute ahead.
bool _ZEB_CONT_DATA_PACK(ZEB_TABLE *table, u32 fieldId, u64 offset);
// Lets a pack of the field finish the entry it is moving.
void _ZEB_CONT_WAIT(ZEB_TABLE *table, u32 fieldId);

// The repair scan: rebuilds each container file of the table from its records, entry by entry
// in record order (an entry whose head does not match is searched for by the value's first 16
// bytes and its owner). The new file replaces the old whole, then the records are switched; an
// entry found nowhere is logged and its value cleared. Each field's scan shows a progress
// window (ZEB_UI_PROCS), captioned while an entry is searched for. False when a pack of the
// table is queued or a file cannot be read or replaced.
bool ZEB_CONT_FIX(ZEB_TABLE *table);
bool _ZEB_CONT_FIX(ZEB_TABLE *table, u32 fieldId);
