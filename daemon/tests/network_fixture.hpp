#pragma once

// The daemon in a network namespace of its own, joined by a veth pair to the control surfaces'
// (network_namespaces.hpp), with the window's page on its loopback listener: what the network
// control and OSC tests share.

#include "core/layout.hpp"
#include "daemon_process.hpp"
#include "network_namespaces.hpp"
#include "raw_connection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace isoquad::daemon::testing {

using Net = NetworkNamespaces;

inline constexpr int NETWORK_PORT = 8091;
inline constexpr int OSC_PORT = 8092;

/// One request over a raw socket, from `from` to `to`:`port`; nothing when no answer came.
std::optional<Answer> request(const std::string &to, int port, const std::string &from,
                              const std::string &method, const std::string &path,
                              const std::string &headers = "", const std::string &body = "");

std::string bearer(const std::string &key);

/// The first preset layout's boxes with box 0 at `x`.
core::Layout layout_at(int x);

class NetworkFixture : public ::testing::Test {
protected:
  Net m_net;
  TemporaryDirectory m_folder;
  std::unique_ptr<DaemonProcess> m_daemon;
  // The window's secret, read from the file the daemon made, and the headers the window's page
  // sends with it.
  std::string m_secret;
  std::string m_window;

  void start_daemon(const std::vector<std::string> &arguments = {},
                    const std::optional<std::filesystem::path> &error_log = std::nullopt);
  /// A request of the window's page to the daemon's loopback listener; run inside the daemon's side.
  Answer from_window(const std::string &method, const std::string &path, const std::string &body = "");
  /// Connects the simulated switcher and stores presets for SuperSource 0; answers their ids.
  std::vector<std::string> prepare(const std::vector<std::pair<std::string, int>> &presets);
  std::string make_key(const std::string &name);
  core::Layout on_air();
  bool on_air_within(const core::Layout &wanted, std::chrono::milliseconds limit);
  /// A request of a control surface on the other computer.
  std::optional<Answer> from_surface(const std::string &method, const std::string &path,
                                     const std::string &headers,
                                     const std::string &from = Net::SURFACE_ADDRESS);
};

} // namespace isoquad::daemon::testing
