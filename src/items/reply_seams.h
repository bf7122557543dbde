// Reply handlers of the items that the reply table routes to. The table in
// items/reply_handler.cpp decides which line reaches which handler (prefix,
// length, guard, first match wins) and does the generic part of the entry
// before the call: where noted, it has already cleared FAwaiting or set
// FResult. Each handler stores what its reply carries, sets FResult where
// its item decides, and runs the item's verdict in the window thread through
// w.Sync().
//
// reply_seams.cpp holds empty bodies for the items not built yet: an item
// group that lands removes its handlers there and defines them in its own
// file, keeping these signatures.
//
// Thread-safety: all run in the worker thread of the line's port.
#pragma once

#include <cstddef>

namespace veltora {

class TStationRecord;

// `line` is the whole checked sentence, zero-terminated, without CR LF.
using ReplyFn = void (*)(TStationRecord& w, const char* line, std::size_t len);

// Serial flash, logger and GIO checks.
void OnSerialFlashIdReply(TStationRecord& w, const char* line, std::size_t len);  // "$PKVZ182,3,9"
void OnLoggerStatusReply(TStationRecord& w, const char* line, std::size_t len);   // "$PKVZ182,3,10"
void OnLoggerAck(TStationRecord& w, const char* line, std::size_t len);           // ack "182,6,3"
void OnGioAck(TStationRecord& w, const char* line, std::size_t len);              // ack "803,3", whatever is pending

// XTAL and RTC; signal curves.
void OnXtalReply(TStationRecord& w, const char* line, std::size_t len);           // "$PKVZ830,1" (itXTAL pending)
void OnRtcReply(TStationRecord& w, const char* line, std::size_t len);            // "$PKVZ701,4609"
void OnSignalCurveSample(TStationRecord& w, const char* line, std::size_t len);   // "$PKVZ750", curves on, ChkChannel off; FAwaiting already 0
void OnPhaseSample(TStationRecord& w, const char* line, std::size_t len);         // "$PKVZ751", curves on

// Acquisition, bit sync and signal quality.
void OnTcxoSampleReply(TStationRecord& w, const char* line, std::size_t len);     // "$PKVZ580"; FAwaiting already 0
void OnBitSyncCountReply(TStationRecord& w, const char* line, std::size_t len);   // "$PKVZ581"; FAwaiting already 0
void OnPhaseRatioReply(TStationRecord& w, const char* line, std::size_t len);     // "$PKVZ751", curves off
void OnModuleAcquisition(TStationRecord& w, const char* line, std::size_t len);   // "$PKVZ813"; sets FResult itself
void OnModuleBitSync(TStationRecord& w, const char* line, std::size_t len);       // "$PKVZ814"
void OnModuleSignalResults(TStationRecord& w, const char* line, std::size_t len); // "$PKVZ815"

// Channel test.
void OnChannelReport(TStationRecord& w, const char* line, std::size_t len);       // "$PKVZ750", curves off, ChkChannel on; FAwaiting already 0
void OnModuleChannel(TStationRecord& w, const char* line, std::size_t len);       // "$PKVZ816"

// Flash-record writes.
void OnTestingTimeReply(TStationRecord& w, const char* line, std::size_t len);    // "$PKVZ591"
void OnBtMacReply(TStationRecord& w, const char* line, std::size_t len);          // "$PKVZ592" (device-name step or BT MAC verdict)
void OnSerialNoReply(TStationRecord& w, const char* line, std::size_t len);       // "$PKVZ599,1C0"
void OnDeviceNameReply(TStationRecord& w, const char* line, std::size_t len);     // "$PKVZ599,90"

}  // namespace veltora
