// A minimal WebKitGTK window: the embedded page set on an "isoquad" scheme, one window, one web view.
// Prints "page loaded" on standard output when the entry page has finished loading, where the shell's
// debug log (GLib's default writer) prints its line, so the benchmark waits for the same moment in both.
// WebKit copies the page's console lines to standard error, as the shell has it with its debug log on.
// With --no-gpu-compositing it composites without OpenGL, as isoquad does by default, so that the two
// can be compared with the same setting as well as with WebKit's default.

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/core/assets.hpp"

namespace {

class SilentLog final : public isoquad::shell::LogSink {
public:
  void debug(std::string_view) override {}
};

void answer(WebKitURISchemeRequest *request, gpointer table) {
  SilentLog log;
  auto served = isoquad::shell::serve_asset(*static_cast<isoquad::shell::AssetTable *>(table),
                                            webkit_uri_scheme_request_get_path(request), log);
  if (!served.ok()) {
    GError *error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", served.error().message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto *body = new std::vector<std::uint8_t>(std::move(served.value().body));
  GBytes *bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t> *>(data); }, body);
  GInputStream *stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)),
                                   served.value().media_type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_load_changed(WebKitWebView *, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) {
    std::fprintf(stdout, "page loaded\n");
    // Standard output is a pipe under the benchmark, so it is fully buffered.
    std::fflush(stdout);
  }
}

} // namespace

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  isoquad::shell::AssetTable table(isoquad::shell::embedded_page_assets());
  WebKitWebContext *context = webkit_web_context_get_default();
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "isoquad");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "isoquad");
  webkit_web_context_register_uri_scheme(context, "isoquad", answer, &table, nullptr);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_maximize(GTK_WINDOW(window));
  GtkWidget *web_view = webkit_web_view_new_with_context(context);
  WebKitSettings *settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web_view));
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  if (argc > 1 && std::strcmp(argv[1], "--no-gpu-compositing") == 0) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), web_view);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_view), "isoquad://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
