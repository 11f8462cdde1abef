// Table definition: a table is defined field by field. The begin call makes the table with
// its record head and record-id index in a folder named after it inside the base folder,
// field calls add fields and their indexes, relation calls turn view fields into lookups of
// other tables, and the end call writes the description and brings the table into service.
// Between begin and end the table is in the base's list but has no view, settings or record
// buffer and must not be used.
//
// Conversion rebuilds a table under a new field list without ever leaving a half-converted
// table: the new table is built whole in the folder "Conversion" inside the table folder
// while the old one stays in service; once its files are complete, the switch list
// "Conversion.lst" (the files to move in and the old files to remove) is written in one step,
// and only then are the files moved over. Mounting a table folder finishes a switch whose list
// is there and throws away a "Conversion" folder without one, so a crash at any point leaves
// the old table or the new one.
//
// Threads: main thread only.
#pragma once

#include "zeb_base.h"

// False when the id is already in use or the folder or index cannot be made (no table then).
bool ZEB_BASE_TABLE_CREATE_BEGIN(ZEB_BASE *base, ConstStringPtr name, u32 tableId);
// A relation field gets an index; a field whose index cannot be made keeps none.
bool ZEB_BASE_TABLE_CREATE_FIELD(ZEB_BASE *base, u32 tableId, u32 fieldId, ConstStringPtr name, s16 type, u32 size,
                                 u32 flags);
// The field call on a table record (also one not linked into its base).
bool zeb_table_add_field(ZEB_TABLE *table, u32 fieldId, ConstStringPtr name, s16 type, u32 size, u32 flags);
// Makes the view field a lookup of the related table's field (0: its record id), lays the
// view out again and marks both descriptions as having a view. Related base id 0 is the
// table's own base.
bool ZEB_BASE_TABLE_CREATE_RELATION(ZEB_BASE *base, u32 tableId, u32 fieldId, u32 relatedTableId, u32 relatedFieldId,
                                    u32 relatedBaseId);
bool zeb_table_relate(ZEB_TABLE *table, u32 fieldId, ZEB_TABLE *related, u32 relatedFieldId, u32 relatedBaseId);
// The relations the stored description names made again on the view (the related tables
// mounted by now); a relation whose table or field is missing is logged and left out. With
// onlyBase, only the relations into that base.
void zeb_table_relate_stored(ZEB_BASE *base, ZEB_TABLE *table, u32 onlyBase = 0);
bool ZEB_BASE_TABLE_CREATE_END(ZEB_BASE *base, u32 tableId);
// Removes the record file, the free list and the index files, and unmounts the table; the
// description and settings files stay.
void _ZEB_BASE_TABLE_DROP(ZEB_TABLE *table);

// ---- conversion -----------------------------------------------------------------------------

// Writes the new value of one field into out (room for the new size); false leaves the field
// absent.
using ZEB_CONVERT_PROC = bool (*)(u32 tableId, u32 oldFieldId, const u8 *oldValue, s16 oldType, u32 oldSize, u8 *out,
                                  s16 newType, u32 newSize);

// Rebuilds the table under newDesc (its fields from index 1; the record head is always made
// here). Values of fields kept by id are carried: equal types and strings of types 8 to 11
// directly, other types through the converter (none: left absent); container data is copied
// into the new container files; indexes are built anew; records keep their heads. With
// allPresent every old value counts as present. Waits for the base's index, write and
// maintenance jobs first; refused while cursors are open on the table unless skipCursorCheck.
// On any failure the old table is left as it was, in service.
bool ZEB_BASE_TABLE_CONVERT(ZEB_BASE *base, u32 tableId, const ZEB_DESC *newDesc, ZEB_CONVERT_PROC converter,
                            bool allPresent, bool skipCursorCheck);
// Finishes or throws away a conversion met in the table folder (the folder's own spec); false
// when a switch is due but cannot be finished now, so the folder must not be mounted.
bool zeb_table_convert_recover(const FT_SPEC *tableFolder, bool readOnly);

