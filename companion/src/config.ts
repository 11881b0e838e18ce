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
      regex: Regex.HOSTNAME,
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

/** The daemon's address from the connection's settings, or why they name none. */
export function endpointFromConfig(config: ModuleConfig, secrets: ModuleSecrets | undefined): EndpointResult {
  const host = (config.host ?? "").trim() || DEFAULT_HOST;
  const port = config.port ?? DEFAULT_PORT;
  if (!Number.isInteger(port) || port < 1 || port > 65535) {
    return { ok: false, error: `port ${String(port)} is not a whole number from 1 to 65535` };
  }
  if (/[\s/?#@]/.test(host)) return { ok: false, error: `host "${host}" is not a host name or address` };
  // An IPv6 address needs brackets in a URL.
  const hostPart = host.includes(":") && !host.startsWith("[") ? `[${host}]` : host;
  const key = (secrets?.key ?? "").trim();
  return { ok: true, endpoint: { baseUrl: `http://${hostPart}:${port}`, key: key === "" ? undefined : key } };
}
