/*
 * Serves HTTP/1.x with one event-loop thread and a pool of worker threads. Run accepts connections
 * and reads their heads without blocking. It parses each complete head, checks its Host, and moves
 * the socket out of the loop into a TJob on TImpl's queue. WorkerLoop takes the jobs: Answer
 * routes each to a handler registered by Get and writes the reply, and Release closes the socket
 * and lowers the counts. TImpl's mutex guards the queue, the per-address and total counts and the
 * sockets held by workers, which the loop, the workers and Stop all share. Get and Bind come
 * before Run; Stop may come from another thread and makes Run return once the workers have ended.
 */
#include "app/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "app/http_request.h"

namespace veltora {
namespace {

// The steady clock keeps timeouts unaffected by changes to the wall clock.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Codes not listed still get a reason phrase, the word "Status".
const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 414: return "URI Too Long";
    case 421: return "Misdirected Request";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

// Codes not listed answer with their number, as "400\n".
std::string RefusalText(int status) {
  switch (status) {
    case 405: return "only GET and HEAD\n";
    case 414: return "URL too long\n";
    case 421: return "this server does not answer for that host name\n";
    case 431: return "request headers too large or too many\n";
    case 503: return "busy: try again in a moment\n";
    default: return std::to_string(status) + "\n";
  }
}

// Stops after the last header line, without the blank line, so each caller adds Content-Length or
// Transfer-Encoding and then CR LF CR LF. Every answer carries the same security headers and
// Connection: close, one request per connection.
std::string HeadOf(int status, const std::string& contentType, const std::map<std::string, std::string>& extra) {
  std::string h = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
  h += std::string("Content-Security-Policy: ") + kContentSecurityPolicy + "\r\n";
  h += "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\nX-Frame-Options: DENY\r\n"
       "Cross-Origin-Resource-Policy: same-origin\r\nConnection: close\r\n";
  h += "Content-Type: " + contentType + "\r\n";
  // extra is a std::map, so its headers come out sorted by name: Allow before Cache-Control.
  for (const auto& [k, v] : extra) h += k + ": " + v + "\r\n";
  return h;
}

// A short answer that needs no worker; written as far as the socket takes
// it at once (it fits in any socket buffer).
std::string Refusal(int status) {
  std::map<std::string, std::string> extra{{"Cache-Control", "no-store"}};
  if (status == 405) extra["Allow"] = "GET, HEAD";
  if (status == 503) extra["Retry-After"] = "1";
  const std::string body = RefusalText(status);
  // For 405 the body "only GET and HEAD\n" gives Content-Length: 18.
  return HeadOf(status, "text/plain; charset=utf-8", extra) + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Writes all of data unless the client takes nothing for stallMs or the
// deadline (steady ms, 0: none) passes.
bool WriteAll(int fd, std::string_view data, int stallMs, std::int64_t deadline) {
  // Sends without blocking. When the socket buffer is full, it polls for room for at most stallMs,
  // or for what is left of the deadline if that is shorter. An error, hang-up or timeout returns
  // false, with part of data possibly sent.
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    // A send that took 0 bytes also comes here and waits for room, as EAGAIN does.
    int wait = stallMs;
    if (deadline > 0) {
      const std::int64_t left = deadline - NowMs();
      if (left <= 0) return false;
      // With stallMs 20000 and 3000 ms left before the deadline, the poll waits 3000.
      wait = static_cast<int>(std::min<std::int64_t>(wait, left));
    }
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, wait);
    // The client took nothing for the whole wait and is treated as gone.
    if (r == 0) return false;
    // An interrupted poll goes round the loop and tries send again.
    if (r < 0 && errno != EINTR) return false;
    if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
  }
  return true;
}

// When Prefix is set, Path holds the prefix without its '*'.
struct TRoute {
  std::string Path;
  bool Prefix = false;
  THttpHandler Handler;
};

// A complete, parsed request handed from the loop to a worker, which then owns Fd and closes it.
struct TJob {
  int Fd = -1;
  std::string Address;
  THttpHead Head;
};

// A connection whose head is still arriving. In holds the bytes so far; Opened and LastByte are
// steady-clock ms for the total deadline and the idle timeout.
struct TReading {
  std::string Address;
  std::string In;
  std::int64_t Opened = 0;
  std::int64_t LastByte = 0;
};

}  // namespace

const char* const kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

struct THttpServer::TImpl {
  // Routes, ListenFd and WakeFd are set before Run and read without the lock.
  std::vector<TRoute> Routes;
  int ListenFd = -1;
  int WakeFd = -1;
  // Read by the loop, the workers and Answer's stream without taking M.
  std::atomic<bool> Stopping{false};

  std::mutex M;  // guards everything below
  std::condition_variable Cv;
  std::deque<TJob> Queue;
  std::map<std::string, int> Open;  // connections per address
  std::map<std::string, int> Jobs;  // queued or running requests per address
  int OpenTotal = 0;
  std::set<int> Busy;  // sockets a worker answers on: shut down by Stop
  // Set when Run is ending: workers then empty the queue and return.
  bool WorkersEnd = false;

  ~TImpl() {
    if (ListenFd >= 0) ::close(ListenFd);
    if (WakeFd >= 0) ::close(WakeFd);
  }

  // Called once per counted connection, by the loop when it drops one or by a worker after
  // answering. An address is erased at zero, so Open holds only addresses with open connections.
  void Release(int fd, const std::string& address) {
    ::close(fd);
    std::lock_guard<std::mutex> lock(M);
    if (--Open[address] <= 0) Open.erase(address);
    --OpenTotal;
  }
};

THttpServer::THttpServer(THttpOptions options) : FOptions(std::move(options)), FImpl(std::make_unique<TImpl>()) {
  // The eventfd lets Stop wake the loop's epoll_wait. If creation fails, WakeFd stays -1 and the
  // loop notices Stop at its 100 ms timeout.
  FImpl->WakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

THttpServer::~THttpServer() = default;

void THttpServer::Get(const std::string& path, THttpHandler handler) {
  TRoute r;
  r.Prefix = !path.empty() && path.back() == '*';
  r.Path = r.Prefix ? path.substr(0, path.size() - 1) : path;
  r.Handler = std::move(handler);
  FImpl->Routes.push_back(std::move(r));
}

// Tries each address getaddrinfo returns until one binds and listens; why keeps the last error for
// the message.
bool THttpServer::Bind(std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(FOptions.Port);
  std::string why = "no such address";
  if (const int rc = ::getaddrinfo(FOptions.Host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    why = ::gai_strerror(rc);
    found = nullptr;
  }
  for (addrinfo* a = found; a && FImpl->ListenFd < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 256) == 0) {
      FImpl->ListenFd = fd;
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
      // Read back from the socket, so Port 0 yields the port the kernel chose.
      FPort = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    } else {
      why = std::strerror(errno);
      ::close(fd);
    }
  }
  if (found) ::freeaddrinfo(found);
  if (FImpl->ListenFd < 0) {
    if (error) *error = "cannot listen on " + FOptions.Host + ":" + port + ": " + why;
    return false;
  }
  return true;
}

// Sets Stopping, wakes the loop through the eventfd and shuts down the sockets workers write to,
// so WriteAll's poll returns at once with an error or hang-up.
void THttpServer::Stop() {
  FImpl->Stopping = true;
  const std::uint64_t one = 1;
  if (FImpl->WakeFd >= 0) (void)!::write(FImpl->WakeFd, &one, sizeof one);
  // Answers in flight end now, not at their stall timeout.
  std::lock_guard<std::mutex> lock(FImpl->M);
  for (int fd : FImpl->Busy) ::shutdown(fd, SHUT_RDWR);
  // Waiting workers recheck their condition; they leave only once Run sets WorkersEnd.
  FImpl->Cv.notify_all();
}

namespace {

// The numeric peer address is the key of the per-address counts. Another family gives an empty
// text, and all such peers share one count.
std::string AddressOf(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, text, sizeof text);
  else if (ss.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr, text, sizeof text);
  return text;
}

// Leaves the socket open, so the caller closes it. Drains at most 16 reads of 4096 bytes (64 KiB)
// and sends once, without waiting.
void RefuseNow(int fd, int status) {
  // What the client sent beyond is read away first (a little): closing on
  // unread bytes resets the connection, and the client might never see why.
  char buf[4096];
  for (int i = 0; i < 16 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0; ++i) {
  }
  const std::string text = Refusal(status);
  (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace

void THttpServer::Run() {
  TImpl& s = *FImpl;
  // Stopping is never cleared, so a Run after Stop returns at once.
  if (s.Stopping || s.ListenFd < 0) return;
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return;
  // Level-triggered: a socket with unread bytes is reported again on the next wait.
  auto watch = [ep](int fd) {
    epoll_event e{};
    e.events = EPOLLIN | EPOLLRDHUP;
    e.data.fd = fd;
    return ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e) == 0;
  };
  watch(s.ListenFd);
  watch(s.WakeFd);

  {
    std::lock_guard<std::mutex> lock(s.M);
    s.WorkersEnd = false;
  }
  std::vector<std::thread> workers;
  // At least one worker is started, even when Workers is 0 or negative.
  for (int i = 0; i < std::max(1, FOptions.Workers); ++i) workers.emplace_back([this] { WorkerLoop(); });

  std::unordered_map<int, TReading> reading;
  // Only for sockets in reading: removes them from epoll and from reading, then closes and
  // uncounts them.
  auto drop = [&](int fd) {
    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    // The address is copied before erase destroys the TReading it lives in.
    const std::string address = reading[fd].Address;
    reading.erase(fd);
    s.Release(fd, address);
  };
  auto refuse = [&](int fd, int status) {
    RefuseNow(fd, status);
    drop(fd);
  };
  // Steady ms at which the listening socket goes back into epoll; 0 while it is watched.
  std::int64_t acceptPausedUntil = 0;

  auto acceptAll = [&] {
    // Accepts until the nonblocking listening socket has no more connections waiting.
    for (;;) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      const int fd = ::accept4(s.ListenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          // Out of descriptors: the listening socket would wake the loop
          // again at once; it rests a moment while others close.
          ::epoll_ctl(ep, EPOLL_CTL_DEL, s.ListenFd, nullptr);
          acceptPausedUntil = NowMs() + 100;
        }
        return;
      }
      const std::string address = AddressOf(ss);
      bool room = false;
      {
        std::lock_guard<std::mutex> lock(s.M);
        int& mine = s.Open[address];
        // Both caps are checked under the same lock that workers' Release takes.
        room = s.OpenTotal < FOptions.MaxConnections && mine < FOptions.MaxPerAddress;
        if (room) {
          ++mine;
          ++s.OpenTotal;
        } else if (mine == 0) {
          s.Open.erase(address);
        }
      }
      if (!room) {
        // This socket is neither counted nor in reading, so it is closed here rather than dropped.
        RefuseNow(fd, 503);
        ::close(fd);
        continue;
      }
      const std::int64_t now = NowMs();
      // Opened and LastByte both start at the accept.
      reading[fd] = TReading{address, {}, now, now};
      // The connection is already counted, so drop releases it if epoll will not take it.
      if (!watch(fd)) drop(fd);
    }
  };

  // Reads until the socket is empty, the head is complete or the cap is passed. It then waits for
  // more bytes, refuses, or queues a job.
  auto readFrom = [&](int fd) {
    TReading& r = reading[fd];
    char buf[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // 0 is the peer closing before its head was complete.
      if (n <= 0) return drop(fd);
      r.LastByte = NowMs();
      r.In.append(buf, static_cast<std::size_t>(n));
      // Stopping here keeps In from passing kMaxRequestHead by more than one 4096-byte buffer.
      if (RequestHeadEnd(r.In) > 0 || r.In.size() > kMaxRequestHead) break;
    }
    const std::size_t end = RequestHeadEnd(r.In);
    if (end == 0) {
      // An incomplete head over the cap is refused; one within the cap waits for more bytes.
      if (r.In.size() > kMaxRequestHead) refuse(fd, 431);
      return;
    }
    TJob job;
    job.Fd = fd;
    job.Address = r.Address;
    // Bytes after the head are not looked at. A complete head longer than kMaxRequestHead gets 431
    // from the parser.
    const int status = ParseRequestHead(std::string_view(r.In).substr(0, end), &job.Head);
    if (status != 0) return refuse(fd, status);
    const auto host = job.Head.Headers.find("host");
    // A missing Host header is tested as an empty string.
    if (!HostAllowed(host == job.Head.Headers.end() ? "" : host->second)) return refuse(fd, 421);
    bool queued = false;
    {
      std::lock_guard<std::mutex> lock(s.M);
      int& jobs = s.Jobs[job.Address];
      // Only this thread pushes onto the queue, so the queue can only shrink between this check
      // and the push below.
      if (static_cast<int>(s.Queue.size()) < FOptions.MaxQueued && jobs < FOptions.MaxJobsPerAddress) {
        ++jobs;
        queued = true;
      } else if (jobs == 0) {
        s.Jobs.erase(job.Address);
      }
    }
    if (!queued) return refuse(fd, 503);
    ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
    reading.erase(fd);
    std::lock_guard<std::mutex> lock(s.M);
    s.Queue.push_back(std::move(job));
    s.Cv.notify_one();
  };

  epoll_event events[64];
  while (!s.Stopping) {
    // The 100 ms timeout lets the timeouts and the accept pause be checked even when no events
    // arrive.
    const int n = ::epoll_wait(ep, events, 64, 100);
    // A socket dropped earlier in this batch is no longer in reading, so its event is skipped.
    for (int i = 0; i < n && !s.Stopping; ++i) {
      const int fd = events[i].data.fd;
      if (fd == s.ListenFd) acceptAll();
      else if (fd == s.WakeFd) {
        std::uint64_t v;
        (void)!::read(s.WakeFd, &v, sizeof v);
      } else if (reading.count(fd)) readFrom(fd);
    }
    const std::int64_t now = NowMs();
    if (acceptPausedUntil && now >= acceptPausedUntil) {
      acceptPausedUntil = 0;
      // Connections that waited during the pause wake the next epoll_wait at once, since the
      // socket is level-triggered.
      watch(s.ListenFd);
    }
    std::vector<int> late;
    // Collected first, because drop erases from reading and would break this iteration.
    for (const auto& [fd, r] : reading)
      if (now - r.LastByte >= FOptions.IdleMs || now - r.Opened >= FOptions.HeadDeadlineMs) late.push_back(fd);
    for (int fd : late) drop(fd);
  }

  // drop erases the element, so each round takes the new first one.
  for (auto it = reading.begin(); it != reading.end(); it = reading.begin()) drop(it->first);
  {
    std::lock_guard<std::mutex> lock(s.M);
    // Workers still take the queued jobs, but Answer is skipped while Stopping, so those sockets
    // are only closed.
    s.WorkersEnd = true;
    s.Cv.notify_all();
  }
  for (std::thread& t : workers) t.join();
  ::close(ep);
}

void THttpServer::WorkerLoop() {
  TImpl& s = *FImpl;
  for (;;) {
    TJob job;
    {
      std::unique_lock<std::mutex> lock(s.M);
      // The wait returns with an empty queue only once WorkersEnd is set, and that ends the
      // worker.
      s.Cv.wait(lock, [&] { return s.WorkersEnd || !s.Queue.empty(); });
      if (s.Queue.empty()) return;
      job = std::move(s.Queue.front());
      s.Queue.pop_front();
      // Listed in Busy while being answered, so Stop can shut the socket down.
      s.Busy.insert(job.Fd);
    }
    if (!s.Stopping) Answer(job.Fd, job.Head);
    {
      std::lock_guard<std::mutex> lock(s.M);
      s.Busy.erase(job.Fd);
      // Frees the job slot this address took in readFrom.
      if (--s.Jobs[job.Address] <= 0) s.Jobs.erase(job.Address);
    }
    s.Release(job.Fd, job.Address);
  }
}

void THttpServer::Answer(int fd, const THttpHead& head) {
  // The deadline counts from here and bounds the whole write of a non-streamed answer; streamed
  // bodies are bounded only by StallMs.
  const std::int64_t deadline = NowMs() + FOptions.AnswerDeadlineMs;
  THttpRequest req;
  req.Path = head.Path;
  req.Params = head.Params;
  req.Headers = head.Headers;
  req.Head = head.Method == "HEAD";
  THttpReply reply;
  const TRoute* route = nullptr;
  // The first match wins, in the order Get was called.
  for (const TRoute& r : FImpl->Routes) {
    // A prefix route covers one path segment. With "/unit/", "/unit/AB12" matches with Matches[0]
    // "AB12" and "/unit/" matches with an empty one, while "/unit/a/b" finds no route and gets
    // 404.
    if (r.Prefix ? req.Path.rfind(r.Path, 0) == 0 && req.Path.find('/', r.Path.size()) == std::string::npos
                 : req.Path == r.Path) {
      route = &r;
      break;
    }
  }
  if (!route) {
    reply.Status = 404;
    reply.Body = "404\n";
  } else {
    if (route->Prefix) req.Matches.push_back(req.Path.substr(route->Path.size()));
    try {
      route->Handler(req, reply);
    } catch (...) {
      // Everything the handler set is discarded, headers and stream included.
      reply = THttpReply{};
      reply.Status = 500;
      reply.Body = "internal error\n";
    }
  }
  std::map<std::string, std::string> extra = reply.Headers;
  // NoStore overrides any Cache-Control header the handler set.
  if (reply.NoStore) extra["Cache-Control"] = "no-store";
  std::string text = HeadOf(reply.Status, reply.ContentType, extra);
  if (reply.Stream) {
    text += "Transfer-Encoding: chunked\r\n\r\n";
    // A HEAD request gets only the head, and the stream is never called.
    if (!WriteAll(fd, text, FOptions.StallMs, deadline) || req.Head) return;
    // A streamed answer may take long; only a client that stops reading
    // ends it.
    const int stall = FOptions.StallMs;
    bool open = true;
    // The head is out: a stream that throws can only end short (no last
    // chunk, so the client sees it incomplete), never the worker.
    try {
      reply.Stream([&](std::string_view piece) {
        // An empty piece is not written, because a chunk of size 0 would end the body.
        if (!open || piece.empty()) return open;
        char size[32];
        // The chunk size is in hex: a 26-byte piece is preceded by "1a\r\n".
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        // Stopping also ends the stream, so Stop cuts long answers short.
        open = WriteAll(fd, size, stall, 0) && WriteAll(fd, piece, stall, 0) && WriteAll(fd, "\r\n", stall, 0) &&
               !FImpl->Stopping;
        return open;
      });
    } catch (...) {
      return;
    }
    // The last chunk is written only when every piece went out.
    if (open) WriteAll(fd, "0\r\n\r\n", stall, 0);
    return;
  }
  // HEAD gets the same Content-Length a GET would, without the body.
  text += "Content-Length: " + std::to_string(reply.Body.size()) + "\r\n\r\n";
  if (!req.Head) text += reply.Body;
  // The result is not needed: the worker closes the socket either way.
  WriteAll(fd, text, FOptions.StallMs, deadline);
}

bool THttpServer::HostAllowed(const std::string& header) const {
  const std::string host = Lower(header);
  const std::string port = ":" + std::to_string(FPort);
  // A colon in the bind host marks an IPv6 literal, which a Host header writes in brackets.
  const bool v6 = FOptions.Host.find(':') != std::string::npos;
  std::vector<std::string> allowed = {(v6 ? "[" + FOptions.Host + "]" : FOptions.Host) + port, "localhost" + port,
                                      "127.0.0.1" + port, "[::1]" + port};
  for (const std::string& name : FOptions.AllowHosts) {
    allowed.push_back(Lower(name));
    // A name with a colon of its own is taken as already carrying its port.
    if (name.find(':') == std::string::npos) allowed.push_back(Lower(name) + port);
  }
  return std::find(allowed.begin(), allowed.end(), host) != allowed.end();
}

}  // namespace veltora
