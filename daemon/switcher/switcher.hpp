#pragma once

// The one seam between the daemon and a video switcher. The HTTP routes, capture, Companion
// verification and the recall animator see only this interface; the simulated switcher and the
// ATEM backend (UDP) implement it.
//
// Contract for implementations:
//  - Every member may be called from any thread at any time, concurrently; implementations
//    guard their own state.
//  - Nothing blocks on the network: connect() starts an attempt and returns at once, and the
//    readers answer the last state known.
//  - State that is not known (not connected yet, or not reported by the switcher) is absent:
//    an empty input list, no SuperSource in super_sources().
//  - Whatever changes what the readers answer (a report from the switcher, whoever caused it; a
//    frame applied; a connection made, lost or tried again) notes it to the listener, promptly.

#include "common/change_signal.hpp"
#include "common/result.hpp"
#include "core/layout.hpp"
#include "core/look.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isoquad::daemon {

enum class ConnectionState { Disconnected, Connecting, Connected };

/// "disconnected", "connecting", "connected": the texts of the status record.
[[nodiscard]] std::string_view to_text(ConnectionState state);

struct SwitcherStatus {
  ConnectionState connection = ConnectionState::Disconnected;
  /// "mock" for the simulated switcher, "atem" for a real one.
  std::string mode;
  /// The model's name as the switcher reports it; absent until known.
  std::optional<std::string> product_identifier;
  /// The switcher's protocol version ("2.30"); absent when there is none.
  std::optional<std::string> api_version;
  /// The host of the current or last connection attempt.
  std::optional<std::string> host;
  /// While not connected: why the last attempt or connection ended, when it did not end by
  /// request ("the switcher did not answer within 5 s"). With "connecting" it is being tried
  /// again.
  std::optional<std::string> last_error;
};

struct SwitcherInput {
  int id = 0;
  std::string short_name;
  std::string long_name;
};

/// A SuperSource as the switcher shows it: its boxes and its look. The art is absent only until the
/// switcher has reported it; the border is absent on a switcher with none or with one per box, and
/// the boxes' borders are present only on a switcher that has them.
struct SuperSourceState {
  int id = 0;
  core::Layout boxes{};
  core::Look look{};

  friend bool operator==(const SuperSourceState &, const SuperSourceState &) = default;
};

/// One box of a SuperSource set to a new pose.
struct BoxChange {
  std::size_t box_index = 0;
  core::BoxPose pose{};
};

/// One frame of a SuperSource: the boxes set to new poses and the parts of the look set to new values;
/// a part the frame leaves absent stays as it is.
struct SuperSourceFrame {
  std::vector<BoxChange> boxes;
  core::Look look{};
};

class Switcher {
public:
  virtual ~Switcher() = default;

  /// Starts connecting to `host` (an IPv4 address or a host name, already validated), dropping
  /// any current connection. The status shows "connecting" until the switcher has answered and
  /// sent its state, then "connected". A failed attempt or a lost connection sets last_error;
  /// a backend that tries again by itself keeps "connecting" meanwhile, others end in
  /// "disconnected". A failure to even start (a name that does not resolve, for example) is
  /// answered here.
  [[nodiscard]] virtual Status connect(const std::string &host) = 0;

  [[nodiscard]] virtual SwitcherStatus status() const = 0;
  /// The switcher's inputs in its own order.
  [[nodiscard]] virtual std::vector<SwitcherInput> inputs() const = 0;
  /// Every SuperSource whose layout is known.
  [[nodiscard]] virtual std::vector<SuperSourceState> super_sources() const = 0;

  /// Sets the boxes and the look of one animation frame. All changes of one call belong together
  /// and must reach the switcher together (one packet for the ATEM), so a frame is never shown half
  /// applied. Fails when the switcher is not connected or has no such SuperSource or box; a part of
  /// the look the switcher does not have (a border where it reports none) is a failure too.
  /// Afterwards super_sources() reports the new values (for the ATEM: once the switcher has
  /// confirmed them or, at the latest, as sent).
  [[nodiscard]] virtual Status apply_frame(int super_source_id, const SuperSourceFrame &frame) = 0;

  /// The one listener told that status(), inputs() or super_sources() may answer differently
  /// now (see ChangeSignal for what it may do).
  virtual void listen(std::function<void()> listener) = 0;
};

/// The boxes of SuperSource `id` from a list, when present.
[[nodiscard]] std::optional<core::Layout> find_super_source(const std::vector<SuperSourceState> &sources,
                                                            int id);
/// SuperSource `id` from a list, boxes and look, when present.
[[nodiscard]] std::optional<SuperSourceState>
find_super_source_state(const std::vector<SuperSourceState> &sources, int id);

} // namespace isoquad::daemon
