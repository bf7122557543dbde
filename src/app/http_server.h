// A small read-only web server for pages inside a factory network: GET and
// HEAD only, a Host header that must name this server (so a page of another
// site cannot reach it through a DNS name rebound to this address), and
// headers that keep a browser from running or framing anything but the
// server's own files.
//
// Every resource a client can take is bounded: one event loop reads the
// heads of all connections (an idle or trickling socket costs a file
// descriptor, never a worker) with a size cap, an idle timeout and a total
// deadline; connections are capped per client address and in all; only a
// complete head reaches a worker, each address holds a few of them at most
// and the queue before them is short (beyond it: 503 at once). One request
// per connection; no Range (the whole answer or nothing).
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace veltora {

struct THttpHead;

struct THttpRequest {
  std::string Path;                           // without the query
  std::vector<std::string> Matches;           // the route pattern's groups
  std::map<std::string, std::string> Params;  // the query, decoded (a repeated key: the last)
  std::map<std::string, std::string> Headers;  // names in lower case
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
  // Workers wait on the database at most as long as its statement bound,
  // and only as many as it has connections lent; the rest answer at once.
  int Workers = 16;
  int MaxQueued = 32;        // complete requests waiting for a worker
  int MaxConnections = 512;  // open at once, from everyone
  int MaxPerAddress = 16;    // open at once, from one client address
  // Waiting for or held by a worker, from one address: a browser loads a
  // page over 6 connections at once.
  int MaxJobsPerAddress = 6;
  int IdleMs = 5000;         // no byte of the head for this long: closed
  int HeadDeadlineMs = 10000;  // the whole head within this of the connect
  int StallMs = 20000;       // an answer the client takes nothing of for this long: dropped
  int AnswerDeadlineMs = 60000;  // a whole answer that is not streamed
};

// The Content-Security-Policy of every answer.
extern const char* const kContentSecurityPolicy;

class THttpServer {
 public:
  explicit THttpServer(THttpOptions options);
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // path: the whole path, or a prefix ending in "*" whose rest (without
  // "/") becomes Matches[0].
  void Get(const std::string& path, THttpHandler handler);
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
  void WorkerLoop();
  void Answer(int fd, const THttpHead& head);
  THttpOptions FOptions;
  std::unique_ptr<TImpl> FImpl;
  std::atomic<int> FPort{0};
};

}  // namespace veltora
