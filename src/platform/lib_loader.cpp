// Shared libraries loaded at their first call: the system loader's part.
#include "lib_loader.h"

#include <dlfcn.h>

void *LIB_OPEN(const char *file, std::string *why) {
  // Local: nothing else in the program resolves symbols against these libraries.
  void *h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!h && why) {
    const char *e = dlerror();
    *why = e ? e : std::string(file) + " could not be opened";
  }
  return h;
}

void *LIB_FIND(void *library, const char *name) { return library ? dlsym(library, name) : nullptr; }
