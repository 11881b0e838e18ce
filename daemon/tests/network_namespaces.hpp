#pragma once

// Two network namespaces joined by a veth pair, for the tests of what listens beyond the loopback
// address: the daemon's side has 10.213.0.1, the control surfaces' side 10.213.0.2, 10.213.0.3
// and a crowd of five more. Nothing reaches a real network. Making them needs root (CAP_SYS_ADMIN and
// CAP_NET_ADMIN), as the project's tests run; a test thread enters one with inside().

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

namespace isoquad::daemon::testing {

class NetworkNamespaces {
public:
  static constexpr const char *DAEMON_ADDRESS = "10.213.0.1";
  static constexpr const char *SURFACE_ADDRESS = "10.213.0.2";
  static constexpr const char *OUTSIDER_ADDRESS = "10.213.0.3";
  /// Five more computers on the control surfaces' side, for crowds: 10.213.0.10 to 10.213.0.14.
  static constexpr int CROWD_ADDRESSES = 5;
  [[nodiscard]] static std::string crowd_address(int index) {
    return "10.213.0." + std::to_string(10 + index);
  }

  /// Throws with the failing command when the namespaces cannot be made.
  NetworkNamespaces();
  ~NetworkNamespaces();
  NetworkNamespaces(const NetworkNamespaces &) = delete;
  NetworkNamespaces &operator=(const NetworkNamespaces &) = delete;

  [[nodiscard]] int daemon_side() const { return m_daemon_fd; }
  [[nodiscard]] int surface_side() const { return m_surface_fd; }

private:
  std::string m_daemon_name;
  std::string m_surface_name;
  int m_daemon_fd = -1;
  int m_surface_fd = -1;
};

/// Moves the calling thread into the network namespace open as `side_fd`; throws on failure.
void enter_network_namespace(int side_fd);

/// Runs `work` on a thread of its own that has entered the network namespace `side`, and
/// answers what it answers; an exception it throws is thrown here. Processes started there live
/// in that namespace too.
template <typename Work> auto inside(int side, Work &&work) -> decltype(work()) {
  using Value = decltype(work());
  std::exception_ptr failure;
  std::optional<std::conditional_t<std::is_void_v<Value>, bool, Value>> value;
  std::thread thread([&] {
    try {
      enter_network_namespace(side);
      if constexpr (std::is_void_v<Value>) {
        work();
        value = true;
      } else {
        value.emplace(work());
      }
    } catch (...) {
      failure = std::current_exception();
    }
  });
  thread.join();
  if (failure)
    std::rethrow_exception(failure);
  if constexpr (!std::is_void_v<Value>)
    return std::move(*value);
}

} // namespace isoquad::daemon::testing
