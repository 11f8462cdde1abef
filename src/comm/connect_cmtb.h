// Communications Toolbox connections: the port kind exists in the list's model but no such
// ports are created on this system. Its operations do nothing and report failure.
#pragma once

#include "connect.h"

bool _C_CMTB_OPEN(C_PORT *port);
s16 _C_CMTB_CLOSE(C_PORT *port);
bool _C_CMTB_WRITE(C_PORT *port, const void *data, u16 *count);
bool _C_CMTB_READ(C_PORT *port, void *buffer, u16 *count);
bool _C_CMTB_IDLE(C_PORT *port);

extern const C_PORT_PROCS kC_CMTB_PROCS;
