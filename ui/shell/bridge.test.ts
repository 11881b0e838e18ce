import { afterEach, describe, expect, it, vi } from "vitest";
import { dispatchEvent, errorText, EVENT_DISPATCHER_NAME, invoke, isInsideShell, listen } from "./bridge";

type Posted = { cmd: string; args: Record<string, unknown> };

/** A stand-in for the web view's message handler: answers from a table of commands. */
function installShell(answer: (message: Posted) => Promise<unknown>) {
  const posted: Posted[] = [];
  const postMessage = (message: Posted) => {
    posted.push(message);
    return answer(message);
  };
  vi.stubGlobal("webkit", { messageHandlers: { isoquad: { postMessage } } });
  return posted;
}

function shellEvents(): (event: string, payload: unknown) => void {
  return (globalThis as unknown as Record<string, (event: string, payload: unknown) => void>)[
    EVENT_DISPATCHER_NAME
  ]!;
}

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("isInsideShell", () => {
  it.each([
    ["no webkit object", {}, false],
    ["webkit without handlers", { webkit: {} }, false],
    ["another handler only", { webkit: { messageHandlers: { other: {} } } }, false],
    ["the isoquad handler", { webkit: { messageHandlers: { isoquad: { postMessage() {} } } } }, true],
  ])("%s", (_name, scope, expected) => {
    expect(isInsideShell(scope as never)).toBe(expected);
  });
});

describe("invoke", () => {
  it("posts {cmd, args} and resolves with the answer", async () => {
    const posted = installShell(async () => "1.0.5");
    await expect(invoke("get_app_version")).resolves.toBe("1.0.5");
    await expect(invoke("record_recent_file", { path: "/a b/ü.isoquad" })).resolves.toBe("1.0.5");
    expect(posted).toEqual([
      { cmd: "get_app_version", args: {} },
      { cmd: "record_recent_file", args: { path: "/a b/ü.isoquad" } },
    ]);
  });

  it.each([
    ["an Error (WebKit's rejection)", new Error("permission denied: /etc/passwd")],
    ["a plain string", "permission denied: /etc/passwd"],
  ])("rejects with the error string when the shell answers %s", async (_name, reason) => {
    installShell(() => Promise.reject(reason));
    await expect(invoke("fs.read_text_file", { path: "/etc/passwd" })).rejects.toBe(
      "permission denied: /etc/passwd",
    );
  });

  it("rejects outside the shell without throwing synchronously", async () => {
    const call = invoke("get_app_version");
    await expect(call).rejects.toBe("not inside the Isoquad shell");
  });
});

describe("errorText", () => {
  it.each([
    ["text", "text"],
    [new Error("boom"), "boom"],
    [42, "42"],
  ])("%s gives %s", (reason, expected) => {
    expect(errorText(reason)).toBe(expected);
  });
});

describe("listen", () => {
  it("registers through the shell and delivers events to every listener, asynchronously", async () => {
    let nextId = 1;
    const posted = installShell(async (message) => (message.cmd === "event.listen" ? nextId++ : null));
    const first: unknown[] = [];
    const second: unknown[] = [];
    const handler = (payload: unknown) => first.push(payload);
    await listen("native-menu-open-recent", handler);
    const unlistenSecond = await listen("native-menu-open-recent", (payload) => second.push(payload));
    await listen("native-menu-save-show", handler);

    shellEvents()("native-menu-open-recent", "/shows/a.isoquad");
    expect(first).toEqual([]);
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(first).toEqual(["/shows/a.isoquad"]);
    expect(second).toEqual(["/shows/a.isoquad"]);

    await unlistenSecond();
    await unlistenSecond();
    shellEvents()("native-menu-open-recent", "/shows/b.isoquad");
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(second).toEqual(["/shows/a.isoquad"]);
    expect(first).toEqual(["/shows/a.isoquad", "/shows/b.isoquad"]);
    expect(posted.filter((message) => message.cmd === "event.unlisten")).toEqual([
      { cmd: "event.unlisten", args: { id: 2 } },
    ]);
  });

  it("keeps two registrations of one handler apart", async () => {
    let nextId = 1;
    installShell(async (message) => (message.cmd === "event.listen" ? nextId++ : null));
    const seen: unknown[] = [];
    const handler = (payload: unknown) => seen.push(payload);
    const unlistenFirst = await listen("native-close-requested", handler);
    await listen("native-close-requested", handler);
    await unlistenFirst();
    shellEvents()("native-close-requested", null);
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(seen).toEqual([null]);
  });

  it("fails when the shell refuses the registration", async () => {
    installShell(() => Promise.reject(new Error("event.listen refused")));
    await expect(listen("native-quit-requested", () => {})).rejects.toBe("event.listen refused");
  });
});

describe("dispatchEvent", () => {
  it("a handler that throws does not keep the others from their event", async () => {
    vi.useFakeTimers();
    const seen: string[] = [];
    const table = new Map([
      [
        "e",
        new Set([
          () => {
            throw new Error("listener fault");
          },
          (payload: unknown) => {
            seen.push(String(payload));
          },
        ]),
      ],
    ]);
    dispatchEvent(table, "e", "x");
    dispatchEvent(table, "unknown", "y");
    expect(() => vi.runAllTimers()).toThrow("listener fault");
    vi.runAllTimers();
    expect(seen).toEqual(["x"]);
  });
});
