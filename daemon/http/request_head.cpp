/*
 * Finds where a request's head ends, splits the head into its parts and decides whether enough
 * bytes have arrived to serve it. frame_request drives this: head_end locates the blank line,
 * parse_head cuts the head into views, and policy_headers_of copies out what judge_body_of needs
 * to give a body length or a refusal. No state is kept between calls; the caller holds the growing
 * bytes and passes back how far they were searched. The views in a RequestHead are valid only
 * while those bytes stay in place.
 */
#include "http/request_head.hpp"

#include <algorithm>

namespace isoquad::daemon {
namespace {

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// Returns -1 for a character that is no hex digit, since 0 is a valid result; callers test for >=
// 0.
int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The output is not decoded again, so "%252B" becomes "%2B". "%2B" itself gives 2 * 16 + 11 = 43,
// a plus sign. The length test stands before the digit tests so that both characters exist when
// they are read; a broken escape falls through and is copied as it stands.
std::string decoded(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (c == '+') {
      result += ' ';
    } else if (c == '%' && index + 2 < text.size() && hex_digit(text[index + 1]) >= 0 &&
               hex_digit(text[index + 2]) >= 0) {
      result += static_cast<char>(hex_digit(text[index + 1]) * 16 + hex_digit(text[index + 2]));
      index += 2;
    } else {
      result += c;
    }
  }
  return result;
}

// The end of the head: the first line after the request line that is exactly CRLF. A line that
// ends in a bare LF is not one, as the HTTP library reads it.
std::optional<std::size_t> head_end(std::string_view received, std::size_t scanned) {
  const std::size_t first_line_end = received.find('\n');
  if (first_line_end == std::string_view::npos)
    return std::nullopt;
  // The pattern is three bytes long: an earlier search may have stopped inside it.
  const std::size_t from = std::max(first_line_end, scanned >= 2 ? scanned - 2 : 0);
  // The match may start at the request line's own line feed, so a head without header lines ends
  // too: in "GET / HTTP/1.1\r\n\r\n" it is found at 15 and the head is 18 bytes. With 17 bytes
  // scanned earlier, the search resumes at 15 and still sees the whole pattern.
  const std::size_t found = received.find("\n\r\n", from);
  if (found == std::string_view::npos)
    return std::nullopt;
  return found + 3;
}

} // namespace

std::vector<std::string_view> RequestHead::values(std::string_view name) const {
  std::vector<std::string_view> found;
  for (const HeadLine &line : headers) {
    if (equal_ignoring_case(line.name, name))
      found.push_back(line.value);
  }
  return found;
}

std::string_view RequestHead::path() const { return target.substr(0, target.find('?')); }

RequestHead parse_head(std::string_view head) {
  RequestHead parsed;
  std::size_t end = head.find('\n');
  std::string_view line = head.substr(0, end);
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  const std::size_t first_space = line.find(' ');
  parsed.method = line.substr(0, first_space);
  if (first_space != std::string_view::npos) {
    const std::string_view rest = line.substr(first_space + 1);
    const std::size_t second_space = rest.find(' ');
    parsed.target = rest.substr(0, second_space);
    if (second_space != std::string_view::npos)
      parsed.version = rest.substr(second_space + 1);
  }
  // `end` is the line feed that closed the previous line. The final blank line passes through the
  // loop as an empty line and is dropped because it has no colon.
  while (end != std::string_view::npos && end + 1 < head.size()) {
    const std::size_t start = end + 1;
    end = head.find('\n', start);
    line = head.substr(start, end == std::string_view::npos ? head.size() - start : end - start);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    parsed.headers.push_back({line.substr(0, colon), trimmed(line.substr(colon + 1))});
  }
  return parsed;
}

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos)
    return std::nullopt;
  std::string_view query = target.substr(question + 1);
  // A fragment is never sent by a client, but it is not part of the query if one is.
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    // The name is compared undecoded, and the first match wins. A parameter without "=" has an
    // empty value, unlike an absent one, which has none.
    if (pair.substr(0, equals) == name)
      return equals == std::string_view::npos ? std::string() : decoded(pair.substr(equals + 1));
    if (amp == std::string_view::npos)
      break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// Repeated headers stay separate entries, so a length sent twice remains visible to judge_body_of.
// The values are copied and do not depend on the received bytes.
PolicyHeaders policy_headers_of(const RequestHead &head) {
  PolicyHeaders headers;
  for (const HeadLine &line : head.headers) {
    std::vector<std::string> *values = nullptr;
    if (equal_ignoring_case(line.name, "Host"))
      values = &headers.host;
    else if (equal_ignoring_case(line.name, "Origin"))
      values = &headers.origin;
    else if (equal_ignoring_case(line.name, "Content-Length"))
      values = &headers.content_length;
    else if (equal_ignoring_case(line.name, "Transfer-Encoding"))
      values = &headers.transfer_encoding;
    else if (equal_ignoring_case(line.name, WINDOW_SECRET_HEADER))
      values = &headers.window_secret;
    if (values != nullptr)
      values->emplace_back(line.value);
  }
  return headers;
}

Framing frame_request(std::string_view received, std::size_t head_limit, std::size_t body_limit,
                      std::size_t scanned) {
  Framing framing;
  // One byte past the limit is enough to tell that a head is too long, and it bounds the search
  // however much has arrived.
  const std::optional<std::size_t> end = head_end(received.substr(0, head_limit + 1), scanned);
  if (!end || *end > head_limit) {
    if (received.size() > head_limit || (end && *end > head_limit)) {
      framing.state = Framing::State::Refused;
      framing.refusal = BodyRefusal{431, "the request's line and headers are larger than " +
                                             std::to_string(head_limit) + " bytes"};
    }
    return framing;
  }
  // Set before the body is judged, so a refused body still reports its head's length.
  framing.head_length = *end;
  const RequestHead head = parse_head(received.substr(0, *end));
  for (const std::string_view expect : head.values("Expect"))
    framing.expects_continue = framing.expects_continue || equal_ignoring_case(expect, "100-continue");
  const BodyVerdict body = judge_body_of(policy_headers_of(head), body_limit);
  if (const auto *refusal = std::get_if<BodyRefusal>(&body)) {
    framing.state = Framing::State::Refused;
    framing.refusal = *refusal;
    return framing;
  }
  framing.body_length = std::get<std::size_t>(body);
  // The head's end lies within `received`, so the subtraction cannot wrap, whereas adding the two
  // lengths could. Surplus bytes are left for the next request.
  if (received.size() - *end >= framing.body_length)
    framing.state = Framing::State::Complete;
  return framing;
}

} // namespace isoquad::daemon
