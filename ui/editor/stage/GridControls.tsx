import { Grid3x3 } from "lucide";
import { Icon } from "../../icons/Icon";
import {
  chooseGridAspect,
  setSubdivision,
  snapping,
  squareGrid,
  subdivisionRange,
  subdivisionValue,
} from "../grid";
import { hideGuides, redrawGrid } from "./stage";

function chooseAspect(square: boolean): void {
  if (chooseGridAspect(square)) redrawGrid();
}

/** Snap switch, grid aspect pair and subdivision slider of the canvas toolbar. */
export function GridControls() {
  const square = squareGrid.value;
  const range = subdivisionRange(square);
  return (
    <div class="grid-controls" role="group" aria-label="Canvas grid">
      <label class="snap-toggle">
        <input
          type="checkbox"
          checked={snapping.value}
          onChange={(event) => {
            snapping.value = event.currentTarget.checked;
            if (!snapping.value) hideGuides();
          }}
        />
        <Icon node={Grid3x3} size={13} />
        Snap
      </label>
      <div class="grid-aspect" role="group" aria-label="Grid aspect">
        <button
          type="button"
          class={square ? "square-grid active" : "square-grid"}
          aria-label="Square grid"
          title="Square grid"
          aria-pressed={square}
          onClick={() => chooseAspect(true)}
        >
          1:1
        </button>
        <button
          type="button"
          class={square ? "wide-grid" : "wide-grid active"}
          aria-label="16:9 grid"
          title="16:9 grid"
          aria-pressed={!square}
          onClick={() => chooseAspect(false)}
        >
          16:9
        </button>
      </div>
      <div class="subdivision">
        <output class="subdivision-count" aria-hidden="true">
          {subdivisionValue.value}
        </output>
        <input
          type="range"
          aria-label="Grid subdivisions"
          min={range.min}
          max={range.max}
          step={range.step}
          value={subdivisionValue.value}
          onInput={(event) => {
            setSubdivision(Number(event.currentTarget.value));
            redrawGrid();
          }}
        />
      </div>
    </div>
  );
}
