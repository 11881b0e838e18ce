/*
 * Checks the framing of requests that are whole, partial or refused, and the reading of a head and
 * its query. frame_request is tested twice: once with a table of separate inputs, and once with a
 * single request that grows byte by byte and carries `scanned` from call to call as a connection
 * would. parse_head and query_value are then called directly, without framing.
 */
#include "http/request_head.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace isoquad::daemon {
namespace {

using State = Framing::State;

TEST(RequestHead, FramesRequestsAsTheyArrive) {
  const std::string get = "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:8090\r\n\r\n";
  const std::string post = "POST /api/v1/presets HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  struct Case {
    const char *label;
    std::string received;
    State state;
    std::size_t head_length;
    std::size_t body_length;
    // The expected status, or none when the request is not refused; the default lets the other
    // entries leave it out.
    std::optional<int> refusal = std::nullopt;
  };
  const std::vector<Case> cases = {
      // complete
      {"a head without a body", get, State::Complete, get.size(), 0},
      {"a head and its body", post + "hello", State::Complete, post.size(), 5},
      {"the next request after it is not part of it", get + get, State::Complete, get.size(), 0},
      {"a body's bytes past its length belong to the next request", post + "hello GET", State::Complete,
       post.size(), 5},
      // incomplete
      {"nothing yet", "", State::Incomplete, 0, 0},
      {"a request line only", "GET / HTTP/1.1\r\n", State::Incomplete, 0, 0},
      {"a head one byte short", get.substr(0, get.size() - 1), State::Incomplete, 0, 0},
      {"a body not all here", post + "hel", State::Incomplete, post.size(), 5},
      // where the library ends a head: an empty line ending in CRLF, after the request line
      {"bare line feeds do not end a head", "GET / HTTP/1.1\nHost: x\n\n", State::Incomplete, 0, 0},
      {"an empty line right after the request line", "GET / HTTP/1.1\r\n\r\n", State::Complete, 18, 0},
      // refused
      {"a streamed body", "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n", State::Refused, 46, 0,
       411},
      {"a body over the limit", "POST / HTTP/1.1\r\nContent-Length: 1001\r\n\r\n", State::Refused, 41, 0,
       413},
      {"a length sent twice", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx",
       State::Refused, 57, 0, 400},
      {"a percent-encoded length", "POST / HTTP/1.1\r\nContent-Length: %35\r\n\r\nhello", State::Refused, 40,
       0, 400},
      {"a head over the limit, never ended", "GET / HTTP/1.1\r\nX: " + std::string(200, 'a'), State::Refused,
       0, 0, 431},
      {"a head over the limit, ended", "GET / HTTP/1.1\r\nX: " + std::string(200, 'a') + "\r\n\r\n",
       State::Refused, 0, 0, 431},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    // The small limits, 200 bytes of head and 1000 of body, keep the inputs short. The head with
    // 200 times "a" is 219 bytes before its blank line, so it is refused whether or not it ends,
    // and its length stays 0.
    const Framing framing = frame_request(item.received, 200, 1000);
    EXPECT_EQ(framing.state, item.state);
    EXPECT_EQ(framing.head_length, item.head_length);
    // A refusal returns before a body length is stored, so there is none to compare.
    if (item.state != State::Refused) {
      EXPECT_EQ(framing.body_length, item.body_length);
    }
    // Must stop the test on a mismatch, since the status below is read through the optional.
    ASSERT_EQ(framing.refusal.has_value(), item.refusal.has_value());
    if (item.refusal) {
      EXPECT_EQ(framing.refusal->status, *item.refusal);
    }
  }
}

TEST(RequestHead, AHeadDribbledAByteAtATimeIsFramedAsAWhole) {
  const std::string request =
      "POST /api/v1/recalls HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n{}";
  // The body is the two bytes "{}", so the head ends two bytes before the request does.
  const std::size_t head = request.size() - 2;
  std::size_t scanned = 0;
  // Stops one byte short of the full request, so each prefix must be Incomplete. The head's length
  // and the wish to be told to continue appear together, as soon as the blank line is whole.
  for (std::size_t length = 0; length < request.size(); ++length) {
    const Framing framing = frame_request(std::string_view(request).substr(0, length), 1024, 1024, scanned);
    ASSERT_EQ(framing.state, State::Incomplete) << "after " << length << " bytes";
    ASSERT_EQ(framing.head_length, length >= head ? head : 0) << "after " << length << " bytes";
    EXPECT_EQ(framing.expects_continue, length >= head);
    // Goes back to 0 once the head is found, because each call has to find its end again. Passing
    // the head's full length instead would start the search two bytes before the end, past the
    // start of the three-byte pattern, and the head would seem unfinished.
    scanned = framing.head_length > 0 ? 0 : length;
  }
  const Framing whole = frame_request(request, 1024, 1024, scanned);
  EXPECT_EQ(whole.state, State::Complete);
  EXPECT_EQ(whole.body_length, 2u);
}

TEST(RequestHead, ReadsTheHeadAsSent) {
  // The text is a string literal, so the views in `head` stay valid for the whole test.
  const RequestHead head = parse_head(
      "GET /api/v1/status?key=iqk_a%2Bb&x=1 HTTP/1.1\r\nHost: 10.0.0.1:8091\r\n"
      "authorization:  Bearer%20iqk_abc \r\nNo colon here\r\nAuthorization: Bearer second\r\n\r\n");
  EXPECT_EQ(head.method, "GET");
  EXPECT_EQ(head.target, "/api/v1/status?key=iqk_a%2Bb&x=1");
  EXPECT_EQ(head.version, "HTTP/1.1");
  EXPECT_EQ(head.path(), "/api/v1/status");
  // The lower-case name matches, the blanks around the first value are gone and its "%20" is kept.
  // The line without a colon between the two does not disturb their order.
  EXPECT_EQ(head.values("Authorization"),
            (std::vector<std::string_view>{"Bearer%20iqk_abc", "Bearer second"}));
  EXPECT_EQ(head.values("host"), (std::vector<std::string_view>{"10.0.0.1:8091"}));
  EXPECT_TRUE(head.values("Origin").empty());
}

TEST(RequestHead, QueryValuesAreDecodedOnce) {
  struct Case {
    const char *target;
    std::optional<std::string> key;
  };
  // The repeated key shows that the first one counts, and "keys" that a name must match in full.
  // In "%252B" only "%25" is an escape; the "2B" after it is copied as plain text.
  const std::vector<Case> cases = {
      {"/api/v1/status?key=iqk_abc", "iqk_abc"},
      {"/api/v1/status?x=1&key=iqk_abc&key=other", "iqk_abc"},
      {"/api/v1/status?key=iqk_a%2Bb", "iqk_a+b"},
      // decoded once: an escaped escape stays an escape
      {"/api/v1/status?key=iqk_a%252Bb", "iqk_a%2Bb"},
      {"/api/v1/status?key=a+b", "a b"},
      {"/api/v1/status?key=", ""},
      {"/api/v1/status?key", ""},
      {"/api/v1/status?keys=iqk_abc", std::nullopt},
      {"/api/v1/status", std::nullopt},
      // a broken escape is kept as sent
      {"/api/v1/status?key=%zz%4", "%zz%4"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.target);
    // Comparing the optionals keeps a parameter without a value distinct from one that is absent.
    EXPECT_EQ(query_value(item.target, "key"), item.key);
  }
}

} // namespace
} // namespace isoquad::daemon
