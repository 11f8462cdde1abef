// Launching programs and handing documents to them, through an argument vector.
//
// A document goes to a program that already runs the way desktop programs take one: the
// program is started again with the document's path on its command line, and that start hands
// it to the first copy (single-instance programs forward it and end). The running copy is
// then brought to the front through the window manager and the beep sounds, whether or not
// the start worked. Default applications and printing go through the desktop's tools
// ("xdg-open", "lp"), found on PATH.
#include "qx_proc.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "cp1252.h"
#include "fs.h"
#include "proc.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_dirs.h"
#include "qx_files.h"
#include "qx_mem.h"
#include "qx_timer.h"

QX_PROC_ID_ENTRY *gQX_PROC_MAC_ID_LIST = nullptr;
u32 gQX_PROC_MAC_ID_LIST_COUNT = 0;

namespace {

constexpr const char *kOPEN_TOOL = "xdg-open";
constexpr const char *kPRINT_TOOL = "lp";
// How long an opening or printing tool may take to say whether it worked; one that takes
// longer is left running and counted as started.
constexpr s32 kTOOL_WAIT_MS = 10000;

void report(const std::string &text, int err, const char *where) {
  const std::string t = cp1252::from_utf8(text, '?', nullptr);
  QX_CORE_ERROR(QXP(t.c_str()), err ? FS_ERRNO_TO_OSERR(err) : s32(ioErr), QXP(where));
}

bool spec_path(const FT_SPEC *spec, std::string *out) { return spec && FT_SPEC_TO_UNIX_PATH(spec, *out); }

// The document must be there to be handed over.
bool document_path(const FT_SPEC *doc, std::string *path, const char *where) {
  if (!spec_path(doc, path)) return false;
  FS_PATH_INFO info;
  if (int e = FS_PATH_STAT(path->c_str(), true, &info)) {
    report("PROCESS: Document not found: " + *path, e, where);
    return false;
  }
  return true;
}

// Starts program (a path, or a bare name looked up on PATH) with args; the child is
// detached from our terminal and reaped when it ends. In the background its windows do not
// take the focus.
bool start(const std::string &program, const std::vector<std::string> &args, pid_t *pid, const char *where,
           bool background = false) {
  std::string path = program;
  if (program.find('/') == std::string::npos && !PROC_FIND_PROGRAM(program, &path)) {
    report("PROCESS: Program not found: " + program, ENOENT, where);
    return false;
  }
  std::vector<std::string> argv;
  const std::size_t slash = path.rfind('/');
  argv.push_back(slash == std::string::npos ? path : path.substr(slash + 1));
  argv.insert(argv.end(), args.begin(), args.end());
  PROC_SPAWN_OPTIONS o;
  o.null_stdin = true;
  o.new_session = true;
  o.background = background;
  pid_t child = -1;
  const int err = PROC_SPAWN(path, argv, &o, &child);
  if (err) {
    report((err == ENOENT ? "PROCESS: Program not found: " : "PROCESS: Can't start ") + path, err, where);
    return false;
  }
  if (pid) *pid = child;
  return true;
}

// The document as the program will get it: the path of a file that is there. When there is
// none, the user sees the "PROCESS: Alias Error" alert (logged where no alert can show).
bool document_reference(const FT_SPEC *doc, std::string *path) {
  FS_PATH_INFO info;
  if (spec_path(doc, path) && FS_PATH_STAT(path->c_str(), true, &info) == 0) return true;
  const QXP text("PROCESS: Alias Error");
  const QX_WIDGET_PROCS *widgets = QX_CORE_WIDGET_PROCS();
  if (widgets && widgets->alert)
    widgets->alert(text);
  else
    QX_CORE_ERROR(text, s32(fnfErr), QXP("_QX_PROC_MAC_LAUNCH_DOC_WITH_APP"));
  return false;
}

QX_PSN psn_of(pid_t pid) { return QX_PSN{0, u32(pid)}; }

bool same_program(const std::string &exe, const std::string &app_real) { return exe == app_real; }

}  // namespace

void _QX_PROC_MAC_ADD_PROC_ID_TO_LIST(s32 id, u32 psn_high, u32 psn_low) {
  if (!MEM_DB_ADD_AT_END(&gQX_PROC_MAC_ID_LIST, sizeof(QX_PROC_ID_ENTRY), kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR)) return;
  gQX_PROC_MAC_ID_LIST_COUNT = MEM_DB_OBJCOUNT(gQX_PROC_MAC_ID_LIST, sizeof(QX_PROC_ID_ENTRY));
  QX_PROC_ID_ENTRY &e = gQX_PROC_MAC_ID_LIST[gQX_PROC_MAC_ID_LIST_COUNT - 1];
  e.id = id;
  e.psn = QX_PSN{psn_high, psn_low};
}

bool QX_PROC_MAC_FIND_PROCESS(OSType type, OSType signature, const FT_SPEC *app, QX_PSN *out) {
  if (!out || (!app && !type && !signature)) return false;
  std::string app_real;
  if (app) {
    std::string p;
    if (!spec_path(app, &p)) return false;
    if (FS_REAL_PATH(p.c_str(), &app_real) != 0) return false;  // no such program file: cannot run
  }
  for (const PROC_INFO &proc : PROC_LIST_RUNNING()) {
    bool match = false;
    if (app) {
      match = same_program(proc.exe, app_real);
    } else {
      FS_REF ref;
      FS_CAT_INFO info;
      if (FS_REF_FROM_UNIX_PATH(proc.exe.c_str(), &ref) == noErr &&
          FS_GET_CAT_INFO(&ref, kFS_CAT_FINDER, &info) == noErr) {
        match = (signature && info.finderInfo.creator == signature) || (type && info.finderInfo.type == type);
      }
    }
    if (match) {
      *out = psn_of(proc.pid);
      return true;
    }
  }
  return false;
}

bool _QX_PROC_MAC_LAUNCH_OR_PRINT_DOC(const FT_SPEC *doc, u8 print) {
  static const char *const kWhere = "_QX_PROC_MAC_LAUNCH_OR_PRINT_DOC";
  std::string path;
  if (!document_path(doc, &path, kWhere)) return false;
  const char *tool = print ? kPRINT_TOOL : kOPEN_TOOL;
  pid_t pid = -1;
  if (!start(tool, {path}, &pid, kWhere)) return false;
  PROC_EXIT e;
  const int w = PROC_WAIT(pid, kTOOL_WAIT_MS, &e);
  if (w == ETIMEDOUT) {
    PROC_DETACH(pid);
    return true;
  }
  if (w != 0 || !PROC_EXIT_OK(e)) {
    report(std::string("PROCESS: ") + tool + " failed on " + path +
               (e.exited ? " (exit " + std::to_string(e.code) + ")" : " (signal " + std::to_string(e.signal) + ")"),
           0, kWhere);
    return false;
  }
  return true;
}

bool _QX_PROC_LAUNCH_DOC(const FT_SPEC *doc) { return _QX_PROC_MAC_LAUNCH_OR_PRINT_DOC(doc, 0); }

bool _QX_PROC_MAC_LAUNCH_DOC_WITH_APP(const FT_SPEC *app, const FT_SPEC *doc, QX_PSN *out, u8 background) {
  static const char *const kWhere = "_QX_PROC_MAC_LAUNCH_DOC_WITH_APP";
  if (out) *out = QX_PSN{0, 0};
  std::string app_path, doc_path;
  if (!spec_path(app, &app_path)) return false;
  QX_PSN running{0, 0};
  const bool runs = QX_PROC_MAC_FIND_PROCESS(0, 0, app, &running);
  if (!document_reference(doc, &doc_path)) return false;
  pid_t pid = -1;
  if (runs) {
    // The new start hands the document to the running copy, which then comes to the front.
    if (start(app_path, {doc_path}, &pid, kWhere, background != 0)) {
      PROC_DETACH(pid);
      QX_PROC_BRING_TO_FRONT(&running);
    }
    SYS_BEEP(2);
    return true;
  }
  if (!start(app_path, {doc_path}, &pid, kWhere, background != 0)) return false;
  PROC_DETACH(pid);
  if (out) *out = psn_of(pid);
  return true;
}

s32 QX_PROC_LAUNCH(const FT_SPEC *app, const FT_SPEC *doc, s32 kind, u8 *failed, u32 flags) {
  if (failed) *failed = 1;
  QX_PSN psn{0, 0};
  switch (kind) {
    case kQX_PROC_LAUNCH_DOC:
      if (doc && _QX_PROC_MAC_LAUNCH_OR_PRINT_DOC(doc, 0) && failed) *failed = 0;
      return 0;
    case kQX_PROC_LAUNCH_DOC_WITH_APP:
      if (!app || !doc || !_QX_PROC_MAC_LAUNCH_DOC_WITH_APP(app, doc, &psn, u8(flags & kQX_PROC_FLAG_BACKGROUND)))
        return 0;
      break;
    case kQX_PROC_LAUNCH_APP: {
      std::string path;
      pid_t pid = -1;
      if (!app || !spec_path(app, &path) ||
          !start(path, {}, &pid, "QX_PROC_LAUNCH", (flags & kQX_PROC_FLAG_BACKGROUND) != 0))
        return 0;
      PROC_DETACH(pid);
      psn = psn_of(pid);
      break;
    }
    default:
      return 0;
  }
  const s32 id = GET_UID();
  _QX_PROC_MAC_ADD_PROC_ID_TO_LIST(id, psn.high, psn.low);
  if (failed) *failed = 0;
  return id;
}

bool QX_PROC_BRING_TO_FRONT(const QX_PSN *psn) { return psn && PROC_SET_FRONT(pid_t(psn->low)); }
