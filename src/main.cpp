// vexa-relayon: the program's entry point. Reads the command line, then hands the start to
// the framework's main loop. Exit status: 0 after a clean run, 1 when the start-up or a save
// at exit failed, 2 for a command line it cannot use, 3 when the X display went away.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "appl.h"
#include "connect_dlgs.h"
#include "fs.h"
#include "hifd.h"
#include "mac_main.h"
#include "mpr_gui_install.h"
#include "mpr_remote.h"
#include "proc.h"
#include "qt_main.h"
#include "qx_appearance.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_widgets.h"
#include "res.h"
#include "sysd.h"
#include "text.h"
#include "vexa_rln.h"
#include "vexa_rln_web.h"
#include "vexa_rln_window.h"
#include "vexatv_remote.h"
#include "wm.h"
#include "zeb_cls.h"
#include "zeb_ui_list.h"

namespace {

std::string gBaseFolder;  // --base: a database to open at the start
QX_APP_PROCS gAppProcs;

// Where the message lines go besides the log files: standard error, or the journal with
// their fields (by default when standard error is the journal's stream).
enum class LogTo { kAuto, kStderr, kJournal };
LogTo gLogTo = LogTo::kAuto;

constexpr const char *kProgram = "vexa-relayon";
constexpr const char *kSettingsEnv = "VEXA_RELAYON_SETTINGS";
// Tests: the path of a named pipe; once it is there, the main loop stops turning until a
// writer of the pipe closes it (what a wait that blocks does to a service).
constexpr const char *kStallEnv = "VEXA_RELAYON_TEST_STALL";
constexpr int kUsageError = 2;

// The folder that holds the program: run flag 8 puts the settings there.
std::string ProgramFolder() {
  const std::string p = PROC_SELF_PATH();
  if (p.empty()) return "the program's folder";
  return FS_PATH_FOLDER(p);
}

// Where the settings of this command line go: the folder named by --settings or the
// environment, else the two defaults of the run flags.
std::string SettingsText(const std::string &named) {
  if (!named.empty())
    return "Settings go to\n  " + named + (named.ends_with("/") ? "" : "/") +
           "VEXA Relayon/   (named by --settings or " + kSettingsEnv + ").\n";
  return "Settings go, without --settings, to\n  " + ProgramFolder() +
         "/VEXA Relayon Settings/VEXA Relayon/   with run flag 8 (the default),\n"
         "  $XDG_CONFIG_HOME/JVQ/VEXA Relayon/ (default ~/.config/JVQ/VEXA Relayon/)   without it.\n";
}

void Usage(FILE *f, const std::string &settingsFolder) {
  std::fprintf(f,
               "Usage: %s [options] [documents...]\n"
               "Runs VEXA Relayon until SIGTERM, SIGINT or SIGHUP (each runs the normal exit).\n"
               "Documents are not opened: the program takes its clips from the drop folders of\n"
               "its presets, and says so for each document named.\n"
               "\n"
               "Options:\n"
               "  --settings DIR   keep the settings in DIR/VEXA Relayon/ (made when missing);\n"
               "                   the environment variable %s=DIR does the same\n"
               "  --run-flags N    replace the application's run flags (default 10), the sum of:\n"
               "                     1  no user interface\n"
               "                     2  the application page option of the settings editor\n"
               "                     8  settings beside the program (see below)\n"
               "  --display KIND   the window server: x11 (the X display in DISPLAY), headless\n"
               "                   (windows drawn in memory only), or auto (the default: x11\n"
               "                   when DISPLAY is set and reachable)\n"
               "  --screenshots DIR  on SIGUSR1 write every screen as DIR/screen-N-COUNT.png\n"
               "  --base DIR       open the ZEB5 database in DIR at the start and show its\n"
               "                   monitor window (its tables open from there)\n"
               "  --data DIR       take the resource file \"%s\" from DIR (by default\n"
               "                   beside the program, or in ../share/vexa-relayon/ from it)\n"
               "  --log KIND       where message lines go besides the log files: stderr, or\n"
               "                   journal (the systemd journal, with the fields CLIP, PRESET,\n"
               "                   TASK_STATE and CODE); by default the journal when standard\n"
               "                   error is the journal's stream (JOURNAL_STREAM), else stderr\n"
               "  --http ADDR:PORT serve the read-only web view there (127.0.0.1:8080 keeps it on\n"
               "                   this machine; any other address needs %s)\n"
               "  --help           show this help and exit\n"
               "\n"
               "%s"
               "A settings folder that cannot be made or written stops the start with exit status 1.\n"
               "\n"
               "Exit status: 0 after a clean run, 1 when the start or a save at the exit failed,\n"
               "2 for a command line it cannot use, 3 when the X display went away (the exit ran).\n",
               kProgram, kSettingsEnv, kRES_APP_FILE_NAME, kRLN_WEB_TOKEN_ENV, SettingsText(settingsFolder).c_str());
}

// Prints what is wrong with the command line; answers the exit status for it.
int Refuse(const char *fmt, const char *arg) {
  std::fprintf(stderr, "%s: ", kProgram);
  std::fprintf(stderr, fmt, arg);
  std::fprintf(stderr, "\n(%s --help lists the options)\n", kProgram);
  return kUsageError;
}

// A run-flags value: decimal or 0x hexadecimal, 0 to 0xFFFFFFFF.
std::optional<u32> ParseRunFlags(const std::string &text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char *end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno || !end || *end || v > 0xFFFFFFFFull) return std::nullopt;
  return u32(v);
}

// True when argv[i] is the option `name`, as "--name=value" or as "--name" followed by its
// value, which is the next argument when there is one that is not itself an option.
bool TakeValue(int argc, char **argv, int &i, const std::string &name, std::optional<std::string> *value) {
  const std::string a = argv[i];
  if (a == name) {
    if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) *value = std::string(argv[++i]);
    return true;
  }
  if (a.compare(0, name.size() + 1, name + "=") == 0) {
    *value = a.substr(name.size() + 1);
    return true;
  }
  return false;
}

// Parses the command line into *start; answers -1 to go on, or the exit status.
// --help or -h before any "--".
bool AsksForHelp(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") return false;
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

int ParseArgs(int argc, char **argv, QX_MAC_START *start) {
  // An empty variable counts as unset, as with the other environment variables of a shell.
  if (const char *env = std::getenv(kSettingsEnv); env && env[0]) start->settingsFolder = env;
  // The help names the settings folder of the whole command line (scripts/run puts its
  // --settings first, a user may put one after --help), whatever else it holds.
  const bool help = AsksForHelp(argc, argv);
  const auto Refuse = [&](const char *fmt, const char *arg) {
    if (!help) return ::Refuse(fmt, arg);
    Usage(stdout, start->settingsFolder);
    return 0;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::optional<std::string> value;
    if (a == "--help" || a == "-h") continue;
    if (TakeValue(argc, argv, i, "--settings", &value)) {
      if (!value || value->empty()) return Refuse("%s needs a folder", "--settings");
      start->settingsFolder = *value;
    } else if (TakeValue(argc, argv, i, "--run-flags", &value)) {
      if (!value || value->empty()) return Refuse("%s needs a number (for example 9 = 1 + 8)", "--run-flags");
      std::optional<u32> flags = ParseRunFlags(*value);
      if (!flags) return Refuse("--run-flags takes a number from 0 to 4294967295, not '%s'", value->c_str());
      start->runFlags = *flags;
      start->replaceRunFlags = true;
    } else if (TakeValue(argc, argv, i, "--display", &value)) {
      if (!value || (*value != "x11" && *value != "headless" && *value != "auto"))
        return Refuse("%s takes x11, headless or auto", "--display");
      start->display = *value == "x11" ? kWM_BACKEND_X11 : *value == "headless" ? kWM_BACKEND_HEADLESS : kWM_BACKEND_AUTO;
    } else if (TakeValue(argc, argv, i, "--screenshots", &value)) {
      if (!value || value->empty()) return Refuse("%s needs a folder", "--screenshots");
      start->screenshotFolder = *value;
    } else if (TakeValue(argc, argv, i, "--http", &value)) {
      std::string host;
      u16 port = 0;
      if (!value || !RLN_WEB_PARSE_LISTEN(*value, &host, &port))
        return Refuse("%s takes ADDR:PORT (for example 127.0.0.1:8080)", "--http");
      VEXA_RLN_WEB_SET_COMMAND_LINE(host, port);
    } else if (TakeValue(argc, argv, i, "--base", &value)) {
      if (!value || value->empty()) return Refuse("%s needs a folder", "--base");
      gBaseFolder = *value;
    } else if (TakeValue(argc, argv, i, "--data", &value)) {
      if (!value || value->empty()) return Refuse("%s needs a folder", "--data");
      RES_SET_APP_FILE((*value + (value->ends_with("/") ? "" : "/") + kRES_APP_FILE_NAME).c_str());
    } else if (TakeValue(argc, argv, i, "--log", &value)) {
      if (!value || (*value != "stderr" && *value != "journal")) return Refuse("%s takes stderr or journal", "--log");
      gLogTo = *value == "journal" ? LogTo::kJournal : LogTo::kStderr;
    } else if (a == "--") {
      for (++i; i < argc; ++i) start->documents.emplace_back(argv[i]);
    } else if (a.size() > 1 && a[0] == '-') {
      return Refuse("unknown option '%s'", a.c_str());
    } else {
      start->documents.push_back(a);
    }
  }
  if (help) {
    Usage(stdout, start->settingsFolder);
    return 0;
  }
  return -1;
}

// fontconfig's answers are remembered in the user's cache folder, so that a start need not
// read fontconfig's whole configuration; none without a home.
std::string FontMemoFile() {
  const char *cache = std::getenv("XDG_CACHE_HOME"), *home = std::getenv("HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/vexa-relayon/fonts";
  if (home && home[0] == '/') return std::string(home) + "/.cache/vexa-relayon/fonts";
  return "";
}

// The program runs headless: every message line also shows on standard error, once.
void EchoLine(const char *utf8Line) { std::fprintf(stderr, "%s\n", utf8Line); }

// A line the journal does not take goes to standard error instead.
void JournalLine(const QX_MSG_ENTRY &e) {
  if (!QX_CORE_ERROR_TO_JOURNAL(e, kProgram)) EchoLine(e.line.c_str());
}

// Under the journal its entry of each line stands for the system log's entry of an error too.
void NoSystemLog(const char *, int, const char *) {}

void RouteMessageLines() {
  bool journal = gLogTo == LogTo::kJournal || (gLogTo == LogTo::kAuto && SYSD_STDERR_IS_JOURNAL());
  // libsystemd would drop every line without a word.
  if (journal && !SYSD_JOURNAL_THERE()) {
    std::fprintf(stderr, "%s: no journal to log to (%s is not there); message lines go to standard error\n", kProgram,
                 kSYSD_JOURNAL_SOCKET);
    journal = false;
  }
  if (!journal) {
    QX_CORE_ERROR_SET_ECHO_PROC(EchoLine);
    return;
  }
  QX_CORE_ERROR_SET_ENTRY_PROC(JournalLine);
  QX_CORE_ERROR_SET_SYSLOG_PROC(NoSystemLog);
}

// Without its resource file the program would start with no windows and say nothing.
bool HaveResourceFile() {
  if (RES_APP_FILE_FOUND()) return true;
  std::string places;
  for (const std::string &p : RES_APP_FILE_PLACES()) places += (places.empty() ? "" : ", ") + p;
  std::fprintf(stderr, "%s: resource file \"%s\" not found (looked in %s; --data DIR names its folder)\n", kProgram,
               kRES_APP_FILE_NAME, places.c_str());
  return false;
}

// The tests' stalled loop (kStallEnv): looked for at every pass, waited on once it is there.
std::string gStallPipe;
void StallWhenAsked(void *) {
  FS_PATH_INFO info;
  if (FS_PATH_STAT(gStallPipe.c_str(), true, &info) != 0) return;
  std::string sent;
  FS_READ_PIPE(gStallPipe.c_str(), &sent);
  FS_REMOVE_FILE(gStallPipe.c_str());
}

}  // namespace

int main(int argc, char **argv) {
  QX_MAC_START start;
  if (int status = ParseArgs(argc, argv, &start); status >= 0) return status;
  if (!HaveResourceFile()) return 1;
  // The start's windows (splash, monitor window, message window) take some 3 MiB of stores.
  start.storePagesAhead = 2;
  QX_APBE_INSTALL();
  QX_WIDGETS_INSTALL();
  C_DIALOGS_INSTALL();
  VEXA_RLN_WINDOW_INSTALL();
  VEXA_RLN_WEB_INSTALL();
  MPR_INSTALL();
  MPR_GUI_INSTALL();
  HIFD_INSTALL();
  VEXA_RLN_MONITORS_INSTALL();
  QT_WINDOWS_INSTALL();
  RouteMessageLines();
  TEXT_SET_FONT_MEMO(FontMemoFile());
  // The database sits beside the application: its link is handed to the remote-control
  // client here rather than included by it.
  static const VEXATV_DB_LINK kDbLink{.data = ZEB_CLS_CLIENT_DATA, .status = ZEB_CLS_CLIENT_STATUS};
  VEXATV_REMOTE_SET_DB_LINK(&kDbLink);
  ZEB_CLS_INSTALL();
  ZEB_UI_INSTALL();
  // A database named on the command line opens once the application has started, and is
  // written out when the application has agreed to quit.
  gAppProcs = *APPL_GET_PROCS();
  static void (*const appInit)() = gAppProcs.initApp;
  static u8 (*const appKill)() = gAppProcs.killApp;
  gAppProcs.initApp = [] {
    if (appInit) appInit();
    if (!gBaseFolder.empty()) ZEB_UI_OPEN_BASE(gBaseFolder.c_str());
    if (const char *stall = std::getenv(kStallEnv); stall && stall[0]) {
      gStallPipe = stall;
      QX_CORE_HOOK_REGISTER_EXTENDED(StallWhenAsked, nullptr, kQX_HOOK_FOREGROUND | kQX_HOOK_BACKGROUND,
                                     QXP("Test Stall"), 1);
    }
  };
  gAppProcs.killApp = []() -> u8 {
    const u8 agreed = appKill ? appKill() : 1;
    if (agreed) ZEB_UI_CLOSE_BASES();
    return agreed;
  };
  return QX_MAC_MAIN(&start, &gAppProcs);
}
