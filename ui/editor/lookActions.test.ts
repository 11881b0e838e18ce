// The look in the editor's document: each control's change as one step of the history, the look a
// stored layout gives and the records a document gives back, and taking the look on air.
import { describe, expect, it } from "vitest";
import { type Editor, createEditor, posesOfRecord } from "./document";
import type { BoxRecord } from "./geometry";
import { FACTORY_ART, FACTORY_BORDER, FACTORY_BOX_BORDER, readLook, type Art, type BoxBorder } from "./look";
import {
  setArtField,
  setArtSetting,
  setBorderColour,
  setBorderField,
  setBorderSetting,
  setBoxBorderColour,
  setBoxBorderField,
  setBoxBorderSetting,
} from "./lookActions";
import { setArtChangeAt } from "./motionActions";

const ON_AIR_ART: Art = { ...FACTORY_ART, fillSource: 5, keySource: 6, clip: 100 };
const ON_AIR_BOX_BORDER: BoxBorder = { ...FACTORY_BOX_BORDER, hue: 1200 };

function box(id: number, fields: Partial<BoxRecord> = {}): BoxRecord {
  return {
    id,
    enabled: true,
    source: id + 1,
    x: 0,
    y: 0,
    size: 500,
    cropTop: 0,
    cropRight: 0,
    cropBottom: 0,
    cropLeft: 0,
    ...fields,
  };
}

const lookOf = (editor: Editor) => {
  const { art, border, boxBorders, artChangeAt } = editor.doc;
  return structuredClone({ art, border, boxBorders, artChangeAt });
};

describe("editing the look", () => {
  type Edit = (editor: Editor) => void;
  it.each<[string, Edit[], Partial<ReturnType<typeof lookOf>>]>([
    [
      "setting the art starts from the art on air, placed as chosen",
      [(e) => setArtSetting(e, "foreground", ON_AIR_ART)],
      { art: { ...ON_AIR_ART, placement: "foreground" } },
    ],
    [
      "without the art on air, from the factory's",
      [(e) => setArtSetting(e, "background", null)],
      { art: FACTORY_ART },
    ],
    [
      "a field of the art, kept within its range",
      [(e) => setArtSetting(e, "background", null), (e) => setArtField(e, "clip", 1234.6)],
      { art: { ...FACTORY_ART, clip: 1000 } },
    ],
    [
      "a new placement keeps the art's other fields",
      [
        (e) => setArtSetting(e, "background", ON_AIR_ART),
        (e) => setArtField(e, "invertKey", true),
        (e) => setArtSetting(e, "foreground", null),
      ],
      { art: { ...ON_AIR_ART, invertKey: true, placement: "foreground" } },
    ],
    [
      "the SuperSource's border switched on, with its fields",
      [(e) => setBorderSetting(e, "on", null), (e) => setBorderField(e, "outerWidth", 120)],
      { border: { ...FACTORY_BORDER, enabled: true, outerWidth: 120 } },
    ],
    [
      "a colour picked is its hue, saturation and luma",
      [
        (e) => setBorderSetting(e, "on", null),
        (e) => setBorderColour(e, { hue: 2400, saturation: 900, luma: 4000 }),
      ],
      { border: { ...FACTORY_BORDER, enabled: true, hue: 2400, saturation: 900, luma: 1000 } },
    ],
    [
      "a box's border set clears the SuperSource's: a switcher has one kind",
      [(e) => setBorderSetting(e, "off", null), (e) => setBoxBorderSetting(e, 2, "on", ON_AIR_BOX_BORDER)],
      { border: null, boxBorders: [null, null, { ...ON_AIR_BOX_BORDER, enabled: true }, null] },
    ],
    [
      "and the SuperSource's set clears every box's",
      [
        (e) => setBoxBorderSetting(e, 0, "on", null),
        (e) => setBoxBorderSetting(e, 1, "off", null),
        (e) => setBorderSetting(e, "on", null),
      ],
      { border: { ...FACTORY_BORDER, enabled: true }, boxBorders: [null, null, null, null] },
    ],
    [
      "a box border's widths and colour",
      [
        (e) => setBoxBorderSetting(e, 3, "on", null),
        (e) => setBoxBorderField(e, 3, "innerWidthLeft", 70000),
        (e) => setBoxBorderColour(e, 3, { hue: 10, saturation: 20, luma: 30 }),
      ],
      {
        boxBorders: [
          null,
          null,
          null,
          { ...FACTORY_BOX_BORDER, enabled: true, innerWidthLeft: 65535, hue: 10, saturation: 20, luma: 30 },
        ],
      },
    ],
    [
      "keep as on air leaves a part unset again",
      [(e) => setArtSetting(e, "background", null), (e) => setArtSetting(e, "keep", null)],
      { art: null },
    ],
    ["the moment the art changes", [(e) => setArtChangeAt(e, "end")], { artChangeAt: "end" }],
  ])("%s, each change one step that Undo takes back", (_name, edits, expected) => {
    const editor = createEditor();
    const looks = [lookOf(editor)];
    for (const edit of edits) {
      edit(editor);
      looks.push(lookOf(editor));
    }
    expect(lookOf(editor)).toMatchObject(expected);
    expect(editor.undoDepth.value).toBe(edits.length);
    expect(editor.layoutEdited.value).toBe(true);
    for (let step = edits.length - 1; step >= 0; step--) {
      editor.undo();
      expect(lookOf(editor)).toEqual(looks[step]);
    }
  });

  it("changes nothing and records no step for a field of a part the layout does not set", () => {
    const editor = createEditor();
    setArtField(editor, "clip", 10);
    setBorderField(editor, "hue", 10);
    setBoxBorderField(editor, 0, "hue", 10);
    setBorderColour(editor, { hue: 1, saturation: 2, luma: 3 });
    expect(lookOf(editor)).toEqual(lookOf(createEditor()));
    expect(editor.undoDepth.value).toBe(0);
  });
});

describe("the look in the records", () => {
  it("leaves out of the records what the layout leaves on air, so a layout without a look stays without", () => {
    const editor = createEditor();
    editor.loadIntoEditor({ id: 1, boxes: [box(0), box(1), box(2), box(3)] }, { masterDurationMs: 500 });
    const record = editor.editorSuperSource();
    expect(Object.keys(record)).toEqual(["id", "boxes"]);
    expect(record.boxes.every((entry) => !("border" in entry))).toBe(true);
    expect(editor.editorMotion().artChangeAt).toBe("start");
  });

  it("takes a stored look and its moment, and gives them back as they were", () => {
    const stored = {
      id: 0,
      boxes: [box(0, { border: ON_AIR_BOX_BORDER }), box(1), box(2), box(3, { border: FACTORY_BOX_BORDER })],
      art: ON_AIR_ART,
    };
    const editor = createEditor();
    editor.loadIntoEditor(stored, { artChangeAt: "end" });
    expect(editor.editorSuperSource()).toEqual(stored);
    expect(editor.editorMotion().artChangeAt).toBe("end");
    expect(editor.undoDepth.value).toBe(0);
  });

  it("gives the SuperSource's border as the record's", () => {
    const editor = createEditor();
    setBorderSetting(editor, "on", null);
    expect(editor.editorSuperSource().border).toEqual({ ...FACTORY_BORDER, enabled: true });
  });
});

describe("taking the layout on air", () => {
  const onAir = {
    id: 0,
    boxes: [box(0, { x: 100, border: ON_AIR_BOX_BORDER }), box(1), box(2), box(3)],
    art: ON_AIR_ART,
    border: null,
  };

  it("takes the boxes and the look as one edit, and the look alone when only it differs", () => {
    const editor = createEditor();
    setBorderSetting(editor, "on", null);
    const depth = editor.undoDepth.value;
    expect(editor.takeLayout(posesOfRecord(onAir), readLook(onAir))).toBe(true);
    expect(editor.undoDepth.value).toBe(depth + 1);
    expect(lookOf(editor)).toMatchObject({
      art: ON_AIR_ART,
      border: null,
      boxBorders: [ON_AIR_BOX_BORDER, null, null, null],
    });

    setArtField(editor, "clip", 0);
    expect(editor.takeLayout(posesOfRecord(onAir), readLook(onAir))).toBe(true);
    expect(editor.doc.art).toEqual(ON_AIR_ART);
    expect(editor.takeLayout(posesOfRecord(onAir), readLook(onAir))).toBe(false);
  });

  it("keeps the layout's border where the switcher reports none", () => {
    const editor = createEditor();
    setBorderSetting(editor, "on", null);
    editor.takeLayout(posesOfRecord(onAir), readLook({ ...onAir, boxes: [box(0, { x: 100 })] }));
    expect(editor.doc.border).toEqual({ ...FACTORY_BORDER, enabled: true });
  });
});
