#pragma once

// OSC over UDP for cue programs and control surfaces on the show network: each datagram from an
// address of the allow-list is read as one command (osc_command.hpp) and carried out as a
// control surface's recall. UDP carries no key, so the allow-list is required and is all that
// says who may send. What cannot be carried out is written to standard error, at most once a
// minute per sender, so that a misconfigured sender cannot flood the log.

#include "common/result.hpp"
#include "control/stored_recalls.hpp"
#include "model/network.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace isoquad::daemon {

class OscListener {
public:
  /// Listens on UDP `address`:`port` (0 picks a free port); fails with the reason.
  [[nodiscard]] static Result<std::unique_ptr<OscListener>>
  open(const std::string &address, int port, std::vector<Network> allow, StoredRecalls &recalls);
  ~OscListener();
  OscListener(const OscListener &) = delete;
  OscListener &operator=(const OscListener &) = delete;

  [[nodiscard]] int port() const { return m_port; }

private:
  OscListener(int socket, int port, std::vector<Network> allow, StoredRecalls &recalls);
  void run();
  void handle(std::span<const std::uint8_t> datagram, const std::string &sender);
  // Writes `message` unless something was written for `sender` within the last minute.
  void report(const std::string &sender, const std::string &message);

  const int m_socket;
  const int m_port;
  const std::vector<Network> m_allow;
  StoredRecalls &m_recalls;
  int m_stopping = -1;
  std::map<std::string, std::chrono::steady_clock::time_point> m_reported;
  std::thread m_thread;
};

} // namespace isoquad::daemon
