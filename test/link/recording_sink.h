// A line sink that records what reached which handler, in order.
#pragma once

#include <string>
#include <vector>

#include "link/codec.h"

namespace veltora {

// Each ILineSink callback appends one Line tagged with a fixed handler name, so a test can check
// both the routing and the order of calls.
struct RecordingSink : ILineSink {
  struct Line {
    std::string to;
    std::string text;
    // The defaulted equality lets a test compare a whole vector of recorded lines in one
    // expectation.
    bool operator==(const Line&) const = default;
  };
  std::vector<Line> lines;

  void OnProprietary(const char* l, std::size_t n) override { Add("proprietary", l, n); }
  void OnGpsGsv(const char* l, std::size_t n) override { Add("gps-gsv", l, n); }
  void OnGlonassGsv(const char* l, std::size_t n) override { Add("glonass-gsv", l, n); }
  void OnGnssGsa(const char* l, std::size_t n) override { Add("gnss-gsa", l, n); }
  void OnRmc(const char* l, std::size_t n) override { Add("rmc", l, n); }

  // Drops the handler tags, for tests that check only the content and order of the lines.
  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (const auto& l : lines) t.push_back(l.text);
    return t;
  }

 private:
  // Copies the n bytes, so the record does not depend on the caller's buffer after the call.
  void Add(const char* to, const char* l, std::size_t n) { lines.push_back({to, std::string(l, n)}); }
};

}  // namespace veltora
