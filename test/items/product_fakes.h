// A worker record on a fake port for the product-data items: the window
// keeps its BT MAC and serial-number labels, the port lets a test look at
// the station folder at the moment a command goes out, pauses take no time
// and are not cut short, and Veltora.ini lives in a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../config/temp_dir.h"
#include "config/ini_file.h"
#include "config/settings_io.h"
#include "item_fakes.h"
#include "link/codec.h"

namespace veltora::testing {

class LabelWindow : public FakeWindow {
 public:
  std::vector<std::string> BtMacLabels;
  void SetBtMacLabel(const std::string& t) override { BtMacLabels.push_back(t); }
};

struct RecordingPortLog {
  std::vector<std::string> Writes;  // one framed sentence per write
  std::vector<unsigned> Purges;
  std::function<void(const std::string&)> OnWrite;
};

class RecordingPort : public IComPort {
 public:
  explicit RecordingPort(std::shared_ptr<RecordingPortLog> log) : FLog(std::move(log)) {}
  bool Open(int, int) override { return FOpen = true; }
  bool IsOpen() const override { return FOpen; }
  std::size_t Read(char*, std::size_t) override { return 0; }
  bool Write(const char* data, std::size_t len) override {
    FLog->Writes.emplace_back(data, len);
    if (FLog->OnWrite) FLog->OnWrite(FLog->Writes.back());
    return true;
  }
  void Purge(unsigned flags) override { FLog->Purges.push_back(flags); }
  void Close() override { FOpen = false; }

 private:
  std::shared_ptr<RecordingPortLog> FLog;
  bool FOpen = true;
};

class ProductFixture : public ::testing::Test {
 protected:
  ProductFixture() {
    setenv("TZ", "UTC", 1);
    tzset();
    Station.ProgramDir = Dir.Dir() + "/";
    Station.SleepPercent = 0;
    Station.ModuleRunMode = 0;
    Station.MakePort = [log = Port] { return std::make_unique<RecordingPort>(log); };
    W = std::make_unique<TStationRecord>(Station, Window);
    W->ResetForRun();
  }

  void SetClock(std::int32_t s) { Station.SecondsClock.Set(s); }
  void Configure(const std::function<void(TestSettings&)>& change) { Station.Settings.Update(change); }
  void Reply(const std::string& bodyWithDollar) {
    const std::string line = bodyWithDollar + "*" + SentenceChecksum(bodyWithDollar);
    HandleReply(*W, line.c_str(), line.size());
  }
  // Bodies of the sentences written since the last call.
  std::vector<std::string> TakeSent() {
    std::vector<std::string> out;
    for (const std::string& w : Port->Writes) {
      EXPECT_EQ(w, FrameSentence(w.substr(1, w.find('*') - 1))) << "badly framed";
      out.push_back(w.substr(1, w.find('*') - 1));
    }
    Port->Writes.clear();
    return out;
  }
  std::string Ini() const { return ProgramSettingsPath(Station.ProgramDir); }
  std::string IniValue(const std::string& key) const {
    TIniFile ini;
    ini.LoadFile(Ini());
    return ini.ReadString("Extra", key, "(missing)");
  }

  TTempDir Dir;
  TStationContext Station;
  LabelWindow Window;
  std::shared_ptr<RecordingPortLog> Port = std::make_shared<RecordingPortLog>();
  std::unique_ptr<TStationRecord> W;
};

}  // namespace veltora::testing
