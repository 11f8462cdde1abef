// The HTTP server stand-in over its module: requests reach the handler parsed, the handler's
// reply goes out whole, and malformed or huge requests are refused by the parser without the
// handler hearing of them; the server keeps answering afterwards.
#include "http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "http_client.h"
#include "test_support.h"

namespace {

using vexa_test::HttpExchange;
using vexa_test::HttpGet;

struct Seen {
  std::mutex mu;
  std::vector<std::string> requests;  // "METHOD path auth token host"
};

void echo(void *context, const HTTP_REQUEST &q, HTTP_REPLY *r) {
  auto *seen = static_cast<Seen *>(context);
  {
    std::lock_guard<std::mutex> g(seen->mu);
    seen->requests.push_back(std::string(q.method) + " " + std::string(q.path) + " " + std::string(q.authorization) +
                             " " + std::string(q.token) + " " + std::string(q.host));
  }
  if (q.path == "/throw") throw std::runtime_error("handler failed");
  r->status = 202;
  r->contentType = "text/plain";
  r->headers.emplace_back("X-Test", "yes");
  r->headers.emplace_back("X-Replaced", "by the handler");
  r->body = "path=" + std::string(q.path);
}

class HttpServer : public ::testing::Test {
 protected:
  Seen seen;
  HTTP_SERVER *server = nullptr;
  u16 port = 0;
  void SetUp() override {
    HTTP_SET_MODULE_FILE((vexa_test::build_dir() / kHTTP_MODULE_FILE).string());
    std::string why;
    server = HTTP_START("127.0.0.1", 0, echo, &seen, &why, {{"X-Every", "yes"}, {"X-Replaced", "every"}});
    ASSERT_NE(server, nullptr) << why;
    port = HTTP_PORT(server);
    ASSERT_NE(port, 0);
  }
  void TearDown() override { HTTP_STOP(server); }
  size_t handled() {
    std::lock_guard<std::mutex> g(seen.mu);
    return seen.requests.size();
  }
};

TEST_F(HttpServer, ARequestReachesTheHandlerParsedAndItsReplyGoesOutWhole) {
  const auto a = HttpGet(port, "/a%20b?token=t%26k&x=1", {"Authorization: Bearer abc"});
  EXPECT_EQ(a.status, 202);
  EXPECT_EQ(a.header("X-Test"), "yes");
  EXPECT_EQ(a.header("X-Every"), "yes");
  EXPECT_EQ(a.header("X-Replaced"), "by the handler");
  EXPECT_EQ(a.head.find("X-Replaced"), a.head.rfind("X-Replaced")) << "once:\n" << a.head;
  EXPECT_EQ(a.body, "path=/a b");
  std::lock_guard<std::mutex> g(seen.mu);
  ASSERT_EQ(seen.requests.size(), 1u);
  EXPECT_EQ(seen.requests[0], "GET /a b Bearer abc t&k 127.0.0.1");
}

TEST_F(HttpServer, AHandlerThatThrowsAnswers500AndTheServerGoesOn) {
  EXPECT_EQ(HttpGet(port, "/throw").status, 500);
  EXPECT_EQ(HttpGet(port, "/after").status, 202);
}

// Requests the parser cannot take are refused (a 4xx, or the connection closed without an
// answer) and never handed over; one that carries a body is handed over before its body is
// read (the handler answers it from the request line, the body is never taken in). A refusal
// carries the headers of every answer; a plain request afterwards is answered.
TEST_F(HttpServer, MalformedAndHugeRequestsAreRefusedWithoutHarm) {
  const std::string longPath(20000, 'a');
  const std::string longHeader(20000, 'h');
  std::string manyHeaders;
  for (int k = 0; k < 200; ++k) manyHeaders += "X-" + std::to_string(k) + ": v\r\n";
  const struct {
    const char *what;
    std::string request;
    bool handed;  // reaches the handler (without its body)
  } kCases[] = {
      {"garbage", "\x01\x02\x03 not http at all\r\n\r\n", false},
      {"no version", "GET /\r\n\r\n", false},
      {"a request line of 20000 bytes", "GET /" + longPath + " HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {"a header of 20000 bytes", "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + longHeader + "\r\n\r\n", false},
      {"200 headers (the parser has no count)", "GET /h HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + manyHeaders + "\r\n", true},
      {"a body of 10 MB announced", "POST /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 10000000\r\n\r\n" + std::string(65536, 'b'), true},
      {"a broken chunk", "POST /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true},
  };
  for (const auto &c : kCases) {
    const size_t before = handled();
    const auto a = HttpExchange(port, c.request, std::chrono::seconds(20));
    if (c.handed) {
      EXPECT_EQ(a.status, 202) << c.what;
      EXPECT_EQ(handled(), before + 1) << c.what;
    } else {
      EXPECT_TRUE(a.status == 0 || (a.status >= 400 && a.status < 500)) << c.what << ": " << a.status;
      if (a.status) {
        EXPECT_EQ(a.header("X-Every"), "yes") << c.what << ": the parser's own refusal";
      }
      EXPECT_EQ(handled(), before) << c.what << " reached the handler";
    }
  }
  EXPECT_EQ(HttpGet(port, "/still").status, 202);
}

TEST(HttpServerStart, AnAddressInUseIsRefusedWithTheReason) {
  HTTP_SET_MODULE_FILE((vexa_test::build_dir() / kHTTP_MODULE_FILE).string());
  Seen seen;
  std::string why;
  HTTP_SERVER *first = HTTP_START("127.0.0.1", 0, echo, &seen, &why);
  ASSERT_NE(first, nullptr) << why;
  HTTP_SERVER *second = HTTP_START("127.0.0.1", HTTP_PORT(first), echo, &seen, &why);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(why.find("cannot listen on 127.0.0.1:"), std::string::npos) << why;
  HTTP_STOP(second);
  HTTP_STOP(first);
}

TEST(HttpServerStart, AModuleThatIsNotThereIsSaidAndNothingListens) {
  HTTP_SET_MODULE_FILE("/nonexistent/vexa-relayon-http.so");
  std::string why;
  // A module loaded by an earlier test stays loaded: only a first load can fail.
  HTTP_SERVER *s = HTTP_START("127.0.0.1", 0, echo, nullptr, &why);
  if (s) {
    HTTP_STOP(s);
    GTEST_SKIP() << "the module was loaded by an earlier test of this program";
  }
  EXPECT_NE(why.find("could not be loaded"), std::string::npos) << why;
}

}  // namespace
