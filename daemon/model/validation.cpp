#include "model/validation.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace isoquad::daemon {
namespace {

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool is_ipv4(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, dot - start);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    if (std::stoi(std::string(part)) > 255)
      return false;
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

} // namespace

bool is_uuid(std::string_view text) {
  if (text.size() != 36)
    return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    const bool hyphen_place = index == 8 || index == 13 || index == 18 || index == 23;
    if (hyphen_place ? text[index] != '-' : !is_hex(text[index]))
      return false;
  }
  return true;
}

bool is_valid_host(std::string_view text) {
  if (text.empty() || text.size() > MAX_HOST_LENGTH)
    return false;
  const bool numeric =
      std::all_of(text.begin(), text.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  if (numeric)
    return is_ipv4(text);
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t dot = std::min(text.find('.', start), text.size());
    const std::string_view label = text.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (const char c : label) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'))
        return false;
    }
    start = dot + 1;
  }
  return true;
}

Result<SwitcherAddress> parse_switcher_address(std::string_view text) {
  const auto is_simulated = [](std::string_view host) {
    return std::equal(host.begin(), host.end(), SIMULATED_SWITCHER_HOST.begin(),
                      SIMULATED_SWITCHER_HOST.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  const std::size_t colon = text.find(':');
  const std::string_view host = text.substr(0, colon);
  if (!is_valid_host(host))
    return Error{"host must be an IPv4 address or a host name"};
  SwitcherAddress address;
  if (is_simulated(host)) {
    if (colon != std::string_view::npos)
      return Error{"the simulated switcher \"" + std::string(SIMULATED_SWITCHER_HOST) + "\" takes no port"};
    address.kind = SwitcherKind::Simulated;
    address.host = std::string(SIMULATED_SWITCHER_HOST);
    return address;
  }
  address.host = std::string(host);
  if (colon == std::string_view::npos)
    return address;
  const std::string_view port = text.substr(colon + 1);
  const bool digits = !port.empty() && port.size() <= 5 &&
                      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int number = digits ? std::stoi(std::string(port)) : 0;
  if (number < 1 || number > 65535)
    return Error{"the port after \"" + address.host + ":\" must be a number from 1 to 65535"};
  address.port = static_cast<std::uint16_t>(number);
  return address;
}

std::string trim(std::string_view text) {
  const auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return std::string(text);
}

} // namespace isoquad::daemon
