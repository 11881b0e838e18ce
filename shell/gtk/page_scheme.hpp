#pragma once

#include <webkit2/webkit2.h>

#include "shell/core/assets.hpp"

namespace isoquad::shell::gtk {

/// The shell's own scheme and the fixed host of the page's origin ("isoquad://localhost"); local storage
/// and the Origin of the page's requests to the daemon depend on both.
inline constexpr const char *PAGE_SCHEME = "isoquad";
inline constexpr const char *PAGE_ORIGIN = "isoquad://localhost";

/// Serves the embedded page set on the scheme of `context`. `table` must outlive the context.
void register_page_scheme(WebKitWebContext *context, const AssetTable &table);

} // namespace isoquad::shell::gtk
