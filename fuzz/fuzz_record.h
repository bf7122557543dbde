// A station record for the fuzz targets: a window and a port that only
// swallow what they get, and a state (pending items, run mode, item steps,
// clock, stopped or not) taken from the first bytes of the input, so the
// handlers are exercised in every state a run can be in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "product/item_mask.h"
#include "station/port_window.h"
#include "station/station_context.h"
#include "station/station_record.h"
#include "link/serial_port.h"

namespace veltora::fuzz {

struct TNullWindow final : IPortWindow {
  int PortNumber() const override { return 1; }
  void AppendLog(const std::string&) override {}
  void ClearLog() override {}
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  void SetBtMacLabel(const std::string&) override {}
  void SetVersionLabel(const std::string&) override {}
  std::string SerialNoLabel() const override { return "SN0001"; }
  void SetSerialNoLabel(const std::string&) override {}
  std::string SocketText() const override { return "1"; }
  std::string InfixText() const override { return "0001"; }
  void SetRunEditsEnabled(bool) override {}
  void SetVerdictPicture(TVerdictPicture) override {}
  void SetGauge(std::uint32_t, int) override {}
  void SetGaugePos(int) override {}
  void SetCnrBars(const std::vector<TCnrBar>&) override {}
  void ResetCurves() override {}
};

struct TNullPort final : IComPort {
  bool Open(int, int) override { return true; }
  bool IsOpen() const override { return true; }
  std::size_t Read(char*, std::size_t) override { return 0; }
  bool Write(const char*, std::size_t) override { return true; }
  void Purge(unsigned) override {}
  void Close() override {}
};

// Bytes taken from the front of the input to set the record's state.
inline constexpr std::size_t kStateBytes = 8;

struct TFuzzStation {
  TStationContext Station;  // no bridge: window calls run inline
  TNullWindow Window;
  std::unique_ptr<TStationRecord> Record;

  // A fresh record in the state the bytes name (at least kStateBytes).
  TStationRecord& Fresh(const std::uint8_t* s) {
    Record = std::make_unique<TStationRecord>(Station, Window);
    TStationRecord& w = *Record;
    w.FPort = std::make_unique<TNullPort>();
    w.ResetForRun();
    w.FItemMask = static_cast<ItemMask>(s[0] | s[1] << 8 | s[2] << 16) & 0xFFFFFF;
    Station.ModuleRunMode = (s[3] & 1) ? 1 : 0;
    w.FStep = s[3] >> 1 & 0x3;
    w.FStage = s[3] >> 3 & 0x3;
    w.FAwaiting = s[3] >> 5 & 1;
    w.FResendable = s[3] >> 6 & 1;
    w.FLoggerStep = s[4] & 0x7;
    w.FNameStep = s[4] >> 3 & 0x3;
    w.FCnrCount = s[5] % 20;
    w.FTcxoCount = s[5] / 20 % 12;
    Station.SecondsClock.Set(s[6]);
    w.FItemStart = s[6] - (s[7] & 0x3F);
    w.FSentAt = w.FItemStart;
    // A stopped run: verdicts change nothing and every pause returns at
    // once. Most inputs run unstopped (pauses then last, so they are rare).
    if (s[7] & 0x40) w.RequestRunStop(false);
    // A cold start that passes with the hot start pending waits 30 s before
    // the restart: a prescribed pause, not a hang. Unstopped records leave
    // the hot start out so every input runs in microseconds.
    else w.FItemMask.fetch_and(~ItemMask{itHotStart});
    return w;
  }
};

}  // namespace veltora::fuzz
