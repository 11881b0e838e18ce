import { combineRgb, type CompanionPresetDefinitions } from "@companion-module/base";
import type { Connection } from "./controls.js";
import { LIVE_STYLE, layoutPng64 } from "./feedbacks.js";

/**
 * The picture a ready-made button shows in the presets list, before its feedback draws it: the
 * area below the top bar, which buttons show unless the user hides it.
 */
const PRESET_PICTURE_WIDTH = 72;
const PRESET_PICTURE_HEIGHT = 58;

/** One ready-made button per stored preset, in library order: its picture, its name, lit while on air. */
export function presetDefinitions(connection: Connection): CompanionPresetDefinitions {
  const presets: CompanionPresetDefinitions = {};
  for (const preset of connection.model.presets) {
    presets[`preset_${preset.id}`] = {
      type: "button",
      category: "Presets",
      name: preset.name,
      style: {
        text: preset.name,
        size: "auto",
        alignment: "center:bottom",
        color: combineRgb(255, 255, 255),
        bgcolor: combineRgb(0, 0, 0),
        png64: layoutPng64(connection, preset.id, PRESET_PICTURE_WIDTH, PRESET_PICTURE_HEIGHT),
        pngalignment: "center:center",
      },
      steps: [
        {
          down: [{ actionId: "recall_preset", options: { preset: preset.id, duration: "" } }],
          up: [],
        },
      ],
      feedbacks: [
        { feedbackId: "preset_picture", options: { preset: preset.id } },
        { feedbackId: "preset_live", options: { preset: preset.id, superSource: "any" }, style: LIVE_STYLE },
      ],
    };
  }
  return presets;
}
