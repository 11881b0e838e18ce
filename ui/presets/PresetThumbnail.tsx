// A preset's layout as the library shows it: each enabled box in its colour on the output's frame,
// with the border it shows on air as a ring in the border's colour in place of its outline, and the
// art as a hatched layer behind the boxes or over them, as the Companion module's buttons draw them.
// Behind the boxes, the art is left out of what each box covers with its border, as on the stage:
// the boxes' fill is faint, and hatching seen through it would read as art over them.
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

/** An id for one of the thumbnail's definitions, unique on the page and safe inside `url(#…)`. */
function definitionId(kind: "hatch" | "cut", presetId: string): string {
  return `art-${kind}-${presetId.replace(/[^A-Za-z0-9_-]/g, "_")}`;
}

export function PresetThumbnail({ preset }: { preset: PresetSummary }) {
  const boxes = Array.isArray(preset.boxes) ? preset.boxes : [];
  const look = readLook({ boxes, art: preset.art, border: preset.border });
  const hatch = definitionId("hatch", preset.id);
  const cut = definitionId("cut", preset.id);
  const shown = boxes
    .filter((box) => box.enabled)
    .map((box) => {
      const rect = visibleRect(poseFromRecord(box), WIDTH, HEIGHT);
      return { box, rect, border: boxRing(look, box.id, rect, WIDTH) };
    });
  const behind = look.art?.placement === "background";
  const art = look.art && (
    <rect
      class="preset-thumbnail-art"
      x={0}
      y={0}
      width={WIDTH}
      height={HEIGHT}
      fill={`url(#${hatch})`}
      mask={behind ? `url(#${cut})` : undefined}
    />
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
          {behind && (
            <mask id={cut} maskUnits="userSpaceOnUse" x={0} y={0} width={WIDTH} height={HEIGHT}>
              <rect width={WIDTH} height={HEIGHT} fill="#fff" />
              {shown.map(({ box, rect, border }) => {
                const covered = border?.ring.outer ?? rect;
                return (
                  <rect
                    key={box.id}
                    x={covered.left}
                    y={covered.top}
                    width={Math.max(0, covered.width)}
                    height={Math.max(0, covered.height)}
                    fill="#000"
                  />
                );
              })}
            </mask>
          )}
        </defs>
      )}
      {behind && art}
      {shown.map(({ box, rect, border }, index) => (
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
            class={["preset-thumbnail-box", BOX_CLASSES[box.id], border && "bordered"]
              .filter(Boolean)
              .join(" ")}
            x={rect.left}
            y={rect.top}
            width={Math.max(0, rect.width)}
            height={Math.max(0, rect.height)}
          />
        </g>
      ))}
      {look.art?.placement === "foreground" && art}
    </svg>
  );
}
