// A stand-in for the desktop shell's message handler in Vitest: it records every call and
// answers from the test's table, so page logic that uses the bridge runs without a window.
// Tests only; the page never imports it.
import { vi } from "vitest";
import { EVENT_DISPATCHER_NAME } from "./bridge";

export interface PostedCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** Answers one command: a value (or a promise of one) resolves the call, a thrown text rejects it. */
export type ShellAnswer = (args: Record<string, unknown>) => unknown;

export class StubShell {
  readonly posted: PostedCall[] = [];
  private nextListener = 1;
  readonly answers: Record<string, ShellAnswer> = {
    "event.listen": () => this.nextListener++,
    "event.unlisten": () => null,
  };

  /** Puts the handler where the page looks for the shell; undone by `vi.unstubAllGlobals`. */
  install(): this {
    const postMessage = async (message: PostedCall): Promise<unknown> => {
      this.posted.push(message);
      const answer = this.answers[message.cmd];
      if (!answer) throw `${message.cmd} is not answered by this test`;
      return answer(message.args);
    };
    vi.stubGlobal("webkit", { messageHandlers: { isoquad: { postMessage } } });
    return this;
  }

  /** The names of the calls so far, bridge housekeeping (listening) left out. */
  commands(): string[] {
    return this.posted.map((call) => call.cmd).filter((cmd) => !cmd.startsWith("event."));
  }

  calls(cmd: string): Record<string, unknown>[] {
    return this.posted.filter((call) => call.cmd === cmd).map((call) => call.args);
  }

  /** Sends an event to the page as the shell does. */
  emit(event: string, payload: unknown = null): void {
    const dispatcher = (globalThis as Record<string, unknown>)[EVENT_DISPATCHER_NAME];
    if (typeof dispatcher !== "function") throw new Error("the page has not listened to any event yet");
    (dispatcher as (event: string, payload: unknown) => void)(event, payload);
  }
}
