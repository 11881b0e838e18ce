/*
 * Pins the packet framing to written-out bytes, so a change to the layout fails here even if
 * encoder and decoder still agree with each other. Valid packets are decoded, compared field by
 * field and in part encoded again to the same bytes. Malformed ones are listed in tables and
 * compared by their full error text, which makes the wording part of what is tested. The remaining
 * tests cover how commands are split and packed and how packet ids wrap.
 */
#include "core/atem/packet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isoquad::atem {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Packet, HelloMatchesTheBytesSwitchersExpect) {
  // The connect request every known client sends, with its session id 0x53ab.
  const Bytes expected{0x10, 0x14, 0x53, 0xab, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3a,
                       0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  // The first two bytes, 0x10 0x14, are the HELLO flag and the length 20; 0x3a ends the otherwise
  // unused header field, and 0x01 at byte 12 is the Connect opcode.
  EXPECT_EQ(encode(make_hello(0x53ab)), expected);
}

TEST(Packet, DecodesHeaderFields) {
  // An acknowledgement that also asks for a resend, then a reliable packet with commands.
  const Bytes ack{0xc0, 0x0c, 0x80, 0x01, 0x12, 0x34, 0x00, 0x07, 0x00, 0x41, 0x00, 0x00};
  const auto packet = decode_packet(ack);
  ASSERT_TRUE(packet) << packet.error().message;
  // 0xc0 is ACK with REQUEST_RESEND. The unused field's 0x41 has no meaning here but must be kept,
  // or encoding the packet again would not give the same bytes.
  EXPECT_EQ(packet->header, (PacketHeader{ACK | REQUEST_RESEND, 0x8001, 0x1234, 7, 0x41, 0}));
  EXPECT_TRUE(packet->payload.empty());
  EXPECT_EQ(encode(*packet), ack);

  // 0x28 combines RESEND (0x20) and RELIABLE (0x08), and 0x14 is the length 20. The packet id
  // 0x7fff is the highest before ids wrap.
  const Bytes reliable{0x28, 0x14, 0x80, 0x02, 0,    0,    0,   0,   0,   0,
                       0x7f, 0xff, 0x00, 0x08, 0x00, 0x00, 'I', 'n', 'C', 'm'};
  const auto data = decode_packet(reliable);
  ASSERT_TRUE(data) << data.error().message;
  EXPECT_TRUE(data->header.has(RELIABLE));
  EXPECT_TRUE(data->header.has(RESEND));
  EXPECT_FALSE(data->header.has(ACK));
  EXPECT_EQ(data->header.packet_id, 0x7fff);
  // The 8 bytes are a command header with nothing after it; decode_packet hands them over without
  // looking inside.
  EXPECT_EQ(data->payload.size(), 8u);
  EXPECT_EQ(encode(*data), reliable);
}

// Used for whole datagrams and, further down, for runs of commands. The message is the complete
// expected text, and the label tells which row failed.
struct BadDatagram {
  const char *label;
  Bytes bytes;
  const char *message;
};

// The rows follow the order of the checks: eleven zero bytes fail on size before their length
// field of 0 is read, and the bare hello has a matching length, so it gets as far as the rule for
// hellos.
TEST(Packet, RejectsMalformedDatagramsWithAReason) {
  const std::vector<BadDatagram> cases{
      {"empty", {}, "ATEM packet of 0 bytes is shorter than its 12-byte header"},
      {"eleven bytes", Bytes(11, 0), "ATEM packet of 11 bytes is shorter than its 12-byte header"},
      {"length says more",
       {0x08, 0x0d, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       "ATEM packet of 12 bytes says it is 13 bytes long"},
      {"length says less",
       {0x08, 0x0c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0},
       "ATEM packet of 13 bytes says it is 12 bytes long"},
      {"hello without payload",
       {0x10, 0x0c, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       "ATEM hello packet is 12 bytes long instead of 20"},
  };
  for (const auto &bad : cases) {
    const auto packet = decode_packet(bad.bytes);
    // Must be an ASSERT: if the packet did decode there would be no error to read on the following
    // line.
    ASSERT_FALSE(packet) << bad.label;
    EXPECT_EQ(packet.error().message, bad.message) << bad.label;
  }
}

TEST(Packet, HelloAnswersCarryTheOpcodeAndTheAssignedSession) {
  const auto accepted = decode_hello(make_hello_answer(0x1234, HelloOpcode::Accepted, 0x0005));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->opcode, HelloOpcode::Accepted);
  // The assigned 0x0005 travels without its top bit and comes back as 0x8005.
  EXPECT_EQ(accepted->session_id, 0x8005);
  // The answer as atem-connection's tests send it: no session in the payload.
  const Bytes answer{0x10, 0x14, 0x53, 0x1b, 0, 0, 0, 0, 0, 0xd1, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0};
  const auto packet = decode_packet(answer);
  ASSERT_TRUE(packet);
  const auto decoded = decode_hello(*packet);
  ASSERT_TRUE(decoded);
  // The session id isn't compared; with zeros in the payload it comes out as just the top bit,
  // 0x8000.
  EXPECT_EQ(decoded->opcode, HelloOpcode::Accepted);

  const auto rejected = decode_hello(make_hello_answer(0x1234, HelloOpcode::Rejected, 0));
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->opcode, HelloOpcode::Rejected);

  auto unknown = make_hello_answer(0x1234, HelloOpcode::Accepted, 0);
  // Changes the opcode alone. The flag and the payload size stay valid, so the error can come from
  // nothing but the opcode check.
  unknown.payload[0] = 9;
  EXPECT_EQ(decode_hello(unknown).error().message, "ATEM hello has the unknown opcode 9");
}

TEST(Commands, SplitsARunOfCommands) {
  // Each command is 8 header bytes and 4 payload bytes, so the second one must be found at byte
  // 12.
  const Bytes first = encode_command("_ver", Bytes{0, 2, 0, 30});
  const Bytes second = encode_command("InCm", Bytes{1, 0, 0, 0});
  Bytes run = first;
  run.insert(run.end(), second.begin(), second.end());
  // The decoded views point into run, which is why it is a named variable that outlives them.
  const auto commands = decode_commands(run);
  ASSERT_TRUE(commands) << commands.error().message;
  ASSERT_EQ(commands->size(), 2u);
  EXPECT_EQ((*commands)[0].name_text(), "_ver");
  EXPECT_EQ(Bytes((*commands)[0].payload.begin(), (*commands)[0].payload.end()), (Bytes{0, 2, 0, 30}));
  EXPECT_TRUE((*commands)[1].is("InCm"));
  EXPECT_TRUE(decode_commands(Bytes{}));
}

// From the second row on, the messages contain InCm, which holds because the name is read before
// the length is checked. The zero length must be refused, or the loop would stay at byte 0
// forever.
TEST(Commands, RejectsLengthsThatDoNotFitTheRun) {
  const std::vector<BadDatagram> cases{
      {"truncated header",
       {0, 8, 0, 0, 'I', 'n'},
       "ATEM command at byte 0 has only 6 bytes, fewer than its 8-byte header"},
      {"length below header",
       {0, 4, 0, 0, 'I', 'n', 'C', 'm'},
       "ATEM command InCm at byte 0 has the impossible length 4 (8 bytes remain)"},
      {"length past end",
       {0, 12, 0, 0, 'I', 'n', 'C', 'm', 1, 0},
       "ATEM command InCm at byte 0 has the impossible length 12 (10 bytes remain)"},
      {"zero length loops nowhere",
       {0, 0, 0, 0, 'I', 'n', 'C', 'm'},
       "ATEM command InCm at byte 0 has the impossible length 0 (8 bytes remain)"},
  };
  for (const auto &bad : cases) {
    const auto commands = decode_commands(bad.bytes);
    ASSERT_FALSE(commands) << bad.label;
    EXPECT_EQ(commands.error().message, bad.message) << bad.label;
  }
}

TEST(Commands, PacksCommandsIntoPacketsOfAtMost1416Bytes) {
  // 1404 payload bytes fit beside the 12-byte header.
  const std::vector<Bytes> commands{Bytes(700, 1), Bytes(700, 2), Bytes(4, 3), Bytes(1, 4)};
  // pack_commands looks at sizes alone, so plain filler works as commands. 700 + 700 + 4 fills the
  // first payload to exactly 1404, and the single byte must open a second one.
  const auto payloads = pack_commands(commands);
  ASSERT_TRUE(payloads) << payloads.error().message;
  ASSERT_EQ(payloads->size(), 2u);
  EXPECT_EQ((*payloads)[0].size(), 1404u);
  EXPECT_EQ((*payloads)[1], (Bytes{4}));

  // One byte above the capacity, so even a packet of its own could not carry it.
  const std::vector<Bytes> too_large{Bytes(1405, 0)};
  EXPECT_EQ(pack_commands(too_large).error().message, "ATEM command of 1405 bytes does not fit in a packet");
}

TEST(PacketIds, WrapAt15BitsAndCoverHalfTheSpaceBehind) {
  EXPECT_EQ(next_packet_id(1), 2);
  EXPECT_EQ(next_packet_id(0x7fff), 0);
  struct Case {
    std::uint16_t acknowledged, id;
    bool covered;
  };
  // The last row sits on the boundary: 0x4000 - 1 is 0x3fff and covered, 0x4001 - 1 is 0x4000 and
  // not.
  const std::vector<Case> cases{
      {5, 5, true},       {5, 4, true},
      {5, 6, false},      {0, 0x7fff, true},  // wrapped: 0x7fff came just before 0
      {0x7fff, 0, false},                     // 0 comes after 0x7fff
      {0x4000, 1, true},  {0x4001, 1, false}, // more than half the space behind counts as ahead
  };
  for (const auto &c : cases) {
    EXPECT_EQ(is_covered_by(c.acknowledged, c.id), c.covered) << c.acknowledged << " covers " << c.id;
  }
}

} // namespace
} // namespace isoquad::atem
