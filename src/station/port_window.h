// What the engine sees of a port window. The Qt port window, the headless
// front end and the test fakes implement it.
//
// Thread-safety: every method is called in the window thread only (workers
// reach it through IWindowBridge::Synchronize).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltora {

enum class TVerdictPicture { None, Pass, Fail };

struct TCnrBar {
  int X;               // 1-based position
  int Height;          // dB-Hz
  std::string Label;   // satellite number
  std::uint32_t Color; // 0xBBGGRR like the rest of the station (blue 0xFF0000)
};

// One sample of the signal curves: one point of each curve at X.
struct TCurvePoint {
  int X = 0;
  int Doppler = 0;  // "Doppler" (left axis)
  int Diff = 0;     // "Diff_Doppler": the Doppler step from the previous sample
  int Snr = 0;      // "SNR"
  int Phase = 0;    // "Phase": drawn only when above 0
};

inline constexpr std::uint32_t kColorRed = 0x0000FF;
inline constexpr std::uint32_t kColorBlue = 0xFF0000;
inline constexpr std::uint32_t kColorYellow = 0x00FFFF;

class IPortWindow {
 public:
  virtual ~IPortWindow() = default;

  virtual int PortNumber() const = 0;            // FPortNumber; 0 before Connect

  // MemoShow
  virtual void AppendLog(const std::string& line) = 0;
  virtual void ClearLog() = 0;

  // Caption ("COM 3 Ready", plus one "     Fail(code)" per failed run)
  virtual std::string Caption() const = 0;
  virtual void SetCaption(const std::string& caption) = 0;

  // Labels and edits of the group box
  virtual void SetBtMacLabel(const std::string& text) = 0;     // LabelBTMac
  virtual void SetVersionLabel(const std::string& text) = 0;   // KVZVersion
  virtual std::string SerialNoLabel() const = 0;               // LabelSerialNo
  virtual void SetSerialNoLabel(const std::string& text) = 0;
  virtual std::string SocketText() const = 0;                  // LabeledEditSocket
  virtual std::string InfixText() const = 0;                   // Edit_SerialNo_Infix
  virtual void SetRunEditsEnabled(bool enabled) = 0;           // socket and infix edits
  // A serial number was allocated for this window's unit; `nextDigits` are
  // the counter's digits now (the new SerialNo_Infix; empty when the line
  // database handed it out). The console shows them in every infix entry,
  // so a number already handed out is never typed in again, and moves on
  // to the next port window as Enter does. The default does nothing.
  virtual void SerialNoAllocated(const std::string& nextDigits) { (void)nextDigits; }

  // Verdict picture (ImgResult)
  virtual void SetVerdictPicture(TVerdictPicture picture) = 0;

  // CGauge1: fore colour 0xBBGGRR, position 0..100
  virtual void SetGauge(std::uint32_t color, int pos) = 0;
  virtual void SetGaugePos(int pos) = 0;

  // ChartCNR: replaces every bar (empty clears it)
  virtual void SetCnrBars(const std::vector<TCnrBar>& bars) = 0;
  // ResetCurves: clears ChartDoppler's series, hides it and ChartHistogram
  virtual void ResetCurves() = 0;
  // ChartDoppler and ChartHistogram: shows both, adds the point to the four
  // curves and replaces the histogram's bars. A window may draw them later
  // and coalesced; the default draws nothing (the log lines carry the
  // numbers).
  virtual void AddCurveSample(const TCurvePoint& point, const std::vector<TCnrBar>& histogram) {
    (void)point;
    (void)histogram;
  }
};

// The main window's side of a run: LockMainWindow / UnlockMainWindow.
// Window thread only.
class IMainControls {
 public:
  virtual ~IMainControls() = default;
  virtual void SetRunControlsEnabled(bool enabled) = 0;
};

}  // namespace veltora
