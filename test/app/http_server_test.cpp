// The page server's front under hostile clients: heads it refuses, ranges
// it never splits, idle and trickling sockets it closes without a worker,
// the caps per address, and the pool that lends the heavy readers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/aggregates_pool.h"
#include "app/http_request.h"
#include "app/http_server.h"
#include "records/memory_aggregates.h"

namespace veltora {
namespace {

// One raw request head and what ParseRequestHead must return for it: 0 when the head is accepted,
// otherwise the HTTP status the server refuses it with.
struct THeadCase {
  const char* Name;
  std::string Text;
  int Status;
};

TEST(RequestHead, RefusesWhatNoBrowserSends) {
  const std::string ok = "GET /api/line?from=2026-12-13&x=a%20b+c HTTP/1.1\r\nHost: h:1\r\nX-A:  v \r\n\r\n";
  // Each refusal maps to its own status: 405 for any method but upper-case GET, 505 for a version
  // other than 1.0 or 1.1, 414 for a target one byte past kMaxRequestTarget, 431 for a head past
  // kMaxRequestHead, and 400 for any other malformed line or escape.
  const THeadCase cases[] = {
      {"plain", ok, 0},
      {"bare LFs", "GET / HTTP/1.0\nHost: h\n\n", 0},
      {"post", "POST / HTTP/1.1\r\n\r\n", 405},
      {"lower-case method", "get / HTTP/1.1\r\n\r\n", 405},
      {"version", "GET / HTTP/2.0\r\n\r\n", 505},
      {"no version", "GET /\r\n\r\n", 400},
      {"extra blank", "GET / x HTTP/1.1\r\n\r\n", 400},
      {"absolute form", "GET http://h/ HTTP/1.1\r\n\r\n", 400},
      {"long target", "GET /" + std::string(kMaxRequestTarget, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {"broken escape", "GET /a%2 HTTP/1.1\r\n\r\n", 400},
      {"broken query escape", "GET /a?x=%zz HTTP/1.1\r\n\r\n", 400},
      {"folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", 400},
      {"no colon", "GET / HTTP/1.1\r\nAb\r\n\r\n", 400},
      {"blank in name", "GET / HTTP/1.1\r\nA b: c\r\n\r\n", 400},
      {"control in value", "GET / HTTP/1.1\r\nA: b\x01\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"too large", "GET / HTTP/1.1\r\nA: " + std::string(kMaxRequestHead, 'a') + "\r\n\r\n", 431},
  };
  for (const THeadCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THttpHead head;
    EXPECT_EQ(ParseRequestHead(c.Text, &head), c.Status);
  }
  // The loop runs i from 0 through kMaxRequestHeaders inclusive, so the head carries one header
  // more than the cap and must get 431 even though every line is short.
  std::string many = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i <= kMaxRequestHeaders; ++i) many += "A" + std::to_string(i) + ": b\r\n";
  THttpHead head;
  EXPECT_EQ(ParseRequestHead(many + "\r\n", &head), 431);
  // The same head object is reused after a refusal; the accepted head shows the decoding: %20 and
  // + both become a blank in query values, header names are lower-cased and blanks around values
  // are trimmed.
  ASSERT_EQ(ParseRequestHead(ok, &head), 0);
  EXPECT_EQ(head.Path, "/api/line");
  EXPECT_EQ(head.Params["x"], "a b c");
  EXPECT_EQ(head.Headers["x-a"], "v");
  EXPECT_EQ(head.Headers["host"], "h:1");
}

TEST(RequestHead, EndsAtTheFirstBlankLine) {
  // RequestHeadEnd returns 0 while no blank line has arrived, else the offset just past it: "GET /
  // HTTP/1.1" is 14 bytes, plus two CRLFs gives 18, or 16 with bare LFs.
  EXPECT_EQ(RequestHeadEnd("GET / HTTP/1.1\r\nHost: a\r\n"), 0u);
  EXPECT_EQ(RequestHeadEnd("GET / HTTP/1.1\r\n\r\nrest"), 18u);
  EXPECT_EQ(RequestHeadEnd("GET / HTTP/1.1\n\nrest"), 16u);
}

// A connection from a given loopback address (all of 127/8 is this host).
int ConnectFrom(const char* from, int port) {
  // The source port stays 0, so only the address is fixed; binding before connect makes each call
  // count as a client from that address for the per-address caps.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in self{};
  self.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &self.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes (a guard of 30 s against a
// server that never does: the test then fails, it does not hang).
std::string ReadAll(int fd) {
  std::string raw;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A timeout or poll error returns what was read plus a marker, so a comparison with the
    // expected text fails visibly instead of blocking.
    if (::poll(&p, 1, 30000) <= 0) return raw + "<still open>";
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read of 0 is the server closing the connection; an error also ends the collection.
    if (n <= 0) return raw;
    raw.append(buf, static_cast<std::size_t>(n));
  }
}

// Runs one server per test on its own thread; Start sets up routes, binds and starts Run, and
// tests that need other routes build Server the same way by hand.
class HttpFrontTest : public ::testing::Test {
 protected:
  void Start(THttpOptions options) {
    // Port 0 lets the kernel pick a free port, so runs never collide on a fixed one; the real port
    // is read back after Bind succeeds.
    options.Port = 0;
    Server = std::make_unique<THttpServer>(options);
    Server->Get("/big", [](const THttpRequest&, THttpReply& r) { r.Body = std::string(100000, 'x'); });
    Server->Get("/echo/*", [](const THttpRequest& q, THttpReply& r) {
      r.Body = q.Matches.at(0) + "|" + (q.Headers.count("range") ? "range" : "");
    });
    std::string error;
    ASSERT_TRUE(Server->Bind(&error)) << error;
    Port = Server->Port();
    Thread = std::thread([this] { Server->Run(); });
  }
  // Sockets the test kept open are closed first; Stop comes before join so the join does not wait
  // on a server still running.
  void TearDown() override {
    for (int fd : Open) ::close(fd);
    if (Server) Server->Stop();
    if (Thread.joinable()) Thread.join();
  }
  // One request per connection from the chosen source address; the trailing CRLF ends the head
  // after any extra header lines, and a failed connect yields a text with no status.
  std::string Ask(const char* from, const std::string& target, const std::string& extra = "") {
    const int fd = ConnectFrom(from, Port);
    if (fd < 0) return "<no connection>";
    const std::string req =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port) + "\r\n" + extra + "\r\n";
    (void)!::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string answer = ReadAll(fd);
    ::close(fd);
    return answer;
  }
  // Reads the three digits after "HTTP/1.1 " at offsets 9 to 11; an answer of 12 bytes or fewer,
  // such as an empty close, gives 0.
  static int Status(const std::string& answer) { return answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0; }

  std::unique_ptr<THttpServer> Server;
  std::thread Thread;
  int Port = 0;
  // Sockets held open for the whole test, closed in TearDown.
  std::vector<int> Open;
};

// 1001 ranges, each covering the whole body, must not be answered piece by piece: the reply is a
// plain 200 with the body once, and 101000 leaves 1000 bytes for the status line and headers, far
// below a second copy.
TEST_F(HttpFrontTest, ManyByteRangesGetTheWholeAnswerOnce) {
  Start({});
  std::string ranges = "Range: bytes=0-";
  for (int i = 0; i < 1000; ++i) ranges += ",0-99999";
  const std::string a = Ask("127.0.0.1", "/big", ranges + "\r\n");
  EXPECT_EQ(Status(a), 200);
  EXPECT_NE(a.find("Content-Length: 100000\r\n"), std::string::npos);
  EXPECT_LT(a.size(), 101000u);
}

TEST_F(HttpFrontTest, HeadTooLargeOrTooManyHeadersIsRefused) {
  Start({});
  std::string many;
  // 200 short header lines keep the head small in bytes, so 431 here can only come from the header
  // count.
  for (int i = 0; i < 200; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
  EXPECT_EQ(Status(Ask("127.0.0.1", "/big", many)), 431);
  // Header lines that never end: refused once the head passes its cap.
  const int fd = ConnectFrom("127.0.0.1", Port);
  ASSERT_GE(fd, 0);
  std::string flood = "GET /big HTTP/1.1\r\n";
  // Twenty lines of about 1004 bytes with no blank line: the server has to answer 431 once the
  // head passes its byte cap rather than wait for the end of the head.
  for (int i = 0; i < 20; ++i) flood += "X: " + std::string(1000, 'a') + "\r\n";
  (void)!::send(fd, flood.data(), flood.size(), MSG_NOSIGNAL);
  EXPECT_EQ(Status(ReadAll(fd)), 431);
  ::close(fd);
}

TEST_F(HttpFrontTest, IdleAndTricklingConnectionsAreClosed) {
  THttpOptions o;
  // IdleMs closes a socket that sends nothing; HeadDeadlineMs bounds the whole head however slowly
  // its bytes arrive.
  o.IdleMs = 300;
  o.HeadDeadlineMs = 1500;
  Start(o);
  const int idle = ConnectFrom("127.0.0.1", Port);
  ASSERT_GE(idle, 0);
  // An empty string, not the still-open marker, shows the server closed the socket within the
  // guard and wrote no status.
  EXPECT_EQ(ReadAll(idle), "");  // closed, nothing sent
  ::close(idle);
  // A byte every 100 ms never idles, yet the head's deadline ends it.
  const int trickle = ConnectFrom("127.0.0.1", Port);
  ASSERT_GE(trickle, 0);
  bool closed = false;
  // Up to 300 rounds of about 100 ms, 30 s in all; each byte keeps the socket from idling, so only
  // the 1500 ms head deadline can end it, seen as a failed send or as the socket turning readable.
  for (int i = 0; i < 300 && !closed; ++i) {
    closed = ::send(trickle, "X", 1, MSG_NOSIGNAL) < 0;
    pollfd p{trickle, POLLIN, 0};
    closed = closed || ::poll(&p, 1, 100) > 0;
  }
  EXPECT_TRUE(closed);
  ::close(trickle);
}

TEST_F(HttpFrontTest, IdleSocketsNeitherStarveWorkersNorPassTheirAddressCap) {
  THttpOptions o;
  o.Workers = 2;
  o.MaxPerAddress = 8;
  Start(o);
  // Far more idle sockets than workers, from many addresses.
  for (int host = 2; host < 12; ++host) {
    const std::string from = "127.0.1." + std::to_string(host);
    for (int i = 0; i < 8; ++i) {
      const int fd = ConnectFrom(from.c_str(), Port);
      ASSERT_GE(fd, 0);
      Open.push_back(fd);
    }
  }
  // The ninth from a full address is refused; anyone else is answered.
  EXPECT_EQ(Status(Ask("127.0.1.2", "/echo/a")), 503);
  const std::string a = Ask("127.0.0.1", "/echo/a");
  EXPECT_EQ(Status(a), 200);
  // The body starts "a|" with nothing after the bar, since this request sent no Range header.
  EXPECT_NE(a.find("\r\n\r\na|"), std::string::npos) << a;
}

TEST_F(HttpFrontTest, AllConnectionsCapped) {
  THttpOptions o;
  o.MaxConnections = 4;
  Start(o);
  // Four sockets from four different addresses fill MaxConnections, so the 503 for a fifth address
  // shows the cap counts all connections, not those of one address.
  for (int i = 0; i < 4; ++i) {
    const int fd = ConnectFrom(("127.0.2." + std::to_string(i + 1)).c_str(), Port);
    ASSERT_GE(fd, 0);
    Open.push_back(fd);
  }
  EXPECT_EQ(Status(Ask("127.0.0.1", "/echo/a")), 503);
}

TEST_F(HttpFrontTest, PrefixRoutesTakeOneSegment) {
  Start({});
  // A wildcard takes exactly one segment: "/echo/a/b" has two, and the exact route "/big" does not
  // match "/big/".
  EXPECT_EQ(Status(Ask("127.0.0.1", "/echo/a")), 200);
  EXPECT_EQ(Status(Ask("127.0.0.1", "/echo/a/b")), 404);
  EXPECT_EQ(Status(Ask("127.0.0.1", "/big/")), 404);
}

// A route held inside its handler until the test lets it go: the worker it
// holds is busy for as long as the test says.
struct THold {
  std::mutex M;
  std::condition_variable Cv;
  // Number of handlers that have entered; WaitInside waits on it.
  int Inside = 0;
  // Once set it lets every held handler return, including ones that enter later.
  bool Released = false;
  // Counts the caller in and wakes WaitInside, then blocks until Release; the predicate wait also
  // returns at once if Release came first.
  void Enter() {
    std::unique_lock<std::mutex> lock(M);
    ++Inside;
    Cv.notify_all();
    Cv.wait(lock, [&] { return Released; });
  }
  void WaitInside(int n) {
    std::unique_lock<std::mutex> lock(M);
    Cv.wait(lock, [&] { return Inside >= n; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(M);
    Released = true;
    Cv.notify_all();
  }
};

TEST_F(HttpFrontTest, OneAddressHoldsOnlyItsShareOfTheWorkers) {
  THttpOptions o;
  o.Workers = 4;
  o.MaxJobsPerAddress = 2;
  THold hold;
  o.Port = 0;
  Server = std::make_unique<THttpServer>(o);
  Server->Get("/hold", [&hold](const THttpRequest&, THttpReply& r) {
    hold.Enter();
    r.Body = "held";
  });
  Server->Get("/echo/*", [](const THttpRequest&, THttpReply& r) { r.Body = "echo"; });
  std::string error;
  ASSERT_TRUE(Server->Bind(&error)) << error;
  Port = Server->Port();
  Thread = std::thread([this] { Server->Run(); });
  std::vector<std::thread> held;
  std::vector<std::string> answers(2);
  // Each Ask runs on its own thread because it blocks until the held handler returns; answers are
  // written by index, one slot per thread.
  for (int i = 0; i < 2; ++i) held.emplace_back([&, i] { answers[i] = Ask("127.0.4.1", "/hold"); });
  // Waiting until both handlers are inside makes sure both jobs are counted before the third
  // request arrives.
  hold.WaitInside(2);
  EXPECT_EQ(Status(Ask("127.0.4.1", "/echo/a")), 503);
  EXPECT_EQ(Status(Ask("127.0.0.1", "/echo/a")), 200);
  hold.Release();
  for (std::thread& t : held) t.join();
  for (const std::string& a : answers) EXPECT_EQ(Status(a), 200);
  // After release the address's jobs are given back, so it is served again.
  EXPECT_EQ(Status(Ask("127.0.4.1", "/echo/a")), 200);
}

// Stop ends an answer whose client reads nothing at once, not at the stall
// timeout (a test that hung here would end at ctest's timeout, failed).
TEST_F(HttpFrontTest, StopEndsAnAnswerNobodyReads) {
  THttpOptions o;
  // A one-hour stall timeout: if Stop waited for it, the test would run far past any test timeout.
  o.StallMs = 3600 * 1000;
  o.Port = 0;
  Server = std::make_unique<THttpServer>(o);
  THold streaming;
  Server->Get("/stream", [&streaming](const THttpRequest&, THttpReply& r) {
    // The client never reads, so socket buffers fill and write blocks; Inside is bumped by hand
    // after the first piece because Enter would block the stream itself.
    r.Stream = [&streaming](const THttpWrite& write) {
      const std::string piece(65536, 'x');
      bool first = true;
      while (write(piece)) {
        if (first) {
          std::lock_guard<std::mutex> lock(streaming.M);
          ++streaming.Inside;
          streaming.Cv.notify_all();
          first = false;
        }
      }
    };
  });
  std::string error;
  ASSERT_TRUE(Server->Bind(&error)) << error;
  Port = Server->Port();
  Thread = std::thread([this] { Server->Run(); });
  const int fd = ConnectFrom("127.0.0.1", Port);
  ASSERT_GE(fd, 0);
  Open.push_back(fd);
  const std::string req = "GET /stream HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  // Stop is issued while the handler is stuck inside write; the join returns only if Stop ends
  // that write.
  streaming.WaitInside(1);
  Server->Stop();
  Thread.join();
}

// Two members can be lent once each; a third TryLend gets nullptr until a borrower drops its
// pointer, and the next lend then hands back that same member, "a".
TEST(AggregatesPool, LendsEachMemberOnceAndTakesItBack) {
  auto a = std::make_shared<TMemoryAggregates>(std::vector<TUnitRecord>{}, "a");
  auto b = std::make_shared<TMemoryAggregates>(std::vector<TUnitRecord>{}, "b");
  TAggregatesPool pool({a, b});
  auto first = pool.TryLend();
  auto second = pool.TryLend();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(pool.TryLend(), nullptr);
  first.reset();
  auto again = pool.TryLend();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Describe(), "a");
}

}  // namespace
}  // namespace veltora
