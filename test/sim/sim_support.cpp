/*
 * Runs a simulator on a background thread in its own folder and gives tests the station's end of
 * one module's port, which frames commands with the codec and splits incoming bytes into
 * timestamped lines. The expected order is: build the harness, open a TStationSide on Pattern(),
 * call WaitRunning, call Purge, then Send and Expect. Tearing down stops the run thread before the
 * simulator shuts down.
 */
#include "sim_support.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/codec.h"

namespace veltora::sim::test {

// Short timings so that each module stage finishes well within the tests' read windows; tests
// append their own pairs after these.
TOverrides FastModule() {
  return {{"RestartMs", "50"},  {"TtffColdMs", "300"}, {"TtffHotMs", "100"}, {"AcqMs", "100"},
          {"BitSyncMs", "200"}, {"XtalMs", "50"},      {"RtcMs", "20"},      {"FixInterval", "200"},
          {"SuiteMs", "50"},    {"SignalMs", "300"},   {"ChannelMs", "400"}};
}

TTempDir::TTempDir() {
  char tmpl[] = "/tmp/vsimXXXXXX";
  // mkdtemp fills in the XXXXXX in place; if it fails, the path falls back to "/tmp".
  const char* p = ::mkdtemp(tmpl);
  FPath = p ? p : "/tmp";
}

TTempDir::~TTempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(FPath, ec);
}

TSimHarness::TSimHarness(int count, TOverrides overrides, const std::string& configText, int first,
                         const std::string& dir) {
  // Without a given folder, the harness owns a temporary one that goes away with it; a given
  // folder is left in place.
  if (dir.empty()) {
    FOwnDir = std::make_unique<TTempDir>();
    FDir = FOwnDir->Path();
  } else {
    FDir = dir;
  }
  TSimOptions o;
  o.Dir = FDir;
  o.Count = count;
  o.First = first;
  o.Overrides = std::move(overrides);
  if (!configText.empty()) {
    o.ConfigFile = FDir + "/sim.ini";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // TSimulator is built from the options.
    std::ofstream(o.ConfigFile) << configText;
  }
  FSim = std::make_unique<TSimulator>(o);
  std::string error;
  // Throwing here happens before the run thread exists, so nothing is left to join.
  if (!FSim->Start(error)) throw std::runtime_error("simulator did not start: " + error);
  FThread = std::thread([this] { FSim->Run(); });
}

TSimHarness::~TSimHarness() { Stop(); }

void TSimHarness::Stop() {
  // Because of this check, Stop after an earlier Stop does nothing, and neither does the
  // destructor that follows it. The thread is joined before Shutdown, so Run has returned first.
  if (!FThread.joinable()) return;
  FSim->RequestStop();
  FThread.join();
  FSim->Shutdown();
}

bool TSimHarness::WaitRunning(int com, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls the control "status" reply every 10 ms for the word " running ", spaces included.
    if (Control("status " + std::to_string(com)).find(" running ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string TSimHarness::ReadLog(int com) const {
  std::ifstream in(FDir + "/COM" + std::to_string(com) + ".log");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TStationSide::TStationSide(const std::string& pattern, int com) : FPort(pattern) { FPort.Open(com, 38400); }

void TStationSide::Send(const std::string& body) {
  const std::string framed = FrameSentence(body);
  FPort.Write(framed.data(), framed.size());
}

void TStationSide::SendRaw(const std::string& bytes) { FPort.Write(bytes.data(), bytes.size()); }

// A partial line stays in FCarry between reads, so a line split across reads is joined. Every line
// taken from one read shares that read's timestamp. All lines in the chunk are still passed to
// `done` after it first holds, which is why callers return true again for later lines.
std::vector<TLine> TStationSide::ReadUntil(const std::function<bool(const TLine&)>& done, int ms) {
  std::vector<TLine> lines;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char buf[TSerialPort::kReadMax];
  while (std::chrono::steady_clock::now() < deadline) {
    const std::size_t n = FPort.Read(buf, sizeof buf);
    if (n == 0) continue;
    FChunks.emplace_back(buf, n);
    FCarry.append(buf, n);
    const auto now = std::chrono::steady_clock::now();
    bool finished = false;
    std::size_t nl;
    while ((nl = FCarry.find('\n')) != std::string::npos) {
      std::string text = FCarry.substr(0, nl);
      FCarry.erase(0, nl + 1);
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.empty()) continue;
      lines.push_back({text, now});
      if (done && done(lines.back())) finished = true;
    }
    if (finished) break;
  }
  return lines;
}

std::vector<TLine> TStationSide::ReadFor(int ms) { return ReadUntil(nullptr, ms); }

TLine TStationSide::Expect(const std::string& prefix, int ms) {
  const std::string want = "$" + prefix;
  TLine found;
  ReadUntil(
      [&](const TLine& l) {
        // Only the first matching line is kept; if none comes before the deadline, the line
        // returned has empty text.
        if (found.Text.empty() && l.Text.rfind(want, 0) == 0) found = l;
        return !found.Text.empty();
      },
      ms);
  return found;
}

void TStationSide::Purge() {
  // The carry is cleared as well, so a stale partial line cannot be glued onto the next reply.
  FPort.Purge(PurgeAll);
  FCarry.clear();
  FChunks.clear();
}

std::vector<std::string> TStationSide::TakeChunks() { return std::exchange(FChunks, {}); }

// The empty guard lets callers pass a failed Expect's empty text straight in.
std::string BodyOf(const std::string& line) {
  if (line.empty()) return line;
  const std::size_t star = line.find('*');
  return line.substr(1, star == std::string::npos ? std::string::npos : star - 1);
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  const char* p = line.c_str();
  while (p) {
    char field[128];
    NextField(p, field, sizeof field);
    out.emplace_back(field);
    const char* comma = std::strchr(p, ',');
    const char* star = std::strchr(p, '*');
    // Stops when no comma is left or when the '*' comes before the next comma, so the checksum
    // never becomes a field. Each field passes through a 128-byte buffer.
    if (!comma || (star && star < comma)) break;
    p = comma + 1;
  }
  return out;
}

}  // namespace veltora::sim::test
