// What the actions, feedbacks and presets need of the running connection, so that each of them
// is built from values and can be read without the instance around it.

import type { DropdownChoice } from "@companion-module/base";
import type { Endpoint } from "./config.js";
import type { LinkState } from "./follower.js";
import type { DaemonModel, SuperSourceChoice } from "./model.js";

export interface Connection {
  readonly model: DaemonModel;
  /** The daemon's address, or an Error naming what is wrong with the settings. */
  endpoint(): Endpoint | Error;
  link(): LinkState;
}

/** The SuperSources a switcher can have; the window numbers them from 1. */
export const SUPER_SOURCE_CHOICES: DropdownChoice[] = [
  { id: 0, label: "SuperSource 1" },
  { id: 1, label: "SuperSource 2" },
];

export const ANY_SUPER_SOURCE_CHOICES: DropdownChoice[] = [
  { id: "any", label: "Any SuperSource" },
  ...SUPER_SOURCE_CHOICES,
];

export function presetChoices(connection: Connection): DropdownChoice[] {
  return connection.model.presets.map((preset) => ({ id: preset.id, label: preset.name }));
}

/** A dropdown's SuperSource, read back from a stored option whatever form it was kept in. */
export function superSourceOption(value: unknown): SuperSourceChoice {
  if (value === "any") return "any";
  const id = Number(value);
  return Number.isInteger(id) && id >= 0 ? id : "any";
}
