/*
 * Tests the request policy without a server: header values or a whole head go in as text, and the
 * verdicts are compared. Most tests walk a table of cases, with a trace that leads from a failure
 * to its row. The single judgements are tested first, then the reading of headers, and last
 * judge_head, which puts Host, Origin and body together. Refusals are matched by status and by a
 * part of the message, so the rest of the wording may change.
 */
#include "http/request_policy.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isoquad::daemon {
namespace {

// Each origin is judged twice, once for each value of AdmittedOrigins, so a row shows what
// starting for development changes: the two development addresses and nothing else.
TEST(RequestPolicy, OriginsAndHosts) {
  using enum AdmittedOrigins;
  struct Case {
    std::optional<std::string_view> origin;
    OriginVerdict by_default;
    OriginVerdict for_development;
  };
  const std::vector<Case> cases = {
      {std::nullopt, OriginVerdict::NoOrigin, OriginVerdict::NoOrigin},
      {"isoquad://localhost", OriginVerdict::Allowed, OriginVerdict::Allowed},
      // the development server's page only when started for development
      {"http://localhost:5173", OriginVerdict::Refused, OriginVerdict::Allowed},
      {"http://127.0.0.1:5173", OriginVerdict::Refused, OriginVerdict::Allowed},
      // near misses and opaque origins never
      {"null", OriginVerdict::Refused, OriginVerdict::Refused},
      {"http://evil.example", OriginVerdict::Refused, OriginVerdict::Refused},
      {"http://localhost:5174", OriginVerdict::Refused, OriginVerdict::Refused},
      {"https://localhost:5173", OriginVerdict::Refused, OriginVerdict::Refused},
      {"http://localhost:5173/", OriginVerdict::Refused, OriginVerdict::Refused},
      {"isoquad://localhost.evil", OriginVerdict::Refused, OriginVerdict::Refused},
      {"", OriginVerdict::Refused, OriginVerdict::Refused},
  };
  for (const Case &item : cases) {
    // A missing Origin is traced as "(none)", which keeps it apart from the empty one in the last
    // row.
    SCOPED_TRACE(std::string(item.origin.value_or("(none)")));
    EXPECT_EQ(judge_origin(item.origin, App), item.by_default);
    EXPECT_EQ(judge_origin(item.origin, AppAndDevelopment), item.for_development);
  }

  EXPECT_TRUE(host_allowed(std::string_view("127.0.0.1:8090"), 8090));
  EXPECT_TRUE(host_allowed(std::string_view("localhost:8090"), 8090));
  // In turn: no port, the next port, a foreign name with the right port, a name that merely begins
  // with localhost, and an empty Host.
  for (const char *host : {"127.0.0.1", "127.0.0.1:8091", "evil.example:8090", "localhost.evil:8090", ""})
    EXPECT_FALSE(host_allowed(std::string_view(host), 8090)) << host;
  // nullopt stands for a request without a Host, which is refused like an empty one.
  EXPECT_FALSE(host_allowed(std::nullopt, 8090));
}

TEST(RequestPolicy, OnlyTheWindowsSecretProvesTheWindow) {
  // 64 equal bytes, so that a copy cut or lengthened by one differs in length alone.
  const std::string secret(64, 'c');
  struct Case {
    const char *label;
    std::vector<std::string> presented;
    bool proves;
  };
  // The wrong-byte rows keep all 64 bytes (63 + 1), so they get past the length check and test the
  // comparison at both ends. The two rows with two values are refused by their count, even where
  // both hold the secret.
  const std::vector<Case> cases = {
      {"the secret", {secret}, true},
      {"none", {}, false},
      {"empty", {""}, false},
      {"one byte short", {secret.substr(1)}, false},
      {"one byte more", {secret + "c"}, false},
      {"the last byte wrong", {secret.substr(0, 63) + "d"}, false},
      {"the first byte wrong", {"d" + secret.substr(1)}, false},
      {"in another case", {std::string(64, 'C')}, false},
      {"sent twice", {secret, secret}, false},
      {"a wrong one besides", {"x", secret}, false},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    EXPECT_EQ(proves_window(item.presented, secret), item.proves);
  }
  // Both sides are empty and so of equal length; the check for an empty secret is what refuses
  // here.
  EXPECT_FALSE(proves_window(std::vector<std::string>{""}, "")) << "a daemon without a secret proves nothing";
}

TEST(RequestPolicy, BodiesAreJudgedFromTheHead) {
  constexpr std::size_t LIMIT = 1000;
  struct Case {
    const char *label;
    std::optional<std::string_view> transfer_encoding;
    std::vector<std::string_view> content_lengths;
    // Set when the body is accepted, and then status and error are not looked at; nullopt when a
    // refusal is expected.
    std::optional<std::size_t> length;
    int status;
    std::string error;
  };
  // The 30 digits of the "beyond 64 bits" row exceed the 20 digits of the largest 64-bit number,
  // so that row reaches the overflow check. "0007" is read as 0, 0, 0, 7 and gives 7.
  const std::vector<Case> cases = {
      // neither header: no body, as HTTP/1.1 has it for requests
      {"neither header", std::nullopt, {}, 0, 0, ""},
      // declared lengths up to the limit
      {"zero", std::nullopt, {"0"}, 0, 0, ""},
      {"some", std::nullopt, {"42"}, 42, 0, ""},
      {"the limit", std::nullopt, {"1000"}, 1000, 0, ""},
      {"surrounding blanks", std::nullopt, {" 7\t"}, 7, 0, ""},
      {"leading zeros", std::nullopt, {"0007"}, 7, 0, ""},
      // beyond the limit, however large
      {"one more", std::nullopt, {"1001"}, std::nullopt, 413, "request body is larger than 1000 bytes"},
      {"beyond 64 bits",
       std::nullopt,
       {"123456789012345678901234567890"},
       std::nullopt,
       413,
       "request body is larger than 1000 bytes"},
      // streamed bodies, whatever else the head says
      {"chunked", "chunked", {}, std::nullopt, 411, "Transfer-Encoding \"chunked\" is not accepted"},
      {"chunked with a length", "chunked", {"10"}, std::nullopt, 411, "send the body with a Content-Length"},
      {"other coding", "gzip, chunked", {}, std::nullopt, 411, "\"gzip, chunked\""},
      {"empty coding", "", {}, std::nullopt, 411, "is not accepted"},
      // lengths that are not one number
      {"negative", std::nullopt, {"-1"}, std::nullopt, 400, "Content-Length \"-1\" is not a number of bytes"},
      {"hexadecimal", std::nullopt, {"0x10"}, std::nullopt, 400, "is not a number of bytes"},
      {"empty", std::nullopt, {""}, std::nullopt, 400, "is not a number of bytes"},
      {"two numbers", std::nullopt, {"1, 1"}, std::nullopt, 400, "is not a number of bytes"},
      {"two headers", std::nullopt, {"5", "5"}, std::nullopt, 400, "more than one Content-Length"},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    const BodyVerdict verdict = judge_body(item.transfer_encoding, item.content_lengths, LIMIT);
    if (item.length) {
      // The message after << is built only when the assertion fails, and then the verdict does
      // hold a BodyRefusal for std::get.
      ASSERT_TRUE(std::holds_alternative<std::size_t>(verdict)) << std::get<BodyRefusal>(verdict).message;
      EXPECT_EQ(std::get<std::size_t>(verdict), *item.length);
      continue;
    }
    // ASSERT leaves the test here on an accepted body; with EXPECT, std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<BodyRefusal>(verdict));
    const BodyRefusal &refusal = std::get<BodyRefusal>(verdict);
    EXPECT_EQ(refusal.status, item.status);
    EXPECT_NE(refusal.message.find(item.error), std::string::npos) << refusal.message;
  }
}

TEST(RequestPolicy, HeadersAreReadAsSent) {
  // One head holds the awkward forms together: names in other cases, blanks before and after
  // values, none after a colon, percent-encoding, a repeated and empty Origin, a line without a
  // colon, and X-Host, whose name merely ends in a judged one.
  const PolicyHeaders headers = policy_headers("POST /api/v1/presets HTTP/1.1\r\n"
                                               "host: 127.0.0.1%3A8090\r\n"
                                               "ORIGIN:isoquad%3A%2F%2Flocalhost  \r\n"
                                               "Content-Length:\t%32\r\n"
                                               "X-Host: not this one\r\n"
                                               "Origin:\r\n"
                                               "no colon here\r\n"
                                               "Transfer-Encoding: chunked\r\n"
                                               "isoquad-window-secret: %61bc\r\n"
                                               "\r\n");
  EXPECT_EQ(headers.host, std::vector<std::string>{"127.0.0.1%3A8090"});
  // Both values in the order sent, the empty one kept. The outer parentheses stop the macro from
  // splitting its arguments at the comma in the braces.
  EXPECT_EQ(headers.origin, (std::vector<std::string>{"isoquad%3A%2F%2Flocalhost", ""}));
  EXPECT_EQ(headers.content_length, std::vector<std::string>{"%32"});
  EXPECT_EQ(headers.transfer_encoding, std::vector<std::string>{"chunked"});
  EXPECT_EQ(headers.window_secret, std::vector<std::string>{"%61bc"});
  // The request line is not a header, even when it looks like one.
  EXPECT_TRUE(policy_headers("Host: x\r\n\r\n").host.empty());
  // Bare line feeds end lines as well.
  EXPECT_EQ(policy_headers("GET / HTTP/1.1\nHost: a:1\n\n").host, std::vector<std::string>{"a:1"});
}

TEST(RequestPolicy, HeadsAreJudgedHostOriginThenBody) {
  constexpr int PORT = 8090;
  constexpr std::size_t LIMIT = 100;
  using List = std::vector<std::string>;
  struct Case {
    const char *label;
    PolicyHeaders headers;
    int status; // 0: admitted
    std::string error;
    std::optional<std::string> cors_origin;
  };
  // The good Host shared by the rows that test something later in the order.
  const List host{"127.0.0.1:8090"};
  // Header lists are given in the order of PolicyHeaders: host, origin, content_length,
  // transfer_encoding; window_secret is left to its default.
  const std::vector<Case> cases = {
      // admitted
      {"a tool without an Origin", {host, {}, {}, {}}, 0, "", std::nullopt},
      {"the app's page with a body",
       {host, {"isoquad://localhost"}, {"12"}, {}},
       0,
       "",
       "isoquad://localhost"},
      // Host
      {"no Host", {{}, {}, {}, {}}, 403, "requests must address 127.0.0.1:8090, not \"\"", std::nullopt},
      {"a Host encoded", {{"127.0.0.1%3A8090"}, {}, {}, {}}, 403, "not \"127.0.0.1%3A8090\"", std::nullopt},
      {"two Hosts",
       {{"127.0.0.1:8090", "127.0.0.1:8090"}, {}, {}, {}},
       400,
       "more than one Host",
       std::nullopt},
      {"a foreign Host after a good one",
       {{"127.0.0.1:8090", "evil.example"}, {}, {}, {}},
       400,
       "more than one Host",
       std::nullopt},
      // Origin
      {"an Origin encoded",
       {host, {"isoquad%3A%2F%2Flocalhost"}, {}, {}},
       403,
       "origin \"isoquad%3A%2F%2Flocalhost\" is not allowed",
       std::nullopt},
      {"an empty Origin", {host, {""}, {}, {}}, 403, "origin \"\" is not allowed", std::nullopt},
      {"two Origins",
       {host, {"isoquad://localhost", "isoquad://localhost"}, {}, {}},
       400,
       "more than one Origin",
       std::nullopt},
      // the body, judged with the page's origin already admitted, so that it can read why
      {"a length encoded",
       {host, {"isoquad://localhost"}, {"%32"}, {}},
       400,
       "Content-Length \"%32\" is not a number of bytes",
       "isoquad://localhost"},
      {"two lengths", {host, {}, {"5", "5"}, {}}, 400, "more than one Content-Length", std::nullopt},
      {"too long", {host, {}, {"101"}, {}}, 413, "larger than 100 bytes", std::nullopt},
      {"two encodings", {host, {}, {}, {"identity", "chunked"}}, 411, "is not accepted", std::nullopt},
  };
  for (const Case &item : cases) {
    SCOPED_TRACE(item.label);
    const HeadVerdict verdict = judge_head(item.headers, PORT, AdmittedOrigins::App, LIMIT);
    // Compared before the split on status, so refused rows are covered too: a refused body keeps
    // the admitted origin, a refused Host or Origin has none.
    EXPECT_EQ(verdict.cors_origin, item.cors_origin);
    if (item.status == 0) {
      EXPECT_FALSE(verdict.refusal) << verdict.refusal->message;
      continue;
    }
    // Stops the test if the head was admitted, since the lines below read through refusal.
    ASSERT_TRUE(verdict.refusal);
    EXPECT_EQ(verdict.refusal->status, item.status);
    EXPECT_NE(verdict.refusal->message.find(item.error), std::string::npos) << verdict.refusal->message;
  }
}

} // namespace
} // namespace isoquad::daemon
