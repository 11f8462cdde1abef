// fuzz-layer: devices
// The device protocol's receiving sides: any message, of any code and size, reaching the
// device server (as from an accepted peer) or a remote alias (with an action waiting for its
// answer) is checked and answered, taken or dropped without a read past its end; the action
// codec takes any bytes for any command.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "cls_pipes.h"
#include "mpr_cls.h"
#include "mpr_remote.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_prefs.h"

namespace {

constexpr u16 kFuzzKind = 77;
constexpr u32 kCodes[] = {kMPR_MSG_LIST,        kMPR_MSG_LIST_REPLY, kMPR_MSG_SUBSCRIBE,   kMPR_MSG_SUBSCRIBE_REPLY,
                          kMPR_MSG_UNSUBSCRIBE, kMPR_MSG_STATUS,     kMPR_MSG_ACTION,      kMPR_MSG_COMPLETION,
                          kMPR_MSG_DESCRIPTION, kMPR_MSG_UNSUBSCRIBE_REPLY};

bool Main(MPR_DEV *, s16 msg, void *) { return msg != kMPR_DRV_MSG_CONFIGURE; }
bool Control(MPR_DEV *dev, MPR_ACTION *a) { return _MPR_DEV_CONTROL_END(dev, 0, a->clipRef, nullptr, 0); }
void Drop(u32, s32, u16, u32, void *data, u32, void *) { MEM_DISPOSE_PTR(&data); }

CLS_PIPE gPipe{};  // a connection of an accepted peer; nothing is sent on it
MPR_DEV *gAlias = nullptr;

void Start() {
  QX_CORE_ERROR_SET_SYSLOG_PROC([](const char *, int, const char *) {});
  char dir[] = "/tmp/mpr_fuzz_XXXXXX";
  if (mkdtemp(dir)) FT_PREFS_SET_SETTINGS_FOLDER(dir);
  _QX_CORE_CREATE();
  MPR_REGISTER_DRIVER_KIND({.kind = kFuzzKind, .main = Main, .control = Control, .forward = nullptr});
  MPR_INSTALL();
  MPR_INIT(0);
  MPR_DEV_SETUP s{};
  s.kind = kFuzzKind;
  s.deviceId = 1;
  _MPR_DEV_OPEN(_MPR_DEV_CREATE_ONE(&s, false, false, false));
  MPR_DEV_SETUP a{};
  a.kind = kMPR_KIND_REMOTE_ALIAS;
  a.deviceId = 2;
  gAlias = _MPR_DEV_CREATE_ONE(&a, false, false, false);
  _MPR_DEV_OPEN(gAlias);
  gPipe.peerAddress = 0x7F000001;
}

// Messages pile up in the message centre; they are let go now and then.
void DrainMessages() {
  for (int i = 0; i < 10000 && QX_CORE_ERROR_PENDING() > 0; ++i) _QX_CORE_ERROR_IDLE();
}

void* Copy(const u8 *data, size_t size) {
  void *b = size ? MEM_NEW_PTR(u32(size), kMEM_FLAG_ALLOC) : nullptr;
  if (b) std::memcpy(b, data, size);
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = (Start(), true);
  (void)started;
  if (size < 2 || size > (1u << 20)) return 0;
  const u8 how = data[0];
  const u32 code = kCodes[data[1] % (sizeof kCodes / sizeof kCodes[0])];
  std::vector<u8> m(data + 2, data + size);
  // A schedule would hold the queue (or sleep to a frame edge): the fuzzer's actions run now.
  if (m.size() >= 44) std::memset(m.data() + 28, 0, 16);
  switch (how % 3) {
    case 0:
      if (void *b = Copy(m.data(), m.size()); !MPR_CLS_SRV_MSG(nullptr, code, b, u32(m.size()), &gPipe))
        MEM_DISPOSE_PTR(&b);
      MPR_CONTROL(1, kMPR_CMD_ABORT, 0, nullptr, nullptr, nullptr, nullptr);
      break;
    case 1:
      if (MPR_REMOTE *st = _MPR_REMOTE_OF(gAlias); st && m.size() >= 16) {
        const u16 command = u16(how >> 2);
        st->pending.push_back({.seq = bytes::get_u32_le(m.data() + 12),
                               .timeoutMark = 0,
                               .command = command,
                               .clipRef = 0,
                               .acknowledged = 0,
                               .completion = Drop,
                               .context = nullptr});
      }
      _MPR_DEV_REMOTE_PIPE_DATA(gAlias, code, Copy(m.data(), m.size()), u32(m.size()));
      if (MPR_REMOTE *st = _MPR_REMOTE_OF(gAlias)) st->pending.clear();
      break;
    default: {
      MPR_RMT_ACTION a;
      const char *why = nullptr;
      const u16 command = u16(how >> 2);
      void *block = nullptr;
      if (MPR_RMT_DECODE(m.data(), u32(m.size()), how & 4, &a, &why)) {
        if (MPR_RMT_DECODE_REQUEST(command, m.data() + kMPR_RMT_DATA_AT, a.dataSize, &block, &why)) {
          std::vector<u8> again(a.dataSize);
          if (block) MPR_RMT_ENCODE_REQUEST(command, block, again.data(), u32(again.size()));
          MEM_DISPOSE_PTR(&block);
        }
        if (MPR_RMT_DECODE_REPLY(command, m.data() + kMPR_RMT_DATA_AT, a.dataSize, &block, &why)) MEM_DISPOSE_PTR(&block);
      }
      break;
    }
  }
  DrainMessages();
  return 0;
}
