// The daemon's records as this module uses them, read from JSON at the edge: each reader
// returns the typed record, or an error naming what is wrong, and nothing inside the module
// looks at raw JSON.

/** A box's own border, on switchers with one per box; widths are the wire's 0–65535. */
export interface BoxBorder {
  enabled: boolean;
  outerWidthVertical: number;
  outerWidthHorizontal: number;
  innerWidthLeft: number;
  innerWidthRight: number;
  innerWidthTop: number;
  innerWidthBottom: number;
  hue: number;
  saturation: number;
  luma: number;
}

export interface BoxRecord {
  id: number;
  enabled: boolean;
  source: number;
  x: number;
  y: number;
  size: number;
  cropTop: number;
  cropRight: number;
  cropBottom: number;
  cropLeft: number;
  border?: BoxBorder;
}

/** The one border a SuperSource draws round all its boxes (widths in hundredths), as far as a picture shows it. */
export interface SuperSourceBorder {
  enabled: boolean;
  outerWidth: number;
  innerWidth: number;
  hue: number;
  saturation: number;
  luma: number;
}

export type ArtPlacement = "background" | "foreground";

/** A SuperSource's art, as far as a picture shows it: whether it lies behind the boxes or over them. */
export interface ArtRecord {
  placement: ArtPlacement;
}

/** A preset as listed; a preset without a stored look has no `art` and no `border`. */
export interface PresetSummary {
  id: string;
  name: string;
  boxes: BoxRecord[];
  art?: ArtRecord;
  /** Null where the look was taken from a switcher with no such border. */
  border?: SuperSourceBorder | null;
}

export type SwitcherConnection = "connected" | "connecting" | "disconnected";

export interface StatusRecord {
  mode: string;
  connection: SwitcherConnection;
  productIdentifier?: string;
  host?: string;
  lastError?: string;
}

export interface LivePresets {
  id: number;
  livePresets: { id: string; name: string }[];
}

export interface CompanionStatus {
  superSources: LivePresets[];
}

export type RecallState = "started" | "finished" | "failed" | "replaced";

export interface RecallEvent {
  state: RecallState;
  recall: number;
  superSourceId: number;
  presetId: string | null;
  error?: string;
}

export type Read<T> = { ok: true; value: T } | { ok: false; error: string };

const BOX_NUMBERS = [
  "id",
  "source",
  "x",
  "y",
  "size",
  "cropTop",
  "cropRight",
  "cropBottom",
  "cropLeft",
] as const;
const BOX_BORDER_NUMBERS = [
  "outerWidthVertical",
  "outerWidthHorizontal",
  "innerWidthLeft",
  "innerWidthRight",
  "innerWidthTop",
  "innerWidthBottom",
  "hue",
  "saturation",
  "luma",
] as const;
const BORDER_NUMBERS = ["outerWidth", "innerWidth", "hue", "saturation", "luma"] as const;
const PLACEMENTS: readonly string[] = ["background", "foreground"];
const CONNECTIONS: readonly string[] = ["connected", "connecting", "disconnected"];
const RECALL_STATES: readonly string[] = ["started", "finished", "failed", "replaced"];

type Fields = Record<string, unknown>;

function isObject(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function fail<T>(error: string): Read<T> {
  return { ok: false, error };
}

/** The named number fields and `enabled` of an object, or what is wrong with them. */
function readFields<K extends string>(
  value: unknown,
  where: string,
  numbers: readonly K[],
): Read<Record<K, number> & { enabled: boolean }> {
  if (!isObject(value)) return fail(`${where} is not an object`);
  const fields: Record<string, number | boolean> = {};
  for (const field of numbers) {
    const number = value[field];
    if (typeof number !== "number") return fail(`${where}.${field} is not a number`);
    fields[field] = number;
  }
  if (typeof value.enabled !== "boolean") return fail(`${where}.enabled is not a boolean`);
  fields.enabled = value.enabled;
  return { ok: true, value: fields as Record<K, number> & { enabled: boolean } };
}

function readBox(value: unknown, where: string): Read<BoxRecord> {
  const box = readFields(value, where, BOX_NUMBERS);
  if (!box.ok) return box;
  const border = (value as Fields).border;
  if (border === undefined || border === null) return box;
  const read = readFields(border, `${where}.border`, BOX_BORDER_NUMBERS);
  if (!read.ok) return read;
  return { ok: true, value: { ...box.value, border: read.value } };
}

/** The look a preset may carry beside its boxes: its art's placement and its SuperSource border. */
function readLook(item: Fields, where: string): Read<Pick<PresetSummary, "art" | "border">> {
  const look: Pick<PresetSummary, "art" | "border"> = {};
  if (item.art !== undefined) {
    const placement = isObject(item.art) ? item.art.placement : undefined;
    if (typeof placement !== "string" || !PLACEMENTS.includes(placement)) {
      return fail(`${where}.art.placement is not background or foreground`);
    }
    look.art = { placement: placement as ArtPlacement };
  }
  if (item.border === null) {
    look.border = null;
  } else if (item.border !== undefined) {
    const border = readFields(item.border, `${where}.border`, BORDER_NUMBERS);
    if (!border.ok) return border;
    look.border = border.value;
  }
  return { ok: true, value: look };
}

function readBoxes(value: unknown, where: string): Read<BoxRecord[]> {
  if (!Array.isArray(value)) return fail(`${where} is not a list`);
  const boxes: BoxRecord[] = [];
  for (const [index, item] of value.entries()) {
    const box = readBox(item, `${where}[${index}]`);
    if (!box.ok) return box;
    boxes.push(box.value);
  }
  return { ok: true, value: boxes };
}

/** GET /api/v1/presets: the library's summaries, in library order. */
export function readPresetList(value: unknown): Read<PresetSummary[]> {
  if (!Array.isArray(value)) return fail("the preset list is not a list");
  const presets: PresetSummary[] = [];
  for (const [index, item] of value.entries()) {
    const where = `preset ${index}`;
    if (!isObject(item)) return fail(`${where} is not an object`);
    if (typeof item.id !== "string") return fail(`${where} has no string id`);
    if (typeof item.name !== "string") return fail(`${where} has no string name`);
    const boxes = readBoxes(item.boxes, `${where}.boxes`);
    if (!boxes.ok) return boxes;
    const look = readLook(item, where);
    if (!look.ok) return look;
    presets.push({ id: item.id, name: item.name, boxes: boxes.value, ...look.value });
  }
  return { ok: true, value: presets };
}

/** The `status` event, as GET /api/v1/status. */
export function readStatus(value: unknown): Read<StatusRecord> {
  if (!isObject(value)) return fail("the status is not an object");
  if (typeof value.mode !== "string") return fail("status.mode is not a string");
  if (typeof value.connection !== "string" || !CONNECTIONS.includes(value.connection)) {
    return fail("status.connection is not connected, connecting or disconnected");
  }
  const status: StatusRecord = { mode: value.mode, connection: value.connection as SwitcherConnection };
  for (const field of ["productIdentifier", "host", "lastError"] as const) {
    const text = value[field];
    if (typeof text === "string") status[field] = text;
  }
  return { ok: true, value: status };
}

/** The `companion` event, as GET /api/v1/companion/status. */
export function readCompanionStatus(value: unknown): Read<CompanionStatus> {
  if (!isObject(value) || !Array.isArray(value.superSources)) {
    return fail("the Companion status has no superSources list");
  }
  const superSources: LivePresets[] = [];
  for (const [index, item] of value.superSources.entries()) {
    const where = `superSources[${index}]`;
    if (!isObject(item) || typeof item.id !== "number" || !Array.isArray(item.livePresets)) {
      return fail(`${where} has no id and livePresets`);
    }
    const livePresets: { id: string; name: string }[] = [];
    for (const preset of item.livePresets) {
      if (!isObject(preset) || typeof preset.id !== "string" || typeof preset.name !== "string") {
        return fail(`${where}.livePresets holds an entry without a string id and name`);
      }
      livePresets.push({ id: preset.id, name: preset.name });
    }
    superSources.push({ id: item.id, livePresets });
  }
  return { ok: true, value: { superSources } };
}

/** The `recall` event: one live recall's course. */
export function readRecallEvent(value: unknown): Read<RecallEvent> {
  if (!isObject(value)) return fail("the recall event is not an object");
  if (typeof value.state !== "string" || !RECALL_STATES.includes(value.state)) {
    return fail("recall.state is not started, finished, failed or replaced");
  }
  if (typeof value.recall !== "number") return fail("recall.recall is not a number");
  if (typeof value.superSourceId !== "number") return fail("recall.superSourceId is not a number");
  const presetId = typeof value.presetId === "string" ? value.presetId : null;
  const event: RecallEvent = {
    state: value.state as RecallState,
    recall: value.recall,
    superSourceId: value.superSourceId,
    presetId,
  };
  if (typeof value.error === "string") event.error = value.error;
  return { ok: true, value: event };
}

/** The `presets` event: the library's revision. */
export function readPresetsRevision(value: unknown): Read<number> {
  if (!isObject(value) || typeof value.revision !== "number") return fail("presets.revision is not a number");
  return { ok: true, value: value.revision };
}
