// OSC from the other computer, in a network namespace of its own joined to the daemon's by a veth
// pair. Over UDP a sender's address proves nothing (a raw socket forges any), so only a datagram
// with a valid access key, from an address of the allow-list, recalls; over TCP the address is
// judged when the connection is accepted, and the commands need no key, framed as cue programs
// (SLIP) or liblo (a length first) send them. What a peer sent reaches the log escaped.

#include "event_client.hpp"
#include "network_fixture.hpp"

#include <lo/lo.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sstream>
#include <thread>

namespace isoquad::daemon::testing {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// An allowed address that no computer has: only a forger sends from it.
constexpr const char *FORGED_ADDRESS = "10.213.0.9";

// An OSC message as a cue program's library writes it.
std::string osc(const std::string &path, const std::function<void(lo_message)> &arguments) {
  lo_message message = lo_message_new();
  arguments(message);
  std::size_t size = 0;
  void *bytes = lo_message_serialise(message, path.c_str(), nullptr, &size);
  std::string packet(static_cast<const char *>(bytes), size);
  std::free(bytes);
  lo_message_free(message);
  return packet;
}

// OSC 1.1's framing as cue programs send it: END, the packet with END and ESC escaped, END.
std::string slip(const std::string &packet) {
  std::string framed = "\xc0";
  for (const char byte : packet) {
    if (byte == '\xc0')
      framed += "\xdb\xdc";
    else if (byte == '\xdb')
      framed += "\xdb\xdd";
    else
      framed += byte;
  }
  return framed + "\xc0";
}

// OSC 1.0's framing, which liblo sends over TCP unless told SLIP: the length, big-endian, first.
std::string length_prefixed(const std::string &packet) {
  const auto size = static_cast<std::uint32_t>(packet.size());
  std::string framed;
  for (const int shift : {24, 16, 8, 0})
    framed += static_cast<char>((size >> shift) & 0xff);
  return framed + packet;
}

void send_udp(const std::string &from, const std::string &packet) {
  const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(OSC_PORT);
  ::inet_pton(AF_INET, Net::DAEMON_ADDRESS, &target.sin_addr);
  ::bind(sock, reinterpret_cast<sockaddr *>(&source), sizeof source);
  ::sendto(sock, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&target), sizeof target);
  ::close(sock);
}

// A datagram with any source address the sender likes, written whole (IP and UDP headers) on a raw
// socket, as a computer outside the allow-list forges an allowed one's.
void send_forged_udp(const std::string &forged_source, const std::string &packet) {
  const int sock = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
  if (sock < 0)
    throw std::runtime_error(std::string("raw socket: ") + std::strerror(errno));
  std::string datagram(sizeof(iphdr) + sizeof(udphdr), '\0');
  auto *ip = reinterpret_cast<iphdr *>(datagram.data());
  ip->version = 4;
  ip->ihl = 5;
  ip->ttl = 64;
  ip->protocol = IPPROTO_UDP;
  ip->tot_len = htons(static_cast<std::uint16_t>(datagram.size() + packet.size()));
  ::inet_pton(AF_INET, forged_source.c_str(), &ip->saddr);
  ::inet_pton(AF_INET, Net::DAEMON_ADDRESS, &ip->daddr);
  auto *udp = reinterpret_cast<udphdr *>(datagram.data() + sizeof(iphdr));
  udp->source = htons(40000);
  udp->dest = htons(OSC_PORT);
  udp->len = htons(static_cast<std::uint16_t>(sizeof(udphdr) + packet.size()));
  // A checksum of 0 means none, which IPv4 allows; the kernel fills in the IP header's.
  datagram += packet;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  ::inet_pton(AF_INET, Net::DAEMON_ADDRESS, &target.sin_addr);
  const ssize_t sent = ::sendto(sock, datagram.data(), datagram.size(), 0,
                                reinterpret_cast<sockaddr *>(&target), sizeof target);
  ::close(sock);
  if (sent != static_cast<ssize_t>(datagram.size()))
    throw std::runtime_error(std::string("raw send: ") + std::strerror(errno));
}

const auto by_name = [](const std::string &name, int duration) {
  return [name, duration](lo_message m) {
    lo_message_add_string(m, name.c_str());
    if (duration > 0)
      lo_message_add_int32(m, duration);
  };
};
const auto keyed = [](const std::string &key, const std::function<void(lo_message)> &arguments) {
  return [key, arguments](lo_message m) {
    lo_message_add_string(m, key.c_str());
    arguments(m);
  };
};
const auto super_source = [](int id) { return [id](lo_message m) { lo_message_add_int32(m, id); }; };

class OscTest : public NetworkFixture {
protected:
  // The recall the sending starts, as the event stream tells it; null when none starts.
  Json recall_of(EventClient &events, const std::function<void()> &send) {
    inside(m_net.surface_side(), send);
    const auto started = events.next("recall", 3s);
    if (!started)
      return Json(nullptr);
    const auto finished = events.next("recall", 3s);
    EXPECT_TRUE(finished && finished->data["state"] == "finished");
    return started->data;
  }
};

TEST_F(OscTest, OverUdpOnlyAValidKeyFromAnAllowedAddressRecalls) {
  start_daemon({"--network", "10.213.0.1:8091", "--allow", "10.213.0.2/32", "--allow",
                std::string(FORGED_ADDRESS) + "/32", "--osc", "8092"});
  const std::vector<std::string> ids = prepare({{"C", 900}, {"B", 600}, {"A", 300}});
  const std::string key = make_key("Cue laptop");
  // The window cannot change what the command line set for this run.
  inside(m_net.daemon_side(), [&] {
    const Answer state = from_window("GET", "/api/v1/network");
    EXPECT_TRUE(Json::parse(state.body)["commandLine"].get<bool>());
    EXPECT_EQ(Json::parse(state.body)["listening"]["osc"], "10.213.0.1:8092");
    EXPECT_EQ(from_window("PUT", "/api/v1/network", R"({"enabled":false})").status, 409);
  });

  inside(m_net.daemon_side(), [&] {
    EventClient events(m_daemon->port());
    ASSERT_EQ(events.status(), 200);
    // By name, over 250 ms instead of the stored second.
    const Json named = recall_of(events, [&] {
      send_udp(Net::SURFACE_ADDRESS, osc("/isoquad/recall/name", keyed(key, by_name("B", 250))));
    });
    ASSERT_FALSE(named.is_null()) << "the recall by name did not start";
    EXPECT_EQ(named["presetId"], ids[1]);
    EXPECT_EQ(named["durationMs"], 250);
    // A new preset goes to the front, so the library reads A, B, C: after B comes C.
    const Json next = recall_of(events, [&] {
      send_udp(Net::SURFACE_ADDRESS, osc("/isoquad/recall/next", keyed(key, super_source(0))));
    });
    EXPECT_EQ(next["presetId"], ids[0]);
    const Json previous = recall_of(events, [&] {
      send_udp(Net::SURFACE_ADDRESS, osc("/isoquad/recall/previous", keyed(key, super_source(0))));
    });
    EXPECT_EQ(previous["presetId"], ids[1]);

    inside(m_net.surface_side(), [&] {
      // Forged from an allowed address, as the old form without a key and with a guessed key.
      send_forged_udp(FORGED_ADDRESS, osc("/isoquad/recall/name", by_name("A", 0)));
      send_forged_udp(FORGED_ADDRESS, osc("/isoquad/recall/name", keyed("iqk_guess", by_name("A", 0))));
      // From the allowed computer itself, without a key.
      send_udp(Net::SURFACE_ADDRESS, osc("/isoquad/recall/name", by_name("A", 0)));
      // With the key, from an address outside the allow-list.
      send_udp(Net::OUTSIDER_ADDRESS, osc("/isoquad/recall/name", keyed(key, by_name("A", 0))));
      // With the key, something that is not a command.
      send_udp(Net::SURFACE_ADDRESS, osc("/isoquad/fade", keyed(key, by_name("A", 0))));
    });
    EXPECT_FALSE(events.next("recall", 1s)) << "nothing but a keyed datagram from an allowed address recalls";
  });
  EXPECT_EQ(on_air(), layout_at(600));

  // A revoked key recalls nothing from then on.
  inside(m_net.daemon_side(), [&] {
    const Json keys = Json::parse(from_window("GET", "/api/v1/access-keys").body);
    EXPECT_EQ(from_window("DELETE", "/api/v1/access-keys/" + keys[0]["id"].get<std::string>()).status, 204);
    EventClient events(m_daemon->port());
    ASSERT_EQ(events.status(), 200);
    inside(m_net.surface_side(),
           [&] { send_udp(Net::SURFACE_ADDRESS, osc("/isoquad/recall/name", keyed(key, by_name("A", 0)))); });
    EXPECT_FALSE(events.next("recall", 1s));
  });
}

TEST_F(OscTest, OverTcpAnAllowedAddressRecallsAndAForeignOneIsClosedUnread) {
  start_daemon({"--network", "10.213.0.1:8091", "--allow", "10.213.0.2/32", "--osc", "8092"});
  const std::vector<std::string> ids = prepare({{"B", 600}, {"A", 300}});
  inside(m_net.daemon_side(), [&] {
    EventClient events(m_daemon->port());
    ASSERT_EQ(events.status(), 200);
    // A cue program keeps its connection for the show: two commands on one, each in SLIP.
    std::unique_ptr<RawConnection> cue;
    const Json first = recall_of(events, [&] {
      cue = std::make_unique<RawConnection>(Net::DAEMON_ADDRESS, OSC_PORT, Net::SURFACE_ADDRESS);
      ASSERT_TRUE(cue->send_all(slip(osc("/isoquad/recall/name", by_name("A", 250)))));
    });
    ASSERT_FALSE(first.is_null()) << "the recall over TCP did not start";
    EXPECT_EQ(first["presetId"], ids[1]);
    EXPECT_EQ(first["durationMs"], 250);
    // The library reads A, B: after A comes B.
    const Json next = recall_of(
        events, [&] { ASSERT_TRUE(cue->send_all(slip(osc("/isoquad/recall/next", super_source(0))))); });
    EXPECT_EQ(next["presetId"], ids[0]);
    // liblo's own framing, the length first.
    const Json again = recall_of(events, [&] {
      RawConnection other(Net::DAEMON_ADDRESS, OSC_PORT, Net::SURFACE_ADDRESS);
      ASSERT_TRUE(other.send_all(length_prefixed(osc("/isoquad/recall/id", by_name(ids[1], 0)))));
      std::this_thread::sleep_for(200ms);
    });
    EXPECT_EQ(again["presetId"], ids[1]);

    // From outside the allow-list the connection is closed at once, and what it sent is not read.
    inside(m_net.surface_side(), [&] {
      RawConnection foreign(Net::DAEMON_ADDRESS, OSC_PORT, Net::OUTSIDER_ADDRESS);
      foreign.send_all(slip(osc("/isoquad/recall/name", by_name("B", 0))));
      EXPECT_TRUE(foreign.closed_within(2s));
      EXPECT_EQ(foreign.received(), "");
    });
    EXPECT_FALSE(events.next("recall", 1s));
  });
  EXPECT_EQ(on_air(), layout_at(300));
}

TEST_F(OscTest, WhatAPeerSentReachesTheLogEscapedOneLineAnEntry) {
  const std::filesystem::path log = m_folder.path() / "daemon.log";
  start_daemon({"--network", "10.213.0.1:8091", "--allow", "10.213.0.0/24", "--osc", "8092"}, log);
  prepare({});
  // Each sender is reported at most once a minute, so each text comes from an address of its own.
  inside(m_net.surface_side(), [&] {
    RawConnection name(Net::DAEMON_ADDRESS, OSC_PORT, Net::SURFACE_ADDRESS);
    name.send_all(slip(osc("/isoquad/recall/name", by_name("A\nisoquad-daemon: forged\x1b[2J", 0))));
    RawConnection address(Net::DAEMON_ADDRESS, OSC_PORT, Net::OUTSIDER_ADDRESS);
    address.send_all(slip(osc("/isoquad/\r\x9b"
                              "2J",
                              by_name("A", 0))));
    std::this_thread::sleep_for(300ms);
  });
  const auto text = [&] { return file_text(log); };
  for (const auto until = std::chrono::steady_clock::now() + 3s;
       std::chrono::steady_clock::now() < until && text().find("unknown OSC address") == std::string::npos;)
    std::this_thread::sleep_for(50ms);
  const std::string logged = text();
  EXPECT_NE(logged.find("isoquad-daemon: OSC from 10.213.0.2 over TCP not carried out: no preset is named "
                        "\"A\\x0aisoquad-daemon: forged\\x1b[2J\"\n"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("isoquad-daemon: OSC from 10.213.0.3 over TCP ignored: unknown OSC address "
                        "/isoquad/\\x0d\\x9b2J (known:"),
            std::string::npos)
      << logged;
  // Every line is an entry of the daemon's own, and no terminal escape is left.
  std::istringstream lines(logged);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(line.starts_with("isoquad-daemon: ")) << line;
  EXPECT_EQ(logged.find('\x1b'), std::string::npos);
  EXPECT_EQ(logged.find('\r'), std::string::npos);
}

} // namespace
} // namespace isoquad::daemon::testing
