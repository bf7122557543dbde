/*
 * Replays a captured serial log through the station's own line splitting, sentence gates and
 * parsers, with no port and no console. Replay cuts the data into chunks, feeds each into the
 * record's line buffers and dispatches the complete lines to TReplaySink, which runs the GSV and
 * GSA parsers on the record. TReplayWindow stands in for the port window and keeps the CNR bars a
 * parser draws. The sink clears the window's Drawn flag before each GSV parse and checks it
 * afterwards, so an event is reported only when that sentence caused a redraw. ReplayMain parses
 * the options, reads the whole file within a size bound, prints each event through
 * FormatReplayEvent and ends with the totals.
 */
#include "app/replay.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "items/sentence_gates.h"
#include "items/standard_sentences.h"
#include "platform/bounded_read.h"

namespace veltora {
namespace {

// The status for bad options and also for a capture file that cannot be read.
constexpr int kReplayUsageError = 2;

// The port window of the replay: it keeps the bars of the latest redraw and
// ignores everything else.
class TReplayWindow final : public IPortWindow {
 public:
  std::vector<TCnrBar> Bars;
  // Set only by SetCnrBars; the sink clears it before each GSV parse, so true afterwards means
  // this sentence drew a chart.
  bool Drawn = false;

  int PortNumber() const override { return 0; }
  void AppendLog(const std::string&) override {}
  void ClearLog() override {}
  std::string Caption() const override { return "replay"; }
  void SetCaption(const std::string&) override {}
  void SetBtMacLabel(const std::string&) override {}
  void SetVersionLabel(const std::string&) override {}
  std::string SerialNoLabel() const override { return {}; }
  void SetSerialNoLabel(const std::string&) override {}
  std::string SocketText() const override { return {}; }
  std::string InfixText() const override { return {}; }
  void SetRunEditsEnabled(bool) override {}
  void SetVerdictPicture(TVerdictPicture) override {}
  void SetGauge(std::uint32_t, int) override {}
  void SetGaugePos(int) override {}
  void SetCnrBars(const std::vector<TCnrBar>& bars) override {
    Bars = bars;
    Drawn = true;
  }
  void ResetCurves() override {}
};

// Routes the standard sentences to the station's parsers; replies and fixes
// belong to a run and are left out.
class TReplaySink final : public ILineSink {
 public:
  TReplaySink(TStationRecord& w, TReplayWindow& window, TReplayTotals& totals,
              const std::function<void(const TReplayEvent&)>& observe)
      : FW(w), FWindow(window), FTotals(totals), FObserve(observe) {}

  // Proprietary and RMC sentences are dispatched here and dropped.
  void OnProprietary(const char*, std::size_t) override {}
  void OnRmc(const char*, std::size_t) override {}
  void OnGpsGsv(const char* line, std::size_t len) override {
    FWindow.Drawn = false;
    ParseGpsGsv(FW, line, len);
    // The counter grows only on a redraw, so cycle numbers count finished charts, not GSV
    // sentences.
    if (FWindow.Drawn) Emit(TReplayEvent::TKind::GpsCycle, ++FTotals.GpsCycles, FWindow.Bars);
  }
  void OnGlonassGsv(const char* line, std::size_t len) override {
    FWindow.Drawn = false;
    ParseGlonassGsv(FW, line, len);
    if (FWindow.Drawn) Emit(TReplayEvent::TKind::GlonassCycle, ++FTotals.GlonassCycles, FWindow.Bars);
  }
  void OnGnssGsa(const char* line, std::size_t len) override {
    ParseGnssGsa(FW, line, len);
    // Every GSA sentence counts and is reported, always with empty bars.
    Emit(TReplayEvent::TKind::GnssGsa, ++FTotals.GsaSentences, FNoBars);
  }

 private:
  void Emit(TReplayEvent::TKind kind, int number, const std::vector<TCnrBar>& bars) {
    if (FObserve) FObserve(TReplayEvent{kind, number, FW, bars});
  }

  TStationRecord& FW;
  TReplayWindow& FWindow;
  TReplayTotals& FTotals;
  // A reference to the caller's function, so the sink must not outlive the Replay call that built
  // it.
  const std::function<void(const TReplayEvent&)>& FObserve;
  // Stays empty for the whole life of the sink; GSA events pass it instead of bars.
  const std::vector<TCnrBar> FNoBars;
};

// Writes each of the 14 slots as " id:cnr", or " -" when both are zero; {5, 40} gives " 5:40",
// while id 0 with cnr 12 still gives " 0:12".
void AppendSlots(std::string& s, const std::array<SatEntry, 14>& table) {
  for (const SatEntry& e : table) {
    s += ' ';
    if (e.Id == 0 && e.Cnr == 0)
      s += '-';
    else
      s += std::to_string(e.Id) + ":" + std::to_string(e.Cnr);
  }
}

// The whole text must be a decimal number in [low, high]: empty text fails, "12x" fails on *end,
// an out-of-range value fails on errno or the bounds.
bool ParseNumber(const char* text, long low, long high, long& value) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && value >= low && value <= high;
}

}  // namespace

const char* ReplayUsage() {
  return "usage: veltora --replay FILE [--svid N] [--chunk BYTES]\n"
         "  feeds a captured serial log through the station's sentence codec and parsers\n"
         "  --svid N       also show satellite N (1..999) in every cycle of its table\n"
         "  --chunk BYTES  bytes per read, 1..4000 (default 4000, a full port read)\n";
}

bool ParseReplayOptions(int argc, char** argv, int first, TReplayOptions& options, std::string& error) {
  for (int i = first; i < argc; ++i) {
    const char* a = argv[i];
    long v = 0;
    if (std::strcmp(a, "--svid") == 0 || std::strcmp(a, "--chunk") == 0) {
      // Only --svid and --chunk get here, and they differ in their third character.
      const bool svid = a[2] == 's';
      if (i + 1 >= argc) {
        error = std::string(a) + " needs a number";
        return false;
      }
      const char* text = argv[++i];
      if (svid ? !ParseNumber(text, 1, 999, v) : !ParseNumber(text, 1, TLineBuffers::kChunkMax, v)) {
        error = std::string(a) + (svid ? " must be a satellite number from 1 to 999, not '"
                                       : " must be a byte count from 1 to 4000, not '") +
                text + "'";
        return false;
      }
      if (svid)
        options.SvId = static_cast<int>(v);
      else
        options.Chunk = static_cast<std::size_t>(v);
    } else if (a[0] == '-' && a[1] != '\0') {
      // Any other argument that starts with '-' and is longer than one character is refused; a
      // lone "-" is taken as the file name.
      error = std::string("unknown option ") + a;
      return false;
    } else if (options.File.empty()) {
      options.File = a;
    } else {
      // A second name is an error rather than replacing the first.
      error = "one capture file only";
      return false;
    }
  }
  if (options.File.empty()) {
    error = "no capture file named";
    return false;
  }
  return true;
}

TReplayTotals Replay(std::string_view data, std::size_t chunk,
                     const std::function<void(const TReplayEvent&)>& observe) {
  // 0 or more than a full port read falls back to kChunkMax.
  if (chunk == 0 || chunk > TLineBuffers::kChunkMax) chunk = TLineBuffers::kChunkMax;
  TStationContext station;  // no bridge: the window-thread hand-off runs inline
  TReplayWindow window;
  auto w = std::make_unique<TStationRecord>(station, window);
  w->ResetForRun();
  TReplayTotals totals;
  TReplaySink sink(*w, window, totals, observe);
  // 10000 bytes with chunk 4000 are fed as 4000, 4000 and 2000: Reads 3, Bytes 10000.
  for (std::size_t at = 0; at < data.size(); at += chunk) {
    const std::size_t n = std::min(chunk, data.size() - at);
    TakeChunk(w->FLines, data.data() + at, n);
    // The gates are recomputed for each chunk from the record's current FItemMask and FStage.
    DispatchLines(w->FLines, SentenceGates(w->FItemMask.load(), w->FStage), sink);
    totals.Bytes += n;
    ++totals.Reads;
  }
  // Bytes of an unfinished last line that stay in the carry buffer and are never parsed.
  totals.HeldBack = w->FLines.FCarryLen;
  return totals;
}

std::string FormatReplayEvent(const TReplayEvent& e, int svId) {
  const TStationRecord& w = e.Record;
  std::string s;
  if (e.Kind == TReplayEvent::TKind::GnssGsa) {
    s = "GSA " + std::to_string(e.Number) + ": GLONASS used";
    for (std::int32_t id : w.FGlonassUsed) s += id ? " " + std::to_string(id) : std::string(" -");
    return s + "\n";
  }
  const bool gps = e.Kind == TReplayEvent::TKind::GpsCycle;
  const auto& table = gps ? w.FGpsSats : w.FGlonassSats;
  s = std::string(gps ? "GPS" : "GLONASS") + " cycle " + std::to_string(e.Number) + ":";
  AppendSlots(s, table);
  s += "\n  chart:";
  if (e.Bars.empty()) s += " (no bars)";
  for (const TCnrBar& b : e.Bars) s += " " + b.Label + ":" + std::to_string(b.Height);
  s += "\n";
  // The test satellite is shown with the table it belongs to: GLONASS
  // numbers are 65..99.
  const bool glonassId = svId >= 65 && svId <= 99;
  if (svId > 0 && glonassId != gps) {
    s += "  SV " + std::to_string(svId) + ":";
    bool found = false;
    for (std::size_t i = 0; i < table.size(); ++i)
      if (table[i].Id == svId) {
        s += " cnr " + std::to_string(table[i].Cnr) + " (slot " + std::to_string(i) + ")";
        found = true;
        break;
      }
    if (!found) s += " not in view";
    s += "\n";
  }
  return s;
}

namespace {
// Hours of a busy receiver's output are tens of megabytes.
constexpr std::size_t kMaxCaptureBytes = 256 * kMiB;
}  // namespace

// Returns 2 for bad options or an unreadable file; otherwise 0 after printing.
int ReplayMain(int argc, char** argv, int first, std::FILE* out, std::FILE* err) {
  TReplayOptions options;
  std::string error;
  if (!ParseReplayOptions(argc, argv, first, options, error)) {
    std::fprintf(err, "veltora: %s\n%s", error.c_str(), ReplayUsage());
    return kReplayUsageError;
  }
  // Captures are text logs of minutes to hours; the whole one is held.
  std::string data, readError;
  if (!ReadFileBounded(options.File, kMaxCaptureBytes, data, readError)) {
    std::fprintf(err, "veltora: %s\n", readError.c_str());
    return kReplayUsageError;
  }
  // Events are printed as the parsers raise them, and the totals come last.
  const TReplayTotals t = Replay(data, options.Chunk, [&](const TReplayEvent& e) {
    std::fputs(FormatReplayEvent(e, options.SvId).c_str(), out);
  });
  std::fprintf(out,
               "%zu bytes in %zu reads of up to %zu: %d GPS cycles, %d GLONASS cycles, %d GSA sentences; "
               "%zu bytes held back for a next read\n",
               t.Bytes, t.Reads, options.Chunk, t.GpsCycles, t.GlonassCycles, t.GsaSentences, t.HeldBack);
  std::fflush(out);
  return 0;
}

}  // namespace veltora
