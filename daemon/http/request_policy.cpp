#include "http/request_policy.hpp"

#include <array>
#include <limits>
#include <string>

namespace isoquad::daemon {
namespace {

// The development server's default address, under both of the names it is reached by.
constexpr std::array<std::string_view, 2> DEVELOPMENT_ORIGINS{"http://localhost:5173",
                                                              "http://127.0.0.1:5173"};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

std::string quoted(std::string_view text) {
  std::string result(1, '"');
  result += text.substr(0, 40);
  result += '"';
  return result;
}

} // namespace

OriginVerdict judge_origin(std::optional<std::string_view> origin, AdmittedOrigins admitted) {
  if (!origin)
    return OriginVerdict::NoOrigin;
  if (*origin == APP_ORIGIN)
    return OriginVerdict::Allowed;
  if (admitted == AdmittedOrigins::AppAndDevelopment) {
    for (const std::string_view development : DEVELOPMENT_ORIGINS) {
      if (*origin == development)
        return OriginVerdict::Allowed;
    }
  }
  return OriginVerdict::Refused;
}

bool host_allowed(std::optional<std::string_view> host, int port) {
  if (!host)
    return false;
  const std::string suffix = ":" + std::to_string(port);
  return *host == "127.0.0.1" + suffix || *host == "localhost" + suffix;
}

BodyVerdict judge_body(std::optional<std::string_view> transfer_encoding,
                       std::span<const std::string_view> content_lengths, std::size_t limit) {
  if (transfer_encoding)
    return BodyRefusal{411, "Transfer-Encoding " + quoted(trimmed(*transfer_encoding)) +
                                " is not accepted: send the body with a Content-Length"};
  if (content_lengths.empty())
    return std::size_t{0};
  if (content_lengths.size() > 1)
    return BodyRefusal{400, "the request has more than one Content-Length"};
  const std::string_view text = trimmed(content_lengths.front());
  if (text.empty())
    return BodyRefusal{400, "Content-Length " + quoted(text) + " is not a number of bytes"};
  std::size_t length = 0;
  bool beyond = false;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return BodyRefusal{400, "Content-Length " + quoted(text) + " is not a number of bytes"};
    const auto digit = static_cast<std::size_t>(c - '0');
    if (length > (std::numeric_limits<std::size_t>::max() - digit) / 10)
      beyond = true;
    else
      length = length * 10 + digit;
  }
  if (beyond || length > limit)
    return BodyRefusal{413, "request body is larger than " + std::to_string(limit) +
                                " bytes (Content-Length " + std::string(text.substr(0, 40)) + ")"};
  return length;
}

} // namespace isoquad::daemon
