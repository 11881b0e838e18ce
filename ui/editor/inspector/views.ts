// What each part of the inspector shows, one value per part. The document bumps its revision on
// every change, and a crop drag on the stage changes it on every pointer step; a part that reads
// its view instead of the revision re-renders only when something it shows is different. The
// numbers a drag changes, and what follows from them, are single values bound straight to the
// elements that show them, so a drag's step writes those elements and renders no component.
import { computed, type ReadonlySignal } from "@preact/signals-core";
import { editor } from "../document";

function view(read: () => unknown): ReadonlySignal<string> {
  return computed(() => {
    void editor.revision.value;
    return JSON.stringify(read());
  });
}

function selected<T>(read: (index: NonNullable<typeof editor.selectedBox.value>) => T): T | null {
  const index = editor.selectedBox.value;
  return index === null ? null : read(index);
}

/** The heading, the tabs and which groups show. */
export const inspectorView = view(() => selected((i) => editor.doc.poses[i].enabled));

export const sourceView = view(() =>
  selected((i) => [editor.doc.poses[i].source, editor.doc.sourceTransitions[i]]),
);

export const scaleView = view(() => selected((i) => editor.doc.cropAspectLinked[i]));

/** One value an element shows, telling only when it changes. */
function shown<T extends string | number | undefined>(read: () => T): ReadonlySignal<T> {
  return computed(() => {
    void editor.revision.value;
    return read();
  });
}

/** The selected box's size, position and crop as the inspector edits them. */
export const geometryShown = {
  size: shown(() => editor.inspector.size),
  x: shown(() => editor.inspector.x),
  y: shown(() => editor.inspector.y),
  top: shown(() => editor.inspector.crop.top),
  right: shown(() => editor.inspector.crop.right),
  bottom: shown(() => editor.inspector.crop.bottom),
  left: shown(() => editor.inspector.crop.left),
};

/** "active" while the selected box's aspect is locked to `width`:`height`. */
export function shortcutShown(width: number, height: number): ReadonlySignal<string | undefined> {
  return shown(() => {
    const doc = editor.doc;
    const locked = selected(
      (i) =>
        doc.cropAspectLinked[i] && doc.cropAspectWidths[i] === width && doc.cropAspectHeights[i] === height,
    );
    return locked ? "active" : undefined;
  });
}

/** The terms of the selected box's crop aspect (0 when no box is selected, when neither shows). */
export const aspectShown = {
  width: shown(() => selected((i) => editor.doc.cropAspectWidths[i]) ?? 0),
  height: shown(() => selected((i) => editor.doc.cropAspectHeights[i]) ?? 0),
};

export const motionView = view(() =>
  selected((i) => {
    const doc = editor.doc;
    return [
      doc.transitionDurationMs,
      doc.transitionStarts[i],
      doc.transitionEnds[i],
      doc.transitionEasings[i],
      doc.entryBehaviors[i],
      doc.entryScaleFromZero[i],
      doc.exitBehaviors[i],
      doc.exitScaleToZero[i],
    ];
  }),
);

export const masterDurationView = view(() => editor.doc.transitionDurationMs);
