// The parsers on real receiver captures whose satellites-in-view sentences
// carry the NMEA 4.10 signal-id field: the tables and the satellites offered
// to the receiver items must be the same as for the capture without those
// fields, after every sentence. The check is repeated with every
// satellites-in-view count raised by four, so no cycle ends at its last
// satellite and the parser also meets the signal-id field where a fifth
// satellite group would begin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/capture_tools.h"
#include "items/sentence_fakes.h"
#include "items/sentence_gates.h"
#include "items/standard_sentences.h"

namespace veltora {
namespace {

using testing::TableText;

// What the station holds after each satellites-in-view sentence.
class SnapshotSink : public ILineSink {
 public:
  explicit SnapshotSink(TStationRecord& w) : FW(w) {}
  std::vector<std::string> Snapshots;

  void OnProprietary(const char*, std::size_t) override {}
  void OnGnssGsa(const char*, std::size_t) override {}
  void OnRmc(const char*, std::size_t) override {}
  void OnGpsGsv(const char* line, std::size_t len) override {
    ParseGpsGsv(FW, line, len, testing::kRecordingHooks);
    Snap();
  }
  void OnGlonassGsv(const char* line, std::size_t len) override {
    ParseGlonassGsv(FW, line, len);
    Snap();
  }

 private:
  void Snap() {
    Snapshots.push_back("gps " + TableText(FW.FGpsSats) + " | glonass " + TableText(FW.FGlonassSats) +
                        " | offered " + testing::gHookLog->Calls);
    testing::gHookLog->Calls.clear();
  }
  TStationRecord& FW;
};

class SignalIdCaptures : public testing::ParserFixture, public ::testing::WithParamInterface<const char*> {
 protected:
  std::vector<std::string> Run(const std::string& data) {
    W->ResetForRun();
    Hooks.Calls.clear();
    SnapshotSink sink(*W);
    for (std::size_t at = 0; at < data.size(); at += TLineBuffers::kChunkMax) {
      TakeChunk(W->FLines, data.data() + at, std::min(TLineBuffers::kChunkMax, data.size() - at));
      DispatchLines(W->FLines, SentenceGates(0, 0), sink);
    }
    return sink.Snapshots;
  }
};

std::string RaiseInView(const std::string& data) {
  return testing::EditGsv(data, [](std::vector<std::string>& f) {
    if (f.size() < 4 || f[3].empty()) return false;
    f[3] = std::to_string(std::stoi(f[3]) + 4);
    return true;
  });
}

TEST_P(SignalIdCaptures, SameTablesAndOffersWithoutTheSignalIdFields) {
  const std::string data = testing::LoadCapture(GetParam());
  int removed = 0;
  const std::string plain = testing::WithoutSignalIds(data, removed);
  ASSERT_GT(removed, 0) << "the capture carries signal-id fields";

  const auto with = Run(data);
  ASSERT_GT(with.size(), 10u);
  EXPECT_EQ(with, Run(plain));
  EXPECT_EQ(Run(RaiseInView(data)), Run(RaiseInView(plain))) << "cycles left open";
}

INSTANTIATE_TEST_SUITE_P(Captures, SignalIdCaptures,
                         ::testing::Values("quectel-ec2x.nmea", "ublox-neo-m9n.nmea", "unicore-um621.nmea"),
                         [](const auto& info) { return testing::CaptureTestName(info.param); });

}  // namespace
}  // namespace veltora
