// An isoquad-daemon as an earlier install left it running: it listens on 127.0.0.1:PORT and answers
// every request with a status naming VERSION ("none": a status without a version, as daemons answered
// before they reported one). Built under the daemon's file name by the app suite.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: isoquad-daemon PORT VERSION\n");
    return 2;
  }
  const std::string version = argv[2];
  const std::string body =
      version == "none" ? R"({"mode":"mock","connection":"disconnected","updatedAt":"2026-01-01T00:00:00Z"})"
                        : R"({"mode":"mock","version":")" + version +
                              R"(","connection":"disconnected","updatedAt":"2026-01-01T00:00:00Z"})";
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
      ::listen(listener, 16) != 0) {
    std::perror("isoquad-daemon");
    return 1;
  }
  std::printf("listening\n");
  std::fflush(stdout);
  for (;;) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) {
      continue;
    }
    char request[4096];
    // One read is enough for the short requests this answers; the answer closes the connection anyway.
    (void)::read(client, request, sizeof request);
    (void)::write(client, response.data(), response.size());
    ::close(client);
  }
}
