#include "shell/gtk/page_scheme.hpp"

#include <libsoup/soup.h>
#include <string>
#include <vector>

namespace isoquad::shell::gtk {

namespace {

class GLibDebugLog final : public LogSink {
public:
  void debug(std::string_view line) override { g_debug("%.*s", static_cast<int>(line.size()), line.data()); }
};

void answer_request(WebKitURISchemeRequest *request, gpointer table_pointer) {
  const auto &table = *static_cast<const AssetTable *>(table_pointer);
  const char *path = webkit_uri_scheme_request_get_path(request);
  GLibDebugLog log;
  Result<AssetResponse> answer = serve_asset(table, path != nullptr ? path : "/", log);
  if (!answer.ok()) {
    GError *error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", answer.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto *body = new std::vector<std::uint8_t>(std::move(answer.value().body));
  GBytes *bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t> *>(data); }, body);
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse *response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, answer.value().media_type.c_str());
  // The content type alone reaches the loader; the page's fetch() sees only these headers.
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.value().media_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

} // namespace

void register_page_scheme(WebKitWebContext *context, const AssetTable &table) {
  // Secure so that the page counts as a secure context like the bundled page of any desktop shell;
  // CORS-enabled so that its module script and its requests to the daemon run as CORS requests from a
  // real origin rather than an opaque one.
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);
  webkit_web_context_register_uri_scheme(context, PAGE_SCHEME, answer_request,
                                         const_cast<AssetTable *>(&table), nullptr);
}

} // namespace isoquad::shell::gtk
