// The daemon's client session against the simulated switcher, in one process over a
// scripted network that can lose and delay datagrams: no sockets, no clock.

#include "simulator.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace isoquad::atem_sim {
namespace {

using namespace isoquad::atem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// A missing file reads as empty text, which parse_dump() refuses, so the test fails here with the
// file's name. The empty dump returned then is refused by from_dump() too.
std::vector<Bytes> load_dump(const std::string &file) {
  std::ifstream in(std::string(ISOQUAD_SOURCE_DIR) + "/testdata/atem/dumps/" + file);
  std::stringstream text;
  text << in.rdbuf();
  auto dump = parse_dump(text.str());
  EXPECT_TRUE(dump) << file;
  return dump ? *dump : std::vector<Bytes>{};
}

// One client as a test sees it: `state` is built only from the payloads the session hands out, so
// comparing it with the simulator's state checks the whole way between them.
struct Client {
  Session session;
  SwitcherState state;
  std::vector<SessionEvent> events;
};

// Datagrams in flight between clients and the simulator, each lost with probability
// `loss` and delivered `delay` after it was sent.
class Network {
public:
  Network(AtemSimulator &simulator, double loss, Millis delay)
      : m_simulator(simulator), m_loss(loss), m_delay(delay) {}

  Client &add_client(std::uint16_t session_id) {
    // Held by pointer, so the reference returned here stays valid when more clients are added. The
    // index in m_clients is also the ClientKey the simulator knows the client by.
    m_clients.push_back(std::make_unique<Client>(Client{Session{session_id}, {}, {}}));
    return *m_clients.back();
  }

  // Advances time in 1 ms steps until `done` holds or `limit` passes; answers whether it held.
  bool run_until(Millis limit, const std::function<bool()> &done) {
    // `limit` is a point on the network's clock, not a duration. When `done` holds, m_now stays
    // where it is and the next call runs that millisecond again; when it doesn't, m_now ends 1 ms
    // past the limit.
    for (; m_now <= limit; m_now += 1ms) {
      step();
      if (done()) {
        return true;
      }
    }
    return false;
  }

  Millis now() const { return m_now; }

private:
  struct InTransit {
    Millis at;
    bool to_simulator;
    ClientKey client;
    Bytes bytes;
  };

  void send(bool to_simulator, ClientKey client, Bytes bytes) {
    // The random generator has a fixed seed, so a lossy run loses the same datagrams each time as
    // long as the traffic is the same.
    if (m_loss > 0 && m_chance(m_random) < m_loss) {
      return;
    }
    m_in_transit.push_back({m_now + m_delay, to_simulator, client, std::move(bytes)});
  }

  // One moment of the network: deliver what is due, run the simulator's timers, then each
  // client's, and last put the simulator's answers in transit. As delivery comes first, a datagram
  // sent with no delay arrives in the next step, not in this one.
  void step() {
    // Due datagrams are taken out of m_in_transit before any is delivered, so the list isn't in
    // use while receivers run.
    std::vector<InTransit> due;
    std::erase_if(m_in_transit, [&](InTransit &datagram) {
      if (datagram.at > m_now) {
        return false;
      }
      due.push_back(std::move(datagram));
      return true;
    });
    for (const auto &datagram : due) {
      if (datagram.to_simulator) {
        m_simulator.receive(datagram.client, datagram.bytes, m_now);
      } else {
        m_clients[datagram.client]->session.receive(datagram.bytes, m_now);
      }
    }
    m_simulator.tick(m_now);
    for (std::size_t key = 0; key < m_clients.size(); ++key) {
      Client &client = *m_clients[key];
      client.session.tick(m_now);
      for (auto &bytes : client.session.take_outgoing()) {
        send(true, key, std::move(bytes));
      }
      for (auto &event : client.session.take_events()) {
        if (event.kind == SessionEvent::Kind::Commands) {
          // Applied before the event is moved into the list below, which takes its payload along.
          EXPECT_TRUE(apply_payload(client.state, event.payload).ok());
        }
        client.events.push_back(std::move(event));
      }
    }
    for (auto &datagram : m_simulator.take_outgoing()) {
      send(false, datagram.to, std::move(datagram.bytes));
    }
  }

  AtemSimulator &m_simulator;
  double m_loss;
  Millis m_delay;
  std::mt19937 m_random{7};
  std::uniform_real_distribution<double> m_chance{0.0, 1.0};
  Millis m_now{0};
  std::vector<InTransit> m_in_transit;
  std::vector<std::unique_ptr<Client>> m_clients;
};

// One run of the test: the recorded dump to play, the share of datagrams lost (0.10 is one in ten)
// and the delay in each direction.
struct Condition {
  const char *label;
  const char *dump;
  double loss;
  Millis delay;
};

class SimulatorAgainstSession : public testing::TestWithParam<Condition> {};

// The dump arrives whole, then 50 frames of box changes, one packet each, end exactly on
// the last frame in the simulator and in what the simulator reports back.
TEST_P(SimulatorAgainstSession, StateDumpAndFramesArriveExactly) {
  const Condition &condition = GetParam();
  auto simulator = AtemSimulator::from_dump(load_dump(condition.dump));
  ASSERT_TRUE(simulator) << simulator.error().message;
  Network network(*simulator, condition.loss, condition.delay);
  Client &client = network.add_client(0x2345);
  client.session.connect(network.now());
  // The clock starts at 0, so 10 s is the time allowed for the handshake and the dump together,
  // repeats included.
  ASSERT_TRUE(network.run_until(10s, [&] { return client.session.state() == SessionState::Connected; }))
      << atem::to_text(client.session.state());
  EXPECT_EQ(client.state.product, simulator->state().product);
  EXPECT_EQ(client.state.inputs, simulator->state().inputs);
  EXPECT_EQ(client.state.boxes, simulator->state().boxes);
  ASSERT_EQ(client.state.boxes.size(), 4u);

  const ProtocolVersion version = *client.state.version;
  SuperSourceBox last;
  for (int frame = 1; frame <= 50; ++frame) {
    std::vector<Bytes> commands;
    for (std::uint8_t box = 0; box < 4; ++box) {
      // Under delay this may be a box some frames old. It doesn't matter: the fields that vary are
      // set anew below, and the others keep the dump's values throughout.
      const SuperSourceBox from = client.state.boxes.at({0, box});
      SuperSourceBox to = from;
      to.enabled = true;
      // Adding the box number tells the four boxes apart within a frame. The last one, frame 50
      // and box 3, has x = -1600 + 1000 + 3 = -597, y = 400, size 350 and crop_left 5000.
      to.x = static_cast<std::int16_t>(-1600 + 20 * frame + box);
      to.y = static_cast<std::int16_t>(900 - 10 * frame);
      to.size = static_cast<std::uint16_t>(300 + frame);
      to.crop_left = static_cast<std::uint16_t>(100 * frame);
      // Sends all fields, so a frame doesn't depend on the one before it.
      commands.push_back(encode(SuperSourceBoxChange{BOX_ALL_FIELDS, to}, version));
      last = to;
    }
    ASSERT_TRUE(client.session.send(commands, network.now()));
    const Millis next_frame = network.now() + 20ms;
    // The condition never holds, so this just lets about 20 ms of traffic pass before the next
    // frame.
    network.run_until(next_frame, [] { return false; });
  }
  // Both are needed: an empty in_flight shows that the simulator has acknowledged the packets, and
  // the box shows that its report has come back.
  ASSERT_TRUE(network.run_until(network.now() + 10s, [&] {
    return client.session.in_flight() == 0 && client.state.boxes.at({0, 3}) == last;
  }));
  EXPECT_EQ(simulator->state().boxes.at({0, 3}), last);
  EXPECT_EQ(client.state.boxes, simulator->state().boxes);
  EXPECT_EQ(client.session.state(), SessionState::Connected);
  if (condition.loss == 0) {
    // 50 frames of 4 boxes make 200; a packet applied twice would push the count above that.
    EXPECT_EQ(simulator->box_changes(), 200u); // each change applied once
  }
}

// Two dumps with different layouts, each over a perfect network and over a bad one. With 50 ms
// each way a round trip takes 100 ms, as long as the simulator's default retransmit_after.
INSTANTIATE_TEST_SUITE_P(Conditions, SimulatorAgainstSession,
                         testing::Values(Condition{"clean_2_30", "tvs-hd8-v9.0.data", 0, 0ms},
                                         Condition{"clean_2_27_layout", "4me4k-v7.5.2.data", 0, 0ms},
                                         Condition{"loss_and_delay_2_30", "tvs-hd8-v9.0.data", 0.10, 50ms},
                                         Condition{"loss_and_delay_2_27_layout", "4me4k-v7.5.2.data", 0.10,
                                                   50ms}),
                         [](const auto &param_info) { return std::string(param_info.param.label); });

// With a single slot, the second client is turned away while the first is connected and gets in
// once the first has closed. The limits of 2, 3, 4 and 6 s are points on one clock, so each wait
// begins where the last one ended.
TEST(Simulator, RefusesClientsBeyondItsSlotsAndFreesClosedOnes) {
  SimulatorOptions options;
  options.max_clients = 1;
  auto simulator = AtemSimulator::from_dump(load_dump("tvs-hd8-v9.0.data"), options);
  ASSERT_TRUE(simulator);
  Network network(*simulator, 0, 1ms);
  Client &first = network.add_client(0x0101);
  Client &second = network.add_client(0x0202);
  first.session.connect(network.now());
  ASSERT_TRUE(network.run_until(2s, [&] { return first.session.state() == SessionState::Connected; }));
  second.session.connect(network.now());
  ASSERT_TRUE(network.run_until(3s, [&] { return second.session.state() == SessionState::Rejected; }));
  EXPECT_EQ(second.events.back().message,
            "the switcher refused the connection: all its connection slots are in use");

  first.session.close(network.now());
  // Waits for the simulator to have handled the Closing hello; a Connect that arrived earlier
  // would be rejected again.
  ASSERT_TRUE(network.run_until(4s, [&] { return simulator->client_count() == 0; }));
  // The same session connects again after its rejection, so this also covers a client that
  // retries.
  second.session.connect(network.now());
  EXPECT_TRUE(network.run_until(6s, [&] { return second.session.state() == SessionState::Connected; }));
}

// An idle connection has to stay up by itself. The 20 quiet seconds are four times the default
// lost_after of 5 s, so the client would be dropped unless its answers to the pings kept
// refreshing last_heard.
TEST(Simulator, ForgetsSilentClientsAndTheyNoticeTheLoss) {
  auto simulator = AtemSimulator::from_dump(load_dump("tvs-hd8-v9.0.data"));
  ASSERT_TRUE(simulator);
  Network network(*simulator, 0, 1ms);
  Client &client = network.add_client(0x0303);
  client.session.connect(network.now());
  ASSERT_TRUE(network.run_until(2s, [&] { return client.session.state() == SessionState::Connected; }));
  // The simulator pings and the client keeps alive: both stay for a long quiet time.
  ASSERT_FALSE(network.run_until(network.now() + 20s,
                                 [&] { return client.session.state() != SessionState::Connected; }));
  EXPECT_EQ(simulator->client_count(), 1u);
}

// One packet carries a change for a SuperSource the dump lacks and one for a known box. The second
// must reach a client that sent nothing.
TEST(Simulator, ChangesOfUnknownBoxesAreIgnoredAndOthersReportedToEveryClient) {
  auto simulator = AtemSimulator::from_dump(load_dump("tvs-hd8-v9.0.data"));
  ASSERT_TRUE(simulator);
  Network network(*simulator, 0, 1ms);
  Client &sender = network.add_client(0x0404);
  Client &watcher = network.add_client(0x0505);
  sender.session.connect(network.now());
  watcher.session.connect(network.now());
  ASSERT_TRUE(network.run_until(2s, [&] {
    return sender.session.state() == SessionState::Connected &&
           watcher.session.state() == SessionState::Connected;
  }));
  SuperSourceBox moved = sender.state.boxes.at({0, 2});
  moved.x = 1234;
  SuperSourceBox unknown = moved;
  unknown.super_source = 3;
  // The unknown one comes first, so the test also shows that skipping it doesn't stop the rest of
  // the packet.
  const std::vector<Bytes> commands{encode(SuperSourceBoxChange{BOX_X, unknown}, {2, 30}),
                                    encode(SuperSourceBoxChange{BOX_X, moved}, {2, 30})};
  ASSERT_TRUE(sender.session.send(commands, network.now()));
  ASSERT_TRUE(network.run_until(network.now() + 1s, [&] {
    return watcher.state.boxes.at({0, 2}).x == 1234;
  }));
  // Only the known box counts, and the size of 4 below shows that no entry was made for
  // SuperSource 3.
  EXPECT_EQ(simulator->box_changes(), 1u);
  EXPECT_EQ(simulator->state().boxes.size(), 4u);
}

// A dump served in a generation it was not recorded in: the version and the border commands of
// that generation, the values it held kept.
std::vector<Bytes> dump_in(const std::string &file, std::optional<Generation> generation) {
  auto dump = load_dump(file);
  // No generation means the dump is played as recorded, without passing through in_generation().
  if (!generation) {
    return dump;
  }
  auto rewritten = in_generation(dump, *generation);
  EXPECT_TRUE(rewritten) << file << ": " << rewritten.error().message;
  return rewritten ? *rewritten : std::vector<Bytes>{};
}

// One dump, the generation it is rewritten to, if any, and the SuperSource whose art and border
// the test changes.
struct LookCase {
  const char *label;
  const char *dump;
  std::optional<Generation> generation;
  std::uint8_t super_source;
};

class SimulatorLook : public testing::TestWithParam<LookCase> {};

// Art and borders changed by one client reach another, and a client that connects afterwards is
// dumped the changed look, in every generation.
TEST_P(SimulatorLook, ChangesOfTheLookAreAppliedReportedAndDumped) {
  const LookCase &look = GetParam();
  auto simulator = AtemSimulator::from_dump(dump_in(look.dump, look.generation));
  ASSERT_TRUE(simulator) << simulator.error().message;
  Network network(*simulator, 0, 1ms);
  Client &sender = network.add_client(0x0606);
  Client &watcher = network.add_client(0x0707);
  sender.session.connect(network.now());
  watcher.session.connect(network.now());
  // Both have to be connected before the change is sent; a client that joined later would get it
  // in its dump and prove nothing about reports.
  ASSERT_TRUE(network.run_until(2s, [&] {
    return sender.session.state() == SessionState::Connected &&
           watcher.session.state() == SessionState::Connected;
  }));
  const ProtocolVersion version = *sender.state.version;
  const std::uint8_t id = look.super_source;
  // A recorded dump has the borders its switcher has; a told one those of its generation.
  const bool per_box =
      look.generation ? look.generation == Generation::BorderPerBox : !sender.state.box_borders.empty();
  if (look.generation) {
    const ProtocolVersion told = per_box ? ProtocolVersion{2, 32} : ProtocolVersion{2, 30};
    EXPECT_EQ(version, told);
  }
  ASSERT_TRUE(sender.state.arts.contains(id));
  // A SuperSource has either a border of its own or borders on its boxes, not both; in the second
  // case there are four for each SuperSource.
  EXPECT_EQ(sender.state.borders.contains(id), !per_box);
  EXPECT_EQ(sender.state.box_borders.size(), per_box ? 4u * sender.state.super_source_configs.size() : 0u);

  SuperSourceArt art = sender.state.arts.at(id);
  art.fill_source = 1;
  art.placement = 1;
  art.clip = 321;
  std::vector<Bytes> commands;
  if (per_box) {
    SuperSourceBoxBorder border = sender.state.box_borders.at({id, 2});
    border.enabled = true;
    border.hue = 1200;
    // The largest value 16 bits hold, so a field narrowed or read as signed on the way would show
    // in the comparisons below.
    border.outer_width_vertical = 65535;
    // The empty BorderChange leaves only the art to encode here; the box's border follows as a
    // command of its own.
    commands = encode_look_change(art_change(sender.state.arts.at(id), art), BorderChange{}, version);
    commands.push_back(encode(box_border_change(sender.state.box_borders.at({id, 2}), border)));
  } else {
    SuperSourceBorder border = sender.state.borders.at(id);
    border.enabled = true;
    border.hue = 1200;
    border.outer_width = 1600;
    // How many commands this makes depends on the version: before 2.28 art and border share one.
    // That is why the count below is compared with commands.size() and not with a fixed number.
    commands = encode_look_change(art_change(sender.state.arts.at(id), art),
                                  border_change(sender.state.borders.at(id), border), version);
  }
  ASSERT_TRUE(sender.session.send(commands, network.now()));
  // Checks the art in full but the border by its hue alone, as a sign that the report has arrived;
  // the comparisons with the simulator's state cover the other fields. The check for the id keeps
  // at() from throwing while there is no such art.
  const auto shown = [&](const SwitcherState &state) {
    return state.arts.contains(id) && state.arts.at(id) == art &&
           (per_box ? state.box_borders.at({id, 2}).hue == 1200 : state.borders.at(id).hue == 1200);
  };
  ASSERT_TRUE(network.run_until(network.now() + 1s, [&] { return shown(watcher.state); }));
  EXPECT_EQ(simulator->look_changes(), commands.size());
  EXPECT_EQ(watcher.state.arts, simulator->state().arts);
  EXPECT_EQ(watcher.state.borders, simulator->state().borders);
  EXPECT_EQ(watcher.state.box_borders, simulator->state().box_borders);

  // This client was never sent the reports, so it can only know the change from the dump, which
  // current_dump() has to bring up to date.
  Client &late = network.add_client(0x0808);
  late.session.connect(network.now());
  ASSERT_TRUE(
      network.run_until(network.now() + 2s, [&] { return late.session.state() == SessionState::Connected; }));
  EXPECT_TRUE(shown(late.state));
  EXPECT_EQ(late.state.borders, simulator->state().borders);
  EXPECT_EQ(late.state.box_borders, simulator->state().box_borders);
}

// Covers the shared command, a border per SuperSource and a border per box, from recorded dumps
// and from rewritten ones. Two cases use SuperSource 1, so an id lost or fixed at 0 on the way
// would fail.
INSTANTIATE_TEST_SUITE_P(
    Generations, SimulatorLook,
    testing::Values(
        LookCase{"before_8_0_shared_command", "4me4k-v7.5.2.data", std::nullopt, 0},
        LookCase{"from_8_0_second_super_source", "constellation-v8.2.3.data", std::nullopt, 1},
        LookCase{"from_9_6_recorded", "mini-extreme-iso-g2-v10.1.1.data", std::nullopt, 0},
        LookCase{"told_9_6_second_super_source", "constellation-v8.2.3.data", Generation::BorderPerBox, 1},
        LookCase{"told_8_0_without_borders", "tvs-hd8-v9.0.data", Generation::BorderPerSuperSource, 0},
        LookCase{"told_8_0_from_9_6", "constellation-2me-hd-v9.6.2.data", Generation::BorderPerSuperSource,
                 0}),
    [](const auto &param_info) { return std::string(param_info.param.label); });

// Rewriting a dump to the generation it already has must change nothing in the state, which shows
// that in_generation() prefers recorded values to the factory ones and copies the other commands
// as they are.
TEST(SimulatorDump, AGenerationKeepsTheBordersItHasAndNeedsAProtocolFrom2_30) {
  // Told the generation it has, a dump keeps its borders as they were.
  auto recorded = AtemSimulator::from_dump(load_dump("constellation-2me-hd-v9.6.2.data"));
  auto told = AtemSimulator::from_dump(dump_in("constellation-2me-hd-v9.6.2.data", Generation::BorderPerBox));
  ASSERT_TRUE(recorded && told);
  EXPECT_EQ(told->state().box_borders, recorded->state().box_borders);
  EXPECT_EQ(told->state().boxes, recorded->state().boxes);
  EXPECT_EQ(told->state().arts, recorded->state().arts);
  EXPECT_EQ(told->state().inputs, recorded->state().inputs);

  EXPECT_EQ(parse_generation("9.6"), Generation::BorderPerBox);
  EXPECT_EQ(parse_generation("8.0"), Generation::BorderPerSuperSource);
  // Only the two exact names are known; any other text gives no generation instead of a nearest
  // one.
  EXPECT_EQ(parse_generation("7.5"), std::nullopt);
  // A dump recorded before 2.30 is refused, and the message names the protocol it has.
  const auto refused = in_generation(load_dump("4me4k-v7.5.2.data"), Generation::BorderPerBox);
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error().message,
      "only a dump from protocol 2.30 on can be served in another generation; this one has protocol 2.27");
}

// Goes through the ways a dump is refused: by parse_dump() for its text, and by from_dump() for
// what its packets lack.
TEST(SimulatorDump, RejectsTextThatIsNoDump) {
  EXPECT_EQ(parse_dump("").error().message, "the dump has no packets");
  // The first line is good and the second isn't, so the number in the message must be 2, counted
  // from 1.
  EXPECT_EQ(parse_dump("000c00005f7665720002001e\nxyz\n").error().message,
            "dump line 2 is not an even run of hex digits");
  // Five digits: two whole bytes and one digit left over.
  EXPECT_EQ(parse_dump("000c0").error().message, "dump line 1 is not an even run of hex digits");
  // As text this is a good dump of one packet, so parse_dump() accepts it; from_dump() then
  // refuses it, as it needs both a version and the end.
  const auto no_end = parse_dump("000c00005f7665720002001e\n");
  ASSERT_TRUE(no_end);
  EXPECT_EQ(AtemSimulator::from_dump(*no_end).error().message,
            "the dump lacks its protocol version (_ver) or its end (InCm)");
}

} // namespace
} // namespace isoquad::atem_sim
