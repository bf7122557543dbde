#include "items/signal_tests.h"

#include <cmath>
#include <string>

#include "station/station_record.h"
#include "items/item_procedures.h"
#include "items/receiver_hooks.h"
#include "items/receiver_support.h"
#include "items/reply_seams.h"

namespace veltora {
namespace {

// Only RMC and GSV, every fix: what the measurements read.
constexpr const char* kRmcGsvOnly = "PKVZ314,0,1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0,0";

std::string TimeoutText(std::int32_t seconds) { return "Timeout(" + std::to_string(seconds) + ")"; }

bool TimedOut(const TStationRecord& w, std::int32_t seconds) {
  return static_cast<std::int64_t>(w.Now()) >= static_cast<std::int64_t>(w.FItemStart) + seconds;
}

void Header(TStationRecord& w) {
  RunVerdict(w, [&w] { ReportHeader(w); });
}

std::string Sv(const TestSettings& s) { return std::to_string(static_cast<int>(s.SVid)); }

}  // namespace

// --- acquisition ---------------------------------------------------------

void TestAcquisition(TStationRecord& w) {
  const auto s = w.Settings();
  w.FResendable = 0;
  if (!w.ModuleRun()) {
    if (w.FAwaiting == 0 && w.FStep == 0) {
      // Factory restart; the start-up message moves FStep to 2.
      w.FStep = 1;
      Header(w);
      w.SendCommand("PKVZ104");
      if (!Pause(w, 100)) return;
      w.FAwaiting = 1;
    }
    if (w.FAwaiting == 0 && w.FStep == 2) {
      w.SendCommand("PKVZ220,1000");
      if (!Pause(w, 100)) return;
      w.SendCommand(kRmcGsvOnly);
      if (!Pause(w, 100)) return;
      w.SendCommand("PKVZ805," + Sv(*s));
      w.FSentAt = w.Now();
      // Nothing the module said before it was told its satellite may count.
      if (w.FPort) w.FPort->Purge(PurgeRx);
      w.FLines.Clear();
      w.FAwaiting = 1;
    }
  }
  if (TimedOut(w, s->AcqTime_Timeout)) {
    RunItemTimeout(w, itAcquisition, [&] {
      w.FResults.AcqTime.Tested = true;
      w.FResults.AcqTime.Text = TimeoutText(s->AcqTime_Timeout);
      w.FFailCode = s->AcqTime_FailCode;
    });
  }
}

bool CheckAcquisition(TStationRecord& w, int id, int cnr) {
  const auto s = w.Settings();
  const std::int64_t now = w.Now();
  const std::int64_t start = w.FItemStart;
  // The acquisition item must be the first pending of the three lowest
  // bits, and the first full second after its start does not count.
  if ((w.FItemMask.load() & 0x7) != itAcquisition) return false;
  if (!(now > start + 1 && now < start + s->AcqTime_Timeout)) return false;
  if (cnr <= 0 || id != static_cast<int>(s->SVid)) return false;
  // In module-run the module's own report decides; the slot is only held back.
  if (!w.ModuleRun()) RunItemVerdict(w, itAcquisition, [&] { ReportAcquisition(w, *s); });
  return true;
}

void OnModuleAcquisition(TStationRecord& w, const char*, std::size_t) {
  const auto s = w.Settings();
  RunItemVerdict(w, itAcquisition, [&] { ReportAcquisition(w, *s); }, kModuleReportPurge);
}

void ReportAcquisition(TStationRecord& w, const TestSettings& s) {
  w.FStep = 0;
  w.FResults.AcqTime.Tested = true;
  w.FResults.AcqTime.Text = std::to_string(w.Now() - w.FItemStart);
  w.FPortWindow->AppendLog("     Pass!!   Acq SV(" + Sv(s) + ") in " + w.FResults.AcqTime.Text +
                           " sec(s).");
  w.ClearItem(itAcquisition);
  w.FItemStart = w.Now();
  w.FAwaiting = 0;
  w.FResult = 1;
}

// --- bit sync ------------------------------------------------------------

void TestBitSync(TStationRecord& w) {
  const auto s = w.Settings();
  w.FResendable = 0;
  if (!w.ModuleRun()) {
    w.FResendable = 1;
    if (w.FStage == 0) {
      w.FStage = 1;
      Header(w);
      w.SendCommand(kRmcGsvOnly);
      if (!Pause(w, 100)) return;
      w.SendCommand("PKVZ220,1000");
      if (!Pause(w, 100)) return;
    }
    // Asked again after every reply without bit sync, and by the re-send rule.
    if (w.FAwaiting == 0) {
      w.SendCommand("PKVZ481," + Sv(*s));
      w.FSentAt = w.Now();
      w.FAwaiting = 1;
    }
  }
  if (TimedOut(w, s->BitSync_Timeout)) {
    RunItemTimeout(w, itBitSync, [&] {
      w.FResults.BitSync.Tested = true;
      w.FResults.BitSync.Text = TimeoutText(s->BitSync_Timeout);
      w.FFailCode = s->BitSync_FailCode;
    });
  }
}

void OnBitSyncCountReply(TStationRecord& w, const char* line, std::size_t len) {
  std::int32_t count = 0;
  if (!IntField(line, len, 1, count) || count < 1) return;
  RunItemVerdict(w, itBitSync, [&] { ReportBitSync(w); });
}

void OnModuleBitSync(TStationRecord& w, const char*, std::size_t) {
  RunItemVerdict(w, itBitSync, [&] { ReportBitSync(w); }, kModuleReportPurge);
}

void ReportBitSync(TStationRecord& w) {
  w.FResults.BitSync.Tested = true;
  w.FResults.BitSync.Text = std::to_string(w.Now() - w.FItemStart);
  w.FPortWindow->AppendLog("     Pass!!   Bit Sync in " + w.FResults.BitSync.Text + " sec(s).");
  w.ClearItem(itBitSync);
  w.FItemStart = w.Now();
  w.FAwaiting = 0;
  w.FStage = 0;
  w.FResult = 1;
}

// --- signal quality --------------------------------------------------------
//
// FStage: 0 nothing sent, 1 output configured and CNR samples coming in,
// 2 four samples taken, 3 oscillator queries, 4 oscillator passed and the
// phase query due, 255 phase reported.

void TestSignal(TStationRecord& w) {
  const auto s = w.Settings();
  w.FResendable = 0;
  if (!w.ModuleRun()) {
    w.FResendable = 1;
    if (w.FAwaiting == 0 && w.FStage == 0) {
      Header(w);
      w.SendCommand(kRmcGsvOnly);
      if (!Pause(w, 100)) return;
      w.SendCommand("PKVZ220,1000");
      w.FStage = 1;
    }
    if (w.FAwaiting == 0 && w.FStage == 2) {
      w.SendCommand("PKVZ801," + Sv(*s) + ",400");
      w.FStage = 3;
    }
    if (w.FAwaiting == 0 && w.FStage == 3) {
      w.SendCommand("PKVZ480," + Sv(*s));
      w.FSentAt = w.Now();
      w.FAwaiting = 1;
    }
    if (w.FAwaiting == 0 && w.FStage == 4) {
      w.SendCommand("PKVZ651");
      w.FSentAt = w.Now();
      w.FAwaiting = 1;
    }
  }
  // Strictly greater: the signal item has one second more than the others.
  if (static_cast<std::int64_t>(w.Now()) > static_cast<std::int64_t>(w.FItemStart) + s->Signal_Timeout) {
    RunItemTimeout(w, itSignal, [&] {
      // Every sub-result still missing shows the timeout; the code is that
      // of the last one missing in the order phase, oscillator, CNR, and
      // stays the run's earlier code when none is missing.
      const std::string text = TimeoutText(s->Signal_Timeout);
      TestResults& r = w.FResults;
      if (!r.PhaseError.Tested) {
        r.PhaseError.Tested = true;
        r.PhaseError.Text = text;
        w.FFailCode = s->Signal_Phase_FailCode;
      }
      if (!r.Tcxo.Tested) {
        r.Tcxo.Tested = true;
        r.Tcxo.First = text;
        r.Tcxo.Second = text;
        w.FFailCode = s->Signal_TCXO_FailCode;
      }
      if (!r.Cnr.Tested) {
        r.Cnr.Tested = true;
        r.Cnr.First = text;
        r.Cnr.Second = text;
        w.FFailCode = s->Signal_CNR_FailCode;
      }
    });
  }
}

bool AddCnrSample(TStationRecord& w, int id, int cnr) {
  const auto s = w.Settings();
  if ((w.FItemMask.load() & 0x1F) != itSignal) return false;
  if (w.ModuleRun()) return false;
  if (!(static_cast<std::int64_t>(w.Now()) <
        static_cast<std::int64_t>(w.FItemStart) + s->Signal_Timeout))
    return false;
  if (id != static_cast<int>(s->SVid) || w.FCnrCount >= kCnrSamplesTaken) return false;

  w.FCnrSamples[static_cast<std::size_t>(w.FCnrCount)] = cnr;
  ++w.FCnrCount;
  if (w.FCnrCount == 4) w.FStage = 2;  // the oscillator measurement may start
  if (w.FCnrCount < kCnrSamplesTaken) return false;

  const bool pass = CnrStatistics(w, *s);
  RunItemVerdict(w, itSignal, [&] {
    w.FResults.Cnr.Tested = true;
    w.FResult = pass ? 1 : 0;
    ReportCnr(w, *s);
  });
  return true;
}

bool CnrStatistics(TStationRecord& w, const TestSettings& s) {
  constexpr int kUsed = kCnrSamplesTaken - kCnrSamplesSkipped;
  float sum = 0;
  for (int i = kCnrSamplesSkipped; i < kCnrSamplesTaken; ++i)
    sum += static_cast<float>(w.FCnrSamples[static_cast<std::size_t>(i)]);
  const float mean = sum / static_cast<float>(kUsed);
  float squares = 0;
  for (int i = kCnrSamplesSkipped; i < kCnrSamplesTaken; ++i) {
    const float d = static_cast<float>(w.FCnrSamples[static_cast<std::size_t>(i)]) - mean;
    squares += d * d;
  }
  const float deviation = std::sqrt(squares / static_cast<float>(kUsed));
  w.FResults.Cnr.First = FixedDecimals(mean, 1);
  w.FResults.Cnr.Second = FixedDecimals(deviation, 1);
  return deviation <= s.Signal_CNR_Dev && mean >= s.Signal_CNR_Threshold;
}

namespace {

// A sample or drift that is no number fails the oscillator check at once,
// with a line that says why; its cells say "Invalid", never "inf".
void RefuseTcxo(TStationRecord& w, const std::string& why) {
  const auto s = w.Settings();
  RunItemVerdict(w, itSignal, [&] {
    w.FResults.Tcxo.Tested = true;
    w.FResults.Tcxo.First = kInvalidValueText;
    w.FResults.Tcxo.Second = kInvalidValueText;
    w.FResult = 0;
    w.FFailCode = s->Signal_TCXO_FailCode;
    w.FPortWindow->AppendLog("     Fail(" + w.FFailCode + ")!!   TCXO " + why);
    w.FItemMask = 0;
  });
}

}  // namespace

void OnTcxoSampleReply(TStationRecord& w, const char* line, std::size_t len) {
  // FAwaiting is already 0, so the next query goes out on the next pass.
  if (!w.Pending(itSignal)) return;
  float v = 0;
  std::string refused;
  const TFieldNumber got = FloatField(line, len, 1, v, &refused);
  if (got == TFieldNumber::Absent || w.FTcxoCount >= kTcxoSamplesTaken) return;
  if (got == TFieldNumber::Refused) {
    RefuseTcxo(w, "sample [" + refused + "] is not a finite number");
    return;
  }
  if (w.FTcxoCount == 0) {
    w.FTcxoPrev = v;
    w.FTcxoCount = 1;
    w.FTcxoDriftSum = 0;
    return;
  }
  ++w.FTcxoCount;
  w.FTcxoDriftSum += std::fabs(v - w.FTcxoPrev);
  w.FTcxoPrev = v;
  if (w.FTcxoCount < kTcxoSamplesTaken) return;

  const auto s = w.Settings();
  // Mean absolute change between successive samples; both in ppm x 96.
  const float drift = w.FTcxoDriftSum / static_cast<float>(kTcxoSamplesTaken - 1);
  // Finite samples far apart can still add up beyond a float.
  if (!std::isfinite(drift)) {
    RefuseTcxo(w, "drift is not a finite number");
    return;
  }
  const std::string offsetText = FixedDecimals(v / 96.0f, 3);
  const std::string driftText = FixedDecimals(drift / 96.0f, 3);
  const bool pass = std::fabs(drift) <= 96.0f * s->Signal_TCXO_Drift &&
                    std::fabs(v) <= 96.0f * s->Signal_TCXO_Offset;
  RunItemVerdict(w, itSignal, [&] {
    w.FResults.Tcxo.First = offsetText;
    w.FResults.Tcxo.Second = driftText;
    if (pass) w.FStage = 4;
    w.FResult = pass ? 1 : 0;
    ReportTcxo(w, *s);
  });
}

void OnPhaseRatioReply(TStationRecord& w, const char* line, std::size_t len) {
  if (!w.Pending(itSignal)) return;
  std::int32_t r = 0;
  if (!IntField(line, len, 1, r)) return;
  const auto s = w.Settings();
  // 64 is a perfect ratio; a module that reports more is broken.
  const bool pass = static_cast<float>(r) >= 64.0f * s->Signal_Phase_Ratio && r <= 64;
  const std::string text = r > 64 ? "0.00" : FixedDecimals(static_cast<float>(r) / 64.0f, 2);
  RunItemVerdict(w, itSignal, [&] {
    w.FResults.PhaseError.Text = text;
    if (pass) w.FStage = 4;
    w.FResult = pass ? 1 : 0;
    ReportPhase(w, *s);
  });
}

void OnModuleSignalResults(TStationRecord& w, const char* line, std::size_t len) {
  if (!w.Pending(itSignal)) return;
  // f1 and f2 are not used; f3 phase ratio x 100, f4 offset ppm x 1000,
  // f5 drift x 1000, f6 CNR mean x 100, f7 CNR deviation x 100. A report
  // without all seven fields judges nothing: the item then times out.
  std::int32_t f[8] = {};
  for (int i = 3; i <= 7; ++i)
    if (!IntField(line, len, i, f[i])) return;
  const auto s = w.Settings();
  // Scaled by division in float, so a value equal to its limit as written
  // in the settings compares equal.
  const float ratio = static_cast<float>(f[3]) / 100.0f;
  const float offset = static_cast<float>(f[4]) / 1000.0f;
  const float drift = static_cast<float>(f[5]) / 1000.0f;
  const float mean = static_cast<float>(f[6]) / 100.0f;
  const float deviation = static_cast<float>(f[7]) / 100.0f;

  bool pass = ratio >= s->Signal_Phase_Ratio;
  if (!RunItemVerdict(w, itSignal, [&] {
        w.FResults.PhaseError.Text = FixedDecimals(ratio, 2);
        w.FResult = pass ? 1 : 0;
        ReportPhase(w, *s);
      }, kModuleReportPurge) ||
      !pass)
    return;

  pass = std::fabs(offset) <= s->Signal_TCXO_Offset && std::fabs(drift) <= s->Signal_TCXO_Drift;
  if (!RunItemVerdict(w, itSignal, [&] {
        w.FResults.Tcxo.First = FixedDecimals(offset, 3);
        w.FResults.Tcxo.Second = FixedDecimals(drift, 3);
        w.FResult = pass ? 1 : 0;
        ReportTcxo(w, *s);
      }, kModuleReportPurge) ||
      !pass)
    return;

  pass = mean >= s->Signal_CNR_Threshold && deviation <= s->Signal_CNR_Dev;
  RunItemVerdict(w, itSignal, [&] {
    w.FResults.Cnr.First = FixedDecimals(mean, 1);
    w.FResults.Cnr.Second = FixedDecimals(deviation, 1);
    w.FResults.Cnr.Tested = true;
    w.FResult = pass ? 1 : 0;
    ReportCnr(w, *s);
  }, kModuleReportPurge);
}

namespace {

// The item ends with the last of its three results to pass, whichever that
// is: a phase reply that comes after the fifteenth CNR sample is as good as
// an early one.
void CompleteSignalWhenAllPassed(TStationRecord& w) {
  const TestResults& r = w.FResults;
  if (!(r.Cnr.Tested && r.Tcxo.Tested && r.PhaseError.Tested)) return;
  w.ClearItem(itSignal);
  w.FItemStart = w.Now();
  w.FAwaiting = 0;
  w.FStage = 0;
}

}  // namespace

void ReportPhase(TStationRecord& w, const TestSettings& s) {
  w.FStage = 255;
  w.FResults.PhaseError.Tested = true;
  if (w.FResult == 1) {
    w.FPortWindow->AppendLog("     Pass!!   Phase Ratio:" + w.FResults.PhaseError.Text);
    w.FAwaiting = 0;
    CompleteSignalWhenAllPassed(w);
  } else {
    w.FFailCode = s.Signal_Phase_FailCode;
    w.FPortWindow->AppendLog("     Fail(" + w.FFailCode + ")!!   Phase Ratio:" +
                             w.FResults.PhaseError.Text);
    w.FItemMask = 0;
  }
}

void ReportTcxo(TStationRecord& w, const TestSettings& s) {
  w.FResults.Tcxo.Tested = true;
  const std::string detail = "TCXO Drift(ppm):" + w.FResults.Tcxo.First +
                             "   ,Drift rate(ppb):" + w.FResults.Tcxo.Second;
  if (w.FResult == 1) {
    w.FPortWindow->AppendLog("     Pass!!   " + detail);
    w.FAwaiting = 0;
    CompleteSignalWhenAllPassed(w);
  } else {
    w.FFailCode = s.Signal_TCXO_FailCode;
    w.FPortWindow->AppendLog("     Fail(" + w.FFailCode + ")!!   " + detail);
    w.FItemMask = 0;
  }
}

void ReportCnr(TStationRecord& w, const TestSettings& s) {
  const TestResults& r = w.FResults;
  if (w.FResult == 1) {
    w.FPortWindow->AppendLog("     Pass!!   SV(" + Sv(s) + ") CNR:" + r.Cnr.First + "   ,Dev:" +
                             r.Cnr.Second);
    CompleteSignalWhenAllPassed(w);
  } else {
    w.FFailCode = s.Signal_CNR_FailCode;
    w.FPortWindow->AppendLog("     Fail(" + w.FFailCode + ")!!   SV(" + Sv(s) + ") CNR" + r.Cnr.First +
                             "   ,Dev:" + r.Cnr.Second);
    w.FItemMask = 0;
  }
}

}  // namespace veltora
