#pragma once

// The page names its type in macOS families, each list ending in a generic family. Where none of a
// list's families is installed, as on most Linux desktops, WebKit asks fontconfig for every one of them
// in turn, for every size and weight the page uses, before it takes the generic family; on the page's
// first layout that costs more than the layout itself. The web process then gets a fontconfig
// configuration that sends those families straight to the generic one, which is the font they would
// end in anyway. A list with any family installed is left alone, so an installed font still wins.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace isoquad::shell {

/// One font list of the page: its named families in order, then the generic family it ends in.
struct PageFontList {
  std::vector<std::string_view> families;
  std::string_view generic;
};

/// The page's lists, as its stylesheet (the body) and the stage's labels name them.
const std::vector<PageFontList> &page_font_lists();

/// Answers whether fontconfig has a font of the family; fontconfig itself in the application.
using FamilyInstalled = std::function<bool(std::string_view family)>;

/// The fontconfig configuration for the web process: the one at `main_config` (the configuration
/// fontconfig would load without us), preceded by a strong alias to the generic family for each family
/// of a list none of whose families is installed. Empty when no list needs one.
[[nodiscard]] std::string generic_fonts_config(std::span<const PageFontList> lists,
                                               const FamilyInstalled &installed,
                                               std::string_view main_config);

} // namespace isoquad::shell
