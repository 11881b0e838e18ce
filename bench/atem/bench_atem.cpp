// A 10-second recall at 50 Hz from the daemon's ATEM backend to isoquad-atem-sim over loopback UDP,
// of four moving boxes, then of four boxes moving together with the SuperSource's border (one border
// per SuperSource) and with the boxes' borders (one per box), each on the second SuperSource of a
// simulator told that generation. Figures per run: packets per frame (goal: exactly 1), the interval
// between frames against the same 50 Hz pacing loop with nothing sent (the reference), and the
// acknowledged round trip against a bare UDP echo on loopback.

#include "switcher/atem/atem_switcher.hpp"

#include "simulator_process.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;
using isoquad::Status;
using isoquad::daemon::AtemSwitcher;
using isoquad::daemon::ConnectionState;
using isoquad::daemon::SuperSourceFrame;

constexpr int FRAMES = 500; // 10 s at 50 Hz
constexpr auto FRAME = 20ms;

// Picks the nearest rank without interpolating: q * (n - 1) is rounded to the closest index. For
// the 499 intervals of one run, q = 0.99 gives 493.02, so index 493. An empty input gives 0, and q
// must lie between 0 and 1 for the index to stay inside the vector.
double quantile(std::vector<double> values, double q) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[index];
}

double median(std::vector<double> values) { return quantile(std::move(values), 0.5); }

// Intervals in ms between the moments each frame was handed over.
template <typename Work> std::vector<double> paced_intervals(Work work) {
  // Ends with FRAMES - 1 = 499 entries, since the first frame has no earlier one to be measured
  // from.
  std::vector<double> intervals;
  auto next = Clock::now();
  auto previous = next;
  for (int frame = 0; frame < FRAMES; ++frame) {
    const auto now = Clock::now();
    if (frame > 0) {
      intervals.push_back(std::chrono::duration<double, std::milli>(now - previous).count());
    }
    previous = now;
    work(frame);
    // The deadline moves by a fixed step from the start of the loop, not from the current time, so
    // a late wake-up does not push the later frames back. When the work outlasts 20 ms,
    // sleep_until returns at once and the next intervals are shorter until the loop has caught up.
    next += FRAME;
    std::this_thread::sleep_until(next);
  }
  return intervals;
}

// Round trips in ms of 200 datagrams echoed by a second socket on loopback.
std::vector<double> echo_round_trips() {
  asio::io_context io;
  asio::ip::udp::socket echo(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::ip::udp::socket client(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  // Answers as many datagrams as the client loop below sends. The two counts must stay equal, or
  // one side would wait forever in a blocking receive, and with it the join.
  std::thread echoer([&] {
    std::array<std::uint8_t, 64> buffer{};
    for (int i = 0; i < 200; ++i) {
      asio::ip::udp::endpoint from;
      const auto size = echo.receive_from(asio::buffer(buffer), from);
      echo.send_to(asio::buffer(buffer.data(), size), from);
    }
  });
  std::vector<double> trips;
  std::array<std::uint8_t, 140> packet{}; // the size of a four-box frame packet
  for (int i = 0; i < 200; ++i) {
    // One datagram is under way at a time and the 2 ms pause lies outside the timed part, so no
    // trip includes waiting behind another.
    const auto sent = Clock::now();
    client.send_to(asio::buffer(packet), echo.local_endpoint());
    client.receive(asio::buffer(packet));
    trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    std::this_thread::sleep_for(2ms);
  }
  echoer.join();
  return trips;
}

// All times are in ms. run_once fills the struct by position, so its list has to follow the order
// of the fields here.
struct RunFigures {
  double packets_per_frame, interval_median, interval_p99, reference_median, reference_p99, trip_median,
      trip_p99, echo_median;
};

// What moves in each frame besides the four boxes.
enum class Borders { None, PerSuperSource, PerBox };

struct Scenario {
  const char *label;
  std::vector<std::string> simulator_arguments;
  // Counted from 0: the value 1 selects the second SuperSource.
  int super_source;
  Borders borders;
};

// Has to stay above SCENARIOS: objects of one source file are initialised in the order of their
// definitions, and SCENARIOS copies this string while it is built.
const std::string TWO_SUPER_SOURCES =
    std::string(ISOQUAD_SOURCE_DIR) + "/testdata/atem/dumps/constellation-v8.2.3.data";

const std::vector<Scenario> SCENARIOS{
    {"four boxes", {}, 0, Borders::None},
    {"four boxes and the SuperSource's border",
     {"--dump", TWO_SUPER_SOURCES, "--generation", "8.0"},
     1,
     Borders::PerSuperSource},
    {"four boxes and their four borders",
     {"--dump", TWO_SUPER_SOURCES, "--generation", "9.6"},
     1,
     Borders::PerBox},
};

// Frame `frame` of the recall: every field that can move does, so every command goes every frame.
SuperSourceFrame frame_of(int frame, Borders borders) {
  SuperSourceFrame changes;
  for (std::size_t box = 0; box < 4; ++box) {
    isoquad::core::BoxPose pose;
    pose.enabled = true;
    pose.source = static_cast<int>(box) + 1;
    // The boxes start 800 apart, move 6 a frame and wrap within -1600 to 1599. Box 3 starts at
    // 800; at frame 200 it is at -1600 + (1200 + 2400) % 3200 = -1200.
    pose.x = -1600 + (frame * 6 + static_cast<int>(box) * 800) % 3200;
    pose.y = 900 - (frame * 3) % 1800;
    // Grows by 1 a frame from 250 to 749 at frame 499, so it does not wrap within a run.
    pose.size = 250 + frame % 500;
    changes.boxes.push_back({box, pose});
  }
  switch (borders) {
  case Borders::None:
    break;
  case Borders::PerSuperSource:
    // Over 500 frames only frame % 100 wraps; it still differs from one frame to the next, as the
    // other moving values do.
    changes.look.border = isoquad::core::SuperSourceBorder{
        true, isoquad::core::Bevel::InOut, frame % 1600, frame % 800,         frame % 100, 0, 0,
        50,   (frame * 7) % 3600,          1000,         1000 - frame % 1000, 360,         25};
    break;
  case Borders::PerBox:
    // The last frame gives 499 * 131 = 65369, just below 65536, so these values rise through the
    // whole run without wrapping.
    for (std::size_t box = 0; box < 4; ++box)
      changes.look.box_borders[box] = isoquad::core::BoxBorder{
          true, (frame * 131) % 65536, (frame * 131) % 65536, 0, 0, 0, 0, (frame * 7) % 3600, 1000, 900};
    break;
  }
  return changes;
}

// Starts a simulator and a connection of its own for each run, so no run inherits state from the
// one before. On failure it returns false and leaves the figures as they were.
bool run_once(const Scenario &scenario, RunFigures &figures) {
  std::vector<std::string> arguments{"--port", "0"};
  arguments.insert(arguments.end(), scenario.simulator_arguments.begin(), scenario.simulator_arguments.end());
  isoquad::atem_sim::SimulatorProcess simulator(ISOQUAD_ATEM_SIM_BINARY, arguments);
  if (simulator.port() == 0) {
    std::fprintf(stderr, "isoquad-atem-sim did not start\n");
    return false;
  }
  // Declared after the simulator and therefore destroyed before it, so the connection's owner goes
  // while its peer still exists.
  AtemSwitcher switcher(simulator.port());
  if (!switcher.connect("127.0.0.1").ok()) {
    return false;
  }
  // A successful connect() does not yet mean a connection, so the status is polled for up to 5 s
  // before any frame is sent.
  const auto deadline = Clock::now() + 5s;
  while (switcher.status().connection != ConnectionState::Connected && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  if (switcher.status().connection != ConnectionState::Connected) {
    std::fprintf(stderr, "no connection to isoquad-atem-sim\n");
    return false;
  }
  (void)switcher.take_round_trips();
  bool failed = false;
  const auto intervals = paced_intervals([&](int frame) {
    if (Status sent = switcher.apply_frame(scenario.super_source, frame_of(frame, scenario.borders));
        !sent.ok()) {
      // Only the first error is printed. The loop keeps its pace after a refusal, and the run is
      // rejected once both loops have ended.
      if (!failed)
        std::fprintf(stderr, "%s\n", sent.error().message.c_str());
      failed = true;
    }
  });
  std::this_thread::sleep_for(200ms); // the last acknowledgements
  // The same loop with empty work, run straight after the measured one, so both meet much the same
  // machine load. It adds another 10 s to each run.
  const auto reference = paced_intervals([](int) {});
  if (failed) {
    std::fprintf(stderr, "a frame was refused\n");
    return false;
  }
  std::vector<double> trips;
  for (const auto trip : switcher.take_round_trips()) {
    trips.push_back(static_cast<double>(trip.count()) / 1000.0);
  }
  figures = {static_cast<double>(switcher.frame_packets()) / FRAMES,
             median(intervals),
             quantile(intervals, 0.99),
             median(reference),
             quantile(reference, 0.99),
             median(trips),
             quantile(trips, 0.99),
             median(echo_round_trips())};
  return true;
}

} // namespace

int main() {
  const char *runs_text = std::getenv("ISOQUAD_BENCH_RUNS");
  // Text that is not a number makes atoi return 0, which is raised to 1, so the medians below have
  // at least one run to work on.
  const int runs = runs_text != nullptr ? std::max(1, std::atoi(runs_text)) : 3;
  for (const Scenario &scenario : SCENARIOS) {
    std::printf("%s:\n", scenario.label);
    std::vector<RunFigures> all;
    for (int run = 0; run < runs; ++run) {
      RunFigures figures{};
      // One failed run ends the whole benchmark with status 1. Missed goals do not: they are only
      // visible in the printed figures.
      if (!run_once(scenario, figures)) {
        return 1;
      }
      std::printf(
          "  run %d: %.3f packets/frame; interval median %.3f ms, p99 %.3f ms (reference %.3f, %.3f); "
          "acknowledged round trip median %.3f ms, p99 %.3f ms (UDP echo %.3f ms)\n",
          run + 1, figures.packets_per_frame, figures.interval_median, figures.interval_p99,
          figures.reference_median, figures.reference_p99, figures.trip_median, figures.trip_p99,
          figures.echo_median);
      all.push_back(figures);
    }
    // Takes a pointer to one field of RunFigures and returns the median of that field over the
    // runs of this scenario.
    const auto pick = [&](double RunFigures::*field) {
      std::vector<double> values;
      for (const auto &figures : all) {
        values.push_back(figures.*field);
      }
      return median(values);
    };
    std::printf("  median of %d runs of %d frames at 50 Hz:\n", runs, FRAMES);
    std::printf("    packets per frame: %.3f (goal 1)\n", pick(&RunFigures::packets_per_frame));
    // The factor is the quotient of two medians, not the median of the quotients of each run.
    std::printf("    frame interval median: %.3f ms = %.4f x the reference loop's %.3f ms\n",
                pick(&RunFigures::interval_median),
                pick(&RunFigures::interval_median) / pick(&RunFigures::reference_median),
                pick(&RunFigures::reference_median));
    std::printf(
        "    frame interval p99: %.3f ms = %.4f x the reference loop's %.3f ms (goal: within 1.01 x)\n",
        pick(&RunFigures::interval_p99), pick(&RunFigures::interval_p99) / pick(&RunFigures::reference_p99),
        pick(&RunFigures::reference_p99));
    std::printf(
        "    acknowledged round trip median: %.3f ms = %.2f x a bare UDP echo's %.3f ms; p99 %.3f ms\n\n",
        pick(&RunFigures::trip_median), pick(&RunFigures::trip_median) / pick(&RunFigures::echo_median),
        pick(&RunFigures::echo_median), pick(&RunFigures::trip_p99));
  }
  return 0;
}
