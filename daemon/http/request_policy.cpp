#include "http/request_policy.hpp"

#include <array>
#include <string>

namespace isoquad::daemon {

OriginVerdict judge_origin(std::optional<std::string_view> origin) {
  static constexpr std::array<std::string_view, 3> ALLOWED{"isoquad://localhost", "http://localhost:5173",
                                                           "http://127.0.0.1:5173"};
  if (!origin)
    return OriginVerdict::NoOrigin;
  for (const std::string_view allowed : ALLOWED) {
    if (*origin == allowed)
      return OriginVerdict::Allowed;
  }
  return OriginVerdict::Refused;
}

bool host_allowed(std::optional<std::string_view> host, int port) {
  if (!host)
    return false;
  const std::string suffix = ":" + std::to_string(port);
  return *host == "127.0.0.1" + suffix || *host == "localhost" + suffix;
}

} // namespace isoquad::daemon
