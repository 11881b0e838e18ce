/*
 * Sends HTTP requests through one libsoup session and gives each outcome to the caller's callback
 * as a Result. fetch builds the message and passes a heap-allocated record to on_done, which reads
 * the answer, releases what the request held and then calls back. Requests with a nonzero id are
 * also entered in a map while they run, so that cancel can reach them. A cancelled request still
 * ends in on_done, which is where its entry goes away.
 */
#include "shell/gtk/http_client.hpp"

#include <memory>

namespace isoquad::shell::gtk {

namespace {

struct RunningRequest {
  HttpClient *client;
  SoupMessage *message;
  GCancellable *cancellable;
  unsigned long long request_id;
  HttpCallback callback;
  // Points at the client's map, in which on_done erases this request's entry.
  std::map<unsigned long long, GCancellable *> *running;
};

void collect_header(const char *name, const char *value, gpointer headers) {
  static_cast<std::vector<std::pair<std::string, std::string>> *>(headers)->emplace_back(name, value);
}

} // namespace

HttpClient::HttpClient() : m_session(soup_session_new()) {}

HttpClient::~HttpClient() {
  soup_session_abort(m_session);
  g_object_unref(m_session);
}

void HttpClient::fetch(const HttpRequest &request, HttpCallback callback) {
  SoupMessage *message = soup_message_new(request.method.c_str(), request.url.c_str());
  // An address libsoup cannot parse gives no message. The callback then runs before fetch returns,
  // unlike on the other path.
  if (message == nullptr) {
    callback(Result<HttpResponse>::failure("invalid HTTP request: " + request.method + " " + request.url));
    return;
  }
  soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders *headers = soup_message_get_request_headers(message);
  std::string content_type;
  for (const auto &[name, value] : request.headers) {
    // The content type is held back because libsoup takes it together with the body; with an empty
    // body it is not sent.
    if (g_ascii_strcasecmp(name.c_str(), "content-type") == 0) {
      content_type = value;
    } else {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
  }
  if (!request.body.empty()) {
    GBytes *body = g_bytes_new(request.body.data(), request.body.size());
    soup_message_set_request_body_from_bytes(message, content_type.empty() ? nullptr : content_type.c_str(),
                                             body);
    g_bytes_unref(body);
  }
  GCancellable *cancellable = g_cancellable_new();
  if (request.request_id != 0) {
    // The map only borrows the cancellable; the reference belongs to the RunningRequest.
    m_running[request.request_id] = cancellable;
  }
  auto *running =
      new RunningRequest{this, message, cancellable, request.request_id, std::move(callback), &m_running};
  soup_session_send_and_read_async(m_session, message, G_PRIORITY_DEFAULT, cancellable, on_done, running);
}

void HttpClient::on_done(GObject *source, GAsyncResult *result, gpointer data) {
  // Takes back the record that fetch allocated, so it is freed on return whatever the outcome.
  std::unique_ptr<RunningRequest> running(static_cast<RunningRequest *>(data));
  GError *error = nullptr;
  GBytes *body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
  // The entry goes before the cancellable is released below, so cancel cannot find a dead pointer.
  if (running->request_id != 0) {
    running->running->erase(running->request_id);
  }
  Result<HttpResponse> answer = Result<HttpResponse>::failure("");
  // No body means the exchange itself failed or was cancelled. A 404 from the server takes the
  // other branch and is a successful Result with status 404.
  if (body == nullptr) {
    answer = Result<HttpResponse>::failure(error != nullptr ? error->message : "HTTP request failed");
    g_clear_error(&error);
  } else {
    HttpResponse response;
    response.status = soup_message_get_status(running->message);
    const char *reason = soup_message_get_reason_phrase(running->message);
    response.status_text = reason != nullptr ? reason : "";
    soup_message_headers_foreach(soup_message_get_response_headers(running->message), collect_header,
                                 &response.headers);
    gsize size = 0;
    const auto *bytes = static_cast<const char *>(g_bytes_get_data(body, &size));
    // GLib may give a null pointer for empty data, which assign must not receive. The explicit
    // size keeps zero bytes inside the body.
    response.body.assign(bytes != nullptr ? bytes : "", size);
    g_bytes_unref(body);
    answer = std::move(response);
  }
  g_object_unref(running->message);
  g_object_unref(running->cancellable);
  running->callback(std::move(answer));
}

void HttpClient::cancel(unsigned long long request_id) {
  const auto found = m_running.find(request_id);
  if (found != m_running.end()) {
    g_cancellable_cancel(found->second);
  }
}

} // namespace isoquad::shell::gtk
