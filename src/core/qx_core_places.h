// The places messages name, in words an operator can act on. A message keeps its where as the
// reporter gave it, often the code name of the routine that reported ("FT_COPY"); the message
// window, the log lines and the journal show instead the preset of the clip the message is
// about where it is known, else the step in plain words ("Copy"). One table for every layer.
// The code name stays with the journal's entry (CODE_FUNC) for the developers.
//
// Threads: any (the table is constant).
#pragma once

#include <string_view>

#include "qx_core_error.h"
#include "qx_types.h"

// The plain words of a reporting routine's code name, or null for a where that is not one (a
// clip's or a file's name, a path, a preset, a peer's address: shown as they are).
const char *QX_CORE_PLACE_WORDS(std::string_view codeName);

// The where a reader is shown (a counted cp1252 string): a code name becomes the preset of the
// clip the message is about (tags, may be null) or, without one, the step's words; any other
// where is copied unchanged.
void QX_CORE_PLACE_SHOWN(ConstStringPtr where, const QX_MSG_TAGS *tags, StringPtr out);
