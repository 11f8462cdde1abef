// fuzz-layer: zeb
// Requests of database link clients reaching the link server: any bytes under any request
// code, from a connection that has a cursor open on a served table, are answered or refused
// without a read outside the request; the jobs they make run to their end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "bytes.h"
#include "cls_server.h"
#include "qx_dirs.h"
#include "qx_core.h"
#include "zeb_cls.h"
#include "zeb_cursor.h"
#include "zeb_disk.h"
#include "zeb_jobs.h"
#include "zeb_views.h"

namespace {

constexpr u32 kCodes[] = {kZEB_CLS_OPEN_CURSOR, kZEB_CLS_OPEN_CURSOR_ASYNC, kZEB_CLS_CLOSE_CURSOR,
                          kZEB_CLS_NEW_IDS,     kZEB_CLS_TRANSACTION,       kZEB_CLS_GET_TAB_DATA,
                          kZEB_CLS_LIST_TABLES, kZEB_CLS_CONT_READ,         kZEB_CLS_CONT_WRITE};
constexpr u32 kTable = FOURCC("Fuzz");
constexpr u32 kBase = 3;
constexpr u32 kCursor = 11;

struct World {
  CLS_SERVER server{};  // has no pipes: every reply is refused by the send, as for a gone peer
  CLS_PIPE pipe{};
  ZEB_BASE *base = nullptr;
};

void write_file(const std::filesystem::path &p, const std::vector<u8> &b) {
  FILE *f = std::fopen(p.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

World *make_world() {
  _QX_CORE_CREATE();
  auto *w = new World;
  w->pipe.peerAddress = 0x7F000001;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zeb_cls_server_fuzz_" + std::to_string(getpid())) / "Main";
  static const std::filesystem::path gone = folder.parent_path();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gone, ec);
  });
  std::filesystem::create_directories(folder / "Fuzz");
  ZEB_DESC d{};
  d.tableId = kTable;
  d.name[0] = 4;
  std::memcpy(d.name + 1, "Fuzz", 4);
  _ZEB_BASE_FIELD_ADD(&d, kZEB_FIELD_ID_RECORD, QXP("Record"), kZEB_TYPE_RECORD, 0, kZEB_FIELD_RECORD_FLAGS);
  _ZEB_BASE_FIELD_ADD(&d, FOURCC("Numb"), QXP("Number"), kZEB_TYPE_ULONG, 0, kZEB_FIELD_INDEXED);
  _ZEB_BASE_FIELD_ADD(&d, FOURCC("Pass"), QXP("Secret"), kZEB_TYPE_PASSWORD, 0, 0);
  _ZEB_BASE_FIELD_ADD(&d, FOURCC("Pict"), QXP("Picture"), kZEB_TYPE_CONTAINER, 0, kZEB_FIELD_CONTAINER);
  write_file(folder / "Fuzz" / "Fuzz.des", _ZEB_DISK_BUILD_DESC(&d));
  _ZEB_BASE_DESC_CLEAR(&d);
  FT_SPEC spec;
  if (!FT_SPEC_FROM_UNIX_PATH(folder.c_str(), &spec)) std::abort();
  w->base = ZEB_BASE_OPEN(&spec, nullptr, QXP("Main"), kBase, false);
  if (!w->base) std::abort();
  ZEB_CLS_INSTALL();
  return w;
}

// The connection's cursor on the table, opened as a client would.
void open_cursor(World *w) {
  u8 req[kZEB_CLS_CURS_SIZE];
  ZEB_CLS_CURS head{};
  head.baseId = kBase;
  head.tableId = kTable;
  head.cursorId = kCursor;
  head.version = kZEB_CLS_PROTOCOL;
  ZEB_CLS_CURS_ENCODE(head, true, req);
  ZEB_CLS_SERVER_DATA(&w->server, kZEB_CLS_OPEN_CURSOR, MEM_COPY_MEM(req, sizeof req, kMEM_FLAG_ALLOC), sizeof req,
                      &w->pipe);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static World *w = make_world();
  if (size < 1 || size > (1u << 16)) return 0;
  open_cursor(w);
  const u8 pick = data[0];
  const u32 code = kCodes[(pick & 0x7F) % (sizeof kCodes / sizeof kCodes[0])];
  const u32 n = u32(size - 1);
  auto *block = static_cast<u8 *>(n ? MEM_COPY_MEM(data + 1, n, kMEM_FLAG_ALLOC) : nullptr);
  if (n && !block) return 0;
  // Half the inputs name the open cursor, so that the checks after the lookup are reached.
  if ((pick & 0x80) && code == kZEB_CLS_TRANSACTION && n >= 16) {
    bytes::put_u32_be(block + 4, kBase);
    bytes::put_u32_be(block + 8, kTable);
    bytes::put_u32_be(block + 12, kCursor);
  } else if ((pick & 0x80) && (code == kZEB_CLS_CONT_READ || code == kZEB_CLS_CONT_WRITE) && n >= 16) {
    bytes::put_u32_be(block + 8, kTable);
    bytes::put_u32_be(block + 12, kBase);
  }
  if (!ZEB_CLS_SERVER_DATA(&w->server, code, block, n, &w->pipe)) std::abort();
  // Every job the request made runs to its end.
  for (int i = 0; i < 100000 && _ZEB_JOB_IDLE_ALL(w->base); ++i) {
  }
  _ZEB_BASE_OPEN_CURSOR_PURGE(w->base);
  return 0;
}
