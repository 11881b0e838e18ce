/**
 * The application's own vocabulary on the bridge: the five commands the shell answers and the
 * events it sends. Unlike the platform commands, these skip the permission grant.
 */
import { invoke } from "./bridge";

/** The newest recent show that still names a regular file; null when there is none. */
export function getMostRecentFile(): Promise<string | null> {
  return invoke<string | null>("get_most_recent_file");
}

/** Puts the path at the front of the recent list, saves the list and rebuilds the Open Recent menu. */
export function recordRecentFile(path: string): Promise<void> {
  return invoke<null>("record_recent_file", { path }).then(() => undefined);
}

/** Lets the next close request of the main window pass; closes nothing itself. */
export function approveClose(): Promise<void> {
  return invoke<null>("approve_close").then(() => undefined);
}

/** Ends the application with status 0. */
export function approveQuit(): Promise<void> {
  return invoke<null>("approve_quit").then(() => undefined);
}

export function getAppVersion(): Promise<string> {
  return invoke<string>("get_app_version");
}

/** Why the daemon cannot be reached when another program held its port at start-up; null otherwise. */
export function getDaemonPortNotice(): Promise<string | null> {
  return invoke<string | null>("get_daemon_port_notice");
}

export const SHELL_EVENTS = {
  openShow: "native-menu-open-show",
  /** Carries the recent entry's path. */
  openRecent: "native-menu-open-recent",
  saveShow: "native-menu-save-show",
  closeRequested: "native-close-requested",
  quitRequested: "native-quit-requested",
  checkForUpdates: "native-menu-check-for-updates",
  /** Isoquad, "Network Control…". */
  networkControl: "native-menu-network-control",
  /** Edit, "Take live layout". */
  takeLiveLayout: "native-menu-take-live-layout",
  /** Carries the path of a show file dropped on the window. */
  showDropped: "native-show-dropped",
  /** Carries the line that says why a drop on the window did nothing. */
  dropRefused: "native-drop-refused",
} as const;
