import { Line, Rect, type FabricObject } from "fabric/es";
import { describe, expect, it } from "vitest";
import { installMatrixCheck, matrixKeyHolds } from "./matrixCheck";

installMatrixCheck();

const box = () =>
  new Rect({ left: 10, top: 20, width: 100, height: 50, strokeWidth: 3, originX: "left", originY: "top" });

// Every value fabric builds its matrix from, changed one at a time.
const CHANGES: readonly [string, Partial<Record<string, unknown>>][] = [
  ["left", { left: 11 }],
  ["top", { top: 21 }],
  ["width", { width: 101 }],
  ["height", { height: 51 }],
  ["scaleX", { scaleX: 2 }],
  ["scaleY", { scaleY: 2 }],
  ["angle", { angle: 30 }],
  ["strokeWidth", { strokeWidth: 1 }],
  ["skewX", { skewX: 10 }],
  ["skewY", { skewY: 10 }],
  ["flipX", { flipX: true }],
  ["flipY", { flipY: true }],
  ["originX", { originX: "center" }],
  ["originY", { originY: "bottom" }],
  ["numeric originX", { originX: 0.25 }],
];

describe("the kept matrix check", () => {
  it.each(CHANGES)("works the matrix out again after a change of %s", (_, change) => {
    const o = box();
    o.calcOwnMatrix();
    o.set(change);
    const fresh = box();
    fresh.set(change);
    expect(matrixKeyHolds(o, (o.ownMatrixCache as { key: number[] }).key)).toBe(false);
    expect(o.calcOwnMatrix()).toEqual(fresh.calcOwnMatrix());
  });

  it("keeps the matrix, the same object, while nothing changed", () => {
    const objects: FabricObject[] = [
      box(),
      new Line([0, 5, 960, 5], { originX: "center", originY: "center" }),
    ];
    for (const o of objects) {
      const first = o.calcOwnMatrix();
      o.set({ fill: "red", opacity: 0.5, visible: false });
      expect(o.calcOwnMatrix()).toBe(first);
    }
  });

  it("answers as fabric's own list comparison does", () => {
    const o = box();
    o.set({ originX: 0.25, flipY: true, angle: 12 });
    o.calcOwnMatrix();
    expect(matrixKeyHolds(o, o.transformMatrixKey(true))).toBe(true);
    expect(matrixKeyHolds(o, [...o.transformMatrixKey(true), 0])).toBe(false);
  });
});
