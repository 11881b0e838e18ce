#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace isoquad::shell::gtk {

/// The web process's fontconfig configuration: one that sends the page's absent font families straight
/// to the Linux families that stand in for them, or to their generic ones (see
/// shell/core/page_fonts.hpp), handed over through FONTCONFIG_FILE, which the web process inherits.
class WebProcessFonts {
public:
  /// Points FONTCONFIG_FILE at that configuration, written to `cache_dir`. Leaves the environment alone
  /// when no list needs it or the file cannot be written: the page then starts slower and is drawn in
  /// the machine's default fonts. Call before the web view exists.
  void use_linux_fonts_for_absent_families(const std::filesystem::path &cache_dir);

  /// Puts FONTCONFIG_FILE back as it was, so that what the application starts later (a browser for a
  /// link) keeps its own fonts. Call once the web process runs.
  void restore_environment();

private:
  bool m_changed = false;
  std::optional<std::string> m_previous;
};

} // namespace isoquad::shell::gtk
