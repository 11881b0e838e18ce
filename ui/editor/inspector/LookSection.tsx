// The Look section, shown while no box is selected: the art the layout sets and the SuperSource's
// border, in friendlier units; on switchers with a border per box, or none, one line in place of
// the border's controls. Each control's change is one edit of the editor's history.
import { editor } from "../document";
import { ART_RULES, BEVELS, BORDER_RULES, type Art, type Bevel, type SuperSourceBorder } from "../look";
import {
  artSettingOf,
  borderSettingOf,
  setArtField,
  setArtSetting,
  setBorderColour,
  setBorderField,
  setBorderSetting,
  type ArtSetting,
} from "../lookActions";
import { integerRule } from "../lookUnits";
import { sourceOptionText } from "../sources";
import { ArtChangeControl } from "./MotionControls";
import { BorderChoice, ColourField, LookNumber } from "./LookFields";
import { artSourceOptions, borderKind, lookView, reportedLook } from "./lookViews";
import "./look.css";

const ART_SETTINGS: readonly { value: ArtSetting; label: string }[] = [
  { value: "keep", label: "Keep as on air" },
  { value: "background", label: "Behind the boxes" },
  { value: "foreground", label: "Over the boxes" },
];

const BEVEL_LABELS: Readonly<Record<Bevel, string>> = {
  none: "None",
  inOut: "In and out",
  in: "In",
  out: "Out",
};

/** A check box for one of the art's switches. */
function ArtSwitch({
  label,
  field,
  on,
}: {
  label: string;
  field: "preMultiplied" | "invertKey";
  on: boolean;
}) {
  return (
    <label class="field check-field">
      <input
        type="checkbox"
        checked={on}
        onChange={(event) => setArtField(editor, field, event.currentTarget.checked)}
      />
      {label}
    </label>
  );
}

/** The art's fill or key, chosen by input name. */
function ArtSource({
  label,
  field,
  value,
}: {
  label: string;
  field: "fillSource" | "keySource";
  value: number;
}) {
  return (
    <label class="field look-source">
      <span>{label}</span>
      <select
        aria-label={`Art ${label.toLowerCase()}`}
        value={String(value)}
        onChange={(event) => setArtField(editor, field, Number(event.currentTarget.value))}
      >
        {artSourceOptions(value).map((option) => (
          <option key={option.id} value={String(option.id)}>
            {sourceOptionText(option)}
          </option>
        ))}
      </select>
    </label>
  );
}

function ArtGroup({ art }: { art: Art | null }) {
  return (
    <div class="inspector-group look-group">
      <h2>Art</h2>
      <select
        aria-label="Art"
        value={artSettingOf(art)}
        onChange={(event) =>
          setArtSetting(editor, event.currentTarget.value as ArtSetting, reportedLook.peek().art)
        }
      >
        {ART_SETTINGS.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      {art !== null && (
        <>
          <ArtSource label="Fill" field="fillSource" value={art.fillSource} />
          <ArtSource label="Key" field="keySource" value={art.keySource} />
          <ArtSwitch label="Pre-multiplied key" field="preMultiplied" on={art.preMultiplied} />
          {!art.preMultiplied && (
            <>
              <div class="look-fields">
                <LookNumber
                  label="Clip"
                  name="Art clip"
                  rule={integerRule(ART_RULES, "clip")}
                  value={art.clip}
                  onValue={(wire) => setArtField(editor, "clip", wire)}
                />
                <LookNumber
                  label="Gain"
                  name="Art gain"
                  rule={integerRule(ART_RULES, "gain")}
                  value={art.gain}
                  onValue={(wire) => setArtField(editor, "gain", wire)}
                />
              </div>
              <ArtSwitch label="Invert key" field="invertKey" on={art.invertKey} />
            </>
          )}
          <ArtChangeControl moment={editor.doc.artChangeAt} />
        </>
      )}
    </div>
  );
}

type BorderNumberField = Exclude<keyof SuperSourceBorder, "enabled" | "bevel">;

function BorderNumber({
  label,
  name,
  field,
  border,
}: {
  label: string;
  /** Its name for a screen reader; "Border" and the label unless given. */
  name?: string;
  field: BorderNumberField;
  border: SuperSourceBorder;
}) {
  return (
    <LookNumber
      label={label}
      name={name ?? `Border ${label.toLowerCase()}`}
      rule={integerRule(BORDER_RULES, field)}
      value={border[field]}
      onValue={(wire) => setBorderField(editor, field, wire)}
    />
  );
}

function BorderFields({ border }: { border: SuperSourceBorder }) {
  return (
    <>
      <div class="look-fields">
        <BorderNumber label="Outer width" field="outerWidth" border={border} />
        <BorderNumber label="Inner width" field="innerWidth" border={border} />
        <BorderNumber label="Outer softness" field="outerSoftness" border={border} />
        <BorderNumber label="Inner softness" field="innerSoftness" border={border} />
      </div>
      <div class="look-fields">
        <ColourField
          label="Border colour"
          colour={border}
          onColour={(colour) => setBorderColour(editor, colour)}
        />
        <BorderNumber label="Hue" field="hue" border={border} />
        <BorderNumber label="Saturation" field="saturation" border={border} />
        <BorderNumber label="Luma" field="luma" border={border} />
      </div>
      <label class="field look-bevel">
        <span>Bevel</span>
        <select
          aria-label="Border bevel"
          value={border.bevel}
          onChange={(event) => setBorderField(editor, "bevel", event.currentTarget.value as Bevel)}
        >
          {BEVELS.map((bevel) => (
            <option key={bevel} value={bevel}>
              {BEVEL_LABELS[bevel]}
            </option>
          ))}
        </select>
      </label>
      {/* Its softness and position, and the light source that shades it, matter only with a bevel. */}
      {border.bevel !== "none" && (
        <>
          <div class="look-fields">
            <BorderNumber label="Bevel softness" field="bevelSoftness" border={border} />
            <BorderNumber label="Bevel position" field="bevelPosition" border={border} />
          </div>
          <h3>Light source</h3>
          <div class="look-fields">
            <BorderNumber
              label="Direction"
              name="Border light source direction"
              field="lightSourceDirection"
              border={border}
            />
            <BorderNumber
              label="Altitude"
              name="Border light source altitude"
              field="lightSourceAltitude"
              border={border}
            />
          </div>
        </>
      )}
    </>
  );
}

function BorderGroup({ border }: { border: SuperSourceBorder | null }) {
  const kind = borderKind.value;
  return (
    <div class="inspector-group look-group">
      <h2>Border</h2>
      {kind === "none" && <p class="look-note">This switcher reports no border.</p>}
      {kind === "box" && (
        <p class="look-note">This switcher has a border on each box: select a box to set its own.</p>
      )}
      {kind === "superSource" && (
        <>
          <BorderChoice
            label="Border"
            setting={borderSettingOf(border)}
            onSetting={(setting) => setBorderSetting(editor, setting, reportedLook.peek().border)}
          />
          {border?.enabled && <BorderFields border={border} />}
        </>
      )}
    </div>
  );
}

/** The look the layout sets: its art and its border. */
export function LookSection() {
  void lookView.value;
  const doc = editor.doc;
  return (
    <>
      <ArtGroup art={doc.art} />
      <BorderGroup border={doc.border} />
    </>
  );
}
