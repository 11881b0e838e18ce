import type { CompanionVariableDefinition, CompanionVariableValues } from "@companion-module/base";
import type { Connection } from "./controls.js";

const SUPER_SOURCE_IDS = [0, 1];

export function variableDefinitions(): CompanionVariableDefinition[] {
  return [
    ...SUPER_SOURCE_IDS.map((id) => ({
      variableId: `live_preset_${id + 1}`,
      name: `Preset on air on SuperSource ${id + 1}`,
    })),
    { variableId: "switcher", name: "Switcher" },
    { variableId: "connection", name: "Connection (ok, connecting, bad key, unreachable)" },
  ];
}

export function variableValues(connection: Connection): CompanionVariableValues {
  const values: CompanionVariableValues = {
    switcher: connection.model.switcherName,
    connection: connection.link().kind,
  };
  for (const id of SUPER_SOURCE_IDS) values[`live_preset_${id + 1}`] = connection.model.liveNames(id);
  return values;
}
