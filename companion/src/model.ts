// What the module knows of the daemon, built only from the event stream and the preset list
// that a `presets` event asks for. Events go in, and each says what it changed so that the
// instance tells Companion only about that.

import {
  readCompanionStatus,
  readPresetsRevision,
  readRecallEvent,
  readStatus,
  type CompanionStatus,
  type PresetSummary,
  type RecallEvent,
  type StatusRecord,
} from "./records.js";

/** A SuperSource by its id (0 is the window's SuperSource 1), or any of them. */
export type SuperSourceChoice = number | "any";

export interface Change {
  /** The switcher's status (its name, its connection). */
  status: boolean;
  /** Which presets are on air. */
  live: boolean;
  /** Which recalls are under way. */
  recall: boolean;
  /** The library changed: the preset list must be read again. */
  presets: boolean;
}

const NOTHING: Change = { status: false, live: false, recall: false, presets: false };

export type Applied = { ok: true; change: Change } | { ok: false; error: string };

export class DaemonModel {
  private status: StatusRecord | undefined;
  private companion: CompanionStatus = { superSources: [] };
  private readonly recalls = new Map<number, RecallEvent>();
  private revision: number | undefined;
  private presetList: PresetSummary[] = [];

  /** A new stream tells the whole state again; what the last one told no longer holds. */
  startStream(): void {
    this.status = undefined;
    this.companion = { superSources: [] };
    this.recalls.clear();
    this.revision = undefined;
  }

  apply(name: string, data: unknown): Applied {
    switch (name) {
      case "status": {
        const status = readStatus(data);
        if (!status.ok) return status;
        this.status = status.value;
        return { ok: true, change: { ...NOTHING, status: true } };
      }
      case "companion": {
        const companion = readCompanionStatus(data);
        if (!companion.ok) return companion;
        this.companion = companion.value;
        return { ok: true, change: { ...NOTHING, live: true } };
      }
      case "recall": {
        const recall = readRecallEvent(data);
        if (!recall.ok) return recall;
        if (recall.value.state === "started") this.recalls.set(recall.value.recall, recall.value);
        else this.recalls.delete(recall.value.recall);
        return { ok: true, change: { ...NOTHING, recall: true } };
      }
      case "presets": {
        const revision = readPresetsRevision(data);
        if (!revision.ok) return revision;
        const changed = revision.value !== this.revision;
        this.revision = revision.value;
        return { ok: true, change: { ...NOTHING, presets: changed } };
      }
      default:
        // The inputs and the layouts themselves are not shown on buttons; what is on air comes
        // from the Companion status.
        return { ok: true, change: NOTHING };
    }
  }

  setPresets(presets: PresetSummary[]): void {
    this.presetList = presets;
  }

  get presets(): readonly PresetSummary[] {
    return this.presetList;
  }

  preset(id: string): PresetSummary | undefined {
    return this.presetList.find((preset) => preset.id === id);
  }

  isLive(presetId: string, superSource: SuperSourceChoice): boolean {
    return this.companion.superSources.some(
      (item) =>
        (superSource === "any" || item.id === superSource) &&
        item.livePresets.some((preset) => preset.id === presetId),
    );
  }

  /** The names of the presets on air on a SuperSource, in library order. */
  liveNames(superSourceId: number): string {
    const item = this.companion.superSources.find((entry) => entry.id === superSourceId);
    return item === undefined ? "" : item.livePresets.map((preset) => preset.name).join(", ");
  }

  isRecalling(superSource: SuperSourceChoice): boolean {
    for (const recall of this.recalls.values()) {
      if (superSource === "any" || recall.superSourceId === superSource) return true;
    }
    return false;
  }

  get switcherConnected(): boolean {
    return this.status?.connection === "connected";
  }

  get switcherStatus(): StatusRecord | undefined {
    return this.status;
  }

  /** The switcher's model as it reports it; the simulated one and a switcher not yet heard have none. */
  get switcherName(): string {
    const status = this.status;
    if (status === undefined) return "";
    if (status.productIdentifier !== undefined && status.productIdentifier !== "")
      return status.productIdentifier;
    if (status.mode === "mock") return "Simulated switcher";
    return status.host ?? "";
  }
}
