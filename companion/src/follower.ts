// Follows the daemon through GET /api/v1/events: one stream at a time, opened again after it
// ends or fails, later and later up to a cap, and never a poll while it is open. It says how
// the link stands as one of the four states the connection shows in Companion.

import { causeOf, errorOf, requestHeaders } from "./daemon.js";
import type { Endpoint } from "./config.js";
import { EventStreamParser } from "./sse.js";

export type LinkState =
  | { kind: "connecting" }
  | { kind: "ok" }
  | { kind: "bad key"; message: string }
  | { kind: "unreachable"; message: string };

/** The first retry comes quickly, as a daemon that restarts is back within a second or two. */
export const FIRST_RETRY_MS = 250;
export const MAX_RETRY_MS = 10_000;
/** After 429 the daemon refuses this address for a minute, whatever is sent. */
export const LOCKED_OUT_RETRY_MS = 60_000;
/**
 * After a stream that ran is lost, tries that fail within this time still show "connecting":
 * a daemon that restarts (an upgrade, a new start of the application) is back within it.
 */
export const RECONNECT_GRACE_MS = 5000;
/** The daemon sends a keep-alive after 15 s of quiet, so a stream silent for this long is lost. */
export const IDLE_TIMEOUT_MS = 45_000;

/** How long to wait before attempt `failures` + 1, after that many failures in a row. */
export function retryDelay(failures: number): number {
  return Math.min(MAX_RETRY_MS, FIRST_RETRY_MS * 2 ** Math.max(0, failures));
}

export interface FollowerHandlers {
  /** A stream opened: the daemon tells the whole state next. */
  opened(): void;
  event(name: string, data: string): void;
  state(state: LinkState): void;
}

export class EventFollower {
  private stopped = false;
  private abort: AbortController | undefined;
  private wake: (() => void) | undefined;
  private current: LinkState = { kind: "connecting" };

  constructor(
    private readonly endpoint: Endpoint,
    private readonly handlers: FollowerHandlers,
  ) {}

  start(): void {
    this.handlers.state(this.current);
    void this.run();
  }

  stop(): void {
    this.stopped = true;
    this.abort?.abort();
    this.wake?.();
  }

  private setState(state: LinkState): void {
    const same =
      state.kind === this.current.kind &&
      ("message" in state ? state.message : "") === ("message" in this.current ? this.current.message : "");
    this.current = state;
    if (!same) this.handlers.state(state);
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => {
      const timer = setTimeout(done, ms);
      function done() {
        clearTimeout(timer);
        resolve();
      }
      this.wake = done;
    });
  }

  private async run(): Promise<void> {
    let failures = 0;
    let lostAt: number | undefined;
    while (!this.stopped) {
      const outcome = await this.follow();
      if (this.stopped) break;
      switch (outcome.kind) {
        case "ended":
          // A stream that ran and ended (the daemon stopping, or dropping a slow reader) is
          // followed again soon, from the first delay.
          failures = 0;
          lostAt = Date.now();
          this.setState({ kind: "connecting" });
          await this.sleep(retryDelay(0));
          break;
        case "bad key":
          this.setState({ kind: "bad key", message: outcome.message });
          // A refused key stays refused, and every try counts towards the daemon's lock-out:
          // only new settings (which start a new follower) try again.
          if (outcome.retryMs === undefined) return;
          await this.sleep(outcome.retryMs);
          break;
        case "failed":
          if (lostAt === undefined || Date.now() - lostAt >= RECONNECT_GRACE_MS) {
            lostAt = undefined;
            this.setState({ kind: "unreachable", message: outcome.message });
          }
          await this.sleep(retryDelay(failures));
          failures++;
          break;
      }
    }
  }

  private async follow(): Promise<
    | { kind: "ended" }
    | { kind: "bad key"; message: string; retryMs?: number }
    | { kind: "failed"; message: string }
  > {
    const url = `${this.endpoint.baseUrl}/api/v1/events`;
    const abort = new AbortController();
    this.abort = abort;
    let response: Response;
    try {
      response = await fetch(url, {
        headers: { accept: "text/event-stream", ...requestHeaders(this.endpoint) },
        signal: abort.signal,
      });
    } catch (error) {
      return {
        kind: "failed",
        message: `cannot reach the daemon at ${this.endpoint.baseUrl}: ${causeOf(error)}`,
      };
    }
    if (response.status === 401) {
      const text = await errorOf(response);
      const given =
        this.endpoint.key === undefined ? "no access key was given" : "the access key was refused";
      return {
        kind: "bad key",
        message: `the daemon at ${this.endpoint.baseUrl} needs a valid access key: ${given}${text ? ` (${text})` : ""}`,
      };
    }
    if (response.status === 429) {
      return {
        kind: "bad key",
        message: `the daemon at ${this.endpoint.baseUrl} refuses this computer for a minute after repeated wrong keys`,
        retryMs: LOCKED_OUT_RETRY_MS,
      };
    }
    if (response.status === 404) {
      await response.body?.cancel();
      return {
        kind: "failed",
        message: `the daemon at ${this.endpoint.baseUrl} has no event stream (404): it is older than this module`,
      };
    }
    if (!response.ok || response.body === null) {
      const text = await errorOf(response);
      return {
        kind: "failed",
        message: `the daemon at ${this.endpoint.baseUrl} answered ${response.status}${text ? `: ${text}` : ""}`,
      };
    }
    this.setState({ kind: "ok" });
    this.handlers.opened();
    await this.read(response.body, abort);
    return { kind: "ended" };
  }

  private async read(body: ReadableStream<Uint8Array>, abort: AbortController): Promise<void> {
    const parser = new EventStreamParser();
    const decoder = new TextDecoder();
    let idle = setTimeout(() => abort.abort(), IDLE_TIMEOUT_MS);
    try {
      for await (const chunk of body) {
        clearTimeout(idle);
        idle = setTimeout(() => abort.abort(), IDLE_TIMEOUT_MS);
        for (const event of parser.feed(decoder.decode(chunk, { stream: true }))) {
          if (this.stopped) return;
          this.handlers.event(event.name, event.data);
        }
      }
    } catch {
      // A stream cut off (by the daemon, the network or the idle timer) ends like one that
      // closed: it is opened again.
    } finally {
      clearTimeout(idle);
    }
  }
}
