#include "switcher/mock_switcher.hpp"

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

} // namespace

MockSwitcher::MockSwitcher(std::chrono::milliseconds connect_delay)
    : m_connect_delay(connect_delay), m_layouts{initial_layout(1), initial_layout(5)} {}

Status MockSwitcher::connect(const std::string &host) {
  std::lock_guard lock(m_mutex);
  m_host = host;
  m_connect_started = Clock::now();
  // Connected once the delay is over, which its watcher sees on its own next look while the
  // status reads "connecting".
  m_changed();
  return Status::success();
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
  std::vector<SuperSourceState> states;
  for (std::size_t id = 0; id < m_layouts.size(); ++id)
    states.push_back({static_cast<int>(id), m_layouts[id]});
  return states;
}

Status MockSwitcher::apply_frame(int super_source_id, std::span<const BoxChange> changes) {
  std::lock_guard lock(m_mutex);
  if (connection_locked() != ConnectionState::Connected)
    return Error{"the switcher is not connected"};
  if (super_source_id < 0 || static_cast<std::size_t>(super_source_id) >= m_layouts.size())
    return Error{"the switcher has no SuperSource with id " + std::to_string(super_source_id)};
  core::Layout &layout = m_layouts[static_cast<std::size_t>(super_source_id)];
  for (const BoxChange &change : changes) {
    if (change.box_index >= layout.size())
      return Error{"SuperSource " + std::to_string(super_source_id) + " has no box " +
                   std::to_string(change.box_index)};
  }
  for (const BoxChange &change : changes)
    layout[change.box_index] = change.pose;
  m_changed();
  return Status::success();
}

} // namespace isoquad::daemon
