// The daemon's routes for network control and its access keys. The daemon serves them only to the
// window's own page (its fetches carry the page's Origin); a refusal reads "Daemon returned N: "
// followed by the daemon's own reason, as the preset operations' refusals do.
import { daemonClient, DaemonError, DaemonUnreachableError } from "../daemon/client";
import type { AccessKey, CreatedAccessKey, NetworkControl, NetworkSettings } from "./network-settings";

export interface NetworkClientOptions {
  /** Tests point the client at another daemon; the page uses the address its daemon client has. */
  baseUrl?: string;
  fetch?: typeof fetch;
}

type Method = "GET" | "PUT" | "POST" | "DELETE";

export class NetworkClient {
  private readonly baseUrl: string;
  private readonly fetchFunction: typeof fetch;

  constructor(options: NetworkClientOptions = {}) {
    this.baseUrl = options.baseUrl ?? daemonClient().baseUrl;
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
    const init: RequestInit = { method };
    if (body !== undefined) {
      init.headers = { "content-type": "application/json" };
      init.body = JSON.stringify(body);
    }
    try {
      return await this.fetchFunction(this.baseUrl + path, init);
    } catch (error) {
      throw new DaemonUnreachableError(
        `Cannot reach the Isoquad daemon at ${this.baseUrl}: ${transportMessage(error)}`,
        {
          cause: error,
        },
      );
    }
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
