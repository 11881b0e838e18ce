// The stage's fabric canvas: fabric's own, with a cheaper way from a pointer event to a canvas point.
import { Canvas, Point, util, type TPointerEvent } from "fabric/es";

export class StageCanvas extends Canvas {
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
    if (!fromViewport) pointer = util.sendPointToPlane(pointer, undefined, this.viewportTransform);
    const retina = this.getRetinaScaling();
    if (retina !== 1) pointer = pointer.scalarDivide(retina);
    if (!bounds.width || !bounds.height) return pointer;
    return pointer.multiply(new Point(element.width / bounds.width, element.height / bounds.height));
  }
}
