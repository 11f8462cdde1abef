// Processes: start programs through an argument vector (never through a shell), wait for
// them with a time-out, find programs on PATH and running processes by their program file.
//
// Linux has no Process Manager, Launch Services or Apple events: a program that should get a
// document is started with the document's path as an argument, and there is no way to bring
// another process to the front.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "qx_types.h"

// Where the child's standard streams go: -1 keeps ours, any other descriptor is duplicated
// onto 0, 1 or 2 in the child. Every other descriptor is closed in the child, so files and
// sockets of this program never leak into the programs it starts.
struct PROC_SPAWN_OPTIONS {
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  bool null_stdin = false;         // stdin from /dev/null (wins over stdin_fd)
  bool new_session = false;        // setsid(): the child leaves our session and terminal
  const char *working_dir = nullptr;  // null: ours
  const std::vector<std::string> *env = nullptr;  // "NAME=value" entries; null: our environment
  // With our environment: the child starts in the background, its first windows leaving the
  // focus where it is (a DESKTOP_STARTUP_ID of time 0, as desktop launchers hand over). An
  // identifier this program was started with is never passed on: it was ours to use.
  bool background = false;
};

// How a child ended.
struct PROC_EXIT {
  bool exited = false;    // ended through exit(); code is valid
  int code = -1;          // exit code
  int signal = 0;         // terminating signal when it did not exit
};

// True when the child exited with code 0.
inline bool PROC_EXIT_OK(const PROC_EXIT &e) { return e.exited && e.code == 0; }

// Finds a program. A name holding '/' is taken as a path (relative to the working folder);
// a bare name is looked up in the folders of PATH (an empty PATH entry means the working
// folder). True, with the absolute path in *path, when an executable regular file is found.
bool PROC_FIND_PROGRAM(const std::string &name, std::string *path);

// Starts the program at path with argv (argv[0] included, usually the program's name). No
// shell is involved: each argument reaches the program exactly as given. Answers 0 and stores
// the child's pid, or an errno value (ENOENT, EACCES, ENOEXEC, EINVAL for an empty argv or
// path, ...) when the program could not be started.
int PROC_SPAWN(const std::string &path, const std::vector<std::string> &argv, const PROC_SPAWN_OPTIONS *options,
               pid_t *pid);

// Waits for a child started by PROC_SPAWN. timeout_ms < 0 waits for ever, 0 only looks.
// Answers 0 with *exit filled when the child has ended (it is then reaped), ETIMEDOUT when it
// still runs, ECHILD when pid is not our child.
int PROC_WAIT(pid_t pid, s32 timeout_ms, PROC_EXIT *exit);

// Starts a program and waits for it: PROC_SPAWN then PROC_WAIT. When the time-out passes the
// child is killed (SIGKILL), reaped, and ETIMEDOUT is answered.
int PROC_RUN(const std::string &path, const std::vector<std::string> &argv, const PROC_SPAWN_OPTIONS *options,
             s32 timeout_ms, PROC_EXIT *exit);

// Hands a child that nobody will wait for to the reaper, so that it does not stay a zombie
// once it ends. Detached children are reaped by PROC_REAP_DETACHED, which PROC_SPAWN and
// PROC_LIST_RUNNING also call.
void PROC_DETACH(pid_t pid);
void PROC_REAP_DETACHED();

// Sends a signal to a child; true when it was delivered.
bool PROC_KILL(pid_t pid, int sig);

// One running process that we may look at.
struct PROC_INFO {
  pid_t pid = 0;
  std::string exe;  // absolute path of its program file
};

// The running processes whose program file we can read (our own user's), in increasing pid
// order. Ended processes (zombies) are not listed.
std::vector<PROC_INFO> PROC_LIST_RUNNING();

// True when a process with that pid runs (not ended, not a zombie).
bool PROC_IS_RUNNING(pid_t pid);

// True when that process may be a run of this program that wrote a file last changed at
// `changed` (Unix seconds): it runs, its program file has this program's name (a program file
// replaced since it began still counts), and it began no later than that. False for a free
// pid, another program's process, or a process begun after the change (its pid was reused).
// A running process whose program file cannot be read (another user's) may be.
bool PROC_MAY_HAVE_WRITTEN(pid_t pid, s64 changed);

// Asks the desktop to bring a window of the process to the front, through the procedure the
// window server's X11 back end installs while it has a display (an EWMH request by the
// windows' _NET_WM_PID); false without one, or when the process shows no window.
bool PROC_SET_FRONT(pid_t pid);
using PROC_FRONT_PROC = bool (*)(pid_t pid);
void PROC_SET_FRONT_PROC(PROC_FRONT_PROC proc);

// ---- this program, its machine and its user -------------------------------------------------

// The path of this program's file as it was when first asked for; empty when the system does
// not tell.
std::string PROC_SELF_PATH();
pid_t PROC_SELF_ID();
// The machine's name for people: the pretty host name when one is set, else the kernel's host
// name; false when there is neither.
bool PROC_MACHINE_NAME(std::string *out);
// Twelve lowercase hexadecimal digits that tell this machine from the others writing into one
// shared folder: a hash of the system's machine id (/etc/machine-id, else the D-Bus one) and
// the host name, read once. The environment variable VEXA_RELAYON_MACHINE_ID, when set and not
// empty, stands in for the machine id and the host name (tests pretend two machines with it).
constexpr std::size_t kPROC_MACHINE_TAG_SIZE = 12;
const std::string &PROC_MACHINE_TAG();
// True when text holds a machine tag of that form at `at`.
bool PROC_IS_MACHINE_TAG(const std::string &text, std::size_t at);
// The user's full name from the account's comment field (up to its first comma), else the
// login name; false when there is neither.
bool PROC_USER_NAME(std::string *out);
// The limit of open files: soft and hard, kPROC_NO_LIMIT where there is none. Setting changes
// the soft limit only. False when the system refuses.
constexpr u64 kPROC_NO_LIMIT = ~u64(0);
bool PROC_GET_FILE_LIMIT(u64 *soft, u64 *hard);
bool PROC_SET_FILE_LIMIT(u64 soft);
