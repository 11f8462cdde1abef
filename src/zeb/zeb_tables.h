// Table definition: a table is defined field by field. The begin call makes the table with
// its record head and record-id index in a folder named after it inside the base folder,
// field calls add fields and their indexes, and the end call writes the description and
// brings the table into service. Between begin and end the table is in the base's list but
// has no view, settings or record buffer and must not be used.
//
// Threads: main thread only.
#pragma once

#include "zeb_base.h"

// False when the id is already in use or the folder or index cannot be made (no table then).
bool ZEB_BASE_TABLE_CREATE_BEGIN(ZEB_BASE *base, ConstStringPtr name, u32 tableId);
// A relation field gets an index; a field whose index cannot be made keeps none.
bool ZEB_BASE_TABLE_CREATE_FIELD(ZEB_BASE *base, u32 tableId, u32 fieldId, ConstStringPtr name, s16 type, u32 size,
                                 u32 flags);
bool ZEB_BASE_TABLE_CREATE_END(ZEB_BASE *base, u32 tableId);
// Removes the record file, the free list and the index files, and unmounts the table; the
// description and settings files stay.
void _ZEB_BASE_TABLE_DROP(ZEB_TABLE *table);
