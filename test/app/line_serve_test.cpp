// The line page's server in this process on a free loopback port, over
// unit records in memory: its routes, what it refuses, its headers, and
// that text from modules stays text in JSON and harmless in CSV.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/http_server.h"
#include "app/line_serve.h"
#include "records/line_view.h"
#include "records/memory_aggregates.h"

namespace veltora {
namespace {

// A line that grows while the page is open: the records in memory, read
// through the report's own in-memory aggregates, made anew per unit added.
class TGrowingLine final : public IUnitAggregates {
 public:
  // Each query forwards to the snapshot current when it starts; Add swaps in a new one under the
  // mutex, so a running query keeps its own shared_ptr over the old records.
  std::string Describe() const override { return "memory"; }
  bool Tallies(const TRecordQuery& q, const std::function<void(const TTallyRow&)>& fn, std::string* error) override {
    return Now()->Tallies(q, fn, error);
  }
  bool MeasureValues(const std::string& name, const TRecordQuery& q,
                     const std::function<void(double, std::int64_t)>& fn, std::int64_t* notNumeric,
                     std::string* error) override {
    return Now()->MeasureValues(name, q, fn, notNumeric, error);
  }
  bool UnitHistory(const std::string& key, const std::function<void(const TUnitRecord&)>& fn,
                   std::string* error) override {
    return Now()->UnitHistory(key, fn, error);
  }
  bool ForEachUnit(const TRecordQuery& q, const std::function<void(const TUnitRecord&)>& fn,
                   std::string* error) override {
    return Now()->ForEachUnit(q, fn, error);
  }
  bool ChangeMark(std::string* mark, std::string* error) override { return Now()->ChangeMark(mark, error); }
  // Every Add rebuilds the in-memory aggregates over all records so far, so the next query and
  // ChangeMark see the new unit.
  void Add(TUnitRecord r) {
    std::lock_guard<std::mutex> lock(FMutex);
    FRecords.push_back(std::move(r));
    FMemory = std::make_shared<TMemoryAggregates>(FRecords, "memory");
  }

 private:
  // Before the first Add FMemory is null, so a snapshot over the empty records is built; the copy
  // returned outlives any later swap.
  std::shared_ptr<TMemoryAggregates> Now() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FMemory ? FMemory : std::make_shared<TMemoryAggregates>(FRecords, "memory");
  }
  std::mutex FMutex;
  std::vector<TUnitRecord> FRecords;
  std::shared_ptr<TMemoryAggregates> FMemory;
};

// Noon local time on the test day; LocalDayStart returns an optional that is taken as present.
const std::int64_t kNoon = *LocalDayStart("2026-12-13") + 12 * 3600;

// One unit ending at end and started 60 s before; its MAC ends in the serial's last two
// characters, so SN0020 gets ...:20, and a failed unit carries fail code CNR.
TUnitRecord Unit(const std::string& folder, int port, const std::string& serial, bool passed, std::int64_t end) {
  TUnitRecord r;
  r.RecordId = NewRecordId();
  r.Station = "host1";
  r.StationId = folder;
  r.Port = port;
  r.SerialNo = serial;
  r.Mac = "00:02:5B:00:00:" + serial.substr(serial.size() - 2);
  r.Firmware = "V1.0";
  r.StartEpoch = end - 60;
  r.EndEpoch = end;
  r.Passed = passed;
  r.FailCode = passed ? "" : "CNR";
  TItemRecord item;
  item.Item = "Signal";
  item.Result = passed ? TItemOutcome::Pass : TItemOutcome::Fail;
  item.Values.push_back({"cnr_mean", 42.5, "42.5"});
  item.Values.push_back({"tcxo_offset", -1.25, "-1.250"});
  r.Items.push_back(item);
  return r;
}

struct THttpAnswer {
  int Status = 0;
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
  // Returns an empty string for a header that was not sent.
  std::string Header(const std::string& name) const {
    const auto it = Headers.find(name);
    return it == Headers.end() ? "" : it->second;
  }
};

// One request on its own connection, as a browser or curl would send it.
THttpAnswer Request(int port, const std::string& method, const std::string& target, const std::string& host,
                    const std::string& extra = "") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  THttpAnswer answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return answer;
  }
  std::string req = method + " " + target + " HTTP/1.1\r\n";
  if (!host.empty()) req += "Host: " + host + "\r\n";
  req += extra + "Connection: close\r\n\r\n";
  (void)!::write(fd, req.data(), req.size());
  std::string raw;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) raw.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t end = raw.find("\r\n\r\n");
  // A reply shorter than 12 bytes or without a blank line leaves Status 0 and an empty body.
  if (raw.size() < 12 || end == std::string::npos) return answer;
  answer.Status = std::stoi(raw.substr(9, 3));
  std::istringstream head(raw.substr(0, end));
  std::string line;
  // Skips the status line.
  std::getline(head, line);
  while (std::getline(head, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    answer.Headers[name] = value;
  }
  std::string body = raw.substr(end + 4);
  // Chunks are a hex size, CRLF, data and CRLF, ending at size 0: in "5\r\nhello\r\n0\r\n\r\n" the
  // first size ends at 1, data runs from 3 for 5 bytes, pos moves to 10 and the 0 there stops the
  // loop.
  if (answer.Header("transfer-encoding") == "chunked") {
    std::string plain;
    std::size_t pos = 0;
    while (pos < body.size()) {
      const std::size_t eol = body.find("\r\n", pos);
      const std::size_t size = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
      if (size == 0) break;
      plain += body.substr(eol + 2, size);
      pos = eol + 2 + size + 2;
    }
    body = plain;
  }
  answer.Body = body;
  return answer;
}

// One server, one record set and one source serve the whole suite, started once.
class LineServeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Units = std::make_shared<TGrowingLine>();
    // Six units at "/line/stA/", the first failing, and four at "/line/st<i>B", all on port 3 at
    // kNoon plus i seconds, so all fall on the test day.
    for (int i = 0; i < 6; ++i) Units->Add(Unit("/line/stA/", 3, "SN00" + std::to_string(10 + i), i != 0, kNoon + i));
    for (int i = 0; i < 4; ++i) Units->Add(Unit("/line/st<i>B", 3, "SN00" + std::to_string(20 + i), true, kNoon + i));
    // Same folder without the trailing slash, on port 4; the line JSON must count it with
    // "/line/stA/".
    TUnitRecord script = Unit("/line/stA", 4, "SN0030", true, kNoon + 10);
    // Markup in a module text, to show JSON escapes it.
    script.Firmware = "<script>alert(1)</script>";
    Units->Add(script);
    TUnitRecord formula = Unit("/line/stA", 4, "SN0031", false, kNoon + 11);
    // Texts a spreadsheet could take as formulas, plus a value with no number whose text starts
    // with "-".
    formula.Firmware = "=HYPERLINK(\"x\")";
    formula.Socket = "@SUM(A1)";
    formula.Items[0].Values.push_back({"cold_ttff", std::nullopt, "-Timeout(90)"});
    formula.Items[0].Values.push_back({"cold_ttff", std::nullopt, "x"});
    Units->Add(formula);
    Source.Units = Units;
    // The clock is fixed one hour after noon, so a request without dates means 2026-12-13.
    Source.Now = [] { return kNoon + 3600; };
    // One serial range with 92 of 100 used and flagged nearly used up, which the line JSON must
    // pass on.
    Source.Ranges = [](std::vector<TRangeView>& ranges, std::string*) {
      TRangeView r;
      r.Kind = "serial";
      r.HasRange = true;
      r.First = "SN0000";
      r.Last = "SN0099";
      r.Next = "SN0092";
      r.Size = 100;
      r.Used = 92;
      r.Left = 8;
      r.Percent = 92;
      r.NearlyUsedUp = true;
      ranges = {r};
      return true;
    };
    THttpOptions options;
    options.Port = 0;
    // One name beyond the loopback names that the Host header may carry.
    options.AllowHosts = {"line.factory.example"};
    Server = std::make_unique<THttpServer>(options);
    AddLinePageRoutes(*Server, Source);
    std::string error;
    ASSERT_TRUE(Server->Bind(&error)) << error;
    Port = Server->Port();
    Thread = std::thread([] {
      Server->Run();
      // Set when Run returns, so teardown knows the thread is done.
      Ran = true;
    });
  }
  static void TearDownTestSuite() {
    // Run may not listen yet when a test ends early: stop until it returns.
    while (Thread.joinable() && !Ran) {
      Server->Stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (Thread.joinable()) Thread.join();
    Server.reset();
  }
  static THttpAnswer Get(const std::string& target) { return Request(Port, "GET", target, Host()); }
  static std::string Host() { return "127.0.0.1:" + std::to_string(Port); }

  // Static members live across tests: a unit added or a lender changed in one test is seen by
  // every test after it in the run.
  static inline std::shared_ptr<TGrowingLine> Units;
  static inline TServeSource Source;
  static inline std::unique_ptr<THttpServer> Server;
  static inline std::thread Thread;
  static inline int Port = 0;
  static inline std::atomic<bool> Ran{false};
};

struct TRouteCase {
  const char* Name;
  const char* Target;
  int Status;
  // Matched as a prefix, so a charset parameter may follow it.
  const char* ContentType;  // its start
  const char* Contains;
};

TEST_F(LineServeTest, RoutesAnswer) {
  const TRouteCase cases[] = {
      {"page", "/", 200, "text/html", "<script src=\"/static/line.js\""},
      {"script", "/static/line.js", 200, "text/javascript", "textContent"},
      {"style", "/static/line.css", 200, "text/css", "body"},
      {"chart", "/static/chart.js", 200, "text/javascript", "Chart"},
      {"line", "/api/line?from=2026-12-13&to=2026-12-13", 200, "application/json", "\"stations\":["},
      {"line today", "/api/line", 200, "application/json", "\"from\":\"2026-12-13\""},
      {"changes", "/api/changes?mark=0", 200, "application/json", "\"changed\":true"},
      {"unit page", "/unit/SN0010", 200, "text/html", "<script src=\"/static/line.js\""},
      {"unit json", "/unit/SN0010?format=json", 200, "application/json", "\"serial\":\"SN0010\""},
      {"unit by mac", "/unit/00:02:5B:00:00:20?format=json", 200, "application/json", "\"serial\":\"SN0020\""},
      {"export", "/export.csv?from=2026-12-13&to=2026-12-13", 200, "text/csv", "End (UTC),Station,Folder"},
      {"unknown", "/admin", 404, "text/plain", ""},
  };
  for (const TRouteCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const THttpAnswer a = Get(c.Target);
    EXPECT_EQ(a.Status, c.Status);
    // rfind with position 0 is a starts-with check.
    EXPECT_EQ(a.Header("content-type").rfind(c.ContentType, 0), 0u) << a.Header("content-type");
    // An empty Contains matches any body, so the 404 case checks only status and type.
    EXPECT_NE(a.Body.find(c.Contains), std::string::npos) << a.Body.substr(0, 300);
  }
}

TEST_F(LineServeTest, LineJsonGroupsStationsByFolderAndSlotsWithinThem) {
  const std::string body = Get("/api/line?from=2026-12-13&to=2026-12-13").Body;
  // "/line/stA/" and "/line/stA" are one station; st<i>B another.
  EXPECT_NE(body.find("\"folder\":\"/line/stA\",\"port\":0,\"units\":8"), std::string::npos) << body;
  EXPECT_NE(body.find("\"folder\":\"/line/st\\u003Ci\\u003EB\",\"port\":0,\"units\":4"), std::string::npos) << body;
  // CNR counts 2: the first stA unit and SN0031.
  EXPECT_NE(body.find("\"code\":\"CNR\",\"count\":2"), std::string::npos);
  EXPECT_NE(body.find("\"nearlyUsedUp\":true"), std::string::npos);
  EXPECT_EQ(body.find('<'), std::string::npos);
  // A day without units: nothing counted, no station.
  const std::string empty = Get("/api/line?from=2026-12-14&to=2026-12-14").Body;
  EXPECT_NE(empty.find("\"port\":0,\"units\":0,"), std::string::npos) << empty;
  EXPECT_NE(empty.find("\"stations\":[]"), std::string::npos) << empty;
  // Today's page counts units per hour over the last hour, a past day's over the day.
  EXPECT_NE(body.find("\"perHourOver\":\"the last hour\""), std::string::npos);
  EXPECT_NE(empty.find("\"perHourOver\":\"the days shown\""), std::string::npos);
}

TEST_F(LineServeTest, OnlyGetAndHead) {
  // Every method but GET and HEAD gets 405 with the Allow header; HEAD gets GET's status with an
  // empty body.
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    SCOPED_TRACE(method);
    const THttpAnswer a = Request(Port, method, "/api/line", Host());
    EXPECT_EQ(a.Status, 405);
    EXPECT_EQ(a.Header("allow"), "GET, HEAD");
  }
  const THttpAnswer head = Request(Port, "HEAD", "/api/line", Host());
  EXPECT_EQ(head.Status, 200);
  EXPECT_TRUE(head.Body.empty());
}

TEST_F(LineServeTest, AnswersOnlyForItsOwnHostNames) {
  const std::string port = ":" + std::to_string(Port);
  const std::pair<std::string, int> cases[] = {
      {"127.0.0.1" + port, 200},           {"localhost" + port, 200},
      {"LocalHost" + port, 200},           {"line.factory.example" + port, 200},
      {"line.factory.example", 200},       {"attacker.example" + port, 421},
      {"localhost:1", 421},                {"127.0.0.1", 421},
      {"", 421},
  };
  for (const auto& [host, status] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(Request(Port, "GET", "/api/changes", host).Status, status);
  }
}

TEST_F(LineServeTest, SecurityHeaders) {
  for (const char* target : {"/", "/api/line", "/admin", "/static/line.js"}) {
    SCOPED_TRACE(target);
    THttpAnswer a = Get(target);
    // The same policy on the page, data, a 404 and a static file; it rules out inline script and
    // style, which LinePageAssets checks the page files do not use.
    EXPECT_EQ(a.Header("content-security-policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
              "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    EXPECT_EQ(a.Header("x-content-type-options"), "nosniff");
    EXPECT_EQ(a.Header("referrer-policy"), "no-referrer");
  }
  // Every data answer, the export included, carries no-store.
  for (const char* target : {"/api/line", "/api/changes", "/unit/SN0010?format=json", "/export.csv"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(Get(target).Header("cache-control"), "no-store");
  }
}

TEST_F(LineServeTest, RefusesBadParameters) {
  // Month 13, an unpadded date, February 30, from after to, a span of years, a compact date, an
  // unknown parameter, a bad export date, markup in a unit key, an unknown format, an extra
  // parameter and a blank key are all refused with 400.
  const char* targets[] = {
      "/api/line?from=2026-13-01&to=2026-12-13", "/api/line?from=2026-2-1&to=2026-12-13",
      "/api/line?from=2026-02-30&to=2026-03-01", "/api/line?from=2026-12-14&to=2026-12-13",
      "/api/line?from=2020-01-01&to=2026-12-13", "/api/line?from=20261213",
      "/api/line?day=2026-12-13",                "/export.csv?from=x&to=2026-12-13",
      "/unit/SN%3Ci%3E?format=json",             "/unit/SN0010?format=xml",
      "/unit/SN0010?format=json&x=1",            "/unit/%20",
  };
  for (const char* t : targets) {
    SCOPED_TRACE(t);
    EXPECT_EQ(Get(t).Status, 400);
  }
  // The unit key bound sits at 64 characters: 64 passes, 65 is refused.
  EXPECT_EQ(Get("/unit/" + std::string(65, 'A') + "?format=json").Status, 400);
  EXPECT_EQ(Get("/unit/" + std::string(64, 'A') + "?format=json").Status, 200);
  // A 3000-byte query passes the front's target cap and is refused with 414 before any route runs.
  EXPECT_EQ(Get("/api/line?x=" + std::string(3000, 'a')).Status, 414);
  // A whole year, and a leap year's 366 days, are within the bound.
  EXPECT_EQ(Get("/api/line?from=2025-12-14&to=2026-12-13").Status, 200);
  EXPECT_EQ(Get("/api/line?from=2023-12-14&to=2024-12-13").Status, 200);
  // 2023-12-13 to 2024-12-13 is 367 days with both ends counted, one past the leap year's 366.
  EXPECT_EQ(Get("/api/line?from=2023-12-13&to=2024-12-13").Status, 400);
}

TEST_F(LineServeTest, ModuleTextsStayTextInJson) {
  const THttpAnswer a = Get("/unit/SN0030?format=json");
  EXPECT_NE(a.Body.find("\"firmware\":\"\\u003Cscript\\u003Ealert(1)\\u003C/script\\u003E\""), std::string::npos)
      << a.Body;
  // No raw '<' remains anywhere in the unit JSON.
  EXPECT_EQ(a.Body.find('<'), std::string::npos);
}

TEST_F(LineServeTest, ExportGuardsModuleTextsAgainstFormulas) {
  const THttpAnswer a = Get("/export.csv?from=2026-12-13&to=2026-12-13");
  // The export is streamed in chunks, which Request decodes.
  EXPECT_EQ(a.Header("transfer-encoding"), "chunked");
  std::vector<std::string> lines;
  std::istringstream in(a.Body);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // Twelve units are on the day, 6 plus 4 plus SN0030 and SN0031, and the test expects SN0031, the
  // last to end, on the last line.
  ASSERT_EQ(lines.size(), 13u);  // the header and every unit of the day
  const std::string& formula = lines.back();
  // The text is quoted, its inner quotes doubled, and an apostrophe put in front so a spreadsheet
  // shows it as text.
  EXPECT_NE(formula.find(",\"'=HYPERLINK(\"\"x\"\")\","), std::string::npos) << formula;
  // The station's own numbers stay numbers; a module's text never leads with "-".
  EXPECT_NE(formula.find(",42.5,"), std::string::npos) << formula;
  EXPECT_NE(formula.find(",-1.25"), std::string::npos) << formula;
  // The module's "-Timeout(90)" text gets the apostrophe, while the number -1.25 before it stays
  // bare.
  EXPECT_NE(formula.find(",'-Timeout(90),"), std::string::npos) << formula;
}

TEST_F(LineServeTest, NewUnitChangesTheMark) {
  const std::string before = Get("/api/changes").Body;
  // The body starts with {"mark":" (9 bytes), so the mark runs from offset 9 to the next quote.
  const std::string mark = before.substr(9, before.find('"', 9) - 9);
  EXPECT_NE(Get("/api/changes?mark=" + mark).Body.find("\"changed\":false"), std::string::npos);
  Units->Add(Unit("/line/stC", 1, "SN0099", true, kNoon + 20));
  // The new unit swaps in a new snapshot, whose mark no longer matches the one read before.
  EXPECT_NE(Get("/api/changes?mark=" + mark).Body.find("\"changed\":true"), std::string::npos);
  EXPECT_NE(Get("/unit/SN0099?format=json").Body.find("/line/stC"), std::string::npos);
}

TEST_F(LineServeTest, DataOnlyForThisStationsOwnPage) {
  struct TCase {
    const char* Target;
    const char* Site;  // Sec-Fetch-Site; "" none sent
    int Status;
  };
  // On data routes a cross-site or same-site Sec-Fetch-Site gets 403, while "none" or no header,
  // as from a typed address or curl, is served.
  const TCase cases[] = {
      {"/api/line", "same-origin", 200}, {"/api/line", "none", 200},          {"/api/line", "", 200},
      {"/api/line", "cross-site", 403},  {"/api/line", "same-site", 403},     {"/api/changes", "cross-site", 403},
      {"/export.csv", "cross-site", 403}, {"/unit/SN0010?format=json", "cross-site", 403},
      // The page and its files: a link from elsewhere opens them.
      {"/", "cross-site", 200},          {"/unit/SN0010", "cross-site", 200},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Target) + " " + c.Site);
    // An empty Site sends no Sec-Fetch-Site line at all.
    const std::string extra = *c.Site ? std::string("Sec-Fetch-Site: ") + c.Site + "\r\n" : "";
    EXPECT_EQ(Request(Port, "GET", c.Target, Host(), extra).Status, c.Status);
  }
}

TEST_F(LineServeTest, ShowsNoConnectionDetails) {
  const std::string body = Get("/api/line").Body;
  EXPECT_NE(body.find("\"source\":\"the line database\""), std::string::npos) << body.substr(0, 300);
  // Describe of the record source returns "memory"; the body shows a fixed description instead.
  EXPECT_EQ(body.find("memory"), std::string::npos);
}

TEST_F(LineServeTest, AllReadersLentIsBusyAtOnce) {
  // Lenders that return an empty pointer mean every reader is lent: the routes that need one
  // answer 503 with Retry-After 2, and /api/changes is still served.
  Source.LendReport = [] { return std::shared_ptr<IUnitAggregates>(); };
  Source.LendExport = Source.LendReport;
  for (const char* target : {"/api/line", "/unit/SN0010?format=json", "/export.csv"}) {
    SCOPED_TRACE(target);
    const THttpAnswer a = Get(target);
    EXPECT_EQ(a.Status, 503);
    EXPECT_EQ(a.Header("retry-after"), "2");
  }
  EXPECT_EQ(Get("/api/changes").Status, 200);
  // With the lenders cleared, /api/line is served again and later tests see the source as before.
  Source.LendReport = nullptr;
  Source.LendExport = nullptr;
  EXPECT_EQ(Get("/api/line").Status, 200);
}

// libpq quotes a piece of a string it cannot parse, which may be the
// password: serve shows no part of it.
TEST(ServeMain, ShowsNoPartOfAConnectionStringLibpqCannotParse) {
  // Both strings fail to parse; ServeMain must exit with 1 and echo no part of them on stdout or
  // stderr.
  for (const char* conninfo : {"host=/nonexistent password=x s3cretTail", "postgresql://u:Hunter2%zz@h/veltora"}) {
    SCOPED_TRACE(conninfo);
    std::vector<std::string> args = {"veltora", "line", "serve", "--db", conninfo, "--listen", "127.0.0.1:0"};
    std::vector<char*> argv;
    // argv points into the strings in args, which must outlive the call.
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = ServeMain(static_cast<int>(argv.size()), argv.data(), 3);
    const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1) << said;
    EXPECT_EQ(said.find("s3cret"), std::string::npos) << said;
    EXPECT_EQ(said.find("Hunter2"), std::string::npos) << said;
  }
}

TEST(LinePageAssets, BuildTheDomWithTextOnly) {
  // Calls that turn a string into markup or code; none may appear in the page's files.
  const char* const markup[] = {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval",
                                "new Function"};
  for (const char* name : {"index.html", "line.js", "line.css"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::string(VELTORA_SOURCE_DIR) + "/src/app/line_page/" + name);
    ASSERT_TRUE(in.good());
    std::ostringstream text;
    text << in.rdbuf();
    for (const char* m : markup) EXPECT_EQ(text.str().find(m), std::string::npos) << m;
    // Inline script or style would need the policy loosened.
    if (std::string(name) == "index.html") {
      EXPECT_EQ(text.str().find("<script>"), std::string::npos);
      EXPECT_EQ(text.str().find("style="), std::string::npos);
    }
  }
}

TEST(JsonString, EscapesMarkupControlsAndBadUtf8) {
  // Markup characters, quotes, controls including DEL and C1, and the line separator are escaped;
  // each byte that is not valid UTF-8 becomes U+FFFD, so the overlong two-byte form gives two of
  // them.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"<i>&'", "\"\\u003Ci\\u003E\\u0026\\u0027\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {std::string("\x01\n\x7f", 3), "\"\\u0001\\u000A\\u007F\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},                        // é stays
      {"\xc2\x85", "\"\\u0085\""},                          // C1 control
      {"\xe2\x80\xa8", "\"\\u2028\""},                      // line separator
      {"\xff", "\"\\uFFFD\""},                              // not UTF-8
      {"\xc0\xbc", "\"\\uFFFD\\uFFFD\""},                   // overlong "<"
      {"\xed\xa0\x80", "\"\\uFFFD\\uFFFD\\uFFFD\""},        // a surrogate
      {"\xe2\x82", "\"\\uFFFD\\uFFFD\""},                   // cut short
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},         // beyond the BMP
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(JsonString(in), out) << in;
}

TEST(Capability, AgainstTheLimits) {
  struct TCase {
    const char* Name;
    std::optional<double> Low, High, Mean, Sigma;
    std::optional<double> Cp, Cpk;
  };
  // Cp is the limit span over 6 sigma and Cpk the nearer limit's distance over 3 sigma: off centre
  // gives 6/3 = 2 and min(1.5, 4.5)/1.5 = 1; a single limit gives only Cpk, such as (43 - 40)/3 =
  // 1; zero sigma or no values give neither.
  const TCase cases[] = {
      {"centred", -3.0, 3.0, 0.0, 1.0, 1.0, 1.0},
      {"off centre", -3.0, 3.0, 1.5, 0.5, 2.0, 1.0},
      {"low limit only", 40.0, std::nullopt, 43.0, 1.0, std::nullopt, 1.0},
      {"high limit only", std::nullopt, 90.0, 30.0, 10.0, std::nullopt, 2.0},
      {"no limits", std::nullopt, std::nullopt, 1.0, 1.0, std::nullopt, std::nullopt},
      {"constant values", -3.0, 3.0, 1.0, 0.0, std::nullopt, std::nullopt},
      {"no values", -3.0, 3.0, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDistribution d;
    d.Limit = TLimit{c.Low, c.High};
    d.Mean = c.Mean;
    d.Sigma = c.Sigma;
    const TCapability cap = CapabilityOf(d);
    ASSERT_EQ(cap.Cp.has_value(), c.Cp.has_value());
    ASSERT_EQ(cap.Cpk.has_value(), c.Cpk.has_value());
    if (c.Cp) {
      EXPECT_DOUBLE_EQ(*cap.Cp, *c.Cp);
    }
    if (c.Cpk) {
      EXPECT_DOUBLE_EQ(*cap.Cpk, *c.Cpk);
    }
  }
}

TEST(SlotWellBelow, NeedsEnoughUnitsAndAClearGap) {
  auto row = [](int passed, int failed) {
    TYieldRow r;
    r.Passed = passed;
    r.Failed = failed;
    return r;
  };
  struct TCase {
    const char* Name;
    TYieldRow Slot, Station;
    bool Flag;
  };
  // The worn socket passes 10 of 30 against the station's 290 of 320 and is flagged; 19 units at a
  // similar rate are too few, 24 of 30 is not a clear enough gap, and a station passing or failing
  // everything flags nothing.
  const TCase cases[] = {
      {"worn socket", row(10, 20), row(290, 30), true},
      {"like the station", row(28, 2), row(290, 30), false},
      {"too few units", row(5, 14), row(290, 30), false},
      {"slightly below", row(24, 6), row(290, 30), false},
      {"station passes all", row(20, 0), row(300, 0), false},
      {"station fails all", row(0, 30), row(0, 300), false},
  };
  for (const TCase& c : cases) EXPECT_EQ(SlotWellBelow(c.Slot, c.Station), c.Flag) << c.Name;
}

TEST(DayRange, StrictDays) {
  // DayRange gives the local start of the day and of the next one; February 29 passes only in a
  // leap year.
  std::int64_t start = 0, next = 0;
  EXPECT_TRUE(DayRange("2026-12-13", &start, &next));
  EXPECT_EQ(start, *LocalDayStart("2026-12-13"));
  EXPECT_EQ(next, *LocalDayStart("2026-12-14"));
  EXPECT_TRUE(DayRange("2024-02-29", &start, &next));
  // Refused: a day not in the calendar, unpadded or padded text, other separators, a day before
  // 1970, an empty string and trailing characters.
  for (const char* bad : {"2026-02-29", "2026-00-10", "2026-12-32", "2026-1-13", " 2026-12-13", "2026/12/13",
                          "1969-12-31", "", "2026-12-13x"})
    EXPECT_FALSE(DayRange(bad, &start, &next)) << bad;
}

TEST(UnitKey, SerialNumbersAndMacs) {
  // Letters, digits, colons, dots, dashes and underscores pass; an empty key, blanks, markup, a
  // slash, a percent sign and a newline are refused.
  for (const char* good : {"SN0010", "00:02:5B:00:EE:FF", "VT-000.12_a"}) EXPECT_TRUE(ValidUnitKey(good)) << good;
  for (const char* bad : {"", "SN 10", "SN<i>", "SN/10", "SN%20", "a\nb"}) EXPECT_FALSE(ValidUnitKey(bad)) << bad;
}

}  // namespace
}  // namespace veltora
