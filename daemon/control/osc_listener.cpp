/*
 * Receives OSC packets on a UDP socket and on TCP connections that share its port number, and
 * turns the accepted ones into preset recalls. open() binds both sockets and hands them to the
 * constructor, whose thread runs the poll loop until the destructor wakes it. Datagrams and stream
 * packets meet in handle(), which decodes them, checks the key of a UDP one and asks the stored
 * recalls to act; refusals and failures go to report(). The peer list and the report times have no
 * lock: the thread alone uses them while it runs, and the destructor touches the peers only after
 * joining it.
 */
#include "control/osc_listener.hpp"

#include "core/log_text.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace isoquad::daemon {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto REPORT_INTERVAL = std::chrono::minutes(1);
// Senders remembered for the rate of reports; a flood of addresses cannot grow it further.
constexpr std::size_t MAX_REPORTED_SENDERS = 1024;
// A UDP datagram's largest payload; a packet on a TCP stream is held to the same.
constexpr std::size_t MAX_PACKET = 65536;
// TCP connections kept at once, and from one address: a cue program keeps one open for the show,
// and one that reconnects after a crash replaces its own oldest.
constexpr std::size_t MAX_PEERS = 64;
constexpr std::size_t MAX_PEERS_PER_ADDRESS = 8;
// A port picked for UDP may be taken for TCP; so many picks are tried before giving up.
constexpr int PORT_PICKS = 16;

// The text carries no port, so all connections and datagrams of one address count as one sender in
// the allow-list, the peer limit and the log. An IPv4 sender reaching an IPv6 socket is written in
// the mapped form, with ::ffff: before it. A family other than these two gives an empty string, as
// the buffer starts zeroed.
std::string describe(const sockaddr_storage &address) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(address).sin_addr, text.data(), text.size());
  else if (address.ss_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr, text.data(),
                text.size());
  return text.data();
}

struct Endpoint {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// Takes numeric addresses only, IPv4 first and then IPv6; a host name is not looked up and gives
// nullopt. The length set is that of the family found, which bind() needs, not that of the larger
// storage.
std::optional<Endpoint> endpoint(const std::string &address, int port) {
  Endpoint result;
  if (auto *v4 = reinterpret_cast<sockaddr_in *>(&result.storage);
      ::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    result.length = sizeof(sockaddr_in);
    return result;
  }
  if (auto *v6 = reinterpret_cast<sockaddr_in6 *>(&result.storage);
      ::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    result.length = sizeof(sockaddr_in6);
    return result;
  }
  return std::nullopt;
}

// Asks the kernel, because a socket bound to port 0 has been given a port that the caller does not
// know yet.
int bound_port(int sock) {
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  ::getsockname(sock, reinterpret_cast<sockaddr *>(&bound), &length);
  return ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in &>(bound).sin_port
                                          : reinterpret_cast<sockaddr_in6 &>(bound).sin6_port);
}

// A socket of `type` bound to `where`; -1 with errno set when it cannot be.
int bound_socket(const Endpoint &where, int type) {
  const int sock = ::socket(where.storage.ss_family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0)
    return -1;
  const int yes = 1;
  const int no = 0;
  // A restart over connections in TIME_WAIT, never a port shared with another program.
  if (type == SOCK_STREAM)
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // "::" takes IPv4 too, as "all addresses" should, whatever the system's default.
  if (where.storage.ss_family == AF_INET6)
    ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
  if (::bind(sock, reinterpret_cast<const sockaddr *>(&where.storage), where.length) != 0 ||
      (type == SOCK_STREAM && ::listen(sock, 16) != 0)) {
    // close() may overwrite errno, and the callers read it to word the error and to decide on
    // another pick.
    const int error = errno;
    ::close(sock);
    errno = error;
    return -1;
  }
  return sock;
}

// Resets the caller's descriptor, so closing it a second time does nothing and cannot hit a number
// the system has since given to another file.
void close_socket(int &sock) {
  if (sock >= 0)
    ::close(sock);
  sock = -1;
}

} // namespace

Result<std::unique_ptr<OscListener>> OscListener::open(const std::string &address, int port,
                                                       std::vector<Network> allow, NetworkControlStore &keys,
                                                       StoredRecalls &recalls) {
  // An IPv6 address goes in brackets, to keep its colons apart from the port's: "::" with port
  // 9000 reads "[::]:9000".
  const std::string where =
      (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + std::to_string(port);
  if (allow.empty())
    return Error{"OSC on " + where + " needs addresses in the allow-list: OSC over TCP carries no key"};
  if (!endpoint(address, port))
    return Error{"cannot listen for OSC on " + where + ": not an IP address"};
  // UDP is bound first and TCP then asks for the port UDP got. With port 0, UDP may get 40000
  // while TCP finds it taken: the datagram socket is closed and the next round picks anew, up to
  // 16 times. A fixed port gets one try, since another round would ask for the same one.
  for (int pick = 1;; ++pick) {
    Sockets sockets;
    // endpoint() has a value here: the same address was parsed above, and the port plays no part
    // in parsing.
    sockets.datagram = bound_socket(*endpoint(address, port), SOCK_DGRAM);
    if (sockets.datagram < 0)
      return Error{"cannot listen for OSC on udp://" + where + ": " + std::strerror(errno)};
    sockets.port = bound_port(sockets.datagram);
    sockets.stream = bound_socket(*endpoint(address, sockets.port), SOCK_STREAM);
    if (sockets.stream >= 0)
      return std::unique_ptr<OscListener>(new OscListener(sockets, std::move(allow), keys, recalls));
    const int error = errno;
    close_socket(sockets.datagram);
    if (port != 0 || error != EADDRINUSE || pick >= PORT_PICKS)
      return Error{"cannot listen for OSC on tcp://" + where + ": " + std::strerror(error)};
  }
}

// Members are built in the order the class declares them, not in the order written here. m_thread
// must stay the last one declared, because run() starts at once and uses the others.
OscListener::OscListener(Sockets sockets, std::vector<Network> allow, NetworkControlStore &keys,
                         StoredRecalls &recalls)
    : m_datagram(sockets.datagram), m_stream(sockets.stream), m_port(sockets.port), m_allow(std::move(allow)),
      m_keys(keys), m_recalls(recalls), m_stopping(::eventfd(0, EFD_CLOEXEC)), m_thread([this] { run(); }) {}

OscListener::~OscListener() {
  // The written count makes the eventfd readable, and nothing reads it back, so the stop is seen
  // even if the thread is busy and only reaches poll() later. The join comes before the closing,
  // so that the thread never polls or reads a descriptor already closed.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(m_stopping, &one, sizeof one);
  m_thread.join();
  for (Peer &peer : m_peers)
    close_socket(peer.socket);
  ::close(m_stopping);
  ::close(m_stream);
  ::close(m_datagram);
}

void OscListener::run() {
  // Named, so that its wake-ups can be told apart in /proc/PID/task/*/status.
  ::pthread_setname_np(::pthread_self(), "isoquad-osc");
  std::vector<std::uint8_t> buffer(MAX_PACKET);
  std::vector<pollfd> items;
  for (;;) {
    // The places are fixed: 0 is the stop signal, 1 the datagram socket, 2 the listening socket,
    // and peer n stands at 3 + n. The list is rebuilt each round because peers come and go.
    items.assign({pollfd{m_stopping, POLLIN, 0}, pollfd{m_datagram, POLLIN, 0}, pollfd{m_stream, POLLIN, 0}});
    for (const Peer &peer : m_peers)
      items.push_back(pollfd{peer.socket, POLLIN, 0});
    // No timeout: nothing here is due at a time, so the thread sleeps until a socket is ready.
    if (::poll(items.data(), items.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    // Looked at before the sockets, so that input waiting at the time of the stop is not carried
    // out.
    if (items[0].revents != 0)
      return;
    if (items[1].revents != 0)
      read_datagram(buffer);
    // The peers polled are the first ones of the list; those accepted below are polled next time.
    const std::size_t polled = items.size() - 3;
    // Peers are only marked while they are read; erasing one at once would shift the later ones
    // away from their poll results.
    std::vector<bool> keep(polled, true);
    for (std::size_t index = 0; index < polled; ++index) {
      // poll() also reports hang-ups and errors, though only POLLIN was asked for. Any of them
      // leads to a read, whose result then tells whether to close.
      if (items[3 + index].revents != 0)
        keep[index] = read_peer(m_peers[index], buffer);
    }
    // Runs from the back, so an erase moves only peers already looked at. With the second and
    // third of three marked, index 2 goes first and index 1 still names the second.
    for (std::size_t index = polled; index-- > 0;) {
      if (!keep[index]) {
        close_socket(m_peers[index].socket);
        m_peers.erase(m_peers.begin() + static_cast<std::ptrdiff_t>(index));
      }
    }
    // Comes last because accepting can append to m_peers and also erase from it, which would break
    // the match with the poll results used above.
    if (items[2].revents != 0)
      accept_peers();
  }
}

// Reads one datagram a call. Others still queued make the next poll() return at once, so the TCP
// peers get their turn in between.
void OscListener::read_datagram(std::span<std::uint8_t> buffer) {
  sockaddr_storage from{};
  socklen_t length = sizeof from;
  const ssize_t size =
      ::recvfrom(m_datagram, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&from), &length);
  if (size < 0)
    return;
  const std::string sender = describe(from);
  if (!allowed(m_allow, sender)) {
    report(sender, "OSC from " + sender + " over UDP ignored: the address is not in the allow-list");
    return;
  }
  handle(buffer.first(static_cast<std::size_t>(size)), sender, OscKey::First);
}

// Takes connections until accept4() fails, as it does once the queue is empty, because the
// listening socket does not block. The accepted sockets need their own flags, as Linux does not
// pass the listener's on.
void OscListener::accept_peers() {
  for (;;) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int sock =
        ::accept4(m_stream, reinterpret_cast<sockaddr *>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (sock < 0)
      return;
    const std::string sender = describe(from);
    // Judged before anything the peer sends is read.
    if (!allowed(m_allow, sender)) {
      close_socket(sock);
      report(sender, "OSC from " + sender + " over TCP refused: the address is not in the allow-list");
      continue;
    }
    const auto from_sender = [&sender](const Peer &peer) { return peer.sender == sender; };
    // The limit per address is checked before the total. With 64 open, a sender holding 8 of them
    // still gets in by replacing its own oldest, which leaves the total at 64, while a sender
    // holding 3 is refused.
    if (static_cast<std::size_t>(std::count_if(m_peers.begin(), m_peers.end(), from_sender)) >=
        MAX_PEERS_PER_ADDRESS) {
      // New peers are appended and erasing keeps the order, so the first match is the sender's
      // oldest.
      const auto oldest = std::find_if(m_peers.begin(), m_peers.end(), from_sender);
      close_socket(oldest->socket);
      m_peers.erase(oldest);
    } else if (m_peers.size() >= MAX_PEERS) {
      close_socket(sock);
      report(sender, "OSC from " + sender + " over TCP refused: " + std::to_string(MAX_PEERS) +
                         " connections are open, the most the daemon keeps");
      continue;
    }
    m_peers.push_back(Peer{sock, sender, OscStreamReader(MAX_PACKET)});
  }
}

// Makes one read a call, so a busy peer cannot hold up the rest; what is left in the socket makes
// it ready again in the next round.
bool OscListener::read_peer(Peer &peer, std::span<std::uint8_t> buffer) {
  const ssize_t size = ::recv(peer.socket, buffer.data(), buffer.size(), 0);
  if (size < 0)
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  // The peer has ended its side. A packet it left unfinished goes away with its reader.
  if (size == 0)
    return false;
  OscStreamPackets taken = peer.reader.take(buffer.first(static_cast<std::size_t>(size)));
  // Carried out before the failure is looked at, so complete commands ahead of a framing fault
  // still count.
  for (const std::vector<std::uint8_t> &packet : taken.packets)
    handle(packet, peer.sender, OscKey::None);
  if (taken.failure) {
    report(peer.sender, "OSC from " + peer.sender + " over TCP closed: " + taken.failure->message);
    return false;
  }
  return true;
}

// The key mode also tells the transport: First is passed for datagrams and None for TCP packets.
// Nothing is sent back to the sender, so a packet that fails shows only in the log.
void OscListener::handle(std::span<const std::uint8_t> packet, const std::string &sender, OscKey key) {
  const std::string transport = key == OscKey::First ? " over UDP" : " over TCP";
  auto request = decode_osc(packet, key);
  if (!request) {
    report(sender, "OSC from " + sender + transport + " ignored: " + request.error().message);
    return;
  }
  // The key is an argument of the packet, so it can be checked only after decoding, but before any
  // recall is asked for.
  if (key == OscKey::First && !m_keys.verify(request->key)) {
    report(sender, "OSC from " + sender + transport + " ignored: its access key is not valid");
    return;
  }
  StoredRecall outcome;
  if (const auto *by_name = std::get_if<OscRecallByName>(&request->command))
    outcome = m_recalls.by_name(by_name->name, {Liveness::Live, by_name->duration_ms});
  else if (const auto *by_id = std::get_if<OscRecallById>(&request->command))
    outcome = m_recalls.by_id(by_id->id, {Liveness::Live, by_id->duration_ms});
  else if (const auto *step = std::get_if<OscRecallStep>(&request->command))
    outcome = m_recalls.step(step->super_source_id, step->step, {Liveness::Live, step->duration_ms});
  if (outcome.status != 200)
    report(sender, "OSC from " + sender + transport + " not carried out: " + outcome.error);
}

// The minute runs from the last message written, not the last one held back: of messages at 0, 30
// and 61 seconds, the first and third are written. The limit is on the sender, so a different
// message within the minute is held back too.
void OscListener::report(const std::string &sender, const std::string &message) {
  const Clock::time_point now = Clock::now();
  const auto found = m_reported.find(sender);
  if (found != m_reported.end() && now - found->second < REPORT_INTERVAL)
    return;
  // Entries a minute old no longer hold anything back, so dropping them changes nothing for their
  // senders. The sweep waits until a new sender finds the map full.
  if (found == m_reported.end() && m_reported.size() >= MAX_REPORTED_SENDERS)
    std::erase_if(m_reported, [now](const auto &entry) { return now - entry.second >= REPORT_INTERVAL; });
  if (m_reported.size() >= MAX_REPORTED_SENDERS)
    return;
  m_reported[sender] = now;
  std::cerr << core::log_line(message) << std::flush;
}

} // namespace isoquad::daemon
