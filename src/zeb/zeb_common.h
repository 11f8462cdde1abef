// The engine's log, its status report and the test fill.
//
// Model: every part of the engine reports through ZEB_LOG_MESSAGE, which builds the message
// text from a category prefix ("[DISK] " ...) and the text, and the place from the context
// object (a job, an index or a table, by category), ":", the detail and " (XXXXXXXX)" for a
// non-zero value, and queues it with the module "ZEB5" as a warning (negative codes are
// errors to the message centre).
//
// The test fill makes numbered records for a table and hands them in batches of at most 100
// to the inserter installed with ZEB_TEST_FILL_SET_INSERTER (the cursor layer's selection
// insert); without one there is no cursor to fill through and the fill answers false.
//
// Threads: main thread only.
#pragma once

#include "zeb_base.h"

// Categories of ZEB_LOG_MESSAGE; any other value is general.
enum : s16 {
  kZEB_LOG_GENERAL = 0,
  kZEB_LOG_JOB = 1,    // context: a ZEB_JOB
  kZEB_LOG_CURS = 2,   // no context
  kZEB_LOG_INDEX = 3,  // context: a ZEB_INDEX
  kZEB_LOG_DISK = 4,   // context: a ZEB_TABLE
  kZEB_LOG_TABLE = 5,  // context: a ZEB_TABLE
};

// Text and detail may be null; the context may be null (no place then).
void ZEB_LOG_MESSAGE(ConstStringPtr text, ConstStringPtr detail, u32 value, s32 code, s16 category,
                     const void *context);
// The same with C texts, for the engine's own calls.
void ZEB_LOG(const char *text, const char *detail, u32 value, s32 code, s16 category, const void *context);
// "Out of memory" (code -1, general) with the size as the value.
void ZEB_LOG_NO_MEMORY(u32 size);
// A four-character code in reading order as a counted string ("Clip").
void ZEB_FOURCC_TEXT(u32 code, StringPtr out);
// The log name of a job kind ("reindex" ... "(job?)").
const char *ZEB_JOB_KIND_NAME(s16 kind);

// Eleven lines per open base through QX_CORE_ERROR.
void ZEB_REPORT_STATUS();
void _ZEB_REPORT_STATUS_BASE(ZEB_BASE *base);

// Takes the filled batch (records of the table's stored layout, count of them); answers
// whether the insert was queued. The batch is the fill's and freed after the call.
using ZEB_TEST_FILL_INSERTER = bool (*)(ZEB_TABLE *table, const u8 *records, u32 count);
void ZEB_TEST_FILL_SET_INSERTER(ZEB_TEST_FILL_INSERTER inserter);
// Fills one record's fields from 1 on with the running number n by type (numbers, the number
// as text, its lowest bit for booleans; other types untouched) and sets their presence bits.
void _ZEB_TEST_FILL_RECORD(const ZEB_DESC *desc, u8 *record, u32 n);
// Inserts count numbered records, from 1; false when the table is not mounted or there is
// no inserter.
bool ZEB_TEST_FILL(u32 baseId, u32 tableId, u32 count);
