// Test support: a simulator running in a background thread on a temporary
// folder, and the station's side of one module's line (the project's own
// serial port and codec) collecting whole lines.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/serial_port_linux.h"
#include "sim/simulator.h"

namespace veltora::sim::test {

using TOverrides = std::vector<std::pair<std::string, std::string>>;

// Settings that make a module quick enough for unit tests.
TOverrides FastModule();

class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

class TSimHarness {
 public:
  TSimHarness(int count, TOverrides overrides, const std::string& configText = "", int first = 1,
              const std::string& dir = "");
  ~TSimHarness();
  TSimulator& Sim() { return *FSim; }
  const std::string& Dir() const { return FDir; }
  std::string Pattern() const { return FDir + "/COM{n}"; }
  std::string Control(const std::string& line) { return FSim->Execute(line); }
  std::string ReadLog(int com) const;
  // Until the module has printed its start-up message (a station opening
  // the port after that point would purge it, so tests wait here instead).
  bool WaitRunning(int com, int ms = 3000);
  void Stop();

 private:
  std::unique_ptr<TTempDir> FOwnDir;
  std::string FDir;
  std::unique_ptr<TSimulator> FSim;
  std::thread FThread;
};

struct TLine {
  std::string Text;  // without CR LF
  std::chrono::steady_clock::time_point At;
};

// The station's end of one line.
class TStationSide {
 public:
  TStationSide(const std::string& pattern, int com);
  bool IsOpen() const { return FPort.IsOpen(); }
  void Send(const std::string& body);  // framed with the project's codec
  void SendRaw(const std::string& bytes);
  // Reads until `done` holds for a collected line or `ms` pass; returns
  // every line collected meanwhile (also kept in Lines()).
  std::vector<TLine> ReadUntil(const std::function<bool(const TLine&)>& done, int ms);
  std::vector<TLine> ReadFor(int ms);
  // Waits for a line beginning with "$" + prefix; empty text when none came.
  TLine Expect(const std::string& prefix, int ms);
  void Purge();
  // Every read() result since the last call, for split and burst checks.
  std::vector<std::string> TakeChunks();
  TSerialPort& Port() { return FPort; }

 private:
  TSerialPort FPort;
  std::string FCarry;
  std::vector<std::string> FChunks;
};

std::string BodyOf(const std::string& line);  // between "$" and "*"
std::vector<std::string> Fields(const std::string& line);  // by the codec's NextField

}  // namespace veltora::sim::test
