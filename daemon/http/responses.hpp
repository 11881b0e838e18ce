#pragma once

// Answers of the HTTP interface: JSON bodies, `{"error": …}` with its status, and handlers that no
// exception leaves.

#include "model/records.hpp"

#include <httplib.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace isoquad::daemon {

inline constexpr const char *JSON_TYPE = "application/json";

void send_json(httplib::Response &res, int status, const Json &body);
void send_error(httplib::Response &res, int status, const std::string &message);
/// The request's header `name`, when it has one.
[[nodiscard]] std::optional<std::string_view> header(const httplib::Request &req, const char *name);

using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;
/// No exception may leave a handler: whatever escapes becomes a 500 with the reason.
[[nodiscard]] httplib::Server::Handler guarded(Handler handler);

} // namespace isoquad::daemon
