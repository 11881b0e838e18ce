#pragma once

// The switcher's side of the ATEM protocol, for tests and demonstrations without hardware:
// the handshake, the state dump of a real switcher, acknowledgements, retransmission,
// keep-alive, and SuperSource changes applied and reported back to every client: boxes (CSBP,
// SSBP), art (CSSc, SSrc), the SuperSource's border (CSBd, SSBd; CSSc and SSrc before protocol
// 2.28) and the boxes' borders (CSSB, SSSB). Pure like the client session: datagrams and the time
// go in, datagrams come out.

#include "core/atem/commands.hpp"
#include "core/atem/look_commands.hpp"
#include "core/atem/session.hpp"
#include "core/atem/switcher_state.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace isoquad::atem_sim {

using atem::Millis;

// Opaque name of a client's address; the IO layer maps it to an endpoint.
using ClientKey = std::uint64_t;

struct SimulatorOptions {
  std::size_t max_clients = 5;
  Millis ping_interval{500};
  Millis retransmit_after{100};
  Millis lost_after{5000};
};

struct Datagram {
  ClientKey to = 0;
  std::vector<std::uint8_t> bytes;
};

class AtemSimulator {
public:
  // dump: the packet payloads a real switcher sent after the handshake, ending with InCm.
  [[nodiscard]] static Result<AtemSimulator> from_dump(std::vector<std::vector<std::uint8_t>> dump,
                                                       SimulatorOptions options = {});

  void receive(ClientKey from, std::span<const std::uint8_t> datagram, Millis now);
  void tick(Millis now);
  [[nodiscard]] std::vector<Datagram> take_outgoing();

  [[nodiscard]] const atem::SwitcherState &state() const { return m_state; }
  [[nodiscard]] std::size_t client_count() const { return m_clients.size(); }
  // CSBP commands applied so far.
  [[nodiscard]] std::size_t box_changes() const { return m_box_changes; }
  // CSSc, CSBd and CSSB commands applied so far.
  [[nodiscard]] std::size_t look_changes() const { return m_look_changes; }

private:
  struct Sent {
    std::uint16_t packet_id = 0;
    atem::Packet packet;
    Millis last_sent{};
  };
  struct Client {
    std::uint16_t hello_session_id = 0;
    std::uint16_t session_id = 0;
    bool dumped = false; // the client acknowledged the hello answer and got the dump
    Millis last_heard{};
    Millis last_answer{};
    Millis last_ping{};
    std::uint16_t last_received_id = 0;
    std::uint16_t next_send_id = 1;
    std::deque<Sent> in_flight;
  };

  AtemSimulator(std::vector<std::vector<std::uint8_t>> dump, atem::SwitcherState state,
                SimulatorOptions options);

  void receive_hello(ClientKey from, const atem::Packet &packet, Millis now);
  void receive_commands(std::span<const std::uint8_t> payload, Millis now);
  // Applies one change of the look and answers the report it makes, when it changed anything known.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> apply_look_change(const atem::CommandView &command);
  void send_dump(ClientKey key, Client &client, Millis now);
  void send_reliable(ClientKey key, Client &client, std::vector<std::uint8_t> payload,
                     std::uint8_t extra_flags, Millis now);
  [[nodiscard]] std::vector<std::vector<std::uint8_t>> current_dump() const;
  void emit(ClientKey to, const atem::Packet &packet);

  std::vector<std::vector<std::uint8_t>> m_dump;
  atem::SwitcherState m_state;
  SimulatorOptions m_options;
  std::map<ClientKey, Client> m_clients;
  std::uint16_t m_next_session = 1;
  std::size_t m_box_changes = 0;
  std::size_t m_look_changes = 0;
  std::vector<Datagram> m_outgoing;
};

// Reads a dump file: one packet payload a line, as hex.
[[nodiscard]] Result<std::vector<std::vector<std::uint8_t>>> parse_dump(std::string_view text);

// The generations of the SuperSource's borders a dump can be served in, whatever the recorded
// switcher had: "8.0", one border per SuperSource (protocol 2.30), or "9.6", one per box (protocol
// 2.32). Borders the dump holds keep their values; others are the switcher's defaults.
enum class Generation { BorderPerSuperSource, BorderPerBox };

[[nodiscard]] std::optional<Generation> parse_generation(std::string_view text);

// The dump rewritten for `generation`: its version, and the border commands of that generation in
// place of the others. Only a dump from protocol 2.30 on can be (the other commands keep their
// layout from 2.30 to 2.32, not before).
[[nodiscard]] Result<std::vector<std::vector<std::uint8_t>>>
in_generation(const std::vector<std::vector<std::uint8_t>> &dump, Generation generation);

} // namespace isoquad::atem_sim
