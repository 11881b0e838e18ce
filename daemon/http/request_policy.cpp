/*
 * Turns a request's head into a verdict: admitted, with the origin to name in the CORS headers if
 * it had one, or refused with a status and an error text. policy_headers gathers the header
 * values, then judge_head takes them through Host, Origin and body framing and stops at the first
 * refusal. The judging functions keep no state between calls, so their answer rests on the
 * arguments alone.
 */
#include "http/request_policy.hpp"

#include "http/request_head.hpp"

#include <array>
#include <limits>
#include <string>

namespace isoquad::daemon {
namespace {

// The development server's default address, under both of the names it is reached by.
constexpr std::array<std::string_view, 2> DEVELOPMENT_ORIGINS{"http://localhost:5173",
                                                              "http://127.0.0.1:5173"};

// Returns a view into the caller's text, so it lives no longer than that text. Text made of blanks
// alone comes back empty.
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

// A value as the client wrote it, cut short for an error message.
std::string shown(std::string_view text) { return std::string(text.substr(0, 80)); }

} // namespace

bool equal_ignoring_case(std::string_view text, std::string_view wanted) {
  if (text.size() != wanted.size())
    return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    // Shifts 'A' to 'Z' by hand: 'H' becomes 'h' in any locale, and bytes above 127 are left as
    // they are.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[index]) != lower(wanted[index]))
      return false;
  }
  return true;
}

BodyVerdict judge_body_of(const PolicyHeaders &headers, std::size_t limit) {
  // judge_body takes one encoding at most, so the count is checked here, ahead of any
  // Content-Length.
  if (headers.transfer_encoding.size() > 1)
    return BodyRefusal{411, "Transfer-Encoding is not accepted: send the body with a Content-Length"};
  const std::vector<std::string_view> lengths(headers.content_length.begin(), headers.content_length.end());
  const std::optional<std::string_view> encoding =
      headers.transfer_encoding.empty() ? std::nullopt
                                        : std::optional<std::string_view>(headers.transfer_encoding.front());
  return judge_body(encoding, lengths, limit);
}

PolicyHeaders policy_headers(std::string_view head) { return policy_headers_of(parse_head(head)); }

HeadVerdict judge_head(const PolicyHeaders &headers, int port, AdmittedOrigins admitted,
                       std::size_t body_limit) {
  HeadVerdict verdict;
  if (headers.host.size() > 1) {
    verdict.refusal = BodyRefusal{400, "the request has more than one Host"};
    return verdict;
  }
  const std::optional<std::string_view> host =
      headers.host.empty() ? std::nullopt : std::optional<std::string_view>(headers.host.front());
  if (!host_allowed(host, port)) {
    verdict.refusal = BodyRefusal{403, "requests must address 127.0.0.1:" + std::to_string(port) +
                                           ", not \"" + shown(host.value_or("")) + "\""};
    return verdict;
  }
  if (headers.origin.size() > 1) {
    verdict.refusal = BodyRefusal{400, "the request has more than one Origin"};
    return verdict;
  }
  if (!headers.origin.empty()) {
    const std::string &origin = headers.origin.front();
    // The origin is present here, so NoOrigin cannot come back and what is not Refused is Allowed.
    if (judge_origin(origin, admitted) == OriginVerdict::Refused) {
      verdict.refusal = BodyRefusal{403, "origin \"" + shown(origin) + "\" is not allowed"};
      return verdict;
    }
    // Set before the body is judged: a page can then read why its body was refused.
    verdict.cors_origin = origin;
  }
  const BodyVerdict body = judge_body_of(headers, body_limit);
  // An accepted length is dropped: the verdict carries the refusal alone, and an admitted
  // cors_origin stays set beside it.
  if (const auto *refusal = std::get_if<BodyRefusal>(&body))
    verdict.refusal = *refusal;
  return verdict;
}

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

bool proves_window(std::span<const std::string> presented, std::string_view secret) {
  // Equal sizes keep the loop below within both strings. An empty secret is turned away first,
  // since an empty header would otherwise match it.
  if (presented.size() != 1 || secret.empty() || presented.front().size() != secret.size())
    return false;
  // Every byte is compared whatever the first difference, so that the time taken tells a guesser
  // nothing of how much was right.
  unsigned char difference = 0;
  for (std::size_t index = 0; index < secret.size(); ++index)
    difference |= static_cast<unsigned char>(presented.front()[index] ^ secret[index]);
  return difference == 0;
}

bool host_allowed(std::optional<std::string_view> host, int port) {
  if (!host)
    return false;
  const std::string suffix = ":" + std::to_string(port);
  return *host == "127.0.0.1" + suffix || *host == "localhost" + suffix;
}

BodyVerdict judge_body(std::optional<std::string_view> transfer_encoding,
                       std::span<const std::string_view> content_lengths, std::size_t limit) {
  // Presence decides, not the value: an empty Transfer-Encoding is refused too.
  if (transfer_encoding)
    return BodyRefusal{411, "Transfer-Encoding " + quoted(trimmed(*transfer_encoding)) +
                                " is not accepted: send the body with a Content-Length"};
  if (content_lengths.empty())
    return std::size_t{0};
  if (content_lengths.size() > 1)
    return BodyRefusal{400, "the request has more than one Content-Length"};
  const std::string_view text = trimmed(content_lengths.front());
  // The digit loop would pass over empty text and leave a length of 0.
  if (text.empty())
    return BodyRefusal{400, "Content-Length " + quoted(text) + " is not a number of bytes"};
  std::size_t length = 0;
  bool beyond = false;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return BodyRefusal{400, "Content-Length " + quoted(text) + " is not a number of bytes"};
    const auto digit = static_cast<std::size_t>(c - '0');
    // Asks whether length * 10 + digit would overflow, without computing it. With a 64-bit size_t
    // and length 1844674407370955161, a digit of 5 still fits and 6 does not. The loop goes on
    // after that, so a later letter still gives 400 instead of 413.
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
