#pragma once

// Raw HTTP over a socket for the tests that must send exactly the bytes they choose (heads a
// library would never write, bodies it would never hold back) and read every byte of the answers.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace isoquad::daemon::testing {

/// A TCP connection from `from` to `to`:`port` (IPv4), with a receive buffer of `receive_buffer`
/// bytes when it is not 0; throws with the reason when it cannot be made.
inline int connect_tcp(const std::string &to, int port, const std::string &from, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  if (receive_buffer > 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, to.c_str(), &address.sin_addr);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr *>(&source), sizeof source) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("connect from " + from + " to " + to + ":" + std::to_string(port) + ": " +
                             reason);
  }
  return fd;
}

/// What one read brings within `deadline`, appended to `into`: the byte count, 0 when nothing came
/// in time, or -1 when the peer closed the connection (or it failed).
inline ssize_t receive_once(int fd, std::chrono::steady_clock::time_point deadline, std::string &into) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count();
  pollfd item{fd, POLLIN, 0};
  if (::poll(&item, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0)
    return 0;
  char buffer[65536];
  const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
  if (count <= 0)
    return -1;
  into.append(buffer, static_cast<std::size_t>(count));
  return count;
}

struct Answer {
  int status = 0;
  std::map<std::string, std::string> headers; // names in lower case
  std::string body;
};

// A client socket that sends exactly the bytes it is given and parses the answers itself; to the
// loopback address from 127.0.0.1 unless told others, and with the kernel's receive buffer unless
// told a smaller one.
class RawConnection {
  using Clock = std::chrono::steady_clock;

public:
  explicit RawConnection(int port, const std::string &from = "127.0.0.1", int receive_buffer = 0)
      : RawConnection("127.0.0.1", port, from, receive_buffer) {}
  /// To `to`:`port`, from `from` (any address of this machine, or of the network namespace the
  /// calling thread is in).
  RawConnection(const std::string &to, int port, const std::string &from, int receive_buffer = 0)
      : m_fd(connect_tcp(to, port, from, receive_buffer)) {}
  ~RawConnection() { ::close(m_fd); }
  RawConnection(const RawConnection &) = delete;
  RawConnection &operator=(const RawConnection &) = delete;

  [[nodiscard]] int fd() const { return m_fd; }

  /// False once the daemon has closed the connection.
  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0)
        return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  /// The next whole answer, or nothing when none came within `limit` or the connection closed.
  std::optional<Answer> read_answer(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      if (auto answer = take_answer())
        return answer;
      if (!receive_until(deadline))
        return std::nullopt;
    }
  }

  /// Whether the daemon closes the connection within `limit`; what it still sends is kept.
  bool closed_within(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (receive_until(deadline)) {
    }
    return m_closed;
  }

  [[nodiscard]] const std::string &received() const { return m_received; }
  [[nodiscard]] bool closed() const { return m_closed; }

private:
  // Receives once; false on timeout or when the connection is closed.
  bool receive_until(Clock::time_point deadline) {
    if (m_closed)
      return false;
    const std::size_t before = m_received.size();
    const ssize_t count = receive_once(m_fd, deadline, m_received);
    if (count < 0)
      m_closed = true;
    if (count <= 0)
      return false;
    m_pending.append(m_received, before);
    return true;
  }

  std::optional<Answer> take_answer() {
    const auto head_end = m_pending.find("\r\n\r\n");
    if (head_end == std::string::npos)
      return std::nullopt;
    Answer answer;
    std::istringstream head(m_pending.substr(0, head_end));
    std::string line;
    std::getline(head, line);
    answer.status = std::stoi(line.substr(line.find(' ') + 1, 3));
    while (std::getline(head, line)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos)
        continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      value.erase(value.find_last_not_of("\r ") + 1);
      answer.headers[name] = value;
    }
    const std::size_t length =
        answer.headers.contains("content-length") ? std::stoul(answer.headers["content-length"]) : 0;
    if (m_pending.size() < head_end + 4 + length)
      return std::nullopt;
    answer.body = m_pending.substr(head_end + 4, length);
    m_pending.erase(0, head_end + 4 + length);
    return answer;
  }

  int m_fd;
  std::string m_pending;
  std::string m_received;
  bool m_closed = false;
};

// Sends the next byte of `bytes` to every connection every half second, until destroyed.
class Dribbler {
public:
  Dribbler(std::vector<std::unique_ptr<RawConnection>> &connections, std::string bytes)
      : m_thread([this, &connections, bytes = std::move(bytes)] {
          for (std::size_t sent = 0; sent < bytes.size() && !m_done; ++sent) {
            for (auto &connection : connections)
              connection->send_all(bytes.substr(sent, 1));
            for (int step = 0; step < 10 && !m_done; ++step)
              std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~Dribbler() {
    m_done = true;
    m_thread.join();
  }
  Dribbler(const Dribbler &) = delete;
  Dribbler &operator=(const Dribbler &) = delete;

private:
  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

inline std::string header_of(const Answer &answer, const std::string &name) {
  const auto found = answer.headers.find(name);
  return found == answer.headers.end() ? "" : found->second;
}

inline std::string error_of(const Answer &answer) {
  const auto body = nlohmann::ordered_json::parse(answer.body, nullptr, false);
  return body.is_object() && body.contains("error") && body["error"].is_string()
             ? body["error"].get<std::string>()
             : "(not an error answer)";
}

} // namespace isoquad::daemon::testing
