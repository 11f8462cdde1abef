// The client side of the database link, as far as a program without remote cursors needs it.
#include "zeb_cls.h"

#include "qx_mem.h"

namespace {

// Codes the client consumes. Without cursors every handler ends by freeing the block: no
// open reply, completion, query batch or echo has a cursor to go to.
constexpr u32 kConsumed[] = {
    kZEB_CLS_CURSOR_OPENED, kZEB_CLS_CURSOR_OPENED_ASYNC, kZEB_CLS_CURSOR_CLOSED, kZEB_CLS_NEW_IDS_REPLY,
    kZEB_CLS_TRANSACTION_DONE, kZEB_CLS_QUERY_ITEMS, kZEB_CLS_DELETE_ECHO, kZEB_CLS_MODIFY_ECHO,
    kZEB_CLS_INSERT_ECHO,
};

}  // namespace

bool ZEB_CLS_CLIENT_DATA(u32 code, void *data, u32, void *) {
  for (u32 c : kConsumed)
    if (c == code) {
      MEM_DISPOSE_PTR(&data);
      return true;
    }
  return false;
}

void ZEB_CLS_CLIENT_STATUS(CLS_PIPE *, s16) {}
