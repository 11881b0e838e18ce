import type {
  CompanionActionContext,
  CompanionActionDefinitions,
  CompanionInputFieldTextInput,
} from "@companion-module/base";
import { presetChoices, SUPER_SOURCE_CHOICES, superSourceOption, type Connection } from "./controls.js";
import {
  parseDuration,
  recallNeighbour,
  recallPreset,
  recallPresetByName,
  type Neighbour,
} from "./daemon.js";
import type { Endpoint } from "./config.js";

const DURATION_FIELD: CompanionInputFieldTextInput = {
  type: "textinput",
  id: "duration",
  label: "Duration in ms (empty: the preset's own)",
  default: "",
  useVariables: true,
};

function endpointOf(connection: Connection): Endpoint {
  const endpoint = connection.endpoint();
  if (endpoint instanceof Error) throw endpoint;
  return endpoint;
}

/** A text option with its variables replaced (Companion may have done it already). */
async function text(value: unknown, context: CompanionActionContext): Promise<string> {
  const raw = typeof value === "string" ? value : value === undefined ? "" : String(value);
  return context.parseVariablesInString(raw);
}

async function duration(value: unknown, context: CompanionActionContext): Promise<number | undefined> {
  const parsed = parseDuration(await text(value, context));
  if (!parsed.ok) throw new Error(parsed.error);
  return parsed.durationMs;
}

function neighbourAction(connection: Connection, neighbour: Neighbour, name: string) {
  return {
    name,
    description: "In the preset list's order, from the preset on air on that SuperSource (wrapping around)",
    options: [
      {
        type: "dropdown" as const,
        id: "superSource",
        label: "SuperSource",
        default: 0,
        choices: SUPER_SOURCE_CHOICES,
      },
      DURATION_FIELD,
    ],
    callback: async (action: { options: Record<string, unknown> }, context: CompanionActionContext) => {
      const superSource = superSourceOption(action.options.superSource);
      const id = superSource === "any" ? 0 : superSource;
      await recallNeighbour(
        endpointOf(connection),
        id,
        neighbour,
        await duration(action.options.duration, context),
      );
    },
  };
}

export function actionDefinitions(connection: Connection): CompanionActionDefinitions {
  const choices = presetChoices(connection);
  return {
    recall_preset: {
      name: "Recall preset",
      description: "Animates the preset's SuperSource to it, with its stored motion",
      options: [
        {
          type: "dropdown",
          id: "preset",
          label: "Preset",
          default: choices[0]?.id ?? "",
          choices,
        },
        DURATION_FIELD,
      ],
      callback: async (action, context) => {
        const id = String(action.options.preset ?? "");
        const name = connection.model.preset(id)?.name ?? id;
        await recallPreset(
          endpointOf(connection),
          id,
          name,
          await duration(action.options.duration, context),
        );
      },
    },
    recall_preset_by_name: {
      name: "Recall preset by name",
      description: "The name is matched exactly, after white space is trimmed from both ends",
      options: [
        { type: "textinput", id: "name", label: "Preset name", default: "", useVariables: true },
        DURATION_FIELD,
      ],
      callback: async (action, context) => {
        const name = (await text(action.options.name, context)).trim();
        if (name === "") throw new Error("recalling a preset by name failed: no name was given");
        await recallPresetByName(
          endpointOf(connection),
          name,
          await duration(action.options.duration, context),
        );
      },
    },
    recall_next: neighbourAction(connection, "next", "Recall next preset"),
    recall_previous: neighbourAction(connection, "previous", "Recall previous preset"),
  };
}
