// Network control as the daemon tells it and takes it back, and the checks the dialog makes
// before it sends anything: an allow-list entry and a port. Pure: values in, values out.

/** Listening on every address of this computer. */
export const ALL_ADDRESSES = "0.0.0.0";
export const DEFAULT_NETWORK_PORT = 8091;
export const DEFAULT_OSC_PORT = 8092;
/** The daemon keeps the system's own ports (below 1024) for the system. */
export const MIN_PORT = 1024;
export const MAX_PORT = 65535;
/** The daemon's limits on an allow-list and on a key's name. */
export const MAX_ALLOWED_NETWORKS = 64;
export const KEY_NAME_MAX_LENGTH = 80;

/** What PUT /api/v1/network takes: always the whole object, so nothing is left as it was by accident. */
export interface NetworkSettings {
  enabled: boolean;
  /** An address of this computer, or ALL_ADDRESSES. */
  address: string;
  port: number;
  /** Addresses or networks (CIDR) that may connect; empty lets every address try a key. */
  allow: string[];
  osc: { enabled: boolean; port: number };
}

/** GET /api/v1/network: the settings in force and what became of them. */
export interface NetworkControl extends NetworkSettings {
  /** The daemon's command line (--network) decides for this run; the window may only look. */
  commandLine: boolean;
  /** "address:port" of each listener, null while it is off. */
  listening: { http: string | null; osc: string | null };
  /** Why a listener that should run could not start. */
  errors: { http?: string; osc?: string };
  /** This computer's addresses, loopback left out. */
  addresses: string[];
  /** Where a control surface reaches the listener, as URLs. */
  reachableAt: string[];
}

export interface AccessKey {
  id: string;
  name: string;
  createdAt: string;
  lastUsedAt: string | null;
}

/** The answer to making a key: the only time the key itself is told. */
export interface CreatedAccessKey extends AccessKey {
  key: string;
}

/** The settings part of what the daemon answered, to change one field and send the whole. */
export function settingsOf(control: NetworkSettings): NetworkSettings {
  return {
    enabled: control.enabled,
    address: control.address,
    port: control.port,
    allow: [...control.allow],
    osc: { enabled: control.osc.enabled, port: control.osc.port },
  };
}

export interface AddressChoice {
  value: string;
  label: string;
}

/**
 * The addresses the listener may take: all of them first, then each of this computer's. An address
 * in force that this computer no longer has (its network is down) stays on offer, marked, so the
 * choice shows what is stored rather than silently another address.
 */
export function addressChoices(control: Pick<NetworkControl, "address" | "addresses">): AddressChoice[] {
  const choices: AddressChoice[] = [{ value: ALL_ADDRESSES, label: `All addresses (${ALL_ADDRESSES})` }];
  for (const address of control.addresses) {
    if (address !== ALL_ADDRESSES) choices.push({ value: address, label: address });
  }
  if (!choices.some((choice) => choice.value === control.address)) {
    choices.push({ value: control.address, label: `${control.address} (not on this computer now)` });
  }
  return choices;
}

export type Checked<T> = { ok: true; value: T } | { ok: false; error: string };

/** A port typed into the dialog: a whole number the daemon accepts. */
export function parsePort(text: string, what: string): Checked<number> {
  const trimmed = text.trim();
  const value = /^\d{1,5}$/.test(trimmed) ? Number(trimmed) : NaN;
  if (!(value >= MIN_PORT && value <= MAX_PORT)) {
    return { ok: false, error: `${what} must be a whole number from ${MIN_PORT} to ${MAX_PORT}` };
  }
  return { ok: true, value };
}

/** An address or network as bytes, to compare entries however they are written. */
export interface Network {
  family: 4 | 6;
  bytes: number[];
  prefix: number;
}

function parseIpv4(text: string): number[] | undefined {
  const parts = text.split(".");
  if (parts.length !== 4) return undefined;
  const bytes: number[] = [];
  for (const part of parts) {
    // As the daemon reads them: decimal, no leading zeros (which some read as octal).
    if (!/^(0|[1-9]\d{0,2})$/.test(part)) return undefined;
    const value = Number(part);
    if (value > 255) return undefined;
    bytes.push(value);
  }
  return bytes;
}

function parseGroups(text: string): number[] | undefined {
  if (text === "") return [];
  const groups = text.split(":");
  const bytes: number[] = [];
  for (const [index, group] of groups.entries()) {
    if (index === groups.length - 1 && group.includes(".")) {
      const v4 = parseIpv4(group);
      if (!v4) return undefined;
      bytes.push(...v4);
    } else {
      if (!/^[0-9a-fA-F]{1,4}$/.test(group)) return undefined;
      const value = parseInt(group, 16);
      bytes.push(value >> 8, value & 0xff);
    }
  }
  return bytes;
}

function parseIpv6(text: string): number[] | undefined {
  const halves = text.split("::");
  if (halves.length > 2) return undefined;
  const head = parseGroups(halves[0] ?? "");
  const tail = halves.length === 2 ? parseGroups(halves[1] ?? "") : [];
  if (!head || !tail) return undefined;
  // An embedded IPv4 address may only end the address.
  if (halves.length === 2 && halves[0]?.includes(".")) return undefined;
  if (halves.length === 1) return head.length === 16 ? head : undefined;
  // "::" stands for at least one group of zeros.
  const missing = 16 - head.length - tail.length;
  if (missing < 2) return undefined;
  return [...head, ...new Array<number>(missing).fill(0), ...tail];
}

const MAPPED_PREFIX = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff];

/** An IPv4 or IPv6 address, an IPv4 address mapped into IPv6 read as the IPv4 one. */
function parseAddress(text: string): Network | undefined {
  const v4 = parseIpv4(text);
  if (v4) return { family: 4, bytes: v4, prefix: 32 };
  const v6 = parseIpv6(text);
  if (!v6) return undefined;
  if (MAPPED_PREFIX.every((byte, index) => v6[index] === byte)) {
    return { family: 4, bytes: v6.slice(12), prefix: 32 };
  }
  return { family: 6, bytes: v6, prefix: 128 };
}

/**
 * An allow-list entry: "10.0.0.7", "10.0.0.0/24", "fd00::/8". Read as the daemon reads it, with the
 * daemon's words for what it refuses, so that the dialog can say so before anything is sent.
 */
export function parseNetwork(text: string): Checked<Network> {
  const quoted = `"${text.slice(0, 60)}"`;
  const slash = text.indexOf("/");
  const network = parseAddress(slash < 0 ? text : text.slice(0, slash));
  if (!network) return { ok: false, error: `${quoted} is not an IPv4 or IPv6 address or network` };
  if (slash < 0) return { ok: true, value: network };
  const longest = network.family === 4 ? 32 : 128;
  const prefixText = text.slice(slash + 1);
  const prefix = /^\d{1,3}$/.test(prefixText) ? Number(prefixText) : NaN;
  if (!(prefix >= 0 && prefix <= longest)) {
    return { ok: false, error: `${quoted} has a prefix length that is not from 0 to ${longest}` };
  }
  return { ok: true, value: { ...network, prefix } };
}

function sameNetwork(a: Network, b: Network): boolean {
  return (
    a.family === b.family && a.prefix === b.prefix && a.bytes.every((byte, index) => byte === b.bytes[index])
  );
}

/**
 * The allow-list with `text` added (trimmed), or why it cannot be: not an address or network, already
 * in the list however it is written there ("10.0.0.7" is "10.0.0.7/32"), or the list is full.
 */
export function allowWith(allow: readonly string[], text: string): Checked<string[]> {
  const entry = text.trim();
  if (entry === "") return { ok: false, error: "Type an address or a network (CIDR) to allow" };
  const parsed = parseNetwork(entry);
  if (!parsed.ok) return parsed;
  for (const existing of allow) {
    const other = parseNetwork(existing);
    if (other.ok && sameNetwork(other.value, parsed.value)) {
      return { ok: false, error: `"${entry}" is already in the allow-list as ${existing}` };
    }
  }
  if (allow.length >= MAX_ALLOWED_NETWORKS) {
    return { ok: false, error: `The allow-list holds at most ${MAX_ALLOWED_NETWORKS} entries` };
  }
  return { ok: true, value: [...allow, entry] };
}

/** A date the daemon gave, in the user's locale; null (a key never used) reads "Never". */
export function keyDate(when: string | null): string {
  if (when === null) return "Never";
  const date = new Date(when);
  if (Number.isNaN(date.getTime())) return when;
  return date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
}
