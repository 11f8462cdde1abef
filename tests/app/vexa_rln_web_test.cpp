// The web view's answers over a snapshot made here: hostile names come out as their names in
// the page and the JSON, every answer carries the page's policy, the token is asked where it
// must be, the health follows the main loop's turn; and its settings record and listen
// addresses.
#include "vexa_rln_web.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

#include "pstr.h"

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Both names need escaping, each in its own way: this one carries a whole tag, the next mixes
// Cyrillic letters with double quotes, an ampersand and apostrophes, so the page must escape
// markup and leave multi-byte text whole.
const std::string kHostile = "<img src=x onerror=alert(1)>.dv";
const std::string kQuoted = "Новости \"A&B\" 'c'.dv";

// Builds a new, mutable snapshot at each call, so a test may edit its own without touching
// another's. The tests below assert many of these values literally; change one here and its
// expectations must follow.
std::shared_ptr<RLN_WEB_SNAPSHOT> Snapshot() {
  auto s = std::make_shared<RLN_WEB_SNAPSHOT>();
  s->version = "2.2";
  s->started = "2026-01-01T00:00:00Z";
  s->active = true;
  // The name already holds an entity, so a page that escapes properly shows &amp;amp; for it. The
  // empty second destination is there to be dropped from the JSON list.
  s->presets.push_back({.name = "News <b>&amp;</b>",
                        .active = true,
                        .dropFolder = "/drop/\"x\"",
                        .destination1 = "/dest/1",
                        .destination2 = "",
                        .priority = 2,
                        .options = "[CREATE CLIP F1] "});
  // The empty checksum and the progress of -1 stand for values not known: the JSON leaves the
  // first key out and gives null for the second.
  s->tasks.push_back({.state = "Done", .remarks = "", .file = kHostile, .format = "144000 DV", .destination = "News",
                      .added = "a", .done = "d", .description = "", .checksum = "", .stateCode = 11, .size = 144000,
                      .progress = -1});
  s->tasks.push_back({.state = "Copying...", .remarks = "[BUSY]", .file = kQuoted, .format = "", .destination = "News",
                      .added = "a", .done = "", .description = "", .checksum = "0123456789abcdef", .stateCode = 6,
                      .size = 10, .progress = 0.5});
  s->servers.push_back({.role = "playout", .address = "127.0.0.1:9000", .state = "answers", .reachable = true,
                        .lastAnswer = Clock::now() - std::chrono::seconds(3)});
  s->messages.push_back({.time = "t", .text = "Copy Failed: <script>", .where = kHostile, .module = "RLN", .code = -34,
                         .kind = 0, .repeat = 0});
  s->counts.clipsDelivered = 1;
  s->counts.bytesDelivered = 144000;
  s->counts.errorsByCause["full"] = 2;
  return s;
}

// The view carries its own present moment, so tests shift time by editing now or lastTurn instead
// of sleeping. A last turn 200 ms ago counts as healthy. The token here is the configured one;
// empty means none is asked for.
RLN_WEB_VIEW View(const std::string &token = "") {
  const auto now = Clock::now();
  return {.snapshot = Snapshot(), .lastTurn = now - std::chrono::milliseconds(200), .now = now, .token = token};
}

// The defaults make a plain GET without credentials, addressed to this machine, so each test
// states only what it varies. The token here is the one the request brings, not the one configured
// in the view.
HTTP_REPLY Ask(const RLN_WEB_VIEW &v, const std::string &path, const std::string &auth = "",
               const std::string &token = "", const std::string &method = "GET",
               const std::string &host = "127.0.0.1:8080") {
  HTTP_REPLY r;
  RLN_WEB_ANSWER(v, {.method = method, .path = path, .authorization = auth, .token = token, .host = host, .remoteAddress = ""}, &r);
  return r;
}

// Gives the first header whose name matches exactly, case included. A missing header comes back as
// an empty string, so comparing with the expected policy fails for it too.
std::string HeaderOf(const HTTP_REPLY &r, const std::string &name) {
  for (const auto &[n, v] : r.headers)
    if (n == name) return v;
  return "";
}

TEST(WebView, HostileNamesShowAsTheirNamesInThePageAndTheJson) {
  const std::string page = RLN_WEB_PAGE(*Snapshot());
  // Absence alone would also hold for a page that dropped the names, so the escaped forms are
  // looked for as well.
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_NE(page.find("&lt;img src=x onerror=alert(1)&gt;.dv"), std::string::npos);
  EXPECT_NE(page.find("Новости &quot;A&amp;B&quot; &#39;c&#39;.dv"), std::string::npos);
  EXPECT_NE(page.find("News &lt;b&gt;&amp;amp;&lt;/b&gt;"), std::string::npos);
  // The only script is the page's own file: no inline script runs under its policy.
  EXPECT_NE(page.find("<script src=\"/app.js\" defer></script>"), std::string::npos);

  // Parsing the JSON back must give the original bytes: names are escaped for JSON here, not for
  // HTML.
  const json tasks = json::parse(RLN_WEB_JSON_TASKS(*Snapshot()));
  EXPECT_EQ(tasks["tasks"][0]["file"], kHostile);
  EXPECT_EQ(tasks["tasks"][1]["file"], kQuoted);
  EXPECT_FALSE(tasks["tasks"][0].contains("checksum"));
  EXPECT_EQ(tasks["tasks"][1]["checksum"], "0123456789abcdef");
  EXPECT_TRUE(tasks["tasks"][0]["progress"].is_null());
  // 0.5 has an exact binary form, so plain equality holds after the trip through text.
  EXPECT_EQ(tasks["tasks"][1]["progress"], 0.5);
  const json presets = json::parse(RLN_WEB_JSON_PRESETS(*Snapshot()));
  EXPECT_EQ(presets["presets"][0]["name"], "News <b>&amp;</b>");
  EXPECT_EQ(presets["presets"][0]["dropFolder"], "/drop/\"x\"");
  EXPECT_EQ(presets["presets"][0]["destinations"], json::array({"/dest/1"}));
  const json messages = json::parse(RLN_WEB_JSON_MESSAGES(*Snapshot()));
  EXPECT_EQ(messages["messages"][0]["where"], kHostile);
  EXPECT_EQ(messages["messages"][0]["kind"], "error");
}

TEST(WebView, BytesThatAreNotUtf8BecomeReplacementCharactersNotAFailure) {
  auto s = Snapshot();
  // C3 opens a two-byte sequence, but the parenthesis after it cannot continue one, so only C3 is
  // replaced and the parenthesis stays. FF never occurs in UTF-8. Each bad byte becomes EF BF BD,
  // the encoding of U+FFFD.
  s->tasks[0].file = std::string("bad\xC3(\xFF.dv");
  const json tasks = json::parse(RLN_WEB_JSON_TASKS(*s));
  EXPECT_EQ(tasks["tasks"][0]["file"], "bad\xEF\xBF\xBD(\xEF\xBF\xBD.dv");
}

TEST(WebView, RoutesTokensAndMethodsAnswerAsTheyShould) {
  // The last text column is the token configured in the view, the two before it what the request
  // brings. The scheme word matches in either case, the secret only whole: one character short or
  // long gives 401. The script and the style sheet are answered without a token, while health and
  // metrics ask for it. Paths are matched literally, so dot segments, capitals or a trailing slash
  // give 404.
  const struct {
    const char *path, *method, *auth, *token, *configured;
    int status;
  } kCases[] = {
      {"/", "GET", "", "", "", 200},
      {"/index.html", "GET", "", "", "", 200},
      {"/api/tasks", "HEAD", "", "", "", 200},
      {"/api/status", "GET", "", "", "s3cret", 401},
      {"/api/status", "GET", "Bearer s3cret", "", "s3cret", 200},
      {"/api/status", "GET", "bearer s3cret", "", "s3cret", 200},
      {"/api/status", "GET", "Bearer s3cre", "", "s3cret", 401},
      {"/api/status", "GET", "Bearer s3cretX", "", "s3cret", 401},
      {"/api/status", "GET", "Basic s3cret", "", "s3cret", 401},
      {"/", "GET", "", "s3cret", "s3cret", 200},
      {"/", "GET", "", "wrong", "s3cret", 401},
      {"/metrics", "GET", "", "", "s3cret", 401},
      {"/healthz", "GET", "", "", "s3cret", 401},
      {"/app.js", "GET", "", "", "s3cret", 200},
      {"/app.css", "GET", "", "", "s3cret", 200},
      {"/api/tasks", "POST", "", "", "", 405},
      {"/api/tasks", "DELETE", "Bearer s3cret", "", "s3cret", 405},
      {"/api/../api/tasks", "GET", "", "", "", 404},
      {"/API/TASKS", "GET", "", "", "", 404},
      {"", "GET", "", "", "", 404},
      {"/api/tasks/", "GET", "", "", "", 404},
  };
  for (const auto &c : kCases) {
    const HTTP_REPLY r = Ask(View(c.configured), c.path, c.auth, c.token, c.method);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " auth '" << c.auth << "' token '" << c.token << "'";
    // Every answer, refusals included, carries the page's policy.
    EXPECT_EQ(HeaderOf(r, "Content-Security-Policy"), "default-src 'self'") << c.path;
    EXPECT_EQ(HeaderOf(r, "X-Content-Type-Options"), "nosniff") << c.path;
    // No answer, granted or refused, may echo the configured secret.
    EXPECT_EQ(r.body.find("s3cret"), std::string::npos) << c.path;
  }
}

// Without a token, only a request that names this machine as its Host is answered: a page of
// another site that had its name resolve to 127.0.0.1 still names that site. With a token,
// any name (a proxy's, the machine's on the network).
TEST(WebView, WithoutATokenOnlyRequestsForANameOfThisMachineAreAnswered) {
  const struct {
    const char *host, *configured;
    int status;
  } kCases[] = {
      {"127.0.0.1:8080", "", 200},
      {"127.0.0.1", "", 200},
      {"localhost:8080", "", 200},
      {"[::1]:8080", "", 200},
      {"", "", 200},  // HTTP/1.0 names none, and no browser sends that
      {"attacker.example:8080", "", 403},
      {"127.0.0.1.attacker.example", "", 403},
      {"[::ffff:192.0.2.1]:80", "", 403},
      {"relayon1:8080", "s3cret", 200},
  };
  for (const auto &c : kCases) {
    // The header is built only where a token is configured; its first character tells whether the
    // text is empty.
    const HTTP_REPLY r = Ask(View(c.configured), "/api/tasks", c.configured[0] ? std::string("Bearer ") + c.configured : "",
                             "", "GET", c.host);
    EXPECT_EQ(r.status, c.status) << c.host;
    // Ties the body to the status both ways: a 200 must hold the list, and a refusal must not
    // mention it.
    EXPECT_EQ(r.status == 200, r.body.find("tasks") != std::string::npos) << c.host;
    EXPECT_EQ(HeaderOf(r, "Content-Security-Policy"), "default-src 'self'") << c.host;
  }
}

// With the snapshot's bodies, the page and the lists are made once for it: the same answer
// however often asked, until the next snapshot (with bodies of its own) is published. The
// status and the metrics, which tell ages, are made at each request.
TEST(WebView, TheSnapshotsAnswersAreMadeOnceForItAndTheAgesAtEachRequest) {
  // The test keeps its own pointer to the snapshot the view shares, so it can change the contents
  // behind answers already made.
  auto s = Snapshot();
  RLN_WEB_VIEW v = View();
  v.snapshot = s;
  v.bodies = std::make_shared<RLN_WEB_BODIES>();
  const std::vector<std::string> kCached = {"/", "/api/presets", "/api/tasks", "/api/messages"};
  std::vector<HTTP_REPLY> first;
  for (const std::string &path : kCached) first.push_back(Ask(v, path));
  // One edit for each list: any answer rendered again from the snapshot would now show the new
  // name and differ from the first.
  s->tasks[0].file = "renamed.dv";
  s->presets[0].name = "renamed";
  s->messages[0].where = "renamed.dv";
  for (size_t k = 0; k < kCached.size(); ++k) {
    const HTTP_REPLY again = Ask(v, kCached[k]);
    EXPECT_EQ(again.body, first[k].body) << kCached[k];
    EXPECT_EQ(again.contentType, first[k].contentType) << kCached[k];
    EXPECT_EQ(HeaderOf(again, "Content-Security-Policy"), "default-src 'self'") << kCached[k];
  }
  // Empty bodies over the same edited snapshot force a new rendering, which proves that the
  // bodies, not the snapshot, held the old text.
  v.bodies = std::make_shared<RLN_WEB_BODIES>();
  for (const std::string &path : kCached)
    EXPECT_NE(Ask(v, path).body.find("renamed"), std::string::npos) << path << ": a new snapshot's";
  EXPECT_EQ(Ask(v, "/api/tasks", "", "", "GET", "attacker.example").status, 403) << "the refusals come first";
  const std::string status = Ask(v, "/api/status").body;
  // Moving now by five seconds makes the last turn 5.2 s old instead of 0.2 s, and the server's
  // answer about 8 s instead of 3 s, so a status made afresh must differ.
  v.now += std::chrono::seconds(5);
  EXPECT_NE(Ask(v, "/api/status").body, status);
}

TEST(WebView, HealthFollowsTheMainLoopsTurn) {
  RLN_WEB_VIEW v = View();
  // The ages stand on both sides of the limit, which lies between 9.5 and 10.5 seconds. The first
  // pair names the type, and the braces after it convert to it.
  for (const auto &[ago, status] : {std::pair{std::chrono::milliseconds(100), 200}, {std::chrono::milliseconds(9500), 200},
                                    {std::chrono::milliseconds(10500), 503}, {std::chrono::milliseconds(600000), 503}}) {
    v.lastTurn = v.now - ago;
    EXPECT_EQ(Ask(v, "/healthz").status, status) << ago.count() << " ms";
    // The status must agree with the health answer: turns is true exactly where that gave 200.
    const json status_json = json::parse(RLN_WEB_JSON_STATUS(v));
    EXPECT_EQ(status_json["mainLoop"]["turns"], status == 200);
  }
}

TEST(WebView, StatusAndMetricsCountWhatTheSnapshotHolds) {
  const RLN_WEB_VIEW v = View();
  const json s = json::parse(RLN_WEB_JSON_STATUS(v));
  EXPECT_EQ(s["version"], "2.2");
  EXPECT_EQ(s["tasks"]["total"], 2);
  EXPECT_EQ(s["tasks"]["byState"]["Done"], 1);
  EXPECT_EQ(s["tasks"]["byState"]["Copying..."], 1);
  // A state that no task is in is still listed, with zero.
  EXPECT_EQ(s["tasks"]["byState"]["Error"], 0);
  EXPECT_EQ(s["servers"][0]["state"], "answers");
  // View takes its now just before Snapshot reads the clock again, so the age comes out slightly
  // under 3 seconds; the tolerance covers that.
  EXPECT_NEAR(double(s["servers"][0]["lastAnswerSecondsAgo"]), 3.0, 1.0);
  const std::string m = RLN_WEB_METRICS(v);
  // The line end in each text pins the whole value: without it, a count of 1 would also match 10.
  for (const char *line : {"vexa_relayon_tasks{state=\"Done\"} 1\n", "vexa_relayon_clips_delivered_total 1\n",
                           "vexa_relayon_delivered_bytes_total 144000\n", "vexa_relayon_task_errors_total{cause=\"full\"} 2\n",
                           "vexa_relayon_server_reachable{role=\"playout\",server=\"127.0.0.1:9000\"} 1\n",
                           "# TYPE vexa_relayon_clips_delivered_total counter\n", "vexa_relayon_active 1\n"})
    EXPECT_NE(m.find(line), std::string::npos) << line << "\nin\n" << m;
}

TEST(WebView, AMetricLabelKeepsItsQuotesBackslashesAndLineEndsEscaped) {
  RLN_WEB_VIEW v = View();
  auto s = Snapshot();
  // A quote, a backslash and a line feed in one address. Each must come out as a two-character
  // escape, since a raw line feed would break the sample's line in two.
  s->servers[0].address = "a\"b\\c\nd";
  v.snapshot = s;
  EXPECT_NE(RLN_WEB_METRICS(v).find("server=\"a\\\"b\\\\c\\nd\""), std::string::npos);
}

TEST(WebView, SecretsCompareWholeAndNeverMatchAnEmptyOne) {
  // Two empty secrets do not match either, so an unset secret can never be met by sending nothing.
  const struct {
    const char *given, *expected;
    bool same;
  } kCases[] = {{"abc", "abc", true}, {"abd", "abc", false}, {"ab", "abc", false}, {"abcd", "abc", false},
                {"", "abc", false},   {"", "", false},         {"x", "", false}};
  for (const auto &c : kCases) EXPECT_EQ(RLN_WEB_SAME_SECRET(c.given, c.expected), c.same) << c.given << " " << c.expected;
}

TEST(WebSettings, TheRecordRoundTripsAndADamagedOneIsRefused) {
  RLN_WEB_SETTINGS s = RLN_WEB_DEFAULTS();
  s.on = 1;
  s.port = 9443;
  u8 rec[kRLN_WEB_RECORD_SIZE];
  RLN_WEB_ENCODE(&s, rec);
  EXPECT_EQ(rec[0], 1);
  // The port is stored low byte first: 9443 is 0x24E3, so byte 2 holds E3 and byte 3 holds 24.
  // Byte 4 is the address length, and its text starts at byte 5.
  EXPECT_EQ(rec[2] | (rec[3] << 8), 9443);
  EXPECT_EQ(rec[4], 9);
  EXPECT_EQ(std::memcmp(rec + 5, "127.0.0.1", 9), 0);
  RLN_WEB_SETTINGS back{};
  ASSERT_TRUE(RLN_WEB_DECODE(rec, &back));
  EXPECT_EQ(back.on, 1);
  EXPECT_EQ(back.port, 9443);
  // The decoded address keeps its length in its first byte and the text after it, so the view is
  // built from that length and needs no terminator.
  EXPECT_EQ(std::string_view(reinterpret_cast<const char *>(back.address + 1), back.address[0]), "127.0.0.1");
  rec[4] = 200;  // an address longer than its slot
  EXPECT_FALSE(RLN_WEB_DECODE(rec, &back));
  // The valid length is put back first, so that only the bad on flag can cause the next refusal.
  rec[4] = 9;
  rec[0] = 7;
  EXPECT_FALSE(RLN_WEB_DECODE(rec, &back));
}

TEST(WebSettings, ListenAddressesParseAndLoopbackIsKnown) {
  // Ports run from 0 to 65535, digits only. An IPv6 host needs brackets, which are stripped from
  // the result; without them the last colon could belong to the address. A name that only starts
  // with 127. is not loopback.
  const struct {
    const char *text;
    bool ok;
    const char *host;
    u16 port;
    bool loopback;
  } kCases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080, true},
      {"localhost:0", true, "localhost", 0, true},
      {"[::1]:9000", true, "::1", 9000, true},
      {"0.0.0.0:80", true, "0.0.0.0", 80, false},
      {"192.0.2.7:65535", true, "192.0.2.7", 65535, false},
      {"[::]:8080", true, "::", 8080, false},
      {"127.evil.com:80", true, "127.evil.com", 80, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:", false, "", 0, false},
      {":8080", false, "", 0, false},
      {"127.0.0.1:80x", false, "", 0, false},
      {"::1:8080", false, "", 0, false},
      {"a b:80", false, "", 0, false},
      {"127.0.0.1", false, "", 0, false},
  };
  for (const auto &c : kCases) {
    std::string host;
    // Starts at 1 so that the case with port 0 shows the parser really wrote the value.
    u16 port = 1;
    EXPECT_EQ(RLN_WEB_PARSE_LISTEN(c.text, &host, &port), c.ok) << c.text;
    // After a refusal the outputs are not checked; the table's host and port there are only
    // fillers.
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host) << c.text;
    EXPECT_EQ(port, c.port) << c.text;
    EXPECT_EQ(RLN_WEB_IS_LOOPBACK(host), c.loopback) << c.text;
  }
}

}  // namespace

namespace {

RLN_TASK Task(u64 serial, const char *name, u16 state, u64 size, u8 cause = kRLN_CAUSE_UNKNOWN) {
  RLN_TASK t{};
  t.serial = serial;
  t.state = state;
  t.size = size;
  t.cause = cause;
  pstr::set(t.source.name, name);
  return t;
}

// Steps from the beginning to the task at k, which must be below the number of tasks. The
// reference lets a test change a task in place, as the main loop would.
RLN_TASK &At(RLN_DATA &d, size_t k) { return *std::next(d.tasks.begin(), std::ptrdiff_t(k)); }

// The main loop's side: a publish that finds nothing changed keeps the snapshot the server
// answers from; a change makes a new one, and the counts take each task once as it reaches
// Done (its bytes) or Error (by its cause), not the tasks the list brought along.
TEST(WebSnapshot, OnlyAChangeIsPublishedAndEachTaskIsCountedOnceAsItGetsThere) {
  // The published snapshot and the counts live outside RLN_DATA and outlast a test, so they are
  // reset here and again at the end.
  _VEXA_RLN_WEB_TEST_RESET();
  RLN_DATA d{};
  d.active = 1;
  d.tasks.push_back(Task(1, "old.dv", kRLN_STATE_DONE, 100));
  d.tasks.push_back(Task(2, "new.dv", kRLN_STATE_CHECKING_SIZE, 500));
  // The first publish is the baseline: the task already Done is listed, but its 100 bytes never
  // enter the counts.
  VEXA_RLN_WEB_PUBLISH(&d);
  const auto first = VEXA_RLN_WEB_PUBLISHED();
  ASSERT_EQ(first->tasks.size(), 2u);
  EXPECT_EQ(first->tasks[1].file, "new.dv");
  EXPECT_EQ(first->counts.clipsDelivered, 0u) << "a task Done before the view started";
  ASSERT_EQ(first->counts.errorsByCause.size(), 8u) << "every cause, from 0";
  for (const auto &[cause, n] : first->counts.errorsByCause) EXPECT_EQ(n, 0u) << cause;
  VEXA_RLN_WEB_PUBLISH(&d);
  // Compares pointers, not contents: the very same snapshot object must still be published.
  EXPECT_EQ(VEXA_RLN_WEB_PUBLISHED(), first) << "nothing changed";

  // One task moves to Done between publishes, while another first appears already in Error. Both
  // count, because this is no longer the first publish.
  At(d, 1).state = kRLN_STATE_DONE;
  d.tasks.push_back(Task(3, "full.dv", kRLN_STATE_ERROR, 7, kRLN_CAUSE_FULL));
  // The second pass finds nothing new; counting at each publish would give 2 clips and 1000 bytes
  // here.
  for (int k = 0; k < 2; ++k) VEXA_RLN_WEB_PUBLISH(&d);
  const auto second = VEXA_RLN_WEB_PUBLISHED();
  // Since first is still held, its object cannot be freed and its address reused, so different
  // pointers do mean a new snapshot.
  ASSERT_NE(second, first);
  EXPECT_EQ(second->tasks[1].state, first->tasks[0].state);
  EXPECT_EQ(second->counts.clipsDelivered, 1u);
  EXPECT_EQ(second->counts.bytesDelivered, 500u);
  EXPECT_EQ(second->counts.errorsByCause.at("full"), 1u);

  // Reset to wait and then Done again: delivered twice, counted twice.
  At(d, 1).state = kRLN_STATE_CHECKING_SIZE;
  // This publish has to see the task out of Done. Without it the next one would compare Done with
  // Done and the count would stay at 1; with it the bytes become 500 + 500 = 1000.
  VEXA_RLN_WEB_PUBLISH(&d);
  At(d, 1).state = kRLN_STATE_DONE;
  VEXA_RLN_WEB_PUBLISH(&d);
  EXPECT_EQ(VEXA_RLN_WEB_PUBLISHED()->counts.clipsDelivered, 2u);
  EXPECT_EQ(VEXA_RLN_WEB_PUBLISHED()->counts.bytesDelivered, 1000u);
  _VEXA_RLN_WEB_TEST_RESET();
}

}  // namespace
