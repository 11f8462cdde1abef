// Scrap stand-in: the process scrap, and the desktop's clipboard beside it.
#include "scrap.h"

#include <map>
#include <string>

#include "cp1252.h"
#include "wm.h"

namespace {

std::map<u32, std::vector<u8>> &kept() {
  static std::map<u32, std::vector<u8>> flavors;
  return flavors;
}

// Whether the kept flavours are the clipboard: headless always; on X11 while the program
// still owns the selection (another client taking it makes them stale).
bool kept_is_current() {
  if (!WM_CLIPBOARD_SHARED()) return true;
  if (WM_CLIPBOARD_OWNED()) return true;
  kept().clear();
  return false;
}

void offer_to_desktop() {
  if (!WM_CLIPBOARD_SHARED()) return;
  auto it = kept().find(kSCRAP_FLAVOR_TEXT);
  if (it == kept().end()) {
    WM_CLIPBOARD_OWN(nullptr);
    return;
  }
  const std::string utf8 = SCRAP_TEXT_TO_UTF8(it->second.data(), it->second.size());
  WM_CLIPBOARD_OWN(&utf8);
}

bool desktop_text(std::vector<u8> *out) {
  std::string utf8;
  if (!WM_CLIPBOARD_READ(&utf8)) return false;
  *out = SCRAP_TEXT_FROM_UTF8(utf8);
  return true;
}

}  // namespace

std::vector<u8> SCRAP_TEXT_FROM_UTF8(std::string_view utf8) {
  std::string text = cp1252::from_utf8(utf8);
  std::vector<u8> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF: one break
    out.push_back(text[i] == '\n' ? u8('\r') : u8(text[i]));
  }
  return out;
}

std::string SCRAP_TEXT_TO_UTF8(const u8 *text, std::size_t size) {
  std::string out = cp1252::to_utf8(text, size);
  for (char &c : out)
    if (c == '\r') c = '\n';
  return out;
}

void SCRAP_CLEAR() {
  kept().clear();
  offer_to_desktop();
}

bool SCRAP_HAS(u32 flavor) {
  if (kept_is_current()) return kept().count(flavor) != 0;
  std::vector<u8> text;
  return flavor == kSCRAP_FLAVOR_TEXT && desktop_text(&text);
}

bool SCRAP_GET(u32 flavor, std::vector<u8> *out) {
  if (!out) return false;
  if (!kept_is_current()) return flavor == kSCRAP_FLAVOR_TEXT && desktop_text(out);
  auto it = kept().find(flavor);
  if (it == kept().end()) return false;
  *out = it->second;
  return true;
}

void SCRAP_PUT(u32 flavor, const void *data, std::size_t size) {
  // Another client's clipboard is replaced only as a whole: what the program kept is stale.
  kept_is_current();
  const u8 *bytes = static_cast<const u8 *>(data);
  kept()[flavor].assign(bytes, bytes + (bytes ? size : 0));
  offer_to_desktop();
}
