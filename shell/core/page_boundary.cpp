/*
 * Decides by text alone which addresses count as the page's own and whether a drop opens a show.
 * judge_drop narrows a drop step by step, first by the number of items, then by whether the item
 * has a local path, then by its file name, and the first failed step supplies the message. The
 * file itself is never opened or looked up.
 */
#include "shell/core/page_boundary.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace isoquad::shell {

namespace {

constexpr std::string_view SHOW_EXTENSION = ".isoquad";

/// The name must have more than the extension: ".isoquad" alone is a hidden file, not a show.
bool has_show_extension(std::string_view name) {
  if (name.size() <= SHOW_EXTENSION.size()) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - SHOW_EXTENSION.size());
  return std::equal(
      tail.begin(), tail.end(), SHOW_EXTENSION.begin(), SHOW_EXTENSION.end(), [](char left, char right) {
        // tolower needs a value in the unsigned char range, hence the casts. Only the left side is
        // lowered, so SHOW_EXTENSION must stay in lower case.
        return std::tolower(static_cast<unsigned char>(left)) == static_cast<unsigned char>(right);
      });
}

} // namespace

bool is_local_page_uri(std::string_view uri, std::string_view local_prefix) {
  // Every string starts with the empty string, so without the first test an empty prefix would
  // make every address local.
  return !local_prefix.empty() && uri.starts_with(local_prefix);
}

DropVerdict judge_drop(const std::vector<DroppedItem> &items) {
  if (items.empty()) {
    return RefusedDrop{"Nothing that was dropped on the window can be opened"};
  }
  if (items.size() > 1) {
    return RefusedDrop{"Drop one show file at a time; " + std::to_string(items.size()) +
                       " items were dropped on the window"};
  }
  const DroppedItem &item = items.front();
  if (!item) {
    return RefusedDrop{"Only a show file on this computer can be dropped on the window"};
  }
  // Only the last component is judged; a path ending in "/" has an empty one and is refused.
  const std::string name = std::filesystem::path(*item).filename().string();
  if (!has_show_extension(name)) {
    return RefusedDrop{name +
                       " is not an Isoquad show (.isoquad); only show files can be dropped on the window"};
  }
  return OpenDroppedShow{*item};
}

} // namespace isoquad::shell
