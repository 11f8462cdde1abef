// Name resolution of peer addresses.
//
// Model: CLS_DNR_RESOLVE_ADRES fills a TCP/IP CLS_ADR's address 1 and its text from the host
// text. A dotted IPv4 host needs no lookup; host names and reverse lookups go to the
// resolver, which answers kCLS_DNR_NOT_FOUND until one is installed. Main thread only.
#pragma once

#include "cls_utils.h"
#include "qx_types.h"

enum : u8 {
  kCLS_DNR_FORWARD = 0,
  kCLS_DNR_REVERSE = 1,
};

// Results (0 = resolved).
enum : s32 {
  kCLS_DNR_OK = 0,
  kCLS_DNR_NOT_FOUND = 100,
  kCLS_DNR_BAD_NAME = 101,
  kCLS_DNR_TIMEOUT = 102,
  kCLS_DNR_FAILED = 103,
  kCLS_DNR_CANCELLED = -2991,
};

// The placeholder name of a reverse lookup that found nothing.
constexpr const char *kCLS_DNR_UNKNOWN_NAME = "unknown.machine.name";

// Synchronous: forward mode resolves the host text (marking the record resolved); reverse
// mode puts the name of the dotted host into resolvedName (the placeholder when none).
s32 CLS_DNR_RESOLVE_ADRES(CLS_ADR *adr, u8 mode);

// The resolver proper, installed by the resolver module: (record, mode) -> result.
using CLS_DNR_PROC = s32 (*)(CLS_ADR *adr, u8 mode);
void CLS_DNR_SET_RESOLVER(CLS_DNR_PROC proc);
