import { combineRgb, type CompanionFeedbackDefinitions } from "@companion-module/base";
import { ANY_SUPER_SOURCE_CHOICES, presetChoices, superSourceOption, type Connection } from "./controls.js";
import { drawLayout } from "./picture.js";
import { encodePng } from "./png.js";

/** The page marks the preset on air in red; a lit button does the same. */
export const LIVE_STYLE = { bgcolor: combineRgb(0xc6, 0x28, 0x28), color: combineRgb(255, 255, 255) };
const RECALL_STYLE = { bgcolor: combineRgb(0xd9, 0x8f, 0x3d), color: combineRgb(0, 0, 0) };
const CONNECTED_STYLE = { bgcolor: combineRgb(0x2e, 0x7d, 0x32), color: combineRgb(255, 255, 255) };

/** Buttons are 72 px square unless Companion says otherwise. */
const DEFAULT_BUTTON_SIZE = 72;

/**
 * Companion asks for a picture in the button's own units (72 × 58 under the top bar) but draws
 * the button on a canvas four times as large (288 px a side) for its pages and surfaces, and
 * shrinks a `png64` larger than the button's area to fit it. So the picture is drawn with this
 * many pixels per unit, and every pixel of it reaches the drawn button.
 */
export const DRAW_SCALE = 4;

/** A preset's layout as a `png64` picture for a button area of that size in Companion's units. */
export function layoutPng64(
  connection: Connection,
  presetId: string,
  width: number,
  height: number,
): string | undefined {
  const preset = connection.model.preset(presetId);
  if (preset === undefined) return undefined;
  return encodePng(drawLayout(preset, width * DRAW_SCALE, height * DRAW_SCALE)).toString("base64");
}

export function feedbackDefinitions(connection: Connection): CompanionFeedbackDefinitions {
  const choices = presetChoices(connection);
  const presetField = {
    type: "dropdown" as const,
    id: "preset",
    label: "Preset",
    default: choices[0]?.id ?? "",
    choices,
  };
  return {
    preset_live: {
      type: "boolean",
      name: "Preset on air",
      description: "The preset's layout is what the switcher shows on the SuperSource",
      defaultStyle: LIVE_STYLE,
      options: [
        presetField,
        {
          type: "dropdown",
          id: "superSource",
          label: "On",
          default: "any",
          choices: ANY_SUPER_SOURCE_CHOICES,
        },
      ],
      callback: (feedback) =>
        connection.model.isLive(
          String(feedback.options.preset ?? ""),
          superSourceOption(feedback.options.superSource),
        ),
    },
    recall_running: {
      type: "boolean",
      name: "Recall in progress",
      description: "A recall is animating the SuperSource",
      defaultStyle: RECALL_STYLE,
      options: [
        {
          type: "dropdown",
          id: "superSource",
          label: "On",
          default: "any",
          choices: ANY_SUPER_SOURCE_CHOICES,
        },
      ],
      callback: (feedback) => connection.model.isRecalling(superSourceOption(feedback.options.superSource)),
    },
    connected: {
      type: "boolean",
      name: "Connected",
      description: "The daemon is followed, and (when chosen) its switcher is connected",
      defaultStyle: CONNECTED_STYLE,
      options: [
        {
          type: "dropdown",
          id: "to",
          label: "Connected to",
          default: "switcher",
          choices: [
            { id: "switcher", label: "The switcher, through the daemon" },
            { id: "daemon", label: "The daemon" },
          ],
        },
      ],
      callback: (feedback) =>
        connection.link().kind === "ok" &&
        (feedback.options.to === "daemon" || connection.model.switcherConnected),
    },
    preset_picture: {
      type: "advanced",
      name: "Preset picture",
      description:
        "The preset's layout: its four boxes in their colours on the switcher's 16:9 frame, with their borders and the art",
      options: [presetField],
      callback: (feedback) => {
        const width = feedback.image?.width ?? DEFAULT_BUTTON_SIZE;
        const height = feedback.image?.height ?? DEFAULT_BUTTON_SIZE;
        const png64 = layoutPng64(connection, String(feedback.options.preset ?? ""), width, height);
        return png64 === undefined ? {} : { png64, pngalignment: "center:center" };
      },
    },
  };
}
