// Server-sent events as the daemon's event stream writes them, read from text that arrives in
// pieces cut anywhere: a line, a field or a line ending may be split between two pieces.

export interface StreamEvent {
  /** The `event:` field; "message" when an event names none. */
  name: string;
  /** The `data:` lines, joined with a line feed. */
  data: string;
}

/** Reads events out of the stream's text, piece by piece; keeps what a piece leaves unfinished. */
export class EventStreamParser {
  private pending = "";
  // A piece that ended in a carriage return: a line feed at the start of the next belongs to it.
  private afterCarriageReturn = false;
  private name = "";
  private data: string[] = [];

  /** The events that `text` completes, in order. */
  push(text: string): StreamEvent[] {
    let rest = text;
    if (this.afterCarriageReturn && rest.startsWith("\n")) rest = rest.slice(1);
    this.afterCarriageReturn = false;
    const events: StreamEvent[] = [];
    const lines = (this.pending + rest).split(/\r\n|\r|\n/);
    // The last part has no line ending yet, unless the text ended in one (then it is empty).
    this.pending = lines.pop() ?? "";
    if (rest.endsWith("\r")) this.afterCarriageReturn = true;
    for (const line of lines) {
      const event = this.line(line);
      if (event) events.push(event);
    }
    return events;
  }

  private line(line: string): StreamEvent | undefined {
    if (line === "") {
      // A blank line ends an event; one without data lines is no event.
      const event =
        this.data.length > 0 ? { name: this.name || "message", data: this.data.join("\n") } : undefined;
      this.name = "";
      this.data = [];
      return event;
    }
    // Comments (the keep-alive) start with a colon.
    if (line.startsWith(":")) return undefined;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "event") this.name = value;
    else if (field === "data") this.data.push(value);
    // `id` and `retry` mean nothing here: the client reconnects on its own terms.
    return undefined;
  }
}
