// The values of the settings editor's version page, fixed when the build was configured.
#include "qx_apbe_edit.h"

#ifndef VEXA_BUILD_STAMP
// Each value falls back to an empty text, so a build that defines none of these macros still
// compiles.
#define VEXA_BUILD_STAMP ""
#endif
#ifndef VEXA_BUILD_BRANCH
#define VEXA_BUILD_BRANCH ""
#endif
#ifndef VEXA_BUILD_REVISION
#define VEXA_BUILD_REVISION ""
#endif
#ifndef VEXA_BUILD_ACCOUNT
#define VEXA_BUILD_ACCOUNT ""
#endif
#ifndef VEXA_BUILD_HOST
#define VEXA_BUILD_HOST ""
#endif

// The block is static and points at string literals, so the answer stays valid for the whole run
// and callers must not free it.
const QX_APBE_BUILD_INFO *QX_APBE_BUILD() {
  static const QX_APBE_BUILD_INFO kInfo{.stamp = VEXA_BUILD_STAMP,
                                        .branch = VEXA_BUILD_BRANCH,
                                        .revision = VEXA_BUILD_REVISION,
                                        .account = VEXA_BUILD_ACCOUNT,
                                        .host = VEXA_BUILD_HOST};
  return &kInfo;
}
