#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <libsoup/soup.h>

#include "common/result.hpp"

namespace isoquad::shell::gtk {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  /// The page's id for cancelling the request; 0 when it cannot be cancelled.
  unsigned long long request_id = 0;
};

struct HttpResponse {
  unsigned status = 0;
  std::string status_text;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using HttpCallback = std::function<void(Result<HttpResponse>)>;

/// The shell's HTTP client on libsoup, answered on the main loop. Redirects are not followed: the
/// grant admits one address, and a redirect must not carry a request past it.
class HttpClient {
public:
  HttpClient();
  HttpClient(const HttpClient &) = delete;
  HttpClient &operator=(const HttpClient &) = delete;
  ~HttpClient();

  void fetch(const HttpRequest &request, HttpCallback callback);
  /// Cancels the request of that id, if it is still running; its callback then reports the cancel.
  void cancel(unsigned long long request_id);

private:
  static void on_done(GObject *source, GAsyncResult *result, gpointer data);

  SoupSession *m_session;
  std::map<unsigned long long, GCancellable *> m_running;
};

} // namespace isoquad::shell::gtk
