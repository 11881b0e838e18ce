// The stage's fabric canvas: fabric's own, with a cheaper way from a pointer event to a canvas point.
import { Canvas, Point, type TMat2D, type TPointerEvent } from "fabric/es";

/**
 * `point` in the plane of the canvas's content: through the inverse of its viewport transform, as
 * fabric's own pointer finding does it. Worked out here rather than through fabric's `util`, whose
 * namespace would bring every one of its helpers into the page set.
 */
function toContentPlane(point: Point, [a, b, c, d, e, f]: TMat2D): Point {
  const r = 1 / (a * d - b * c);
  return point.transform([r * d, -r * b, -r * c, r * a, r * (c * f - d * e), r * (b * e - a * f)]);
}

export class StageCanvas extends Canvas {
  /**
   * fabric looks for the object under the pointer on every pointer event, a transform's included,
   * and then puts the transformed object in the answer's place: during a box move or a crop or
   * resize drag the search only costs time and garbage (the box's corners and each handle's, on
   * every step). While a transform holds an object, that object is the answer. Only the browser's
   * own drag and drop reads the rest of the search, and no transform runs during one.
   */
  override findTarget(e: TPointerEvent): ReturnType<Canvas["findTarget"]> {
    const held = this._currentTransform?.target;
    if (held && !this._targetInfo) {
      return { target: held, currentTarget: held, subTargets: [], currentSubTargets: [] };
    }
    return super.findTarget(e);
  }

  /**
   * fabric keeps a transform marked as changed from the first pointer step whose handler reported a
   * change, for the modified event at its end, and renders after every later step of it too. The
   * stage asks for a render itself whenever a step moves a box, a crop edge or a guide, and a crop
   * drag's handles report only its first step: the other steps of a crop drag, most of which land on
   * the grid line the edge is already on, would each render an unchanged stage. A step renders here
   * only when its own handler reported a change; the mark still lasts to the end of the transform.
   */
  override _transformObject(e: TPointerEvent): void {
    const transform = this._currentTransform;
    if (!transform) return;
    const changedBefore = transform.actionPerformed;
    transform.actionPerformed = false;
    try {
      super._transformObject(e);
    } finally {
      transform.actionPerformed = transform.actionPerformed || changedBefore;
    }
  }

  /**
   * fabric finds the pointer by walking every ancestor of the event's target and of the canvas for
   * their scroll offsets and by reading the canvas's computed style, on every pointer event: a third
   * of the handling of a drag step. Nothing around the stage is fixed in place, so both walks end at
   * the document's scroll and cancel out, and the stage's canvases have neither border nor padding:
   * the offset is the corner of the canvas's box, one layout read. The rest is fabric's own order.
   */
  protected override _getPointerImpl(e: TPointerEvent, fromViewport = false): Point {
    const element = this.upperCanvasEl;
    const bounds = element.getBoundingClientRect();
    const at = "changedTouches" in e && e.changedTouches[0] ? e.changedTouches[0] : (e as MouseEvent);
    let pointer = new Point(at.clientX - bounds.left, at.clientY - bounds.top);
    if (!fromViewport) pointer = toContentPlane(pointer, this.viewportTransform);
    const retina = this.getRetinaScaling();
    if (retina !== 1) pointer = pointer.scalarDivide(retina);
    if (!bounds.width || !bounds.height) return pointer;
    return pointer.multiply(new Point(element.width / bounds.width, element.height / bounds.height));
  }
}
