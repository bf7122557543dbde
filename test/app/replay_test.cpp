// veltora --replay on the real receiver captures: GLONASS satellites land in
// the GLONASS table, the signal-id field of newer receivers never becomes a
// satellite, the result does not depend on how the reads split the stream,
// and the command line prints what the tables hold.
#include "app/replay.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/processes.h"
#include "config/temp_dir.h"
#include "link/capture_tools.h"
#include "link/codec.h"

namespace veltora {
namespace {

using testing::CaptureTestName;
using testing::kCaptureDir;
using testing::LoadCapture;
using testing::WithoutSignalIds;

// Every event as the command prints it, in order.
std::vector<std::string> Events(const std::string& data, std::size_t chunk, TReplayTotals* totals = nullptr) {
  std::vector<std::string> out;
  // Replay hands the data over in reads of at most chunk bytes and calls back once per event. The
  // totals it returns are copied out only when a caller passes somewhere to put them.
  const TReplayTotals t = Replay(data, chunk, [&](const TReplayEvent& e) { out.push_back(FormatReplayEvent(e, 0)); });
  if (totals) *totals = t;
  return out;
}

// Joins all 14 slots as Id:Cnr, separated by spaces. Empty slots are included and print as 0:0, so
// a table holding ten satellites ends in four 0:0 entries.
std::string Slots(const std::array<SatEntry, 14>& t) {
  std::string s;
  for (const auto& e : t) s += (s.empty() ? "" : " ") + std::to_string(e.Id) + ":" + std::to_string(e.Cnr);
  return s;
}

// ------------------------------------------------------------ GLONASS

class GlonassCapture : public ::testing::TestWithParam<const char*> {};

// A slot must be empty (0) or hold a number from 65 to 99. Requiring at least one cycle and one
// satellite with a carrier-to-noise ratio keeps a capture that yields nothing from passing.
TEST_P(GlonassCapture, FillsTheGlonassTableWithGlonassNumbersOnly) {
  int cycles = 0, heard = 0;
  Replay(LoadCapture(GetParam()), TLineBuffers::kChunkMax, [&](const TReplayEvent& e) {
    if (e.Kind != TReplayEvent::TKind::GlonassCycle) return;
    ++cycles;
    for (const SatEntry& s : e.Record.FGlonassSats) {
      // Streaming the whole table puts the offending slot in context when the check fails.
      EXPECT_TRUE(s.Id == 0 || (s.Id >= 65 && s.Id <= 99)) << Slots(e.Record.FGlonassSats);
      heard += s.Cnr > 0 ? 1 : 0;
    }
  });
  EXPECT_GT(cycles, 0);
  EXPECT_GT(heard, 0) << "no GLONASS satellite with a carrier-to-noise ratio";
}

// CaptureTestName turns each capture file name into the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Captures, GlonassCapture,
                         ::testing::Values("bu353-glonass.nmea", "neo-m8n.nmea", "ublox-max-m8q.nmea",
                                           "teseo-liv3f.nmea", "ublox-neo-m9n.nmea", "unicore-um621.nmea"),
                         [](const auto& info) { return CaptureTestName(info.param); });

TEST(Replay, NeoM8nFirstGlonassCycleAsSent) {
  // "$GLGSV,3,1,10,66,37,078,27,67,62,349,26,68,20,296,25,75,04,018,*6E" and
  // the two sentences after it.
  std::string first;
  Replay(LoadCapture("neo-m8n.nmea"), TLineBuffers::kChunkMax, [&](const TReplayEvent& e) {
    if (e.Kind == TReplayEvent::TKind::GlonassCycle && e.Number == 1) first = Slots(e.Record.FGlonassSats);
  });
  // The ten satellites of the three sentences fill slots in the order they were sent. Satellites
  // 75 and 84 have an empty ratio field and read 0, and the four unused slots stay 0:0.
  EXPECT_EQ(first, "66:27 67:26 68:25 75:0 76:25 77:26 78:19 82:26 83:29 84:0 0:0 0:0 0:0 0:0");
}

TEST(Replay, Bu353UsedListHoldsTheGlonassOfTheLastGsa) {
  const auto events = Events(LoadCapture("bu353-glonass.nmea"), TLineBuffers::kChunkMax);
  ASSERT_GE(events.size(), 2u);
  // The first GSA sentence of this capture lists no GLONASS satellite; the second lists 88 and 87.
  EXPECT_EQ(events[0], "GSA 1: GLONASS used - - - - - - - - - - - -\n");
  EXPECT_EQ(events[1], "GSA 2: GLONASS used 88 87 - - - - - - - - - -\n");
}

// ----------------------------------------------------- NMEA 4.10 signal id

class SignalIdCapture : public ::testing::TestWithParam<const char*> {};

TEST_P(SignalIdCapture, SignalIdFieldsNeverBecomeSatellites) {
  const std::string data = LoadCapture(GetParam());
  int removed = 0;
  const std::string plain = WithoutSignalIds(data, removed);
  // Without removed fields both inputs would be identical, and the equality below would prove
  // nothing.
  ASSERT_GT(removed, 0) << "the capture has signal-id fields";
  const auto with = Events(data, TLineBuffers::kChunkMax);
  const auto without = Events(plain, TLineBuffers::kChunkMax);
  ASSERT_FALSE(with.empty());
  EXPECT_EQ(with, without);
}

INSTANTIATE_TEST_SUITE_P(Captures, SignalIdCapture,
                         ::testing::Values("quectel-ec2x.nmea", "ublox-neo-m9n.nmea", "unicore-um621.nmea"),
                         [](const auto& info) { return CaptureTestName(info.param); });

// ------------------------------------------------------------- read sizes

TEST(Replay, TablesDoNotDependOnTheReadSize) {
  for (const char* name : {"ublox-max-m8q.nmea", "unicore-um621.nmea", "gp320fw-coldboot.nmea", "holux-gm210.nmea"}) {
    const std::string data = LoadCapture(name);
    TReplayTotals whole;
    const auto reference = Events(data, TLineBuffers::kChunkMax, &whole);
    // The reference uses the largest read. Reads of 1 and 7 bytes split sentences and even
    // checksums mid-way.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1000}}) {
      TReplayTotals t;
      EXPECT_EQ(Events(data, chunk, &t), reference) << name << " in reads of " << chunk;
      EXPECT_EQ(t.Bytes, data.size());
      // The read count is the size divided by chunk, rounded up: 17044 bytes in reads of 1000 make
      // 18 reads.
      EXPECT_EQ(t.Reads, (data.size() + chunk - 1) / chunk);
      EXPECT_EQ(t.HeldBack, whole.HeldBack) << "only an unfinished sentence waits for a next read";
    }
  }
}

// ------------------------------------------------------------ command line

TEST(ReplayCommand, PrintsCyclesUsedListsAndTheTestSatellite) {
  testing::TChild run({testing::StationBinary(), "--replay", kCaptureDir + "neo-m8n.nmea", "--svid", "67"});
  // A generous limit, so that a slow machine does not fail the test.
  ASSERT_EQ(run.Wait(60000), 0);
  const auto lines = run.Lines();
  ASSERT_GE(lines.size(), 4u);
  // The command prints empty slots as "-", where Slots above prints 0:0.
  EXPECT_EQ(lines[0], "GLONASS cycle 1: 66:27 67:26 68:25 75:0 76:25 77:26 78:19 82:26 83:29 84:0 - - - -");
  EXPECT_EQ(lines[1], "  chart: (no bars)");
  EXPECT_EQ(lines[2], "  SV 67: cnr 26 (slot 1)");
  EXPECT_EQ(run.Count("GSA 2: GLONASS used 67 83 76 82 68 - - - - - - -"), 1);
  EXPECT_EQ(run.Count("GPS cycle 1: 1:36 3:24 4:37 8:16 11:29 12:0 14:30 17:0 22:25 23:0 25:22 31:24 32:31 -"), 1);
  // 17044 bytes in reads of up to 4000 take 5 reads: 4000 × 4 is 16000, and the last 1044 bytes
  // need a fifth.
  EXPECT_EQ(lines.back(),
            "17044 bytes in 5 reads of up to 4000: 22 GPS cycles, 23 GLONASS cycles, 44 GSA sentences; "
            "0 bytes held back for a next read");
}

TEST(ReplayCommand, UsageErrorsExitWithTwo) {
  testing::TTempDir dir;
  const std::string fifo = dir.Path("capture.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Every case must end with exit status 2. For the FIFO case, a plain open for reading would
  // block until a writer appeared.
  const std::vector<std::vector<std::string>> cases = {
      {"--replay", fifo},  // no writer ever comes: refused, not waited for
      {"--replay"},
      {"--replay", kCaptureDir + "neo-m8n.nmea", "--svid"},
      {"--replay", kCaptureDir + "neo-m8n.nmea", "--svid", "0"},
      {"--replay", kCaptureDir + "neo-m8n.nmea", "--chunk", "4001"},
      {"--replay", kCaptureDir + "neo-m8n.nmea", "--bogus"},
      {"--replay", kCaptureDir + "no-such-capture.nmea"},
      {"--replay", "/dev/zero"},  // no capture: refused, not read into all memory
  };
  // Each case is taken by value, so putting the binary's path in front leaves the table itself
  // unchanged.
  for (auto args : cases) {
    args.insert(args.begin(), testing::StationBinary());
    testing::TChild run(args);
    // The last argument is printed to tell the cases apart when one of them fails.
    EXPECT_EQ(run.Wait(60000), 2) << args.back();
  }
}

TEST(ReplayCommand, HelpNamesIt) {
  testing::TChild run({testing::StationBinary(), "--help"});
  ASSERT_EQ(run.Wait(60000), 0);
  // The usage line must appear exactly once in the help output.
  EXPECT_EQ(run.Count("usage: veltora --replay FILE [--svid N] [--chunk BYTES]"), 1);
}

}  // namespace
}  // namespace veltora
