// A worker on a fake port and a fake window, run on the test's own thread
// (no bridge: window operations run inline), with a hand-driven clock.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/flash_thread.h"
#include "station/station_context.h"
#include "engine_fakes.h"
#include "link/codec.h"

namespace veltora::testing {

// Body of every framed write ("PKVZ809" for "$PKVZ809*xx\r\n").
inline std::vector<std::string> Bodies(const std::vector<std::string>& writes) {
  std::vector<std::string> out;
  for (const std::string& w : writes) {
    const auto star = w.find('*');
    // Skips the leading '$' and stops before the '*'; a write with no '*' keeps everything after
    // the '$', line end included.
    out.push_back(w.substr(1, star == std::string::npos ? std::string::npos : star - 1));
  }
  return out;
}

inline std::string Framed(const std::string& body) { return FrameSentence(body); }

class TTempDir {
 public:
  TTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "veltora-engine-XXXXXX").string();
    // mkdtemp rewrites the six X's in place in the buffer, which std::string::data() exposes as
    // writable.
    FPath = mkdtemp(tmpl.data());
  }
  ~TTempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(FPath, ec);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

class RunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // One shared state for every port the worker makes, so opens, reads and writes from repeated
    // opens and runs collect where the test can see them.
    Port = std::make_shared<TFakeComPort::TShared>();
    Ctx.MakePort = [this] { return std::make_unique<TFakeComPort>(Port); };
    Ctx.MainControls = &Controls;
    Ctx.ProgramDir = Dir.Path();
    Ctx.SleepPercent = 0;
    Ctx.SecondsClock.Set(0);
    Ctx.WallClock = [] { return std::int64_t{1700000000}; };
    // Every dispatched item is recorded before the test's own OnProcedure sees it; with none set,
    // dispatch is only recorded.
    Hooks.Procedure = [this](TStationRecord& w, ItemMask item) {
      Dispatched.push_back(item);
      if (OnProcedure) OnProcedure(w, item);
    };
  }

  void SetMask(ItemMask mask) {
    Ctx.Settings.Update([mask](TestSettings& s) { s.Enable_Test = static_cast<std::int32_t>(mask); });
  }

  std::unique_ptr<TFlashThread> MakeWorker() { return std::make_unique<TFlashThread>(Ctx, Window, Hooks); }

  // One run, steps 1 to 16, on this thread.
  std::unique_ptr<TFlashThread> RunOnce() {
    auto w = MakeWorker();
    // The worker is returned so tests can read its result fields after the run.
    w->RunOnce();
    return w;
  }

  std::vector<std::string> Sent() { return Bodies(Port->WritesCopy()); }
  void Tick(int seconds = 1) { Ctx.SecondsClock.Advance(seconds); }

  // Declared first, so it is destroyed last, after the context whose ProgramDir names it.
  TTempDir Dir;
  std::shared_ptr<TFakeComPort::TShared> Port;
  TStationContext Ctx;
  TFakePortWindow Window{3};
  TFakeMainControls Controls;
  TWorkerHooks Hooks;
  std::vector<ItemMask> Dispatched;
  std::function<void(TStationRecord&, ItemMask)> OnProcedure;
};

}  // namespace veltora::testing
