// What the export and import halves of the exchange share.
#pragma once

#include <vector>

#include "zeb_exchange.h"

// Clears the value (and presence byte) of every password field the copy does not mark.
void _ZEB_EXCHANGE_CLEAR_UNMARKED_PASSWORDS(const std::vector<ZEB_FIELD> &fields, u8 *record, u32 size);
const ZEB_EXCHANGE_DIALOGS &_ZEB_EXCHANGE_DIALOGS();
