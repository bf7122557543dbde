// A small read-only web server for pages inside a factory network: GET and
// HEAD only, a Host header that must name this server (so a page of another
// site cannot reach it through a DNS name rebound to this address), bounded
// request sizes and times, a few workers, and headers that keep a browser
// from running or framing anything but the server's own files.
//
// The only file that knows the HTTP library; the routes see plain data.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltora {

struct THttpRequest {
  std::string Path;                           // without the query
  std::vector<std::string> Matches;           // the route pattern's groups
  std::map<std::string, std::string> Params;  // the query, decoded (a repeated key: the last)
  bool Head = false;
};

// Writes a piece of a streamed body; false when the client has gone.
using THttpWrite = std::function<bool(std::string_view)>;

struct THttpReply {
  int Status = 200;
  std::string ContentType = "text/plain; charset=utf-8";
  std::string Body;
  bool NoStore = false;  // answers that change with the data: never cached
  std::map<std::string, std::string> Headers;
  // When set, the body is streamed in chunks by this call (Body unused).
  std::function<void(const THttpWrite&)> Stream;
};

using THttpHandler = std::function<void(const THttpRequest&, THttpReply&)>;

struct THttpOptions {
  std::string Host = "127.0.0.1";
  int Port = 8080;                      // 0: any free port (Port() tells which)
  std::vector<std::string> AllowHosts;  // further names the Host header may carry
  int Workers = 4;
};

// The Content-Security-Policy of every answer.
extern const char* const kContentSecurityPolicy;

class THttpServer {
 public:
  explicit THttpServer(THttpOptions options);
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // pattern: a regular expression over the whole path.
  void Get(const std::string& pattern, THttpHandler handler);
  // Binds the address; false with *error.
  bool Bind(std::string* error);
  int Port() const { return FPort; }
  // Serves until Stop (any thread).
  void Run();
  void Stop();

  // Whether a Host header names this server.
  bool HostAllowed(const std::string& host) const;

 private:
  struct TImpl;
  THttpOptions FOptions;
  std::unique_ptr<TImpl> FImpl;
  std::atomic<int> FPort{0};
};

}  // namespace veltora
