// The page's only way to the Isoquad daemon: one asynchronous operation per endpoint.
// When the daemon gives no HTTP answer at all, the preset operations fall back to the
// offline store and the status reads as a disconnected simulated switcher; everything that
// needs the switcher, the settings or Companion fails instead. Requests have no time-out
// and are never retried; only a read that the entry page sent before the daemon was up is
// sent again (see early-answers.ts).

import type { SuperSourceRecord } from "../editor/geometry";
import { generalError } from "../errors/errors";
import { givenGridValues, isGiven, OfflineStore, type PresetInput } from "./offline-store";
import { pageEarlyAnswers, type EarlyAnswers } from "./early-answers";
import { EventStreamFollower, type EventStreamOptions } from "./event-stream";
import {
  toPresetSummary,
  type CompanionStatus,
  type GridValues,
  type PresetRecord,
  type PresetSummary,
  type RecallResult,
  type SettingsRecord,
  type StateRecord,
  type StatusRecord,
} from "./records";

export { toPresetSummary } from "./records";

export const DAEMON_BASE_URL = "http://127.0.0.1:8090";

/** The daemon answered with a status outside 200 to 299. */
export class DaemonError extends Error {
  constructor(
    message: string,
    readonly status: number,
  ) {
    super(message);
    this.name = "DaemonError";
  }
}

/** No HTTP answer came back: the daemon is not running, or the connection was refused or dropped. */
export class DaemonUnreachableError extends Error {
  constructor(message: string, options?: ErrorOptions) {
    super(message, options);
    this.name = "DaemonUnreachableError";
  }
}

export interface DaemonClientOptions {
  /** Tests point the client at a daemon on another port; the page keeps the default. */
  baseUrl?: string;
  fetch?: typeof fetch;
  storage?: Pick<Storage, "getItem" | "setItem">;
  now?: () => Date;
  randomUUID?: () => string;
  /** Hears of offline records that cannot be listed; the page shows them in the error panel. */
  reportOfflineProblem?: (message: string) => void;
  /** Answers to reads the entry page sent before the page's code ran; only the page's own client has them. */
  earlyAnswers?: EarlyAnswers;
}

type Method = "GET" | "POST" | "PUT" | "DELETE";

/** What a failed answer's JSON `error` text does to the generic message "Daemon returned N". */
enum ErrorBody {
  Ignore,
  /** The text replaces the message. */
  UseErrorText,
  /** The text follows the message after a colon: the status stays, and the daemon says why. */
  AppendErrorText,
}

export class DaemonClient {
  readonly baseUrl: string;
  private readonly fetchFunction: typeof fetch;
  private readonly store: OfflineStore;
  private readonly now: () => Date;
  private readonly earlyAnswers: EarlyAnswers | undefined;

  constructor(options: DaemonClientOptions = {}) {
    this.baseUrl = options.baseUrl ?? DAEMON_BASE_URL;
    // Called through a plain function so the browser's fetch never sees a foreign `this`.
    const injected = options.fetch;
    this.fetchFunction = injected ?? ((input, init) => globalThis.fetch(input, init));
    this.now = options.now ?? (() => new Date());
    this.earlyAnswers = options.earlyAnswers;
    this.store = new OfflineStore({
      storage: options.storage ?? pageStorage,
      now: this.now,
      randomUUID: options.randomUUID ?? randomUUID,
      reportUnreadable: options.reportOfflineProblem,
    });
  }

  fetchStatus = async (): Promise<StatusRecord> => {
    const response = await this.sendOrOffline("GET", "/api/v1/status");
    if (response === undefined) {
      return { mode: "mock", connection: "disconnected", updatedAt: this.now().toISOString() };
    }
    return readJson<StatusRecord>(response, ErrorBody.Ignore);
  };

  fetchCompanionStatus = async (): Promise<CompanionStatus> =>
    readJson<CompanionStatus>(await this.send("GET", "/api/v1/companion/status"), ErrorBody.Ignore);

  fetchSettings = async (): Promise<SettingsRecord> =>
    readJson<SettingsRecord>(await this.send("GET", "/api/v1/settings"), ErrorBody.Ignore);

  /** Sends the caller's object with all its fields, so a partial object changes only those. */
  saveSettings = async (settings: Partial<SettingsRecord>): Promise<SettingsRecord> =>
    readJson<SettingsRecord>(await this.send("PUT", "/api/v1/settings", settings), ErrorBody.Ignore);

  connectSwitcher = async (host: string): Promise<StatusRecord> =>
    readJson<StatusRecord>(await this.send("POST", "/api/v1/connection", { host }), ErrorBody.UseErrorText);

  fetchState = async (): Promise<StateRecord> =>
    readJson<StateRecord>(await this.send("GET", "/api/v1/state"), ErrorBody.Ignore);

  listPresets = async (): Promise<PresetSummary[]> => {
    const response = await this.sendOrOffline("GET", "/api/v1/presets");
    if (response === undefined) return this.store.list();
    return readJson<PresetSummary[]>(response, ErrorBody.Ignore);
  };

  fetchPreset = async (id: string): Promise<PresetRecord> => {
    const response = await this.sendOrOffline("GET", presetPath(id));
    if (response === undefined) return this.store.get(id);
    return readJson<PresetRecord>(response, ErrorBody.Ignore);
  };

  /** The name goes to the daemon as typed; only the offline store trims it. */
  createPreset = async (
    name: string,
    superSource: SuperSourceRecord,
    motion?: object,
    grid?: GridValues,
  ): Promise<PresetSummary> => {
    const input: PresetInput = { name, superSource, motion, grid };
    const response = await this.sendOrOffline("POST", "/api/v1/presets", presetBody(input));
    if (response === undefined) return this.store.create(input);
    return toPresetSummary(await readJson<PresetRecord>(response, ErrorBody.Ignore));
  };

  updatePreset = async (
    id: string,
    name: string,
    superSource: SuperSourceRecord,
    motion?: object,
    grid?: GridValues,
  ): Promise<PresetSummary> => {
    const input: PresetInput = { name, superSource, motion, grid };
    const response = await this.sendOrOffline("PUT", presetPath(id), presetBody(input));
    if (response === undefined) return this.store.update(id, input);
    return toPresetSummary(await readJson<PresetRecord>(response, ErrorBody.AppendErrorText));
  };

  deletePreset = async (id: string): Promise<void> => {
    const response = await this.sendOrOffline("DELETE", presetPath(id));
    if (response === undefined) {
      this.store.remove(id);
      return;
    }
    if (!response.ok) throw await failure(response, ErrorBody.Ignore);
  };

  /**
   * Replaces the whole library. A daemon without bulk replace (404) gets every listed preset
   * deleted and every given one created anew, so the recreated presets carry new ids.
   */
  replacePresets = async (presets: PresetRecord[]): Promise<PresetSummary[]> => {
    const response = await this.sendOrOffline("PUT", "/api/v1/presets", { presets });
    if (response === undefined) return this.store.replace(presets);
    if (response.status === 404) return this.replaceOneByOne(presets);
    const stored = await readJson<PresetRecord[]>(response, ErrorBody.UseErrorText);
    return stored.map(toPresetSummary);
  };

  recallPreset = async (
    presetId: string,
    live: boolean | undefined,
    superSource: SuperSourceRecord,
    motion?: object,
  ): Promise<RecallResult> => {
    const body: Record<string, unknown> = { presetId, live: live ?? false, superSource };
    if (isGiven(motion)) body.motion = motion;
    return readJson<RecallResult>(
      await this.send("POST", "/api/v1/recalls", body),
      ErrorBody.AppendErrorText,
    );
  };

  /** Captures SuperSource `superSourceId` (the daemon takes the first when it is not given). */
  capturePreset = async (name: string, grid?: GridValues, superSourceId?: number): Promise<PresetSummary> => {
    const body: Record<string, unknown> = { name, ...givenGridValues(grid) };
    if (superSourceId !== undefined) body.superSourceId = superSourceId;
    const record = await readJson<PresetRecord>(
      await this.send("POST", "/api/v1/presets/capture", body),
      ErrorBody.AppendErrorText,
    );
    return toPresetSummary(record);
  };

  toPresetSummary = toPresetSummary;

  /** A follower of the daemon's event stream (GET /api/v1/events), not yet started. */
  followEvents = (handlers: Omit<EventStreamOptions, "baseUrl" | "fetch">): EventStreamFollower =>
    new EventStreamFollower({ ...handlers, baseUrl: this.baseUrl, fetch: this.fetchFunction });

  private async replaceOneByOne(presets: PresetRecord[]): Promise<PresetSummary[]> {
    const listed = await this.listPresets();
    await settleAllInOrder(listed.map((summary) => this.deletePreset(summary.id)));
    return settleAllInOrder(
      presets.map((record) =>
        this.createPreset(record.name, record.superSource, record.motion, {
          widescreenGridSubdivisions: record.widescreenGridSubdivisions,
          squareGridSubdivisions: record.squareGridSubdivisions,
          squareGrid: record.squareGrid,
        }),
      ),
    );
  }

  /** One request; an HTTP error status stays a response, only a missing answer throws. */
  private async send(method: Method, path: string, body?: object): Promise<Response> {
    const init: RequestInit = { method };
    if (body !== undefined) {
      init.headers = { "content-type": "application/json" };
      init.body = JSON.stringify(body);
    }
    const url = this.baseUrl + path;
    const early = method === "GET" ? this.earlyAnswers?.take(url) : undefined;
    if (early) {
      try {
        return await early;
      } catch {
        // Asked before the daemon was up: ask again now.
      }
    }
    try {
      return await this.fetchFunction(url, init);
    } catch (error) {
      throw new DaemonUnreachableError(
        `Cannot reach the Isoquad daemon at ${this.baseUrl}: ${transportMessage(error)}`,
        {
          cause: error,
        },
      );
    }
  }

  /** As `send`, but a missing answer yields undefined so the caller takes its offline path. */
  private async sendOrOffline(method: Method, path: string, body?: object): Promise<Response | undefined> {
    try {
      return await this.send(method, path, body);
    } catch (error) {
      if (error instanceof DaemonUnreachableError) return undefined;
      throw error;
    }
  }
}

let activeClient: DaemonClient | undefined;

/** The page's client reports unreadable offline records in the error panel. */
function pageClient(options: DaemonClientOptions): DaemonClient {
  return new DaemonClient({ reportOfflineProblem: (message) => (generalError.value = message), ...options });
}

/** The client the page uses; created on first use with the default daemon address. */
export function daemonClient(): DaemonClient {
  activeClient ??= pageClient({ earlyAnswers: pageEarlyAnswers() });
  return activeClient;
}

/** Points the page at another daemon (the browser tests start one on a free port). */
export function configureDaemonClient(options: DaemonClientOptions): DaemonClient {
  activeClient = pageClient(options);
  return activeClient;
}

/**
 * The path of one preset. The id may come from a show or an imported file, so it is escaped
 * to stay one path segment; "." and ".." cannot be escaped (the URL parser resolves them,
 * also when percent-encoded) and are refused.
 */
export function presetPath(id: string): string {
  if (id === "" || id === "." || id === "..") throw new Error(`Invalid preset id "${id}"`);
  return "/api/v1/presets/" + encodeURIComponent(id);
}

function presetBody(input: PresetInput): Record<string, unknown> {
  const body: Record<string, unknown> = { name: input.name, superSource: input.superSource };
  if (isGiven(input.motion)) body.motion = input.motion;
  return { ...body, ...givenGridValues(input.grid) };
}

async function readJson<T>(response: Response, errorBody: ErrorBody): Promise<T> {
  if (!response.ok) throw await failure(response, errorBody);
  return JSON.parse(await response.text()) as T;
}

async function failure(response: Response, errorBody: ErrorBody): Promise<DaemonError> {
  const generic = `Daemon returned ${response.status}`;
  if (errorBody === ErrorBody.Ignore) return new DaemonError(generic, response.status);
  const text = await errorText(response);
  if (text === undefined) return new DaemonError(generic, response.status);
  if (errorBody === ErrorBody.UseErrorText) return new DaemonError(text, response.status);
  // An empty reason adds nothing after the colon.
  const message = text.trim() === "" ? generic : `${generic}: ${text}`;
  return new DaemonError(message, response.status);
}

/** The string `error` of a JSON object body; undefined for any other body, JSON or not. */
async function errorText(response: Response): Promise<string | undefined> {
  try {
    const value: unknown = JSON.parse(await response.text());
    if (typeof value === "object" && value !== null && "error" in value && typeof value.error === "string") {
      return value.error;
    }
  } catch {
    // A body that is not JSON leaves the generic message.
  }
  return undefined;
}

/**
 * Waits for every request of a step to finish, then fails with the first failure in the
 * given order; the others still ran to their end and nothing is undone.
 */
async function settleAllInOrder<T>(requests: Promise<T>[]): Promise<T[]> {
  const outcomes = await Promise.allSettled(requests);
  const failed = outcomes.find((outcome) => outcome.status === "rejected");
  if (failed !== undefined) throw failed.reason;
  return outcomes.map((outcome) => (outcome as PromiseFulfilledResult<T>).value);
}

function transportMessage(error: unknown): string {
  if (!(error instanceof Error)) return String(error);
  // Node's fetch says only "fetch failed" and keeps the socket error in its cause.
  const cause = error.cause;
  if (cause instanceof Error && cause.message !== "") return `${error.message} (${cause.message})`;
  return error.message;
}

const pageStorage: Pick<Storage, "getItem" | "setItem"> = {
  getItem: (key) => globalThis.localStorage.getItem(key),
  setItem: (key, value) => globalThis.localStorage.setItem(key, value),
};

/** A version 4 UUID; `crypto.getRandomValues` stands in where `randomUUID` is missing (insecure origins). */
function randomUUID(): string {
  if (typeof globalThis.crypto.randomUUID === "function") return globalThis.crypto.randomUUID();
  const bytes = globalThis.crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}
