// The web view of the built program, started headless as a process with a preset that
// registers at a fake playout server: clips with hostile names go to Done while the JSON, the
// metrics (read by Prometheus' own parser) and the page (loaded in headless Chromium, its
// script run) are read back; it listens on this machine only unless a token is set, asks the
// token of every request then, and never writes it to its log.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../media/media_fixtures.h"
#include "fake_media_server.h"
#include "http_client.h"
#include "relayon_process.h"
#include "test_support.h"
#include "wait.h"

namespace {

using namespace relayon_test;
using json = nlohmann::json;
using vexa_test::HttpGet;

const std::string kHostile = "<img src=x onerror=alert(1)>.dv";
const std::string kLetters = "Новости \"A&B\" 'c'.dv";
const std::string kPresetName = "News <&> \"x\"";

// Runs a shell command line; its standard output, or nullopt when it could not run or failed.
std::optional<std::string> Output(const std::string &command) {
  FILE *p = ::popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  return ::pclose(p) == 0 ? std::optional(out) : std::nullopt;
}

bool Have(const std::string &command) { return Output("command -v " + command + " >/dev/null 2>&1").has_value(); }

std::string Quoted(const std::string &s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class WebView : public ::testing::Test {
 protected:
  vexa_test::TempDir dir;
  fs::path records, drop, dest;
  vexa_test::FakeMediaServer playout{1000};
  std::string dv;
  Child r;
  u16 port = 0;

  void SetUp() override {
    if (!fs::exists(Program())) GTEST_SKIP() << "build the program first";
    records = dir / "s" / "VEXA Relayon";
    drop = dir / "drop";
    dest = dir / "dest";
    for (const fs::path &d : {records, drop, dest}) fs::create_directories(d);
  }
  void TearDown() override {
    if (r.pid > 0 && r.errFd >= 0) Stop(r, SIGKILL);
    playout.stop();
  }
  // "Setup" active with one-second timings, and a preset that copies into dest and registers
  // at the fake playout server.
  void WriteRecords() {
    ASSERT_TRUE(playout.start());
    std::string setup(1112, '\0');
    setup[0] = 1;
    for (int k = 0; k < 9; ++k) PutLe(setup, 1076 + 4 * size_t(k), 1, 4);
    vexa_test::write_file(records / "Setup.intel", setup);
    vexa_test::write_file(records / "Behavior.intel", QuickBehavior());
    std::string p = PresetRecord(1, kPresetName, drop);
    PutLe(p, 568, 0x1, 4);  // register at playout
    p.replace(644, 456, Loopback(playout.port()));
    const std::string d1 = FolderUrl(dest);
    p.replace(1100, d1.size(), d1);
    PutCounted(p, 1600, "PLAY");
    PutLe(p, 2848, 1, 2);   // stable for a second
    PutLe(p, 2850, 61, 2);  // the longest destination name
    vexa_test::write_file(records / "New Destinations.intel", p);
  }
  void Drop(const std::string &name) { WriteSettled(drop / name, dv); }
  void Start(const std::vector<std::string> &more, const Env &env = {}) {
    std::vector<std::string> args = {"--settings", (dir / "s").string(), "--run-flags", "9"};
    args.insert(args.end(), more.begin(), more.end());
    Env all = {{"TZ", "UTC"}, {"LC_ALL", "C"}, {"VEXA_RELAYON_HTTP_TOKEN", std::nullopt}};
    all.insert(all.end(), env.begin(), env.end());
    r = Spawn(Program().string(), args, all);
    ASSERT_TRUE(ReadUntil(r, "Software Release")) << r.err;
  }
  // The port of the "Web View Started - HOST:PORT" line.
  u16 StartedOn(const std::string &host) {
    const std::string line = "Web View Started - " + host + ":";
    const size_t at = r.err.find(line);
    if (at == std::string::npos) return 0;
    return u16(std::atoi(r.err.c_str() + at + line.size()));
  }
  json Get(const std::string &path, const std::vector<std::string> &headers = {}) {
    const auto a = HttpGet(port, path, headers);
    if (a.status != 200) return json();
    return json::parse(a.body, nullptr, false);
  }
  bool TaskDone(const std::string &file) {
    const json tasks = Get("/api/tasks");
    if (!tasks.is_object()) return false;
    for (const json &t : tasks["tasks"])
      if (t["file"] == file && t["state"] == "Done") return true;
    return false;
  }
  ::testing::AssertionResult Until(const char *what, const std::function<bool()> &done) {
    return vexa_test::WaitFor(what, done, [&] { ReadSome(r); }, std::chrono::seconds(120)) << "\n" << r.err;
  }
};

// The machine's IPv4 addresses but loopback's.
std::vector<std::string> OtherAddresses() {
  std::vector<std::string> out;
  ifaddrs *all = nullptr;
  if (getifaddrs(&all) != 0) return out;
  for (const ifaddrs *i = all; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text);
    out.push_back(text);
  }
  freeifaddrs(all);
  return out;
}

// Debian's Python, where its packages are (a python3 of the user's may come first in PATH).
std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Prometheus' own parser over the text: "name{labels} value" a line, labels sorted.
std::optional<std::string> ParsedMetrics(const fs::path &file) {
  const std::string script =
      "import sys\n"
      "from prometheus_client.parser import text_string_to_metric_families\n"
      "for f in text_string_to_metric_families(open(sys.argv[1], encoding='utf-8').read()):\n"
      "  for s in f.samples:\n"
      "    l = ','.join('%s=%s' % (k, v) for k, v in sorted(s.labels.items()))\n"
      "    print('%s %s{%s} %r' % (f.type, s.name, l, s.value))\n";
  return Output(Python() + " -c " + Quoted(script) + " " + Quoted(file.string()));
}

TEST_F(WebView, ClipsWithHostileNamesReachDoneInTheJsonTheMetricsAndThePage) {
  if (!movies_test::have_tools()) GTEST_SKIP() << "ffmpeg is needed for the DV clip";
  dv = vexa_test::read_file(media_test::dv_fixture(media_test::kDV_VARIANTS[0]));
  WriteRecords();
  Start({"--http", "127.0.0.1:0"});
  port = StartedOn("127.0.0.1");
  ASSERT_NE(port, 0) << r.err;
  Drop(kHostile);
  Drop(kLetters);
  ASSERT_TRUE(Until("both clips Done in /api/tasks", [&] { return TaskDone(kHostile) && TaskDone(kLetters); }));

  // The JSON: names as they are, the preset, the server that answered.
  const json presets = Get("/api/presets");
  ASSERT_TRUE(presets.is_object());
  EXPECT_EQ(presets["presets"][0]["name"], kPresetName);
  EXPECT_EQ(presets["presets"][0]["active"], true);
  EXPECT_EQ(presets["presets"][0]["dropFolder"], drop.string());
  EXPECT_EQ(presets["presets"][0]["destinations"][0], dest.string());
  ASSERT_TRUE(Until("the status to count two Done", [&] {
    const json s = Get("/api/status");
    return s.is_object() && s["tasks"]["byState"]["Done"] == 2 && s["servers"].size() == 1 &&
           s["servers"][0]["reachable"] == true;
  }));
  const json status = Get("/api/status");
  EXPECT_EQ(status["servers"][0]["role"], "playout");
  EXPECT_EQ(status["servers"][0]["address"], "127.0.0.1:" + std::to_string(playout.port()));
  EXPECT_TRUE(status["servers"][0]["lastAnswerSecondsAgo"].is_number());
  EXPECT_EQ(status["settingsFolder"], records.string());
  EXPECT_EQ(status["mainLoop"]["turns"], true);
  const json messages = Get("/api/messages");
  bool saidDone = false;
  for (const json &m : messages["messages"]) saidDone = saidDone || (m["text"] == "Done" && m["where"] == kHostile);
  EXPECT_TRUE(saidDone) << messages.dump(1);
  EXPECT_EQ(HttpGet(port, "/healthz").status, 200);
  // A request line the parser refuses is answered under the page's policy all the same.
  const auto refused = vexa_test::HttpExchange(port, "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(refused.status, 414);
  EXPECT_EQ(refused.header("Content-Security-Policy"), "default-src 'self'");
  EXPECT_EQ(refused.header("X-Content-Type-Options"), "nosniff");

  // The metrics through Prometheus' parser.
  const auto metrics = HttpGet(port, "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  vexa_test::write_file(dir / "metrics.txt", metrics.body);
  if (!Output(Python() + " -c 'import prometheus_client'"))
    GTEST_SKIP() << "python3-prometheus-client is needed to parse the metrics (scripts/install-deps test)";
  const auto parsed = ParsedMetrics(dir / "metrics.txt");
  ASSERT_TRUE(parsed) << metrics.body;
  const std::string bytes = std::to_string(2 * dv.size()) + ".0";
  for (const std::string &line :
       {std::string("gauge vexa_relayon_tasks{state=Done} 2.0"), std::string("counter vexa_relayon_clips_delivered_total{} 2.0"),
        "counter vexa_relayon_delivered_bytes_total{} " + bytes,
        "gauge vexa_relayon_server_reachable{role=playout,server=127.0.0.1:" + std::to_string(playout.port()) + "} 1.0",
        std::string("gauge vexa_relayon_active{} 1.0"), std::string("counter vexa_relayon_task_errors_total{cause=full} 0.0")})
    EXPECT_NE(parsed->find(line + "\n"), std::string::npos) << line << "\nin\n" << *parsed;
  for (const char *name : {"gauge vexa_relayon_server_last_answer_age_seconds{", "gauge vexa_relayon_main_loop_last_turn_age_seconds{",
                           "gauge vexa_relayon_scan_duration_seconds{", "counter vexa_relayon_scans_total{"})
    EXPECT_NE(parsed->find(name), std::string::npos) << name << "\nin\n" << *parsed;

  // The page in a real browser: its script runs under the page's policy and fills the tables
  // (the "updated" time is the script's), and the hostile name stays text.
  if (!Have("chromium")) GTEST_SKIP() << "chromium is needed to load the page (scripts/install-deps test)";
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string chromium = "timeout 90 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                               "--disable-extensions --user-data-dir=" + Quoted((dir / "chromium").string()) +
                               " --virtual-time-budget=8000 --window-size=412,900 ";
  const auto dom = Output(chromium + "--dump-dom " + Quoted(url) + " 2>/dev/null");
  ASSERT_TRUE(dom) << "chromium did not load " << url;
  EXPECT_NE(dom->find("News &lt;&amp;&gt; \"x\""), std::string::npos) << *dom;
  EXPECT_NE(dom->find("&lt;img src=x onerror=alert(1)&gt;.dv"), std::string::npos) << *dom;
  EXPECT_EQ(dom->find("<img"), std::string::npos) << *dom;
  EXPECT_NE(dom->find("Новости \"A&amp;B\" 'c'.dv"), std::string::npos) << *dom;
  EXPECT_NE(dom->find("<td>Done</td>"), std::string::npos) << *dom;
  EXPECT_EQ(dom->find("<span id=\"updated\"></span>"), std::string::npos) << "the page's script did not run:\n" << *dom;
  EXPECT_EQ(dom->find("not reached"), std::string::npos) << *dom;
  // A picture of the page as a phone shows it, kept in the build tree to be looked at.
  const fs::path shot = vexa_test::build_dir() / "web_view_page.png";
  EXPECT_TRUE(Output(chromium + "--screenshot=" + Quoted(shot.string()) + " " + Quoted(url) + " >/dev/null 2>&1"));
  EXPECT_TRUE(fs::exists(shot));
}

TEST_F(WebView, ItIsOffByDefaultAndListensOnThisMachineWhenTheSettingsTurnItOn) {
  Start({});
  EXPECT_EQ(r.err.find("Web View"), std::string::npos) << r.err;
  Stop(r, SIGTERM);
  std::string web(72, '\0');
  web[0] = 1;  // on, port 0 (the system picks), the address left empty: the default
  vexa_test::write_file(records / "Web.intel", web);
  Start({});
  port = StartedOn("127.0.0.1");
  ASSERT_NE(port, 0) << r.err;
  EXPECT_EQ(HttpGet(port, "/healthz").status, 200);
  // Not on the machine's other addresses; and a page of another site that had its name
  // resolve here is refused by that name.
  for (const std::string &other : OtherAddresses()) {
    const auto a = vexa_test::HttpExchange(port, "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                           std::chrono::seconds(10), other);
    EXPECT_EQ(a.status, 0) << other;
  }
  EXPECT_EQ(vexa_test::HttpExchange(port, "GET /api/tasks HTTP/1.1\r\nHost: attacker.example:" + std::to_string(port) +
                                              "\r\nConnection: close\r\n\r\n")
                .status,
            403);
}

TEST_F(WebView, BeyondThisMachineATokenIsNeededAskedAndNeverLogged) {
  Start({"--http", "0.0.0.0:0"});
  EXPECT_NE(r.err.find("Web View Not Started: a token is needed"), std::string::npos) << r.err;
  EXPECT_EQ(StartedOn("0.0.0.0"), 0);
  Stop(r, SIGTERM);

  const std::string token = "tok-3f9a1c";
  Start({"--http", "0.0.0.0:0"}, {{"VEXA_RELAYON_HTTP_TOKEN", token}});
  port = StartedOn("0.0.0.0");
  ASSERT_NE(port, 0) << r.err;
  const struct {
    std::string path;
    std::vector<std::string> headers;
    int status;
  } kCases[] = {
      {"/api/status", {}, 401},
      {"/api/status", {"Authorization: Bearer wrong"}, 401},
      {"/api/status", {"Authorization: Bearer " + token}, 200},
      {"/metrics", {"Authorization: Bearer " + token}, 200},
      {"/metrics", {}, 401},
      {"/healthz", {}, 401},
      {"/?token=" + token, {}, 200},
      {"/?token=nope", {}, 401},
      {"/app.js", {}, 200},
  };
  for (const auto &c : kCases) EXPECT_EQ(HttpGet(port, c.path, c.headers).status, c.status) << c.path;
  EXPECT_EQ(HttpGet(port, "/api/tasks", {"Authorization: Bearer " + token}, "POST").status, 405);
  Stop(r, SIGTERM);
  EXPECT_EQ(r.err.find(token), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(records / "Web.intel"));  // nothing stored by a run
}

}  // namespace
