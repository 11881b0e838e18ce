#pragma once

// The GTK side of core/page_boundary: the window shows its own page and nothing else, and drags from
// other programs are the shell's. Drops are judged by the core; here they are only read.

#include <functional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/core/page_boundary.hpp"

namespace isoquad::shell::gtk {

struct PageBoundaryHooks {
  /// The address every URI of the window's own page starts with.
  std::string local_page_prefix;
  /// Gets what another program dropped on the window.
  std::function<void(const std::vector<DroppedItem> &items)> take_drop;
};

/// Connects the navigation policy and the drag handlers of `web_view`; `hooks` must outlive it.
void guard_page_boundary(WebKitWebView *web_view, const PageBoundaryHooks *hooks);

} // namespace isoquad::shell::gtk
