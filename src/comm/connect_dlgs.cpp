/*
 * Turns the values of a setup form and the actions in a port list into changes of C_PORT, leaving
 * the windows to the procedures in gDialogs. For the setup form, tables pair element numbers with
 * port fields: fill reads the port through them when the dialog opens, and store writes it back
 * through the same tables on OK. The list hook finds its port by the current row each time and
 * works on the shared list itself. The panel passes opening, double clicks and ended edits to that
 * hook and handles its buttons and keys itself.
 */
#include "connect_dlgs.h"

#include <algorithm>
#include <cstring>

#include "cls_pad.h"
#include "connect_modem.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_mem.h"
#include "qx_res.h"
#include "qx_str.h"

// Two separate constants state the same minimum; the build stops when only one of them is changed.
static_assert(kC_PACKET_SIZE_MIN == kCLS_PAD_MIN_PACKET_SIZE);

namespace {

C_DIALOG_PROCS gDialogs{};

// ---- dialog 3001: which element shows which setting --------------------------------------

// The five popups, each over its menu (3001 to 3005), their value the setting itself.
struct Popup {
  s16 element;
  u8 C_PORT::*field;
};
const Popup kPopups[] = {
    {.element = kC_SETUP_BAUD, .field = &C_PORT::baud},
    {.element = kC_SETUP_DATA_BITS, .field = &C_PORT::dataBits},
    {.element = kC_SETUP_PARITY, .field = &C_PORT::parity},
    {.element = kC_SETUP_STOP_BITS, .field = &C_PORT::stopBits},
    {.element = kC_SETUP_HANDSHAKE, .field = &C_PORT::handshake},
};

// The integer fields with their ranges; the fields clamp as the user types, and OK clamps
// again, so no value outside the range reaches the port. The packet size starts at the packet
// layer's smallest packet: below it a packet has no room for its payload.
struct Integer {
  s16 element;
  u16 min;
  u16 max;
  // Chooses which of the two member pointers is set and may be followed; the other stays null.
  bool isByte;
  u8 C_PORT::*byteField = nullptr;
  u16 C_PORT::*wordField = nullptr;
};
// A byte field needs a maximum of at most 255, or store would lose the upper bits when it narrows
// the clamped value to u8.
const Integer kIntegers[] = {
    {.element = kC_SETUP_XON, .min = 0, .max = 255, .isByte = true, .byteField = &C_PORT::xon},
    {.element = kC_SETUP_XOFF, .min = 0, .max = 255, .isByte = true, .byteField = &C_PORT::xoff},
    {.element = kC_SETUP_CUSTOM_RATE, .min = 0, .max = 57600, .isByte = false, .wordField = &C_PORT::setting2},
    {.element = kC_SETUP_PACKET_SIZE,
     .min = kC_PACKET_SIZE_MIN,
     .max = kC_PACKET_SIZE_MAX,
     .isByte = false,
     .wordField = &C_PORT::packetSize},
};

// Check boxes, each one bit of a byte of the port.
struct Bit {
  s16 element;
  u8 C_PORT::*field;
  u8 bit;
};
const Bit kBoxes[] = {
    {.element = kC_SETUP_CTS, .field = &C_PORT::options, .bit = 0x1},
    {.element = 22, .field = &C_PORT::lineBits, .bit = 0x1},
    {.element = 12, .field = &C_PORT::lineBits, .bit = 0x10},
    {.element = 27, .field = &C_PORT::lineBits, .bit = 0x20},
    {.element = kC_SETUP_DUMP, .field = &C_PORT::flags, .bit = 0x1},
    {.element = 16, .field = &C_PORT::flags, .bit = 0x2},
    {.element = 17, .field = &C_PORT::flags, .bit = 0x4},
    {.element = 28, .field = &C_PORT::flags, .bit = 0x8},
    {.element = 29, .field = &C_PORT::flags, .bit = 0x10},
};

// The two radio groups: on OK the first radio that is on gives its bit.
const Bit kRadios[2][3] = {
    {{.element = 11, .field = &C_PORT::options, .bit = 0x2},
     {.element = 20, .field = &C_PORT::options, .bit = 0x4},
     {.element = 21, .field = &C_PORT::options, .bit = 0x8}},
    {{.element = 23, .field = &C_PORT::lineBits, .bit = 0x2},
     {.element = 24, .field = &C_PORT::lineBits, .bit = 0x4},
     {.element = 25, .field = &C_PORT::lineBits, .bit = 0x8}},
};

// The handshake capability mask: elements a port offers only with that bit. The others are
// always enabled.
struct Capability {
  u32 bit;
  s16 elements[2];  // 0 ends
};
const Capability kCapabilities[] = {
    {0x1, {kC_SETUP_CTS, 0}}, {0x2, {22, 27}}, {0x4, {21, 0}},  {0x8, {11, 20}},  {0x10, {25, 0}},
    {0x20, {23, 24}},         {0x40, {16, 0}}, {0x80, {17, 0}}, {0x200, {12, 0}},
};

void enable_by_mask(C_SETUP_FORM *f, u32 mask) {
  // Elements outside the table stay enabled, so all start at 1. A mask of 0x2 then leaves 22 and
  // 27 enabled and turns the table's other elements off.
  std::fill(std::begin(f->enabled), std::end(f->enabled), u8(1));
  for (const Capability &c : kCapabilities)
    for (s16 e : c.elements)
      if (e) f->enabled[e] = (mask & c.bit) != 0;
}

void follow_baud(C_SETUP_FORM *f) { f->enabled[kC_SETUP_CUSTOM_RATE] = f->value[kC_SETUP_BAUD] == kC_BAUD_CUSTOM; }

void fill(C_SETUP_FORM *f) {
  const C_PORT *p = f->port;
  std::memset(f->value, 0, sizeof f->value);
  for (const Popup &x : kPopups) f->value[x.element] = p->*x.field;
  for (const Integer &x : kIntegers) f->value[x.element] = x.isByte ? p->*x.byteField : p->*x.wordField;
  for (const Bit &x : kBoxes) f->value[x.element] = (p->*x.field & x.bit) != 0;
  for (const auto &group : kRadios)
    for (const Bit &x : group) f->value[x.element] = (p->*x.field & x.bit) != 0;
  STR_COPY(f->groupTitle, p->name);
  STR_ADD(f->groupTitle, QXP(":"));
  enable_by_mask(f, p->handshakeMask);
  // Has to follow enable_by_mask, which has just enabled the custom rate along with the rest.
  follow_baud(f);
}

void store(const C_SETUP_FORM *f, C_PORT *p) {
  for (const Popup &x : kPopups) p->*x.field = u8(f->value[x.element]);
  for (const Integer &x : kIntegers) {
    // A packet size of 50 is stored as 128 and one of 40000 as 32000. The enabled array plays no
    // part: a disabled element's value is stored too.
    const u16 v = std::clamp(f->value[x.element], x.min, x.max);
    if (x.isByte)
      p->*x.byteField = u8(v);
    else
      p->*x.wordField = v;
  }
  // Flags, options and line bits are rebuilt from the boxes alone.
  p->flags = 0;
  // A bit that no box or radio stands for does not survive OK. With the CTS box and radio 20 on,
  // options ends as 0x1 | 0x4 = 0x5.
  p->options = 0;
  p->lineBits = 0;
  for (const Bit &x : kBoxes)
    if (f->value[x.element]) p->*x.field |= x.bit;
  // Each group gives at most one bit. A port that came in with options 0x6 shows radios 11 and 20
  // both on, and unless the user changes that, only 0x2 of the two is stored.
  for (const auto &group : kRadios)
    for (const Bit &x : group)
      if (f->value[x.element]) {
        p->*x.field |= x.bit;
        break;
      }
}

// A radio turned on turns the others of its group off.
bool follow_radio(C_SETUP_FORM *f, s16 element) {
  for (const auto &group : kRadios)
    for (const Bit &x : group) {
      if (x.element != element) continue;
      if (f->value[element])
        for (const Bit &other : group)
          if (other.element != element) f->value[other.element] = 0;
      return true;
    }
  return false;
}

// ---- the port list ------------------------------------------------------------------------

s16 row_of_index(s16 index) {
  s16 row = 0;
  for (C_PORT *p = C_GETSYSPTR() ? gC_SYSTEM->first : nullptr; p; p = reinterpret_cast<C_PORT *>(p->links.next), ++row)
    if (p->index == index) return row;
  return -1;
}

void refresh(C_PORT_LIST *l) {
  l->rows = C_GETSYSPTR() ? u16(MEM_LLD_COUNT(gC_SYSTEM->first)) : 0;
  // Deleting the last of three rows moves current from 2 to 1; deleting the only row makes it -1,
  // no row.
  if (l->current >= s16(l->rows)) l->current = s16(l->rows - 1);
  if (gDialogs.RedrawList) gDialogs.RedrawList(l);
}

void add_port(C_PORT_LIST *l) {
  if (C_PREF_ADD_PORT(C_GETSYSPTR())) refresh(l);
}

// The row number is kept, so after the deletion it names the port that came next; refresh corrects
// it when there is none.
void delete_current(C_PORT_LIST *l) {
  if (C_PORT *p = _C_PORT_LIST_PORT(l->current))
    if (C_PREF_DEL_PORT(C_GETSYSPTR(), p->index)) refresh(l);
}

// The in-place edits: the column's string, its longest text and what it may hold.
struct Editable {
  s16 column;
  // Gives the port's own string, which edit_done overwrites in place, so max has to fit that
  // string's storage.
  u8 *(*text)(C_PORT *p);
  s16 max;
  bool (*allowed)(ConstStringPtr text);
};
const Editable kEditable[] = {
    {.column = kC_COLUMN_INIT, .text = [](C_PORT *p) -> u8 * { return p->initString; }, .max = 63, .allowed = nullptr},
    {.column = kC_COLUMN_PHONE,
     .text = [](C_PORT *p) -> u8 * { return p->phone; },
     .max = 15,
     .allowed = _C_MODEM_DIAL_ALLOWED},
};
const Editable *editable(s16 column) {
  for (const Editable &e : kEditable)
    if (e.column == column) return &e;
  return nullptr;
}

void double_click(C_PORT_LIST *l, s16 column) {
  C_PORT *p = _C_PORT_LIST_PORT(l->current);
  if (!p) return;
  if (const Editable *e = editable(column)) {
    // Set before the edit starts, because edit_done learns from it which string to write, even if
    // the edit ends inside EditCell.
    l->editColumn = column;
    if (gDialogs.EditCell) gDialogs.EditCell(l, column, e->text(p), e->max);
    return;
  }
  if (c_port_column_click(p, column)) refresh(l);
}

void edit_done(C_PORT_LIST *l) {
  const Editable *e = editable(l->editColumn);
  // Cleared before the tests, so the edit is over whatever they decide, and a second end message
  // finds no column and changes nothing.
  l->editColumn = -1;
  // The text goes to the port of the row that is current now, so the current row must not move
  // while an edit runs.
  C_PORT *p = _C_PORT_LIST_PORT(l->current);
  if (!e || !p) return;
  Str255 text;
  STR_LEFT(text, l->editText, e->max);  // the field takes no more; a longer text is cut
  // The check comes after the cut: in a phone text of 20 characters only the first 15 count. A
  // refusal leaves the port's old text standing.
  if (e->allowed && !e->allowed(text)) {
    QX_CORE_MESSAGE(QXP("[SER] Refused a phone number with characters other than dial characters"), -1, p->name,
                    QXP("CLS"), 0, kQX_MSG_KIND_ERROR);
    return;
  }
  STR_COPY(e->text(p), text);
  refresh(l);
}

}  // namespace

void C_SET_DIALOG_PROCS(const C_DIALOG_PROCS *procs) { gDialogs = procs ? *procs : C_DIALOG_PROCS{}; }

// ---- dialog 3001 --------------------------------------------------------------------------

s32 _C_SER_PORT_SETUP_HOOK(C_SETUP_FORM *f, s16 message, s16 element) {
  switch (message) {
    case kC_DLG_MSG_OPEN:
      fill(f);
      return 1;
    case kC_DLG_MSG_VALUE_CHANGED:
      if (element != kC_SETUP_BAUD) return 0;
      follow_baud(f);
      return 1;
    case kC_DLG_MSG_HIT:
      if (element == kC_OK) {
        store(f, f->port);
        f->result = kC_OK;
        return 1;
      }
      if (element == kC_SETUP_CANCEL_BUTTON) {
        // There is nothing to undo: until OK the user's changes live in the form alone.
        f->result = kC_CANCEL;
        return 1;
      }
      return follow_radio(f, element);
    default:
      return 0;
  }
}

bool _C_SETUP_FIELD_RANGE(s16 element, u16 *min, u16 *max) {
  for (const Integer &x : kIntegers)
    if (x.element == element) {
      *min = x.min;
      *max = x.max;
      return true;
    }
  return false;
}

bool C_SER_PORT_SETUP(C_PORT *port) {
  if (!port || !gDialogs.RunSetup) return false;
  // The form lives on the stack for the modal run and starts zeroed, so its result begins as 0,
  // still running. The hook writes the port; this function only reports whether OK ended the
  // dialog.
  C_SETUP_FORM form{};
  form.port = port;
  return gDialogs.RunSetup(&form, _C_SER_PORT_SETUP_HOOK) == kC_OK;
}

bool C_PREF_EDIT_PORT(C_SYSTEM *system, s16 index) {
  if (!system) return false;
  C_PORT *p = C_CON_FROM_INDEX(index);
  return p && p->kind == kC_KIND_SERIAL && C_SER_PORT_SETUP(p);
}

// ---- the list -----------------------------------------------------------------------------

void _C_PORT_LIST_COLUMN_TITLE(s16 column, StringPtr out) {
  static const s16 kTitles[kC_COLUMNS] = {23, 28, 21, 22, 29};
  out[0] = 0;
  if (column >= 0 && column < kC_COLUMNS) GET_IND_STRING(out, kC_STRINGS, kTitles[column]);
}

void _C_PORT_LIST_CELL(const C_PORT *p, s16 column, StringPtr out, u8 *enabled) {
  out[0] = 0;
  if (enabled) *enabled = column < kC_COLUMN_INIT || p->modem;
  switch (column) {
    case kC_COLUMN_NAME:
      STR_COPY(out, p->name);
      break;
    case kC_COLUMN_MODEM:
      GET_IND_STRING(out, kC_DIALOG_STRINGS, p->modem ? 10 : 11);
      break;
    case kC_COLUMN_INIT:
      STR_COPY(out, p->initString);
      break;
    case kC_COLUMN_PHONE:
      STR_COPY(out, p->phone);
      break;
    case kC_COLUMN_DIAL:
      GET_IND_STRING(out, kC_STRINGS, p->dialMode == 1 ? 26 : 25);
      break;
    default:
      break;
  }
}

bool c_port_column_click(C_PORT *p, s16 column) {
  switch (column) {
    case kC_COLUMN_NAME:
      // The dialog's answer is dropped: cancelled or not, the click counts as handled and
      // double_click refreshes the list.
      C_PREF_EDIT_PORT(C_GETSYSPTR(), p->index);
      return true;
    case kC_COLUMN_MODEM:
      p->modem = !p->modem;
      return true;
    case kC_COLUMN_DIAL:
      // Any mode other than 1 turns into 1, so a 0 goes to 1, then 2, then 1 again. Until the
      // first click a 0 is shown with the same text as 2.
      p->dialMode = p->dialMode == 1 ? 2 : 1;
      return true;
    default:
      return false;
  }
}

C_PORT *_C_PORT_LIST_PORT(s16 row) {
  if (row < 0 || !C_GETSYSPTR()) return nullptr;
  return static_cast<C_PORT *>(MEM_LLD_GET_Nth(static_cast<const void *>(gC_SYSTEM->first), row));
}

s32 _C_ASK_CONTYPE_HOOK(C_PORT_LIST *l, s16 message, s16 element) {
  switch (message) {
    case kC_DLG_MSG_OPEN:
      l->editColumn = -1;
      l->current = row_of_index(l->chosen);
      refresh(l);
      return 1;
    case kC_DLG_MSG_DOUBLE_CLICK:
      double_click(l, element);
      return 1;
    case kC_DLG_MSG_EDIT_DONE:
      edit_done(l);
      return 1;
    case kC_DLG_MSG_HIT:
      switch (element) {
        case kC_OK:
          // With no port on the current row, chosen keeps the index given at opening, so OK on an
          // empty list returns that one.
          if (C_PORT *p = _C_PORT_LIST_PORT(l->current)) l->chosen = p->index;
          l->result = kC_OK;
          return 1;
        case kC_CONTYPE_CANCEL_BUTTON:
          l->result = kC_CANCEL;
          return 1;
        case kC_CONTYPE_ADD:
          add_port(l);
          return 1;
        case kC_CONTYPE_DELETE:
          delete_current(l);
          return 1;
        case kC_CONTYPE_SETUP:
          double_click(l, kC_COLUMN_NAME);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

s16 C_ASK_CONTYPE(s16 index) {
  if (!gDialogs.RunList) return index;
  C_PORT_LIST list{};
  list.chosen = index;
  return gDialogs.RunList(&list, _C_ASK_CONTYPE_HOOK) == kC_OK ? list.chosen : index;
}

s32 C_PORT_PANNEL(C_PORT_LIST *l, s16 message, s16 element, s16 *current) {
  switch (message) {
    case kC_DLG_MSG_OPEN:
      // The shared hook looks for the row of chosen when it opens, so the caller's index must be
      // in place first.
      l->chosen = *current;
      return _C_ASK_CONTYPE_HOOK(l, message, element);
    case kC_DLG_MSG_HIT:
      // The panel's button numbers differ from those of dialog 3002, so clicks are handled here
      // and not passed on to the shared hook.
      if (element == kC_PANEL_ADD)
        add_port(l);
      else if (element == kC_PANEL_DELETE)
        delete_current(l);
      else
        return 0;
      return 1;
    case kC_DLG_MSG_KEY:
      if (l->key != kC_KEY_FORWARD_DELETE) return 0;
      delete_current(l);
      return 1;
    case kC_DLG_MSG_DOUBLE_CLICK:
    case kC_DLG_MSG_EDIT_DONE:
      return _C_ASK_CONTYPE_HOOK(l, message, element);
    case kC_DLG_MSG_PAGE_OK:
      // Without a port on the current row, *current keeps its value.
      if (C_PORT *p = _C_PORT_LIST_PORT(l->current)) *current = p->index;
      return 1;
    default:
      return 0;
  }
}
