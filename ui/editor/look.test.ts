import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  ART_RULES,
  BORDER_RULES,
  BOX_BORDER_RULES,
  FACTORY_ART,
  FACTORY_BORDER,
  FACTORY_BOX_BORDER,
  artChangeProblem,
  borderKindOf,
  lookProblem,
  readLook,
  recordProblem,
  type FieldRule,
} from "./look";

interface SharedSection {
  integers: { field: string; min: number; max: number; motion: string }[];
  texts: { field: string; values: string[]; motion: string }[];
  booleans: { field: string; motion: string }[];
}

/** The table of fields and ranges the daemon's tests read too. */
const shared = JSON.parse(
  readFileSync(new URL("../../testdata/look-ranges.json", import.meta.url), "utf8"),
) as Record<"art" | "border" | "boxBorder", SharedSection> & {
  motion: { artChangeAt: { values: string[]; absent: string } };
};

type Rules = readonly FieldRule<Record<string, unknown>>[];

const SECTIONS: readonly [keyof typeof shared & ("art" | "border" | "boxBorder"), Rules, object][] = [
  ["art", ART_RULES as unknown as Rules, FACTORY_ART],
  ["border", BORDER_RULES as unknown as Rules, FACTORY_BORDER],
  ["boxBorder", BOX_BORDER_RULES as unknown as Rules, FACTORY_BOX_BORDER],
];

describe("the look's fields", () => {
  it.each(SECTIONS)("%s has the shared table's fields, ranges and choices", (name, rules) => {
    const section = shared[name];
    const integers = rules.flatMap((rule) =>
      rule.kind === "integer" ? [{ field: rule.field, min: rule.min, max: rule.max }] : [],
    );
    const texts = rules.flatMap((rule) =>
      rule.kind === "choice" ? [{ field: rule.field, values: rule.values }] : [],
    );
    const booleans = rules.flatMap((rule) => (rule.kind === "boolean" ? [rule.field] : []));
    expect(integers).toEqual(section.integers.map(({ field, min, max }) => ({ field, min, max })));
    expect(texts).toEqual(section.texts.map(({ field, values }) => ({ field, values })));
    expect(booleans).toEqual(section.booleans.map((entry) => entry.field));
  });

  it.each(SECTIONS)("the factory %s passes its rules", (_name, rules, factory) => {
    expect(recordProblem(factory, rules, "x")).toBeUndefined();
  });
});

interface Case {
  section: string;
  field: string;
  value: unknown;
  problem: string | undefined;
  rules: Rules;
  factory: object;
}

function quotedChoices(values: readonly string[]): string {
  const quoted = values.map((value) => `"${value}"`);
  return `${quoted.slice(0, -1).join(", ")} or ${quoted.at(-1)}`;
}

// Every field of every record, taken from the shared table: the values at its ends pass, the ones
// beyond them are refused with the field and its range named as the daemon names them.
const CASES: Case[] = SECTIONS.flatMap(([section, rules, factory]) => {
  const row = (field: string, value: unknown, problem?: string): Case => ({
    section,
    field,
    value,
    problem,
    rules,
    factory,
  });
  const table = shared[section];
  return [
    ...table.integers.flatMap(({ field, min, max }) => {
      const refused = `x.${field} must be an integer from ${min} to ${max}`;
      return [
        row(field, min),
        row(field, max),
        row(field, min - 1, refused),
        row(field, max + 1, refused),
        row(field, min + 0.5, refused),
        row(field, String(min), refused),
        row(field, null, `x.${field} is missing`),
      ];
    }),
    ...table.texts.flatMap(({ field, values }) => [
      ...values.map((value) => row(field, value)),
      row(field, "sideways", `x.${field} must be ${quotedChoices(values)}`),
      row(field, 1, `x.${field} must be a string`),
    ]),
    ...table.booleans.flatMap(({ field }) => [
      row(field, true),
      row(field, false),
      row(field, 1, `x.${field} must be true or false`),
      row(field, undefined, `x.${field} is missing`),
    ]),
  ];
});

describe("checking a record against the shared table", () => {
  it.each(CASES)("$section.$field = $value gives $problem", ({ field, value, problem, rules, factory }) => {
    const record: Record<string, unknown> = { ...factory, [field]: value };
    if (value === undefined) delete record[field];
    expect(recordProblem(record, rules, "x")).toBe(problem);
  });

  it("refuses a record that is not an object", () => {
    expect(recordProblem([], ART_RULES, "superSource.art")).toBe("superSource.art must be a JSON object");
  });
});

describe("the look of a SuperSource record", () => {
  const boxes = (border?: object) => [0, 1, 2, 3].map((id) => (border ? { id, border } : { id }));
  it.each<[string, object, string | undefined]>([
    // well formed
    ["a layout without a look", { id: 0, boxes: boxes() }, undefined],
    ["nulls for every part", { id: 0, boxes: boxes(), art: null, border: null }, undefined],
    [
      "art and a SuperSource border",
      { id: 0, boxes: boxes(), art: FACTORY_ART, border: FACTORY_BORDER },
      undefined,
    ],
    ["a border on each box", { id: 0, boxes: boxes(FACTORY_BOX_BORDER), border: null }, undefined],
    // faults, named as the daemon names them
    [
      "a box's border out of range, named by its place in the list",
      { id: 0, boxes: [{ id: 0 }, { id: 1 }, { id: 2, border: { ...FACTORY_BOX_BORDER, luma: 1001 } }] },
      "superSource.boxes[2].border.luma must be an integer from 0 to 1000",
    ],
    [
      "a box's border with a field missing",
      { id: 0, boxes: [{ id: 0, border: { enabled: true } }] },
      "superSource.boxes[0].border.outerWidthVertical is missing",
    ],
    ["art that is not an object", { id: 0, boxes: boxes(), art: 7 }, "superSource.art must be a JSON object"],
    [
      "a hue past the turn",
      { id: 0, boxes: boxes(), border: { ...FACTORY_BORDER, hue: 3600 } },
      "superSource.border.hue must be an integer from 0 to 3599",
    ],
    [
      "both kinds of border",
      { id: 0, boxes: boxes(FACTORY_BOX_BORDER), border: FACTORY_BORDER },
      "superSource.border cannot be given with a border on each box; a switcher has one or the other",
    ],
    [
      "the boxes checked before the art",
      {
        id: 0,
        boxes: [{ id: 0, border: { ...FACTORY_BOX_BORDER, hue: -1 } }],
        art: { ...FACTORY_ART, clip: -1 },
      },
      "superSource.boxes[0].border.hue must be an integer from 0 to 3599",
    ],
  ])("%s", (_name, record, problem) => {
    expect(lookProblem(record)).toBe(problem);
  });

  it("names a preset's fields from where it lies", () => {
    expect(lookProblem({ boxes: [], art: { ...FACTORY_ART, gain: 2000 } }, "presets[3].superSource")).toBe(
      "presets[3].superSource.art.gain must be an integer from 0 to 1000",
    );
  });

  it.each<[unknown, string | undefined]>([
    [{ artChangeAt: "start" }, undefined],
    [{ artChangeAt: "end" }, undefined],
    [{ artChangeAt: null }, undefined],
    [{}, undefined],
    [{ artChangeAt: "middle" }, 'motion.artChangeAt must be "start" or "end"'],
    [{ artChangeAt: 1 }, "motion.artChangeAt must be a string"],
  ])("the motion's artChangeAt of %j gives %s", (motion, problem) => {
    expect(shared.motion.artChangeAt.values).toEqual(["start", "end"]);
    expect(artChangeProblem(motion)).toBe(problem);
  });
});

describe("reading the look a record sets", () => {
  const box = (id: number, border?: unknown) => ({ id, enabled: true, border });
  it.each<[string, object, ReturnType<typeof borderKindOf>]>([
    ["a state with a SuperSource border", { boxes: [box(0), box(1)], border: FACTORY_BORDER }, "superSource"],
    ["a state with a border on each box", { boxes: [box(0, FACTORY_BOX_BORDER)], border: null }, "box"],
    ["a state with no border", { boxes: [box(0)], art: FACTORY_ART, border: null }, "none"],
    ["a malformed border, which is no border", { boxes: [box(0)], border: { enabled: true } }, "none"],
  ])("%s tells its kind of border", (_name, record, kind) => {
    expect(borderKindOf(record)).toBe(kind);
  });

  it("takes each well formed part by its box's id, copying only the known fields, and leaves the rest unset", () => {
    const look = readLook({
      boxes: [box(3, { ...FACTORY_BOX_BORDER, enabled: true, stray: 1 }), box(1, { hue: 5 }), null],
      art: { ...FACTORY_ART, placement: "middle" },
    });
    expect(look).toEqual({
      art: null,
      border: null,
      boxBorders: [null, null, null, { ...FACTORY_BOX_BORDER, enabled: true }],
    });
  });

  it("never sets a SuperSource border beside borders on the boxes", () => {
    const look = readLook({ boxes: [box(0, FACTORY_BOX_BORDER)], border: FACTORY_BORDER });
    expect([look.border, look.boxBorders[0]]).toEqual([null, FACTORY_BOX_BORDER]);
  });
});
