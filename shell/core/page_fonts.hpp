#pragma once

// The page names its type in macOS families, each list ending in a generic family. Linux has none of
// them, and the machine's default sans (often DejaVu Sans, wide and heavy) is not the type the page was
// drawn for, so each list has a Linux family of its own, which the package depends on: Inter for the
// page's geometric sans, and for the canvas labels' monospace Noto Sans Mono, whose stems and x-height
// are closest to Inter's among Debian's monospaced fonts. The web process gets a fontconfig
// configuration that sends each named family of a list straight to the list's Linux family, or to the
// generic family where that is not installed either. Straight, because where none of a list's families
// is installed WebKit otherwise asks fontconfig for every one of them in turn, for every size and
// weight the page uses, which on the page's first layout costs more than the layout itself. A list with
// any of its named families installed is left alone, so an installed font of the page's own still wins.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isoquad::shell {

/// One font list of the page: its named families in order, the family that stands in for them on
/// Linux, and the generic family the list ends in.
struct PageFontList {
  std::vector<std::string_view> families;
  std::string_view linux_family;
  std::string_view generic;
};

/// The page's lists, as its stylesheet (the body) and the stage's labels name them.
const std::vector<PageFontList> &page_font_lists();

/// Answers whether fontconfig has a font of the family; fontconfig itself in the application.
using FamilyInstalled = std::function<bool(std::string_view family)>;

/// The fontconfig configuration for the web process: the one at `main_config` (the configuration
/// fontconfig would load without us), preceded, for each family of a list none of whose families is
/// installed, by a strong alias to the list's Linux family when that is installed, else to its generic
/// family. Empty when no list needs one.
[[nodiscard]] std::string page_fonts_config(std::span<const PageFontList> lists,
                                            const FamilyInstalled &installed, std::string_view main_config);

} // namespace isoquad::shell
