/*
 * Checks that the stream reader finds the same packets however the bytes are split into reads,
 * that an unfinished packet waits for more, and that a framing fault ends the stream for good. The
 * cases are tables of byte streams put together by the small helpers below, each with the packets
 * or the error text expected. Readers are made afresh for each case, since the framing and a fault
 * stay with a reader once set.
 */
#include "control/osc_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes ints so that character literals and values above 127 can stand in one list without a cast;
// each is then cut to a byte.
Bytes bytes(std::initializer_list<int> values) {
  Bytes result;
  for (const int value : values)
    result.push_back(static_cast<std::uint8_t>(value));
  return result;
}

Bytes text(const std::string &value) { return Bytes(value.begin(), value.end()); }

Bytes joined(const std::vector<Bytes> &parts) {
  Bytes result;
  for (const Bytes &part : parts)
    result.insert(result.end(), part.begin(), part.end());
  return result;
}

constexpr int END = 0xC0;
constexpr int ESC = 0xDB;

// Two small OSC packets (an address and an empty type tag; the contents do not matter here).
const Bytes FIRST = text(std::string("/a\0\0,\0\0\0", 8));
// The length of 8 is given because the literal holds zero bytes, and a string made without it
// would end at the first.
const Bytes SECOND = text(std::string("/b\0\0,\0\0\0", 8));

// Each stream is read whole, byte by byte and in threes, with a new reader each time, so cuts fall
// inside escapes and length prefixes as well as between packets.
TEST(OscStream, PacketsOfBothFramingsWhereverTheStreamIsCut) {
  struct Case {
    const char *label;
    Bytes stream;
    std::vector<Bytes> packets;
    OscFraming framing;
  };
  const std::vector<Case> cases = {
      {"SLIP with an END before and after, as cue programs send it",
       joined({bytes({END}), FIRST, bytes({END, END}), SECOND, bytes({END})}),
       {FIRST, SECOND},
       OscFraming::Slip},
      {"SLIP with an END after only, as liblo sends it",
       joined({FIRST, bytes({END}), SECOND, bytes({END})}),
       {FIRST, SECOND},
       OscFraming::Slip},
      {"SLIP with END and ESC inside a packet",
       bytes({END, '/', ESC, 0xDC, ESC, 0xDD, 'z', END}),
       {bytes({'/', END, ESC, 'z'})},
       OscFraming::Slip},
      {"SLIP's empty packets between ENDs skipped",
       joined({bytes({END, END, END}), FIRST, bytes({END, END})}),
       {FIRST},
       OscFraming::Slip},
      {"a length before each packet, as liblo sends unless told SLIP",
       joined({bytes({0, 0, 0, 8}), FIRST, bytes({0, 0, 0, 8}), SECOND}),
       {FIRST, SECOND},
       OscFraming::LengthPrefix},
      {"a length of 0 skipped",
       joined({bytes({0, 0, 0, 0}), bytes({0, 0, 0, 8}), SECOND}),
       {SECOND},
       OscFraming::LengthPrefix},
      {"a length-prefixed packet holding SLIP's bytes",
       bytes({0, 0, 0, 2, END, ESC}),
       {bytes({END, ESC})},
       OscFraming::LengthPrefix},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    // Whole, then cut after every byte: a packet may arrive in as many reads as TCP likes.
    for (const std::size_t chunk : {item.stream.size(), std::size_t{1}, std::size_t{3}}) {
      SCOPED_TRACE("reads of " + std::to_string(chunk) + " bytes");
      // The limit of 64 is above every packet in the table, so no case here can fail for its size.
      OscStreamReader reader(64);
      std::vector<Bytes> packets;
      for (std::size_t at = 0; at < item.stream.size(); at += chunk) {
        // The last read may be shorter: the first stream has 20 bytes, so reads of 3 end with one
        // of 2, and a longer subspan would run past the end.
        const auto taken =
            reader.take(std::span(item.stream).subspan(at, std::min(chunk, item.stream.size() - at)));
        ASSERT_FALSE(taken.failure) << taken.failure->message;
        // Gathered over all the reads, because the comparison below is about the whole stream and
        // not about which read completed a packet.
        packets.insert(packets.end(), taken.packets.begin(), taken.packets.end());
      }
      EXPECT_EQ(packets, item.packets);
      EXPECT_EQ(reader.framing(), item.framing);
    }
  }
}

// The first call brings the whole content but no END, so it answers nothing; the END alone in the
// second call completes the packet.
TEST(OscStream, APacketWithoutItsEndIsKeptForTheNextRead) {
  OscStreamReader reader(64);
  EXPECT_TRUE(reader.take(joined({bytes({END}), FIRST})).packets.empty());
  EXPECT_EQ(reader.take(bytes({END})).packets, std::vector<Bytes>{FIRST});
  EXPECT_EQ(OscStreamReader(64).framing(), std::nullopt);
}

// The limit is 8 here, so nine bytes of content or a length of 9 are just past it. The stream
// starting 0, 0xff still counts as length-prefixed because of its first byte, and its length of
// 16777215 is refused before any content arrives.
TEST(OscStream, AStreamThatBreaksTheFramingEndsForGood) {
  struct Case {
    const char *label;
    Bytes stream;
    const char *error;
  };
  const std::vector<Case> cases = {
      {"SLIP packet past the limit", joined({bytes({END}), Bytes(9, 'x'), bytes({END})}),
       "longer than 8 bytes"},
      {"SLIP packet past the limit without an END", Bytes(9, '/'), "longer than 8 bytes"},
      {"a length past the limit", bytes({0, 0, 0, 9}), "longer than 8 bytes"},
      {"a length that is no OSC packet's", bytes({0, 0xff, 0xff, 0xff}), "longer than 8 bytes"},
      {"ESC before a byte it does not escape", bytes({END, '/', ESC, 'a', END}), "escape byte"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    OscStreamReader reader(8);
    const auto taken = reader.take(item.stream);
    // Ends the test here if there is no failure, since the next line reads its message.
    ASSERT_TRUE(taken.failure);
    EXPECT_NE(taken.failure->message.find(item.error), std::string::npos) << taken.failure->message;
    // Nothing after the fault is read as a packet.
    const auto later = reader.take(joined({bytes({END}), bytes({'/', 'a'}), bytes({END})}));
    EXPECT_TRUE(later.packets.empty());
    EXPECT_TRUE(later.failure);
  }
  // A packet of exactly the limit passes, and one completed before a fault is kept.
  OscStreamReader reader(8);
  // FIRST has exactly 8 bytes and ends with its END before the bad escape, so one call answers
  // both the packet and the fault.
  const auto taken = reader.take(joined({FIRST, bytes({END, '/', ESC, 'a'})}));
  EXPECT_EQ(taken.packets, std::vector<Bytes>{FIRST});
  EXPECT_TRUE(taken.failure);
}

} // namespace
} // namespace isoquad::daemon
