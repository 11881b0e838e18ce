import { describe, expect, it } from "vitest";
import { defaultDocument, defaultPose } from "./documentData";
import { type BoxRecord, recordFromPose } from "./geometry";
import { posesOfSuperSource, superSourceChoiceShown } from "./superSources";

describe("superSourceChoiceShown", () => {
  it.each<[string, number, readonly number[] | undefined, boolean, boolean]>([
    // a switcher with two: always offered, also after it went away
    ["two, the first chosen", 0, [0, 1], true, true],
    ["two, the second chosen", 1, [0, 1], true, true],
    ["two last read, now disconnected", 0, [0, 1], false, true],
    // one or none, or no state yet: nothing to choose while the first is chosen
    ["one", 0, [0], true, false],
    ["none", 0, [], true, false],
    ["no state read, offline", 0, undefined, false, false],
    // the second chosen where no connected switcher has it: offered, so it can be taken back
    ["the second on a switcher with one", 1, [0], true, true],
    ["the second on a switcher with none", 1, [], true, true],
    ["the second offline", 1, undefined, false, true],
    ["the second offline, one last read", 1, [0], false, true],
  ])("%s: %s", (_name, chosen, ids, connected, shown) => {
    expect(superSourceChoiceShown(chosen, ids, connected)).toBe(shown);
  });
});

describe("posesOfSuperSource", () => {
  const box = (id: number, x: number): BoxRecord => recordFromPose({ ...defaultPose(id), x }, id);
  const editorPoses = defaultDocument().poses;
  // The second SuperSource lacks box 3: the editor's stands in for it.
  const state = [
    { id: 0, boxes: [box(0, -100), box(1, -200), box(2, -300), box(3, -400)] },
    { id: 1, boxes: [box(3, 400), box(0, 100), box(1, 200)] },
  ];

  it("takes the chosen SuperSource's boxes by id and the editor's for a box it lacks", () => {
    expect(posesOfSuperSource(state, 1, editorPoses)?.map((pose) => pose.x)).toEqual([100, 200, 0, 400]);
    expect(posesOfSuperSource(state, 0, editorPoses)?.map((pose) => pose.x)).toEqual([
      -100, -200, -300, -400,
    ]);
  });

  it.each([
    ["a state with only the first", [state[0]], 1],
    ["an empty list", [], 0],
    ["no list", undefined, 0],
  ])("has none for %s", (_name, list, id) => {
    expect(posesOfSuperSource(list, id, editorPoses)).toBeNull();
  });
});
