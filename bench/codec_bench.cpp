// Codec throughput on the concatenated receiver captures: reads of up to
// 4000 bytes go through intake, line splitting and routing, and every routed
// line has its checksum checked, as the handlers do first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/item_mask.h"
#include "link/codec.h"

namespace {

using namespace veltora;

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

void BM_Codec(benchmark::State& state) {
  const std::string data = AllCaptures();
  if (data.empty()) {
    state.SkipWithError("no captures found");
    return;
  }
  const std::size_t chunk = static_cast<std::size_t>(state.range(0));
  auto buf = std::make_unique<TLineBuffers>();
  buf->Clear();
  ValidatingSink sink;
  const TRouteState routeAll{itColdStart, 1};  // every guarded type is routed
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += chunk) {
      TakeChunk(*buf, data.data() + at, std::min(chunk, data.size() - at));
      DispatchLines(*buf, routeAll, sink);
    }
  }
  benchmark::DoNotOptimize(sink.valid);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(sink.lines));
  state.counters["sentences/s"] =
      benchmark::Counter(static_cast<double>(sink.lines), benchmark::Counter::kIsRate);
  state.counters["valid"] = static_cast<double>(sink.valid) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Codec)->Arg(4000)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
