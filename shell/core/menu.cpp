/*
 * Builds the menu bar as plain data, and turns the id of a chosen item back into an event for the
 * page. build_menu nests entries made by the small factory functions and writes each recent file's
 * position into its id; dispatch_menu_event takes that position out again through
 * parse_recent_index and looks it up in the list it is handed. Nothing is kept between the two
 * calls, so the id strings are their only link. A plain item added to build_menu therefore needs
 * its own branch in dispatch_menu_event, or choosing it yields no event.
 */
#include "shell/core/menu.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#include "shell/core/events.hpp"
#include "shell/core/recent_files.hpp"

namespace isoquad::shell {

namespace {

MenuEntry plain_item(std::string_view id, std::string_view label, std::string_view accelerator,
                     bool enabled = true) {
  MenuEntry entry;
  entry.kind = MenuEntryKind::Plain;
  entry.id = id;
  entry.label = label;
  entry.accelerator = accelerator;
  entry.enabled = enabled;
  return entry;
}

// The id stays empty, and dispatch_menu_event answers an empty id with nothing, so these entries
// are told apart by `predefined` alone.
MenuEntry predefined_item(PredefinedItem item, std::string_view label, std::string_view accelerator) {
  MenuEntry entry;
  entry.kind = MenuEntryKind::Predefined;
  entry.predefined = item;
  entry.label = label;
  entry.accelerator = accelerator;
  return entry;
}

MenuEntry submenu(std::string_view label, std::vector<MenuEntry> children) {
  MenuEntry entry;
  entry.kind = MenuEntryKind::Submenu;
  entry.label = label;
  entry.children = std::move(children);
  return entry;
}

// The error_code overload of status() reports a failure through its result instead of throwing, so
// one unreadable path disables its own entry and the rest of the menu is still built.
bool names_regular_file(const std::string &entry) {
  std::error_code error;
  // status() follows links; an entry whose status cannot be read counts as not a file.
  return std::filesystem::is_regular_file(std::filesystem::status(entry, error));
}

// Asks the file system about every entry while building, so the enabled flags are a snapshot that
// goes stale until the menu is built again.
MenuEntry open_recent_submenu(std::span<const std::string> recent_files) {
  std::vector<MenuEntry> items;
  if (recent_files.empty()) {
    // This id begins with the recent prefix too, but what follows it is "empty", which
    // parse_recent_index refuses, so dispatching it gives no event.
    items.push_back(plain_item(MENU_ID_OPEN_RECENT_EMPTY, "No Recent Files", "", false));
  }
  for (std::size_t index = 0; index < recent_files.size(); ++index) {
    const std::string &entry = recent_files[index];
    // The position, not the label, identifies the file: two entries both labelled "show.isoquad"
    // still get different ids, such as file_open_recent_0 and file_open_recent_1.
    items.push_back(plain_item(std::string(MENU_ID_OPEN_RECENT_PREFIX) + std::to_string(index),
                               recent_entry_label(entry), "", names_regular_file(entry)));
  }
  return submenu("Open Recent", std::move(items));
}

} // namespace

std::string recent_entry_label(std::string_view entry) {
  // The last component once empty and "." components are skipped; ".." or nothing means there is no
  // file name, and then the whole entry is the label.
  std::string_view last;
  std::size_t start = 0;
  // The bound is inclusive so that an empty entry, or one ending in "/", gets a last pass over an
  // empty component, which is skipped. After the final component start becomes size + 1 and the
  // loop ends. "/home/ana/shows/." yields "", "home", "ana", "shows" and ".", leaving "shows" in
  // last.
  while (start <= entry.size()) {
    std::size_t end = entry.find('/', start);
    if (end == std::string_view::npos) {
      end = entry.size();
    }
    const std::string_view component = entry.substr(start, end - start);
    if (!component.empty() && component != ".") {
      last = component;
    }
    start = end + 1;
  }
  // Only a ".." that comes last counts here; an earlier one has been overwritten by the component
  // after it, so "a/../b" is labelled "b".
  if (last.empty() || last == "..") {
    return std::string(entry);
  }
  return std::string(last);
}

MenuBar build_menu(std::span<const std::string> recent_files) {
  MenuBar bar;
  bar.submenus.push_back(
      submenu("Isoquad", {
                             predefined_item(PredefinedItem::About, "About Isoquad", ""),
                             predefined_item(PredefinedItem::Separator, "", ""),
                             plain_item(MENU_ID_CHECK_FOR_UPDATES, "Check for updates", ""),
                             plain_item(MENU_ID_NETWORK_CONTROL, "Network Control…", ""),
                             plain_item(MENU_ID_QUIT, "Quit Isoquad", "<Primary>q"),
                         }));
  bar.submenus.push_back(submenu("File", {
                                             plain_item(MENU_ID_OPEN_SHOW, "Open Show...", "<Primary>o"),
                                             open_recent_submenu(recent_files),
                                             plain_item(MENU_ID_SAVE_SHOW, "Save Show", "<Primary>s"),
                                         }));
  bar.submenus.push_back(
      submenu("Edit", {
                          predefined_item(PredefinedItem::Undo, "Undo", "<Primary>z"),
                          predefined_item(PredefinedItem::Redo, "Redo", "<Primary><Shift>z"),
                          predefined_item(PredefinedItem::Separator, "", ""),
                          predefined_item(PredefinedItem::Cut, "Cut", "<Primary>x"),
                          predefined_item(PredefinedItem::Copy, "Copy", "<Primary>c"),
                          predefined_item(PredefinedItem::Paste, "Paste", "<Primary>v"),
                          predefined_item(PredefinedItem::SelectAll, "Select All", "<Primary>a"),
                          predefined_item(PredefinedItem::Separator, "", ""),
                          plain_item(MENU_ID_TAKE_LIVE_LAYOUT, "Take live layout", ""),
                      }));
  bar.submenus.push_back(
      submenu("View", {
                          predefined_item(PredefinedItem::FullScreen, "Full Screen", "F11"),
                          predefined_item(PredefinedItem::Minimize, "Minimize", "<Primary>m"),
                      }));
  return bar;
}

std::optional<std::uint64_t> parse_recent_index(std::string_view text) {
  // Drops one sign at most: the second "+" of "++1" reaches the digit loop and is refused there.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (const char character : text) {
    if (character < '0' || character > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(character - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. At
    // value 1844674407370955161 a final digit 5 gives the limit (MAX - 5) / 10 =
    // 1844674407370955161 and passes, reaching MAX exactly; a digit 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (MAX - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

std::optional<MenuEvent> dispatch_menu_event(std::string_view id, const RecentFilesState &recent_files) {
  if (id == MENU_ID_OPEN_SHOW) {
    return MenuEvent{EVENT_MENU_OPEN_SHOW, nullptr};
  }
  if (id == MENU_ID_SAVE_SHOW) {
    return MenuEvent{EVENT_MENU_SAVE_SHOW, nullptr};
  }
  // None of the fixed ids starts with this prefix, so the order of the branches does not matter. A
  // new fixed id that did start with it would have to be tested above this line.
  if (id.starts_with(MENU_ID_OPEN_RECENT_PREFIX)) {
    const std::optional<std::uint64_t> index =
        parse_recent_index(id.substr(MENU_ID_OPEN_RECENT_PREFIX.size()));
    if (!index) {
      return std::nullopt;
    }
    // The position may no longer exist if the list got shorter after the menu was built; the empty
    // result then ends in no event. Whether the file still exists is not checked here.
    std::optional<std::string> entry = recent_files.entry(*index);
    if (!entry) {
      return std::nullopt;
    }
    return MenuEvent{EVENT_MENU_OPEN_RECENT, std::move(*entry)};
  }
  if (id == MENU_ID_QUIT) {
    return MenuEvent{EVENT_QUIT_REQUESTED, nullptr};
  }
  if (id == MENU_ID_CHECK_FOR_UPDATES) {
    return MenuEvent{EVENT_MENU_CHECK_FOR_UPDATES, nullptr};
  }
  if (id == MENU_ID_NETWORK_CONTROL) {
    return MenuEvent{EVENT_MENU_NETWORK_CONTROL, nullptr};
  }
  if (id == MENU_ID_TAKE_LIVE_LAYOUT) {
    return MenuEvent{EVENT_MENU_TAKE_LIVE_LAYOUT, nullptr};
  }
  return std::nullopt;
}

} // namespace isoquad::shell
