// The calls between the program and its HTTP module (vexa-relayon-http.so, built from
// http_module/ over cpp-httplib). Plain C types only: the module brings the shared C++
// runtime with it while the program links its own, so no C++ object crosses.
//
// Threads: the module answers on threads of its own; the handler is called on them, several
// at once, and must not throw.
#pragma once

#include <stddef.h>

extern "C" {

// One request as the module's parser read it; every text is zero-terminated and lives for
// the handler's call.
struct VEXA_HTTP_REQUEST {
  const char *method;
  const char *path;           // decoded, without the query
  const char *authorization;  // the Authorization header's value, "" when none
  const char *token;          // the query's "token" parameter, "" when none
  const char *host;           // the Host header's value, "" when none
  const char *remoteAddress;
};

// What the handler gives back through the module's calls; reply is the module's own.
struct VEXA_HTTP_REPLY_CALLS {
  void (*setStatus)(void *reply, int status);
  void (*setHeader)(void *reply, const char *name, const char *value);
  void (*setBody)(void *reply, const char *data, size_t size, const char *contentType);
};

typedef void (*VEXA_HTTP_HANDLER)(void *context, const VEXA_HTTP_REQUEST *request,
                                  const VEXA_HTTP_REPLY_CALLS *calls, void *reply);

// Binds host:port (port 0: one the system picks) and answers on threads of its own; null with
// the reason in why (why_size bytes) when it cannot bind. headers: name, value, name, value,
// ..., null: carried by every answer, the parser's own refusals included; a header the handler
// sets replaces one of them.
typedef void *(*VEXA_HTTP_START)(const char *host, int port, const char *const *headers, VEXA_HTTP_HANDLER handler,
                                 void *context, char *why, size_t whySize);
// The port it listens on.
typedef int (*VEXA_HTTP_PORT)(void *server);
// Stops listening, waits for the answers in flight and frees the server.
typedef void (*VEXA_HTTP_STOP)(void *server);

}
