// The ATEM backend against the isoquad-atem-sim program over loopback UDP: connection,
// state, frames of a recall under loss and delay, a switcher that disappears, and one that
// is full.

#include "switcher/atem/atem_switcher.hpp"

#include "simulator_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace isoquad::daemon {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Fills in the path of the simulator binary, so a test names only its arguments. It shares its
// name with the base, which is why the base is spelled with its namespace.
class SimulatorProcess : public atem_sim::SimulatorProcess {
public:
  explicit SimulatorProcess(std::vector<std::string> arguments)
      : atem_sim::SimulatorProcess(ISOQUAD_ATEM_SIM_BINARY, std::move(arguments)) {}
};

// Calls `done` about every 5 ms on the test's own thread until it holds or `limit` has passed.
// `done` may run many times and is not interrupted, so a slow one can carry the wait past the
// limit.
bool wait_for(std::chrono::milliseconds limit, const std::function<bool()> &done) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline: the condition may have come true during the final sleep, and
  // a limit of zero still gets one check.
  return done();
}

bool connected(const Switcher &switcher) {
  return switcher.status().connection == ConnectionState::Connected;
}

// The end of the recalls below. The four boxes differ in position, size, source and crop, so a
// mix-up between boxes shows in a comparison; the last box is off, so a recall has to carry the
// enabled flag too.
core::Layout target_layout() {
  core::Layout layout{};
  const int xs[] = {-1200, 400, -400, 1200};
  for (std::size_t index = 0; index < layout.size(); ++index) {
    layout[index].enabled = index != 3;
    layout[index].source = static_cast<int>(index) + 1;
    layout[index].x = xs[index];
    // The index becomes an int before the arithmetic, because the value goes below zero: 300, 100,
    // -100, -300. With the unsigned index, 300 - 400 would wrap around.
    layout[index].y = 300 - 200 * static_cast<int>(index);
    layout[index].size = 350 + 10 * static_cast<int>(index);
    layout[index].crop = core::Crop{100 * static_cast<int>(index), 0, 0, 2000};
  }
  return layout;
}

// Linear frames from `from` to `to`, the last one exactly `to`; 50 Hz for `frames` frames.
// Stops early when `stop_after` frames are sent.
// The error text of a failed status, empty for a success.
std::string failure_message(const Status &status) {
  // The error is read only from a failed status. An unexpected success gives an empty string,
  // which then differs from the text a test expects.
  return status.ok() ? std::string() : status.error().message;
}

// Plays a recall the way a client would, one apply_frame on SuperSource 0 every 20 ms, and blocks
// until the last frame's time is up. The first failure ends it and is returned. Stopping early
// does not shorten the path: 10 frames of 50 leave the boxes a fifth of the way along.
Status play(AtemSwitcher &switcher, const core::Layout &from, const core::Layout &to, int frames,
            int stop_after = -1) {
  // The cast cuts towards zero, so half a unit is first added in the direction of travel. From
  // -758 to -1200 at t = 0.02 the sum is -766.84 - 0.5 = -767.34, which becomes -767.
  const auto between = [](int a, int b, double t) {
    return static_cast<int>(a + (b - a) * t + (b >= a ? 0.5 : -0.5));
  };
  // Frame times are counted from this start, not from the end of the previous send, so time spent
  // in apply_frame does not add up over the recall.
  auto next = Clock::now();
  // With the default of -1 the second condition compares against 0, which a count starting at 1
  // does not meet, so all frames are sent.
  for (int frame = 1; frame <= frames && frame != stop_after + 1; ++frame) {
    const double t = static_cast<double>(frame) / frames;
    SuperSourceFrame changes;
    for (std::size_t index = 0; index < to.size(); ++index) {
      // The last frame copies `to` whole, so no rounding can leave a box one unit off. Earlier
      // frames start from `from`, and fields not set below, such as the rest of the crop, keep
      // that value until the last frame.
      core::BoxPose pose = frame == frames ? to[index] : from[index];
      if (frame != frames) {
        // A box that is on at either end stays on while it moves; one that is off in `to` goes off
        // only with the last frame. The source, by contrast, changes with the first.
        pose.enabled = to[index].enabled || from[index].enabled;
        pose.source = to[index].source;
        pose.x = between(from[index].x, to[index].x, t);
        pose.y = between(from[index].y, to[index].y, t);
        pose.size = between(from[index].size, to[index].size, t);
        pose.crop.top = between(from[index].crop.top, to[index].crop.top, t);
        pose.crop.left = between(from[index].crop.left, to[index].crop.left, t);
      }
      changes.boxes.push_back({index, pose});
    }
    if (Status status = switcher.apply_frame(0, changes); !status.ok()) {
      return status;
    }
    next += 20ms;
    std::this_thread::sleep_until(next);
  }
  return Status::success();
}

TEST(AtemSwitcher, ConnectsAndReadsTheSwitchersState) {
  SimulatorProcess simulator({"--port", "0"});
  ASSERT_NE(simulator.port(), 0);
  AtemSwitcher switcher(simulator.port());
  EXPECT_EQ(switcher.status().connection, ConnectionState::Disconnected);
  ASSERT_TRUE(switcher.connect("127.0.0.1").ok());
  // connect() only starts the attempt, so its success does not mean a connection; the tests wait
  // for that separately.
  EXPECT_EQ(switcher.status().connection, ConnectionState::Connecting);
  ASSERT_TRUE(wait_for(3s, [&] { return connected(switcher); }));

  const SwitcherStatus status = switcher.status();
  EXPECT_EQ(status.mode, "atem");
  EXPECT_EQ(status.product_identifier, "ATEM Television Studio HD8");
  EXPECT_EQ(status.api_version, "2.30");
  EXPECT_EQ(status.host, "127.0.0.1");

  const auto inputs = switcher.inputs();
  ASSERT_FALSE(inputs.empty());
  EXPECT_EQ(inputs.front().id, 0);
  EXPECT_EQ(inputs.front().long_name, "Black");
  for (const auto &input : inputs) {
    EXPECT_NE(input.id, 10010) << "Program cannot fill a SuperSource box";
  }
  const auto layout = find_super_source(switcher.super_sources(), 0);
  ASSERT_TRUE(layout);
  EXPECT_TRUE((*layout)[0].enabled);
  EXPECT_EQ((*layout)[0].x, -758);
  EXPECT_EQ((*layout)[0].y, 425);
  EXPECT_EQ((*layout)[0].size, 417);
  EXPECT_FALSE(find_super_source(switcher.super_sources(), 1));
  // The frame is empty, yet it is refused: the id is checked even when there is nothing to send.
  EXPECT_EQ(failure_message(switcher.apply_frame(1, {})), "the switcher has no SuperSource with id 1");
}

// Boxes, art and borders of one frame reach the switcher in one packet, in each generation, and the
// readers show them at once; a part the switcher does not have is refused, naming it.
TEST(AtemSwitcher, AFrameOfBoxesArtAndBordersIsOnePacketInEachGeneration) {
  struct Generation {
    std::vector<std::string> arguments;
    std::uint8_t super_source;
    // Whether borders belong to each box (`box_borders`) or to the SuperSource as a whole
    // (`border`). In these cases a switcher has one kind and not the other.
    bool per_box;
  };
  const std::string dumps = std::string(ISOQUAD_SOURCE_DIR) + "/testdata/atem/dumps/";
  for (const Generation &generation :
       {Generation{{"--dump", dumps + "4me4k-v7.5.2.data"}, 0, false},
        Generation{{"--dump", dumps + "constellation-v8.2.3.data"}, 1, false},
        Generation{{"--dump", dumps + "constellation-v8.2.3.data", "--generation", "9.6"}, 1, true}}) {
    // The last argument tells the cases apart in a failure message: a dump's path, or "9.6" for
    // the third case, which shares its dump with the second.
    SCOPED_TRACE(generation.arguments.back());
    std::vector<std::string> arguments{"--port", "0"};
    arguments.insert(arguments.end(), generation.arguments.begin(), generation.arguments.end());
    SimulatorProcess simulator(arguments);
    ASSERT_NE(simulator.port(), 0);
    AtemSwitcher switcher(simulator.port());
    ASSERT_TRUE(switcher.connect("127.0.0.1").ok());
    ASSERT_TRUE(wait_for(3s, [&] { return connected(switcher); }));
    const int id = generation.super_source;
    const auto before = find_super_source_state(switcher.super_sources(), id);
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->look.art);
    EXPECT_EQ(before->look.border.has_value(), !generation.per_box);
    EXPECT_EQ(before->look.box_borders[0].has_value(), generation.per_box);

    SuperSourceFrame frame;
    const core::Layout boxes = target_layout();
    for (std::size_t index = 0; index < boxes.size(); ++index)
      frame.boxes.push_back({index, boxes[index]});
    frame.look.art = core::Art{1, 2, core::ArtPlacement::Foreground, true, 250, 750, true};
    if (generation.per_box) {
      for (auto &border : frame.look.box_borders)
        border = core::BoxBorder{true, 65535, 1, 2, 3, 4, 5, 1200, 1000, 900};
    } else {
      frame.look.border =
          core::SuperSourceBorder{true, core::Bevel::Out, 1600, 25, 1, 2, 3, 4, 1200, 1000, 900, 3599, 10};
    }
    // The counter runs on for the life of the switcher object, so the test compares against its
    // value just before the frame.
    const std::size_t packets = switcher.frame_packets();
    ASSERT_TRUE(switcher.apply_frame(id, frame).ok());
    EXPECT_EQ(switcher.frame_packets(), packets + 1);
    const SuperSourceState expected{id, boxes, frame.look};
    // There is no wait here, so this reads the values held as sent, not a report from the
    // switcher.
    EXPECT_EQ(find_super_source_state(switcher.super_sources(), id), expected) << "shown as sent at once";

    // This client sent no frames and holds nothing pending, so what it shows came from the
    // simulator.
    AtemSwitcher observer(simulator.port());
    ASSERT_TRUE(observer.connect("127.0.0.1").ok());
    EXPECT_TRUE(
        wait_for(5s, [&] { return find_super_source_state(observer.super_sources(), id) == expected; }));
    // Nothing changed: nothing is sent.
    ASSERT_TRUE(switcher.apply_frame(id, frame).ok());
    EXPECT_EQ(switcher.frame_packets(), packets + 1);

    // The wrong part holds only default values; its presence alone is enough for a refusal. The
    // message counts boxes from 1, so index 2 is reported as box 3.
    SuperSourceFrame wrong;
    if (generation.per_box)
      wrong.look.border = core::SuperSourceBorder{};
    else
      wrong.look.box_borders[2] = core::BoxBorder{};
    EXPECT_EQ(failure_message(switcher.apply_frame(id, wrong)),
              generation.per_box
                  ? "SuperSource " + std::to_string(id) + " has no border of its own"
                  : "box 3 of SuperSource " + std::to_string(id) + " has no border of its own");
  }
}

struct NetworkCondition {
  // Becomes the end of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char *label;
  std::vector<std::string> arguments;
};

class AtemRecall : public testing::TestWithParam<NetworkCondition> {};

// Fifty frames take one second. Each must change something, since an unchanged frame sends no
// packet and the count would fall short. Under loss the count must still be exactly 50, so packets
// sent again do not count.
TEST_P(AtemRecall, EndsExactlyOnTheTargetWithOnePacketPerFrame) {
  std::vector<std::string> arguments{"--port", "0"};
  arguments.insert(arguments.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  SimulatorProcess simulator(arguments);
  ASSERT_NE(simulator.port(), 0);
  AtemSwitcher switcher(simulator.port());
  ASSERT_TRUE(switcher.connect("127.0.0.1").ok());
  ASSERT_TRUE(wait_for(10s, [&] { return connected(switcher); })) << switcher.last_error().value_or("");
  const auto from = find_super_source(switcher.super_sources(), 0);
  ASSERT_TRUE(from);

  const core::Layout target = target_layout();
  constexpr int FRAMES = 50;
  const auto status = play(switcher, *from, target, FRAMES);
  ASSERT_TRUE(status.ok()) << status.error().message;
  EXPECT_EQ(switcher.frame_packets(), static_cast<std::size_t>(FRAMES));
  EXPECT_EQ(find_super_source(switcher.super_sources(), 0), target);

  // A second client reads what the switcher itself now holds.
  AtemSwitcher observer(simulator.port());
  ASSERT_TRUE(observer.connect("127.0.0.1").ok());
  ASSERT_TRUE(wait_for(
      10s, [&] { return connected(observer) && find_super_source(observer.super_sources(), 0) == target; }));
  // Checked again once the observer has seen the target: reports of earlier frames that arrive
  // late must not move the shown boxes back.
  EXPECT_EQ(find_super_source(switcher.super_sources(), 0), target);
  EXPECT_TRUE(connected(switcher));
}

INSTANTIATE_TEST_SUITE_P(Networks, AtemRecall,
                         testing::Values(NetworkCondition{"clean", {}},
                                         NetworkCondition{"loss_10_percent_delay_50ms",
                                                          {"--drop", "10", "--delay", "50", "--seed", "3"}}),
                         [](const auto &param_info) { return std::string(param_info.param.label); });

TEST(AtemSwitcher, ASwitcherThatDisappearsMidRecallIsNoticedWithinSixSecondsAndFoundAgainByItself) {
  // Held by pointer so that a second simulator can take the place of the killed one later in the
  // test.
  auto simulator = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--port", "0"});
  const std::uint16_t port = simulator->port();
  ASSERT_NE(port, 0);
  AtemSwitcher switcher(port);
  ASSERT_TRUE(switcher.connect("127.0.0.1").ok());
  ASSERT_TRUE(wait_for(3s, [&] { return connected(switcher); }));
  const auto from = find_super_source(switcher.super_sources(), 0);
  ASSERT_TRUE(from);
  ASSERT_TRUE(play(switcher, *from, target_layout(), 50, 10).ok());

  simulator->kill_now();
  const auto killed_at = Clock::now();
  // The recall goes on until the loss is noticed; then frames fail.
  ASSERT_TRUE(wait_for(6s, [&] {
    (void)play(switcher, *from, target_layout(), 2);
    // Each pass sends the halfway pose and then the target, so there is something new to send
    // every time and frames stay unconfirmed. The result of play() is dropped because frames start
    // to fail once the loss is noticed.
    return switcher.last_error().has_value();
  }));
  EXPECT_LE(Clock::now() - killed_at, 6s);
  // Frames went out unconfirmed, so the error says the recall may not have arrived in full.
  EXPECT_EQ(
      switcher.last_error(),
      "no answer from the switcher for 5 s; a recall was under way and the switcher may not show its end");
  EXPECT_EQ(switcher.status().connection, ConnectionState::Connecting);
  EXPECT_EQ(switcher.status().last_error, switcher.last_error());
  EXPECT_EQ(failure_message(switcher.apply_frame(0, {})), "the switcher is not connected");
  // The lost switcher's state is dropped, not shown as if it were still current.
  EXPECT_TRUE(switcher.inputs().empty());

  // A switcher back on the same address is found without another connect, with the state it
  // holds now.
  simulator = std::make_unique<SimulatorProcess>(std::vector<std::string>{"--port", std::to_string(port)});
  ASSERT_EQ(simulator->port(), port);
  EXPECT_TRUE(wait_for(15s, [&] { return connected(switcher); })) << switcher.last_error().value_or("");
  EXPECT_FALSE(switcher.last_error());
  // The new simulator starts from its initial state, which is what `from` held. Boxes of the
  // broken recall must not survive, neither as state nor as pending values.
  EXPECT_EQ(find_super_source(switcher.super_sources(), 0), from);
}

TEST(AtemSwitcher, AFullSwitcherRefusesWithAClearErrorAndIsTriedAgainUntilASlotIsFree) {
  SimulatorProcess simulator({"--port", "0", "--max-clients", "1"});
  ASSERT_NE(simulator.port(), 0);
  AtemSwitcher first(simulator.port());
  AtemSwitcher second(simulator.port());
  ASSERT_TRUE(first.connect("127.0.0.1").ok());
  ASSERT_TRUE(wait_for(3s, [&] { return connected(first); }));
  // This succeeds although the only slot is taken; the refusal arrives later and shows up in
  // last_error().
  ASSERT_TRUE(second.connect("127.0.0.1").ok());
  ASSERT_TRUE(wait_for(3s, [&] { return second.last_error().has_value(); }));
  EXPECT_EQ(second.last_error(), "the switcher refused the connection: all its connection slots are in use");
  EXPECT_EQ(second.status().connection, ConnectionState::Connecting);

  first.disconnect();
  EXPECT_EQ(first.status().connection, ConnectionState::Disconnected);
  // The long limit leaves room for the pause between attempts, as `second` learns of the free slot
  // only by trying again.
  EXPECT_TRUE(wait_for(15s, [&] { return connected(second); })) << second.last_error().value_or("");
  // The one that left does not come back for the slot.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(first.status().connection, ConnectionState::Disconnected);
}

TEST(AtemSwitcher, AHostThatDoesNotAnswerFailsWithinSecondsAndIsTriedAgain) {
  // A port nobody listens on: bound for a moment, then free.
  std::uint16_t port = 0;
  {
    asio::io_context io;
    // Port 0 lets the system pick a free port. It is read while the socket is bound, and the end
    // of the block closes the socket before the switcher uses the number.
    asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = probe.local_endpoint().port();
  }
  AtemSwitcher switcher(port);
  ASSERT_TRUE(switcher.connect("127.0.0.1").ok());
  const auto started = Clock::now();
  ASSERT_TRUE(wait_for(7s, [&] { return switcher.last_error().has_value(); }));
  // Tighter than the 7 s wait above, so an answer limit that runs somewhat late fails here, on the
  // measured time.
  EXPECT_LE(Clock::now() - started, 6s);
  EXPECT_EQ(switcher.last_error(), "the switcher did not answer within 5 s");
  EXPECT_EQ(switcher.status().connection, ConnectionState::Connecting);
  EXPECT_EQ(switcher.status().last_error, "the switcher did not answer within 5 s");

  // Gone for good once it is no longer the one named.
  switcher.disconnect();
  EXPECT_EQ(switcher.status().connection, ConnectionState::Disconnected);
  // disconnect() also clears the error, so a switcher given up on purpose does not go on reporting
  // a failure.
  EXPECT_FALSE(switcher.status().last_error);
}

} // namespace
} // namespace isoquad::daemon
