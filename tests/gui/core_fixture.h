// The core record and message centre for GUI tests that read what was reported: a settable
// clock, a fresh core, the date settings, and the system log silenced.
#pragma once

#include <gtest/gtest.h>

#include "clock.h"
#include "message_texts.h"
#include "qx_core.h"
#include "qx_date.h"
#include "res.h"

#include <vector>

namespace gui_test {

class Messages {
 public:
  Messages() {
    CLK_TEST_INSTALL(1700000000, 0, 1000);
    _QX_CORE_TEST_RESET();
    EXPECT_TRUE(_QX_CORE_CREATE());
    _DTU_INIT();
    ap.running = 1;
    QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
    vexa_test::DrainMessages();
  }
  ~Messages() {
    vexa_test::DrainMessages();
    QX_CORE_ERROR_SET_SYSLOG_PROC(nullptr);
    _QX_CORE_TEST_RESET();
    CLK_TEST_REMOVE();
  }
  Messages(const Messages &) = delete;
  Messages &operator=(const Messages &) = delete;
};

// A handle over fixture bytes, as the resource stand-in hands them out.
template <OSType kType>
struct HandleOver {
  std::vector<u8> bytes;
  RES_HANDLE_REC rec{};
  ResHandle handle(s16 id) {
    rec.data = bytes.data();
    rec.size = u32(bytes.size());
    rec.type = kType;
    rec.id = id;
    return &rec;
  }
};

}  // namespace gui_test
