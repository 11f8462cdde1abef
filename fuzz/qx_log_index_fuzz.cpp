// fuzz-layer: core
// Log index files and stored log settings from arbitrary bytes: the index reader with its
// byte-order detection, the settings unpacker, and the file names made from what they give.
#include <cstring>
#include <vector>

#include "qx_log.h"

extern "C" int LLVMFuzzerTestOneInput(const u8 *data, std::size_t size) {
  std::vector<QX_LOG_INDEX_ENTRY> entries;
  const bool ok = _QX_LOG_INDEX_DECODE(data, size, &entries);
  if (!ok && !entries.empty()) __builtin_trap();
  Str255 name;
  for (const QX_LOG_INDEX_ENTRY &e : entries) {
    if (e.name[0] > 35) __builtin_trap();
    _QX_LOG_REPAIR_NAME(e.name, name);
    for (int i = 1; i <= name[0]; ++i)
      if (name[i] == '/' || name[i] == ':' || name[i] == 0) __builtin_trap();
  }
  if (ok) {
    const std::vector<u8> again = _QX_LOG_INDEX_ENCODE(entries);
    std::vector<QX_LOG_INDEX_ENTRY> back;
    if (!_QX_LOG_INDEX_DECODE(again.data(), again.size(), &back) || back.size() != entries.size()) __builtin_trap();
  }

  // The same bytes, padded or cut to one settings record.
  u8 record[kQX_LOG_SETTINGS_SIZE] = {};
  std::memcpy(record, data, size < sizeof record ? size : sizeof record);
  QX_LOG_SETTINGS s;
  QX_LOG_SETTINGS_UNPACK(record, &s);
  if (s.name[0] > 32 || std::memchr(s.folderURL, 0, sizeof s.folderURL) == nullptr) __builtin_trap();
  u8 packed[kQX_LOG_SETTINGS_SIZE];
  QX_LOG_SETTINGS_PACK(&s, packed);
  QXT_TIME now{};
  now.time.hours = size ? data[0] : 0;
  now.day = s.periodIndex;
  const QXT_TIME next = _QX_LOG_NEXT_ROTATION(&now, s.periodIndex);
  if (next.time.hours > 23) __builtin_trap();
  _QX_LOG_INDEX_FILE_NAME(&s, name);
  return 0;
}
