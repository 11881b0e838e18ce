// Answers every file of the embedded page set 1,000 times through the shell's serving path and, in the
// same run, decodes the same stored bytes 1,000 times with Brotli's own one-call decoder into a buffer
// of the right size. Serving should cost nothing beyond the decompression: the ratio should be near 1.
//
// Usage: isoquad_bench_assets [runs]   (default 7; the median of the runs is reported)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <brotli/decode.h>

#include "shell/core/assets.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using isoquad::shell::EmbeddedAsset;

constexpr int REQUESTS = 1000;

class NullLog : public isoquad::shell::LogSink {
public:
  void debug(std::string_view) override {}
};

// Keeps the optimiser from dropping work whose result is otherwise unused.
volatile std::size_t g_sink = 0;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Timings {
  double serving = 0;
  // Brotli's one-call decoder into a buffer allocated for the request, as an answer's body must be.
  double fresh = 0;
  // The same decoder into one buffer reused for every request: the decoding alone.
  double warm = 0;
};

// The three are run in turn, rotating which goes first, so that the load of a shared machine falls on
// all of them alike.
Timings time_requests(const isoquad::shell::AssetTable &table, const std::string &request,
                      const EmbeddedAsset &asset, std::vector<std::uint8_t> &warm_output) {
  NullLog log;
  Timings timings;
  const auto decode_into = [&](std::vector<std::uint8_t> &output) {
    std::size_t size = output.size();
    if (BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(), &size, output.data()) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
      std::fprintf(stderr, "reference decoding of %s failed\n", request.c_str());
      std::exit(1);
    }
    g_sink = g_sink + size + output[size / 2];
  };
  const auto serve = [&] {
    const Clock::time_point start = Clock::now();
    const auto response = isoquad::shell::serve_asset(table, request, log);
    g_sink = g_sink + response.value().body.size() + response.value().media_type.size();
    timings.serving += seconds_since(start);
  };
  const auto fresh = [&] {
    const Clock::time_point start = Clock::now();
    std::vector<std::uint8_t> output(warm_output.size());
    decode_into(output);
    timings.fresh += seconds_since(start);
  };
  const auto warm = [&] {
    const Clock::time_point start = Clock::now();
    decode_into(warm_output);
    timings.warm += seconds_since(start);
  };
  for (int index = 0; index < REQUESTS; ++index) {
    switch (index % 3) {
    case 0:
      serve();
      fresh();
      warm();
      break;
    case 1:
      fresh();
      warm();
      serve();
      break;
    default:
      warm();
      serve();
      fresh();
      break;
    }
  }
  return timings;
}

} // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::span<const EmbeddedAsset> assets = isoquad::shell::embedded_page_assets();
  if (assets.empty()) {
    std::fprintf(stderr, "the page set is empty: build the page (ui/dist) before the benchmark\n");
    return 1;
  }
  const isoquad::shell::AssetTable table(assets);

  std::printf(
      "%d requests per file, median of %d runs; references: BrotliDecoderDecompress of the same bytes into\n"
      "a buffer allocated per request (fresh) and into one reused buffer (warm)\n",
      REQUESTS, runs);
  std::printf("%-30s %8s %8s %10s %10s %10s %8s %8s\n", "file", "stored", "decoded", "serve us", "fresh us",
              "warm us", "/fresh", "/warm");
  std::vector<Timings> totals(static_cast<std::size_t>(runs));
  for (const EmbeddedAsset &asset : assets) {
    const std::size_t decoded_size = isoquad::shell::brotli_decompress(asset.compressed).value().size();
    const std::string request(asset.path);
    std::vector<std::uint8_t> warm_output(decoded_size);
    std::vector<double> serving, fresh, warm, fresh_ratios, warm_ratios;
    for (int run = 0; run < runs; ++run) {
      const Timings timings = time_requests(table, request, asset, warm_output);
      serving.push_back(timings.serving);
      fresh.push_back(timings.fresh);
      warm.push_back(timings.warm);
      fresh_ratios.push_back(timings.serving / timings.fresh);
      warm_ratios.push_back(timings.serving / timings.warm);
      Timings &total = totals[static_cast<std::size_t>(run)];
      total.serving += timings.serving;
      total.fresh += timings.fresh;
      total.warm += timings.warm;
    }
    std::printf("%-30s %8zu %8zu %10.2f %10.2f %10.2f %8.3f %8.3f\n", request.c_str(),
                asset.compressed.size(), decoded_size, median(serving) * 1e6 / REQUESTS,
                median(fresh) * 1e6 / REQUESTS, median(warm) * 1e6 / REQUESTS, median(fresh_ratios),
                median(warm_ratios));
  }
  std::vector<double> serving, fresh, warm, fresh_ratios, warm_ratios;
  for (const Timings &total : totals) {
    serving.push_back(total.serving);
    fresh.push_back(total.fresh);
    warm.push_back(total.warm);
    fresh_ratios.push_back(total.serving / total.fresh);
    warm_ratios.push_back(total.serving / total.warm);
  }
  std::printf("%-30s %8s %8s %10.2f %10.2f %10.2f %8.3f %8.3f\n", "whole page set", "", "",
              median(serving) * 1e6 / REQUESTS, median(fresh) * 1e6 / REQUESTS, median(warm) * 1e6 / REQUESTS,
              median(fresh_ratios), median(warm_ratios));
  return 0;
}
