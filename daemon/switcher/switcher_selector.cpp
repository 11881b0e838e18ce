#include "switcher/switcher_selector.hpp"

#include "core/reconnection.hpp"
#include "model/validation.hpp"

#include <pthread.h>

namespace isoquad::daemon {

SwitcherSelector::~SwitcherSelector() {
  {
    std::lock_guard lock(m_retry_mutex);
    m_stopping = true;
  }
  m_retry_wake.notify_one();
  if (m_retry_thread.joinable())
    m_retry_thread.join();
}

Status SwitcherSelector::connect(const std::string &address) {
  std::lock_guard lock(m_connect_mutex);
  Status result = connect_locked(address);
  m_changed();
  return result;
}

void SwitcherSelector::listen(std::function<void()> listener) {
  m_simulated.listen(listener);
  m_atem.listen(listener);
  m_changed.listen(std::move(listener));
}

Status SwitcherSelector::connect_remembered(const std::string &address) {
  std::lock_guard lock(m_connect_mutex);
  Status failure = connect_locked(address);
  const auto parsed = parse_switcher_address(address);
  if (failure.ok() || !parsed || parsed->kind == SwitcherKind::Simulated)
    return failure;
  {
    std::lock_guard address_lock(m_address_mutex);
    m_unresolved = Unresolved{address, failure.error().message};
  }
  m_changed();
  if (!m_retry_thread.joinable())
    m_retry_thread = std::thread([this] { retry_unresolved(); });
  return failure;
}

void SwitcherSelector::retry_unresolved() {
  (void)pthread_setname_np(pthread_self(), "switcher-retry");
  std::unique_lock lock(m_retry_mutex);
  for (std::size_t failures = 1;; ++failures) {
    if (m_retry_wake.wait_for(lock, core::retry_delay(failures), [this] { return m_stopping; }))
      return;
    lock.unlock();
    const bool finished = retry_unresolved_once();
    lock.lock();
    if (finished)
      return;
  }
}

bool SwitcherSelector::retry_unresolved_once() {
  std::lock_guard lock(m_connect_mutex);
  std::string address;
  {
    std::lock_guard address_lock(m_address_mutex);
    if (!m_unresolved)
      return true;
    address = m_unresolved->address;
  }
  const Status failure = connect_locked(address);
  if (failure.ok()) {
    m_changed();
    return true;
  }
  {
    std::lock_guard address_lock(m_address_mutex);
    if (m_unresolved)
      m_unresolved->error = failure.error().message;
  }
  m_changed();
  return false;
}

Status SwitcherSelector::connect_locked(const std::string &address) {
  auto parsed = parse_switcher_address(address);
  if (!parsed)
    return parsed.error();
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
  m_unresolved.reset();
  return Status::success();
}

SwitcherStatus SwitcherSelector::status() const {
  SwitcherStatus status = m_active.load()->status();
  std::lock_guard lock(m_address_mutex);
  if (m_unresolved) {
    SwitcherStatus waiting;
    waiting.mode = "atem";
    waiting.connection = ConnectionState::Connecting;
    waiting.host = m_unresolved->address;
    waiting.last_error = m_unresolved->error;
    return waiting;
  }
  if (m_address)
    status.host = m_address;
  return status;
}

std::vector<SwitcherInput> SwitcherSelector::inputs() const { return m_active.load()->inputs(); }

std::vector<SuperSourceState> SwitcherSelector::super_sources() const {
  return m_active.load()->super_sources();
}

Status SwitcherSelector::apply_frame(int super_source_id, const SuperSourceFrame &frame) {
  return m_active.load()->apply_frame(super_source_id, frame);
}

} // namespace isoquad::daemon
