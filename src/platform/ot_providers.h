// Open Transport stand-in, the providers of one kind that are open (endpoints, internet
// services). A reference is good while it is listed, so a caller's stale reference is refused
// without being read. Main thread only, as every provider call is.
#pragma once

#include <algorithm>
#include <vector>

#include "ot.h"

template <class P>
struct OT_PROVIDERS {
  std::vector<P *> open;  // in the order they were opened

  bool known(const P *p) const { return p && std::find(open.begin(), open.end(), p) != open.end(); }
  P *add() {
    P *p = new P;
    open.push_back(p);
    return p;
  }
  // p must be known.
  void dispose(P *p) {
    open.erase(std::find(open.begin(), open.end(), p));
    delete p;
  }
};

// The notifier every kind of provider takes, with the context it is called with.
template <class P>
OTResult OT_INSTALL_NOTIFIER(const OT_PROVIDERS<P> &providers, P *ref, OTNotifyProcPtr proc, void *context) {
  if (!providers.known(ref)) return kOTBadReferenceErr;
  ref->notifier = proc;
  ref->context = context;
  return kOTNoError;
}
