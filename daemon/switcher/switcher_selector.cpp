#include "switcher/switcher_selector.hpp"

#include "model/validation.hpp"

namespace isoquad::daemon {

Status SwitcherSelector::connect(const std::string &address) {
  auto parsed = parse_switcher_address(address);
  if (!parsed)
    return parsed.error();
  std::lock_guard lock(m_connect_mutex);
  if (parsed->kind == SwitcherKind::Simulated) {
    m_atem.disconnect();
    if (Status failure = m_simulated.connect(parsed->host); !failure.ok())
      return failure;
    m_active = &m_simulated;
  } else {
    // A host that cannot be resolved leaves the current connection as it was.
    if (Status failure = m_atem.connect(parsed->host, parsed->port.value_or(atem::DEFAULT_PORT));
        !failure.ok())
      return failure;
    m_active = &m_atem;
  }
  std::lock_guard address_lock(m_address_mutex);
  m_address = address;
  return Status::success();
}

SwitcherStatus SwitcherSelector::status() const {
  SwitcherStatus status = m_active.load()->status();
  std::lock_guard lock(m_address_mutex);
  if (m_address)
    status.host = m_address;
  return status;
}

std::vector<SwitcherInput> SwitcherSelector::inputs() const { return m_active.load()->inputs(); }

std::vector<SuperSourceState> SwitcherSelector::super_sources() const {
  return m_active.load()->super_sources();
}

Status SwitcherSelector::apply_frame(int super_source_id, std::span<const BoxChange> changes) {
  return m_active.load()->apply_frame(super_source_id, changes);
}

} // namespace isoquad::daemon
