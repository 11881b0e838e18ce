#include "switcher/atem/atem_switcher.hpp"

#include "core/atem/commands.hpp"
#include "switcher/atem/box_translation.hpp"
#include "switcher/atem/look_translation.hpp"

#include <algorithm>
#include <future>
#include <limits>
#include <pthread.h>
#include <utility>

namespace isoquad::daemon {
namespace {

using BoxKey = std::pair<std::uint8_t, std::uint8_t>;

// InPr source availability: the input may fill a SuperSource box.
constexpr std::uint8_t SUPER_SOURCE_BOX_SOURCE = 1 << 3;
constexpr atem::Millis UNREPORTED_BOX_TIMEOUT{1000};
// Round trips kept until take_round_trips(): a 10-second recall at 60 Hz has 600 frames.
constexpr std::size_t MAX_ROUND_TRIPS = 4096;

} // namespace

AtemSwitcher::AtemSwitcher(std::uint16_t port, atem::SessionTiming timing)
    : m_port(port), m_timing(timing), m_work(asio::make_work_guard(m_io)), m_socket(m_io), m_timer(m_io) {
  asio::error_code error;
  m_socket.open(asio::ip::udp::v4(), error);
  if (!error) {
    m_socket.bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), 0), error);
  }
  if (error) {
    m_last_error = "cannot open a UDP socket for the switcher: " + error.message();
  } else {
    receive();
  }
  m_thread = std::thread([this] {
    (void)pthread_setname_np(pthread_self(), "atem-switcher");
    m_io.run();
  });
}

AtemSwitcher::~AtemSwitcher() {
  std::promise<void> closed;
  asio::post(m_io, [this, &closed] {
    std::lock_guard lock(m_mutex);
    if (m_session) {
      m_session->close(now());
      flush_locked();
    }
    m_timer.cancel();
    asio::error_code ignored;
    m_socket.close(ignored);
    closed.set_value();
  });
  // The goodbye is best effort: a stuck loop must not hold up the daemon's exit.
  closed.get_future().wait_for(std::chrono::seconds(1));
  m_work.reset();
  m_io.stop();
  m_thread.join();
}

atem::Millis AtemSwitcher::now() const {
  return std::chrono::duration_cast<atem::Millis>(Clock::now() - m_started);
}

Status AtemSwitcher::connect(const std::string &host) { return connect(host, m_port); }

Status AtemSwitcher::connect(const std::string &host, std::uint16_t port) {
  asio::ip::udp::resolver resolver(m_io);
  asio::error_code error;
  const auto results = resolver.resolve(asio::ip::udp::v4(), host, std::to_string(port), error);
  if (error || results.empty()) {
    return Error{"cannot find the switcher " + host + ": " + (error ? error.message() : "no IPv4 address")};
  }
  const asio::ip::udp::endpoint endpoint = results.begin()->endpoint();
  std::lock_guard lock(m_mutex);
  if (!m_socket.is_open()) {
    return Error{m_last_error.value_or("cannot open a UDP socket for the switcher")};
  }
  close_session_locked();
  m_host = host;
  m_endpoint = endpoint;
  m_last_error.reset();
  m_reconnection.named();
  start_session_locked();
  m_changed();
  post_flush();
  return Status::success();
}

void AtemSwitcher::post_flush() {
  asio::post(m_io, [this] {
    std::lock_guard lock(m_mutex);
    flush_locked();
    wake_at_next_deadline_locked();
  });
}

void AtemSwitcher::start_session_locked() {
  m_state = {};
  m_pending.clear();
  m_pending_look.clear();
  m_sent_at.clear();
  m_session.emplace(static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 0x7fff)(m_random)),
                    m_timing);
  m_session->connect(now());
}

void AtemSwitcher::disconnect() {
  std::lock_guard lock(m_mutex);
  close_session_locked();
  m_session.reset();
  m_pending.clear();
  m_pending_look.clear();
  m_sent_at.clear();
  m_last_error.reset();
  m_reconnection.forgotten();
  m_changed();
  post_flush();
}

void AtemSwitcher::close_session_locked() {
  if (!m_session || !m_endpoint) {
    return;
  }
  // The goodbye goes to the old address from the IO thread, like every other datagram, even
  // when a new session has started meanwhile.
  m_session->close(now());
  asio::post(m_io, [this, goodbye = m_session->take_outgoing(), endpoint = *m_endpoint] {
    std::lock_guard inner(m_mutex);
    for (const auto &datagram : goodbye) {
      asio::error_code ignored;
      if (m_socket.is_open()) {
        m_socket.send_to(asio::buffer(datagram), endpoint, 0, ignored);
      }
    }
  });
}

void AtemSwitcher::receive() {
  m_socket.async_receive_from(asio::buffer(m_buffer), m_from,
                              [this](const asio::error_code &error, std::size_t size) {
                                if (error == asio::error::operation_aborted || !m_socket.is_open()) {
                                  return;
                                }
                                if (!error) {
                                  std::lock_guard lock(m_mutex);
                                  if (m_session && m_endpoint && m_from == *m_endpoint) {
                                    m_session->receive(std::span(m_buffer.data(), size), now());
                                    handle_events_locked();
                                    flush_locked();
                                    wake_at_next_deadline_locked();
                                  }
                                }
                                receive();
                              });
}

void AtemSwitcher::run_due_locked() {
  if (!m_session) {
    return;
  }
  m_session->tick(now());
  handle_events_locked();
  if (m_reconnection.take_due(now())) {
    start_session_locked();
    m_changed();
  }
  flush_locked();
  // A box or a part of the look the switcher never reported back shows its reported value again.
  const bool boxes_expired = std::erase_if(m_pending, [this](const auto &entry) {
                               const auto &acknowledged_at = entry.second.acknowledged_at;
                               return acknowledged_at && now() - *acknowledged_at >= UNREPORTED_BOX_TIMEOUT;
                             }) > 0;
  if (m_pending_look.expire(now(), UNREPORTED_BOX_TIMEOUT) || boxes_expired)
    m_changed();
}

std::optional<atem::Millis> AtemSwitcher::next_deadline_locked() const {
  if (!m_session) {
    return std::nullopt;
  }
  std::optional<atem::Millis> next = m_session->next_deadline();
  const auto earlier = [&next](atem::Millis candidate) {
    if (!next || candidate < *next) {
      next = candidate;
    }
  };
  if (const auto attempt = m_reconnection.next_attempt()) {
    earlier(*attempt);
  }
  for (const auto &[key, pending] : m_pending) {
    if (pending.acknowledged_at) {
      earlier(*pending.acknowledged_at + UNREPORTED_BOX_TIMEOUT);
    }
  }
  if (const auto expiry = m_pending_look.next_expiry(UNREPORTED_BOX_TIMEOUT)) {
    earlier(*expiry);
  }
  return next;
}

void AtemSwitcher::wake_at_next_deadline_locked() {
  const std::optional<atem::Millis> next = next_deadline_locked();
  if (next == m_timer_set_for) {
    return;
  }
  m_timer_set_for = next;
  if (!next) {
    m_timer.cancel();
    return;
  }
  // now() counts whole milliseconds since m_started, so at this moment it reads *next.
  m_timer.expires_at(m_started + *next);
  m_timer.async_wait([this](const asio::error_code &error) {
    if (error) {
      return;
    }
    std::lock_guard lock(m_mutex);
    // Set again after this wait had already ended: the later setting's own wait follows.
    if (Clock::now() < m_timer.expiry()) {
      return;
    }
    m_timer_set_for.reset();
    run_due_locked();
    wake_at_next_deadline_locked();
  });
}

void AtemSwitcher::flush_locked() {
  if (!m_session) {
    return;
  }
  for (const auto &datagram : m_session->take_outgoing()) {
    if (m_endpoint && m_socket.is_open()) {
      asio::error_code ignored; // a lost datagram is sent again by the session
      m_socket.send_to(asio::buffer(datagram), *m_endpoint, 0, ignored);
    }
  }
}

void AtemSwitcher::handle_events_locked() {
  bool changed = false;
  for (const auto &event : m_session->take_events()) {
    // Only an acknowledgement leaves what the readers see as it was.
    changed = changed || event.kind != atem::SessionEvent::Kind::Acknowledged;
    switch (event.kind) {
    case atem::SessionEvent::Kind::Commands: {
      if (Status status = atem::apply_payload(m_state, event.payload); !status.ok()) {
        m_last_error = status.error().message;
      }
      const auto commands = atem::decode_commands(event.payload);
      if (!commands || !m_state.version) {
        break;
      }
      for (const auto &command : *commands) {
        m_pending_look.reported(command, *m_state.version);
        if (!command.is("SSBP")) {
          continue;
        }
        const auto box = atem::decode_box_state(command.payload, *m_state.version);
        if (!box) {
          continue;
        }
        const auto pending = m_pending.find({box->super_source, box->box});
        if (pending != m_pending.end() && pending->second.box == *box) {
          m_pending.erase(pending);
        }
      }
      break;
    }
    case atem::SessionEvent::Kind::Acknowledged:
      if (const auto sent = m_sent_at.find(event.packet_id); sent != m_sent_at.end()) {
        // Only the benchmark takes them; a daemon serving for hours must not keep every one.
        if (m_round_trips.size() < MAX_ROUND_TRIPS)
          m_round_trips.push_back(
              std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent->second));
        m_sent_at.erase(sent);
      }
      for (auto &[key, pending] : m_pending) {
        if (!pending.acknowledged_at && atem::is_covered_by(event.packet_id, pending.packet_id)) {
          pending.acknowledged_at = now();
        }
      }
      m_pending_look.acknowledged(event.packet_id, now());
      break;
    case atem::SessionEvent::Kind::Rejected:
    case atem::SessionEvent::Kind::Disconnected:
      m_last_error = event.message;
      // Frames sent and never confirmed: the recall they belong to may not have reached the
      // switcher in full, which the operator must know before trusting what is on air.
      if (!m_pending.empty() || !m_pending_look.empty())
        *m_last_error += "; a recall was under way and the switcher may not show its end";
      m_pending.clear();
      m_pending_look.clear();
      m_sent_at.clear();
      m_reconnection.failed(now());
      break;
    case atem::SessionEvent::Kind::Connected:
      m_last_error.reset();
      m_reconnection.connected();
      break;
    }
  }
  if (changed)
    m_changed();
}

atem::SuperSourceBox AtemSwitcher::shown_box_locked(const std::pair<std::uint8_t, std::uint8_t> &key) const {
  const auto pending = m_pending.find(key);
  if (pending != m_pending.end()) {
    return pending->second.box;
  }
  return m_state.boxes.at(key);
}

SwitcherStatus AtemSwitcher::status() const {
  std::lock_guard lock(m_mutex);
  SwitcherStatus status;
  status.mode = "atem";
  status.host = m_host;
  if (m_session) {
    switch (m_session->state()) {
    case atem::SessionState::Connecting:
    case atem::SessionState::Dumping:
      status.connection = ConnectionState::Connecting;
      break;
    case atem::SessionState::Connected:
      status.connection = ConnectionState::Connected;
      break;
    default:
      // Between attempts the switcher is still the one named, and is being tried again.
      status.connection =
          m_reconnection.next_attempt() ? ConnectionState::Connecting : ConnectionState::Disconnected;
      break;
    }
  }
  if (status.connection != ConnectionState::Connected) {
    status.last_error = m_last_error;
  }
  if (status.connection == ConnectionState::Connected) {
    if (m_state.product) {
      status.product_identifier = printable(m_state.product->name);
    }
    if (m_state.version) {
      status.api_version = m_state.version->text();
    }
  }
  return status;
}

std::vector<SwitcherInput> AtemSwitcher::inputs() const {
  std::lock_guard lock(m_mutex);
  std::vector<SwitcherInput> inputs;
  if (!m_session || m_session->state() != atem::SessionState::Connected) {
    return inputs;
  }
  for (const auto &[id, input] : m_state.inputs) {
    if ((input.source_availability & SUPER_SOURCE_BOX_SOURCE) != 0) {
      inputs.push_back({id, printable(input.short_name), printable(input.long_name)});
    }
  }
  return inputs;
}

std::vector<SuperSourceState> AtemSwitcher::super_sources() const {
  std::lock_guard lock(m_mutex);
  std::vector<SuperSourceState> sources;
  if (!m_session || m_session->state() != atem::SessionState::Connected) {
    return sources;
  }
  for (const auto &[key, box] : m_state.boxes) {
    if (key.second >= core::BOX_COUNT) {
      continue;
    }
    if (sources.empty() || sources.back().id != key.first) {
      sources.push_back(SuperSourceState{key.first, {}, m_pending_look.look(m_state, key.first)});
    }
    sources.back().boxes[key.second] = to_pose(shown_box_locked(key));
  }
  return sources;
}

Status AtemSwitcher::apply_frame(int super_source_id, const SuperSourceFrame &frame) {
  std::lock_guard lock(m_mutex);
  if (!m_session || m_session->state() != atem::SessionState::Connected || !m_state.version) {
    return Error{"the switcher is not connected"};
  }
  if (!fits<std::uint8_t>(super_source_id) ||
      !m_state.boxes.contains({static_cast<std::uint8_t>(super_source_id), 0})) {
    return Error{"the switcher has no SuperSource with id " + std::to_string(super_source_id)};
  }
  const auto super_source = static_cast<std::uint8_t>(super_source_id);
  std::vector<std::vector<std::uint8_t>> commands;
  std::vector<std::pair<BoxKey, atem::SuperSourceBox>> sent;
  for (const BoxChange &change : frame.boxes) {
    if (change.box_index >= core::BOX_COUNT ||
        !m_state.boxes.contains({super_source, static_cast<std::uint8_t>(change.box_index)})) {
      return Error{"SuperSource " + std::to_string(super_source_id) + " has no box " +
                   std::to_string(change.box_index + 1)};
    }
    const BoxKey key{super_source, static_cast<std::uint8_t>(change.box_index)};
    auto target = to_box(change.pose, key.first, key.second);
    if (!target) {
      return target.error();
    }
    const atem::SuperSourceBoxChange difference = atem::box_change(shown_box_locked(key), *target);
    if (difference.mask == 0) {
      continue;
    }
    commands.push_back(atem::encode(difference, *m_state.version));
    sent.emplace_back(key, *target);
  }
  auto look = look_changes_locked(super_source, frame.look);
  if (!look) {
    return look.error();
  }
  for (auto &command : look->commands) {
    commands.push_back(std::move(command));
  }
  if (commands.empty()) {
    return Status::success();
  }
  const auto packets = atem::pack_commands(commands);
  auto last_id = m_session->send(commands, now());
  if (!last_id) {
    return last_id.error();
  }
  m_frame_packets += packets ? packets->size() : 1;
  // Kept only for packets of frames, and bounded, so an unanswered switcher cannot grow it.
  if (m_sent_at.size() < 4096) {
    m_sent_at[*last_id] = Clock::now();
  }
  for (const auto &[key, box] : sent) {
    m_pending[key] = Pending{box, *last_id, std::nullopt};
  }
  if (look->art) {
    m_pending_look.sent(*look->art, *last_id);
  }
  if (look->border) {
    m_pending_look.sent(*look->border, *last_id);
  }
  for (const auto &border : look->box_borders) {
    m_pending_look.sent(border, *last_id);
  }
  m_changed();
  post_flush();
  return Status::success();
}

Result<AtemSwitcher::LookChanges> AtemSwitcher::look_changes_locked(std::uint8_t super_source,
                                                                    const core::Look &look) const {
  const std::string name = "SuperSource " + std::to_string(super_source);
  LookChanges changes;
  atem::ArtChange art_change;
  atem::BorderChange border_change;
  if (look.art) {
    const auto shown = m_pending_look.art(m_state, super_source);
    if (!shown) {
      return Error{name + " reports no art"};
    }
    auto wanted = to_wire(*look.art, super_source);
    if (!wanted) {
      return wanted.error();
    }
    art_change = atem::art_change(*shown, *wanted);
    if (art_change.mask != 0) {
      changes.art = *wanted;
    }
  }
  if (look.border) {
    const auto shown = m_pending_look.border(m_state, super_source);
    if (!shown) {
      return Error{name + " has no border of its own"};
    }
    auto wanted = to_wire(*look.border, super_source);
    if (!wanted) {
      return wanted.error();
    }
    border_change = atem::border_change(*shown, *wanted);
    if (border_change.mask != 0) {
      changes.border = *wanted;
    }
  }
  // Before 2.28 the art and the border share one command, so both go together or not at all.
  changes.commands = atem::encode_look_change(art_change, border_change, *m_state.version);
  for (std::uint8_t box = 0; box < core::BOX_COUNT; ++box) {
    if (!look.box_borders[box]) {
      continue;
    }
    const auto shown = m_pending_look.box_border(m_state, super_source, box);
    if (!shown) {
      return Error{"box " + std::to_string(box + 1) + " of " + name + " has no border of its own"};
    }
    auto wanted = to_wire(*look.box_borders[box], super_source, box);
    if (!wanted) {
      return wanted.error();
    }
    const auto change = atem::box_border_change(*shown, *wanted);
    if (change.mask != 0) {
      changes.commands.push_back(atem::encode(change));
      changes.box_borders.push_back(*wanted);
    }
  }
  return changes;
}

std::optional<std::string> AtemSwitcher::last_error() const {
  std::lock_guard lock(m_mutex);
  return m_last_error;
}

std::vector<std::chrono::microseconds> AtemSwitcher::take_round_trips() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_round_trips, {});
}

std::size_t AtemSwitcher::frame_packets() const {
  std::lock_guard lock(m_mutex);
  return m_frame_packets;
}

} // namespace isoquad::daemon
