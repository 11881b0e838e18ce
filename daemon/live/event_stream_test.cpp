#include "live/event_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace isoquad::daemon {
namespace {

using namespace std::chrono_literals;

TEST(EventStream, AClientThatFallsBehindItsBufferIsDropped) {
  EventStream stream(10);
  EXPECT_TRUE(stream.write("12345"));
  EXPECT_TRUE(stream.write("67890"));
  std::string taken;
  EXPECT_EQ(stream.take(taken, 0ms), EventStream::Taken::Bytes);
  EXPECT_EQ(taken, "1234567890");
  // Taken bytes make room again; one more than the bound ends the stream, with nothing to take.
  EXPECT_TRUE(stream.write("1234567890"));
  EXPECT_FALSE(stream.write("x"));
  EXPECT_TRUE(stream.ended());
  EXPECT_EQ(stream.take(taken, 0ms), EventStream::Taken::Ended);
  EXPECT_FALSE(stream.write("y"));
}

TEST(EventStream, QuietUntilBytesComeAndEndedAfterTheRest) {
  EventStream stream(100);
  std::string taken;
  EXPECT_EQ(stream.take(taken, 10ms), EventStream::Taken::Quiet);
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    (void)stream.write("event");
    stream.end();
  });
  EXPECT_EQ(stream.take(taken, 5s), EventStream::Taken::Bytes);
  EXPECT_EQ(taken, "event");
  writer.join();
  // What was written before the end is taken first.
  EXPECT_EQ(stream.take(taken, 5s), EventStream::Taken::Ended);
}

} // namespace
} // namespace isoquad::daemon
