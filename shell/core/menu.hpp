#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace isoquad::shell {

class RecentFilesState;

/// Items the platform provides with its own action (the GTK layer realises them: the about dialog, the
/// web view's editing commands, fullscreen and iconify of the window).
enum class PredefinedItem { About, Separator, Undo, Redo, Cut, Copy, Paste, SelectAll, FullScreen, Minimize };

enum class MenuEntryKind {
  /// One of the program's own items: choosing it reaches `dispatch_menu_event` with its id.
  Plain,
  Predefined,
  Submenu,
};

/// One entry of a menu. Plain items carry an id; submenus carry children; predefined items carry
/// `predefined` and, for convenience, their standard label and accelerator.
struct MenuEntry {
  MenuEntryKind kind = MenuEntryKind::Plain;
  std::string id;
  std::string label;
  /// A GTK accelerator string as `gtk_accelerator_parse` reads it ("<Primary>q"; `<Primary>` is Ctrl
  /// on Linux), or empty for none.
  std::string accelerator;
  bool enabled = true;
  PredefinedItem predefined = PredefinedItem::Separator;
  std::vector<MenuEntry> children;

  bool operator==(const MenuEntry &) const = default;
};

/// The menu bar: its top-level entries are the submenus "Isoquad", "File", "Edit" and "View".
struct MenuBar {
  std::vector<MenuEntry> submenus;

  bool operator==(const MenuBar &) const = default;
};

inline constexpr std::string_view MENU_ID_CHECK_FOR_UPDATES = "app_check_for_updates";
inline constexpr std::string_view MENU_ID_NETWORK_CONTROL = "app_network_control";
inline constexpr std::string_view MENU_ID_QUIT = "app_quit";
inline constexpr std::string_view MENU_ID_OPEN_SHOW = "file_open_show";
inline constexpr std::string_view MENU_ID_SAVE_SHOW = "file_save_show";
inline constexpr std::string_view MENU_ID_OPEN_RECENT_PREFIX = "file_open_recent_";
inline constexpr std::string_view MENU_ID_OPEN_RECENT_EMPTY = "file_open_recent_empty";
inline constexpr std::string_view MENU_ID_TAKE_LIVE_LAYOUT = "edit_take_live_layout";

/// Builds the whole menu bar from the recent list (newest first). Every entry is shown; an entry is
/// enabled when it names an existing regular file at this moment (links followed).
MenuBar build_menu(std::span<const std::string> recent_files);

/// The label of a recent entry: its final normal path component, or the whole entry when it has none
/// (empty, a root, or ending in "..").
std::string recent_entry_label(std::string_view entry);

/// Reads the index after "file_open_recent_": an optional "+", then decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_recent_index(std::string_view text);

struct MenuEvent {
  std::string_view name;
  nlohmann::json payload;

  bool operator==(const MenuEvent &) const = default;
};

/// Turns the id of a chosen item into the event for the page, or nothing. A recent entry is looked up in
/// the list as it is now, not in the list the menu was built from.
std::optional<MenuEvent> dispatch_menu_event(std::string_view id, const RecentFilesState &recent_files);

} // namespace isoquad::shell
