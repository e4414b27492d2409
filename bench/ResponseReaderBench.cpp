// The response reader on a 64 MiB "DATA" stream fed in 16 KiB pieces, as the transport feeds it,
// into a console writer that discards; next to it a plain memcpy of the same bytes. Both report
// MB/s, and the last line gives the reader's rate as a share of memcpy's. Run with tracing off.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CliProtocolResponse.h"

using RIDAVIZ::Protocol::DataSink;
using RIDAVIZ::Protocol::Response;

namespace {

const size_t kDataSize = size_t(64) << 20;
const size_t kPieceSize = size_t(16) << 10;

std::string chunk(const std::string& name, const std::string& data) {
  return name + " " + std::to_string(data.size()) + "\r\n" + data + "\r\n";
}

// Console text of mixed ASCII and two- and three-byte characters, so pieces end inside them.
const std::string& stream() {
  static const std::string bytes = [] {
    const std::string line = "/net/if eth0 \xc3\xa4\xc3\xb6 up 10000 Mb/s \xe2\x82\xac 1500 bytes MTU\n";
    std::string data;
    data.reserve(kDataSize);
    while (data.size() + line.size() <= kDataSize) data += line;
    data.append(kDataSize - data.size(), '.');
    return chunk("DATA", data) + chunk("RESULT", "Code=0\r\nDescription=Operation completed successfully.");
  }();
  return bytes;
}

void setRate(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void responseReader(benchmark::State& state) {
  const std::string& bytes = stream();
  size_t shown = 0;
  DataSink sink([&shown](std::string_view text, bool) { shown += text.size(); });
  for (auto _ : state) {
    shown = 0;
    Response response(sink);
    response.beginStream();
    for (size_t at = 0; at < bytes.size(); at += kPieceSize)
      response.feed(bytes.data() + at, std::min(kPieceSize, bytes.size() - at));
    response.endStream();
    benchmark::DoNotOptimize(shown);
    if (response.code() != 0 || shown != kDataSize) state.SkipWithError("the stream did not read back");
  }
  setRate(state, bytes.size());
}

void plainMemcpy(benchmark::State& state) {
  const std::string& bytes = stream();
  std::vector<char> copy(bytes.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  setRate(state, bytes.size());
}

// Prints as usual and keeps each benchmark's MB/s for the closing ratio.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // With repetitions, the mean stands for the benchmark.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
      auto it = run.counters.find("MB/s");
      if (!run.error_occurred && it != run.counters.end()) rates[run.run_name.str()] = it->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("ResponseReader/64MiB_DATA/16KiB_pieces", responseReader)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("memcpy/64MiB", plainMemcpy)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  stream();

  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double reader = 0, copy = 0;
  for (const auto& rate : reporter.rates) {
    if (rate.first.rfind("ResponseReader", 0) == 0) reader = rate.second;
    if (rate.first.rfind("memcpy", 0) == 0) copy = rate.second;
  }
  if (reader > 0 && copy > 0)
    std::printf("reader/memcpy: %.2f (reader %.0f MB/s, memcpy %.0f MB/s)\n", reader / copy, reader, copy);
  return 0;
}
