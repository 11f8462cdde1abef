// A device driver kind for tests only: it records every driver message and every action it is
// handed, and answers as the test scripts it (open or not, take or refuse actions, finish them
// at once or leave them running for the test to finish with _MPR_DEV_CONTROL_END).
#pragma once

#include <vector>

#include "clock.h"
#include "mpr_main.h"
#include "qx_mem.h"

namespace mpr_test {

constexpr u16 kTestKind = 77;

struct Script {
  bool opens = true;
  bool takes = true;          // the control routine accepts actions
  bool finishAtOnce = true;   // ... and finishes them with result 0 inside the call
  u32 features = 0;
  u32 capabilities = 0;
  u32 clipHandling = 0;
  u16 maxPlay = 0;
  u16 maxRecord = 0;
  std::vector<MPR_CLIPSPEC> clipList;  // the answer to command 20, list kind 0
  std::vector<u8> rawClipReply;        // when not empty: those bytes answer command 20 instead
};

struct Seen {
  u16 command;
  u32 clipRef;
  float speed;
  s16 word;
  MPR_SELECTION selection;
  u32 tick;
  MPR_PROPERTY property;  // the first of command 28's
  MPR_CLIPSPEC spec;      // the clip spec of commands that open a clip
};

struct Recorder {
  Script script;
  std::vector<s16> messages;
  std::vector<Seen> actions;
};

inline Recorder &R() {
  static Recorder r;
  return r;
}

inline bool Main(MPR_DEV *dev, s16 msg, void *) {
  R().messages.push_back(msg);
  switch (msg) {
    case kMPR_DRV_MSG_INIT_DESCRIPTION:
      dev->desc.features = R().script.features;
      dev->desc.capabilities = R().script.capabilities;
      dev->desc.clipHandling = R().script.clipHandling;
      dev->desc.maxPlay = R().script.maxPlay;
      dev->desc.maxRecord = R().script.maxRecord;
      return true;
    case kMPR_DRV_MSG_OPEN:
      return R().script.opens;
    case kMPR_DRV_MSG_ABORT_ALL:
    case kMPR_DRV_MSG_CLOSE:
    case kMPR_DRV_MSG_IDLE:
      return true;
    default:
      return false;
  }
}

inline bool Control(MPR_DEV *dev, MPR_ACTION *a) {
  MPR_PROPERTY property{};
  if (a->command == kMPR_CMD_SET_PROPERTIES && a->props) property = *static_cast<const MPR_PROPERTY *>(a->props);
  R().actions.push_back({a->command, a->clipRef, a->speed, a->word, a->selection, TickCount(), property, a->spec});
  if (!R().script.takes) return false;
  if (!R().script.finishAtOnce) return true;
  void *reply = nullptr;
  u32 size = 0;
  if (a->command == kMPR_CMD_LIST_CLIPS && !R().script.rawClipReply.empty()) {
    size = u32(R().script.rawClipReply.size());
    reply = MEM_NEW_PTR(size, kMEM_FLAG_ALLOC);
    std::memcpy(reply, R().script.rawClipReply.data(), size);
  } else if (a->command == kMPR_CMD_LIST_CLIPS && !R().script.clipList.empty()) {
    size = u32(R().script.clipList.size() * sizeof(MPR_CLIPSPEC));
    reply = MEM_NEW_PTR(size, kMEM_FLAG_ALLOC);
    std::memcpy(reply, R().script.clipList.data(), size);
  }
  _MPR_DEV_CONTROL_END(dev, 0, a->clipRef, reply, size);
  return true;
}

inline void Install() {
  R() = Recorder{};
  MPR_REGISTER_DRIVER_KIND({.kind = kTestKind, .main = Main, .control = Control, .forward = nullptr});
}

inline void Remove() { MPR_REGISTER_DRIVER_KIND({.kind = kTestKind, .main = nullptr, .control = nullptr, .forward = nullptr}); }

}  // namespace mpr_test
