/*
 * Keeps the serial ports as one linked list hung on gC_SYSTEM and carries their settings between
 * that list and a preferences file. C_INIT, which the lookups call on demand, collects the ports,
 * numbers them, gives them defaults and then lays the stored settings over those.
 * C_PORT_SETTINGS_ENCODE and C_PORT_SETTINGS_APPLY are the two directions of one fixed record
 * layout and must change together. Records find their port by name, while callers address ports by
 * index. _C_KILL takes down what C_INIT built and has to save before it frees.
 */
#include "connect.h"

#include <cstring>

#include "bytes.h"
#include "connect_api.h"
#include "connect_ser.h"
#include "qx_core.h"
#include "qx_core_error.h"
#include "qx_files_io.h"
#include "qx_prefs.h"
#include "qx_str.h"

C_SYSTEM *gC_SYSTEM = nullptr;

namespace {

C_MENU_PROCS gMenu{};

constexpr const char *kSettingsName = "Serial Port Setup";

// Offsets of the stored record.
enum : u32 {
  // The last strings fill their slots exactly: 64 bytes from 182 end at 246, where the phone
  // begins, and its 16 bytes end at 262. Lengthening either string would overrun the next field.
  kSetKind = 8,
  kSetName = 14,
  kSetBaud = 120,
  kSetPacketSize = 134,
  kSetSetting2 = 136,
  kSetSetting3 = 138,
  kSetModem = 181,
  kSetInit = 182,
  kSetPhone = 246,
  kSetDialMode = 262,
};

// The ten one-byte serial fields, stored in this order from offset 120.
u8 C_PORT::*const kSerialBytes[] = {&C_PORT::baud,      &C_PORT::dataBits, &C_PORT::parity, &C_PORT::stopBits,
                                    &C_PORT::handshake, &C_PORT::options,  &C_PORT::xon,    &C_PORT::xoff,
                                    &C_PORT::lineBits,  &C_PORT::flags};

// max counts characters; the slot is one byte larger for the length, so 33 means a 34-byte Str33.
void copy_counted(u8 *dst, ConstStringPtr src, u8 max) { STR_SLOT_COPY(dst, std::size_t(max) + 1, src); }

C_PORT *port_by_index(s16 index) {
  if (!gC_SYSTEM) return nullptr;
  // The cast works because links is the first member of C_PORT. The search compares the stored
  // index, not the position, since deleting a port leaves a gap in the numbers.
  for (C_PORT *p = gC_SYSTEM->first; p; p = reinterpret_cast<C_PORT *>(p->links.next))
    if (p->index == index) return p;
  return nullptr;
}

// Serial defaults and the modem defaults every kind shares.
void set_kind_defaults(C_PORT *p, s16 kind) {
  STR_COPY(p->initString, QXP("E0Q0V1X4&K3\\N0"));
  p->dialMode = 2;
  p->modem = 0;
  // Other kinds get only the modem defaults above; their serial fields stay as they were.
  if (kind != kC_KIND_SERIAL) return;
  p->baud = 9;
  p->dataBits = 4;
  p->parity = kC_PARITY_NONE;
  p->stopBits = 1;
  p->handshake = kC_HANDSHAKE_NONE;
  p->options = kC_OPTION_CTS_OUT;
  p->xon = 0x11;
  p->xoff = 0x13;
  p->lineBits = 8;
  p->flags = 0;
  p->packetSize = 2000;
  p->setting2 = 75;
  p->setting3 = 0;
  p->highestBaud = 15;
}

}  // namespace

void _C_APPLY_SETTINGS_FILE(C_SYSTEM *system, const u8 *data, u32 size) {
  u32 pos = 0;
  while (pos + kFT_TAG_SIZE <= size) {
    FT_TAG tag;
    FT_TAG_DECODE(data + pos, &tag);
    if (tag.tag != kC_SETTINGS_TAG || tag.itemSize != kC_PORT_SETTINGS_SIZE) break;
    // The tag alone may fit while its record is cut short, so the whole entry is measured before
    // any of it is read.
    if (pos + kFT_TAG_SIZE + kC_PORT_SETTINGS_SIZE > size) break;
    const u8 *rec = data + pos + kFT_TAG_SIZE;
    // Moves on before the name is looked up, so an entry for a port that is not present is simply
    // passed over. If two entries carry one name, the later one wins.
    pos += kFT_TAG_SIZE + kC_PORT_SETTINGS_SIZE;
    Str255 name;
    C_PORT_SETTINGS_NAME(rec, name);
    for (C_PORT *p = system->first; p; p = reinterpret_cast<C_PORT *>(p->links.next))
      if (STR_COMPARE(p->name, name) == 0) {
        C_PORT_SETTINGS_APPLY(rec, p);
        break;
      }
  }
}

namespace {

// The whole file of that name (no extension) from the folder or the preferences folder, or null.
void *read_settings_file(ConstStringPtr name, ConstStringPtr subfolder, const FT_SPEC *folder) {
  void *block = nullptr;
  // A given folder takes the place of the subfolder, which is then passed as null. The caller owns
  // the returned block and disposes of it.
  if (FT_PREFS_READ_EX(nullptr, 0, name, folder ? nullptr : subfolder, kFT_PATH_PREFERENCES, &block, folder,
                       kFT_PREFS_NO_EXTENSION) != kFT_PREFS_EXACT)
    return nullptr;
  return block;
}

void old_settings_name(StringPtr out) {
  STR_COPY(out, ap.programName);
  STR_ADD(out, QXP(".con"));
}

}  // namespace

// ---- stored record ------------------------------------------------------------------------

void C_PORT_SETTINGS_ENCODE(const C_PORT *p, u8 out[kC_PORT_SETTINGS_SIZE]) {
  // Bytes between the named fields, and the serial fields of a port of another kind, are stored as
  // zero.
  std::memset(out, 0, kC_PORT_SETTINGS_SIZE);
  bytes::put_s16_le(out + kSetKind, p->kind);
  copy_counted(out + kSetName, p->name, 33);
  if (p->kind == kC_KIND_SERIAL) {
    // The table's order is the stored order: handshake, at position 4, goes to offset 124.
    for (std::size_t i = 0; i < std::size(kSerialBytes); ++i) out[kSetBaud + i] = p->*kSerialBytes[i];
    bytes::put_u16_le(out + kSetPacketSize, p->packetSize);
    bytes::put_u16_le(out + kSetSetting2, p->setting2);
    bytes::put_u16_le(out + kSetSetting3, p->setting3);
  }
  out[kSetModem] = p->modem;
  copy_counted(out + kSetInit, p->initString, 63);
  copy_counted(out + kSetPhone, p->phone, 15);
  bytes::put_s16_le(out + kSetDialMode, p->dialMode);
}

void C_PORT_SETTINGS_NAME(const u8 in[kC_PORT_SETTINGS_SIZE], StringPtr name) { copy_counted(name, in + kSetName, 33); }

bool C_PORT_SETTINGS_APPLY(const u8 in[kC_PORT_SETTINGS_SIZE], C_PORT *p) {
  // Tested before anything is written, which keeps a refused port unchanged. The name is not
  // copied; the caller has already matched it.
  if (bytes::get_s16_le(in + kSetKind) != kC_KIND_SERIAL) return false;
  p->dialMode = bytes::get_s16_le(in + kSetDialMode);
  p->modem = in[kSetModem];
  copy_counted(p->initString, in + kSetInit, 63);
  copy_counted(p->phone, in + kSetPhone, 15);
  for (std::size_t i = 0; i < std::size(kSerialBytes); ++i) p->*kSerialBytes[i] = in[kSetBaud + i];
  p->packetSize = bytes::get_u16_le(in + kSetPacketSize);
  p->setting2 = bytes::get_u16_le(in + kSetSetting2);
  p->setting3 = bytes::get_u16_le(in + kSetSetting3);
  return true;
}

// ---- the list -----------------------------------------------------------------------------

void _C_SETDEFAULTS(C_PORT *port, s16 kind) { set_kind_defaults(port, kind); }

// Install these before the list is built: C_INIT asks for the menu and fills it once, so
// procedures set later do not add the ports already found.
void C_SET_MENU_PROCS(const C_MENU_PROCS *procs) { gMenu = procs ? *procs : C_MENU_PROCS{}; }

bool C_INIT() {
  if (gC_SYSTEM) return true;
  gC_SYSTEM = mem_new_cleared<C_SYSTEM>();
  if (!gC_SYSTEM) return false;
  gC_SYSTEM->killHook =
      QX_CORE_HOOK_REGISTER_EXTENDED(_C_KILL, nullptr, kQX_HOOK_KILL_PHASE, QXP("User"), 0);
  _C_SERIAL_ADD_PORTS(gC_SYSTEM);
  if (gMenu.Get) gC_SYSTEM->portsMenu = gMenu.Get(kC_PORTS_MENU);
  s16 n = 0;
  for (C_PORT *p = gC_SYSTEM->first; p; p = reinterpret_cast<C_PORT *>(p->links.next)) {
    p->state = kC_STATE_NEW;
    p->index = n++;
    // Defaults go in before the restore below, so a port without a stored record still has usable
    // settings.
    set_kind_defaults(p, p->kind);
    if (gC_SYSTEM->portsMenu && gMenu.Append) gMenu.Append(gC_SYSTEM->portsMenu, p->name);
  }
  // This calls C_INIT again, which returns at once because gC_SYSTEM is already set.
  C_RESTORE_SETTINGS(nullptr, ap.prefsSubfolder);
  return true;
}

C_SYSTEM *C_GETSYSPTR() { return C_INIT() ? gC_SYSTEM : nullptr; }

C_PORT *C_CON_FROM_INDEX(s16 index) { return C_INIT() ? port_by_index(index) : nullptr; }

void C_NAME_FROM_INDEX(s16 index, StringPtr name) {
  // Cleared first, so an unknown index gives an empty name.
  name[0] = 0;
  if (C_PORT *p = C_CON_FROM_INDEX(index)) STR_COPY(name, p->name);
}

s16 C_INDEX_FROM_NAME(ConstStringPtr name) {
  if (!C_INIT()) return 0;
  for (C_PORT *p = gC_SYSTEM->first; p; p = reinterpret_cast<C_PORT *>(p->links.next))
    if (STR_COMPARE(p->name, name) == 0) return p->index;
  return -1;
}

// ---- settings file ------------------------------------------------------------------------

void C_SAVE_SETTINGS(ConstStringPtr subfolder) {
  if (!gC_SYSTEM) return;
  const u32 entry = kFT_TAG_SIZE + kC_PORT_SETTINGS_SIZE;
  const u32 count = MEM_LLD_COUNT(gC_SYSTEM->first);
  // With no port at all the file is left as it is: its entries name no port of this run, and
  // a later run that has the ports again still finds them.
  if (count == 0) return;
  u8 *file = static_cast<u8 *>(MEM_NEW_PTR(count * entry, kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!file) return;
  u8 *at = file;
  // Each port gets its own tag with a count of 1, and the reader steps from one tag to the next.
  const FT_TAG tag{kC_SETTINGS_TAG, kC_PORT_SETTINGS_SIZE, 1};
  for (C_PORT *p = gC_SYSTEM->first; p; p = reinterpret_cast<C_PORT *>(p->links.next), at += entry) {
    FT_TAG_ENCODE(&tag, at);
    C_PORT_SETTINGS_ENCODE(p, at + kFT_TAG_SIZE);
  }
  FT_PREFS_WRITE_EX(file, u64(count) * entry, QXP(kSettingsName), subfolder, kFT_PATH_PREFERENCES, nullptr,
                    kFT_PREFS_NO_EXTENSION);
  MEM_DISPOSE_PTR(&file);
}

void C_RESTORE_SETTINGS(const FT_SPEC *folder, ConstStringPtr subfolder) {
  // The restore that C_INIT makes counts too: folder is consulted only if that one found no file.
  // The mark is set once a file is found, so a fruitless call can be repeated.
  if (!C_INIT() || gC_SYSTEM->restored) return;
  void *block = nullptr;
  if (folder) block = read_settings_file(QXP(kSettingsName), nullptr, folder);
  if (!block) block = read_settings_file(QXP(kSettingsName), subfolder, nullptr);
  bool old = false;
  Str255 oldName;
  old_settings_name(oldName);
  if (!block) {
    block = read_settings_file(oldName, nullptr, nullptr);
    old = block != nullptr;
  }
  if (!block) return;
  gC_SYSTEM->restored = 1;
  _C_APPLY_SETTINGS_FILE(gC_SYSTEM, static_cast<const u8 *>(block), MEM_GET_SIZE_PTR(block));
  MEM_DISPOSE_PTR(&block);
  // Settings taken from the older file are saved under the present name, where the first lookups
  // of a later start search.
  if (old) {
    FT_PREFS_WRITE_EX(nullptr, 0, oldName, nullptr, kFT_PATH_PREFERENCES, nullptr, kFT_PREFS_NO_EXTENSION);
    C_SAVE_SETTINGS(subfolder);
  }
}

// ---- adding and deleting ports ------------------------------------------------------------

bool C_PREF_ADD_PORT(C_SYSTEM *system) {
  if (!system) return false;
  s16 next = 0;
  // Takes one more than the highest index instead of the count: with ports 0, 1 and 3 left, the
  // count of 3 would repeat a number in use, while this gives 4. An empty list gives 0.
  for (C_PORT *p = system->first; p; p = reinterpret_cast<C_PORT *>(p->links.next))
    if (p->index >= next) next = s16(p->index + 1);
  auto *p = static_cast<C_PORT *>(MEM_LLD_CREATE_END(&system->first, sizeof(C_PORT),
                                                     kMEM_FLAG_ALLOC | kMEM_FLAG_CLEAR));
  if (!p) return false;
  // With no port deleted the next number is the port count, as the name has always been.
  STR_COPY(p->name, QXP("COM"));
  STR_ADD_NUM(p->name, next);
  p->index = next;
  p->state = kC_STATE_NEW;
  p->kind = kC_KIND_SERIAL;
  set_kind_defaults(p, kC_KIND_SERIAL);
  ++system->count;
  return true;
}

bool C_PREF_DEL_PORT(C_SYSTEM *system, s16 index) {
  if (!system || index < 2) return false;
  C_PORT *p = nullptr;
  for (C_PORT *q = system->first; q; q = reinterpret_cast<C_PORT *>(q->links.next))
    if (q->index == index) p = q;
  if (!p) return false;
  if (p->state == kC_STATE_OPEN) {
    QX_CORE_MESSAGE(QXP("[SER] A port that is open cannot be deleted"), -1, p->name, QXP("QX"), 0,
                    kQX_MSG_KIND_ERROR);
    return false;
  }
  // The modem state is a block of its own and must go while the port that points to it still
  // exists.
  MEM_DISPOSE_PTR(&p->modemState);
  MEM_LLD_DELETE(p, &system->first);
  --system->count;
  return true;
}

// ---- final clean-up -------------------------------------------------------------------------

void _C_KILL(void *) {
  if (!gC_SYSTEM) return;
  // Saving comes first because it reads the ports that are freed below.
  C_SAVE_SETTINGS(ap.prefsSubfolder);
  for (C_PORT *p = gC_SYSTEM->first; p; p = reinterpret_cast<C_PORT *>(p->links.next)) {
    // C_CLOSE receives the address of a port pointer, so it gets a copy and p stays good for the
    // step to the next port.
    C_PORT *q = p;
    C_CLOSE(&q);
  }
  // The hook's number is kept inside the block freed below, so it is used before that.
  QX_CORE_HOOK_UNREGISTER(gC_SYSTEM->killHook);
  if (gC_SYSTEM->portsMenu && gMenu.Release) gMenu.Release(gC_SYSTEM->portsMenu);
  MEM_LLD_DISPOSE(&gC_SYSTEM->first);
  void *block = gC_SYSTEM;
  MEM_DISPOSE_PTR(&block);
  // Makes a second call return at once and lets a later C_INIT build a new list.
  gC_SYSTEM = nullptr;
}
