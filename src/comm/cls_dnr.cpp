// Name resolution: dotted addresses here; names through the installed resolver.
#include "cls_dnr.h"

#include "qx_str.h"

namespace {
CLS_DNR_PROC gResolver = nullptr;
}

void CLS_DNR_SET_RESOLVER(CLS_DNR_PROC proc) { gResolver = proc; }

s32 CLS_DNR_RESOLVE_ADRES(CLS_ADR *adr, u8 mode) {
  if (!adr || !adr->host[0]) return kCLS_DNR_BAD_NAME;
  if (mode == kCLS_DNR_FORWARD && CLS_IS_REAL_IP(adr->host)) {
    adr->address[0] = CLS_IPS2IP(adr->host);
    Str255 text;
    CLS_IP2IPS(adr->address[0], text);
    STR_SLOT_COPY(adr->addressText[0], 33, text);
    adr->resolved = 1;
    return kCLS_DNR_OK;
  }
  if (gResolver) return gResolver(adr, mode);
  if (mode == kCLS_DNR_REVERSE) {
    STR_SLOT_COPYC(adr->resolvedName, 64, kCLS_DNR_UNKNOWN_NAME);
    return kCLS_DNR_NOT_FOUND;
  }
  return kCLS_DNR_NOT_FOUND;
}
