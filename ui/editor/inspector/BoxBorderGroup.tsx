// The selected box's own border, on switchers that have one per box: whether the layout sets it,
// its widths outside and inside the box's edge (0.00 to 16.00) and its colour.
import { editor } from "../document";
import { BOX_BORDER_RULES, type BoxBorder } from "../look";
import { borderSettingOf, setBoxBorderColour, setBoxBorderField, setBoxBorderSetting } from "../lookActions";
import { integerRule } from "../lookUnits";
import { BorderChoice, ColourField, LookNumber } from "./LookFields";
import { borderKind, lookView, reportedLook } from "./lookViews";
import "./look.css";

type WidthField = Exclude<keyof BoxBorder, "enabled" | "hue" | "saturation" | "luma">;

// "Horizontal" widths are the box's left and right sides, "vertical" its top and bottom.
const WIDTHS: readonly { label: string; name: string; field: WidthField }[] = [
  { label: "Outer left, right", name: "Border outer width, left and right", field: "outerWidthHorizontal" },
  { label: "Outer top, bottom", name: "Border outer width, top and bottom", field: "outerWidthVertical" },
  { label: "Inner left", name: "Border inner width, left", field: "innerWidthLeft" },
  { label: "Inner right", name: "Border inner width, right", field: "innerWidthRight" },
  { label: "Inner top", name: "Border inner width, top", field: "innerWidthTop" },
  { label: "Inner bottom", name: "Border inner width, bottom", field: "innerWidthBottom" },
];

const COLOURS: readonly { label: string; field: "hue" | "saturation" | "luma" }[] = [
  { label: "Hue", field: "hue" },
  { label: "Saturation", field: "saturation" },
  { label: "Luma", field: "luma" },
];

/** The selected box's border, where the switcher has one per box; nothing elsewhere. */
export function BoxBorderGroup() {
  void lookView.value;
  const selected = editor.selectedBox.value;
  if (selected === null || borderKind.value !== "box") return null;
  const border = editor.doc.boxBorders[selected];
  return (
    <div class="inspector-group look-group box-border-group">
      <h2>Border</h2>
      <BorderChoice
        label="Box border"
        setting={borderSettingOf(border)}
        onSetting={(setting) =>
          setBoxBorderSetting(editor, selected, setting, reportedLook.peek().boxBorders[selected])
        }
      />
      {border?.enabled && (
        <>
          <div class="look-fields">
            {WIDTHS.map(({ label, name, field }) => (
              <LookNumber
                key={field}
                label={label}
                name={name}
                rule={integerRule(BOX_BORDER_RULES, field)}
                value={border[field]}
                onValue={(wire) => setBoxBorderField(editor, selected, field, wire)}
              />
            ))}
          </div>
          <div class="look-fields">
            <ColourField
              label="Box border colour"
              colour={border}
              onColour={(colour) => setBoxBorderColour(editor, selected, colour)}
            />
            {COLOURS.map(({ label, field }) => (
              <LookNumber
                key={field}
                label={label}
                name={`Box border ${label.toLowerCase()}`}
                rule={integerRule(BOX_BORDER_RULES, field)}
                value={border[field]}
                onValue={(wire) => setBoxBorderField(editor, selected, field, wire)}
              />
            ))}
          </div>
        </>
      )}
    </div>
  );
}
