// What the engine's tests share: a core for the message centre, the messages read back with
// their place and code, big-endian byte writers of the tests' own for the files and records
// they feed the engine, and descriptions built field by field.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "counted.h"
#include "message_texts.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_str.h"
#include "qx_timer.h"
#include "test_support.h"
#include "zeb_base.h"
#include "zeb_cursor.h"
#include "zeb_disk.h"
#include "zeb_hooks.h"

namespace zeb_test {

struct Message {
  std::string text, where;
  s32 code;
};

// Messages queued so far, oldest first (one entry per report); the history is cleared.
inline std::vector<Message> Messages() {
  for (int i = 0; i < 10000 && QX_CORE_ERROR_PENDING() > 0; ++i) _QX_CORE_ERROR_IDLE();
  std::vector<Message> out;
  for (u16 i = 0; i < QX_CORE_ERROR_HISTORY_COUNT(); ++i) {
    const QX_MESSAGE *m = QX_CORE_ERROR_HISTORY_GET(i);
    for (u16 k = 0; k <= m->repeat; ++k) out.push_back({vexa_test::Str(m->text), vexa_test::Str(m->where), m->code});
  }
  QX_CORE_ERROR_HISTORY_CLEAR();
  return out;
}

inline void CloseBases() {
  while (gBASES) {
    ZEB_BASE *b = gBASES;
    ZEB_BASE_CLOSE(&b);
  }
}

class ZebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _QX_CORE_TEST_RESET();
    ASSERT_TRUE(_QX_CORE_CREATE());
    ap.running = 1;
    QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
    Messages();
  }
  void TearDown() override {
    CloseBases();
    ZEB_HOOKS_INSTALL(nullptr, 0);
    Messages();
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
    _QX_CORE_TEST_RESET();
  }
};

// Big-endian bytes written by hand, so that a mistake shared with the engine's encoders
// cannot hide.
struct Be {
  std::string b;
  Be &u8_(u8 v) {
    b.push_back(char(v));
    return *this;
  }
  Be &u16_(u16 v) { return u8_(u8(v >> 8)).u8_(u8(v)); }
  Be &u32_(u32 v) { return u16_(u16(v >> 16)).u16_(u16(v)); }
  Be &zeros(std::size_t n) {
    b.append(n, '\0');
    return *this;
  }
  // A counted string in a slot of n bytes.
  Be &text(const std::string &s, std::size_t n) {
    u8_(u8(s.size()));
    b += s;
    return zeros(n - 1 - s.size());
  }
  Be &raw(const std::string &s) {
    b += s;
    return *this;
  }
};

// A field as the tests give it.
struct FieldSpec {
  u32 id;
  const char *name;
  s16 type;
  u32 size;  // 0: the type's
  u32 flags;
};

// A description of a table with the record head and the fields given, built by the engine's
// own field adder (the layout it gives is what the base tests check).
inline void MakeDesc(ZEB_DESC *desc, const char *name, u32 tableId, std::initializer_list<FieldSpec> fields) {
  *desc = ZEB_DESC{};
  desc->name[0] = u8(std::min<std::size_t>(std::strlen(name), 63));
  std::memcpy(desc->name + 1, name, desc->name[0]);
  desc->tableId = tableId;
  _ZEB_BASE_FIELD_ADD(desc, kZEB_FIELD_ID_RECORD, QXP("Record"), kZEB_TYPE_RECORD, 0, kZEB_FIELD_RECORD_FLAGS);
  for (const FieldSpec &f : fields) _ZEB_BASE_FIELD_ADD(desc, f.id, QXP(f.name), f.type, f.size, f.flags);
}

// A base in memory only (no folder), linked into gBASES; the fixture's tear-down closes it.
inline ZEB_BASE *NewBase(const char *name, u32 id) {
  auto *b = static_cast<ZEB_BASE *>(MEM_NEW_PTR(sizeof(ZEB_BASE), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  STR_COPY(b->name, QXP(name));
  b->id = id;
  b->idleTimer = QX_TIMER_NEW();
  MEM_LLD_LINK_END(b, &gBASES);
  return b;
}

// A table of the description (taken over) mounted in the base, with its view.
inline ZEB_TABLE *AddTable(ZEB_BASE *base, ZEB_DESC *desc) {
  ZEB_TABLE *t = _ZEB_BASE_TABLE_NEW(desc->name, desc->tableId);
  _ZEB_BASE_DESC_CLEAR(&t->desc);
  t->desc = *desc;
  *desc = ZEB_DESC{};
  _ZEB_BASE_DESC_COPY(&t->desc, &t->view);
  t->base = base;
  MEM_LLD_LINK_END(t, &base->tables);
  return t;
}

// Opens the folder as base 1, writable, and finds the table.
inline void OpenBase(const std::filesystem::path &baseFolder, const char *baseName, u32 tableId, ZEB_BASE **base,
                     ZEB_TABLE **table) {
  FT_SPEC spec;
  ASSERT_TRUE(FT_SPEC_FROM_UNIX_PATH(baseFolder.c_str(), &spec));
  *base = ZEB_BASE_OPEN(&spec, nullptr, QXP(baseName), 1, false);
  ASSERT_NE(*base, nullptr);
  *table = _ZEB_BASE_TABLE_FIND(*base, tableId);
  ASSERT_NE(*table, nullptr);
}

// Writes the description (cleared afterwards) into its table folder inside baseFolder, opens
// that folder as base 1 and finds the table.
inline void OpenBaseWithTable(const std::filesystem::path &baseFolder, const char *baseName, ZEB_DESC *desc,
                              ZEB_BASE **base, ZEB_TABLE **table) {
  const std::string name(reinterpret_cast<const char *>(desc->name + 1), desc->name[0]);
  std::filesystem::create_directories(baseFolder / name);
  const std::vector<u8> bytes = _ZEB_DISK_BUILD_DESC(desc);
  vexa_test::write_file(baseFolder / name / (name + ".des"), std::string(bytes.begin(), bytes.end()));
  const u32 tableId = desc->tableId;
  _ZEB_BASE_DESC_CLEAR(desc);
  OpenBase(baseFolder, baseName, tableId, base, table);
}

// Disposes every cursor a test left open; `dropHooks` first takes off the listeners, which may
// have gone with the test's locals.
inline void DisposeCursors(bool dropHooks = false) {
  while (gCURSORS) {
    ZEB_CURSOR *c = gCURSORS;
    if (dropHooks) c->hooks.clear();
    ZEB_CURS_DISPOSE(&c);
  }
}

}  // namespace zeb_test
