// A preset's layout as the library shows it: each enabled box in its colour on the output's frame,
// with the border it shows on air as a ring in the border's colour in place of its outline, and the
// art as a hatched layer behind the boxes or over them, as the Companion module's buttons draw them.
import { poseFromRecord, visibleRect } from "../editor/geometry";
import { readLook } from "../editor/look";
import { rgbHex } from "../editor/lookColour";
import { boxRing, type Ring } from "../editor/lookGeometry";
import type { PresetSummary } from "../daemon/records";

const BOX_CLASSES = ["box-one", "box-two", "box-three", "box-four"];
const WIDTH = 160;
const HEIGHT = 90;
/** The art's hatching: a stripe a third of each sixteenth of the width, slanting up to the right. */
const HATCH_PERIOD = WIDTH / 16;

function ringPath({ outer, inner }: Ring): string {
  const rect = (r: { left: number; top: number; width: number; height: number }) =>
    `M${r.left} ${r.top}h${r.width}v${r.height}h${-r.width}Z`;
  return inner === null ? rect(outer) : rect(outer) + rect(inner);
}

/** An id for the thumbnail's hatching, unique on the page and safe inside `url(#…)`. */
function hatchId(presetId: string): string {
  return `art-hatch-${presetId.replace(/[^A-Za-z0-9_-]/g, "_")}`;
}

export function PresetThumbnail({ preset }: { preset: PresetSummary }) {
  const boxes = Array.isArray(preset.boxes) ? preset.boxes : [];
  const look = readLook({ boxes, art: preset.art, border: preset.border });
  const hatch = hatchId(preset.id);
  const art = look.art && (
    <rect class="preset-thumbnail-art" x={0} y={0} width={WIDTH} height={HEIGHT} fill={`url(#${hatch})`} />
  );
  return (
    <svg
      class="preset-thumbnail"
      viewBox={`0 0 ${WIDTH} ${HEIGHT}`}
      role="img"
      aria-label={`${preset.name} layout`}
    >
      <title>{`${preset.name} layout`}</title>
      {look.art && (
        <defs>
          <pattern
            id={hatch}
            width={HATCH_PERIOD}
            height={HATCH_PERIOD}
            patternUnits="userSpaceOnUse"
            patternTransform="rotate(45)"
          >
            <rect width={HATCH_PERIOD / 3} height={HATCH_PERIOD} />
          </pattern>
        </defs>
      )}
      {look.art?.placement === "background" && art}
      {boxes
        .filter((box) => box.enabled)
        .map((box, index) => {
          const rect = visibleRect(poseFromRecord(box), WIDTH, HEIGHT);
          const extra = BOX_CLASSES[box.id];
          const border = boxRing(look, box.id, rect, WIDTH);
          return (
            <g key={index}>
              {border && (
                <path
                  class="preset-thumbnail-border"
                  d={ringPath(border.ring)}
                  fill={rgbHex(border.rgb)}
                  fill-rule="evenodd"
                />
              )}
              <rect
                class={["preset-thumbnail-box", extra, border && "bordered"].filter(Boolean).join(" ")}
                x={rect.left}
                y={rect.top}
                width={Math.max(0, rect.width)}
                height={Math.max(0, rect.height)}
              />
            </g>
          );
        })}
      {look.art?.placement === "foreground" && art}
    </svg>
  );
}
