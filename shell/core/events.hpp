#pragma once

#include <string_view>

namespace isoquad::shell {

/// Events the shell sends to every listener of the page. All carry JSON null except
/// EVENT_MENU_OPEN_RECENT, which carries the chosen path as a JSON string.
inline constexpr std::string_view EVENT_MENU_OPEN_SHOW = "native-menu-open-show";
inline constexpr std::string_view EVENT_MENU_SAVE_SHOW = "native-menu-save-show";
inline constexpr std::string_view EVENT_MENU_OPEN_RECENT = "native-menu-open-recent";
inline constexpr std::string_view EVENT_MENU_CHECK_FOR_UPDATES = "native-menu-check-for-updates";
/// Isoquad, "Network Control…": the page opens its dialog for control surfaces on the network.
inline constexpr std::string_view EVENT_MENU_NETWORK_CONTROL = "native-menu-network-control";
/// Edit, "Take live layout": the page loads the switcher's layout on air into the editor.
inline constexpr std::string_view EVENT_MENU_TAKE_LIVE_LAYOUT = "native-menu-take-live-layout";
inline constexpr std::string_view EVENT_QUIT_REQUESTED = "native-quit-requested";
inline constexpr std::string_view EVENT_CLOSE_REQUESTED = "native-close-requested";
/// A show file dropped on the window from another program; carries its path as a JSON string.
inline constexpr std::string_view EVENT_SHOW_DROPPED = "native-show-dropped";
/// Anything else dropped on the window; carries the one line that says why nothing happened.
inline constexpr std::string_view EVENT_DROP_REFUSED = "native-drop-refused";

} // namespace isoquad::shell
