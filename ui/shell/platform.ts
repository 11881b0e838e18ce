/**
 * Typed wrappers of the shell's platform commands. Each goes through the shell's permission grant, which
 * limits files to the application folders, picked files and recent files, HTTP to the update feed and
 * the URL opener to the download page.
 */
import { invoke } from "./bridge";

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface DialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
}

/** Asks for one file to open; null when the user cancels. The picked file becomes readable. */
export function openFileDialog(options: DialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("dialog.open", { ...options });
}

/** Asks where to save; null when the user cancels. The picked path becomes writable. */
export function saveFileDialog(options: DialogOptions = {}): Promise<string | null> {
  return invoke<string | null>("dialog.save", { ...options });
}

export function readTextFile(path: string): Promise<string> {
  return invoke<string>("fs.read_text_file", { path });
}

/** Replaces the file atomically: a crash leaves the old contents or the new, never half of them. */
export function writeTextFile(path: string, contents: string): Promise<void> {
  return invoke<null>("fs.write_text_file", { path, contents }).then(() => undefined);
}

export interface ShellHttpResponse {
  status: number;
  statusText: string;
  headers: Record<string, string>;
  body: string;
}

/** A GET through the shell's HTTP client; redirects are not followed. */
export function shellFetch(url: string, headers: Record<string, string> = {}): Promise<ShellHttpResponse> {
  return invoke<ShellHttpResponse>("http.fetch", { url, method: "GET", headers });
}

/** Opens the URL with the system's default handler. */
export function openUrl(url: string): Promise<void> {
  return invoke<null>("opener.open_url", { url }).then(() => undefined);
}

/** Asks to close the page's own window; the close passes only after approve_close. */
export function closeWindow(): Promise<void> {
  return invoke<null>("window.close").then(() => undefined);
}

/** The two addresses of the build's update host that the grant admits. */
export interface UpdateUrls {
  /** The feed, for `shellFetch`. */
  feed: string;
  /** The download page, for `openUrl`. */
  downloadPage: string;
}

export function updateUrls(): Promise<UpdateUrls> {
  return invoke<UpdateUrls>("app.get_update_urls");
}

/**
 * The daemon's window secret, which its network-control and access-key routes want: the shell reads
 * it from the file the daemon keeps for this user alone. Asked for only when it is first needed.
 */
export function daemonWindowSecret(): Promise<string> {
  return invoke<string>("daemon.get_window_secret");
}
