// Drag stand-in: a drag reference with its items and their flavours, as a drop handler reads
// them (count the items, take each item's reference, ask a flavour's size and data).
//
// Model: a drag is made by whoever delivers the drop (the window layer, a test) with NewDrag
// and AddDragItemFlavor, handed to the handler, and freed with DisposeDrag. Items are
// numbered 1..count in the order they were first added; each has its own reference number,
// chosen by the adder. Flavour data is copied in when added, so the adder keeps its own.
//
// A drag belongs to one thread at a time (the main thread in the program); nothing here locks.
// Every call answers noErr or a platform error code and leaves its outputs alone on error.
#pragma once

#include <cstddef>

#include "errors.h"
#include "qx_types.h"

struct DRAG_RECORD;
using DragRef = DRAG_RECORD *;
using DragItemRef = u32;
using FlavorType = u32;

// A file system object: a block of file entries, each naming one dropped file or folder.
constexpr FlavorType kDragFlavorTypeHFS = FOURCC("hfs ");

OSErr NewDrag(DragRef *drag);
OSErr DisposeDrag(DragRef drag);  // null is fine
// Adds the data of one flavour to the item (the item is made when new); duplicateFlavorErr
// when the item has the flavour already.
OSErr AddDragItemFlavor(DragRef drag, DragItemRef item, FlavorType type, const void *data, std::size_t size);

OSErr CountDragItems(DragRef drag, u16 *count);
// index from 1; badDragItemErr outside 1..count.
OSErr GetDragItemReferenceNumber(DragRef drag, u16 index, DragItemRef *item);
// badDragItemErr for an unknown item, badDragFlavorErr when the item lacks the flavour.
OSErr GetFlavorDataSize(DragRef drag, DragItemRef item, FlavorType type, std::size_t *size);
// Copies at most *size bytes from `offset` on into data and sets *size to what was copied.
OSErr GetFlavorData(DragRef drag, DragItemRef item, FlavorType type, void *data, std::size_t *size,
                    std::size_t offset);
