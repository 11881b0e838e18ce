// The module's requests to the daemon, apart from the event stream: reading the preset list
// when the library changed, and the recalls the buttons make. Each failure becomes an Error
// whose message names what was asked and why it failed, as the daemon said it.

import type { Endpoint } from "./config.js";
import { readPresetList, type PresetSummary } from "./records.js";

/** A recall's answer comes at once (the animation follows), so a slow one is a lost one. */
const REQUEST_TIMEOUT_MS = 5000;

/** The longest master duration the daemon takes, in milliseconds. */
export const MAX_DURATION_MS = 3_600_000;

export type Neighbour = "next" | "previous";

/** The headers every request carries: the key when there is one, and never an Origin. */
export function requestHeaders(endpoint: Endpoint): Record<string, string> {
  return endpoint.key === undefined ? {} : { authorization: `Bearer ${endpoint.key}` };
}

/** Why a request could not be made, with the system's code when its message lacks it. */
export function causeOf(error: unknown): string {
  if (!(error instanceof Error)) return String(error);
  if (error.name === "TimeoutError") return `no answer within ${REQUEST_TIMEOUT_MS / 1000} s`;
  const cause = (error as { cause?: unknown }).cause;
  if (cause instanceof Error) {
    const code = (cause as { code?: unknown }).code;
    return typeof code === "string" && !cause.message.includes(code)
      ? `${cause.message} (${code})`
      : cause.message;
  }
  return error.message;
}

/** The `{"error"}` text of a failed answer, or "" when its body has none. */
export async function errorOf(response: Response): Promise<string> {
  try {
    const body: unknown = await response.json();
    const error = (body as { error?: unknown } | null)?.error;
    return typeof error === "string" ? error : "";
  } catch {
    // A body that is not JSON says nothing more than the status.
    return "";
  }
}

/** The reason a failed answer gives: its `{"error"}` text, or the bare status. */
async function answerError(response: Response): Promise<string> {
  const text = await errorOf(response);
  return text === ""
    ? `the daemon answered ${response.status}`
    : `the daemon answered ${response.status}: ${text}`;
}

async function send(endpoint: Endpoint, what: string, path: string, init: RequestInit): Promise<Response> {
  let response: Response;
  try {
    response = await fetch(endpoint.baseUrl + path, {
      ...init,
      headers: { ...requestHeaders(endpoint), ...(init.headers as Record<string, string> | undefined) },
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
    });
  } catch (error) {
    throw new Error(`${what} failed: cannot reach the daemon at ${endpoint.baseUrl}: ${causeOf(error)}`);
  }
  if (!response.ok) throw new Error(`${what} failed: ${await answerError(response)}`);
  return response;
}

export async function listPresets(endpoint: Endpoint): Promise<PresetSummary[]> {
  const response = await send(endpoint, "reading the preset list", "/api/v1/presets", { method: "GET" });
  let body: unknown;
  try {
    body = await response.json();
  } catch (error) {
    throw new Error(`reading the preset list failed: the answer is not JSON (${causeOf(error)})`);
  }
  const list = readPresetList(body);
  if (!list.ok) throw new Error(`reading the preset list failed: ${list.error}`);
  return list.value;
}

/** The body of a recall: none, or the duration that replaces the stored master duration. */
function recallInit(durationMs: number | undefined): RequestInit {
  if (durationMs === undefined) return { method: "POST" };
  return {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({ durationMs }),
  };
}

async function recall(endpoint: Endpoint, what: string, path: string, durationMs: number | undefined) {
  const response = await send(endpoint, what, path, recallInit(durationMs));
  // The plan in the answer is not needed: the event stream tells how the recall goes.
  await response.body?.cancel();
}

export function recallPreset(
  endpoint: Endpoint,
  id: string,
  name: string,
  durationMs?: number,
): Promise<void> {
  return recall(
    endpoint,
    `recalling preset "${name}"`,
    `/api/v1/presets/${encodeURIComponent(id)}/recall`,
    durationMs,
  );
}

export function recallPresetByName(endpoint: Endpoint, name: string, durationMs?: number): Promise<void> {
  return recall(
    endpoint,
    `recalling the preset named "${name}"`,
    `/api/v1/presets/by-name/${encodeURIComponent(name)}/recall`,
    durationMs,
  );
}

export function recallNeighbour(
  endpoint: Endpoint,
  superSourceId: number,
  neighbour: Neighbour,
  durationMs?: number,
): Promise<void> {
  return recall(
    endpoint,
    `recalling the ${neighbour} preset on SuperSource ${superSourceId + 1}`,
    `/api/v1/super-sources/${superSourceId}/recall/${neighbour}`,
    durationMs,
  );
}

export type DurationResult = { ok: true; durationMs: number | undefined } | { ok: false; error: string };

/** The duration field of an action: empty keeps the preset's own, otherwise whole milliseconds. */
export function parseDuration(text: string): DurationResult {
  const trimmed = text.trim();
  if (trimmed === "") return { ok: true, durationMs: undefined };
  const value = Number(trimmed);
  if (!/^\d+$/.test(trimmed) || value > MAX_DURATION_MS) {
    return {
      ok: false,
      error: `duration "${trimmed}" is not a whole number of milliseconds from 0 to ${MAX_DURATION_MS}`,
    };
  }
  return { ok: true, durationMs: value };
}
