import { computed } from "@preact/signals-core";
import type { JSX } from "preact";
import { useRef } from "preact/hooks";
import { cropLayout, handleCrop, resolutionText, segmentDrag, type SegmentDragStart } from "../cropEditor";
import { copyCrop, editor } from "../document";
import type { Crop, CropEdge } from "../geometry";
import { setCropValue, setGeometry, setHandleCrop } from "../inspectorActions";
import { NumberInput } from "./NumberField";
import { geometryShown } from "./views";
// The crop editor is a field box too: the field box's sheet comes first, so the editor's own layout wins.
import "./inspector.css";
import "./crop-editor.css";

type PointerHandler = JSX.PointerEventHandler<HTMLButtonElement>;

const HANDLES: readonly { edge: CropEdge; side: "top" | "right" | "bottom" | "left" }[] = [
  { edge: "mt", side: "top" },
  { edge: "mr", side: "right" },
  { edge: "mb", side: "bottom" },
  { edge: "ml", side: "left" },
];

const FIELDS: readonly {
  edge: CropEdge;
  side: "top" | "right" | "bottom" | "left";
  label: string;
  max: number;
}[] = [
  { edge: "mt", side: "top", label: "Top", max: 18000 },
  { edge: "mr", side: "right", label: "Right", max: 32000 },
  { edge: "mb", side: "bottom", label: "Bottom", max: 18000 },
  { edge: "ml", side: "left", label: "Left", max: 32000 },
];

// The editor's picture and readouts follow the crop through these, without rendering again.
const crop = computed<Crop>(() => ({
  top: geometryShown.top.value,
  right: geometryShown.right.value,
  bottom: geometryShown.bottom.value,
  left: geometryShown.left.value,
}));
const layout = computed(() => cropLayout(crop.value));
const placement = (place: Record<string, number>): string =>
  Object.entries(place)
    .map(([key, value]) => `${key}: ${value}%`)
    .join("; ");
const segmentStyle = computed(() => placement(layout.value.segment));
const handleStyles = Object.fromEntries(
  HANDLES.map(({ side }) => [side, computed(() => placement(layout.value[side]))]),
);
const uhd = computed(() => resolutionText(crop.value, 3840, 2160));
const hd = computed(() => resolutionText(crop.value, 1920, 1080));

/** The picture of the uncropped frame with its draggable segment and edges, and the crop fields. */
export function CropEditor() {
  const frame = useRef<HTMLDivElement>(null);
  const segmentStart = useRef<SegmentDragStart | null>(null);
  const inspector = editor.inspector;

  // The segment and handles are placed inside the frame's border, so pointer shares are taken there too.
  const frameRect = () => {
    const element = frame.current;
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return {
      left: r.left + element.clientLeft,
      top: r.top + element.clientTop,
      width: element.clientWidth,
      height: element.clientHeight,
    };
  };

  const moveHandle = (edge: CropEdge, event: PointerEvent): void => {
    const f = frameRect();
    if (f) setHandleCrop(editor, edge, handleCrop(edge, f, event.clientX, event.clientY));
  };
  const handleDown =
    (edge: CropEdge): PointerHandler =>
    (event) => {
      event.currentTarget.setPointerCapture(event.pointerId);
      moveHandle(edge, event);
    };
  const handleMove =
    (edge: CropEdge): PointerHandler =>
    (event) => {
      if (event.currentTarget.hasPointerCapture(event.pointerId)) moveHandle(edge, event);
    };

  const segmentDown: PointerHandler = (event) => {
    segmentStart.current = {
      x: event.clientX,
      y: event.clientY,
      poseX: inspector.x,
      poseY: inspector.y,
      crop: copyCrop(inspector.crop),
    };
    event.currentTarget.setPointerCapture(event.pointerId);
  };
  const segmentMove: PointerHandler = (event) => {
    const start = segmentStart.current;
    const f = frameRect();
    if (!start || !f || !event.currentTarget.hasPointerCapture(event.pointerId)) return;
    const next = segmentDrag(start, inspector.size, f, event.clientX, event.clientY);
    inspector.crop = next.crop;
    inspector.x = next.x;
    inspector.y = next.y;
    editor.commitInspector();
  };
  const segmentEnd: PointerHandler = () => {
    segmentStart.current = null;
  };

  return (
    <div class="field crop-editor">
      <div class="crop-frame" ref={frame} role="group" aria-label="Crop editor">
        <button
          type="button"
          class="crop-box"
          aria-label="Move cropped segment"
          style={segmentStyle}
          onPointerDown={segmentDown}
          onPointerMove={segmentMove}
          onPointerUp={segmentEnd}
          onPointerCancel={segmentEnd}
        />
        {HANDLES.map(({ edge, side }) => (
          <button
            key={edge}
            type="button"
            class={`crop-handle crop-handle-${side}`}
            aria-label={`Adjust ${side} crop`}
            style={handleStyles[side]}
            onPointerDown={handleDown(edge)}
            onPointerMove={handleMove(edge)}
          />
        ))}
      </div>
      <div class="crop-values">
        {FIELDS.map(({ edge, side, label, max }) => (
          <label key={edge} class="field-row">
            <span>{label}</span>
            <NumberInput
              label={`${label} crop value`}
              min={0}
              max={max}
              step={1}
              value={geometryShown[side]}
              onValue={(value) => setCropValue(editor, edge, value)}
            />
          </label>
        ))}
      </div>
      <div class="crop-positions">
        <label class="field-row">
          <span>Pos: X</span>
          <NumberInput
            label="X value"
            step={1}
            value={geometryShown.x}
            onValue={(value) => setGeometry(editor, "x", value)}
          />
        </label>
        <label class="field-row">
          <span>Pos: Y</span>
          <NumberInput
            label="Y value"
            step={1}
            value={geometryShown.y}
            onValue={(value) => setGeometry(editor, "y", value)}
          />
        </label>
      </div>
      <div class="crop-resolutions">
        <span>UHD: {uhd}</span>
        <span>HD: {hd}</span>
      </div>
    </div>
  );
}
