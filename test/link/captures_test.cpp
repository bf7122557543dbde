// Real receiver captures through the codec: what is routed must not depend on
// how the serial reads split the stream, and the checksum counts per
// sentence type are pinned (checked by hand on a sample, see below).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "link/codec.h"
#include "link/recording_sink.h"

namespace veltora {
namespace {

const std::string kCaptureDir = std::string(VELTORA_SOURCE_DIR) + "/test/link/nmea-captures/";

std::string LoadCapture(const std::string& name) {
  std::ifstream in(kCaptureDir + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Routes every sentence type the table knows: no guard holds anything back.
constexpr TRouteState kRouteAll{true, true};

bool StartsAt(const std::string& t, std::size_t i) {
  return t.compare(i, 3, "$GP") == 0 || t.compare(i, 3, "$GL") == 0 || t.compare(i, 3, "$GN") == 0 ||
         t.compare(i, 5, "$PKVZ") == 0;
}

// What the codec must route for the whole text, written plainly: lines end
// at CR, LF and before every sentence start; the routing table as listed.
std::vector<RecordingSink::Line> RouteWhole(const std::string& t) {
  std::vector<RecordingSink::Line> out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '\r' || t[i] == '\n') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < t.size() && t[j] != '\r' && t[j] != '\n' && !StartsAt(t, j)) ++j;
    const std::string line = t.substr(i, j - i);
    const std::string type = line.size() >= 6 ? line.substr(3, 3) : "";
    const bool longer = line.size() > 10;
    if (line.rfind("$PKVZCHN", 0) == 0) {
    } else if (line.rfind("$PKVZ", 0) == 0) {
      out.push_back({"proprietary", line});
    } else if (line.rfind("$GL", 0) == 0 && longer && type == "GSV") {
      out.push_back({"glonass-gsv", line});
    } else if (line.rfind("$GN", 0) == 0 && longer && type == "GSA") {
      out.push_back({"gnss-gsa", line});
    } else if ((line.rfind("$GN", 0) == 0 || line.rfind("$GP", 0) == 0) && longer && type == "RMC") {
      out.push_back({"rmc", line});
    } else if (line.rfind("$GP", 0) == 0 && longer && type == "GSV") {
      out.push_back({"gps-gsv", line});
    }
    i = j;
  }
  return out;
}

// Feeds text in reads of the given sizes (cycled), then flushes the carry.
std::vector<RecordingSink::Line> RouteChunked(const std::string& t, const std::vector<std::size_t>& sizes) {
  auto buf = std::make_unique<TLineBuffers>();
  buf->Clear();
  RecordingSink sink;
  std::size_t at = 0, k = 0;
  while (at < t.size()) {
    const std::size_t n = std::min(sizes[k++ % sizes.size()], t.size() - at);
    TakeChunk(*buf, t.data() + at, n);
    DispatchLines(*buf, kRouteAll, sink);
    at += n;
  }
  std::memcpy(buf->FWork, buf->FCarry, buf->FCarryLen);
  buf->FWorkLen = buf->FCarryLen;
  buf->FCarryLen = 0;
  DispatchLines(*buf, kRouteAll, sink);
  return sink.lines;
}

const char* const kCaptures[] = {
    "bu353-glonass.nmea", "garmin48.nmea",     "gp320fw-coldboot.nmea", "holux-gm210.nmea",
    "myguide3100.nmea",   "neo-m8n.nmea",      "quectel-ec2x.nmea",     "sirf-trig-bd.nmea",
    "teseo-liv3f.nmea",   "ublox-max-m8q.nmea", "ublox-neo-m9n.nmea",   "unicore-um621.nmea",
};

class Capture : public ::testing::TestWithParam<const char*> {};

TEST_P(Capture, RoutesTheSameLinesHoweverTheReadsSplitIt) {
  const std::string text = LoadCapture(GetParam());
  ASSERT_FALSE(text.empty());
  const auto expected = RouteWhole(text);
  ASSERT_FALSE(expected.empty());
  const std::vector<std::vector<std::size_t>> plans = {
      {1}, {2}, {3}, {4}, {5}, {6}, {7}, {11}, {13}, {31}, {64}, {79}, {80}, {81}, {100}, {255}, {256},
      {511}, {1000}, {1023}, {2048}, {3999}, {4000}, {1, 4000}, {3, 77, 2, 500, 4000, 5},
  };
  for (const auto& plan : plans) {
    const auto got = RouteChunked(text, plan);
    ASSERT_EQ(got.size(), expected.size()) << GetParam() << " reads of " << plan[0];
    EXPECT_TRUE(got == expected) << GetParam() << " reads of " << plan[0];
  }
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> plan(97);
    for (auto& s : plan) s = 1 + rng() % (rng() % 2 ? 40 : TLineBuffers::kChunkMax);
    EXPECT_TRUE(RouteChunked(text, plan) == expected) << GetParam() << " random round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Link, Capture, ::testing::ValuesIn(kCaptures), [](const auto& info) {
  std::string n = info.param;
  n = n.substr(0, n.find('.'));
  for (auto& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

// Lines of the file (split at CR and LF) that pass ValidSentence, by their
// first six characters. The counts came from a separate script and a sample
// was XORed in the shell: garmin48 line 7 ("...,39,,,,*4C"), neo-m8n line 5
// ("$GNRMC,171926.00,...*76"), ublox-neo-m9n line 100 ("$GPGSV,4,1,16,...*65")
// and gp320fw-coldboot line 19, where "$GPGSA,...,*1E" has a GPRMC run into
// it: the digits after the first "*" match, so the line counts as a GSA.
using TypeCounts = std::map<std::string, int>;

std::map<std::string, TypeCounts> ValidByType() {
  return {
      {"bu353-glonass.nmea", {{"$GLGSV", 9}, {"$GNGSA", 38}, {"$GNRMC", 19}, {"$GPGGA", 18}, {"$GPGSV", 9}, {"$GPZDA", 19}}},
      {"garmin48.nmea",
       {{"$GPBOD", 7}, {"$GPGGA", 7}, {"$GPGLL", 7}, {"$GPGSA", 7}, {"$GPGSV", 21}, {"$GPRMB", 7}, {"$GPRMC", 7}, {"$GPRTE", 7}}},
      {"gp320fw-coldboot.nmea",
       {{"$GPGGA", 9}, {"$GPGLL", 8}, {"$GPGSA", 18}, {"$GPGSV", 27}, {"$GPRMC", 12}, {"$GPVTG", 10}, {"$GPZDA", 7}}},
      {"holux-gm210.nmea", {{"$GPGGA", 11}, {"$GPGSA", 11}, {"$GPGSV", 6}, {"$GPRMC", 11}}},
      {"myguide3100.nmea", {{"$GPGGA", 13}, {"$GPGSA", 13}, {"$GPGSV", 61}, {"$GPRMC", 13}}},
      {"neo-m8n.nmea",
       {{"$GLGSV", 69}, {"$GNGGA", 23}, {"$GNGLL", 23}, {"$GNGSA", 44}, {"$GNRMC", 23}, {"$GNVTG", 23}, {"$GPGSV", 88}}},
      {"quectel-ec2x.nmea", {{"$GPGGA", 42}, {"$GPGSA", 42}, {"$GPGSV", 144}, {"$GPRMC", 42}, {"$GPVTG", 42}}},
      {"sirf-trig-bd.nmea",
       {{"$BDGSA", 10}, {"$BDGSV", 5}, {"$GNGGA", 10}, {"$GNGNS", 10}, {"$GNRMC", 9}, {"$GPGSA", 10}, {"$GPGSV", 12}}},
      {"teseo-liv3f.nmea",
       {{"$GLGSV", 87}, {"$GNGSA", 58}, {"$GPGGA", 29}, {"$GPGLL", 29}, {"$GPGSV", 116}, {"$GPRMC", 29}, {"$GPVTG", 29}}},
      {"ublox-max-m8q.nmea",
       {{"$GLGSV", 216}, {"$GNGGA", 72}, {"$GNGLL", 72}, {"$GNGSA", 144}, {"$GNRMC", 71}, {"$GNVTG", 72}, {"$GNZDA", 72},
        {"$GPGSV", 288}}},
      {"ublox-neo-m9n.nmea",
       {{"$GAGSV", 183}, {"$GBGSV", 122}, {"$GLGSV", 183}, {"$GNGBS", 61}, {"$GNGGA", 61}, {"$GNGLL", 61}, {"$GNGSA", 244},
        {"$GNGST", 61}, {"$GNRMC", 61}, {"$GNVTG", 61}, {"$GNZDA", 61}, {"$GPGSV", 244}}},
      {"unicore-um621.nmea",
       {{"$GAGSV", 120}, {"$GBGSV", 160}, {"$GLGSV", 40}, {"$GNGGA", 20}, {"$GNGSA", 100}, {"$GNRMC", 20}, {"$GNTXT", 41},
        {"$GPGSV", 160}}},
  };
}

TEST_P(Capture, ValidSentencesByTypeMatchTheCheckedCounts) {
  const std::string text = LoadCapture(GetParam());
  TypeCounts counts;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find_first_of("\r\n", i);
    if (j == std::string::npos) j = text.size();
    if (j > i && ValidSentence(text.data() + i, j - i)) ++counts[text.substr(i, 6)];
    i = j + 1;
  }
  EXPECT_EQ(counts, ValidByType().at(GetParam()));
}

}  // namespace
}  // namespace veltora
