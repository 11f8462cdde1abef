// Peer addresses (CLS_ADR), the local host's facts and the "Address Book" file.
//
// Model: a CLS_ADR names one peer of any kind. In memory it is a plain record with the
// stored field order; it crosses into bytes only through CLS_ADR_ENCODE / CLS_ADR_DECODE,
// little-endian in this subsystem's own files ("Address Book", "DNR-Cache.dat") and
// big-endian inside the big-endian records of other subsystems. CLS_ADR_SWIXEL keeps the
// in-place swap for owners that convert whole records.
//
// Main thread only. Nothing here reports through the message centre: failures are results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "qx_types.h"

using Str32 = u8[33];

enum : s16 {
  kCLS_KIND_APPLETALK = 1,
  kCLS_KIND_TCPIP = 2,
  kCLS_KIND_SERIAL = 3,
  kCLS_KIND_LOCAL = 4,
};

struct CLS_ADR {
  u8 resolved;          // 1 once the host has an IPv4 address (or needs none)
  Str32 nbpObject;      // "=" after CLS_ADR_INIT
  Str32 nbpType;        // "LaserWriter" selects the printer protocol
  Str32 nbpZone;        // "*" after CLS_ADR_INIT
  s16 nbpRetryInterval; // 15
  s16 nbpRetryCount;    // 1
  u8 reserved104[4];
  Str63 host;           // as entered: a name or dotted IPv4
  u16 port;
  Str63 resolvedName;   // found by the resolver, no trailing dot
  u8 reserved238[2];
  u32 address[4];       // IPv4, most significant byte first in value; [0] is connected to
  Str32 addressText[4]; // dotted text of each address
  Str32 serialPort;
  Str32 dialNumber;     // empty for a direct line
  s16 kind;             // kCLS_KIND_*
};

constexpr u32 kCLS_ADR_SIZE = 456;

// Field by field: big = big-endian numbers, else little-endian (this subsystem's files).
void CLS_ADR_ENCODE(const CLS_ADR *a, u8 out[kCLS_ADR_SIZE], bool big);
void CLS_ADR_DECODE(const u8 in[kCLS_ADR_SIZE], CLS_ADR *a, bool big);

void CLS_ADR_INIT(CLS_ADR *a);
// Swaps the byte order of the numeric fields in place (both directions).
void CLS_ADR_SWIXEL(CLS_ADR *a);
bool CLS_ADR_COMPARE(const CLS_ADR *a, const CLS_ADR *b);
void CLS_ADR_TO_STRING(const CLS_ADR *a, StringPtr out);

void CLS_IP2IPS(u32 ip, StringPtr out);
bool CLS_IS_REAL_IP(ConstStringPtr s);
u32 CLS_IPS2IP(ConstStringPtr s);

void CLS_GET_MACHINE_NAME(StringPtr out);
void CLS_GET_USER_NAME(StringPtr out);
u32 CLS_GET_HARDWARE_ADR(StringPtr text);
u32 CLS_GET_LOCAL_IPADR(StringPtr text, StringPtr name);
// True for an IPv4 address (host order) of this machine: the loopback net 127/8, or one of
// the addresses its interfaces had when the transport started.
bool CLS_IS_THIS_MACHINE(u32 ip);
// Test seam: another answer for CLS_IS_THIS_MACHINE (null: the machine's own), so that a
// peer on the loopback can stand for one on another machine.
using CLS_THIS_MACHINE_PROC = bool (*)(u32 ip);
void _CLS_SET_THIS_MACHINE_PROC(CLS_THIS_MACHINE_PROC proc);

// The address book: an array block of CLS_ADR (MEM_DISPOSE_PTR), or null for none.
CLS_ADR *CLS_FAV_READ();
// count entries (0: an empty book). False when the file could not be replaced; the old one
// then stays.
bool CLS_FAV_WRITE(const CLS_ADR *list, u32 count);
// The file's bytes parsed: null unless they hold a whole valid book (for the reader and the
// fuzz target).
CLS_ADR *CLS_FAV_PARSE(const u8 *data, size_t size, u32 *count);

// This subsystem's files in the preferences folder ("Address Book", "DNR-Cache.dat"): read
// whole (false when missing or unreadable), and replaced whole through a temporary file.
bool _CLS_PREFS_FILE_READ(ConstStringPtr name, std::vector<u8> *data);
bool _CLS_PREFS_FILE_REPLACE(ConstStringPtr name, std::string_view data);

// Tests: where the system's computer and user names come from (UTF-8; null restores the
// system's).
using CLS_NAME_PROC = bool (*)(std::string *out);
void _CLS_SET_NAME_PROCS(CLS_NAME_PROC machine, CLS_NAME_PROC user);
