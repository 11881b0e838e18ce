// Long because saving, opening and the close prompt share one stub daemon and shell; each is a table.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { editor } from "../editor/document";
import type { SuperSourceRecord } from "../editor/geometry";
import { FACTORY_ART, FACTORY_BORDER } from "../editor/look";
import { squareGrid, widescreenCount } from "../editor/grid";
import { StubShell } from "../shell/stub-shell";
import { configureDaemonClient, toPresetSummary } from "../daemon/client";
import {
  closePromptShown,
  pendingCloseAction,
  promptCancel,
  promptDontSave,
  promptSave,
  requestClose,
  requestOpenShow,
} from "./close-prompt";
import { frameRate, hostText, settingsChanged } from "../connection/connection";
import { generalError, promptError } from "../errors/errors";
import { motion, presetRecord, superSource } from "../daemon/fixtures";
import { currentPreset, library, libraryChanged } from "../presets/presets";
import type { PresetRecord } from "../daemon/records";
import { loadShowText, OpenFailures, openShowPath, reopenMostRecentShow, saveShow } from "./shows";
import { MemoryStorage, StubDaemon, type RecordedRequest, type StubAnswer } from "../daemon/stub-daemon";

const first = presetRecord("a1", "Wide", { motion });
const BORDER_ON = { ...FACTORY_BORDER, enabled: true };
/** A layout that sets the art and the SuperSource's border. */
const withLook = (layout: SuperSourceRecord): SuperSourceRecord => ({
  ...layout,
  art: FACTORY_ART,
  border: BORDER_ON,
});
const second = presetRecord("b2", "Two-Up", { motion, squareGrid: false });
const SHOW_PATH = "/shows/Spätshow.isoquad";

let daemon: StubDaemon;
let shell: StubShell;
/** The daemon's presets by id; GET answers them, anything else unknown is a 404. */
let stored: Map<string, PresetRecord>;
let extraRoutes: (request: RecordedRequest) => StubAnswer | undefined;

beforeAll(async () => {
  daemon = await StubDaemon.start();
});
afterAll(() => daemon.close());

beforeEach(() => {
  daemon.requests.length = 0;
  stored = new Map([
    [first.id, first],
    [second.id, second],
  ]);
  extraRoutes = () => undefined;
  daemon.handler = (request) => {
    const extra = extraRoutes(request);
    if (extra) return extra;
    const id = decodeURIComponent(request.path.replace("/api/v1/presets/", ""));
    if (request.method === "GET" && stored.has(id)) return { status: 200, body: stored.get(id) };
    return { status: 404, body: { error: "no route" } };
  };
  configureDaemonClient({ baseUrl: daemon.baseUrl, storage: new MemoryStorage() });
  shell = new StubShell().install();
  library.value = [first, second].map(toPresetSummary);
  currentPreset.value = undefined;
  editor.layoutEdited.value = false;
  libraryChanged.value = false;
  settingsChanged.value = false;
  frameRate.value = 50;
  hostText.value = " 10.0.0.7 ";
  generalError.value = "";
  promptError.value = "";
  closePromptShown.value = false;
  pendingCloseAction.value = "close";
});
afterEach(() => {
  vi.unstubAllGlobals();
});

/** A save dialog that answers `path` (null: cancelled) and a file system that keeps what is written. */
function answerSave(path: string | null, written: Map<string, string>): void {
  shell.answers["dialog.save"] = () => path;
  shell.answers["fs.write_text_file"] = (args) => {
    written.set(args.path as string, args.contents as string);
    return null;
  };
  shell.answers["record_recent_file"] = () => null;
}

const flags = () => [editor.layoutEdited.value, libraryChanged.value, settingsChanged.value];

describe("saveShow inside the shell", () => {
  it("writes every preset in list order, the current one with the editor's unstored layout, and records the path", async () => {
    editor.loadIntoEditor(withLook(superSource(400)), { ...motion, artChangeAt: "end" });
    currentPreset.value = { id: second.id, name: "Two-Up renamed" };
    editor.layoutEdited.value = true;
    libraryChanged.value = true;
    const written = new Map<string, string>();
    answerSave(SHOW_PATH, written);

    expect(await saveShow()).toBe(true);

    const show = JSON.parse(written.get(SHOW_PATH)!) as { settings: object; presets: PresetRecord[] };
    expect(show.settings).toEqual({ frameRateHz: 50, atemHost: "10.0.0.7", superSourceId: 0 });
    expect(show.presets.map((preset) => preset.id)).toEqual([first.id, second.id]);
    expect(show.presets[0]).toEqual(first);
    expect(show.presets[1]!.name).toBe("Two-Up renamed");
    expect(show.presets[1]!.superSource).toEqual(editor.editorSuperSource());
    expect(show.presets[1]!.superSource).toMatchObject({ art: FACTORY_ART, border: BORDER_ON });
    expect(show.presets[1]!.motion).toMatchObject({ artChangeAt: "end" });
    expect(show.presets[1]!.superSource).not.toEqual(second.superSource);
    expect(show.presets[1]!.updatedAt).not.toBe(second.updatedAt);
    // The daemon was only read: its copy of the preset keeps the stored layout.
    expect(daemon.requests.every((request) => request.method === "GET")).toBe(true);
    expect(shell.commands()).toEqual(["dialog.save", "fs.write_text_file", "record_recent_file"]);
    expect(shell.calls("dialog.save")).toEqual([
      { defaultPath: "isoquad-show.isoquad", filters: [{ name: "Isoquad show", extensions: ["isoquad"] }] },
    ]);
    expect(shell.calls("record_recent_file")).toEqual([{ path: SHOW_PATH }]);
    expect(flags()).toEqual([false, false, false]);
  });

  it("keeps the stored records when the layout is not edited", async () => {
    currentPreset.value = { id: second.id, name: second.name };
    editor.loadIntoEditor(superSource(400), motion);
    settingsChanged.value = true;
    const written = new Map<string, string>();
    answerSave(SHOW_PATH, written);
    expect(await saveShow()).toBe(true);
    expect((JSON.parse(written.get(SHOW_PATH)!) as { presets: unknown[] }).presets).toEqual([first, second]);
    expect(flags()).toEqual([false, false, false]);
  });

  it("stops without a message and keeps the flags when the dialog is cancelled", async () => {
    editor.layoutEdited.value = true;
    const written = new Map<string, string>();
    answerSave(null, written);
    expect(await saveShow()).toBe(false);
    expect(written.size).toBe(0);
    expect(shell.commands()).toEqual(["dialog.save"]);
    expect(generalError.value).toBe("");
    expect(flags()).toEqual([true, false, false]);
  });

  it.each([
    ["a preset the daemon cannot find", { stored: [first] }, "Daemon returned 404", []],
    [
      "a refused write",
      { write: "Permission denied" },
      "Permission denied",
      ["dialog.save", "fs.write_text_file"],
    ],
    [
      "a failed recording",
      { record: "poisoned lock: another task failed inside" },
      "poisoned lock: another task failed inside",
      ["dialog.save", "fs.write_text_file", "record_recent_file"],
    ],
    [
      "an animation rate the daemon refused",
      { rate: "61" },
      "The show contains an invalid animation rate",
      [],
    ],
  ])("reports %s and keeps the flags", async (_case, fault, message, commands) => {
    libraryChanged.value = true;
    answerSave(SHOW_PATH, new Map());
    if ("stored" in fault) stored = new Map(fault.stored.map((record) => [record.id, record]));
    if ("write" in fault)
      shell.answers["fs.write_text_file"] = () => {
        throw fault.write;
      };
    if ("record" in fault)
      shell.answers["record_recent_file"] = () => {
        throw fault.record;
      };
    if ("rate" in fault) frameRate.value = fault.rate;
    expect(await saveShow()).toBe(false);
    expect(generalError.value).toBe(message);
    expect(shell.commands()).toEqual(commands);
    expect(flags()).toEqual([false, true, false]);
  });
});

describe("loadShowText", () => {
  const show = (presets: unknown[], settings: object = { frameRateHz: 25, atemHost: "10.1.1.1" }) =>
    JSON.stringify({ schemaVersion: 1, settings, presets });

  beforeEach(() => {
    // The daemon keeps what it is given, as the real one does.
    extraRoutes = (request) => {
      if (request.method === "PUT" && request.path === "/api/v1/presets") {
        const given = (JSON.parse(request.body) as { presets: PresetRecord[] }).presets;
        stored = new Map(given.map((record) => [record.id, record]));
        return { status: 200, body: given };
      }
      if (request.method === "PUT" && request.path === "/api/v1/settings") {
        return { status: 200, body: JSON.parse(request.body) as object };
      }
      return undefined;
    };
  });

  it("replaces the library and the settings, clears the flags and loads the first preset", async () => {
    const third = presetRecord("c3", "Quad", {
      superSource: withLook(superSource(800)),
      motion: { ...motion, artChangeAt: "end" },
    });
    editor.layoutEdited.value = true;
    libraryChanged.value = true;
    settingsChanged.value = true;
    currentPreset.value = { id: first.id, name: first.name };

    expect(await loadShowText(show([third, first]))).toBe(true);

    expect(library.value.map((entry) => entry.id)).toEqual(["c3", "a1"]);
    expect([frameRate.value, hostText.value]).toEqual([25, "10.1.1.1"]);
    expect(currentPreset.value).toEqual({ id: "c3", name: "Quad" });
    expect(editor.editorSuperSource().boxes[0]!.x).toBe(800);
    // The look comes with it; the show's presets without one list without one.
    expect(editor.editorSuperSource()).toMatchObject({ art: FACTORY_ART, border: BORDER_ON });
    expect(editor.editorMotion().artChangeAt).toBe("end");
    expect(library.value.map((entry) => entry.art ?? null)).toEqual([FACTORY_ART, null]);
    expect(flags()).toEqual([false, false, false]);
    expect(daemon.requests.map((request) => `${request.method} ${request.path}`)).toEqual([
      "PUT /api/v1/presets",
      "PUT /api/v1/settings",
      "GET /api/v1/presets/c3",
    ]);
  });

  it("opens an empty show without a current preset, and an absent address empties the field", async () => {
    currentPreset.value = { id: first.id, name: first.name };
    expect(await loadShowText(show([], { frameRateHz: 60 }))).toBe(true);
    expect(library.value).toEqual([]);
    expect(currentPreset.value).toBeUndefined();
    expect([frameRate.value, hostText.value]).toEqual([60, ""]);
  });

  it("changes nothing for a file that is not a show", async () => {
    libraryChanged.value = true;
    const before = library.value;
    expect(await loadShowText(show([null]))).toBe(false);
    expect(generalError.value).toBe("The show contains an invalid preset");
    expect(library.value).toBe(before);
    expect(daemon.requests).toEqual([]);
    expect(flags()).toEqual([false, true, false]);
  });

  describe("the SuperSource the show keeps", () => {
    const madeFor = (id: string, superSourceId: number) =>
      presetRecord(id, `For ${superSourceId + 1}`, { superSource: { ...superSource(), id: superSourceId } });
    const forFirst = madeFor("f1", 0);
    const forSecond = madeFor("s2", 1);
    const settings = (superSourceId?: number) =>
      superSourceId === undefined ? { frameRateHz: 25 } : { frameRateHz: 25, superSourceId };

    it.each<[string, number | undefined, PresetRecord[], number | undefined, number]>([
      // [show, its SuperSource, its presets, the preset loaded, the SuperSource chosen after]
      ["an older show loads its first preset, with that preset's", undefined, [forFirst, forSecond], 0, 0],
      ["an older empty show leaves the choice", undefined, [], undefined, 1],
      ["a show for SuperSource 2 loads its first preset for it", 1, [forFirst, forSecond], 1, 1],
      ["an empty show for SuperSource 2 chooses it", 1, [], undefined, 1],
      ["a show for SuperSource 1 chooses it", 0, [], undefined, 0],
      ["a show without a preset for its SuperSource loads the first", 1, [forFirst], 0, 0],
    ])("%s", async (_name, superSourceId, presets, loaded, chosen) => {
      editor.superSourceId.value = 1;
      expect(await loadShowText(show(presets, settings(superSourceId)))).toBe(true);
      expect(editor.superSourceId.value).toBe(chosen);
      expect(currentPreset.value?.id).toBe(loaded === undefined ? undefined : presets[loaded]!.id);
      expect(flags()).toEqual([false, false, false]);
      const saved = daemon.requests.find((request) => request.path === "/api/v1/settings");
      expect(JSON.parse(saved!.body)).toEqual(settings(superSourceId));
    });

    it("is the editor's choice when saved, and chosen again when the file is opened", async () => {
      library.value = [forFirst, forSecond].map(toPresetSummary);
      stored = new Map([forFirst, forSecond].map((record) => [record.id, record]));
      editor.loadIntoEditor(forFirst.superSource, motion);
      currentPreset.value = { id: forFirst.id, name: forFirst.name };
      editor.superSourceId.value = 1;
      const written = new Map<string, string>();
      answerSave(SHOW_PATH, written);
      expect(await saveShow()).toBe(true);

      editor.superSourceId.value = 0;
      expect(await loadShowText(written.get(SHOW_PATH)!)).toBe(true);
      expect(editor.superSourceId.value).toBe(1);
      expect(currentPreset.value?.id).toBe(forSecond.id);
    });
  });

  it("keeps the replaced library when the settings cannot be saved", async () => {
    const routes = extraRoutes;
    extraRoutes = (request) =>
      request.path === "/api/v1/settings" ? { status: 400, body: { error: "bad" } } : routes(request);
    settingsChanged.value = true;
    expect(await loadShowText(show([second]))).toBe(false);
    expect(generalError.value).toBe("Daemon returned 400");
    expect(library.value.map((entry) => entry.id)).toEqual(["b2"]);
    expect(flags()).toEqual([false, false, true]);
  });
});

describe("opening a show from a path", () => {
  it("records the path once the show is open", async () => {
    extraRoutes = (request) =>
      request.method === "PUT"
        ? { status: 200, body: request.path.endsWith("presets") ? [] : { frameRateHz: 30 } }
        : undefined;
    shell.answers["fs.read_text_file"] = () =>
      JSON.stringify({ schemaVersion: 1, settings: { frameRateHz: 30 }, presets: [] });
    shell.answers["record_recent_file"] = () => null;
    await openShowPath(SHOW_PATH, OpenFailures.Report);
    expect(shell.commands()).toEqual(["fs.read_text_file", "record_recent_file"]);
    expect(shell.calls("record_recent_file")).toEqual([{ path: SHOW_PATH }]);
    expect(generalError.value).toBe("");
  });

  it.each([
    [OpenFailures.Report, "cannot read /shows/Spätshow.isoquad: No such file or directory"],
    [OpenFailures.Drop, ""],
  ])("an unreadable file (%s) is reported only from the menu", async (failures, message) => {
    shell.answers["fs.read_text_file"] = () => {
      throw "cannot read /shows/Spätshow.isoquad: No such file or directory";
    };
    await openShowPath(SHOW_PATH, failures);
    expect(generalError.value).toBe(message);
    expect(shell.commands()).toEqual(["fs.read_text_file"]);
  });

  it("reopens nothing with an empty recent list, and reports an invalid most recent show", async () => {
    shell.answers["get_most_recent_file"] = () => null;
    await reopenMostRecentShow();
    expect(shell.commands()).toEqual(["get_most_recent_file"]);

    shell.answers["get_most_recent_file"] = () => SHOW_PATH;
    shell.answers["fs.read_text_file"] = () =>
      JSON.stringify({ schemaVersion: "1", settings: {}, presets: [] });
    await reopenMostRecentShow();
    expect(generalError.value).toBe("The selected file is not an Isoquad show");
    expect(shell.calls("record_recent_file")).toEqual([]);
  });
});

describe("the close prompt", () => {
  const approveAll = () => {
    shell.answers["approve_close"] = () => null;
    shell.answers["approve_quit"] = () => null;
    shell.answers["window.close"] = () => null;
  };
  beforeEach(approveAll);

  it.each([
    ["close", ["approve_close", "window.close"]],
    ["quit", ["approve_quit"]],
  ] as const)("approves a %s at once without unsaved changes", async (action, commands) => {
    // The grid settings are no change to the show.
    squareGrid.value = !squareGrid.value;
    widescreenCount.value += 2;
    await requestClose(action);
    expect(closePromptShown.value).toBe(false);
    expect(shell.commands()).toEqual(commands);
  });

  it("asks when any flag is set, and a second request only changes what follows", async () => {
    settingsChanged.value = true;
    await requestClose("close");
    expect(closePromptShown.value).toBe(true);
    await requestClose("quit");
    expect([closePromptShown.value, pendingCloseAction.value]).toEqual([true, "quit"]);
    expect(shell.commands()).toEqual([]);

    promptCancel();
    expect(closePromptShown.value).toBe(false);
    expect(shell.commands()).toEqual([]);
  });

  it("Don't Save goes ahead without saving", async () => {
    libraryChanged.value = true;
    await requestClose("quit");
    await promptDontSave();
    expect(closePromptShown.value).toBe(false);
    expect(shell.commands()).toEqual(["approve_quit"]);
  });

  it("Save with a cancelled dialog keeps the prompt without a message; a failed save shows its message", async () => {
    libraryChanged.value = true;
    await requestClose("close");
    answerSave(null, new Map());
    await promptSave();
    expect(closePromptShown.value).toBe(true);
    expect([generalError.value, promptError.value]).toEqual(["", ""]);

    answerSave(SHOW_PATH, new Map());
    shell.answers["fs.write_text_file"] = () => {
      throw "No space left on device";
    };
    await promptSave();
    expect(closePromptShown.value).toBe(true);
    expect(promptError.value).toBe("No space left on device");
    expect(shell.commands()).not.toContain("approve_close");
  });

  it("Save writes the show, then closes", async () => {
    editor.layoutEdited.value = true;
    await requestClose("close");
    const written = new Map<string, string>();
    answerSave(SHOW_PATH, written);
    await promptSave();
    expect(written.has(SHOW_PATH)).toBe(true);
    expect(closePromptShown.value).toBe(false);
    expect(shell.commands()).toEqual([
      "dialog.save",
      "fs.write_text_file",
      "record_recent_file",
      "approve_close",
      "window.close",
    ]);
  });

  describe("a show dropped on the window", () => {
    const DROPPED = "/home/op/Dropped.isoquad";
    beforeEach(() => {
      extraRoutes = (request) =>
        request.method === "PUT"
          ? { status: 200, body: request.path.endsWith("presets") ? [] : { frameRateHz: 30 } }
          : undefined;
      shell.answers["fs.read_text_file"] = () =>
        JSON.stringify({ schemaVersion: 1, settings: { frameRateHz: 30 }, presets: [] });
      shell.answers["record_recent_file"] = () => null;
    });
    const opened = () => shell.calls("fs.read_text_file").map((args) => args.path);

    it("opens at once without unsaved changes, and records it", async () => {
      await requestOpenShow(DROPPED);
      expect(closePromptShown.value).toBe(false);
      expect(opened()).toEqual([DROPPED]);
      expect(shell.calls("record_recent_file")).toEqual([{ path: DROPPED }]);
    });

    it("asks first with unsaved changes: Cancel keeps everything, Don't Save opens it", async () => {
      libraryChanged.value = true;
      await requestOpenShow(DROPPED);
      expect([closePromptShown.value, pendingCloseAction.value]).toEqual([true, "open"]);
      promptCancel();
      expect(opened()).toEqual([]);
      expect(libraryChanged.value).toBe(true);

      await requestOpenShow(DROPPED);
      await promptDontSave();
      expect(opened()).toEqual([DROPPED]);
      expect(library.value).toEqual([]);
      // The show was opened, nothing was closed or quit.
      expect(shell.commands()).not.toContain("approve_close");
      expect(shell.commands()).not.toContain("approve_quit");
    });

    it("Save writes the current show first, then opens the dropped one", async () => {
      editor.layoutEdited.value = true;
      await requestOpenShow(DROPPED);
      const written = new Map<string, string>();
      answerSave(SHOW_PATH, written);
      await promptSave();
      expect(written.has(SHOW_PATH)).toBe(true);
      expect(opened()).toEqual([DROPPED]);
    });

    it("is ignored while the prompt already asks about a close", async () => {
      settingsChanged.value = true;
      await requestClose("quit");
      await requestOpenShow(DROPPED);
      expect(pendingCloseAction.value).toBe("quit");
      await promptDontSave();
      expect(opened()).toEqual([]);
      expect(shell.commands()).toEqual(["approve_quit"]);
    });
  });

  it("outside the shell the buttons only hide the prompt", async () => {
    vi.unstubAllGlobals();
    libraryChanged.value = true;
    closePromptShown.value = true;
    await promptDontSave();
    expect(closePromptShown.value).toBe(false);
    expect(shell.posted).toEqual([]);
  });
});
