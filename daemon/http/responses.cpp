/*
 * Writes JSON answers and errors, reads one request header, and wraps handlers so that an
 * exception becomes a 500.
 */
#include "http/responses.hpp"

#include <exception>

namespace isoquad::daemon {
void send_json(httplib::Response &res, int status, const Json &body) {
  res.status = status;
  // -1 keeps the JSON on one line; replace swaps invalid UTF-8 for U+FFFD where dump would
  // otherwise throw.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), JSON_TYPE);
}

void send_error(httplib::Response &res, int status, const std::string &message) {
  Json body = Json::object();
  body["error"] = message;
  send_json(res, status, body);
}

std::optional<std::string_view> header(const httplib::Request &req, const char *name) {
  if (!req.has_header(name))
    return std::nullopt;
  const auto found = req.headers.find(name);
  return std::string_view(found->second);
}

httplib::Server::Handler guarded(Handler handler) {
  return [handler = std::move(handler)](const httplib::Request &req, httplib::Response &res) {
    try {
      // Headers the handler set before throwing stay; send_error replaces status and body.
      handler(req, res);
    } catch (const std::exception &error) {
      send_error(res, 500, std::string("internal error: ") + error.what());
    } catch (...) {
      send_error(res, 500, "internal error");
    }
  };
}

} // namespace isoquad::daemon
