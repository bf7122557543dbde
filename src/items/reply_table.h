// The proprietary reply table as data: which line prefix goes to which
// handler, compared in order, first match wins. Exposed so tests can check
// every entry's text, length and position.
//
// Thread-safety: constant data.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "items/reply_seams.h"

namespace veltora {

class TStationRecord;

struct TReplyEntry {
  // Compared over exactly Prefix.size() characters. A whole entry carries
  // its "*" and checksum, so only the exact sentence matches.
  std::string_view Prefix;
  bool Whole;
  bool (*Guard)(const TStationRecord& w);  // null: always
  ReplyFn Effect;
};

std::span<const TReplyEntry> ReplyTable();

// The entry the line would be handled by (after the checksum gate), or null.
const TReplyEntry* MatchReply(const char* line, std::size_t len);

// What an acknowledgement ("$PKVZ001,...") asks of the station.
enum class TAckAction {
  None,           // any other command or flag
  ModuleRun,      // whole "$PKVZ001,811,3"
  StationRun,     // whole "$PKVZ001,811,1"
  LoggerEnabled,  // "182,9,3": FAwaiting cleared
  LoggerVerdict,  // "182,6,3"
  GioVerdict,     // "803,3", whatever is pending
};
TAckAction ClassifyAck(const char* line, std::size_t len);

// Who takes a channel report ("$PKVZ750") and a phase value ("$PKVZ751")
// under the main window's check marks; null: nobody.
ReplyFn ChannelTableRoute(bool signalCurves, bool chkChannel);
ReplyFn PhaseValueRoute(bool signalCurves);

}  // namespace veltora
