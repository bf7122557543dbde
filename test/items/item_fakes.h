// Fakes for driving items, replies and the end-of-run report without a
// thread, a serial line or a window: a port that records what was written
// and purged, a window that records its log and labels, and a fixture that
// owns a station with a hand-driven clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "station/port_window.h"
#include "station/station_context.h"
#include "station/station_record.h"
#include "link/codec.h"
#include "items/reply_handler.h"
#include "link/serial_port.h"

namespace veltora::testing {

struct FakePortLog {
  std::string Written;
  std::vector<unsigned> Purges;
};

class FakePort : public IComPort {
 public:
  explicit FakePort(std::shared_ptr<FakePortLog> log) : FLog(std::move(log)) {}
  bool Open(int, int) override { return FOpen = true; }
  bool IsOpen() const override { return FOpen; }
  std::size_t Read(char*, std::size_t) override { return 0; }
  bool Write(const char* data, std::size_t len) override {
    FLog->Written.append(data, len);
    return true;
  }
  void Purge(unsigned flags) override { FLog->Purges.push_back(flags); }
  void Close() override { FOpen = false; }

 private:
  std::shared_ptr<FakePortLog> FLog;
  bool FOpen = true;
};

class FakeWindow : public IPortWindow {
 public:
  int Port = 3;
  std::vector<std::string> Log;
  std::string CaptionText = "COM 3 Ready";
  std::string VersionLabel;
  std::string SerialNo;
  std::string Socket;
  TVerdictPicture Picture = TVerdictPicture::None;

  int PortNumber() const override { return Port; }
  void AppendLog(const std::string& line) override { Log.push_back(line); }
  void ClearLog() override { Log.clear(); }
  std::string Caption() const override { return CaptionText; }
  void SetCaption(const std::string& c) override { CaptionText = c; }
  void SetBtMacLabel(const std::string&) override {}
  void SetVersionLabel(const std::string& t) override { VersionLabel = t; }
  std::string SerialNoLabel() const override { return SerialNo; }
  void SetSerialNoLabel(const std::string& t) override { SerialNo = t; }
  std::string SocketText() const override { return Socket; }
  std::string InfixText() const override { return {}; }
  void SetRunEditsEnabled(bool) override {}
  void SetVerdictPicture(TVerdictPicture p) override { Picture = p; }
  void SetGauge(std::uint32_t, int) override {}
  void SetGaugePos(int) override {}
  void SetCnrBars(const std::vector<TCnrBar>&) override {}
  void ResetCurves() override {}
};

// A station with one worker record on a fake port. Sync runs inline (no
// bridge), the pauses of the items return at once, and the seconds clock
// moves only when the test sets it.
class ItemFixture : public ::testing::Test {
 protected:
  ItemFixture() {
    Station.MakePort = [log = Port] { return std::make_unique<FakePort>(log); };
    Station.SleepPercent = 0;  // every SleepMs returns at once
    Station.SecondsClock.Set(0);
    W = std::make_unique<TStationRecord>(Station, Window);
    W->ResetForRun();
  }

  void SetClock(std::int32_t s) { Station.SecondsClock.Set(s); }
  void Configure(const std::function<void(TestSettings&)>& change) {
    Station.Settings.Update(change);
  }
  // Feeds one line (checksum added) to the reply handler.
  void Reply(const std::string& bodyWithDollar) {
    const std::string line = Framed(bodyWithDollar);
    HandleReply(*W, line.c_str(), line.size());
  }
  static std::string Framed(const std::string& bodyWithDollar) {
    return bodyWithDollar + "*" + SentenceChecksum(bodyWithDollar);
  }
  std::string TakeWritten() {
    std::string s = Port->Written;
    Port->Written.clear();
    return s;
  }

  TStationContext Station;
  FakeWindow Window;
  std::shared_ptr<FakePortLog> Port = std::make_shared<FakePortLog>();
  std::unique_ptr<TStationRecord> W;
};

}  // namespace veltora::testing
