// The Network Control dialog's state and what its controls do. Every change of the settings is
// sent at once as the whole settings object and the dialog then shows what the daemon answered;
// a failure is one line in the error panel, and the dialog repeats it where the user is looking.
import { signal } from "@preact/signals-core";
import { errorMessage, generalError } from "../errors/errors";
import { NetworkClient } from "./network-client";
import {
  allowWith,
  parsePort,
  settingsOf,
  type AccessKey,
  type CreatedAccessKey,
  type NetworkControl,
  type NetworkSettings,
} from "./network-settings";

export const REVOKE_DISARM_MS = 3000;
const COPIED_MS = 2000;

export const networkDialogOpen = signal(false);
/** Network control as the daemon last told it; absent until the first answer. */
export const networkControl = signal<NetworkControl | undefined>(undefined);
export const accessKeys = signal<AccessKey[]>([]);
/** The first load of the dialog's contents is under way. */
export const networkLoading = signal(false);
/** The key just made, shown this once: gone as soon as the dialog moves on. */
export const newKey = signal<CreatedAccessKey | undefined>(undefined);
/** The text of the fields that are sent only when they are committed. */
export const keyNameText = signal("");
export const allowText = signal("");
/** What the port fields hold while typed and not yet taken; absent shows the port in force. */
export const portDraft = signal<string | undefined>(undefined);
export const oscPortDraft = signal<string | undefined>(undefined);
/** The key whose Revoke has been pressed once and waits for the second press. */
export const revokePending = signal<string | undefined>(undefined);
/** What was copied last, for a moment, so the button can say so. */
export const copiedText = signal<string | undefined>(undefined);
/** The dialog's last failure, which the error panel shows too. */
export const networkFailure = signal("");

let client: NetworkClient | undefined;
let revokeTimer: ReturnType<typeof setTimeout> | undefined;
let copiedTimer: ReturnType<typeof setTimeout> | undefined;
// Changes of the settings go out one after the other, each made from the answer to the one before.
let saving: Promise<void> = Promise.resolve();

/** The configured client, else one on the page's daemon client's address as it is now. */
function networkClient(): NetworkClient {
  return client ?? new NetworkClient();
}

/** Points the dialog at another daemon (the unit tests start one of their own). */
export function configureNetworkClient(replacement: NetworkClient): void {
  client = replacement;
}

function fail(error: unknown): void {
  const message = errorMessage(error);
  networkFailure.value = message;
  generalError.value = message;
}

/** Starts an operation: its own earlier failure goes, and so does the new key, which is shown only once. */
function moveOn(): void {
  networkFailure.value = "";
  generalError.value = "";
  newKey.value = undefined;
  disarmRevoke();
}

/** "Network Control…": the dialog opens with what the daemon tells now. */
export async function openNetworkControl(): Promise<void> {
  if (networkDialogOpen.value) return;
  moveOn();
  portDraft.value = undefined;
  oscPortDraft.value = undefined;
  keyNameText.value = "";
  allowText.value = "";
  // Nothing from an earlier opening is shown as if it were in force now.
  networkControl.value = undefined;
  accessKeys.value = [];
  networkDialogOpen.value = true;
  networkLoading.value = true;
  const client = networkClient();
  const [control, keys] = await Promise.allSettled([client.fetchNetwork(), client.listAccessKeys()]);
  networkLoading.value = false;
  if (control.status === "fulfilled") networkControl.value = control.value;
  else fail(control.reason);
  if (keys.status === "fulfilled") accessKeys.value = keys.value;
  else if (control.status === "fulfilled") fail(keys.reason);
}

/** Escape, Close or the backdrop: the new key is gone for good. */
export function closeNetworkControl(): void {
  networkDialogOpen.value = false;
  newKey.value = undefined;
  networkFailure.value = "";
  disarmRevoke();
  clearTimeout(copiedTimer);
  copiedText.value = undefined;
}

/** Whether the window may change the settings: not while the daemon's command line holds them. */
export function settingsEditable(control: NetworkControl | undefined): control is NetworkControl {
  return control !== undefined && !control.commandLine;
}

/**
 * Sends the settings in force with `change` made to them. A change that cannot be made (`change`
 * answers a text) is reported without asking the daemon. Resolves true when the daemon took it.
 */
function changeSettings(change: (settings: NetworkSettings) => NetworkSettings | string): Promise<boolean> {
  moveOn();
  const run = saving.then(async () => {
    const control = networkControl.value;
    if (!settingsEditable(control)) return false;
    const changed = change(settingsOf(control));
    if (typeof changed === "string") {
      fail(changed);
      return false;
    }
    try {
      networkControl.value = await networkClient().saveNetwork(changed);
      return true;
    } catch (error) {
      fail(error);
      return false;
    }
  });
  saving = run.then(() => undefined);
  return run;
}

export const setNetworkEnabled = (enabled: boolean): Promise<boolean> =>
  changeSettings((settings) => ({ ...settings, enabled }));

export const setListenAddress = (address: string): Promise<boolean> =>
  changeSettings((settings) => ({ ...settings, address }));

export async function commitPort(text: string): Promise<void> {
  const saved = await changeSettings((settings) => {
    const port = parsePort(text, "The port");
    return port.ok ? { ...settings, port: port.value } : port.error;
  });
  if (saved) portDraft.value = undefined;
}

export const setOscEnabled = (enabled: boolean): Promise<boolean> =>
  changeSettings((settings) => ({ ...settings, osc: { ...settings.osc, enabled } }));

export async function commitOscPort(text: string): Promise<void> {
  const saved = await changeSettings((settings) => {
    const port = parsePort(text, "The OSC port");
    return port.ok ? { ...settings, osc: { ...settings.osc, port: port.value } } : port.error;
  });
  if (saved) oscPortDraft.value = undefined;
}

/** Adds the typed address or network to the allow-list; the field empties once the daemon took it. */
export async function addAllowed(): Promise<void> {
  const saved = await changeSettings((settings) => {
    const allow = allowWith(settings.allow, allowText.value);
    return allow.ok ? { ...settings, allow: allow.value } : allow.error;
  });
  if (saved) allowText.value = "";
}

export const removeAllowed = (entry: string): Promise<boolean> =>
  changeSettings((settings) => ({ ...settings, allow: settings.allow.filter((other) => other !== entry) }));

async function refreshKeys(): Promise<void> {
  accessKeys.value = await networkClient().listAccessKeys();
}

/** Makes a key named as typed and shows it this once; the list then shows it without the key. */
export async function createKey(): Promise<void> {
  moveOn();
  try {
    const created = await networkClient().createAccessKey(keyNameText.value);
    keyNameText.value = "";
    newKey.value = created;
    await refreshKeys();
  } catch (error) {
    fail(error);
  }
}

function disarmRevoke(): void {
  clearTimeout(revokeTimer);
  revokeTimer = undefined;
  revokePending.value = undefined;
}

/**
 * The first press arms a key's Revoke for three seconds; a second press revokes it, which ends
 * its control surface's connections at once.
 */
export async function revokeClick(id: string): Promise<void> {
  if (revokePending.value !== id) {
    moveOn();
    revokePending.value = id;
    revokeTimer = setTimeout(() => {
      if (revokePending.value === id) disarmRevoke();
    }, REVOKE_DISARM_MS);
    return;
  }
  moveOn();
  try {
    await networkClient().revokeAccessKey(id);
    accessKeys.value = accessKeys.value.filter((key) => key.id !== id);
    await refreshKeys();
  } catch (error) {
    fail(error);
  }
}

/** Copies `text` (a key or an address) to the clipboard; `what` names it in a failure. */
export async function copyToClipboard(text: string, what: string): Promise<void> {
  try {
    await writeClipboard(text);
  } catch (error) {
    fail(`Cannot copy ${what}: ${errorMessage(error)}`);
    return;
  }
  clearTimeout(copiedTimer);
  copiedText.value = text;
  copiedTimer = setTimeout(() => (copiedText.value = undefined), COPIED_MS);
}

async function writeClipboard(text: string): Promise<void> {
  if (globalThis.navigator?.clipboard?.writeText) {
    await globalThis.navigator.clipboard.writeText(text);
    return;
  }
  // Where the clipboard API is missing, the copy command on a selected field still works.
  const focused = document.activeElement;
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.opacity = "0";
  document.body.append(field);
  field.select();
  const copied = document.execCommand("copy");
  field.remove();
  if (focused instanceof HTMLElement) focused.focus();
  if (!copied) throw new Error("the clipboard refused it");
}
