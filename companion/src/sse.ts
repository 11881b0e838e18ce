// Reads a text/event-stream as it arrives: text in, whole events out. Only the fields the
// daemon sends matter (`event` and `data`); `id`, `retry` and comments are passed over, as the
// daemon tells the whole state again on every new stream.

export interface StreamEvent {
  /** The `event:` field; "message" when the event named none. */
  name: string;
  /** The `data:` lines, joined by line feeds. */
  data: string;
}

export class EventStreamParser {
  private pending = "";
  private name = "";
  private data: string[] = [];
  /** A chunk may end between the two characters of a CR LF pair. */
  private skipLineFeed = false;

  /** Takes the next piece of the stream and returns the events it completes, in order. */
  feed(text: string): StreamEvent[] {
    const events: StreamEvent[] = [];
    let start = 0;
    if (this.skipLineFeed && text.startsWith("\n")) start = 1;
    this.skipLineFeed = false;
    for (let at = start; at < text.length; at++) {
      const character = text[at];
      if (character !== "\n" && character !== "\r") continue;
      const line = this.pending + text.slice(start, at);
      this.pending = "";
      if (character === "\r") {
        if (at + 1 === text.length) this.skipLineFeed = true;
        else if (text[at + 1] === "\n") at++;
      }
      start = at + 1;
      const event = this.line(line);
      if (event !== undefined) events.push(event);
    }
    this.pending += text.slice(start);
    return events;
  }

  private line(line: string): StreamEvent | undefined {
    if (line === "") {
      if (this.data.length === 0) {
        this.name = "";
        return undefined;
      }
      const event = { name: this.name === "" ? "message" : this.name, data: this.data.join("\n") };
      this.name = "";
      this.data = [];
      return event;
    }
    if (line.startsWith(":")) return undefined;
    const colon = line.indexOf(":");
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? "" : line.slice(colon + 1);
    if (value.startsWith(" ")) value = value.slice(1);
    if (field === "event") this.name = value;
    else if (field === "data") this.data.push(value);
    return undefined;
  }
}
