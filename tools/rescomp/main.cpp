// vexa-rescomp: the resource compiler.
//
//   vexa-rescomp -o OUT.rsrc SOURCE.r    compile (the output is replaced atomically)
//   vexa-rescomp --list FILE.rsrc        list the resources of a file
//
// The source syntax is described in src/platform/res_compile.h.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bytes.h"
#include "cp1252.h"
#include "fs.h"
#include "fs_table.h"
#include "res.h"
#include "res_compile.h"

namespace {

int usage(FILE *to) {
  std::fprintf(to,
               "usage: vexa-rescomp -o OUTPUT SOURCE\n"
               "       vexa-rescomp --list FILE\n");
  return to == stderr ? 2 : 0;
}

bool read_all(const std::string &path, std::string &out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return !in.bad();
}

// Writes beside the target and renames, so a failed build never leaves half a file. The
// file gets the mode a plain create would give it. Answers 0 or the errno.
int write_atomic(const std::string &path, const std::vector<u8> &bytes) {
  const std::size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return FS_REPLACE_FILE(folder, name, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                         0666 & ~unsigned(mask), false);
}

int list(const char *path) {
  if (OpenResFile(path) < 0) {
    std::fprintf(stderr, "vexa-rescomp: %s\n", ResErrorText());
    return 1;
  }
  for (s16 t = 1; t <= Count1Types(); ++t) {
    OSType type;
    Get1IndType(&type, t);
    for (s16 i = 1; i <= Count1Resources(type); ++i) {
      ResHandle h = Get1IndResource(type, i);
      if (!h) continue;
      std::printf("'%s' %6d %8u bytes", bytes::fourcc_text(type).c_str(), h->id, h->size);
      if (h->name[0]) std::printf("  \"%s\"", cp1252::to_utf8(h->name).c_str());
      std::printf("\n");
      ReleaseResource(h);
    }
  }
  return 0;
}

// Compiles the source file src into the resource file out; answers the exit status.
int compile_file(const std::string &src, const std::string &out) {
  std::string text;
  if (!read_all(src, text)) {
    std::fprintf(stderr, "vexa-rescomp: cannot read %s: %s\n", src.c_str(), std::strerror(errno));
    return 1;
  }
  std::vector<u8> bytes;
  std::string error;
  if (!rescomp::compile(text, src, bytes, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (int err = write_atomic(out, bytes)) {
    std::fprintf(stderr, "vexa-rescomp: cannot write %s: %s\n", out.c_str(), std::strerror(err));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string out, src;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") return usage(stdout);
    if (a == "--list") {
      if (i + 1 >= argc) return usage(stderr);
      return list(argv[i + 1]);
    }
    if (a == "-o") {
      if (i + 1 >= argc) return usage(stderr);
      out = argv[++i];
      continue;
    }
    if (!src.empty() || a.empty() || a[0] == '-') return usage(stderr);
    src = a;
  }
  if (src.empty() || out.empty()) return usage(stderr);
  return compile_file(src, out);
}
