/*
 * Routes each $PKVZ line to its handler: HandleReply drops a line that fails ValidSentence,
 * MatchReply takes the first kTable entry whose prefix the line starts with, and that entry's
 * guard must hold for the record before its effect runs. The small effects here clear FAwaiting or
 * switch the station's ModuleRunMode before handing over to the item handlers of reply_seams.h.
 * ClassifyAck sorts acknowledgements, and the channel and phase reports are routed by the
 * station's SignalCurves and ChkChannel flags, read again at each reply.
 */
#include "items/reply_handler.h"

#include <cstring>

#include "station/station_record.h"
#include "link/codec.h"
#include "items/reply_table.h"
#include "items/version_tests.h"

namespace veltora {
namespace {

// Compares only the prefix's length, so a line that goes on past the prefix still matches.
bool StartsWith(const char* line, std::size_t len, std::string_view prefix) {
  return len >= prefix.size() && std::memcmp(line, prefix.data(), prefix.size()) == 0;
}

// The acknowledgement sentences that switch the mode are matched whole, so a
// longer flag ("811,30") or another checksum never flips every port's order.
constexpr std::string_view kAckModuleRun = "$PKVZ001,811,3*2D";
constexpr std::string_view kAckStationRun = "$PKVZ001,811,1*2F";

void Acknowledgement(TStationRecord& w, const char* line, std::size_t len) {
  switch (ClassifyAck(line, len)) {
    // ModuleRunMode is held by the station, so one port's acknowledgement changes it for every
    // port.
    case TAckAction::ModuleRun: w.Station().ModuleRunMode = 1; break;
    case TAckAction::StationRun: w.Station().ModuleRunMode = 0; break;
    case TAckAction::LoggerEnabled: w.FAwaiting = 0; break;
    case TAckAction::LoggerVerdict: OnLoggerAck(w, line, len); break;
    case TAckAction::GioVerdict: OnGioAck(w, line, len); break;
    case TAckAction::None: break;  // "820,3" is taken off the raw chunk by the run loop
  }
}

void TcxoSample(TStationRecord& w, const char* line, std::size_t len) {
  // FAwaiting is cleared for every 580 reply before the item handler sees it.
  w.FAwaiting = 0;
  OnTcxoSampleReply(w, line, len);
}

void BitSyncCount(TStationRecord& w, const char* line, std::size_t len) {
  w.FAwaiting = 0;
  OnBitSyncCountReply(w, line, len);
}

void ChannelTable(TStationRecord& w, const char* line, std::size_t len) {
  w.FAwaiting = 0;
  // Both flags are read at each reply; when neither route applies no handler runs, but FAwaiting
  // has already been cleared.
  if (ReplyFn fn = ChannelTableRoute(w.Station().SignalCurves.load(), w.Station().ChkChannel.load()))
    fn(w, line, len);
}

void PhaseValue(TStationRecord& w, const char* line, std::size_t len) {
  // Unlike the 750 report, a phase value leaves FAwaiting alone here.
  PhaseValueRoute(w.Station().SignalCurves.load())(w, line, len);
}

void StartupMessage(TStationRecord& w, const char*, std::size_t) {
  // Moving FStep off 1 makes AwaitingStartup false, so a repeated start-up message matches its
  // entry, fails the guard and changes nothing.
  w.FStep = 2;
  w.FAwaiting = 0;
  w.SleepMs(100);
}

// The module has run its acquisition suite: the verdict so far becomes a
// pass, as a verdict, so that after a Stop it changes nothing.

bool XtalPending(const TStationRecord& w) { return w.Pending(itXTAL); }
bool UpdateHzPending(const TStationRecord& w) { return w.Pending(itUpdateHz); }
bool NmeaPending(const TStationRecord& w) { return w.Pending(itNMEA); }
bool VersionPending(const TStationRecord& w) { return w.Pending(itVersion); }
bool AwaitingStartup(const TStationRecord& w) { return w.FStep == 1; }

// A failing guard drops the line instead of trying later entries. The start-up entry matches only
// the exact sentence because its prefix ends with the checksum.
constexpr TReplyEntry kTable[] = {
    {"$PKVZ001", false, nullptr, Acknowledgement},
    {"$PKVZ182,3,9", false, nullptr, OnSerialFlashIdReply},
    {"$PKVZ182,3,10", false, nullptr, OnLoggerStatusReply},
    {"$PKVZ830,1", false, XtalPending, OnXtalReply},
    {"$PKVZ701,4609", false, nullptr, OnRtcReply},
    {"$PKVZ500", false, UpdateHzPending, OnRateReply},
    {"$PKVZ514", false, NmeaPending, OnNmeaReply},
    {"$PKVZ580", false, nullptr, TcxoSample},
    {"$PKVZ581", false, nullptr, BitSyncCount},
    {"$PKVZ591", false, nullptr, OnTestingTimeReply},
    {"$PKVZ592", false, nullptr, OnBtMacReply},
    {"$PKVZ599,1C0", false, nullptr, OnSerialNoReply},
    {"$PKVZ599,90", false, nullptr, OnDeviceNameReply},
    {"$PKVZ705", false, VersionPending, OnVersionReply},
    {"$PKVZ750", false, nullptr, ChannelTable},
    {"$PKVZ751", false, nullptr, PhaseValue},
    {"$PKVZ010,001*3B", true, AwaitingStartup, StartupMessage},
    {"$PKVZ813", false, nullptr, OnModuleAcquisition},
    {"$PKVZ814", false, nullptr, OnModuleBitSync},
    {"$PKVZ815", false, nullptr, OnModuleSignalResults},
    {"$PKVZ816", false, nullptr, OnModuleChannel},
};

}  // namespace

std::span<const TReplyEntry> ReplyTable() { return kTable; }

TAckAction ClassifyAck(const char* line, std::size_t len) {
  if (StartsWith(line, len, kAckModuleRun)) return TAckAction::ModuleRun;
  if (StartsWith(line, len, kAckStationRun)) return TAckAction::StationRun;
  const char* comma = static_cast<const char*>(std::memchr(line, ',', len));
  if (!comma) return TAckAction::None;
  const char* text = comma + 1;
  const std::size_t rest = len - static_cast<std::size_t>(text - line);
  // Example: "$PKVZ001,182,9,3*.." gives command 182 and text beginning "182,9,3", so
  // LoggerEnabled.
  const std::int32_t command = FieldToInt(text);
  if (command == 182 && StartsWith(text, rest, "182,9,3")) return TAckAction::LoggerEnabled;
  if (command == 182 && StartsWith(text, rest, "182,6,3")) return TAckAction::LoggerVerdict;
  if (StartsWith(text, rest, "803,3")) return TAckAction::GioVerdict;
  return TAckAction::None;
}

// The channel report feeds either the channel item or the signal curves,
// never both; with both boxes on (or both off) it only re-arms the query.
ReplyFn ChannelTableRoute(bool signalCurves, bool chkChannel) {
  if (!signalCurves && chkChannel) return OnChannelReport;
  if (signalCurves && !chkChannel) return OnSignalCurveSample;
  return nullptr;
}

ReplyFn PhaseValueRoute(bool signalCurves) {
  return signalCurves ? OnPhaseSample : OnPhaseRatioReply;
}

const TReplyEntry* MatchReply(const char* line, std::size_t len) {
  for (const TReplyEntry& e : kTable)
    if (StartsWith(line, len, e.Prefix)) return &e;
  return nullptr;
}

void HandleReply(TStationRecord& w, const char* line, std::size_t len) {
  if (!line || !ValidSentence(line, len)) return;
  const TReplyEntry* e = MatchReply(line, len);
  if (!e) return;
  if (e->Guard && !e->Guard(w)) return;
  e->Effect(w, line, len);
}

}  // namespace veltora
