// What each part of the inspector shows, one value per part. The document bumps its revision on
// every change, and a crop drag on the stage changes it on every pointer step; a part that reads
// its view instead of the revision re-renders only when something it shows is different.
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

export const scaleView = view(() =>
  selected((i) => [
    editor.inspector.size,
    editor.doc.cropAspectWidths[i],
    editor.doc.cropAspectHeights[i],
    editor.doc.cropAspectLinked[i],
  ]),
);

export const cropView = view(() => [editor.inspector.crop, editor.inspector.x, editor.inspector.y]);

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
