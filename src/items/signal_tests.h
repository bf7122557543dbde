// Acquisition time, bit sync time and signal quality: the measurements on
// the one test satellite SVid. The procedures (TestAcquisition, TestBitSync,
// TestSignal, item_procedures.h), the hooks of the satellites-in-view parser
// (receiver_hooks.h) and the reply handlers (reply_seams.h) run in the
// worker thread; the Report... operations run in the window thread through
// RunVerdict while the worker waits. A reply or report for an item that is
// no longer pending changes nothing: a Stop or an earlier failure keeps its
// outcome, and a late report can never turn a failed run into a pass.
#pragma once

namespace veltora {

class TStationRecord;
struct TestSettings;

// Carrier-to-noise samples the signal item takes; the first five settle
// the receiver and are not used.
inline constexpr int kCnrSamplesTaken = 15;
inline constexpr int kCnrSamplesSkipped = 5;
// Oscillator replies the signal item takes (nine differences between them).
inline constexpr int kTcxoSamplesTaken = 10;

// Mean and population deviation of samples 6 to 15 into the Cnr cell
// ("40.0", "1.0"); true when the mean reaches Signal_CNR_Threshold and the
// deviation stays within Signal_CNR_Dev.
bool CnrStatistics(TStationRecord& w, const TestSettings& s);

// Window thread.
void ReportAcquisition(TStationRecord& w, const TestSettings& s);
void ReportBitSync(TStationRecord& w);
void ReportPhase(TStationRecord& w, const TestSettings& s);
void ReportTcxo(TStationRecord& w, const TestSettings& s);
void ReportCnr(TStationRecord& w, const TestSettings& s);

}  // namespace veltora
