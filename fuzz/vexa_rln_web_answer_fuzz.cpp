// fuzz-layer: app
// The web view's answer to any request the HTTP module's parser could hand over (method,
// path, Authorization header, token parameter, Host header from arbitrary bytes; a token set
// or not), over a snapshot whose names are arbitrary bytes too; and the listen address
// parser. Besides not crashing: every answer carries the page's policy, a wrong token never
// opens a guarded path, escaped text holds no markup, and the JSON reads back as JSON.
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdlib>
#include <string>

#include "vexa_rln_web.h"

namespace {

std::string take(const uint8_t *&data, size_t &size) {
  if (!size) return "";
  size_t n = data[0] % 64;
  ++data;
  --size;
  n = n < size ? n : size;
  std::string out(reinterpret_cast<const char *>(data), n);
  data += n;
  size -= n;
  return out;
}

bool has_policy(const HTTP_REPLY &r) {
  for (const auto &[name, value] : r.headers)
    if (name == "Content-Security-Policy" && value == "default-src 'self'") return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The first byte's low bit: whether a token is set (else the Host header is what is checked).
  const bool guarded = size && (data[0] & 1);
  if (size) {
    ++data;
    --size;
  }
  const std::string method = take(data, size), path = take(data, size), auth = take(data, size),
                    token = take(data, size), host = take(data, size), name = take(data, size);
  auto s = std::make_shared<RLN_WEB_SNAPSHOT>();
  s->presets.push_back({.name = name, .active = true, .dropFolder = name, .destination1 = name, .destination2 = "",
                        .priority = 0, .options = ""});
  s->tasks.push_back({.state = "Done", .remarks = name, .file = name, .format = "", .destination = name, .added = "",
                      .done = "", .description = "", .checksum = "", .stateCode = u16(name.size() % 20), .size = 0,
                      .progress = -1});
  s->messages.push_back({.time = "", .text = name, .where = name, .module = "", .code = 0, .kind = 1, .repeat = 0});
  const auto now = std::chrono::steady_clock::now();
  const RLN_WEB_VIEW view{.snapshot = s, .lastTurn = now, .now = now, .token = guarded ? "the-token" : ""};
  HTTP_REPLY r;
  RLN_WEB_ANSWER(view, {.method = method, .path = path, .authorization = auth, .token = token, .host = host, .remoteAddress = ""}, &r);
  if (!has_policy(r)) std::abort();
  std::string scheme = auth.substr(0, 7);
  for (char &c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  const bool right = (scheme == "bearer " && auth.substr(7) == "the-token") || token == "the-token";
  const bool open = path == "/app.js" || path == "/app.css";
  if (guarded && r.status == 200 && !right && !open) std::abort();

  const std::string escaped = RLN_WEB_HTML_ESCAPE(name);
  if (escaped.find_first_of("<>\"'") != std::string::npos) std::abort();
  if (!nlohmann::json::accept(RLN_WEB_JSON_TASKS(*s)) || !nlohmann::json::accept(RLN_WEB_JSON_MESSAGES(*s)) ||
      !nlohmann::json::accept(RLN_WEB_JSON_PRESETS(*s)) || !nlohmann::json::accept(RLN_WEB_JSON_STATUS(view)))
    std::abort();
  (void)RLN_WEB_METRICS(view);

  std::string listen;
  u16 port = 0;
  if (RLN_WEB_PARSE_LISTEN(name, &listen, &port) && (listen.empty() || listen.size() > 63)) std::abort();
  return 0;
}
