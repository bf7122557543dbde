// A port window that records gauge colours, positions and log lines, and a
// station record to run the download item on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/download.h"
#include "station/station_record.h"

namespace veltora::dl::test {

class TGaugeWindow final : public IPortWindow {
 public:
  explicit TGaugeWindow(int number) : FNumber(number) {}
  int PortNumber() const override { return FNumber; }
  void AppendLog(const std::string& line) override { Log.push_back(line); }
  void ClearLog() override { Log.clear(); }
  std::string Caption() const override { return {}; }
  void SetCaption(const std::string&) override {}
  void SetBtMacLabel(const std::string&) override {}
  void SetVersionLabel(const std::string&) override {}
  std::string SerialNoLabel() const override { return {}; }
  void SetSerialNoLabel(const std::string&) override {}
  std::string SocketText() const override { return {}; }
  std::string InfixText() const override { return {}; }
  void SetRunEditsEnabled(bool) override {}
  void SetVerdictPicture(TVerdictPicture) override {}
  void SetGauge(std::uint32_t color, int pos) override {
    Gauge.push_back((color == kColorRed ? "red:" : color == kColorBlue ? "blue:" : "other:") + std::to_string(pos));
  }
  void SetGaugePos(int pos) override { Gauge.push_back(std::to_string(pos)); }
  void SetCnrBars(const std::vector<TCnrBar>&) override {}
  void ResetCurves() override {}

  std::vector<std::string> Log;
  std::vector<std::string> Gauge;

 private:
  int FNumber;
};

// One worker's record on its own window; Sync runs inline (no bridge).
struct TItemRig {
  explicit TItemRig(TStationContext& station, int com, ItemMask mask = itDownload | itVersion)
      : Window(com), W(station, Window) {
    W.FItemMask = mask;
  }
  TGaugeWindow Window;
  TStationRecord W;
};

}  // namespace veltora::dl::test
