#include "http/request_policy.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace isoquad::daemon {
namespace {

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
    SCOPED_TRACE(std::string(item.origin.value_or("(none)")));
    EXPECT_EQ(judge_origin(item.origin, App), item.by_default);
    EXPECT_EQ(judge_origin(item.origin, AppAndDevelopment), item.for_development);
  }

  EXPECT_TRUE(host_allowed(std::string_view("127.0.0.1:8090"), 8090));
  EXPECT_TRUE(host_allowed(std::string_view("localhost:8090"), 8090));
  for (const char *host : {"127.0.0.1", "127.0.0.1:8091", "evil.example:8090", "localhost.evil:8090", ""})
    EXPECT_FALSE(host_allowed(std::string_view(host), 8090)) << host;
  EXPECT_FALSE(host_allowed(std::nullopt, 8090));
}

TEST(RequestPolicy, BodiesAreJudgedFromTheHead) {
  constexpr std::size_t LIMIT = 1000;
  struct Case {
    const char *label;
    std::optional<std::string_view> transfer_encoding;
    std::vector<std::string_view> content_lengths;
    std::optional<std::size_t> length;
    int status;
    std::string error;
  };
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
      ASSERT_TRUE(std::holds_alternative<std::size_t>(verdict)) << std::get<BodyRefusal>(verdict).message;
      EXPECT_EQ(std::get<std::size_t>(verdict), *item.length);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<BodyRefusal>(verdict));
    const BodyRefusal &refusal = std::get<BodyRefusal>(verdict);
    EXPECT_EQ(refusal.status, item.status);
    EXPECT_NE(refusal.message.find(item.error), std::string::npos) << refusal.message;
  }
}

} // namespace
} // namespace isoquad::daemon
