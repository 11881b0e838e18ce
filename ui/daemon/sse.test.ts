import { describe, expect, it } from "vitest";
import { EventStreamParser } from "./sse";

/** Every event the parser reads from `pieces`, pushed one after the other. */
function read(pieces: string[]) {
  const parser = new EventStreamParser();
  return pieces.flatMap((piece) => parser.push(piece));
}

const STREAM =
  'event: status\ndata: {"connection":"connected"}\n\n: keep-alive\n\nevent: presets\ndata: {"revision":3}\n\n';

describe("EventStreamParser", () => {
  it.each([
    // whole, and cut at every place a network can cut it
    ["in one piece", [STREAM]],
    ["line by line", STREAM.split(/(?<=\n)/)],
    ["character by character", [...STREAM]],
    ["inside a field name and a value", [STREAM.slice(0, 3), STREAM.slice(3, 24), STREAM.slice(24)]],
  ])("reads the daemon's events %s, skipping comments", (_, pieces) => {
    expect(read(pieces)).toEqual([
      { name: "status", data: '{"connection":"connected"}' },
      { name: "presets", data: '{"revision":3}' },
    ]);
  });

  it.each([
    // line endings of every kind, a CR LF cut between two pieces included
    ["CR LF", ["event: a\r\ndata: 1\r\n\r\n"], [{ name: "a", data: "1" }]],
    ["CR", ["event: a\rdata: 1\r\r"], [{ name: "a", data: "1" }]],
    ["CR LF cut in two", ["event: a\r", "\ndata: 1\r", "\n\r", "\n"], [{ name: "a", data: "1" }]],
    // the fields
    ["several data lines", ["data: a\ndata:b\ndata\n\n"], [{ name: "message", data: "a\nb\n" }]],
    ["no space after the colon, and only one taken", ["event:a\ndata:  x\n\n"], [{ name: "a", data: " x" }]],
    ["an event without data", ["event: a\n\nevent: b\ndata: 2\n\n"], [{ name: "b", data: "2" }]],
    ["unknown fields and ids", ["id: 7\nretry: 10\nfoo: bar\ndata: 1\n\n"], [{ name: "message", data: "1" }]],
    ["an unfinished event", ["event: a\ndata: 1\n"], []],
  ])("%s", (_, pieces, events) => {
    expect(read(pieces)).toEqual(events);
  });
});
