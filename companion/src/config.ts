import { isIPv4, isIPv6 } from "node:net";
import { Regex, type SomeCompanionConfigField } from "@companion-module/base";

export interface ModuleConfig {
  host?: string;
  port?: number;
}

/** Kept in Companion's secrets store, never shown again in the connection's settings. */
export interface ModuleSecrets {
  key?: string;
}

/** Where the daemon is and how to prove who is asking. */
export interface Endpoint {
  baseUrl: string;
  /** Sent as `Authorization: Bearer KEY`; only the network listener asks for one. */
  key: string | undefined;
}

export const DEFAULT_HOST = "127.0.0.1";
export const DEFAULT_PORT = 8090;

/**
 * What Companion's host field lets through: a host name or IPv4 address (as its own HOSTNAME
 * pattern), or anything shaped like an IPv6 address, bare or in brackets. Companion's own
 * pattern refuses every IPv6 address; this one is loose on purpose, so that the connection's
 * status can say exactly what is wrong with an address that only looks right.
 */
export const HOST_FIELD_REGEX = `/^(?:${Regex.HOSTNAME.slice(2, -2)}|\\[?[0-9A-Fa-f:.]*:[0-9A-Fa-f:.]*(?:%[^\\]\\s]*)?\\]?)$/`;

export function configFields(): SomeCompanionConfigField[] {
  return [
    {
      type: "static-text",
      id: "info",
      width: 12,
      label: "Isoquad daemon",
      value:
        "On this computer: host 127.0.0.1, port 8090 and no access key. From another computer: the " +
        "address and port of Isoquad's network control, and an access key made in Isoquad for this " +
        "Companion.",
    },
    {
      type: "textinput",
      id: "host",
      label: "Host",
      width: 8,
      default: DEFAULT_HOST,
      regex: HOST_FIELD_REGEX,
    },
    {
      type: "number",
      id: "port",
      label: "Port",
      width: 4,
      default: DEFAULT_PORT,
      min: 1,
      max: 65535,
    },
    {
      type: "secret-text",
      id: "key",
      label: "Access key (only from another computer)",
      width: 12,
    },
  ];
}

export type EndpointResult = { ok: true; endpoint: Endpoint } | { ok: false; error: string };

/** Companion's own pattern for a host name or IPv4 address. */
const HOST_NAME = new RegExp(Regex.HOSTNAME.slice(1, -1));

export type HostResult = { ok: true; urlHost: string } | { ok: false; error: string };

/**
 * The host as a URL writes it: a name or IPv4 address as given, an IPv6 address (given bare
 * or in brackets) in brackets. Refuses what the daemon could not be reached at, saying why.
 */
export function urlHostOf(host: string): HostResult {
  const bare = host.startsWith("[") && host.endsWith("]") ? host.slice(1, -1) : host;
  if (bare.includes("%")) {
    // URLs have no place for an interface, so the requests could not name one.
    return {
      ok: false,
      error:
        `host "${host}" names a network interface (after %), which this module cannot use: give ` +
        "the daemon computer's name, its IPv4 address or an IPv6 address that is not link-local",
    };
  }
  if (isIPv6(bare)) return { ok: true, urlHost: `[${bare}]` };
  if (bare !== host || host.includes("[") || host.includes("]")) {
    return { ok: false, error: `host "${host}" is not an IPv6 address in brackets` };
  }
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(host)) {
    return {
      ok: false,
      error: `host "${host}" is a URL: give only the address, and the port in its own field`,
    };
  }
  if (/^[^:]+:\d*$/.test(host)) {
    return {
      ok: false,
      error: `host "${host}" holds a port: give only the address, and the port in its own field`,
    };
  }
  if (host.includes(":")) return { ok: false, error: `host "${host}" is not an IPv6 address` };
  if (/^[\d.]+$/.test(host) && !isIPv4(host))
    return { ok: false, error: `host "${host}" is not an IPv4 address` };
  if (HOST_NAME.test(host)) return { ok: true, urlHost: host };
  return { ok: false, error: `host "${host}" is not a host name or address` };
}

/** The daemon's address from the connection's settings, or why they name none. */
export function endpointFromConfig(config: ModuleConfig, secrets: ModuleSecrets | undefined): EndpointResult {
  const host = (config.host ?? "").trim() || DEFAULT_HOST;
  const port = config.port ?? DEFAULT_PORT;
  if (!Number.isInteger(port) || port < 1 || port > 65535) {
    return { ok: false, error: `port ${String(port)} is not a whole number from 1 to 65535` };
  }
  const urlHost = urlHostOf(host);
  if (!urlHost.ok) return urlHost;
  const key = (secrets?.key ?? "").trim();
  return {
    ok: true,
    endpoint: { baseUrl: `http://${urlHost.urlHost}:${port}`, key: key === "" ? undefined : key },
  };
}
