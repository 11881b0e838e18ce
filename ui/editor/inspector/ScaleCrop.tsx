import { Link2 } from "lucide";
import { Icon } from "../../icons/Icon";
import { editor } from "../document";
import { setAspect, setAspectTerm, setGeometry, toggleAspectLink } from "../inspectorActions";
import { CropEditor } from "./CropEditor";
import { NumberInput } from "./NumberField";
import { aspectShown, geometryShown, scaleView, shortcutShown } from "./views";

const SHORTCUTS = (
  [
    [16, 9],
    [4, 3],
    [1, 1],
  ] as const
).map(([width, height]) => ({
  width,
  height,
  active: shortcutShown(width, height),
}));

/** Size, the crop aspect and the crop editor of the selected, enabled box. */
export function ScaleCrop() {
  // Re-rendered when what it shows changes, not only with the parent.
  void scaleView.value;
  const selected = editor.selectedBox.value;
  if (selected === null) return null;
  const linked = editor.doc.cropAspectLinked[selected];
  const linkLabel = linked ? "Unlock crop aspect ratio" : "Lock crop aspect ratio";
  return (
    <div class="scale-crop">
      <h2>Scale &amp; Crop</h2>
      <div class="field size-field">
        <div class="field-row">
          <span>Size</span>
          <NumberInput
            label="Size value"
            min={70}
            max={1000}
            step={1}
            value={geometryShown.size}
            onValue={(value) => setGeometry(editor, "size", value)}
          />
        </div>
        <input
          type="range"
          aria-label="Size"
          min={70}
          max={1000}
          step={1}
          value={geometryShown.size}
          onInput={(event) => setGeometry(editor, "size", Number(event.currentTarget.value))}
        />
      </div>
      <div class="field aspect-control">
        <div class="field-row">
          <span>Aspect</span>
          <div class="aspect-shortcuts">
            {SHORTCUTS.map(({ width, height, active }) => (
              <button
                key={`${width}:${height}`}
                type="button"
                class={active}
                onClick={() => setAspect(editor, width, height)}
              >
                {width}:{height}
              </button>
            ))}
          </div>
        </div>
        <div class="aspect-terms">
          <NumberInput
            label="Crop aspect width"
            min={0.01}
            step={1}
            value={aspectShown.width}
            onValue={(value) => setAspectTerm(editor, "width", value)}
          />
          <button
            type="button"
            class={linked ? "aspect-link-toggle active" : "aspect-link-toggle"}
            aria-label={linkLabel}
            title={linkLabel}
            aria-pressed={linked}
            onClick={() => toggleAspectLink(editor)}
          >
            <Icon node={Link2} size={13} />
          </button>
          <NumberInput
            label="Crop aspect height"
            min={0.01}
            step={1}
            value={aspectShown.height}
            onValue={(value) => setAspectTerm(editor, "height", value)}
          />
        </div>
      </div>
      <CropEditor key={selected} />
    </div>
  );
}
