/*
 * Checks the GSV, GSA and RMC sentence parsers against hand-built sentences and against every real
 * receiver capture. Sentence turns a body into the checksummed line a reader delivers once it has
 * stripped the line ending. Each table case feeds that line to a parser and compares the field
 * values and presence flags it fills in. A separate test shows that a sentence failing its
 * checksum returns false and leaves the output struct as it was. The capture test walks every
 * .nmea file in kCaptureDir and parses each valid GSV, GSA or RMC line it finds.
 */
#include "link/nmea_sentences.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <sstream>
#include <string>
#include <vector>

#include "link/capture_tools.h"
#include "link/codec.h"

namespace veltora {
namespace {

using testing::kCaptureDir;
using testing::LoadCapture;

// A checksummed sentence from its body, without CR LF.
std::string Sentence(const std::string& body) {
  std::string s = FrameSentence(body);
  // FrameSentence ends its output with CR LF, and dropping those two characters matches the
  // trimmed lines the capture test feeds to the same parsers.
  s.resize(s.size() - 2);
  return s;
}

// Expected outcome for one GSV body: each Has flag tells a present field from an empty or missing
// one, and the table pairs an absent field with 0.
struct GsvCase {
  const char* body;
  bool hasNumber;
  std::int32_t number;
  bool hasInView;
  std::int32_t inView;
  std::vector<TGsvSatellite> sats;
};

// Fields after the address are total, message number, in-view count, then groups of id, elevation,
// azimuth and CNR. For example, "01,40,083,46" gives {1, 46}. A group of fewer than four fields
// gives no satellite. An empty message number also leaves the in-view count and every satellite
// unread, even when later fields hold values.
TEST(NmeaSentences, SatellitesInView) {
  const GsvCase cases[] = {
      {"GPGSV,3,1,11,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45", true, 1, true, 11,
       {{1, 46}, {2, 41}, {12, 39}, {14, 45}}},
      {"GPGSV,3,3,11,22,42,067,42,24,14,311,43,27,05,244,00", true, 3, true, 11, {{22, 42}, {24, 43}, {27, 0}}},
      // The signal id of newer receivers is a group cut short: no satellite.
      {"GPGSV,1,1,02,01,40,083,46,02,17,308,41,1", true, 1, true, 2, {{1, 46}, {2, 41}}},
      {"GPGSV,1,1,02,01,40,083", true, 1, true, 2, {}},
      {"GPGSV,1,1,00", true, 1, true, 0, {}},
      {"GPGSV,1,1,", true, 1, false, 0, {}},
      {"GPGSV,1,1", true, 1, false, 0, {}},
      {"GPGSV,1,,11,01,40,083,46", false, 0, false, 0, {}},
      {"GPGSV,1", false, 0, false, 0, {}},
      // Empty and absurd fields: 0 and saturated numbers, never an overflow.
      {"GPGSV,1,99999999999,5,,,,,-7,1,2,x", true, INT32_MAX, true, 5, {{0, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    const std::string line = Sentence(c.body);
    TGsvSentence g;
    ASSERT_TRUE(ParseGsvSentence(line.data(), line.size(), g)) << c.body;
    EXPECT_EQ(g.HasNumber, c.hasNumber) << c.body;
    EXPECT_EQ(g.Number, c.number) << c.body;
    EXPECT_EQ(g.HasInView, c.hasInView) << c.body;
    EXPECT_EQ(g.InView, c.inView) << c.body;
    // ASSERT rather than EXPECT, so the loop below never indexes past the end of either satellite
    // list.
    ASSERT_EQ(g.Count, static_cast<int>(c.sats.size())) << c.body;
    for (int k = 0; k < g.Count; ++k) {
      EXPECT_EQ(g.Sats[k].Id, c.sats[static_cast<std::size_t>(k)].Id) << c.body << " #" << k;
      EXPECT_EQ(g.Sats[k].Cnr, c.sats[static_cast<std::size_t>(k)].Cnr) << c.body << " #" << k;
    }
  }
}

// GSA carries up to 12 used-satellite ids after the mode and fix fields; "05,,77" stops at the
// empty field, so 77 is not counted.
TEST(NmeaSentences, ActiveSatellitesUpToTheFirstEmptyField) {
  const std::string full = Sentence("GNGSA,A,3,65,66,67,68,69,70,71,72,73,74,75,76,1.0,0.8,0.6");
  TGsaSentence g;
  ASSERT_TRUE(ParseGsaSentence(full.data(), full.size(), g));
  ASSERT_EQ(g.Count, 12);
  EXPECT_EQ(g.Used[0], 65);
  EXPECT_EQ(g.Used[11], 76);

  const std::string gap = Sentence("GNGSA,A,3,05,,77,,,,,,,,,,1.0,0.8,0.6");
  // g still holds the 12 ids of the full sentence, so a Count of 1 shows that each parse resets
  // the count rather than appending to it.
  ASSERT_TRUE(ParseGsaSentence(gap.data(), gap.size(), g));
  EXPECT_EQ(g.Count, 1);
  EXPECT_EQ(g.Used[0], 5);

  const std::string bare = Sentence("GNGSA,A");
  ASSERT_TRUE(ParseGsaSentence(bare.data(), bare.size(), g));
  EXPECT_EQ(g.Count, 0);
}

// Status is the field after the time; an empty or missing field yields '\0' while the parse itself
// still succeeds.
TEST(NmeaSentences, FixStatus) {
  const std::pair<const char*, char> cases[] = {
      {"GPRMC,235949.00,A,4807.038,N,01131.000,E,0.0,0.0,161206,,,A", 'A'},
      {"GNRMC,235949.00,V,,,,,,,161206,,,N", 'V'},
      {"GPRMC,235949.00,,4807.038", '\0'},
      {"GPRMC,235949.00", '\0'},
  };
  for (const auto& [body, status] : cases) {
    const std::string line = Sentence(body);
    TRmcSentence r;
    ASSERT_TRUE(ParseRmcSentence(line.data(), line.size(), r)) << body;
    EXPECT_EQ(r.Status, status) << body;
  }
}

TEST(NmeaSentences, WrongChecksumLeavesTheStructAsItWas) {
  std::string gsv = Sentence("GPGSV,1,1,01,01,40,083,46");
  // Replacing the last checksum digit with a different character ('0' becomes '1', anything else
  // becomes '0') makes the checksum wrong in every case.
  gsv.back() = gsv.back() == '0' ? '1' : '0';
  TGsvSentence g;
  // Sentinel value: any write by the failing parse would change it.
  g.Count = 3;
  EXPECT_FALSE(ParseGsvSentence(gsv.data(), gsv.size(), g));
  EXPECT_EQ(g.Count, 3);
  const std::string rmc = "$GPRMC,1,A,2";  // no checksum at all
  TRmcSentence r;
  r.Status = 'x';
  EXPECT_FALSE(ParseRmcSentence(rmc.data(), rmc.size(), r));
  EXPECT_EQ(r.Status, 'x');
}

// Every checksummed GSV, GSA and RMC of the real receivers' captures parses,
// and never reports more than its sentence can hold.
TEST(NmeaSentences, RealCaptures) {
  // The test reads the capture folder through POSIX dirent, so the files are visited in directory
  // order, not sorted.
  DIR* dir = ::opendir(kCaptureDir.c_str());
  ASSERT_NE(dir, nullptr) << kCaptureDir;
  int sentences = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    // At least six characters, so a name must have something before ".nmea".
    if (name.size() < 6 || name.substr(name.size() - 5) != ".nmea") continue;
    std::istringstream in(LoadCapture(name));
    for (std::string line; std::getline(in, line);) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      // ValidSentence keeps the test to checksummed lines; a line of at least seven characters
      // starting with '$' also makes the three-character type read below possible.
      if (line.size() < 7 || line[0] != '$' || !ValidSentence(line.data(), line.size())) continue;
      // Characters 3 to 5 follow '$' and the two-letter talker, so GP, GN and GL sentences of one
      // type share a branch.
      const std::string type = line.substr(3, 3);
      if (type == "GSV") {
        TGsvSentence g;
        ASSERT_TRUE(ParseGsvSentence(line.data(), line.size(), g)) << name << ": " << line;
        EXPECT_TRUE(g.HasNumber) << name << ": " << line;
        // A GSV sentence holds at most four satellite groups.
        EXPECT_LE(g.Count, 4);
        ++sentences;
      } else if (type == "GSA") {
        TGsaSentence g;
        ASSERT_TRUE(ParseGsaSentence(line.data(), line.size(), g)) << name << ": " << line;
        EXPECT_LE(g.Count, 12);
        ++sentences;
      } else if (type == "RMC") {
        TRmcSentence r;
        ASSERT_TRUE(ParseRmcSentence(line.data(), line.size(), r)) << name << ": " << line;
        EXPECT_TRUE(r.Status == 'A' || r.Status == 'V') << name << ": " << line;
        ++sentences;
      }
    }
  }
  ::closedir(dir);
  // Guards against a wrong or empty capture folder letting the test pass with nothing checked.
  EXPECT_GT(sentences, 100);
}

}  // namespace
}  // namespace veltora
