/*
 * Checks decode_osc from the sender's side: messages are built and serialised by liblo, decoded
 * again, and the resulting command or error text is compared. The datagram helper makes the bytes,
 * while over_tcp decodes them without a key and keeps just the command. Two tests go through
 * over_tcp, one for accepted commands and one for refusals; the last calls decode_osc directly
 * with OscKey::First, since it also needs the key. Refusals are matched by a fragment of the
 * message, so the wording in osc_command.cpp is part of what is checked here.
 */
#include "control/osc_command.hpp"

#include <lo/lo.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

// A datagram as a sender's OSC library would write it.
std::vector<std::uint8_t> datagram(const char *path, const std::function<void(lo_message)> &arguments) {
  // The callback fills the message before it is serialised, so a case only states its arguments,
  // and their order in the callback is their order in the packet.
  lo_message message = lo_message_new();
  arguments(message);
  std::size_t size = 0;
  // With a null destination liblo allocates the buffer itself and writes its length to size. The
  // caller owns that buffer, so it is copied into the vector before being freed.
  void *bytes = lo_message_serialise(message, path, nullptr, &size);
  std::vector<std::uint8_t> result(static_cast<std::uint8_t *>(bytes),
                                   static_cast<std::uint8_t *>(bytes) + size);
  std::free(bytes);
  lo_message_free(message);
  return result;
}

// A packet as it comes over TCP, where no key is carried.
Result<OscCommand> over_tcp(std::span<const std::uint8_t> packet) {
  auto request = decode_osc(packet, OscKey::None);
  if (!request)
    return request.error();
  // The key is dropped here; decode_osc leaves it empty for OscKey::None.
  return request->command;
}

TEST(OscCommand, TheFourCommandsWithAndWithoutADuration) {
  auto by_name =
      over_tcp(datagram("/isoquad/recall/name", [](lo_message m) { lo_message_add_string(m, "Two Up"); }));
  // The streamed text is evaluated only when the assertion fails. That matters because error()
  // throws when the Result holds a value.
  ASSERT_TRUE(by_name) << by_name.error().message;
  EXPECT_EQ(std::get<OscRecallByName>(*by_name).name, "Two Up");
  // No duration argument gives nullopt, which stays distinct from an explicit 0, covered by the
  // double case below.
  EXPECT_EQ(std::get<OscRecallByName>(*by_name).duration_ms, std::nullopt);

  struct Case {
    const char *label;
    std::function<void(lo_message)> duration;
    int expected;
  };
  // One case for each number type that number() accepts. The float shows the rounding: 499.6 goes
  // through lround and becomes 500, where a plain cast would give 499.
  const std::vector<Case> durations = {
      {"int32", [](lo_message m) { lo_message_add_int32(m, 750); }, 750},
      {"int64", [](lo_message m) { lo_message_add_int64(m, 2000); }, 2000},
      {"float, rounded", [](lo_message m) { lo_message_add_float(m, 499.6f); }, 500},
      {"double", [](lo_message m) { lo_message_add_double(m, 0); }, 0},
  };
  for (const Case &item : durations) {
    SCOPED_TRACE(item.label);
    // Capturing item by reference is fine because datagram runs the callback before it returns.
    auto command = over_tcp(datagram("/isoquad/recall/name", [&](lo_message m) {
      lo_message_add_string(m, "Wide");
      item.duration(m);
    }));
    ASSERT_TRUE(command) << command.error().message;
    EXPECT_EQ(std::get<OscRecallByName>(*command).duration_ms, item.expected);
  }

  auto by_id = over_tcp(datagram("/isoquad/recall/id", [](lo_message m) {
    lo_message_add_string(m, "3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c");
  }));
  ASSERT_TRUE(by_id);
  EXPECT_EQ(std::get<OscRecallById>(*by_id).id, "3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c");

  auto next = over_tcp(datagram("/isoquad/recall/next", [](lo_message m) { lo_message_add_int32(m, 1); }));
  ASSERT_TRUE(next);
  EXPECT_EQ(std::get<OscRecallStep>(*next).super_source_id, 1);
  EXPECT_EQ(std::get<OscRecallStep>(*next).step, PresetStep::Next);
  auto previous = over_tcp(datagram("/isoquad/recall/previous", [](lo_message m) {
    // A float is accepted as a SuperSource as long as it is whole: 0.0 equals its own floor and
    // lies in range.
    lo_message_add_float(m, 0.0f);
    lo_message_add_int32(m, 300);
  }));
  ASSERT_TRUE(previous);
  EXPECT_EQ(std::get<OscRecallStep>(*previous).step, PresetStep::Previous);
  EXPECT_EQ(std::get<OscRecallStep>(*previous).duration_ms, 300);
}

TEST(OscCommand, WhatIsNotACommandIsRefusedWithTheReason) {
  struct Case {
    const char *label;
    std::vector<std::uint8_t> bytes;
    const char *error;
  };
  // Taking a std::string keeps embedded zero bytes. The bundle case therefore passes its length,
  // 16, explicitly; built from the bare literal, the string would end after "#bundle".
  const auto text = [](std::string bytes) { return std::vector<std::uint8_t>(bytes.begin(), bytes.end()); };
  const std::vector<Case> cases = {
      {"unknown address", datagram("/isoquad/fade", [](lo_message) {}), "unknown OSC address /isoquad/fade"},
      {"name missing", datagram("/isoquad/recall/name", [](lo_message) {}), "needs the preset's name"},
      {"name a number", datagram("/isoquad/recall/name", [](lo_message m) { lo_message_add_int32(m, 3); }),
       "needs the preset's name as its first argument, a string"},
      {"duration a string",
       datagram("/isoquad/recall/name",
                [](lo_message m) {
                  lo_message_add_string(m, "A");
                  lo_message_add_string(m, "fast");
                }),
       "the duration must be a number of milliseconds"},
      {"negative duration",
       datagram("/isoquad/recall/id",
                [](lo_message m) {
                  lo_message_add_string(m, "x");
                  lo_message_add_int32(m, -5);
                }),
       "from 0 to 3600000"},
      {"three arguments",
       datagram("/isoquad/recall/name",
                [](lo_message m) {
                  // The count is checked before the address is looked at, so three arguments fail
                  // whatever their types.
                  lo_message_add_string(m, "A");
                  lo_message_add_int32(m, 1);
                  lo_message_add_int32(m, 2);
                }),
       "takes at most two arguments"},
      {"SuperSource 2", datagram("/isoquad/recall/next", [](lo_message m) { lo_message_add_int32(m, 2); }),
       "a whole number from 0 to 1"},
      {"SuperSource 0.5",
       datagram("/isoquad/recall/next", [](lo_message m) { lo_message_add_float(m, 0.5f); }),
       "a whole number"},
      {"bundle", text(std::string("#bundle\0\0\0\0\0\0\0\0\1", 16)), "OSC bundles are not taken"},
      {"not OSC", text("GET / HTTP/1.1\r\n\r\n"), "not an OSC message"},
      {"empty", {}, "not an OSC message"},
      {"truncated",
       [&] {
         auto bytes =
             datagram("/isoquad/recall/name", [](lo_message m) { lo_message_add_string(m, "Two Up"); });
         // The packet is 36 bytes: 24 for the padded address, 4 for the type tags and 8 for "Two
         // Up" with its padding. Cutting 4 leaves "Two " with no terminating zero, so liblo
         // rejects the string.
         bytes.resize(bytes.size() - 4);
         return bytes;
       }(),
       "not an OSC message"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    const auto command = over_tcp(item.bytes);
    // Must come before error(), which throws on a success. A failure here also ends the whole
    // test, so later cases do not run.
    ASSERT_FALSE(command);
    EXPECT_NE(command.error().message.find(item.error), std::string::npos) << command.error().message;
  }
}

TEST(OscCommand, OverUdpTheKeyComesFirstAndIsNeverQuoted) {
  // Must start with the access key prefix, or decode_osc refuses it. As a constant used only by
  // value, it needs no capture in the lambdas below.
  constexpr const char *KEY = "iqk_xwF53PUSdc2H5MPv2h8J3w_E8ZGxdN7c0jArpPcbSQ4";
  auto by_name = decode_osc(datagram("/isoquad/recall/name",
                                     [](lo_message m) {
                                       lo_message_add_string(m, KEY);
                                       lo_message_add_string(m, "Two Up");
                                       // The third argument on the wire, yet within the limit of
                                       // two: count() leaves out the key.
                                       lo_message_add_int32(m, 750);
                                     }),
                            OscKey::First);
  ASSERT_TRUE(by_name) << by_name.error().message;
  EXPECT_EQ(by_name->key, KEY);
  EXPECT_EQ(std::get<OscRecallByName>(by_name->command).name, "Two Up");
  EXPECT_EQ(std::get<OscRecallByName>(by_name->command).duration_ms, 750);
  auto next = decode_osc(datagram("/isoquad/recall/next",
                                  [](lo_message m) {
                                    lo_message_add_string(m, KEY);
                                    lo_message_add_int32(m, 1);
                                  }),
                         OscKey::First);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(std::get<OscRecallStep>(next->command).super_source_id, 1);

  // Positions in the expected errors count from the start of the message, key included, so a
  // missing name is the "second argument" here and the "first" over TCP.
  struct Case {
    const char *label;
    std::vector<std::uint8_t> bytes;
    const char *error;
  };
  const std::vector<Case> cases = {
      {"no key, as a sender of the TCP form would send",
       datagram("/isoquad/recall/name", [](lo_message m) { lo_message_add_string(m, "Two Up"); }),
       "needs an access key (iqk_…) as its first argument over UDP"},
      {"no arguments", datagram("/isoquad/recall/name", [](lo_message) {}), "needs an access key"},
      {"a number where the key goes",
       datagram("/isoquad/recall/next",
                [](lo_message m) {
                  // These two integers would be a valid command over TCP, SuperSource 0 with
                  // duration 0. Here the first argument's type already fails the key check.
                  lo_message_add_int32(m, 0);
                  lo_message_add_int32(m, 0);
                }),
       "needs an access key"},
      {"a key but no name",
       datagram("/isoquad/recall/name", [](lo_message m) { lo_message_add_string(m, KEY); }),
       "needs the preset's name as its second argument"},
      {"the SuperSource missing after the key",
       datagram("/isoquad/recall/next", [](lo_message m) { lo_message_add_string(m, KEY); }),
       "needs the SuperSource as its second argument"},
      {"three arguments after the key",
       datagram("/isoquad/recall/id",
                [](lo_message m) {
                  lo_message_add_string(m, KEY);
                  lo_message_add_string(m, "x");
                  lo_message_add_int32(m, 1);
                  // Four arguments are sent, but the error says 3 because the key is not counted.
                  lo_message_add_int32(m, 2);
                }),
       "takes at most two arguments after the access key, not 3"},
      {"a bad duration after a key",
       datagram("/isoquad/recall/name",
                [](lo_message m) {
                  lo_message_add_string(m, KEY);
                  lo_message_add_string(m, "A");
                  lo_message_add_string(m, "slow");
                }),
       "the duration must be"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    const auto request = decode_osc(item.bytes, OscKey::First);
    ASSERT_FALSE(request);
    EXPECT_NE(request.error().message.find(item.error), std::string::npos) << request.error().message;
    // Looks for the complete key, so it tells something only in the cases that send one.
    EXPECT_EQ(request.error().message.find(KEY), std::string::npos) << "the key is never quoted";
  }
}

} // namespace
} // namespace isoquad::daemon
