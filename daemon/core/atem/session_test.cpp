// The client session driven by scripted switcher packets and times.

#include "core/atem/commands.hpp"
#include "core/atem/session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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
    session.receive(from_switcher(RELIABLE, id, some_commands()), 20ms);
  }
  EXPECT_TRUE(session.take_outgoing().empty());
  session.receive(from_switcher(RELIABLE, 17, some_commands()), 20ms);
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
  // The last reliable packet went out at the handshake (5 ms); the switcher was last heard at 10 ms.
  session.tick(1009ms);
  EXPECT_TRUE(session.take_outgoing().empty());
  session.tick(1010ms);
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

TEST_F(SessionTest, SwitcherPingsKeepTheSessionAliveAndAreAcknowledgedAtOnce) {
  connect_fully();
  for (std::uint16_t id = 2; id < 22; ++id) {
    const Millis at = Millis(500 * (id - 1));
    session.receive(from_switcher(RELIABLE | ACK, id), at);
    // Each answered as it arrives, and nothing of ours is needed to keep the session: the
    // switcher that pings proves itself, and our answers prove us to it.
    const auto answers = decoded(session.take_outgoing());
    ASSERT_EQ(answers.size(), 1u) << "ping " << id;
    EXPECT_EQ(answers[0].header, (PacketHeader{ACK, ASSIGNED_ID, id, 0, 0, 0}));
    session.tick(at + 5ms);
    EXPECT_TRUE(session.take_outgoing().empty()) << "ping " << id;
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

// What happens to a session besides its timer, at given times: a datagram from the switcher, or
// commands the caller sends (a frame of a recall).
struct Happening {
  Millis at;
  std::optional<Bytes> datagram; // from the switcher; absent: the caller sends a frame
};

Happening ping(Millis at, std::uint16_t id) { return {at, from_switcher(RELIABLE | ACK, id)}; }
Happening ack(Millis at, std::uint16_t id) { return {at, from_switcher(ACK, 0, {}, id)}; }
Happening frame(Millis at) { return {at, std::nullopt}; }
Happening resend_request(Millis at, std::uint16_t from_id) {
  return {at, encode(Packet{PacketHeader{REQUEST_RESEND, ASSIGNED_ID, 0, from_id, 0, 0}, {}})};
}

// The switcher's answer to the hello and its one-packet state dump: connected at 10 ms.
std::vector<Happening> handshake() {
  return {{5ms, encode(make_hello_answer(CLIENT_ID, HelloOpcode::Accepted, ASSIGNED_ID))},
          {10ms, from_switcher(RELIABLE, 1, encode_init_complete())}};
}

std::vector<Happening> operator+(std::vector<Happening> first, const std::vector<Happening> &then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// "15 ms: 80 0c 80 05 …": a datagram sent and when, readable in a failure.
std::string sent_at(Millis at, const Bytes &datagram) {
  std::string text = std::to_string(at.count()) + " ms:";
  constexpr const char *DIGITS = "0123456789abcdef";
  for (const std::uint8_t byte : datagram) {
    text += ' ';
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0xf];
  }
  return text;
}

struct Driven {
  // Every datagram the session sent, with the time.
  std::vector<std::string> sent;
  std::vector<SessionEvent::Kind> events;
  SessionState state = SessionState::Idle;
  // Times tick() ran for the timer alone, and those of them that found nothing to do.
  std::size_t timer_wakeups = 0;
  std::size_t wakeups_in_vain = 0;
};

enum class Ticking { EveryMillisecond, AtDeadlines };

// A fresh session connected at 0 ms and driven through `script` until `until`: by a caller
// that ticks every millisecond, or by one that sleeps until next_deadline() or the next happening,
// whichever comes first.
Driven drive(std::vector<Happening> script, Millis until, Ticking ticking) {
  std::stable_sort(script.begin(), script.end(),
                   [](const Happening &a, const Happening &b) { return a.at < b.at; });
  Session session{CLIENT_ID};
  Driven driven;
  const auto collect = [&](Millis now) {
    for (auto &datagram : session.take_outgoing()) {
      driven.sent.push_back(sent_at(now, datagram));
    }
    for (const auto &event : session.take_events()) {
      driven.events.push_back(event.kind);
    }
  };
  std::size_t next = 0;
  const auto happen = [&](Millis now) {
    for (; next < script.size() && script[next].at == now; ++next) {
      if (script[next].datagram) {
        session.receive(*script[next].datagram, now);
      } else {
        (void)session.send(std::vector<Bytes>{some_commands()}, now);
      }
    }
    collect(now);
  };
  session.connect(0ms);
  collect(0ms);
  if (ticking == Ticking::EveryMillisecond) {
    for (Millis now = 0ms; now <= until; ++now) {
      happen(now);
      session.tick(now);
      collect(now);
    }
  } else {
    for (;;) {
      const Millis deadline = session.next_deadline().value_or(Millis::max());
      const Millis happening = next < script.size() ? script[next].at : Millis::max();
      const Millis now = std::min(deadline, happening);
      if (now > until) {
        break;
      }
      if (happening == now) {
        happen(now);
        continue;
      }
      ++driven.timer_wakeups;
      const SessionState before = session.state();
      const std::size_t sent_before = driven.sent.size();
      session.tick(now);
      collect(now);
      if (driven.sent.size() == sent_before && session.state() == before) {
        ++driven.wakeups_in_vain;
      }
      const auto after = session.next_deadline();
      // A deadline that does not move on would have the caller spin.
      if (after && *after <= now) {
        ADD_FAILURE() << "the deadline stays at " << after->count() << " ms after a tick at " << now.count();
        break;
      }
    }
  }
  driven.state = session.state();
  return driven;
}

struct Course {
  const char *label;
  std::vector<Happening> script;
  Millis until;
  // The most timer wakeups a caller that sleeps until the deadline may have: one for the
  // acknowledgement of the state dump, and one for each keep-alive, retransmission and hello due.
  std::size_t most_timer_wakeups;
};

std::vector<Happening> pings(Millis from, Millis to, std::uint16_t first_id) {
  std::vector<Happening> script;
  std::uint16_t id = first_id;
  for (Millis at = from; at <= to; at += 500ms) {
    script.push_back(ping(at, id++));
  }
  return script;
}

// A switcher that sends nothing of its own and answers each keep-alive 1 ms after it: heard last
// at 10 ms, so the first goes out at 1010 ms, and each next one 1 s after the answer to the last.
std::vector<Happening> answered_keep_alives(int count) {
  std::vector<Happening> script;
  Millis sent = 1010ms;
  for (int n = 1; n <= count; ++n, sent += 1001ms) {
    script.push_back(ack(sent + 1ms, static_cast<std::uint16_t>(n)));
  }
  return script;
}

std::vector<Happening> recall_frames(Millis from, int count, Millis acknowledged_after) {
  std::vector<Happening> script;
  for (int n = 0; n < count; ++n) {
    const Millis at = from + Millis(20 * n);
    script.push_back(frame(at));
    script.push_back(ack(at + acknowledged_after, static_cast<std::uint16_t>(n + 1)));
  }
  return script;
}

// A caller that sleeps until next_deadline() or the next datagram or frame misses nothing that one
// ticking every millisecond does, never wakes for nothing, and at rest wakes only as the protocol
// needs: under loss, delay, retransmission and silence alike.
TEST(SessionDeadline, SleepingUntilTheDeadlineSendsWhatTickingEveryMillisecondSends) {
  const std::vector<Course> cases{
      // At rest.
      {"the switcher pings twice a second: nothing but its answers", handshake() + pings(500ms, 10000ms, 2),
       10000ms, 1},
      {"a switcher that only answers: one keep-alive a second", handshake() + answered_keep_alives(9),
       10000ms, 10},
      // A recall.
      {"a recall's frames, each acknowledged in 3 ms", handshake() + recall_frames(100ms, 50, 3ms), 1500ms,
       1},
      {"a recall's frames over a link with 60 ms of delay", handshake() + recall_frames(100ms, 50, 60ms),
       1500ms, 1},
      // Loss.
      {"lost acknowledgements: each frame is sent again 100 ms after, until acknowledged",
       handshake() + std::vector<Happening>{frame(100ms), frame(120ms), ack(350ms, 2)}, 1000ms, 5},
      {"the switcher asks for packets again",
       handshake() + std::vector<Happening>{frame(100ms), frame(120ms), frame(140ms),
                                            resend_request(150ms, 2), ack(160ms, 3)},
       1000ms, 1},
      {"packets from the switcher out of order, with a gap filled by its resend",
       handshake() + std::vector<Happening>{{200ms, from_switcher(RELIABLE, 3, some_commands())},
                                            {201ms, from_switcher(RELIABLE, 2, some_commands())},
                                            {300ms, from_switcher(RELIABLE | RESEND, 3, some_commands())}},
       1000ms, 3},
      // Silence.
      {"the switcher vanishes: a keep-alive, sent again, then the loss",
       handshake() + pings(500ms, 2000ms, 2), 8000ms, 42},
      {"nobody answers the hello", {}, 6000ms, 10},
  };
  for (const auto &c : cases) {
    const Driven every = drive(c.script, c.until, Ticking::EveryMillisecond);
    const Driven sleeping = drive(c.script, c.until, Ticking::AtDeadlines);
    EXPECT_EQ(sleeping.sent, every.sent) << c.label;
    EXPECT_EQ(sleeping.events, every.events) << c.label;
    EXPECT_EQ(sleeping.state, every.state) << c.label;
    EXPECT_EQ(sleeping.wakeups_in_vain, 0u) << c.label;
    EXPECT_LE(sleeping.timer_wakeups, c.most_timer_wakeups) << c.label;
  }
}

} // namespace
} // namespace isoquad::atem
