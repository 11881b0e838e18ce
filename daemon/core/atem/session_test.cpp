// The client session driven by scripted switcher packets and times.

#include "core/atem/commands.hpp"
#include "core/atem/session.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isoquad::atem {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

constexpr std::uint16_t CLIENT_ID = 0x1234;
constexpr std::uint16_t ASSIGNED_ID = 0x8005;

Bytes from_switcher(std::uint8_t flags, std::uint16_t packet_id, const Bytes &payload = {},
                    std::uint16_t acknowledged = 0, std::uint16_t session = ASSIGNED_ID) {
  return encode(Packet{PacketHeader{flags, session, acknowledged, 0, 0, packet_id}, payload});
}

Bytes some_commands() { return encode_box_state(SuperSourceBox{0, 1, true, 2, 3, 4, 500}, {2, 30}); }

std::vector<Packet> decoded(const std::vector<Bytes> &datagrams) {
  std::vector<Packet> packets;
  for (const auto &datagram : datagrams) {
    auto packet = decode_packet(datagram);
    EXPECT_TRUE(packet) << packet.error().message;
    EXPECT_LE(datagram.size(), MAX_PACKET_SIZE);
    packets.push_back(*packet);
  }
  return packets;
}

std::vector<SessionEvent::Kind> kinds(const std::vector<SessionEvent> &events) {
  std::vector<SessionEvent::Kind> out;
  for (const auto &event : events) {
    out.push_back(event.kind);
  }
  return out;
}

class SessionTest : public testing::Test {
protected:
  // Handshake done and the state dump over: the session is Connected at 10 ms with the
  // switcher's packet 1 received and acknowledged.
  void connect_fully() {
    session.connect(0ms);
    session.receive(encode(make_hello_answer(CLIENT_ID, HelloOpcode::Accepted, ASSIGNED_ID)), 5ms);
    session.receive(from_switcher(RELIABLE, 1, encode_init_complete()), 10ms);
    session.tick(15ms);
    ASSERT_EQ(session.state(), SessionState::Connected);
    (void)session.take_outgoing();
    (void)session.take_events();
  }

  Session session{CLIENT_ID};
};

TEST_F(SessionTest, HandshakeStateDumpAndInitComplete) {
  session.connect(0ms);
  EXPECT_EQ(session.state(), SessionState::Connecting);
  EXPECT_EQ(session.take_outgoing(), std::vector<Bytes>{encode(make_hello(CLIENT_ID))});

  session.receive(encode(make_hello_answer(CLIENT_ID, HelloOpcode::Accepted, ASSIGNED_ID)), 20ms);
  EXPECT_EQ(session.state(), SessionState::Dumping);
  // The answer is acknowledged under the client's own session id.
  const Bytes answer_ack{0x80, 0x0c, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(session.take_outgoing(), std::vector<Bytes>{answer_ack});

  session.receive(from_switcher(RELIABLE, 1, encode(VersionCommand{{2, 30}})), 21ms);
  session.receive(from_switcher(RELIABLE, 2, some_commands()), 22ms);
  EXPECT_EQ(session.state(), SessionState::Dumping);
  session.receive(from_switcher(RELIABLE, 3, encode_init_complete()), 23ms);
  EXPECT_EQ(session.state(), SessionState::Connected);
  const auto events = session.take_events();
  EXPECT_EQ(kinds(events), (std::vector{SessionEvent::Kind::Commands, SessionEvent::Kind::Commands,
                                        SessionEvent::Kind::Commands, SessionEvent::Kind::Connected}));
  EXPECT_EQ(events[1].payload, some_commands());

  // One cumulative acknowledgement, 5 ms after the first unacknowledged packet, in the
  // session the switcher assigned.
  session.tick(25ms);
  EXPECT_TRUE(session.take_outgoing().empty());
  session.tick(26ms);
  const auto acks = decoded(session.take_outgoing());
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].header, (PacketHeader{ACK, ASSIGNED_ID, 3, 0, 0, 0}));
}

struct Refusal {
  const char *label;
  std::vector<std::pair<Millis, Bytes>> script; // datagrams from the switcher
  Millis until;
  SessionState state;
  SessionEvent::Kind kind;
  std::string message;
};

TEST_F(SessionTest, ConnectionsThatNeverOpenEndWithAClearReason) {
  const std::vector<Refusal> cases{
      {"switcher full",
       {{10ms, encode(make_hello_answer(CLIENT_ID, HelloOpcode::Rejected, 0))}},
       20ms,
       SessionState::Rejected,
       SessionEvent::Kind::Rejected,
       "the switcher refused the connection: all its connection slots are in use"},
      {"nobody answers",
       {},
       5000ms,
       SessionState::Disconnected,
       SessionEvent::Kind::Disconnected,
       "the switcher did not answer within 5 s"},
      {"answer for another client is ignored",
       {{10ms, encode(make_hello_answer(0x0999, HelloOpcode::Accepted, 7))}},
       5000ms,
       SessionState::Disconnected,
       SessionEvent::Kind::Disconnected,
       "the switcher did not answer within 5 s"},
  };
  for (const auto &c : cases) {
    Session fresh{CLIENT_ID};
    fresh.connect(0ms);
    for (const auto &[at, datagram] : c.script) {
      fresh.receive(datagram, at);
    }
    for (Millis now = 0ms; now <= c.until; now += 10ms) {
      fresh.tick(now);
    }
    EXPECT_EQ(fresh.state(), c.state) << c.label;
    const auto events = fresh.take_events();
    ASSERT_EQ(events.size(), 1u) << c.label;
    EXPECT_EQ(events[0].kind, c.kind) << c.label;
    EXPECT_EQ(events[0].message, c.message) << c.label;
    EXPECT_FALSE(fresh.next_deadline()) << c.label;
    EXPECT_FALSE(fresh.send(std::vector<Bytes>{some_commands()}, c.until)) << c.label;
  }
}

TEST_F(SessionTest, HelloIsRepeatedUntilAnswered) {
  session.connect(0ms);
  (void)session.take_outgoing();
  session.tick(499ms);
  EXPECT_TRUE(session.take_outgoing().empty());
  session.tick(500ms);
  const auto again = decoded(session.take_outgoing());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_TRUE(again[0].header.has(HELLO));
  EXPECT_TRUE(again[0].header.has(RESEND));
  EXPECT_EQ(session.next_deadline(), 1000ms);
}

struct Arrival {
  const char *label;
  std::vector<std::uint16_t> ids; // reliable packets from the switcher, in arrival order
  std::vector<std::uint16_t> delivered;
  std::uint16_t acknowledged; // the one acknowledgement sent 5 ms later
};

TEST_F(SessionTest, DeliversEachPacketOnceInOrderAndAcknowledgesCumulatively) {
  const std::vector<Arrival> cases{
      {"in order", {2, 3, 4}, {2, 3, 4}, 4},
      {"repeat of an old packet is acknowledged again but not delivered", {2, 1, 2}, {2}, 2},
      {"packet past a gap is dropped until the gap is filled", {3, 4, 2}, {2}, 2},
      {"gap filled by the switcher's resend", {3, 2, 3}, {2, 3}, 3},
  };
  for (const auto &c : cases) {
    Session fresh{CLIENT_ID};
    fresh.connect(0ms);
    fresh.receive(encode(make_hello_answer(CLIENT_ID, HelloOpcode::Accepted, ASSIGNED_ID)), 1ms);
    fresh.receive(from_switcher(RELIABLE, 1, encode_init_complete()), 2ms);
    fresh.tick(7ms);
    (void)fresh.take_outgoing();
    (void)fresh.take_events();
    for (const auto id : c.ids) {
      fresh.receive(from_switcher(RELIABLE, id, some_commands()), 10ms);
    }
    std::vector<std::uint16_t> delivered;
    for (const auto &event : fresh.take_events()) {
      delivered.push_back(event.packet_id);
    }
    EXPECT_EQ(delivered, c.delivered) << c.label;
    fresh.tick(15ms);
    const auto acks = decoded(fresh.take_outgoing());
    ASSERT_EQ(acks.size(), 1u) << c.label;
    EXPECT_EQ(acks[0].header.acknowledged_id, c.acknowledged) << c.label;
  }
}

TEST_F(SessionTest, SixteenPacketsAreAcknowledgedAtOnce) {
  connect_fully();
  for (std::uint16_t id = 2; id <= 16; ++id) {
    session.receive(from_switcher(RELIABLE, id), 20ms);
  }
  EXPECT_TRUE(session.take_outgoing().empty());
  session.receive(from_switcher(RELIABLE, 17), 20ms);
  const auto acks = decoded(session.take_outgoing());
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].header.acknowledged_id, 17);
  session.tick(30ms);
  EXPECT_TRUE(session.take_outgoing().empty());
}

TEST_F(SessionTest, PacketIdsFromTheSwitcherWrapAfter32767) {
  session.connect(0ms);
  auto answer = make_hello_answer(CLIENT_ID, HelloOpcode::Accepted, ASSIGNED_ID);
  answer.header.packet_id = 0x7ffe;
  session.receive(encode(answer), 1ms);
  session.receive(from_switcher(RELIABLE, 0x7fff, some_commands()), 2ms);
  session.receive(from_switcher(RELIABLE, 0, some_commands()), 3ms);
  session.receive(from_switcher(RELIABLE, 1, encode_init_complete()), 4ms);
  EXPECT_EQ(session.state(), SessionState::Connected);
  EXPECT_EQ(session.take_events().size(), 4u);
}

TEST_F(SessionTest, UnacknowledgedPacketsAreSentAgainUntilAcknowledged) {
  connect_fully();
  const auto first = session.send(std::vector<Bytes>{some_commands()}, 100ms);
  ASSERT_TRUE(first) << first.error().message;
  const auto second = session.send(std::vector<Bytes>{some_commands(), some_commands()}, 110ms);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*second, 2);
  const auto sent = decoded(session.take_outgoing());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header, (PacketHeader{RELIABLE, ASSIGNED_ID, 0, 0, 0, 1}));
  EXPECT_EQ(sent[1].payload.size(), 2 * some_commands().size());

  session.tick(199ms);
  EXPECT_TRUE(session.take_outgoing().empty());
  session.tick(200ms);
  auto resent = decoded(session.take_outgoing());
  ASSERT_EQ(resent.size(), 1u);
  EXPECT_EQ(resent[0].header.packet_id, 1);
  EXPECT_TRUE(resent[0].header.has(RESEND));
  EXPECT_EQ(resent[0].payload, sent[0].payload);

  // Cumulative: acknowledging 2 covers 1 too.
  session.receive(from_switcher(ACK, 0, {}, 2), 205ms);
  const auto events = session.take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, SessionEvent::Kind::Acknowledged);
  EXPECT_EQ(events[0].packet_id, 1);
  EXPECT_EQ(events[1].packet_id, 2);
  EXPECT_EQ(session.in_flight(), 0u);
  session.tick(400ms);
  EXPECT_TRUE(session.take_outgoing().empty());
}

TEST_F(SessionTest, ResendRequestSendsFromTheAskedPacketOn) {
  connect_fully();
  for (int i = 0; i < 3; ++i) {
    (void)session.send(std::vector<Bytes>{some_commands()}, 100ms);
  }
  (void)session.take_outgoing();
  session.receive(encode(Packet{PacketHeader{REQUEST_RESEND, ASSIGNED_ID, 0, 2, 0, 0}, {}}), 110ms);
  std::vector<std::uint16_t> ids;
  for (const auto &packet : decoded(session.take_outgoing())) {
    ids.push_back(packet.header.packet_id);
  }
  EXPECT_EQ(ids, (std::vector<std::uint16_t>{2, 3}));
}

TEST_F(SessionTest, KeepAliveWhenIdleAndLossAfterFiveSilentSeconds) {
  connect_fully();
  // The last reliable packet went out at the handshake (5 ms).
  session.tick(1004ms);
  EXPECT_TRUE(session.take_outgoing().empty());
  session.tick(1005ms);
  const auto ping = decoded(session.take_outgoing());
  ASSERT_EQ(ping.size(), 1u);
  EXPECT_TRUE(ping[0].header.has(RELIABLE));
  EXPECT_TRUE(ping[0].header.has(ACK));
  EXPECT_TRUE(ping[0].payload.empty());

  // Heard last at 10 ms.
  session.tick(5009ms);
  EXPECT_EQ(session.state(), SessionState::Connected);
  session.tick(5010ms);
  EXPECT_EQ(session.state(), SessionState::Disconnected);
  const auto events = session.take_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, SessionEvent::Kind::Disconnected);
  EXPECT_EQ(events.back().message, "no answer from the switcher for 5 s");
  const auto refused = session.send(std::vector<Bytes>{some_commands()}, 5020ms);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "cannot send to the switcher: the session is disconnected");
}

TEST_F(SessionTest, SwitcherPingsKeepTheSessionAlive) {
  connect_fully();
  for (std::uint16_t id = 2; id < 22; ++id) {
    const Millis at = Millis(500 * (id - 1));
    session.receive(from_switcher(RELIABLE | ACK, id), at);
    session.tick(at + 5ms);
  }
  EXPECT_EQ(session.state(), SessionState::Connected);
  EXPECT_TRUE(session.take_events().empty());
}

TEST_F(SessionTest, PacketsOfAnotherSessionAreIgnored) {
  connect_fully();
  session.receive(from_switcher(RELIABLE, 2, some_commands(), 0, 0x8777), 20ms);
  EXPECT_TRUE(session.take_events().empty());
}

TEST_F(SessionTest, SwitcherClosingEndsTheSessionWithAnAnswer) {
  connect_fully();
  session.receive(encode(make_hello_answer(ASSIGNED_ID, HelloOpcode::Closing, 0)), 20ms);
  EXPECT_EQ(session.state(), SessionState::Disconnected);
  const auto answer = decoded(session.take_outgoing());
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(decode_hello(answer[0])->opcode, HelloOpcode::Closed);
  EXPECT_EQ(session.take_events().back().message, "the switcher closed the connection");
}

TEST_F(SessionTest, CloseTellsTheSwitcher) {
  connect_fully();
  session.close(20ms);
  const auto closing = decoded(session.take_outgoing());
  ASSERT_EQ(closing.size(), 1u);
  EXPECT_EQ(closing[0].header.session_id, ASSIGNED_ID);
  EXPECT_EQ(decode_hello(closing[0])->opcode, HelloOpcode::Closing);
  EXPECT_EQ(session.state(), SessionState::Disconnected);
}

TEST_F(SessionTest, LargeSendsAreSplitIntoPacketsThatFit) {
  connect_fully();
  std::vector<Bytes> commands(100, some_commands()); // 3200 bytes of commands
  const auto last = session.send(commands, 20ms);
  ASSERT_TRUE(last);
  const auto packets = decoded(session.take_outgoing());
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(*last, 3);
}

} // namespace
} // namespace isoquad::atem
