// The web view's answers: one table of routes, the token, and the bodies (JSON through
// nlohmann::json, the metrics in Prometheus' text format 0.0.4, the page and its script and
// style). Every text from outside reaches a body through the JSON writer, the metrics' label
// escape or the HTML escape; the page's script puts texts into the page as text, never as
// markup. Runs on the server's threads over one snapshot; touches nothing else.
//
// Sections: routes and headers; JSON; metrics; the page; its script and style.
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

#include "vexa_rln_web.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string dump(const json &j) {
  // Names from disk may hold bytes that are not UTF-8: they become U+FFFD, never an error.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// A fraction of a second is kept: 1500 ms gives 1.5. Both points come from the steady clock, so
// setting the system's time does not shift an age. The result is negative when `from` is the later
// one.
double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The word goes into the JSON and is also the class of a message's table row, so it has to stay
// one of these fixed words: messages_rows writes it into the attribute unescaped, and the style
// colours rows of class "error".
const char *kind_text(s32 kind) {
  static const char *const kKinds[] = {"error", "info", "warning", "trace"};
  // A kind outside 0 to 3, negative ones included, reads as "info" and never indexes past the
  // table.
  return kind >= 0 && kind < 4 ? kKinds[kind] : "info";
}

// ---- JSON ---------------------------------------------------------------------------------------

json preset_json(const RLN_WEB_PRESET &p) {
  // Made as an array from the start, so a preset with no destination gives [] and not null; the
  // page's script calls join on it.
  json destinations = json::array();
  // The loop goes over pointers so that neither string is copied. An empty destination is left
  // out, so a preset with only the second one set gives an array of one.
  for (const std::string *d : {&p.destination1, &p.destination2})
    if (!d->empty()) destinations.push_back(*d);
  return {{"name", p.name},         {"active", p.active},   {"dropFolder", p.dropFolder},
          {"destinations", destinations}, {"priority", p.priority}, {"options", p.options}};
}

json task_json(const RLN_WEB_TASK &t) {
  // A negative progress means that no copy runs and becomes null, which the script shows as an
  // empty cell; 0 stays 0 and shows as 0%.
  json j = {{"state", t.state},   {"stateCode", t.stateCode},     {"remarks", t.remarks},
            {"file", t.file},     {"format", t.format},           {"destination", t.destination},
            {"added", t.added},   {"done", t.done},               {"description", t.description},
            {"size", t.size},     {"progress", t.progress < 0 ? json(nullptr) : json(t.progress)}};
  // The key is absent, not empty, while there is no checksum; the script covers that with its own
  // fallback to an empty text.
  if (!t.checksum.empty()) j["checksum"] = t.checksum;
  return j;
}

json server_json(const RLN_WEB_SERVER &s, Clock::time_point now) {
  // The epoch value stands for a server that has not answered since the start. Subtracting it from
  // `now` would give a large, meaningless age, so the age is null then.
  const bool heard = s.lastAnswer != Clock::time_point{};
  return {{"role", s.role},
          {"address", s.address},
          {"state", s.state},
          {"reachable", s.reachable},
          {"lastAnswerSecondsAgo", heard ? json(seconds_between(s.lastAnswer, now)) : json(nullptr)}};
}

// Counts the tasks by the text of their state, for /api/status and the metrics. It goes by
// stateCode and not by the task's own state text, so the keys are those of RLN_WEB_STATE_TEXTS.
std::map<std::string, u64> counts_by_state(const RLN_WEB_SNAPSHOT &s) {
  // Filled once, by the first call; the language makes that initialisation wait for other threads,
  // which matters because requests run on several. After that it is only read.
  static const std::vector<std::string> kTexts = RLN_WEB_STATE_TEXTS();
  std::map<std::string, u64> by;
  // Each named state starts at 0, so a state without tasks is still reported and its metric series
  // does not vanish when the last task leaves it. States with an empty text get no entry.
  for (const std::string &state : kTexts)
    if (!state.empty()) by[state] = 0;
  // A code past the end of the table, or one without a text, is not counted. The sum over the
  // states can therefore be lower than the total in /api/status, which is the size of the task
  // list.
  for (const RLN_WEB_TASK &t : s.tasks)
    if (t.stateCode < kTexts.size() && !kTexts[t.stateCode].empty()) ++by[kTexts[t.stateCode]];
  return by;
}

// The limit itself counts as stalled: with 10 seconds, an age of 9.9 s still turns and 10.0 s does
// not. /healthz and /api/status both ask here, so they agree for the same view.
bool loop_turns(const RLN_WEB_VIEW &v) { return v.now - v.lastTurn < kRLN_WEB_STALL; }

// ---- metrics --------------------------------------------------------------------------------------

// A label value as the text format escapes it: backslash, double quote and line feed.
std::string label(const std::string &v) {
  std::string out;
  for (char c : v) {
    if (c == '\\' || c == '"')
      out += {'\\', c};
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

// Writes a sample's value, and the age in the /healthz text. 3 gives "3", 0.25 gives "0.25", and
// 12.3456789012 gives "12.3456789" because %.9g keeps nine significant digits.
std::string number(double v) {
  // NaN and the infinities are handled first because the text format has its own spelling for
  // them, and printf would write "nan" and "inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Room enough for both formats: %.0f is used only below 1e15, so at most 15 digits and a sign,
  // and %.9g falls back to an exponent for large or tiny values.
  char text[40];
  // Counts exactly, times to the nanosecond at most.
  if (v == std::floor(v) && std::fabs(v) < 1e15)
    std::snprintf(text, sizeof text, "%.0f", v);
  else
    std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// Collects the metrics text. Call family once for a metric and then sample for each of its series
// before the next family, since the format wants the lines of one metric together.
struct Metrics {
  std::string out;
  // The help text is written as it is, so it must hold no backslash or line feed.
  void family(const char *name, const char *type, const char *help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
  }
  // `labels` arrives ready made, as name="value" pairs joined by commas, with the values already
  // through label(); escaping it here would break its quotes. An empty one leaves the braces out.
  void sample(const char *name, const std::string &labels, double v) {
    out += name;
    if (!labels.empty()) out += "{" + labels + "}";
    out += " " + number(v) + "\n";
  }
};

// Both server metrics take their labels from here, so that their series carry the same role and
// server and can be joined in a query.
std::string server_labels(const RLN_WEB_SERVER &s) {
  return "role=\"" + label(s.role) + "\",server=\"" + label(s.address) + "\"";
}

// ---- the page ----------------------------------------------------------------------------------

std::string cell(const std::string &text) { return "<td>" + RLN_WEB_HTML_ESCAPE(text) + "</td>"; }

// Gives whole percent, 0.456 as "46%", and nothing for the -1 of a task that is not being copied.
// The script's percent() does the same for the later refreshes.
std::string progress_text(double p) {
  if (p < 0) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%.0f%%", p * 100);
  return text;
}

// The rows of the first page view. The script replaces them with rows built from the JSON, so a
// change of columns has to be made here, in the script's fill call and in the table head of
// RLN_WEB_PAGE.
std::string presets_rows(const RLN_WEB_SNAPSHOT &s) {
  std::string rows;
  for (const RLN_WEB_PRESET &p : s.presets) {
    std::string dest = p.destination1;
    // Both destinations share one cell, separated by a line feed only when both are set. The
    // style's pre-wrap makes that line feed show as a line break.
    if (!p.destination2.empty()) dest += (dest.empty() ? "" : "\n") + p.destination2;
    rows += "<tr>" + cell(p.name) + cell(p.active ? "yes" : "no") + cell(p.dropFolder) + cell(dest) + "</tr>\n";
  }
  return rows;
}

std::string tasks_rows(const RLN_WEB_SNAPSHOT &s) {
  std::string rows;
  // data-state carries the number that the style's colour rules select on. It needs no escape,
  // being a number; the other values go through cell().
  for (const RLN_WEB_TASK &t : s.tasks)
    rows += "<tr data-state=\"" + std::to_string(t.stateCode) + "\">" + cell(t.state) + cell(t.remarks) + cell(t.file) +
            cell(t.format) + cell(t.destination) + cell(progress_text(t.progress)) + cell(t.checksum) + "</tr>\n";
  return rows;
}

std::string servers_rows(const RLN_WEB_SNAPSHOT &s) {
  std::string rows;
  for (const RLN_WEB_SERVER &v : s.servers) rows += "<tr>" + cell(v.role) + cell(v.address) + cell(v.state) + "</tr>\n";
  return rows;
}

std::string messages_rows(const RLN_WEB_SNAPSHOT &s) {
  std::string rows;
  // Walks the list backwards, since the snapshot keeps the oldest first and the page shows the
  // newest on top. The script reverses its copy for the same reason. A code of 0 gives an empty
  // cell.
  for (auto m = s.messages.rbegin(); m != s.messages.rend(); ++m)
    rows += "<tr class=\"" + std::string(kind_text(m->kind)) + "\">" + cell(m->time) + cell(m->text) +
            cell(m->code ? std::to_string(m->code) : "") + cell(m->where) + "</tr>\n";
  return rows;
}

// ---- its script and style ---------------------------------------------------------------------

// Served as files of their own: the page's policy (default-src 'self') runs no inline script
// or style. Texts go into cells as textContent, so nothing a server or a file name holds is
// ever read as markup.
const char kScript[] = R"JS('use strict';
(function () {
  const token = new URLSearchParams(location.search).get('token');
  const headers = token ? { Authorization: 'Bearer ' + token } : {};
  function get(path) {
    return fetch(path, { headers: headers, cache: 'no-store' }).then(function (r) {
      if (!r.ok) throw new Error(path + ': ' + r.status);
      return r.json();
    });
  }
  function fill(id, rows, cells) {
    const body = document.getElementById(id);
    const fresh = document.createElement('tbody');
    fresh.id = id;
    rows.forEach(function (row) {
      const tr = document.createElement('tr');
      const texts = cells(row, tr);
      texts.forEach(function (text) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.appendChild(td);
      });
      fresh.appendChild(tr);
    });
    body.replaceWith(fresh);
  }
  function percent(p) { return p === null || p === undefined ? '' : Math.round(p * 100) + '%'; }
  function refresh() {
    Promise.all([get('/api/status'), get('/api/presets'), get('/api/tasks'), get('/api/messages')])
      .then(function (all) {
        const status = all[0];
        document.getElementById('active').textContent = status.active ? 'on' : 'off';
        document.getElementById('counts').textContent = status.tasks.total + ' tasks';
        document.getElementById('updated').textContent = new Date().toLocaleTimeString();
        document.getElementById('state').textContent = '';
        fill('servers', status.servers, function (s) { return [s.role, s.address, s.state]; });
        fill('presets', all[1].presets, function (p) {
          return [p.name, p.active ? 'yes' : 'no', p.dropFolder, p.destinations.join('\n')];
        });
        fill('tasks', all[2].tasks, function (t, tr) {
          tr.dataset.state = t.stateCode;
          return [t.state, t.remarks, t.file, t.format, t.destination, percent(t.progress), t.checksum || ''];
        });
        fill('messages', all[3].messages.slice().reverse(), function (m, tr) {
          tr.className = m.kind;
          return [m.time, m.text, m.code ? String(m.code) : '', m.where];
        });
      })
      .catch(function (e) { document.getElementById('state').textContent = 'not reached: ' + e.message; });
  }
  refresh();
  setInterval(refresh, 3000);
})();
)JS";

// The numbers in the tr[data-state] rules are task state codes, as tasks_rows and the script write
// them; if the states are renumbered, these rules must follow. The #messages and #state rules
// depend in the same way on the ids in RLN_WEB_PAGE.
const char kStyle[] = R"CSS(body { font-family: sans-serif; margin: 0.5em; color: #111; background: #fafafa; }
h1 { font-size: 1.3em; margin: 0.2em 0; }
h2 { font-size: 1.05em; margin: 1em 0 0.3em; }
header p { margin: 0.2em 0; color: #444; }
#state { color: #a00; }
.scroll { overflow-x: auto; -webkit-overflow-scrolling: touch; }
table { border-collapse: collapse; width: 100%; font-size: 0.9em; }
th, td { border-bottom: 1px solid #ddd; padding: 0.25em 0.4em; text-align: left; vertical-align: top;
         white-space: pre-wrap; overflow-wrap: break-word; }
th, #messages td:first-child { white-space: nowrap; }
th { background: #eee; }
tr[data-state="13"] td, tr[data-state="4"] td, tr.error td { color: #b00; }
tr[data-state="11"] td:first-child { color: #060; }
@media (max-width: 40em) { body { font-size: 15px; } th, td { padding: 0.3em; } }
)CSS";

// ---- routes and headers -----------------------------------------------------------------------

void json_reply(HTTP_REPLY *r, std::string body) {
  r->contentType = "application/json; charset=utf-8";
  r->body = std::move(body);
}

using Answer = void (*)(const RLN_WEB_VIEW &v, HTTP_REPLY *r);

// One entry of the table that RLN_WEB_ANSWER searches. An answer may count on v.snapshot being
// set, because it is called only after that has been checked.
struct Route {
  const char *path;
  bool open;  // answered without the token: the page's own script and style, which hold no data
  Answer answer;
  // The value is an index into RLN_WEB_BODIES: it must be below kRLN_WEB_CACHED, and no two routes
  // may share it, or one would be answered with the other's body. -1 has the answer made for each
  // request.
  int cache = -1;  // its place among the snapshot's bodies when it depends on nothing else
};

// Paths are compared whole, so "/api/tasks/" matches nothing. /api/status, /metrics and /healthz
// have no cache place because they use v.now and v.lastTurn: a kept body would show the ages of
// the first request until the next snapshot. Another cached route needs kRLN_WEB_CACHED raised as
// well.
const Route kRoutes[] = {
    {.path = "/", .open = false,
     .answer = [](const RLN_WEB_VIEW &v, HTTP_REPLY *r) {
       r->contentType = "text/html; charset=utf-8";
       r->body = RLN_WEB_PAGE(*v.snapshot);
     }, .cache = 0},
    {.path = "/app.js", .open = true,
     .answer = [](const RLN_WEB_VIEW &, HTTP_REPLY *r) {
       r->contentType = "text/javascript; charset=utf-8";
       r->body = kScript;
     }},
    {.path = "/app.css", .open = true,
     .answer = [](const RLN_WEB_VIEW &, HTTP_REPLY *r) {
       r->contentType = "text/css; charset=utf-8";
       r->body = kStyle;
     }},
    {.path = "/api/presets", .open = false,
     .answer = [](const RLN_WEB_VIEW &v, HTTP_REPLY *r) { json_reply(r, RLN_WEB_JSON_PRESETS(*v.snapshot)); }, .cache = 1},
    {.path = "/api/tasks", .open = false,
     .answer = [](const RLN_WEB_VIEW &v, HTTP_REPLY *r) { json_reply(r, RLN_WEB_JSON_TASKS(*v.snapshot)); }, .cache = 2},
    {.path = "/api/messages", .open = false,
     .answer = [](const RLN_WEB_VIEW &v, HTTP_REPLY *r) { json_reply(r, RLN_WEB_JSON_MESSAGES(*v.snapshot)); }, .cache = 3},
    {.path = "/api/status", .open = false,
     .answer = [](const RLN_WEB_VIEW &v, HTTP_REPLY *r) { json_reply(r, RLN_WEB_JSON_STATUS(v)); }},
    {.path = "/metrics", .open = false,
     .answer = [](const RLN_WEB_VIEW &v, HTTP_REPLY *r) {
       r->contentType = "text/plain; version=0.0.4; charset=utf-8";
       r->body = RLN_WEB_METRICS(v);
     }},
    {.path = "/healthz", .open = false,
     .answer = [](const RLN_WEB_VIEW &v, HTTP_REPLY *r) {
       // Judged once, so that the status and the text cannot disagree. A monitor needs only the
       // status; the text tells a person how long the loop has stood still.
       const bool ok = loop_turns(v);
       r->status = ok ? 200 : 503;
       r->body = ok ? "ok\n" : "the main loop has not turned for " + number(seconds_between(v.lastTurn, v.now)) + " s\n";
     }},
};

// The name of a Host header, without its port: "[::1]:80" is "::1", "localhost:8080" "localhost".
std::string host_name(std::string_view host) {
  // An IPv6 address holds colons of its own, so its end is the bracket and not the first colon.
  // For "[::1]:80" the bracket closes at 4, and three characters from 1 give "::1". Without a
  // closing bracket the whole text is returned.
  if (host.starts_with("[")) {
    const size_t close = host.find(']');
    return std::string(close == std::string_view::npos ? host : host.substr(1, close - 1));
  }
  // With no colon, find gives npos and substr then takes the whole text, so a bare "localhost"
  // passes through unchanged.
  const size_t colon = host.find(':');
  return std::string(host.substr(0, colon));
}

// Takes the token from either place: a wrong or foreign Authorization header does not end the
// check, and ?token= is still tried. The caller asks only when v.token is set.
bool token_given(const RLN_WEB_VIEW &v, const HTTP_REQUEST &q) {
  constexpr std::string_view kBearer = "Bearer ";
  std::string_view auth = q.authorization;
  // Strictly longer than "Bearer ", so there is at least one character of token after it, and
  // auth[k] below stays in range.
  if (auth.size() > kBearer.size()) {
    bool bearer = true;
    // The scheme's name is compared without regard to case, so "bearer abc" works too; the token
    // after it must match exactly. The casts are needed because std::tolower is undefined for a
    // negative char.
    for (size_t k = 0; k < kBearer.size(); ++k)
      bearer = bearer && std::tolower(static_cast<unsigned char>(auth[k])) ==
                             std::tolower(static_cast<unsigned char>(kBearer[k]));
    if (bearer && RLN_WEB_SAME_SECRET(auth.substr(kBearer.size()), v.token)) return true;
  }
  return !q.token.empty() && RLN_WEB_SAME_SECRET(q.token, v.token);
}

}  // namespace

const HTTP_HEADERS &RLN_WEB_HEADERS() {
  // Built once, on first use, and then shared by the threads as a constant. RLN_WEB_ANSWER copies
  // the list before it adds Allow or WWW-Authenticate, so one reply's extra header does not reach
  // another.
  static const HTTP_HEADERS kHeaders = {{"Content-Security-Policy", "default-src 'self'"},
                                        {"X-Content-Type-Options", "nosniff"},
                                        {"X-Frame-Options", "DENY"},
                                        {"Referrer-Policy", "no-referrer"},
                                        {"Cache-Control", "no-store"}};
  return kHeaders;
}

// Quotes of both kinds are replaced as well, so the result fits inside an attribute value and not
// just between tags. Each character is looked at once, so the ampersands written here are not
// escaped again; calling this twice on a text would do so.
std::string RLN_WEB_HTML_ESCAPE(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// `differ` starts at 1 when the lengths differ. That alone refuses "abcde" against "abcd", where
// the four rounds of the loop find no difference.
bool RLN_WEB_SAME_SECRET(std::string_view given, std::string_view expected) {
  // Every byte of the expected text is looked at whatever was given, so the time tells
  // nothing of how much of a guess was right.
  u8 differ = given.size() != expected.size();
  for (size_t k = 0; k < expected.size(); ++k) {
    // Past the end of a short `given` a 0 is compared instead, so nothing is read out of range and
    // the number of rounds stays the same. Bits are only ever added to `differ`, so a later match
    // cannot undo an earlier difference.
    differ = u8(differ | ((k < given.size() ? given[k] : 0) ^ expected[k]));
    asm volatile("" : "+r"(differ));  // keeps the loop whole: no early way out
  }
  // An empty expected text matches nothing, not even an empty guess, so a token that is not set
  // can never be met by sending none.
  return differ == 0 && !expected.empty();
}

std::string RLN_WEB_JSON_PRESETS(const RLN_WEB_SNAPSHOT &s) {
  // An explicit array, so that an empty list is written as [] and the script can walk it; a json
  // value left unset would be null.
  json list = json::array();
  for (const RLN_WEB_PRESET &p : s.presets) list.push_back(preset_json(p));
  return dump({{"presets", list}});
}

std::string RLN_WEB_JSON_TASKS(const RLN_WEB_SNAPSHOT &s) {
  json list = json::array();
  for (const RLN_WEB_TASK &t : s.tasks) list.push_back(task_json(t));
  return dump({{"tasks", list}});
}

std::string RLN_WEB_JSON_MESSAGES(const RLN_WEB_SNAPSHOT &s) {
  json list = json::array();
  // The order stays oldest first, as in the snapshot; readers that want the newest on top reverse
  // it, as the page does. The kind goes out as its word and not its number.
  for (const RLN_WEB_MESSAGE &m : s.messages)
    list.push_back({{"time", m.time},     {"text", m.text},           {"code", m.code}, {"where", m.where},
                    {"module", m.module}, {"kind", kind_text(m.kind)}, {"repeat", m.repeat}});
  return dump({{"messages", list}});
}

// Made anew for each request: the ages are measured to v.now, so they grow between two requests
// even while the snapshot stays the same.
std::string RLN_WEB_JSON_STATUS(const RLN_WEB_VIEW &v) {
  const RLN_WEB_SNAPSHOT &s = *v.snapshot;
  json servers = json::array();
  for (const RLN_WEB_SERVER &server : s.servers) servers.push_back(server_json(server, v.now));
  // The library takes a braced list of pairs that each begin with a string as an object, so the
  // shape of the braces decides between object and array. Keep that form when adding a field.
  return dump({{"version", s.version},
               {"started", s.started},
               {"settingsFolder", s.settingsFolder},
               {"active", s.active},
               {"tasks", {{"total", s.tasks.size()}, {"byState", counts_by_state(s)}}},
               {"servers", servers},
               {"mainLoop", {{"lastTurnSecondsAgo", seconds_between(v.lastTurn, v.now)}, {"turns", loop_turns(v)}}}});
}

// Writes the families one after another, each followed by its samples. The order of series within
// a family is steady from scrape to scrape, since states and causes come from sorted maps and
// servers in snapshot order.
std::string RLN_WEB_METRICS(const RLN_WEB_VIEW &v) {
  const RLN_WEB_SNAPSHOT &s = *v.snapshot;
  Metrics m;
  m.family("vexa_relayon_tasks", "gauge", "Tasks in the task list by state.");
  for (const auto &[state, n] : counts_by_state(s)) m.sample("vexa_relayon_tasks", "state=\"" + label(state) + "\"", double(n));
  m.family("vexa_relayon_clips_delivered_total", "counter", "Clips that reached Done since the start.");
  m.sample("vexa_relayon_clips_delivered_total", "", double(s.counts.clipsDelivered));
  m.family("vexa_relayon_delivered_bytes_total", "counter", "Bytes of the clips that reached Done since the start.");
  m.sample("vexa_relayon_delivered_bytes_total", "", double(s.counts.bytesDelivered));
  m.family("vexa_relayon_task_errors_total", "counter", "Tasks that went to Error since the start, by cause.");
  // Until the first error there is no cause to name, so this family then has its two heading lines
  // and no sample.
  for (const auto &[cause, n] : s.counts.errorsByCause)
    m.sample("vexa_relayon_task_errors_total", "cause=\"" + label(cause) + "\"", double(n));
  m.family("vexa_relayon_server_reachable", "gauge", "1 while the playout or production server answers.");
  for (const RLN_WEB_SERVER &server : s.servers)
    m.sample("vexa_relayon_server_reachable", server_labels(server), server.reachable ? 1 : 0);
  m.family("vexa_relayon_server_last_answer_age_seconds", "gauge", "Seconds since the server last answered a request.");
  // A server that has not answered since the start gets no sample here, as its age would be
  // counted from the clock's epoch. It still appears under vexa_relayon_server_reachable.
  for (const RLN_WEB_SERVER &server : s.servers)
    if (server.lastAnswer != Clock::time_point{})
      m.sample("vexa_relayon_server_last_answer_age_seconds", server_labels(server),
               seconds_between(server.lastAnswer, v.now));
  m.family("vexa_relayon_main_loop_last_turn_age_seconds", "gauge", "Seconds since the main loop last turned.");
  m.sample("vexa_relayon_main_loop_last_turn_age_seconds", "", seconds_between(v.lastTurn, v.now));
  m.family("vexa_relayon_scan_duration_seconds", "gauge", "How long the last scan of the drop folders took.");
  m.sample("vexa_relayon_scan_duration_seconds", "", s.counts.lastScanSeconds);
  m.family("vexa_relayon_scans_total", "counter", "Scans of the drop folders since the start.");
  m.sample("vexa_relayon_scans_total", "", double(s.counts.scans));
  m.family("vexa_relayon_active", "gauge", "1 while processing is switched on.");
  m.sample("vexa_relayon_active", "", s.active ? 1 : 0);
  m.family("vexa_relayon_start_time_seconds", "gauge", "When the program started, in seconds since 1970.");
  m.sample("vexa_relayon_start_time_seconds", "", double(s.startedUnix));
  return m.out;
}

// The page arrives with its rows already filled, so it shows the lists before the script's first
// refresh, or without it. The ids are the ones the script looks up, and `defer` runs it only after
// the document is parsed, when they exist. The version and start time are escaped here; the rows
// come escaped from their functions.
std::string RLN_WEB_PAGE(const RLN_WEB_SNAPSHOT &s) {
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>VEXA Relayon</title>\n<link rel=\"stylesheet\" href=\"/app.css\">\n"
         "<script src=\"/app.js\" defer></script>\n</head>\n<body>\n<header>\n<h1>VEXA Relayon</h1>\n"
         "<p>Processing <span id=\"active\">" +
         std::string(s.active ? "on" : "off") + "</span> &middot; <span id=\"counts\">" +
         std::to_string(s.tasks.size()) + " tasks</span> &middot; updated <span id=\"updated\"></span> " +
         "<span id=\"state\"></span></p>\n<p>Version " + RLN_WEB_HTML_ESCAPE(s.version) + ", started " +
         RLN_WEB_HTML_ESCAPE(s.started) + "</p>\n</header>\n"
         "<h2>Servers</h2>\n<div class=\"scroll\"><table><thead><tr><th>Role</th><th>Address</th><th>State</th></tr>"
         "</thead>\n<tbody id=\"servers\">" +
         servers_rows(s) +
         "</tbody></table></div>\n"
         "<h2>Presets</h2>\n<div class=\"scroll\"><table><thead><tr><th>Preset</th><th>Active</th><th>Drop Folder</th>"
         "<th>Destinations</th></tr></thead>\n<tbody id=\"presets\">" +
         presets_rows(s) +
         "</tbody></table></div>\n"
         "<h2>Tasks</h2>\n<div class=\"scroll\"><table><thead><tr><th>Status</th><th>Remarks</th><th>Filename</th>"
         "<th>Format</th><th>Destination</th><th>Progress</th><th>Checksum</th></tr></thead>\n<tbody id=\"tasks\">" +
         tasks_rows(s) +
         "</tbody></table></div>\n"
         "<h2>Messages</h2>\n<div class=\"scroll\"><table><thead><tr><th>Time</th><th>Message</th><th>Code</th>"
         "<th>Where</th></tr></thead>\n<tbody id=\"messages\">" +
         messages_rows(s) + "</tbody></table></div>\n</body>\n</html>\n";
}

void RLN_WEB_ANSWER(const RLN_WEB_VIEW &v, const HTTP_REQUEST &q, HTTP_REPLY *r) {
  *r = HTTP_REPLY{};
  // Set before any check, so that the refusals below carry the same headers as a full answer.
  r->headers = RLN_WEB_HEADERS();
  // The checks run from the general to the particular: method, Host, path, token, snapshot. The
  // first that fails writes its own status and body and returns.
  if (q.method != "GET" && q.method != "HEAD") {
    r->status = 405;
    r->headers.emplace_back("Allow", "GET, HEAD");
    r->body = "read-only: only GET and HEAD are answered\n";
    return;
  }
  // Without a token the view trusts that whoever asks is on this machine. A page of another
  // site whose name was made to resolve to 127.0.0.1 (DNS rebinding) is, but its browser still
  // names that site as the Host: refused, so that no other site's script reads the lists.
  if (v.token.empty() && !q.host.empty() && !RLN_WEB_IS_LOOPBACK(host_name(q.host))) {
    r->status = 403;
    r->body = "ask by a name of this machine (127.0.0.1, localhost), or set a token\n";
    return;
  }
  // "/index.html" is the same page under another name and so uses the same route and the same
  // cached body.
  const std::string_view path = q.path == "/index.html" ? std::string_view("/") : q.path;
  for (const Route &route : kRoutes) {
    if (path != route.path) continue;
    // Asked before the snapshot is looked at, so a caller without the token gets 401 during the
    // start too, and no route's answer is run for it.
    if (!route.open && !v.token.empty() && !token_given(v, q)) {
      r->status = 401;
      r->headers.emplace_back("WWW-Authenticate", "Bearer");
      r->body = "a token is needed\n";
      return;
    }
    // Before the first snapshot is published there is nothing to answer from. This holds for the
    // open routes as well, so the script and style also give 503 until then.
    if (!v.snapshot) {
      r->status = 503;
      r->body = "starting\n";
      return;
    }
    if (route.cache < 0 || !v.bodies) {
      route.answer(v, r);
      return;
    }
    // v.bodies must belong to v.snapshot, since a body is made from the one and kept in the other.
    // The view's shared pointers keep both alive for this request even if the main loop publishes
    // the next snapshot meanwhile.
    RLN_WEB_BODIES &b = *v.bodies;
    // When several threads ask first at once, one makes the body and the others wait for it; later
    // requests find it ready. If making it throws, the flag stays unset and the next request tries
    // again.
    std::call_once(b.made[route.cache], [&] { route.answer(v, &b.reply[route.cache]); });
    // Copied and not moved, because other threads read the same kept reply. Its headers are left
    // out: the cached answers set none, and `r` already has the common ones.
    r->status = b.reply[route.cache].status;
    r->contentType = b.reply[route.cache].contentType;
    r->body = b.reply[route.cache].body;
    return;
  }
  // Reached only when no route has this path. The token is not asked for here, so an unknown path
  // gives 404 with or without one.
  r->status = 404;
  r->body = "not found\n";
}
