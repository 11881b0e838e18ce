// The look's controls shared by the Look section and a box's border: a number in friendlier units
// bound to one of the switcher's integers, the colour field, and the border's three-way choice.
import type { BorderSetting } from "../lookActions";
import { hexRgb, rgbToSwitcher, switcherHex, type SwitcherColour } from "../lookColour";
import { type Range, shownRange, shownValue, unitViewOf, wireValue } from "../lookUnits";
import { NumberInput } from "./NumberField";

interface LookNumberProps {
  /** What the field is called beside it. */
  label: string;
  /** Its name for a screen reader, when the label alone is not enough. */
  name?: string;
  rule: Range;
  /** The switcher's integer. */
  value: number;
  onValue: (wire: number) => void;
}

/** A number in the field's units (percent, degrees, 0.00 to 16.00) for one of the switcher's integers. */
export function LookNumber({ label, name, rule, value, onValue }: LookNumberProps) {
  const range = shownRange(rule);
  const unit = unitViewOf(rule.field).unit;
  return (
    <label class="look-number">
      <span>{label}</span>
      <span class="look-value">
        <NumberInput
          label={name ?? label}
          min={range.min}
          max={range.max}
          step={range.step}
          value={shownValue(rule.field, value)}
          onValue={(shown) => onValue(wireValue(rule, shown))}
        />
        {unit !== "" && <small>{unit}</small>}
      </span>
    </label>
  );
}

interface ColourFieldProps {
  label: string;
  colour: SwitcherColour;
  onColour: (colour: SwitcherColour) => void;
}

/**
 * The colour the switcher's hue, saturation and luma make, which a picked colour replaces as one
 * edit. It commits on the picker's change, not on each step of a drag through the picker.
 */
export function ColourField({ label, colour, onColour }: ColourFieldProps) {
  return (
    <label class="look-colour">
      <span>Colour</span>
      <input
        type="color"
        aria-label={label}
        value={switcherHex(colour)}
        onChange={(event) => {
          const rgb = hexRgb(event.currentTarget.value);
          if (rgb !== null) onColour(rgbToSwitcher(rgb, colour.hue));
        }}
      />
    </label>
  );
}

const BORDER_SETTINGS: readonly { value: BorderSetting; label: string }[] = [
  { value: "keep", label: "Keep as on air" },
  { value: "off", label: "Off" },
  { value: "on", label: "On" },
];

interface BorderChoiceProps {
  label: string;
  setting: BorderSetting;
  onSetting: (setting: BorderSetting) => void;
}

/** Whether the layout leaves a border as it is on air, or sets it off or on. */
export function BorderChoice({ label, setting, onSetting }: BorderChoiceProps) {
  return (
    <select
      aria-label={label}
      value={setting}
      onChange={(event) => onSetting(event.currentTarget.value as BorderSetting)}
    >
      {BORDER_SETTINGS.map((option) => (
        <option key={option.value} value={option.value}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
