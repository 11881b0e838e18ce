#pragma once

// What the window lets in and out of its page. The window shows its own page and nothing else: a load
// that would replace it (a link, a script, a dropped file, the window itself) would take the page's
// unsaved edits and its close and quit listeners with it. Files dropped from outside are the shell's to
// handle; the page only hears of a show to open, or a line saying why a drop did nothing.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace isoquad::shell {

/// True when `uri` lies below `local_prefix`, the page's own address ending in "/" (for example
/// "isoquad://localhost/"), compared byte for byte so "isoquad://localhost.example/" is not it.
[[nodiscard]] bool is_local_page_uri(std::string_view uri, std::string_view local_prefix);

/// One item of a drop from another program: a local file's path, or nothing for a URI that names no
/// local file (a web address, a file on another host).
using DroppedItem = std::optional<std::string>;

/// A drop that opens the show at `path`, as if it had been chosen with Open Show.
struct OpenDroppedShow {
  std::string path;
};

/// A drop that does nothing, with the one line that says why.
struct RefusedDrop {
  std::string message;
};

using DropVerdict = std::variant<OpenDroppedShow, RefusedDrop>;

/// Judges a drop: exactly one local file whose name ends in ".isoquad" (any case) opens; anything else
/// is refused with a message that names what was dropped.
[[nodiscard]] DropVerdict judge_drop(const std::vector<DroppedItem> &items);

} // namespace isoquad::shell
