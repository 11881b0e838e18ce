import { describe, expect, it } from "vitest";
import { EventStreamParser, type StreamEvent } from "./sse.js";

describe("EventStreamParser", () => {
  it.each<[string, string[], StreamEvent[]]>([
    // whole events
    ["one event", ['event: status\ndata: {"a":1}\n\n'], [{ name: "status", data: '{"a":1}' }]],
    [
      "two events in one chunk",
      ["event: a\ndata: 1\n\nevent: b\ndata: 2\n\n"],
      [
        { name: "a", data: "1" },
        { name: "b", data: "2" },
      ],
    ],
    ["an event without a name is a message", ["data: x\n\n"], [{ name: "message", data: "x" }]],
    [
      "data lines join with line feeds",
      ["data: one\ndata: two\n\n"],
      [{ name: "message", data: "one\ntwo" }],
    ],
    ["no space after the colon", ["event:presets\ndata:{}\n\n"], [{ name: "presets", data: "{}" }]],
    // what is passed over
    ["a keep-alive comment", [": keep-alive\n\n"], []],
    [
      "a name without data dispatches nothing and is forgotten",
      ["event: a\n\ndata: 1\n\n"],
      [{ name: "message", data: "1" }],
    ],
    ["other fields", ["id: 7\nretry: 10\nevent: a\ndata: 1\n\n"], [{ name: "a", data: "1" }]],
    ["an unfinished event waits", ["event: a\ndata: 1\n"], []],
    // chunk boundaries
    ["split inside a field", ["event: sta", "tus\ndata: {}", "\n\n"], [{ name: "status", data: "{}" }]],
    ["CR LF line ends", ["event: a\r\ndata: 1\r\n\r\n"], [{ name: "a", data: "1" }]],
    ["CR LF split between chunks", ["event: a\r", "\ndata: 1\r", "\n\r", "\n"], [{ name: "a", data: "1" }]],
    ["bare CR line ends", ["event: a\rdata: 1\r\r"], [{ name: "a", data: "1" }]],
    // text
    [
      "unicode data",
      ['data: {"name":"Zwei Bilder – ü"}\n\n'],
      [{ name: "message", data: '{"name":"Zwei Bilder – ü"}' }],
    ],
  ])("%s", (_name, chunks, expected) => {
    const parser = new EventStreamParser();
    expect(chunks.flatMap((chunk) => parser.feed(chunk))).toEqual(expected);
  });
});
