// The HTTP server stand-in: loads the module of http_abi.h and bridges its plain calls.
#include "http_server.h"

#include <exception>
#include <mutex>

#include "fs.h"
#include "http_abi.h"
#include "lib_loader.h"
#include "proc.h"

namespace {

// The module's entry points, filled together. A set start also means "loaded" to load_locked, so
// the struct must not be published with a slot still null.
struct Module {
  VEXA_HTTP_START start = nullptr;
  VEXA_HTTP_PORT port = nullptr;
  VEXA_HTTP_STOP stop = nullptr;
};

// Guards gModuleFile and gModule. HTTP_START and HTTP_STOP copy what they need and call the module
// after unlocking.
std::mutex gMu;
std::string gModuleFile;
Module gModule;

// The places the module is looked for, in order.
std::vector<std::string> module_files() {
  // A file set by HTTP_SET_MODULE_FILE is the sole candidate: when it fails, no installed module
  // is tried in its place.
  if (!gModuleFile.empty()) return {gModuleFile};
  const std::string self = PROC_SELF_PATH();
  if (self.empty()) return {kHTTP_MODULE_FILE};
  const std::string folder = FS_PATH_FOLDER(self);
  return {folder + "/" + kHTTP_MODULE_FILE, folder + "/../lib/vexa-relayon/" + kHTTP_MODULE_FILE};
}

// The caller holds gMu. A failure leaves gModule empty, so the next start searches again.
bool load_locked(std::string *why) {
  if (gModule.start) return true;
  std::string reasons;
  for (const std::string &file : module_files()) {
    std::string w;
    void *lib = LIB_OPEN(file.c_str(), &w);
    if (!lib) {
      reasons += (reasons.empty() ? "" : "; ") + w;
      continue;
    }
    Module m;
    // A file that opens but lacks one of the names ends the search; the later places are not
    // tried.
    if (!LIB_FIND_SLOT(&m.start, lib, file.c_str(), "vexa_http_start", why) ||
        !LIB_FIND_SLOT(&m.port, lib, file.c_str(), "vexa_http_port", why) ||
        !LIB_FIND_SLOT(&m.stop, lib, file.c_str(), "vexa_http_stop", why))
      return false;
    gModule = m;
    return true;
  }
  *why = "the HTTP module could not be loaded: " + reasons;
  return false;
}

// The module keeps this struct's address as its context, so it must stay in place until the server
// has stopped.
struct Bridge {
  HTTP_HANDLER handler;
  void *context;
};

// Runs on the module's threads. The request's texts are borrowed from the module and end with this
// call.
void answer(void *context, const VEXA_HTTP_REQUEST *r, const VEXA_HTTP_REPLY_CALLS *calls, void *out) {
  const auto *b = static_cast<const Bridge *>(context);
  HTTP_REPLY reply;
  try {
    b->handler(b->context,
               HTTP_REQUEST{.method = r->method,
                            .path = r->path,
                            .authorization = r->authorization,
                            .token = r->token,
                            .host = r->host,
                            .remoteAddress = r->remoteAddress},
               &reply);
  } catch (const std::exception &) {
    // Drops whatever the handler had filled in before it threw, headers included.
    reply = HTTP_REPLY{};
    reply.status = 500;
    reply.body = "internal error\n";
  }
  calls->setStatus(out, reply.status);
  for (const auto &[name, value] : reply.headers) calls->setHeader(out, name.c_str(), value.c_str());
  calls->setBody(out, reply.body.data(), reply.body.size(), reply.contentType.c_str());
}

}  // namespace

struct HTTP_SERVER {
  void *module = nullptr;
  Bridge bridge{};
};

HTTP_SERVER *HTTP_START(const std::string &host, u16 port, HTTP_HANDLER handler, void *context, std::string *why,
                        const HTTP_HEADERS &every) {
  std::string ignored;
  if (!why) why = &ignored;
  Module m;
  {
    std::lock_guard<std::mutex> g(gMu);
    if (!load_locked(why)) return nullptr;
    m = gModule;
  }
  // Made before the start, as a request can reach answer() before m.start has returned.
  auto *s = new HTTP_SERVER{.module = nullptr, .bridge = {.handler = handler, .context = context}};
  // Flat name, value pairs closed by a null: one header gives three entries. They point into
  // `every`, which the module copies during the call.
  std::vector<const char *> headers;
  for (const auto &[name, value] : every) {
    headers.push_back(name.c_str());
    headers.push_back(value.c_str());
  }
  headers.push_back(nullptr);
  char text[512] = {};
  s->module = m.start(host.c_str(), port, headers.data(), answer, &s->bridge, text, sizeof text);
  if (!s->module) {
    *why = text;
    delete s;
    return nullptr;
  }
  return s;
}

u16 HTTP_PORT(const HTTP_SERVER *server) {
  if (!server) return 0;
  std::lock_guard<std::mutex> g(gMu);
  return u16(gModule.port(server->module));
}

void HTTP_STOP(HTTP_SERVER *server) {
  if (!server) return;
  VEXA_HTTP_STOP stop;
  {
    std::lock_guard<std::mutex> g(gMu);
    stop = gModule.stop;
  }
  stop(server->module);
  // Comes after stop, which joins the listener: until then an answer in flight may still read the
  // bridge.
  delete server;
}

void HTTP_SET_MODULE_FILE(const std::string &file) {
  std::lock_guard<std::mutex> g(gMu);
  gModuleFile = file;
}
