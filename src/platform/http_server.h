// An HTTP server answering through one handler, for the program's web view.
//
// Model: the server is cpp-httplib's, in a module of its own (vexa-relayon-http.so beside the
// program, or in ../lib/vexa-relayon/ of an installed one) that is loaded at the first start:
// a run that serves nothing maps none of it. The module parses each request (its limits on
// the request line, headers and body are its own) and hands it over as plain texts; the
// handler fills the reply. Nothing in a request reaches the handler unparsed.
//
// Threads: HTTP_START and HTTP_STOP on one thread (the main thread); the handler is called on
// the server's threads, several at once, and must not touch what the main thread changes. An
// exception out of the handler answers 500. Errors are answered as text in *why.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qx_types.h"

constexpr const char *kHTTP_MODULE_FILE = "vexa-relayon-http.so";

using HTTP_HEADERS = std::vector<std::pair<std::string, std::string>>;

struct HTTP_REQUEST {
  std::string_view method;
  std::string_view path;           // decoded, without the query
  std::string_view authorization;  // the Authorization header, empty when none
  std::string_view token;          // the query's "token" parameter, empty when none
  std::string_view host;           // the Host header, empty when none
  std::string_view remoteAddress;
};

struct HTTP_REPLY {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
  HTTP_HEADERS headers;
};

using HTTP_HANDLER = void (*)(void *context, const HTTP_REQUEST &request, HTTP_REPLY *reply);

struct HTTP_SERVER;

// Listens on host:port (0: a port the system picks); null with the reason when the module
// cannot be loaded or the address not bound. Every answer carries `every` (the parser's
// refusals of requests that never reach the handler too); the handler's headers replace them.
HTTP_SERVER *HTTP_START(const std::string &host, u16 port, HTTP_HANDLER handler, void *context, std::string *why,
                        const HTTP_HEADERS &every = {});
u16 HTTP_PORT(const HTTP_SERVER *server);
// Stops listening and waits for the answers in flight. Null: nothing.
void HTTP_STOP(HTTP_SERVER *server);

// Tests: the module's file (empty: beside the program, then the installed place).
void HTTP_SET_MODULE_FILE(const std::string &file);
