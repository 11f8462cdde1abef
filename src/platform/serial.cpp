/*
 * Lists serial ports and drives an open one through its descriptor and ioctls, answering failures
 * of the system calls as errno values. A caller takes a path from the listing, opens it, may
 * switch the descriptor to blocking, and then sets the line, reads, writes and sends breaks on it.
 * The state shared between calls is the list of pseudo-terminal test ports, guarded by one mutex.
 * While that list has entries it replaces the sysfs scan, and breaks sent on its devices are
 * tallied in it.
 */
#include "serial.h"

// The kernel's termios2 (arbitrary speeds) conflicts with the C library's <termios.h>, so
// this file talks to the terminal through ioctls only.
#include <asm/termbits.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

struct SpeedCode {
  u32 speed;
  tcflag_t code;
};

// The speeds Linux names; any other goes through BOTHER.
constexpr SpeedCode kSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000},
};

// Exact matches only: 9600 gives B9600, while 7200 gives BOTHER, which makes the kernel take the
// rate from c_ospeed or c_ispeed.
tcflag_t speed_code(u32 speed) {
  for (const SpeedCode &s : kSpeeds)
    if (s.speed == speed) return s.code;
  return BOTHER;
}

// One row per flag that maps one to one.
struct FlagMap {
  u32 ours;
  tcflag_t sys;
};
constexpr FlagMap kInputFlags[] = {
    {kSER_IGNBRK, IGNBRK}, {kSER_IGNPAR, IGNPAR}, {kSER_ISTRIP, ISTRIP}, {kSER_IXON, IXON}, {kSER_IXOFF, IXOFF},
};
constexpr FlagMap kControlFlags[] = {
    {kSER_CSTOPB, CSTOPB}, {kSER_CREAD, CREAD}, {kSER_PARENB, PARENB}, {kSER_PARODD, PARODD}, {kSER_CLOCAL, CLOCAL},
};
// Sizes are values of a two-bit field, not separate bits, and CS5 is 0 on both sides. They are
// therefore compared under the size mask and must not go through to_linux or from_linux.
constexpr FlagMap kSizes[] = {{kSER_CS5, CS5}, {kSER_CS6, CS6}, {kSER_CS7, CS7}, {kSER_CS8, CS8}};

// Bits without a row in the map are dropped: kSER_IXON | 0x2 with the input map gives IXON alone.
tcflag_t to_linux(u32 flags, const FlagMap *map, std::size_t n) {
  tcflag_t out = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (flags & map[i].ours) out |= map[i].sys;
  return out;
}

u32 from_linux(tcflag_t flags, const FlagMap *map, std::size_t n) {
  u32 out = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (flags & map[i].sys) out |= map[i].ours;
  return out;
}

// Wrap the system call directly: errno has to be read before another call can overwrite it.
int err_or_zero(int rc) { return rc < 0 ? errno : 0; }

// ---- test ports ----

struct TestPort {
  std::string name;
  std::string path;
  // Both descriptors belong to the list entry. Copying a TestPort does not duplicate them;
  // SER_TEST_RESET closes them.
  int controller = -1;
  int device = -1;  // held open so the controller never sees a hang-up
  u32 breaks = 0;
  u32 lastBreak = 0;
};

std::mutex gTestLock;
std::vector<TestPort> gTestPorts;

// Call with gTestLock held and drop the pointer before releasing it, since adding a port may move
// the elements. Of two ports with one name the first added is found; a null name finds none.
TestPort *test_port_locked(const char *name) {
  for (TestPort &p : gTestPorts)
    if (name && p.name == name) return &p;
  return nullptr;
}

// The test port whose device is open on fd, by device identity.
void count_break(int fd, u32 ms) {
  // st_rdev names the terminal itself, so a descriptor the program opened separately still matches
  // the path in the list.
  struct stat a {};
  if (::fstat(fd, &a) != 0) return;
  std::lock_guard<std::mutex> g(gTestLock);
  for (TestPort &p : gTestPorts) {
    struct stat b {};
    if (::stat(p.path.c_str(), &b) == 0 && b.st_rdev == a.st_rdev) {
      ++p.breaks;
      p.lastBreak = ms;
    }
  }
}

std::string read_line(const std::string &path) {
  std::ifstream f(path);
  std::string s;
  std::getline(f, s);
  return s;
}

// A tty entry stands for hardware when a device backs it; serial-core ports report their
// UART type, 0 when no UART answered at that address. The entries are links into the device
// tree, and a virtual device (the consoles, ptys, some 60 of them) has nothing behind it: one
// look at the link spares the walk through it to a missing "device", which was most of the
// scan's time.
bool is_serial_hardware(int classFd, const std::string &folder, const std::string &name) {
  char target[512];
  // readlinkat writes no terminating zero, hence the byte held back. An entry that is not a link
  // answers -1 and is judged by the checks below.
  const ssize_t n = ::readlinkat(classFd, name.c_str(), target, sizeof target - 1);
  if (n > 0) {
    target[n] = 0;
    if (std::strstr(target, "/devices/virtual/")) return false;
  }
  if (::faccessat(classFd, (name + "/device").c_str(), F_OK, 0) != 0) return false;
  const std::string type = read_line(folder + "/" + name + "/type");
  // A missing type file reads as empty and is accepted; only the text "0" rules a port out here.
  return type.empty() || type != "0";
}

std::vector<SER_SERVICE> list_tty_class(const std::string &folder) {
  std::vector<SER_SERVICE> out;
  DIR *d = ::opendir(folder.c_str());
  if (!d) return out;
  while (dirent *e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (!is_serial_hardware(::dirfd(d), folder, name)) continue;
    out.push_back({name, "/dev/" + name});
  }
  ::closedir(d);
  // readdir promises no order. Length decides between different stems too: ttyS10 (6 characters)
  // comes before ttyUSB0 (7).
  std::sort(out.begin(), out.end(), [](const SER_SERVICE &a, const SER_SERVICE &b) {
    // ttyS2 before ttyS10: shorter names of the same stem first
    if (a.ttyName.size() != b.ttyName.size()) return a.ttyName.size() < b.ttyName.size();
    return a.ttyName < b.ttyName;
  });
  return out;
}

// Switches off echo, line editing and CR/LF translation, so bytes cross a test pair unchanged. The
// speed bits of c_cflag are kept.
void make_raw(int fd) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return;
  t.c_iflag = 0;
  t.c_oflag = 0;
  t.c_lflag = 0;
  t.c_cflag = (t.c_cflag & ~CSIZE) | CS8 | CREAD | CLOCAL;
  // With VMIN and VTIME both 0 a read returns at once, with 0 bytes when nothing has arrived.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::ioctl(fd, TCSETS2, &t);
}

}  // namespace

std::vector<SER_SERVICE> SER_LIST_SERVICES() {
  {
    // The inner scope releases the lock before the slower scan of sysfs.
    std::lock_guard<std::mutex> g(gTestLock);
    if (!gTestPorts.empty()) {
      std::vector<SER_SERVICE> out;
      for (const TestPort &p : gTestPorts) out.push_back({p.name, p.path});
      return out;
    }
  }
  return list_tty_class("/sys/class/tty");
}

std::vector<SER_SERVICE> SER_LIST_SERVICES_IN(const std::string &classFolder) { return list_tty_class(classFolder); }

// O_NONBLOCK also keeps the open from waiting for a carrier signal on a line without CLOCAL.
int SER_OPEN(const char *path, int *fd) {
  *fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  return *fd < 0 ? errno : 0;
}

int SER_CLEAR_NONBLOCK(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  return err_or_zero(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK));
}

int SER_TCGETATTR(int fd, SER_TERMIOS *t) {
  struct termios2 k {};
  if (::ioctl(fd, TCGETS2, &k) != 0) return errno;
  *t = SER_TERMIOS{};
  t->iflag = from_linux(k.c_iflag, kInputFlags, std::size(kInputFlags));
  t->cflag = from_linux(k.c_cflag, kControlFlags, std::size(kControlFlags));
  for (const FlagMap &s : kSizes)
    if ((k.c_cflag & CSIZE) == s.sys) t->cflag |= s.ours;
  // One Linux bit is reported as both directions, so a record set with only kSER_CCTS_OFLOW reads
  // back with kSER_CRTS_IFLOW as well.
  if (k.c_cflag & CRTSCTS) t->cflag |= kSER_CCTS_OFLOW | kSER_CRTS_IFLOW;
  t->oflag = k.c_oflag;
  t->lflag = k.c_lflag;
  t->vmin = k.c_cc[VMIN];
  t->vtime = k.c_cc[VTIME];
  t->vstart = k.c_cc[VSTART];
  t->vstop = k.c_cc[VSTOP];
  t->ispeed = k.c_ispeed;
  t->ospeed = k.c_ospeed;
  return 0;
}

int SER_TCSETATTR(int fd, const SER_TERMIOS *t, u32 *unapplied) {
  struct termios2 k {};
  // Starting from the current settings preserves what the record does not carry, such as the other
  // control characters.
  if (::ioctl(fd, TCGETS2, &k) != 0) return errno;
  k.c_iflag = to_linux(t->iflag, kInputFlags, std::size(kInputFlags));
  k.c_oflag = t->oflag;
  k.c_lflag = t->lflag;
  k.c_cflag = to_linux(t->cflag, kControlFlags, std::size(kControlFlags));
  for (const FlagMap &s : kSizes)
    if ((t->cflag & kSER_CSIZE) == s.ours) k.c_cflag |= s.sys;
  if (t->cflag & (kSER_CCTS_OFLOW | kSER_CRTS_IFLOW)) k.c_cflag |= CRTSCTS;
  if (unapplied) *unapplied = t->cflag & (kSER_CDSR_OFLOW | kSER_CDTR_IFLOW);
  k.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  const tcflag_t out = speed_code(t->ospeed), in = speed_code(t->ispeed);
  // The input code sits IBSHIFT bits above the output code, so the directions may differ. For 7200
  // out and 9600 in, the low field holds BOTHER and the high one B9600; the numeric rates stored
  // next supply the 7200.
  k.c_cflag |= out | (in << IBSHIFT);
  k.c_ospeed = t->ospeed;
  k.c_ispeed = t->ispeed;
  k.c_cc[VMIN] = t->vmin;
  k.c_cc[VTIME] = t->vtime;
  k.c_cc[VSTART] = t->vstart;
  k.c_cc[VSTOP] = t->vstop;
  return err_or_zero(::ioctl(fd, TCSETS2, &k));
}

int SER_BYTES_WAITING(int fd, u32 *count) {
  int n = 0;
  if (::ioctl(fd, FIONREAD, &n) != 0) return errno;
  *count = n < 0 ? 0 : u32(n);
  return 0;
}

int SER_READ(int fd, void *buffer, u32 n, u32 *got) {
  *got = 0;
  for (;;) {
    const ssize_t r = ::read(fd, buffer, n);
    if (r >= 0) {
      *got = u32(r);
      return 0;
    }
    if (errno == EINTR) continue;
    // An empty non-blocking line is success with *got at 0, so callers must not take 0 bytes for
    // an error.
    return errno == EAGAIN ? 0 : errno;
  }
}

// Short writes advance p and go on. On a descriptor still non-blocking a full buffer ends the call
// with EAGAIN after part of the data may have gone out, so run SER_CLEAR_NONBLOCK first.
int SER_WRITE(int fd, const void *data, u32 n) {
  const u8 *p = static_cast<const u8 *>(data);
  while (n) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += w;
    n -= u32(w);
  }
  // tcdrain
  return err_or_zero(::ioctl(fd, TCSBRK, 1));
}

int SER_SEND_BREAK(int fd, u32 milliseconds) {
  if (::ioctl(fd, TIOCSBRK) != 0) return errno;
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  // The line is released before the tally, so the lock and stat calls in count_break do not
  // lengthen the break. The break is counted even when this ioctl fails.
  const int rc = err_or_zero(::ioctl(fd, TIOCCBRK));
  count_break(fd, milliseconds);
  return rc;
}

bool SER_WAIT_INPUT(int fd, s32 milliseconds) {
  pollfd p{fd, POLLIN, 0};
  // poll also answers above 0 for a hang-up or error alone, hence the test of revents. A negative
  // time waits without limit, and a signal can end the wait early with false.
  return ::poll(&p, 1, milliseconds) > 0 && (p.revents & POLLIN);
}

void SER_CLOSE(int fd) {
  if (fd >= 0) ::close(fd);
}

// ---- test ports ----

int SER_TEST_ADD_PTY(const char *name) {
  TestPort p;
  p.name = name ? name : "";
  p.controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (p.controller < 0) return -1;
  char path[128];
  if (::grantpt(p.controller) != 0 || ::unlockpt(p.controller) != 0 ||
      ::ptsname_r(p.controller, path, sizeof path) != 0) {
    ::close(p.controller);
    return -1;
  }
  p.path = path;
  p.device = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (p.device < 0) {
    ::close(p.controller);
    return -1;
  }
  make_raw(p.controller);
  make_raw(p.device);
  std::lock_guard<std::mutex> g(gTestLock);
  gTestPorts.push_back(p);
  // The list still owns this descriptor: the test reads and writes it but leaves closing to
  // SER_TEST_RESET.
  return p.controller;
}

std::string SER_TEST_PATH(const char *name) {
  std::lock_guard<std::mutex> g(gTestLock);
  TestPort *p = test_port_locked(name);
  return p ? p->path : std::string();
}

int SER_TEST_ATTRIBUTES(const char *name, SER_TERMIOS *t) {
  int fd;
  {
    std::lock_guard<std::mutex> g(gTestLock);
    TestPort *p = test_port_locked(name);
    if (!p) return ENOENT;
    fd = p->device;
  }
  return SER_TCGETATTR(fd, t);
}

// An unknown port and one without breaks both answer 0, but *lastMilliseconds is left untouched
// for the unknown one.
u32 SER_TEST_BREAKS(const char *name, u32 *lastMilliseconds) {
  std::lock_guard<std::mutex> g(gTestLock);
  TestPort *p = test_port_locked(name);
  if (!p) return 0;
  if (lastMilliseconds) *lastMilliseconds = p->lastBreak;
  return p->breaks;
}

// Descriptors handed out by SER_TEST_ADD_PTY are invalid afterwards, and the system may reuse
// their numbers.
void SER_TEST_RESET() {
  std::lock_guard<std::mutex> g(gTestLock);
  for (TestPort &p : gTestPorts) {
    ::close(p.device);
    ::close(p.controller);
  }
  gTestPorts.clear();
}
