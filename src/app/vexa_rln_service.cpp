// The task list as the service manager sees it: the counts of the tasks by where they stand,
// sent as STATUS= once a second when they changed, only under a manager (nothing otherwise).
#include <string>

#include "loop.h"
#include "sysd.h"
#include "vexa_rln.h"

namespace {

LOOP_TIMER *gStatusTimer = nullptr;
std::string gLastStatus;

void send_status(LOOP_TIMER *, void *) {
  if (!gRLNDATA) return;
  std::string status = VEXA_RLN_STATUS_TEXT(VEXA_RLN_TASK_COUNTS(gRLNDATA));
  if (status == gLastStatus) return;
  SYSD_NOTIFY("STATUS=" + status);
  gLastStatus = std::move(status);
}

}  // namespace

RLN_TASK_COUNTS VEXA_RLN_TASK_COUNTS(const RLN_DATA *d) {
  RLN_TASK_COUNTS c{};
  if (!d) return c;
  for (const RLN_TASK &t : d->tasks) {
    ++c.total;
    const RLN_STATE_ROW &row = RLN_STATE_OF(t.state);
    if (t.state == kRLN_STATE_ERROR || t.state == kRLN_STATE_WRONG_FORMAT)
      ++c.failed;
    else if (row.ended)
      ++c.done;
    else if (row.beforeOutput)
      ++c.waiting;
    else
      ++c.working;
  }
  return c;
}

std::string VEXA_RLN_STATUS_TEXT(const RLN_TASK_COUNTS &c) {
  return std::to_string(c.total) + (c.total == 1 ? " task: " : " tasks: ") + std::to_string(c.waiting) +
         " waiting, " + std::to_string(c.working) + " working, " + std::to_string(c.done) + " done, " +
         std::to_string(c.failed) + " failed";
}

void VEXA_RLN_SERVICE_START() {
  if (gStatusTimer || !SYSD_NOTIFYING()) return;
  send_status(nullptr, nullptr);
  gStatusTimer = LOOP_TIMER_INSTALL(1.0, 1.0, send_status, nullptr);
}

void VEXA_RLN_SERVICE_STOP() {
  LOOP_TIMER_REMOVE(gStatusTimer);
  gStatusTimer = nullptr;
  gLastStatus.clear();
}
