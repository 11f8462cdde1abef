// The web view: what the monitor window shows (presets, tasks, servers, the latest messages),
// read-only, as one HTML page, JSON, Prometheus metrics and a health check.
//
// Model: the main loop builds a snapshot (RLN_WEB_SNAPSHOT) of the processor's records, the
// message history and the peers' notes in an idle hook of its own, at most four times a
// second, and publishes it only when it differs from the one before. The HTTP server
// (platform/http_server.h) answers on threads of its own from the published snapshot and
// nothing else: a request never reaches the task list, the presets or the messages, and no
// request changes anything. The hook also notes each turn of the main loop, which /healthz
// and the metrics read.
//
// Off unless the stored "Web" record or --http turns it on. It listens on 127.0.0.1 by
// default; any other address needs a token (the credentials store, or VEXA_RELAYON_HTTP_TOKEN),
// else it does not start and says so in one line. A token, once set, is asked of every
// request but /app.js and /app.css (the page's own script and style, which hold no data) as
// "Authorization: Bearer" or as ?token=, compared in constant time, and never logged.
//
// Threads: the settings, start, stop and the hook on the main thread; RLN_WEB_ANSWER on any.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http_server.h"
#include "vexa_rln.h"

// ---- settings ---------------------------------------------------------------------------------

// "Web" (72 bytes): u8 on at 0, u16 port at 2 (little-endian), the listen address as a
// counted string in 64 bytes at 4, zeros to the end. The token is not in it: it lives in the
// credentials store under (kRLN_WEB_TOKEN_SERVER, kRLN_WEB_TOKEN_SHARE, kRLN_WEB_TOKEN_USER).
constexpr u32 kRLN_WEB_RECORD_SIZE = 72;
constexpr u16 kRLN_WEB_DEFAULT_PORT = 8080;
constexpr const char *kRLN_WEB_DEFAULT_ADDRESS = "127.0.0.1";
constexpr const char *kRLN_WEB_TOKEN_ENV = "VEXA_RELAYON_HTTP_TOKEN";
constexpr const char *kRLN_WEB_TOKEN_SERVER = "VEXA Relayon";
constexpr const char *kRLN_WEB_TOKEN_SHARE = "Web";
constexpr const char *kRLN_WEB_TOKEN_USER = "token";
// A server that has not seen the main loop turn for this long answers /healthz with 503.
constexpr std::chrono::seconds kRLN_WEB_STALL{10};

struct RLN_WEB_SETTINGS {
  u8 on;
  u16 port;
  Str63 address;
};
void RLN_WEB_ENCODE(const RLN_WEB_SETTINGS *s, u8 out[kRLN_WEB_RECORD_SIZE]);
// False for a record no panel could have written (an address longer than its slot).
bool RLN_WEB_DECODE(const u8 in[kRLN_WEB_RECORD_SIZE], RLN_WEB_SETTINGS *s);
// The defaults: off, 127.0.0.1, port 8080.
RLN_WEB_SETTINGS RLN_WEB_DEFAULTS();
// Reads "Web" (the defaults when it is missing; a damaged one is refused and set aside).
RLN_WEB_SETTINGS RLN_WEB_READ();
bool RLN_WEB_WRITE(const RLN_WEB_SETTINGS *s);
// The stored token ("" when none); storing "" removes it.
std::string RLN_WEB_STORED_TOKEN();
bool RLN_WEB_STORE_TOKEN(const std::string &token);

// "ADDR:PORT" ("[::1]:8080" for IPv6) into its parts; false for anything else (a port of 0 is
// taken: the system picks one).
bool RLN_WEB_PARSE_LISTEN(const std::string &text, std::string *host, u16 *port);
bool RLN_WEB_IS_LOOPBACK(const std::string &host);
// --http ADDR:PORT: the listen address of this run, whatever "Web" says.
void VEXA_RLN_WEB_SET_COMMAND_LINE(const std::string &host, u16 port);

// ---- the snapshot -----------------------------------------------------------------------------

struct RLN_WEB_PRESET {
  std::string name;
  bool active;  // processing is on and the preset has a drop folder
  std::string dropFolder, destination1, destination2;
  s16 priority;
  std::string options;
  bool operator==(const RLN_WEB_PRESET &) const = default;
};

struct RLN_WEB_TASK {
  std::string state, remarks, file, format, destination, added, done, description;
  std::string checksum;  // empty while the task has none
  u16 stateCode;
  u64 size;
  double progress;  // 0 to 1 while its copy runs, else -1
  bool operator==(const RLN_WEB_TASK &) const = default;
};

struct RLN_WEB_SERVER {
  std::string role;     // "playout" or "production"
  std::string address;  // host:port
  std::string state;    // "answers", "does not answer", "no connection"
  bool reachable;
  // When it last answered (steady clock; the epoch: not since the start).
  std::chrono::steady_clock::time_point lastAnswer;
  bool operator==(const RLN_WEB_SERVER &) const = default;
};

struct RLN_WEB_MESSAGE {
  std::string time, text, where, module;
  s32 code, kind;
  u16 repeat;
  bool operator==(const RLN_WEB_MESSAGE &) const = default;
};

// Counts since the start, kept by the hook as it sees tasks change.
struct RLN_WEB_COUNTS {
  u64 clipsDelivered = 0, bytesDelivered = 0;
  std::map<std::string, u64> errorsByCause;
  u64 scans = 0;
  double lastScanSeconds = 0;
  bool operator==(const RLN_WEB_COUNTS &) const = default;
};

struct RLN_WEB_SNAPSHOT {
  std::string version, started, settingsFolder;
  s64 startedUnix = 0;
  bool active = false;
  std::vector<RLN_WEB_PRESET> presets;
  std::vector<RLN_WEB_TASK> tasks;
  std::vector<RLN_WEB_SERVER> servers;
  std::vector<RLN_WEB_MESSAGE> messages;  // the latest, oldest first
  RLN_WEB_COUNTS counts;
  bool operator==(const RLN_WEB_SNAPSHOT &) const = default;
};

// The texts of the task states, in state order (the metrics' and counts' labels).
std::vector<std::string> RLN_WEB_STATE_TEXTS();

// ---- answers (vexa_rln_web_answer.cpp) ---------------------------------------------------------

// The answers that depend on the snapshot alone (the page, presets, tasks, messages): each made
// once for its snapshot, by the first request that asks for it, and kept beside it until the
// next snapshot is published. A request loop then costs a copy, not a rendering.
constexpr int kRLN_WEB_CACHED = 4;
struct RLN_WEB_BODIES {
  std::once_flag made[kRLN_WEB_CACHED];
  HTTP_REPLY reply[kRLN_WEB_CACHED];
};

// What a request is answered from: the snapshot, when the main loop last turned, the token.
struct RLN_WEB_VIEW {
  std::shared_ptr<const RLN_WEB_SNAPSHOT> snapshot;
  std::shared_ptr<RLN_WEB_BODIES> bodies = nullptr;  // of the snapshot; null: every answer made anew
  std::chrono::steady_clock::time_point lastTurn, now;
  std::string token;  // empty: none asked
};
// The headers every answer carries (Content-Security-Policy, X-Content-Type-Options,
// Cache-Control, ...), the server's refusals of requests it cannot parse too.
const HTTP_HEADERS &RLN_WEB_HEADERS();
// The whole answer to one request: routing, the token, the body and RLN_WEB_HEADERS.
void RLN_WEB_ANSWER(const RLN_WEB_VIEW &view, const HTTP_REQUEST &request, HTTP_REPLY *reply);
// The bodies, for the tests.
std::string RLN_WEB_JSON_PRESETS(const RLN_WEB_SNAPSHOT &s);
std::string RLN_WEB_JSON_TASKS(const RLN_WEB_SNAPSHOT &s);
std::string RLN_WEB_JSON_MESSAGES(const RLN_WEB_SNAPSHOT &s);
std::string RLN_WEB_JSON_STATUS(const RLN_WEB_VIEW &view);
std::string RLN_WEB_METRICS(const RLN_WEB_VIEW &view);
std::string RLN_WEB_PAGE(const RLN_WEB_SNAPSHOT &s);
std::string RLN_WEB_HTML_ESCAPE(const std::string &text);
// Equal texts in a time that depends only on the length of `expected`.
bool RLN_WEB_SAME_SECRET(std::string_view given, std::string_view expected);

// ---- running ----------------------------------------------------------------------------------

// Starts the server when the settings (or --http) turn it on; called by the start once the
// lists are read. Says "Web View Started" with the address it listens on, or one line why not.
void VEXA_RLN_WEB_START();
// Stops it (the exit; also before a restart with new settings).
void VEXA_RLN_WEB_STOP();
// The port it listens on (0: not running).
u16 VEXA_RLN_WEB_PORT();
// Builds the snapshot now and publishes it when it changed (the hook's work; tests call it).
void VEXA_RLN_WEB_PUBLISH(RLN_DATA *d);
// The snapshot the server answers from now.
std::shared_ptr<const RLN_WEB_SNAPSHOT> VEXA_RLN_WEB_PUBLISHED();
// Tests: stops the view and forgets what the hook kept (counts, the tasks seen, the snapshot).
void _VEXA_RLN_WEB_TEST_RESET();
// Wraps the window procs the web view learns from (the running copy's progress, the scan
// light); called after the window and preferences install theirs.
void VEXA_RLN_WEB_INSTALL();
