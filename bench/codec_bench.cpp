// Codec throughput on the concatenated receiver captures: reads of up to
// 4000 bytes go through intake, line splitting and routing, and every routed
// line has its checksum checked, as the handlers do first. A second figure
// adds the standard-sentence parsers filling a station record's tables.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "station/port_window.h"
#include "station/station_record.h"
#include "link/codec.h"
#include "items/standard_sentences.h"

namespace {

using namespace veltora;

// Concatenates every ".nmea" file in the capture folder, sorted by path so the byte stream, and
// with it every slice boundary, is the same from run to run; a folder without captures gives an
// empty string, which each benchmark turns into a skip.
std::string AllCaptures() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(VELTORA_CAPTURE_DIR))
    if (e.path().extension() == ".nmea") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    all.append(std::istreambuf_iterator<char>(in), {});
  }
  return all;
}

// Every routed type ends in Take, so each sentence type pays the same checksum check, and
// ValidSentence's result is summed into valid as it comes.
struct ValidatingSink : ILineSink {
  std::size_t lines = 0, valid = 0;
  void Take(const char* l, std::size_t n) {
    ++lines;
    valid += ValidSentence(l, n);
  }
  void OnProprietary(const char* l, std::size_t n) override { Take(l, n); }
  void OnGpsGsv(const char* l, std::size_t n) override { Take(l, n); }
  void OnGlonassGsv(const char* l, std::size_t n) override { Take(l, n); }
  void OnGnssGsa(const char* l, std::size_t n) override { Take(l, n); }
  void OnRmc(const char* l, std::size_t n) override { Take(l, n); }
};

// The capture is fed in slices of state.range(0) bytes, so lines get cut across reads: a 10
// 000-byte capture at 4000 gives slices of 4000, 4000 and 2000 bytes, at 512 it gives nineteen of
// 512 and one of 272.
void BM_Codec(benchmark::State& state) {
  const std::string data = AllCaptures();
  if (data.empty()) {
    state.SkipWithError("no captures found");
    return;
  }
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  // Cleared once before timing; the same buffer carries over from one pass over the captures to
  // the next.
  auto buf = std::make_unique<TLineBuffers>();
  buf->Clear();
  ValidatingSink sink;
  const TRouteState routeAll{true, true};  // every guarded type is routed
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      // min trims the last slice so the pointer never reads past the end of data.
      TakeChunk(*buf, data.data() + at, std::min(chunk, data.size() - at));
      // Dispatch follows every intake, as it would after each read from a port.
      DispatchLines(*buf, routeAll, sink);
    }
  }
  // Keeps the summed checksum results observed, so the validation work cannot be dropped.
  benchmark::DoNotOptimize(sink.valid);
  // Bytes per pass times passes, so the 4000 and 512 rows report comparable rates.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  // sink.lines has been summed over every pass, so it is already the total across all iterations.
  state.SetItemsProcessed(static_cast<std::int64_t>(sink.lines));
  // kIsRate divides the count by the elapsed time, giving sentences per second.
  state.counters["sentences/s"] =
      benchmark::Counter(static_cast<double>(sink.lines), benchmark::Counter::kIsRate);
  // valid is summed over every pass; dividing by iterations gives the valid lines of one pass over
  // the captures.
  state.counters["valid"] = static_cast<double>(sink.valid) / static_cast<double>(state.iterations());
  state.counters["redraws"] = 0;  // the CSV report wants the same counters in every row
}
BENCHMARK(BM_Codec)->Arg(4000)->Arg(512);

// A window that only counts the chart redraws.
struct CountingWindow final : IPortWindow {
  // SetCnrBars is the only override with an effect; every other call does nothing or returns an
  // empty string.
  std::size_t redraws = 0;
  int PortNumber() const override { return 1; }
  void AppendLog(const std::string&) override {}
  void ClearLog() override {}
  std::string Caption() const override { return {}; }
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
  void SetCnrBars(const std::vector<TCnrBar>&) override { ++redraws; }
  void ResetCurves() override {}
};

// Sends each standard sentence to its parser, which writes into the record W; proprietary lines
// are counted but not parsed.
struct ParsingSink : ILineSink {
  explicit ParsingSink(TStationRecord& w) : W(w) {}
  // Held by reference, so the record must outlive the sink; here both live for the whole
  // benchmark.
  TStationRecord& W;
  std::size_t lines = 0;
  void OnProprietary(const char*, std::size_t) override { ++lines; }
  void OnGpsGsv(const char* l, std::size_t n) override {
    ++lines;
    ParseGpsGsv(W, l, n);
  }
  void OnGlonassGsv(const char* l, std::size_t n) override {
    ++lines;
    ParseGlonassGsv(W, l, n);
  }
  void OnGnssGsa(const char* l, std::size_t n) override {
    ++lines;
    ParseGnssGsa(W, l, n);
  }
  void OnRmc(const char* l, std::size_t n) override {
    ++lines;
    ParseRmc(W, l, n);
  }
};

// Same slicing as BM_Codec, but intake goes into the record's own FLines buffer, so intake,
// dispatch and parsing all work on one record.
void BM_CodecAndParsers(benchmark::State& state) {
  const std::string data = AllCaptures();
  if (data.empty()) {
    state.SkipWithError("no captures found");
    return;
  }
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  TStationContext station;  // no bridge: the chart redraw runs inline
  CountingWindow window;
  auto w = std::make_unique<TStationRecord>(station, window);
  // Put into its run-start state once; it is not reset between passes, so the parsers keep filling
  // the same tables.
  w->ResetForRun();
  ParsingSink sink(*w);
  const TRouteState routeAll{true, true};
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      TakeChunk(w->FLines, data.data() + at, std::min(chunk, data.size() - at));
      DispatchLines(w->FLines, routeAll, sink);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.counters["sentences/s"] =
      benchmark::Counter(static_cast<double>(sink.lines), benchmark::Counter::kIsRate);
  state.counters["redraws"] = static_cast<double>(window.redraws) / static_cast<double>(state.iterations());
  state.counters["valid"] = 0;
}
BENCHMARK(BM_CodecAndParsers)->Arg(4000);

// One parser alone on every sentence of its type in the captures, CR LF cut
// off as the dispatcher hands them over; the receiver items are stubbed, so
// the figure is the parser's own work (fields, checksum, tables).
std::vector<std::string> CaptureLines(const std::vector<std::string>& prefixes) {
  // Splits on CR or LF singly: after "\r" the next search starts at the "\n" and yields an empty
  // line, which the prefix test drops.
  const std::string data = AllCaptures();
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < data.size()) {
    std::size_t end = data.find_first_of("\r\n", at);
    if (end == std::string::npos) end = data.size();
    const std::string line = data.substr(at, end - at);
    for (const auto& p : prefixes)
      if (line.rfind(p, 0) == 0 && line.size() > 10) out.push_back(line);
    // Steps over the one separator found; when no separator is left, end equals size, so at
    // becomes size + 1 and the loop ends.
    at = end + 1;
  }
  return out;
}

bool NoCheck(TStationRecord&, int, int) { return false; }
void NoFix(TStationRecord&) {}
// Both check slots get NoCheck, which ignores its arguments and answers false, and NoFix leaves
// the record untouched.
constexpr TParserHooks kStubHooks{&NoCheck, &NoCheck, &NoFix};

// The byte total and line count are taken once from the list; the record is reset once and keeps
// whatever the parser leaves between passes.
template <typename Parse>
void RunParser(benchmark::State& state, const std::vector<std::string>& lines, Parse parse) {
  if (lines.empty()) {
    state.SkipWithError("no such sentences in the captures");
    return;
  }
  TStationContext station;
  CountingWindow window;
  auto w = std::make_unique<TStationRecord>(station, window);
  w->ResetForRun();
  std::vector<char> scratch;
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size();
  for (auto _ : state) {
    for (const auto& l : lines) {
      // The parsers work in place: each pass gets the line afresh.
      scratch.assign(l.begin(), l.end());
      // The trailing 0 terminates the buffer while n stays l.size(), so the length handed over
      // excludes it.
      scratch.push_back(0);
      parse(*w, scratch.data(), l.size());
    }
  }
  // One pass covers the whole list, so bytes and sentences scale with iterations.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.counters["sentences/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * lines.size()), benchmark::Counter::kIsRate);
  state.counters["valid"] = 0;
  state.counters["redraws"] = 0;
}

void BM_ParseGsv(benchmark::State& state) {
  // static: the captures are read and split once, on the first call, and reused by every later run
  // of this benchmark.
  static const auto lines = CaptureLines({"$GPGSV", "$GLGSV"});
  RunParser(state, lines, [](TStationRecord& w, const char* l, std::size_t n) {
    // Index 2 is the talker's second letter: "$GPGSV" has 'P' and goes to the GPS parser with the
    // stub hooks, "$GLGSV" has 'L' and goes to the GLONASS one.
    if (l[2] == 'P')
      ParseGpsGsv(w, l, n, kStubHooks);
    else
      ParseGlonassGsv(w, l, n);
  });
}
BENCHMARK(BM_ParseGsv);

void BM_ParseGsa(benchmark::State& state) {
  static const auto lines = CaptureLines({"$GNGSA"});
  RunParser(state, lines, [](TStationRecord& w, const char* l, std::size_t n) { ParseGnssGsa(w, l, n); });
}
BENCHMARK(BM_ParseGsa);

void BM_ParseRmc(benchmark::State& state) {
  // Both RMC talkers go through the one parser.
  static const auto lines = CaptureLines({"$GPRMC", "$GNRMC"});
  RunParser(state, lines, [](TStationRecord& w, const char* l, std::size_t n) { ParseRmc(w, l, n, kStubHooks); });
}
BENCHMARK(BM_ParseRmc);

}  // namespace

BENCHMARK_MAIN();
