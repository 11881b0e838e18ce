#include "shell/gtk/page_fonts.hpp"

#include <memory>
#include <string>
#include <system_error>

#include <fontconfig/fontconfig.h>
#include <glib.h>

#include "shell/core/page_fonts.hpp"
#include "shell/gtk/text_files.hpp"

namespace isoquad::shell::gtk {

namespace {

struct FreePattern {
  void operator()(FcPattern *pattern) const { FcPatternDestroy(pattern); }
};
struct FreeObjectSet {
  void operator()(FcObjectSet *objects) const { FcObjectSetDestroy(objects); }
};
struct FreeFontSet {
  void operator()(FcFontSet *fonts) const { FcFontSetDestroy(fonts); }
};
struct FreeString {
  void operator()(FcChar8 *text) const { FcStrFree(text); }
};

bool family_installed(std::string_view family) {
  const std::string name(family);
  const std::unique_ptr<FcPattern, FreePattern> pattern(
      FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, reinterpret_cast<const FcChar8 *>(name.c_str()),
                     static_cast<char *>(nullptr)));
  const std::unique_ptr<FcObjectSet, FreeObjectSet> objects(
      FcObjectSetBuild(FC_FAMILY, static_cast<char *>(nullptr)));
  if (!pattern || !objects) {
    // Not known: the list stays WebKit's to resolve.
    return true;
  }
  const std::unique_ptr<FcFontSet, FreeFontSet> fonts(FcFontList(nullptr, pattern.get(), objects.get()));
  return !fonts || fonts->nfont > 0;
}

} // namespace

void WebProcessFonts::use_linux_fonts_for_absent_families(const std::filesystem::path &cache_dir) {
  if (FcInit() == FcFalse) {
    return;
  }
  // The configuration fontconfig would load for the web process without us (FONTCONFIG_FILE and
  // FONTCONFIG_PATH included); ours only comes before it.
  const std::unique_ptr<FcChar8, FreeString> main_config(FcConfigFilename(nullptr));
  const std::filesystem::path path = cache_dir / "fonts.conf";
  std::error_code same_error;
  if (!main_config ||
      std::filesystem::equivalent(reinterpret_cast<const char *>(main_config.get()), path, same_error)) {
    // Already ours (inherited from an earlier start): it must not include itself.
    return;
  }
  const std::string config = page_fonts_config(page_font_lists(), family_installed,
                                               reinterpret_cast<const char *>(main_config.get()));
  if (config.empty()) {
    return;
  }
  // Written only when it changed: the file is the same from one start to the next.
  if (const Result<std::string> written = read_text_file(path); !written.ok() || written.value() != config) {
    std::error_code error;
    std::filesystem::create_directories(cache_dir, error);
    if (const Status saved = write_text_file_atomically(path, config); !saved.ok()) {
      g_debug("fonts: %s", saved.error().message.c_str());
      return;
    }
  }
  if (const char *previous = g_getenv("FONTCONFIG_FILE")) {
    m_previous = previous;
  }
  g_setenv("FONTCONFIG_FILE", path.c_str(), TRUE);
  m_changed = true;
}

void WebProcessFonts::restore_environment() {
  if (!m_changed) {
    return;
  }
  if (m_previous) {
    g_setenv("FONTCONFIG_FILE", m_previous->c_str(), TRUE);
  } else {
    g_unsetenv("FONTCONFIG_FILE");
  }
  m_changed = false;
}

} // namespace isoquad::shell::gtk
