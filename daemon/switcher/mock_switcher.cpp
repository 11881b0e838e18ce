#include "switcher/mock_switcher.hpp"

#include <pthread.h>

namespace isoquad::daemon {
namespace {

// A quad split of four cameras from `first_camera` on, as a switcher shows it before anyone has
// touched it: cameras 1 to 4 on the first SuperSource, 5 to 8 on the second.
core::Layout initial_layout(int first_camera) {
  core::Layout layout{};
  const int xs[] = {-800, 800, -800, 800};
  const int ys[] = {450, 450, -450, -450};
  for (std::size_t index = 0; index < layout.size(); ++index) {
    layout[index].enabled = true;
    layout[index].source = static_cast<int>(index) + first_camera;
    layout[index].x = xs[index];
    layout[index].y = ys[index];
    layout[index].size = 500;
  }
  return layout;
}

// The look a switcher has from the factory: the first media player as art behind the boxes, and
// the borders off.
core::Look initial_look(MockBorders borders) {
  core::Look look;
  look.art = core::Art{3010, 3011, core::ArtPlacement::Background, false, 500, 700, false};
  switch (borders) {
  case MockBorders::PerSuperSource:
    look.border =
        core::SuperSourceBorder{false, core::Bevel::InOut, 50, 50, 0, 0, 0, 50, 0, 0, 1000, 360, 25};
    break;
  case MockBorders::PerBox:
    for (auto &border : look.box_borders)
      border = core::BoxBorder{false, 1638, 1638, 1638, 1638, 1638, 1638, 0, 0, 1000};
    break;
  case MockBorders::None:
    break;
  }
  return look;
}

// Why a part of a frame's look cannot be set on a SuperSource that lacks it; nothing when it can.
std::optional<std::string> missing_part(const SuperSourceState &source, const core::Look &look) {
  const std::string name = "SuperSource " + std::to_string(source.id);
  if (look.art && !source.look.art)
    return name + " reports no art";
  if (look.border && !source.look.border)
    return name + " has no border of its own";
  for (std::size_t index = 0; index < look.box_borders.size(); ++index) {
    if (look.box_borders[index] && !source.look.box_borders[index])
      return "box " + std::to_string(index + 1) + " of " + name + " has no border of its own";
  }
  return std::nullopt;
}

} // namespace

std::optional<MockBorders> parse_mock_borders(std::string_view text) {
  if (text == "super-source")
    return MockBorders::PerSuperSource;
  if (text == "box")
    return MockBorders::PerBox;
  if (text == "none")
    return MockBorders::None;
  return std::nullopt;
}

MockSwitcher::MockSwitcher(std::chrono::milliseconds connect_delay, MockBorders borders)
    : m_connect_delay(connect_delay),
      m_super_sources{SuperSourceState{0, initial_layout(1), initial_look(borders)},
                      SuperSourceState{1, initial_layout(5), initial_look(borders)}},
      m_teller([this] { tell_when_connected(); }) {}

MockSwitcher::~MockSwitcher() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_one();
  m_teller.join();
}

Status MockSwitcher::connect(const std::string &host) {
  {
    std::lock_guard lock(m_mutex);
    m_host = host;
    m_connect_started = Clock::now();
    m_told_connected = false;
    m_changed();
  }
  m_wake.notify_one();
  return Status::success();
}

void MockSwitcher::tell_when_connected() {
  (void)pthread_setname_np(pthread_self(), "mock-switcher");
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    if (m_told_connected || !m_connect_started) {
      m_wake.wait(lock);
      continue;
    }
    const Clock::time_point connected_at = *m_connect_started + m_connect_delay;
    if (Clock::now() < connected_at) {
      m_wake.wait_until(lock, connected_at);
      continue;
    }
    m_told_connected = true;
    m_changed();
  }
}

ConnectionState MockSwitcher::connection_locked() const {
  if (!m_connect_started)
    return ConnectionState::Disconnected;
  return Clock::now() - *m_connect_started < m_connect_delay ? ConnectionState::Connecting
                                                             : ConnectionState::Connected;
}

SwitcherStatus MockSwitcher::status() const {
  std::lock_guard lock(m_mutex);
  SwitcherStatus status;
  status.connection = connection_locked();
  status.mode = "mock";
  status.product_identifier = std::string(PRODUCT_IDENTIFIER);
  status.host = m_host;
  return status;
}

std::vector<SwitcherInput> MockSwitcher::inputs() const {
  std::vector<SwitcherInput> inputs{{0, "BLK", "Black"}};
  for (int camera = 1; camera <= 8; ++camera)
    inputs.push_back({camera, "CAM" + std::to_string(camera), "Camera " + std::to_string(camera)});
  inputs.push_back({1000, "BARS", "Color Bars"});
  inputs.push_back({2001, "COL1", "Color 1"});
  inputs.push_back({2002, "COL2", "Color 2"});
  inputs.push_back({3010, "MP1", "Media Player 1"});
  inputs.push_back({3011, "MP1K", "Media Player 1 Key"});
  inputs.push_back({3020, "MP2", "Media Player 2"});
  inputs.push_back({3021, "MP2K", "Media Player 2 Key"});
  inputs.push_back({6000, "SSC1", "Super Source 1"});
  inputs.push_back({6001, "SSC2", "Super Source 2"});
  inputs.push_back({10010, "PGM", "Program"});
  inputs.push_back({10011, "PVW", "Preview"});
  return inputs;
}

std::vector<SuperSourceState> MockSwitcher::super_sources() const {
  std::lock_guard lock(m_mutex);
  return {m_super_sources.begin(), m_super_sources.end()};
}

Status MockSwitcher::apply_frame(int super_source_id, const SuperSourceFrame &frame) {
  std::lock_guard lock(m_mutex);
  if (connection_locked() != ConnectionState::Connected)
    return Error{"the switcher is not connected"};
  if (super_source_id < 0 || static_cast<std::size_t>(super_source_id) >= m_super_sources.size())
    return Error{"the switcher has no SuperSource with id " + std::to_string(super_source_id)};
  SuperSourceState &source = m_super_sources[static_cast<std::size_t>(super_source_id)];
  for (const BoxChange &change : frame.boxes) {
    if (change.box_index >= source.boxes.size())
      return Error{"SuperSource " + std::to_string(super_source_id) + " has no box " +
                   std::to_string(change.box_index)};
  }
  if (auto missing = missing_part(source, frame.look))
    return Error{*missing};
  for (const BoxChange &change : frame.boxes)
    source.boxes[change.box_index] = change.pose;
  if (frame.look.art)
    source.look.art = frame.look.art;
  if (frame.look.border)
    source.look.border = frame.look.border;
  for (std::size_t index = 0; index < frame.look.box_borders.size(); ++index) {
    if (frame.look.box_borders[index])
      source.look.box_borders[index] = frame.look.box_borders[index];
  }
  m_changed();
  return Status::success();
}

} // namespace isoquad::daemon
