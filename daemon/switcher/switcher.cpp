#include "switcher/switcher.hpp"

namespace isoquad::daemon {

std::string_view to_text(ConnectionState state) {
  switch (state) {
  case ConnectionState::Disconnected:
    return "disconnected";
  case ConnectionState::Connecting:
    return "connecting";
  case ConnectionState::Connected:
    return "connected";
  }
  return "disconnected";
}

std::optional<core::Layout> find_super_source(const std::vector<SuperSourceState> &sources, int id) {
  for (const SuperSourceState &source : sources) {
    if (source.id == id)
      return source.boxes;
  }
  return std::nullopt;
}

std::optional<SuperSourceState> find_super_source_state(const std::vector<SuperSourceState> &sources,
                                                        int id) {
  for (const SuperSourceState &source : sources) {
    if (source.id == id)
      return source;
  }
  return std::nullopt;
}

} // namespace isoquad::daemon
