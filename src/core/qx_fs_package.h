// Texts for the exit codes of the zip tool, for messages about packages that failed.
#pragma once

#include "qx_types.h"

// The counted text of a zip exit code, or null for a code without one (0, 1, 17, 19 ...).
ConstStringPtr _QX_FS_PACKAGE_ZIP_GET_ERROR_STRING(u32 code);
