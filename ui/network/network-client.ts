// The daemon's routes for network control and its access keys. The daemon serves them only to this
// user's window, which sends the window's secret with each request (window-secret.ts); a refusal
// reads "Daemon returned N: " followed by the daemon's own reason, as the preset operations'
// refusals do.
import { daemonClient, DaemonError, DaemonUnreachableError } from "../daemon/client";
import type { AccessKey, CreatedAccessKey, NetworkControl, NetworkSettings } from "./network-settings";
import { windowSecret, type WindowSecretSource } from "./window-secret";

/** The header the daemon reads the window's secret from. */
export const WINDOW_SECRET_HEADER = "isoquad-window-secret";

export interface NetworkClientOptions {
  /** Tests point the client at another daemon; the page uses the address its daemon client has. */
  baseUrl?: string;
  fetch?: typeof fetch;
  /** Where the window's secret comes from; the page's own by default. */
  secret?: WindowSecretSource;
}

type Method = "GET" | "PUT" | "POST" | "DELETE";

export class NetworkClient {
  private readonly baseUrl: string;
  private readonly fetchFunction: typeof fetch;
  private readonly secret: WindowSecretSource;

  constructor(options: NetworkClientOptions = {}) {
    this.baseUrl = options.baseUrl ?? daemonClient().baseUrl;
    this.secret = options.secret ?? windowSecret;
    const injected = options.fetch;
    // Called through a plain function so the browser's fetch never sees a foreign `this`.
    this.fetchFunction = injected ?? ((input, init) => globalThis.fetch(input, init));
  }

  fetchNetwork = async (): Promise<NetworkControl> =>
    readJson<NetworkControl>(await this.send("GET", "/api/v1/network"));

  /** Sends the whole settings object; the answer is network control as it is now in force. */
  saveNetwork = async (settings: NetworkSettings): Promise<NetworkControl> =>
    readJson<NetworkControl>(await this.send("PUT", "/api/v1/network", settings));

  listAccessKeys = async (): Promise<AccessKey[]> =>
    readJson<AccessKey[]>(await this.send("GET", "/api/v1/access-keys"));

  /** The name goes as typed; the daemon trims it and refuses a blank one. */
  createAccessKey = async (name: string): Promise<CreatedAccessKey> =>
    readJson<CreatedAccessKey>(await this.send("POST", "/api/v1/access-keys", { name }));

  revokeAccessKey = async (id: string): Promise<void> => {
    const response = await this.send("DELETE", "/api/v1/access-keys/" + encodeURIComponent(id));
    if (!response.ok) throw await failure(response);
  };

  private async send(method: Method, path: string, body?: object): Promise<Response> {
    // The shell's refusal is a text, which the dialog shows as it is.
    const headers: Record<string, string> = { [WINDOW_SECRET_HEADER]: await this.secret.get() };
    const init: RequestInit = { method, headers };
    if (body !== undefined) {
      headers["content-type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    let response: Response;
    try {
      response = await this.fetchFunction(this.baseUrl + path, init);
    } catch (error) {
      throw new DaemonUnreachableError(
        `Cannot reach the Isoquad daemon at ${this.baseUrl}: ${transportMessage(error)}`,
        {
          cause: error,
        },
      );
    }
    // A daemon that refuses the secret may have made a new one since it was read: ask again next time.
    if (response.status === 403) this.secret.forget();
    return response;
  }
}

async function readJson<T>(response: Response): Promise<T> {
  if (!response.ok) throw await failure(response);
  return JSON.parse(await response.text()) as T;
}

/** "Daemon returned N", followed after a colon by the daemon's `error` text when it gave one. */
async function failure(response: Response): Promise<DaemonError> {
  const generic = `Daemon returned ${response.status}`;
  let reason = "";
  try {
    const value: unknown = JSON.parse(await response.text());
    if (typeof value === "object" && value !== null && "error" in value && typeof value.error === "string") {
      reason = value.error.trim();
    }
  } catch {
    // A body that is not JSON leaves the status alone.
  }
  return new DaemonError(reason === "" ? generic : `${generic}: ${reason}`, response.status);
}

function transportMessage(error: unknown): string {
  if (!(error instanceof Error)) return String(error);
  // Node's fetch says only "fetch failed" and keeps the socket error in its cause.
  const cause = error.cause;
  if (cause instanceof Error && cause.message !== "") return `${error.message} (${cause.message})`;
  return error.message;
}
