/*
 * Fetches the status with one plain HTTP request on a blocking socket and hands the raw response
 * to version_from_status_response, which finds the version. The calling thread waits until the
 * peer closes, falls silent or sends too much.
 */
#include "shell/gtk/daemon_probe.hpp"

#include <gio/gio.h>

#include "shell/core/daemon_port.hpp"

namespace isoquad::shell::gtk {

namespace {

// A status answer is a few hundred bytes; anything longer is not the daemon's.
constexpr gsize RESPONSE_LIMIT = 64 * 1024;
constexpr guint TIMEOUT_SECONDS = 1;

} // namespace

std::optional<std::string> probe_daemon_version(int port) {
  GSocketClient *client = g_socket_client_new();
  g_socket_client_set_timeout(client, TIMEOUT_SECONDS);
  GSocketConnection *connection =
      g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(port), nullptr, nullptr);
  g_object_unref(client);
  if (connection == nullptr) {
    return std::nullopt;
  }
  // "Connection: close" asks the server to end the stream after its answer, which is what ends the
  // read loop.
  const std::string request = "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  std::string response;
  GOutputStream *output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  if (g_output_stream_write_all(output, request.data(), request.size(), nullptr, nullptr, nullptr)) {
    GInputStream *input = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    char buffer[4096];
    for (;;) {
      const gssize read = g_input_stream_read(input, buffer, sizeof buffer, nullptr, nullptr);
      // A chunk that would pass the limit is dropped whole: 64,000 bytes plus 4,096 exceed 65,536,
      // so the first 64,000 alone are parsed. A timeout leaves the loop the same way as the end of
      // the stream.
      if (read <= 0 || response.size() + static_cast<gsize>(read) > RESPONSE_LIMIT) {
        break;
      }
      response.append(buffer, static_cast<std::size_t>(read));
    }
  }
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
  return version_from_status_response(response);
}

} // namespace isoquad::shell::gtk
