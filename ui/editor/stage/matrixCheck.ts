// fabric works out an object's matrix from its position, size, scale, angle, stroke, skew, flips
// and origin, and keeps the last one with the list of those values it came from. To know whether
// the kept matrix still holds, it builds that list again and compares, several times for every
// object on every render and pointer step: the garbage it leaves is the most of any single source
// during a drag or a preview (1.7 MB per 1,000 crop steps), all of it for the collector to clear.
// The same comparison made on the object's own values, without building a list, gives the same
// answer and leaves no garbage; only when the matrix must be worked out again does fabric's own
// method run, and it keeps the new list as before.
import { FabricObject, type TMat2D } from "fabric/es";

const ORIGIN_OFFSET: Readonly<Record<string, number>> = {
  left: -0.5,
  top: -0.5,
  center: 0,
  right: 0.5,
  bottom: 0.5,
};

/** An origin as fabric keeps it in the list: a fraction of the size from the object's centre. */
function originOffset(origin: string | number): number | undefined {
  return typeof origin === "string" ? ORIGIN_OFFSET[origin] : origin - 0.5;
}

/** Whether `key`, fabric's list for a kept matrix, holds the object's current values. */
export function matrixKeyHolds(o: FabricObject, key: readonly number[]): boolean {
  return (
    key[0] === o.top &&
    key[1] === o.left &&
    key[2] === o.width &&
    key[3] === o.height &&
    key[4] === o.scaleX &&
    key[5] === o.scaleY &&
    key[6] === o.angle &&
    key[7] === o.strokeWidth &&
    key[8] === o.skewX &&
    key[9] === o.skewY &&
    key[10] === +o.flipX &&
    key[11] === +o.flipY &&
    key[12] === originOffset(o.originX) &&
    key[13] === originOffset(o.originY) &&
    key.length === 14
  );
}

const workOutOwnMatrix = FabricObject.prototype.calcOwnMatrix;

let installed = false;

/** Makes every fabric object check its kept matrix in place; once is enough. */
export function installMatrixCheck(): void {
  if (installed) return;
  installed = true;
  FabricObject.prototype.calcOwnMatrix = function calcOwnMatrix(this: FabricObject): TMat2D {
    const kept = this.ownMatrixCache;
    if (kept && matrixKeyHolds(this, kept.key)) return kept.value;
    return workOutOwnMatrix.call(this);
  };
}
