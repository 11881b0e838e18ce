// The smallest stand-in for Companion that the module base allows: it starts the packaged
// module as Companion does (Node.js under its permission model, allowed to read the module's
// own folder and nothing else, run in that folder with an IPC channel and the manifest,
// connection id and token in its environment), answers its registration, and speaks the host's
// side of the base's own IPC protocol through the base's IpcWrapper. It records what the module
// tells Companion (status, definitions, variables, feedback values) and waits on it.

import { spawn, type ChildProcess } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import type {
  HostToModuleEventsV0,
  ModuleToHostEventsV0,
  SetActionDefinitionsMessage,
  SetFeedbackDefinitionsMessage,
  SetPresetDefinitionsMessage,
} from "@companion-module/base/dist/host-api/api.js";
import { IpcWrapper } from "@companion-module/base/dist/host-api/ipc-wrapper.js";
import type { ModuleToHostEventsInit } from "@companion-module/base/dist/host-api/versions.js";
import type { ModuleConfig, ModuleSecrets } from "../src/config.js";

type Inbound = ModuleToHostEventsV0 & ModuleToHostEventsInit;
type ActionDefinition = SetActionDefinitionsMessage["actions"][number];
type FeedbackDefinition = SetFeedbackDefinitionsMessage["feedbacks"][number];
type PresetDefinition = SetPresetDefinitionsMessage["presets"][number];

export interface StatusReport {
  status: string;
  message: string | null;
}

const WAIT_MS = 15_000;
const CONTROL_ID = "bank:1-1";

export function packageDir(): string {
  const dir = process.env.ISOQUAD_COMPANION_PKG;
  if (dir === undefined || dir === "") {
    throw new Error("ISOQUAD_COMPANION_PKG is not set: point it at the built module's pkg folder");
  }
  return dir;
}

export class CompanionHost {
  readonly statuses: StatusReport[] = [];
  readonly logs: string[] = [];
  actions: ActionDefinition[] = [];
  feedbacks: FeedbackDefinition[] = [];
  presets: PresetDefinition[] = [];
  readonly variables = new Map<string, unknown>();
  readonly feedbackValues = new Map<string, unknown>();
  /** Every value each feedback took, in order. */
  readonly feedbackHistory = new Map<string, unknown[]>();
  private output = "";
  private readonly waiters = new Set<() => void>();
  private readonly ipc: IpcWrapper<HostToModuleEventsV0, Inbound>;
  private nextInstance = 1;
  private registered!: () => void;
  private readonly registration = new Promise<void>((resolve) => (this.registered = resolve));

  private constructor(private readonly child: ChildProcess) {
    const changed = <T>(apply: (message: T) => void) => {
      return async (message: T): Promise<never> => {
        apply(message);
        this.changed();
        return undefined as never;
      };
    };
    this.ipc = new IpcWrapper<HostToModuleEventsV0, Inbound>(
      {
        register: async () => {
          this.registered();
        },
        "log-message": changed((message) => this.logs.push(`${message.level}: ${message.message}`)),
        "set-status": changed((message) =>
          this.statuses.push({ status: message.status, message: message.message }),
        ),
        setActionDefinitions: changed((message) => (this.actions = message.actions)),
        setFeedbackDefinitions: changed((message) => (this.feedbacks = message.feedbacks)),
        setPresetDefinitions: changed((message) => (this.presets = message.presets)),
        setVariableDefinitions: changed((message) => {
          for (const entry of message.newValues ?? []) this.variables.set(entry.id, entry.value);
        }),
        setVariableValues: changed((message) => {
          for (const entry of message.newValues) this.variables.set(entry.id, entry.value);
        }),
        updateFeedbackValues: changed((message) => {
          for (const entry of message.values) {
            this.feedbackValues.set(entry.id, entry.value);
            this.feedbackHistory.set(entry.id, [...(this.feedbackHistory.get(entry.id) ?? []), entry.value]);
          }
        }),
        saveConfig: changed(() => undefined),
        "send-osc": changed(() => undefined),
        parseVariablesInString: async (message) => ({ text: message.text, variableIds: [] }),
        upgradedItems: async () => undefined,
        recordAction: changed(() => undefined),
        setCustomVariable: changed(() => undefined),
        sharedUdpSocketJoin: async () => "",
        sharedUdpSocketLeave: async () => undefined,
        sharedUdpSocketSend: async () => undefined,
      },
      (message) => child.send(message),
      WAIT_MS,
    );
    child.on("message", (message) =>
      this.ipc.receivedMessage(message as Parameters<IpcWrapper<never, never>["receivedMessage"]>[0]),
    );
    child.stdout?.on("data", (chunk: Buffer) => (this.output += chunk.toString()));
    child.stderr?.on("data", (chunk: Buffer) => (this.output += chunk.toString()));
    child.on("exit", () => this.changed());
  }

  /**
   * Starts the module in `dir` (the packaged one unless told) and initialises it with these
   * settings, as a connection Companion already had.
   */
  static async start(
    config: ModuleConfig,
    secrets: ModuleSecrets = {},
    dir: string = packageDir(),
  ): Promise<CompanionHost> {
    const manifest = JSON.parse(readFileSync(path.join(dir, "companion", "manifest.json"), "utf8")) as {
      runtime: { entrypoint: string };
    };
    const entrypoint = path.resolve(dir, "companion", manifest.runtime.entrypoint);
    // Nothing of this process's environment either: what Node.js is given beyond this (its
    // options above all) would not be there under Companion.
    const child = spawn(process.execPath, ["--permission", `--allow-fs-read=${dir}`, entrypoint], {
      cwd: dir,
      env: {
        MODULE_MANIFEST: "companion/manifest.json",
        CONNECTION_ID: "isoquad-test",
        VERIFICATION_TOKEN: "test-token",
      },
      stdio: ["ignore", "pipe", "pipe", "ipc"],
    });
    const host = new CompanionHost(child);
    await host.withTimeout(host.registration, "the module to register");
    await host.ipc.sendWithCb("init", {
      label: "isoquad",
      isFirstInit: false,
      config,
      secrets,
      lastUpgradeIndex: -1,
      feedbacks: {},
      actions: {},
    });
    return host;
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const exited = new Promise<void>((resolve) => this.child.once("exit", () => resolve()));
    await this.ipc.sendWithCb("destroy", {}).catch(() => undefined);
    this.child.kill("SIGTERM");
    await exited;
  }

  async updateConfig(config: ModuleConfig, secrets: ModuleSecrets = {}): Promise<void> {
    await this.ipc.sendWithCb("updateConfigAndLabel", { label: "isoquad", config, secrets });
  }

  /** Places a feedback on a button; its values arrive in `feedbackValues` under the returned id. */
  addFeedback(
    feedbackId: string,
    options: Record<string, unknown>,
    image?: { width: number; height: number },
  ): string {
    const id = `feedback-${this.nextInstance++}`;
    this.ipc.sendWithCb("updateFeedbacks", {
      feedbacks: {
        [id]: {
          id,
          controlId: CONTROL_ID,
          feedbackId,
          options: options as never,
          isInverted: false,
          disabled: false,
          upgradeIndex: null,
          ...(image === undefined ? {} : { image }),
        },
      },
    });
    return id;
  }

  /** Runs an action as a button press would; rejects with the module's error when it fails. */
  async runAction(actionId: string, options: Record<string, unknown>): Promise<void> {
    await this.ipc.sendWithCb("executeAction", {
      action: {
        id: `action-${this.nextInstance++}`,
        controlId: CONTROL_ID,
        actionId,
        options: options as never,
        disabled: false,
        upgradeIndex: null,
      },
      surfaceId: undefined,
    });
  }

  get lastStatus(): StatusReport | undefined {
    return this.statuses.at(-1);
  }

  /** Resolves once `check` holds, looking again after every message from the module. */
  async waitFor(what: string, check: () => boolean, timeoutMs = WAIT_MS): Promise<void> {
    if (check()) return;
    let done!: () => void;
    const reached = new Promise<void>((resolve) => (done = resolve));
    const waiter = () => {
      if (check()) done();
    };
    this.waiters.add(waiter);
    try {
      await this.withTimeout(reached, what, timeoutMs);
    } finally {
      this.waiters.delete(waiter);
    }
  }

  private changed(): void {
    for (const waiter of [...this.waiters]) waiter();
  }

  private async withTimeout(promise: Promise<void>, what: string, timeoutMs = WAIT_MS): Promise<void> {
    let timer: NodeJS.Timeout | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        const statuses = this.statuses.map((entry) => `${entry.status} ${entry.message ?? ""}`).join("; ");
        reject(
          new Error(
            `waited ${timeoutMs} ms for ${what}\nstatuses: ${statuses}\nlogs:\n${this.logs.join("\n")}\noutput:\n${this.output}`,
          ),
        );
      }, timeoutMs);
    });
    try {
      await Promise.race([promise, timeout]);
    } finally {
      clearTimeout(timer);
    }
  }
}
