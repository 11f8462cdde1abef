// The engine's log, its status report and the test fill.
#include "zeb_common.h"

#include <algorithm>

#include "qx_core_error.h"
#include "qx_str.h"
#include "zeb_index.h"
#include "zeb_jobs.h"

namespace {

// Turns engine events into messages for the message centre, prints a status report on open bases
// and fills tables with numbered test records. A log call picks its prefix by category, lets the
// same category decide which type the context pointer is cast to, and sends text and place off
// together. The report walks the linked lists of bases and tables and sends its lines one at a
// time. The fill builds records in a cleared buffer and hands them to a callback kept in a
// file-wide pointer, so that callback has to be installed before a fill is started.
const QXP kModule("ZEB5");

struct Category {
  s16 category;
  const char *prefix;
};
constexpr Category kCategories[] = {
    {kZEB_LOG_JOB, "[JOB] "},     {kZEB_LOG_CURS, "[CURS] "},   {kZEB_LOG_INDEX, "[INDEX] "},
    {kZEB_LOG_DISK, "[DISK] "},   {kZEB_LOG_TABLE, "[TABLE] "},
};
constexpr const char *kGeneralPrefix = "[GENERAL] ";

// 255 is the most that the length byte of a Str255 can express; the helpers below append through
// here.
void add(StringPtr out, ConstStringPtr s) { STR_ADD_MAX(out, s, 255); }
void addc(StringPtr out, const char *s) { add(out, QXP(s)); }

void add_base_name(StringPtr out, const ZEB_BASE *base) {
  if (base)
    add(out, base->name);
  else
    addc(out, "(no base)");
}
void add_table_name(StringPtr out, const ZEB_TABLE *table) {
  if (table)
    add(out, table->desc.name);
  else
    addc(out, "(no table)");
}

// The place a context object stands for, by category.
void context_place(s16 category, const void *context, StringPtr out) {
  // The cast follows the category alone, so caller and category must agree on the object's type. A
  // reindex job on table T of base B gives "reindex:B:T".
  out[0] = 0;
  if (!context) return;
  switch (category) {
    case kZEB_LOG_JOB: {
      const auto *job = static_cast<const ZEB_JOB *>(context);
      addc(out, ZEB_JOB_KIND_NAME(job->kind));
      addc(out, ":");
      add_base_name(out, job->base);
      addc(out, ":");
      add_table_name(out, job->table);
      break;
    }
    case kZEB_LOG_INDEX: {
      const auto *index = static_cast<const ZEB_INDEX *>(context);
      // An index reaches its base through its table, so without a table the place reads "(no
      // base):(no table):" and the field name.
      add_base_name(out, index->table ? index->table->base : nullptr);
      addc(out, ":");
      add_table_name(out, index->table);
      addc(out, ":");
      add(out, index->field.name);
      break;
    }
    case kZEB_LOG_DISK:
    case kZEB_LOG_TABLE: {
      const auto *table = static_cast<const ZEB_TABLE *>(context);
      add_base_name(out, table->base);
      addc(out, ":");
      add(out, table->desc.name);
      break;
    }
    default:
      break;
  }
}

const char *prefix_of(s16 category) {
  for (const Category &c : kCategories)
    if (c.category == category) return c.prefix;
  // Categories without a row, kZEB_LOG_GENERAL among them, end up here.
  return kGeneralPrefix;
}

ZEB_TEST_FILL_INSERTER gInserter = nullptr;

constexpr u32 kFillBatch = 100;

}  // namespace

void ZEB_FOURCC_TEXT(u32 code, StringPtr out) {
  out[0] = 4;
  // The highest byte comes first, whatever the machine's order: 0x436C6970 is shifted by 24, 16, 8
  // and 0 and gives C, l, i, p behind the length byte 4.
  for (int i = 0; i < 4; ++i) out[1 + i] = u8(code >> (24 - 8 * i));
}

void ZEB_LOG_MESSAGE(ConstStringPtr text, ConstStringPtr detail, u32 value, s32 code, s16 category,
                     const void *context) {
  Str255 message;
  STR_COPY(message, QXP(prefix_of(category)));
  if (text) add(message, text);

  Str255 place;
  context_place(category, context, place);
  // The colon parts the object from the detail and is left out when there is no object. A failed
  // allocation of 4096 bytes has neither object nor detail, so its place is just " (00001000)".
  if (place[0]) addc(place, ":");
  if (detail) add(place, detail);
  if (value) {
    Str255 hex;
    HEX_LONG2STRING_UPPER(value, hex);
    addc(place, " (");
    add(place, hex);
    addc(place, ")");
  }
  QX_CORE_MESSAGE(message, code, place, kModule, 0, kQX_MSG_KIND_WARNING);
}

void ZEB_LOG(const char *text, const char *detail, u32 value, s32 code, s16 category, const void *context) {
  // The QXP temporaries live until the end of this full expression, so their pointers stay valid
  // during the call.
  ZEB_LOG_MESSAGE(text ? QXP(text).b : nullptr, detail ? QXP(detail).b : nullptr, value, code, category, context);
}

void ZEB_LOG_NO_MEMORY(u32 size) { ZEB_LOG("Out of memory", nullptr, size, -1, kZEB_LOG_GENERAL, nullptr); }

// ---- status report ----------------------------------------------------------------------------

namespace {

// Labels of the report; the resource list 9202 replaces them where it has them.
constexpr s16 kReportList = 9202;
constexpr const char *kReportLabels[] = {
    "Base \"", "\"", "Tables: ", "Indexes: ", "Open cursors: ", "Open container files: ",
    "Queued jobs: ", "Index entries: ", "Loaded index entries: ", "Record caches: ",
};

void label(s16 n, StringPtr out) {
  // Labels count from 1, the array from 0: label 3 without a resource text becomes "Tables: ".
  STR_COPY(out, GETRESSTR(kReportList, n));
  if (!out[0]) STR_COPY(out, QXP(kReportLabels[n - 1]));
}

void report_line(ConstStringPtr line) { QX_CORE_ERROR(line, 0, nullptr); }

void report_number(s16 n, u64 value) {
  Str255 line;
  label(n, line);
  STR_ADD_NUM(line, s64(value));
  report_line(line);
}

void report_bytes(s16 n, u64 value) {
  Str255 line, count;
  label(n, line);
  BYTECOUNT_TO_STRING(value, count);
  add(line, count);
  report_line(line);
}

}  // namespace

void _ZEB_REPORT_STATUS_BASE(ZEB_BASE *base) {
  if (!base) return;
  const QXP rule(" ==============================");
  u64 tables = 0, indexes = 0, cacheBytes = 0;
  for (ZEB_TABLE *t = base->tables; t; t = reinterpret_cast<ZEB_TABLE *>(t->links.next)) {
    ++tables;
    indexes += MEM_LLD_COUNT(t->indexes);
    // Widened before the multiplication, so the product is formed in 64 bits.
    cacheBytes += u64(t->cacheCount) * t->desc.recordSize;
  }
  const u64 jobs = u64(base->indexJobs.count) + base->readJobs.count + base->writeJobs.count +
                   base->maintenanceJobs.count;

  report_line(rule);
  Str255 line, tail;
  label(1, line);
  add(line, base->name);
  label(2, tail);
  add(line, tail);
  report_line(line);
  report_number(3, tables);
  report_number(4, indexes);
  report_number(5, base->openCursorCount);
  // No container file is open before the container layer opens one.
  report_number(6, 0);
  // With 3 queued jobs the line ends in "3 (1200 )".
  label(7, line);
  STR_ADD_NUM(line, s64(jobs));
  addc(line, " (");
  STR_ADD_NUM(line, s64(jobs * 400));
  addc(line, " )");
  report_line(line);
  report_bytes(8, base->indexBytes);
  report_bytes(9, base->indexLoadedBytes);
  report_bytes(10, cacheBytes);
  report_line(rule);
}

void ZEB_REPORT_STATUS() {
  for (ZEB_BASE *b = gBASES; b; b = reinterpret_cast<ZEB_BASE *>(b->links.next)) _ZEB_REPORT_STATUS_BASE(b);
}

// ---- test fill ------------------------------------------------------------------------------

void ZEB_TEST_FILL_SET_INSERTER(ZEB_TEST_FILL_INSERTER inserter) { gInserter = inserter; }

void _ZEB_TEST_FILL_RECORD(const ZEB_DESC *desc, u8 *record, u32 n) {
  for (u16 i = 1; i < desc->fieldCount; ++i) {
    const ZEB_FIELD &f = desc->fields[i];
    u8 *v = record + f.offset;
    switch (f.type) {
      case kZEB_TYPE_ULONG:
      case kZEB_TYPE_HEXLONG:
      case kZEB_TYPE_LONG:
      case kZEB_TYPE_DATE:
      case kZEB_TYPE_TIME:
        zeb_put_u32(v, n);
        break;
      case kZEB_TYPE_USHORT:
      case kZEB_TYPE_SHORT:
        // Keeps the low 16 bits, so record 65537 gets the value 1.
        zeb_put_u16(v, u16(n));
        break;
      case kZEB_TYPE_FLOAT:
        // The store function takes an integer, so the float's bit pattern is passed; a plain
        // conversion would store the number itself.
        zeb_put_u32(v, std::bit_cast<u32>(float(n)));
        break;
      case kZEB_TYPE_DOUBLE:
        zeb_put_u64(v, std::bit_cast<u64>(double(n)));
        break;
      case kZEB_TYPE_STR15:
      case kZEB_TYPE_STR31:
      case kZEB_TYPE_STR63:
      case kZEB_TYPE_STR255:
      case kZEB_TYPE_PASSWORD: {
        Str255 text;
        NUM_TO_STRING(s64(n), text);
        // A slot takes at most 256 bytes, the length byte and 255 characters, even if the field is
        // larger.
        STR_SLOT_COPY(v, std::min<u32>(f.size, 256), text);
        break;
      }
      case kZEB_TYPE_BOOL:
        *v = u8(n & 1);
        break;
      default:
        continue;  // nothing set, the presence bit stays clear
    }
    // The byte right behind the value holds its flags; the OR leaves the others as they are.
    v[f.size] = u8((v[f.size] | kZEB_VALUE_SET));
  }
}

bool ZEB_TEST_FILL(u32 baseId, u32 tableId, u32 count) {
  ZEB_TABLE *table = _ZEB_BASE_TABLE_FIND(ZEB_BASE_FIND(baseId), tableId);
  if (!table || !gInserter) return false;
  const u32 size = table->desc.recordSize;
  u32 number = 1;
  // A count of 250 goes out as 100, 100 and 50. What is left is lowered before the allocation, so
  // a batch that gets no memory is still counted off and the loop ends.
  for (u32 left = count; left;) {
    const u32 batch = std::min(left, kFillBatch);
    left -= batch;
    // The memory must be cleared: fields of types the fill does not handle keep zero bytes and a
    // clear presence bit.
    u8 *records = static_cast<u8 *>(MEM_NEW_PTR(batch * size, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
    if (!records) {
      // The batch is skipped as a selection that cannot be made; the numbering goes on.
      ZEB_LOG_NO_MEMORY(batch * size);
      continue;
    }
    for (u32 i = 0; i < batch; ++i) _ZEB_TEST_FILL_RECORD(&table->desc, records + u64(i) * size, number++);
    gInserter(table, records, batch);
    MEM_DISPOSE_PTR(&records);
  }
  // True says that table and inserter were there. The inserter's own answers do not enter into it,
  // and a count of 0 also ends here.
  return true;
}
