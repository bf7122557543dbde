// Helpers for the real receiver captures in test/link/nmea-captures/.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "link/codec.h"

namespace veltora::testing {

inline const std::string kCaptureDir = std::string(VELTORA_SOURCE_DIR) + "/test/link/nmea-captures/";

inline std::string LoadCapture(const std::string& name) {
  std::ifstream in(kCaptureDir + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A test name from a capture file name ("ublox-neo-m9n.nmea" → ublox_neo_m9n).
inline std::string CaptureTestName(std::string file) {
  file = file.substr(0, file.find('.'));
  std::replace(file.begin(), file.end(), '-', '_');
  return file;
}

// Rewrites every valid satellites-in-view sentence of the capture (lines end
// in CR LF) whose body edit returns true, with its checksum redone. The edit
// gets the fields between "$" and "*" ("GPGSV", "4", "1", ...).
inline std::string EditGsv(const std::string& data, const std::function<bool(std::vector<std::string>&)>& edit) {
  std::string out;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t end = data.find("\r\n", at);
    end = end == std::string::npos ? data.size() : end + 2;
    std::string line = data.substr(at, end - at);
    at = end;
    const std::size_t star = line.find('*');
    const bool gsv = line.size() > 6 && line[0] == '$' && line.compare(3, 3, "GSV") == 0;
    if (gsv && star != std::string::npos && ValidSentence(line.data(), line.size())) {
      std::vector<std::string> fields;
      std::size_t from = 1;
      for (;;) {
        const std::size_t comma = line.find(',', from);
        if (comma == std::string::npos || comma > star) {
          fields.push_back(line.substr(from, star - from));
          break;
        }
        fields.push_back(line.substr(from, comma - from));
        from = comma + 1;
      }
      if (edit(fields)) {
        std::string body = "$";
        for (std::size_t i = 0; i < fields.size(); ++i) body += (i ? "," : "") + fields[i];
        line = body + "*" + SentenceChecksum(body) + line.substr(star + 3);
      }
    }
    out += line;
  }
  return out;
}

// True when the sentence ends in the lone signal-id field of NMEA 4.10: the
// fields after the satellites-in-view count are groups of four plus one.
inline bool HasSignalId(const std::vector<std::string>& fields) {
  return fields.size() > 4 && (fields.size() - 4) % 4 == 1;
}

// The capture without the signal-id fields; counts the fields removed.
inline std::string WithoutSignalIds(const std::string& data, int& removed) {
  return EditGsv(data, [&](std::vector<std::string>& f) {
    if (!HasSignalId(f)) return false;
    f.pop_back();
    ++removed;
    return true;
  });
}

}  // namespace veltora::testing
