// Reads the daemon's frame log (recall, frame, due µs, sent µs per line) and prints, for one
// recall, the intervals between frames sent (median, p99, max), how late frames were sent, and
// the frames missed (due but never sent).
//
// Usage: pacing_stats LOG RECALL_NUMBER EXPECTED_FRAMES

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

double percentile(std::vector<double> values, double share) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pacing_stats LOG RECALL_NUMBER EXPECTED_FRAMES\n");
    return 2;
  }
  std::ifstream log(argv[1]);
  const long long wanted = std::atoll(argv[2]);
  const long long expected_frames = std::atoll(argv[3]);
  long long recall = 0, frame = 0, due_us = 0, sent_us = 0;
  std::vector<long long> sent;
  std::vector<double> lateness_ms;
  while (log >> recall >> frame >> due_us >> sent_us) {
    if (recall != wanted)
      continue;
    sent.push_back(sent_us);
    lateness_ms.push_back(static_cast<double>(sent_us - due_us) / 1000.0);
  }
  std::vector<double> intervals_ms;
  for (std::size_t index = 1; index < sent.size(); ++index)
    intervals_ms.push_back(static_cast<double>(sent[index] - sent[index - 1]) / 1000.0);
  const double max_interval =
      intervals_ms.empty() ? 0 : *std::max_element(intervals_ms.begin(), intervals_ms.end());
  std::printf("frames=%zu missed=%lld interval_median_ms=%.3f interval_p99_ms=%.3f interval_max_ms=%.3f "
              "late_median_ms=%.3f late_p99_ms=%.3f\n",
              sent.size(), expected_frames - static_cast<long long>(sent.size()),
              percentile(intervals_ms, 0.5), percentile(intervals_ms, 0.99), max_interval,
              percentile(lateness_ms, 0.5), percentile(lateness_ms, 0.99));
  return 0;
}
