import { Maximize2, Minimize2 } from "lucide";
import type { JSX } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";
import { Icon } from "../../icons/Icon";
import { editor } from "../document";
import { round } from "../geometry";
import { BEHAVIORS, EASINGS } from "../motion";
import type { ArtChangeAt } from "../look";
import {
  durationPercent,
  moveTransitionWindow,
  setArtChangeAt,
  setBoxSetting,
  setTransitionPoint,
  toggleScale,
  twoDecimals,
  type WindowDrag,
} from "../motionActions";
import { fieldNumber } from "./NumberField";
import { motionView } from "./views";
import "./motion.css";

const LINEAR_FILL = "rgba(247, 200, 92, .3)";
const EASED_FILL =
  "linear-gradient(90deg, rgba(247, 200, 92, .08), rgba(247, 200, 92, .55), rgba(247, 200, 92, .08))";

interface PointFieldProps {
  point: "start" | "end";
  value: number;
  label: string;
}

/**
 * Start or End with two decimals. What is typed stays as typed while it is the value stored,
 * so "0." can become "0.85"; a value the order rule changed is written back at once.
 */
function PointField({ point, value, label }: PointFieldProps) {
  const ref = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    const input = ref.current;
    if (input && fieldNumber(input.value) !== value) input.value = twoDecimals(value);
  }, [value]);
  const onInput = (event: JSX.TargetedEvent<HTMLInputElement>): void => {
    const input = event.currentTarget;
    const typed = fieldNumber(input.value);
    if (typed === null) return;
    const stored = setTransitionPoint(editor, point, typed);
    if (stored !== null && stored !== typed) input.value = twoDecimals(stored);
  };
  return (
    <label class="field transition-point">
      <span>{point === "start" ? "Start" : "End"}</span>
      <input
        ref={ref}
        type="number"
        class="value-input"
        aria-label={label}
        min={0}
        max={1}
        step={0.01}
        onInput={onInput}
        onChange={(event) => {
          event.currentTarget.value = twoDecimals(value);
        }}
        onBlur={(event) => {
          event.currentTarget.value = twoDecimals(value);
        }}
      />
    </label>
  );
}

function Timeline({ start, end, easing }: { start: number; end: number; easing: string }) {
  const bar = useRef<HTMLDivElement>(null);
  const drag = useRef<(WindowDrag & { pointerId: number }) | null>(null);
  const onDown = (event: JSX.TargetedPointerEvent<HTMLButtonElement>): void => {
    if (editor.selectedBox.value === null) return;
    drag.current = { pointerX: event.clientX, start, end, pointerId: event.pointerId };
    event.currentTarget.setPointerCapture(event.pointerId);
  };
  const onMove = (event: JSX.TargetedPointerEvent<HTMLButtonElement>): void => {
    const record = drag.current;
    if (!record || !event.currentTarget.hasPointerCapture(record.pointerId)) return;
    moveTransitionWindow(editor, record, event.clientX, bar.current?.clientWidth ?? 0);
  };
  const onEnd = (): void => {
    drag.current = null;
  };
  const handle = (point: "start" | "end", value: number, label: string) => (
    <input
      type="range"
      class={`timeline-handle timeline-${point}`}
      aria-label={label}
      min={0}
      max={1}
      step={0.01}
      value={String(value)}
      onInput={(event) => {
        // A handle pulled past the other one stays where the order rule put it, even when that
        // stored value is unchanged and so nothing re-renders.
        const input = event.currentTarget;
        const stored = setTransitionPoint(editor, point, Number(input.value));
        if (stored !== null && String(stored) !== input.value) input.value = String(stored);
      }}
    />
  );
  return (
    <div class="transition-timeline" ref={bar}>
      <button
        type="button"
        class="timeline-window"
        aria-label="Move transition range"
        style={{
          left: `${start * 100}%`,
          width: `${Math.max(0, end - start) * 100}%`,
          background: easing === "linear" ? LINEAR_FILL : EASED_FILL,
        }}
        onPointerDown={onDown}
        onPointerMove={onMove}
        onPointerUp={onEnd}
        onPointerCancel={onEnd}
      />
      {handle("start", start, "Transition start point")}
      {handle("end", end, "Transition end point")}
    </div>
  );
}

interface EndpointGroupProps {
  heading: "Entry" | "Exit";
  behavior: string;
  scale: boolean;
}

function EndpointGroup({ heading, behavior, scale }: EndpointGroupProps) {
  const entry = heading === "Entry";
  const label = entry ? "Scale up from zero" : "Scale down to zero";
  return (
    <div class="inspector-group endpoint-group">
      <div class="group-heading">
        <span>{heading}</span>
        <button
          type="button"
          class={scale ? "field-toggle scale-toggle active" : "field-toggle scale-toggle"}
          aria-label={label}
          title={label}
          aria-pressed={scale}
          onClick={() => toggleScale(editor, entry ? "entryScaleFromZero" : "exitScaleToZero")}
        >
          <small>{entry ? "Scale up" : "Scale down"}</small>
          <Icon node={entry ? Maximize2 : Minimize2} size={13} />
        </button>
      </div>
      <select
        aria-label={heading}
        value={behavior}
        onChange={(event) =>
          setBoxSetting(editor, entry ? "entryBehaviors" : "exitBehaviors", event.currentTarget.value)
        }
      >
        {BEHAVIORS.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </div>
  );
}

/** The selected box's timing within the master duration, its easing, and how it enters and leaves. */
export function MotionControls() {
  void motionView.value;
  const selected = editor.selectedBox.value;
  if (selected === null) return null;
  const doc = editor.doc;
  const start = doc.transitionStarts[selected];
  const end = doc.transitionEnds[selected];
  const easing = doc.transitionEasings[selected];
  const T = doc.transitionDurationMs;
  return (
    <>
      <div class="inspector-group transition-group">
        <h2>Transition</h2>
        <div class="transition-points">
          <PointField point="start" value={start} label="Box transition start" />
          <PointField point="end" value={end} label="Box transition end" />
        </div>
        <div class="transition-summary">
          <span class="transition-duration">
            Duration:{" "}
            <output aria-label="Box transition duration percentage">{durationPercent(start, end)}</output>%
          </span>
          <label class="field transition-easing">
            <span>Easing</span>
            <select
              aria-label="Box transition easing"
              value={easing}
              onChange={(event) => setBoxSetting(editor, "transitionEasings", event.currentTarget.value)}
            >
              {EASINGS.map((option) => (
                <option key={option.value} value={option.value}>
                  {option.label}
                </option>
              ))}
            </select>
          </label>
        </div>
        <Timeline start={start} end={end} easing={easing} />
        <div class="transition-times">
          <span>0 ms</span>
          <span>
            Start: {round(start * T)} ms · End: {round(end * T)} ms
          </span>
          <span>{T} ms</span>
        </div>
      </div>
      <div class="endpoint-groups">
        <EndpointGroup
          heading="Entry"
          behavior={doc.entryBehaviors[selected]}
          scale={doc.entryScaleFromZero[selected]}
        />
        <EndpointGroup
          heading="Exit"
          behavior={doc.exitBehaviors[selected]}
          scale={doc.exitScaleToZero[selected]}
        />
      </div>
    </>
  );
}

const ART_CHANGE_MOMENTS: readonly { value: ArtChangeAt; label: string }[] = [
  { value: "start", label: "Start of the recall" },
  { value: "end", label: "End of the recall" },
];

/**
 * When a recall changes the art's sources, placement, pre-multiply and invert (its key levels move
 * with the boxes): the layout's own motion, shown with the art it sets.
 */
export function ArtChangeControl({ moment }: { moment: ArtChangeAt }) {
  return (
    <label class="field art-change">
      <span>Art changes at</span>
      <select
        aria-label="Art changes at"
        value={moment}
        onChange={(event) => setArtChangeAt(editor, event.currentTarget.value as ArtChangeAt)}
      >
        {ART_CHANGE_MOMENTS.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </label>
  );
}
