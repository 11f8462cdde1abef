// The end of a widget block its element owns: the element forgets it, then the block is freed.
#pragma once

#include "qx_elems.h"
#include "qx_mem.h"

inline void free_owned_widget(QX_ELEMENT *e, const void *widget) {
  if (!e || e->ownedWidget != widget) return;
  if (e->widget == widget) e->widget = nullptr;
  if (e->hookData == widget) e->hookData = nullptr;
  MEM_DISPOSE_PTR(&e->ownedWidget);
}
