/*
 * Applies each checksummed reply line from the module to the station record through a table of
 * prefixes. HandleReply drops null lines and lines failing ValidSentence, then takes the first
 * table entry whose prefix begins the line. It runs that entry's effect only when the entry has no
 * guard or the guard passes. A reply whose guard fails, or that matches no prefix, changes
 * nothing.
 */
#include "link/reply_handler.h"

#include <cstring>

#include "engine/station_record.h"
#include "link/codec.h"
#include "link/reply_table.h"
#include "tests/version_tests.h"

namespace veltora {
namespace {

bool StartsWith(const char* line, std::size_t len, std::string_view prefix) {
  return len >= prefix.size() && std::memcmp(line, prefix.data(), prefix.size()) == 0;
}

// The acknowledgement sentences that switch the mode are matched whole, so a
// longer flag ("811,30") or another checksum never flips every port's order.
constexpr std::string_view kAckModuleRun = "$PKVZ001,811,3*2D";
constexpr std::string_view kAckStationRun = "$PKVZ001,811,1*2F";

void Acknowledgement(TStationRecord& w, const char* line, std::size_t len) {
  if (StartsWith(line, len, kAckModuleRun)) {
    w.Station().ModuleRunMode = 1;
    return;
  }
  if (StartsWith(line, len, kAckStationRun)) {
    w.Station().ModuleRunMode = 0;
    return;
  }
  // Any other $PKVZ001 acknowledgement names its command after the first comma; a line without a
  // comma is ignored.
  const char* comma = static_cast<const char*>(std::memchr(line, ',', len));
  if (!comma) return;
  const char* text = comma + 1;
  const std::size_t rest = len - static_cast<std::size_t>(text - line);
  const std::int32_t command = FieldToInt(text);
  // For "$PKVZ001,182,9,3", text is "182,9,3" and command is 182; the prefix check then tells the
  // logger enable apart from "182,6,3".
  if (command == 182 && StartsWith(text, rest, "182,9,3")) {
    w.FAwaiting = 0;  // the logger's enable was accepted; it moves on
  } else if (command == 182 && StartsWith(text, rest, "182,6,3")) {
    OnLoggerAck(w, line, len);
  } else if (StartsWith(text, rest, "803,3")) {
    OnGioAck(w, line, len);
  }
  // "820,3" is taken off the raw chunk by the run loop.
}

void TcxoSample(TStationRecord& w, const char* line, std::size_t len) {
  w.FAwaiting = 0;
  OnTcxoSampleReply(w, line, len);
}

void BitSyncCount(TStationRecord& w, const char* line, std::size_t len) {
  w.FAwaiting = 0;
  OnBitSyncCountReply(w, line, len);
}

// The channel report feeds either the channel item or the signal curves,
// never both; with both boxes on (or both off) it only re-arms the query.
void ChannelTable(TStationRecord& w, const char* line, std::size_t len) {
  w.FAwaiting = 0;
  // Both flags are read once here, so one reply goes to at most one handler.
  const bool curves = w.Station().SignalCurves.load();
  const bool channel = w.Station().ChkChannel.load();
  if (!curves && channel)
    OnChannelReport(w, line, len);
  else if (curves && !channel)
    OnSignalCurveSample(w, line, len);
}

void PhaseValue(TStationRecord& w, const char* line, std::size_t len) {
  // Which handler reads the phase value depends only on whether signal curves are on.
  if (w.Station().SignalCurves.load())
    OnPhaseSample(w, line, len);
  else
    OnPhaseRatioReply(w, line, len);
}

// Reached only while FStep is 1 (AwaitingStartup); setting it to 2 makes the guard fail for later
// copies of the startup line.
void StartupMessage(TStationRecord& w, const char*, std::size_t) {
  w.FStep = 2;
  w.FAwaiting = 0;
  w.SleepMs(100);
}

void ModuleAcquisition(TStationRecord& w, const char* line, std::size_t len) {
  w.FResult = 1;
  OnModuleAcquisition(w, line, len);
}

// Guards for replies that only count while their item is pending; a reply arriving at any other
// time is dropped.
bool XtalPending(const TStationRecord& w) { return w.Pending(itXTAL); }
bool UpdateHzPending(const TStationRecord& w) { return w.Pending(itUpdateHz); }
bool NmeaPending(const TStationRecord& w) { return w.Pending(itNMEA); }
bool VersionPending(const TStationRecord& w) { return w.Pending(itVersion); }
bool AwaitingStartup(const TStationRecord& w) { return w.FStep == 1; }

// MatchReply takes the first hit in this order, so a prefix must not begin any prefix listed after
// it, or that later entry would never be reached.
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
    {"$PKVZ813", false, nullptr, ModuleAcquisition},
    {"$PKVZ814", false, nullptr, OnModuleBitSync},
    {"$PKVZ815", false, nullptr, OnModuleSignalResults},
    {"$PKVZ816", false, nullptr, OnModuleChannel},
};

}  // namespace

std::span<const TReplyEntry> ReplyTable() { return kTable; }

// Linear scan in table order; returns nullptr when no prefix begins the line, including lines
// shorter than every prefix.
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
