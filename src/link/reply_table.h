// The proprietary reply table as data: which line prefix goes to which
// handler, compared in order, first match wins. Exposed so tests can check
// every entry's text, length and position.
//
// Thread-safety: constant data.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "tests/reply_seams.h"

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

}  // namespace veltora
