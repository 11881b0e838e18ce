#pragma once

// OSC for cue programs and control surfaces on the show network, on one port number over both
// transports, each packet read as one command (osc_command.hpp) and carried out as a control
// surface's recall:
// - TCP: a connection from an address outside the allow-list is closed as soon as it is accepted,
//   before anything it sends is read; a connection's address cannot be forged, so its packets
//   (osc_stream.hpp) need no key.
// - UDP: a datagram's sender address can be forged, so a datagram counts only from an address of
//   the allow-list and with a valid access key as its first argument.
// What cannot be carried out is written to the log, escaped, at most once a minute per sender, so
// that a misconfigured or hostile sender cannot flood it. One thread serves both sockets and
// every connection, and sleeps until one of them has something or the listener is stopped.

#include "common/result.hpp"
#include "control/osc_command.hpp"
#include "control/osc_stream.hpp"
#include "control/stored_recalls.hpp"
#include "model/network.hpp"
#include "store/network_control_store.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace isoquad::daemon {

class OscListener {
public:
  /// Listens on `address`:`port` over UDP and TCP (0 picks a port free for both); fails with the
  /// reason. `allow` must not be empty: TCP carries no key.
  [[nodiscard]] static Result<std::unique_ptr<OscListener>> open(const std::string &address, int port,
                                                                 std::vector<Network> allow,
                                                                 NetworkControlStore &keys,
                                                                 StoredRecalls &recalls);
  ~OscListener();
  OscListener(const OscListener &) = delete;
  OscListener &operator=(const OscListener &) = delete;

  [[nodiscard]] int port() const { return m_port; }

private:
  struct Sockets {
    int datagram = -1;
    int stream = -1;
    int port = 0;
  };
  // One TCP connection, with what it has sent of a packet so far.
  struct Peer {
    int socket = -1;
    std::string sender;
    OscStreamReader reader;
  };

  OscListener(Sockets sockets, std::vector<Network> allow, NetworkControlStore &keys, StoredRecalls &recalls);
  void run();
  void read_datagram(std::span<std::uint8_t> buffer);
  void accept_peers();
  // Reads what the peer sent; false once its connection is to be closed.
  bool read_peer(Peer &peer, std::span<std::uint8_t> buffer);
  void handle(std::span<const std::uint8_t> packet, const std::string &sender, OscKey key);
  // Writes `message` unless something was written for `sender` within the last minute.
  void report(const std::string &sender, const std::string &message);

  const int m_datagram;
  const int m_stream;
  const int m_port;
  const std::vector<Network> m_allow;
  NetworkControlStore &m_keys;
  StoredRecalls &m_recalls;
  int m_stopping = -1;
  // Oldest first.
  std::vector<Peer> m_peers;
  std::map<std::string, std::chrono::steady_clock::time_point> m_reported;
  std::thread m_thread;
};

} // namespace isoquad::daemon
