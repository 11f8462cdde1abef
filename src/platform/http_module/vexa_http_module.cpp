// The program's HTTP module: cpp-httplib's server behind the plain calls of http_abi.h.
// Built as a module of its own, loaded by the platform's http_server.cpp at the first start
// of a server, so that a run without the web view maps neither cpp-httplib nor the OpenSSL,
// zlib, brotli and shared C++ runtime it brings.
//
// Every request goes to the one handler, whatever its method or path: the program decides
// what it answers. The parser's limits (URI and header lengths, header count) are the
// library's; bodies are refused above a few kilobytes, as nothing here takes one.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "../http_abi.h"

namespace {

constexpr int kThreads = 4;
constexpr size_t kBodyMax = 4096;
constexpr time_t kReadSeconds = 5, kWriteSeconds = 5, kKeepAliveSeconds = 5;

struct Server {
  httplib::Server http;
  std::thread listener;
  int port = 0;
  std::mutex mu;
  std::condition_variable cv;
  bool ended = false;  // the listener returned
};

void set_status(void *reply, int status) { static_cast<httplib::Response *>(reply)->status = status; }
// Replaces the header every answer carries by that name, if any.
void set_header(void *reply, const char *name, const char *value) {
  auto *r = static_cast<httplib::Response *>(reply);
  r->headers.erase(name);
  r->set_header(name, value);
}
void set_body(void *reply, const char *data, size_t size, const char *type) {
  static_cast<httplib::Response *>(reply)->set_content(data, size, type);
}
const VEXA_HTTP_REPLY_CALLS kCalls = {.setStatus = set_status, .setHeader = set_header, .setBody = set_body};

void say(char *why, size_t size, const std::string &text) {
  if (why && size) std::snprintf(why, size, "%s", text.c_str());
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void *vexa_http_start(const char *host, int port, const char *const *headers,
                                                             VEXA_HTTP_HANDLER handler, void *context, char *why,
                                                             size_t whySize) {
  auto s = std::make_unique<Server>();
  // The library puts these into every response before it parses the request, so its own
  // refusals (a request line too long, a malformed header) carry them too.
  httplib::Headers every;
  for (const char *const *h = headers; h && h[0] && h[1]; h += 2) every.emplace(h[0], h[1]);
  s->http.set_default_headers(std::move(every));
  s->http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  // The library's own socket options take SO_REUSEPORT, with which a second program binds the
  // same port and the kernel shares the requests between the two: SO_REUSEADDR only, so that
  // a restart finds its port again and a second listener is refused.
  s->http.set_socket_options([](int sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  s->http.set_payload_max_length(kBodyMax);
  s->http.set_read_timeout(kReadSeconds);
  s->http.set_write_timeout(kWriteSeconds);
  s->http.set_keep_alive_timeout(kKeepAliveSeconds);
  s->http.set_pre_routing_handler([handler, context](const httplib::Request &req, httplib::Response &res) {
    const std::string token = req.get_param_value("token");
    const std::string auth = req.get_header_value("Authorization");
    const std::string host = req.get_header_value("Host");
    const VEXA_HTTP_REQUEST r{.method = req.method.c_str(),
                              .path = req.path.c_str(),
                              .authorization = auth.c_str(),
                              .token = token.c_str(),
                              .host = host.c_str(),
                              .remoteAddress = req.remote_addr.c_str()};
    handler(context, &r, &kCalls, &res);
    return httplib::Server::HandlerResponse::Handled;
  });
  bool bound = false;
  if (port == 0) {
    s->port = s->http.bind_to_any_port(host);
    bound = s->port > 0;
  } else {
    bound = s->http.bind_to_port(host, port);
    s->port = port;
  }
  if (!bound) {
    say(why, whySize, std::string("cannot listen on ") + host + ":" + std::to_string(port) + ": " +
                          std::strerror(errno ? errno : EADDRINUSE));
    return nullptr;
  }
  Server *raw = s.get();
  s->listener = std::thread([raw] {
    raw->http.listen_after_bind();
    std::lock_guard<std::mutex> g(raw->mu);
    raw->ended = true;
    raw->cv.notify_all();
  });
  return s.release();
}

__attribute__((visibility("default"))) int vexa_http_port(void *server) {
  return server ? static_cast<Server *>(server)->port : 0;
}

__attribute__((visibility("default"))) void vexa_http_stop(void *server) {
  auto *s = static_cast<Server *>(server);
  if (!s) return;
  // A stop that comes before the listener began listening finds nothing to stop: it is
  // given again until the listener has returned.
  for (;;) {
    s->http.stop();
    std::unique_lock<std::mutex> l(s->mu);
    if (s->cv.wait_for(l, std::chrono::milliseconds(50), [s] { return s->ended; })) break;
  }
  s->listener.join();
  delete s;
}

}  // extern "C"
