// A station record for the standard-sentence parsers: a window that keeps
// every bar list it is given, a bridge that counts the hand-offs to the
// window thread, and hooks that record their calls and can ask the parser
// to stop at a chosen satellite.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "station/station_record.h"
#include "items/item_fakes.h"
#include "link/codec.h"
#include "items/standard_sentences.h"
#include "platform/window_bridge.h"

namespace veltora::testing {

class BarsWindow : public FakeWindow {
 public:
  std::vector<std::vector<TCnrBar>> Draws;
  void SetCnrBars(const std::vector<TCnrBar>& bars) override { Draws.push_back(bars); }
};

// Runs each operation at once on the caller's thread, like the window thread
// would while the worker waits, and counts them.
class CountingBridge : public IWindowBridge {
 public:
  int Calls = 0;
  void Synchronize(const std::function<void()>& fn) override {
    ++Calls;
    fn();
  }
  bool InWindowThread() const override { return true; }
};

// Hook calls as text ("A5:40" acquisition, "C5:40" CNR sample, "F" fix).
struct HookLog {
  std::string Calls;
  int StopAcquisitionAt = -1;  // satellite number that makes the hook say stop
  int StopCnrSampleAt = -1;
  int Fixes = 0;
};

// One log at a time: the hooks are plain function pointers.
inline HookLog* gHookLog = nullptr;

inline void AddCall(const char* tag, int id, int cnr) {
  if (!gHookLog->Calls.empty()) gHookLog->Calls += ' ';
  gHookLog->Calls += tag + std::to_string(id) + ":" + std::to_string(cnr);
}

inline const TParserHooks kRecordingHooks{
    [](TStationRecord&, int id, int cnr) {
      AddCall("A", id, cnr);
      return id == gHookLog->StopAcquisitionAt;
    },
    [](TStationRecord&, int id, int cnr) {
      AddCall("C", id, cnr);
      return id == gHookLog->StopCnrSampleAt;
    },
    [](TStationRecord&) { ++gHookLog->Fixes; },
};

// "$GPGSV,..." without checksum → the line as the module sends it.
inline std::string Framed(const std::string& bodyWithDollar) {
  return bodyWithDollar + "*" + SentenceChecksum(bodyWithDollar);
}

class ParserFixture : public ::testing::Test {
 protected:
  ParserFixture() {
    Station.Bridge = &Bridge;
    W = std::make_unique<TStationRecord>(Station, Window);
    W->ResetForRun();
    gHookLog = &Hooks;
  }
  ~ParserFixture() override { gHookLog = nullptr; }

  TStationContext Station;
  CountingBridge Bridge;
  BarsWindow Window;
  HookLog Hooks;
  std::unique_ptr<TStationRecord> W;
};

// A table as text: "id:cnr" per slot, "-" for an empty slot, trailing empty
// slots left off, so a failing row shows the whole table at a glance.
inline std::string TableText(const std::array<SatEntry, 14>& t) {
  std::size_t used = t.size();
  while (used > 0 && t[used - 1].Id == 0 && t[used - 1].Cnr == 0) --used;
  std::string s;
  for (std::size_t i = 0; i < used; ++i) {
    if (i) s += ' ';
    if (t[i].Id == 0 && t[i].Cnr == 0)
      s += '-';
    else
      s += std::to_string(t[i].Id) + ":" + std::to_string(t[i].Cnr);
  }
  return s;
}

inline std::string BarsText(const std::vector<TCnrBar>& bars) {
  std::string s;
  for (const auto& b : bars) {
    if (!s.empty()) s += ' ';
    s += std::to_string(b.X) + "=" + b.Label + ":" + std::to_string(b.Height) +
         (b.Color == kColorBlue ? "b" : b.Color == kColorYellow ? "y" : "?");
  }
  return s;
}

}  // namespace veltora::testing
