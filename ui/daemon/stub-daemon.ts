// A stand-in daemon for the client's tests: it records every request and answers what the
// test tells it to, including what the real daemon never says (a 503 status, a missing bulk
// replace, a malformed body). Node only; the page never imports it.

import { createServer, type IncomingHttpHeaders, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export interface RecordedRequest {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
}

export interface StubAnswer {
  status: number;
  /** Sent as it is when text, as JSON otherwise; no body when absent. */
  body?: unknown;
  /** Holds the answer back, to make answers arrive out of order. */
  delayMs?: number;
  /** Answers as an event stream: the body (text) is written and the answer stays open. */
  stream?: boolean;
}

export type StubHandler = (request: RecordedRequest) => StubAnswer;

export class StubDaemon {
  /** Every request in the order it arrived. */
  readonly requests: RecordedRequest[] = [];
  /** Every request in the order its answer was sent. */
  readonly answered: RecordedRequest[] = [];
  /** Arrivals ("> METHOD path") and answers ("< METHOD path") as they happened. */
  readonly events: string[] = [];
  handler: StubHandler = () => ({ status: 404, body: { error: "no route" } });
  /** The event streams open now, oldest first; `send` writes to them and `endStreams` ends them. */
  readonly streams: ServerResponse[] = [];

  private readonly server: Server;
  private port = 0;

  private constructor() {
    this.server = createServer((request, response) => {
      const chunks: Buffer[] = [];
      request.on("data", (chunk: Buffer) => chunks.push(chunk));
      request.on("end", () => {
        const recorded: RecordedRequest = {
          method: request.method ?? "",
          path: request.url ?? "",
          headers: request.headers,
          body: Buffer.concat(chunks).toString("utf8"),
        };
        this.requests.push(recorded);
        this.events.push(`> ${recorded.method} ${recorded.path}`);
        const answer = this.handler(recorded);
        setTimeout(() => {
          this.answered.push(recorded);
          this.events.push(`< ${recorded.method} ${recorded.path}`);
          if (answer.stream) {
            response.writeHead(answer.status, { "content-type": "text/event-stream" });
            response.write(typeof answer.body === "string" ? answer.body : "");
            this.streams.push(response);
            response.on("close", () => {
              const index = this.streams.indexOf(response);
              if (index >= 0) this.streams.splice(index, 1);
            });
            return;
          }
          if (answer.body === undefined) {
            response.writeHead(answer.status).end();
            return;
          }
          const text = typeof answer.body === "string" ? answer.body : JSON.stringify(answer.body);
          response.writeHead(answer.status, { "content-type": "application/json" }).end(text);
        }, answer.delayMs ?? 0);
      });
    });
  }

  get baseUrl(): string {
    return `http://127.0.0.1:${this.port}`;
  }

  static async start(): Promise<StubDaemon> {
    const stub = new StubDaemon();
    await new Promise<void>((resolve) => stub.server.listen(0, "127.0.0.1", resolve));
    stub.port = (stub.server.address() as AddressInfo).port;
    return stub;
  }

  /** Writes `text` into every open event stream. */
  send(text: string): void {
    for (const stream of this.streams) stream.write(text);
  }

  /** Ends every open event stream, as a daemon that stops does. */
  endStreams(): void {
    for (const stream of [...this.streams]) stream.end();
  }

  async close(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }
}

/** A loopback address where nothing listens: a port the system handed out and took back. */
export async function closedPortBaseUrl(): Promise<string> {
  const server = createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return `http://127.0.0.1:${port}`;
}

/** Local storage kept in memory, with a switch that makes writes fail as a full storage does. */
export class MemoryStorage implements Pick<Storage, "getItem" | "setItem"> {
  readonly values = new Map<string, string>();
  failWrites = false;

  getItem(key: string): string | null {
    return this.values.get(key) ?? null;
  }

  setItem(key: string, value: string): void {
    if (this.failWrites) throw new Error("The quota has been exceeded.");
    this.values.set(key, value);
  }
}
