/*
 * Judges a request's method and path against a fixed table of control routes, and picks its access
 * key out of the Authorization values or the query. The two functions share nothing: the
 * listener's gate asks for the key first, and the route is judged later, once the request is
 * routed.
 */
#include "http/network_policy.hpp"

#include "http/request_policy.hpp"

#include <array>
#include <regex>

namespace isoquad::daemon {
namespace {

struct ControlRoute {
  std::string_view method;
  std::regex path;
};

const std::array<ControlRoute, 8> &control_routes() {
  // Built on the first call and kept, so the patterns are compiled once and not for each request.
  static const std::array<ControlRoute, 8> routes{{
      {"GET", std::regex(R"(/api/v1/status)")},
      {"GET", std::regex(R"(/api/v1/companion/status)")},
      {"GET", std::regex(R"(/api/v1/presets)")},
      {"GET", std::regex(R"(/api/v1/events)")},
      {"POST", std::regex(R"(/api/v1/presets/[^/]+/recall)")},
      {"POST", std::regex(R"(/api/v1/presets/by-name/.+/recall)")},
      {"POST", std::regex(R"(/api/v1/super-sources/[^/]+/recall/next)")},
      {"POST", std::regex(R"(/api/v1/super-sources/[^/]+/recall/previous)")},
  }};
  return routes;
}

} // namespace

bool is_control_route(std::string_view method, std::string_view path) {
  const std::string text(path);
  for (const ControlRoute &route : control_routes()) {
    // The whole path must match, so "/api/v1/status/" fails.
    if (method == route.method && std::regex_match(text, route.path))
      return true;
  }
  return false;
}

std::optional<std::string> presented_key(std::span<const std::string> authorization,
                                         std::optional<std::string> query_key) {
  if (authorization.size() > 1)
    return std::nullopt;
  if (authorization.size() == 1) {
    std::string_view value = authorization.front();
    const std::size_t space = value.find(' ');
    // A header with another scheme ends the search: the query's key is not tried then.
    if (space == std::string_view::npos || !equal_ignoring_case(value.substr(0, space), "Bearer"))
      return std::nullopt;
    value.remove_prefix(space + 1);
    while (!value.empty() && value.front() == ' ')
      value.remove_prefix(1);
    while (!value.empty() && value.back() == ' ')
      value.remove_suffix(1);
    if (value.empty())
      return std::nullopt;
    return std::string(value);
  }
  if (query_key && !query_key->empty())
    return query_key;
  return std::nullopt;
}

} // namespace isoquad::daemon
