// The Companion connection: follows one daemon through its event stream and keeps Companion's
// actions, feedbacks, variables and ready-made buttons in step with it.

import { InstanceBase, InstanceStatus, type SomeCompanionConfigField } from "@companion-module/base";
import { actionDefinitions } from "./actions.js";
import {
  configFields,
  endpointFromConfig,
  type Endpoint,
  type ModuleConfig,
  type ModuleSecrets,
} from "./config.js";
import type { Connection } from "./controls.js";
import { listPresets } from "./daemon.js";
import { feedbackDefinitions } from "./feedbacks.js";
import { EventFollower, type LinkState } from "./follower.js";
import { DaemonModel } from "./model.js";
import { presetDefinitions } from "./presets.js";
import { variableDefinitions, variableValues } from "./variables.js";

export class IsoquadInstance extends InstanceBase<ModuleConfig, ModuleSecrets> implements Connection {
  readonly model = new DaemonModel();
  private currentEndpoint: Endpoint | Error = new Error("the connection has not been set up yet");
  private follower: EventFollower | undefined;
  private currentLink: LinkState = { kind: "connecting" };
  /** Counts preset-list reads, so that an answer overtaken by a later read is dropped. */
  private presetRead = 0;

  async init(config: ModuleConfig, _isFirstInit: boolean, secrets: ModuleSecrets): Promise<void> {
    this.setVariableDefinitions(variableDefinitions());
    this.connect(config, secrets);
  }

  async configUpdated(config: ModuleConfig, secrets: ModuleSecrets): Promise<void> {
    this.connect(config, secrets);
  }

  async destroy(): Promise<void> {
    this.follower?.stop();
    this.follower = undefined;
  }

  getConfigFields(): SomeCompanionConfigField[] {
    return configFields();
  }

  endpoint(): Endpoint | Error {
    return this.currentEndpoint;
  }

  link(): LinkState {
    return this.currentLink;
  }

  private connect(config: ModuleConfig, secrets: ModuleSecrets | undefined): void {
    this.follower?.stop();
    this.follower = undefined;
    this.presetRead++;
    this.model.startStream();
    this.model.setPresets([]);
    this.defineFromPresets();
    const result = endpointFromConfig(config, secrets);
    if (!result.ok) {
      this.currentEndpoint = new Error(`the connection's settings are not usable: ${result.error}`);
      this.updateStatus(InstanceStatus.BadConfig, result.error);
      return;
    }
    this.currentEndpoint = result.endpoint;
    const follower = new EventFollower(result.endpoint, {
      opened: () => this.model.startStream(),
      event: (name, data) => this.onEvent(name, data),
      state: (state) => this.onLink(state),
    });
    this.follower = follower;
    follower.start();
  }

  private onLink(state: LinkState): void {
    const wasOk = this.currentLink.kind === "ok";
    this.currentLink = state;
    if (wasOk && state.kind !== "ok") {
      // What was on air and under way is no longer known; the next stream tells it again.
      this.model.startStream();
      this.checkFeedbacks("preset_live", "recall_running");
    }
    if (state.kind === "connecting") this.log("info", `following the daemon at ${this.endpointText()}`);
    else if (state.kind === "ok")
      this.log("info", `following the daemon at ${this.endpointText()}: connected`);
    else this.log("warn", state.message);
    this.showStatus();
    this.setVariableValues(variableValues(this));
    this.checkFeedbacks("connected");
  }

  private endpointText(): string {
    return this.currentEndpoint instanceof Error ? "" : this.currentEndpoint.baseUrl;
  }

  private showStatus(): void {
    const state = this.currentLink;
    switch (state.kind) {
      case "connecting":
        this.updateStatus(InstanceStatus.Connecting);
        break;
      case "ok": {
        const switcher = this.model.switcherStatus;
        if (switcher === undefined || switcher.connection === "connected") {
          this.updateStatus(InstanceStatus.Ok);
        } else {
          const why = switcher.lastError === undefined ? "" : `: ${switcher.lastError}`;
          this.updateStatus(InstanceStatus.Ok, `the daemon's switcher is ${switcher.connection}${why}`);
        }
        break;
      }
      case "bad key":
        this.updateStatus(InstanceStatus.AuthenticationFailure, state.message);
        break;
      case "unreachable":
        this.updateStatus(InstanceStatus.ConnectionFailure, state.message);
        break;
    }
  }

  private onEvent(name: string, data: string): void {
    let parsed: unknown;
    try {
      parsed = JSON.parse(data);
    } catch {
      this.log("warn", `the daemon's "${name}" event is not JSON: ${data.slice(0, 200)}`);
      return;
    }
    const applied = this.model.apply(name, parsed);
    if (!applied.ok) {
      this.log("warn", `the daemon's "${name}" event is not understood: ${applied.error}`);
      return;
    }
    const change = applied.change;
    if (change.presets) void this.readPresets();
    if (change.live) this.checkFeedbacks("preset_live");
    if (change.recall) this.checkFeedbacks("recall_running");
    if (change.status) {
      this.showStatus();
      this.checkFeedbacks("connected");
    }
    if (change.live || change.status) this.setVariableValues(variableValues(this));
  }

  private async readPresets(): Promise<void> {
    const endpoint = this.currentEndpoint;
    if (endpoint instanceof Error) return;
    const read = ++this.presetRead;
    try {
      const presets = await listPresets(endpoint);
      if (read !== this.presetRead) return;
      this.model.setPresets(presets);
      this.defineFromPresets();
    } catch (error) {
      if (read === this.presetRead) this.log("warn", (error as Error).message);
    }
  }

  /** The dropdowns, the pictures and the ready-made buttons all follow the preset list. */
  private defineFromPresets(): void {
    this.setActionDefinitions(actionDefinitions(this));
    this.setFeedbackDefinitions(feedbackDefinitions(this));
    this.setPresetDefinitions(presetDefinitions(this));
    this.checkFeedbacks("preset_picture", "preset_live");
  }
}
