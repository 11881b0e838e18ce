import { Radio } from "lucide";
import { Icon } from "../icons/Icon";
import { onAirKnown, onAirOutlineOn } from "../editor/stage/onAirOutline";
import { setOnAirOutline } from "./connection";
import "./connection.css";

/**
 * The "On air" switch of the canvas toolbar: outlines the chosen SuperSource as it is on air. It can
 * be switched only while the daemon tells what is on air (a connected switcher with that SuperSource).
 */
export function OnAirToggle() {
  const known = onAirKnown.value;
  return (
    <label
      class={known ? "on-air-toggle" : "on-air-toggle unavailable"}
      title={
        known
          ? "Outline the SuperSource as it is on air"
          : "Shows the SuperSource as it is on air while a switcher is connected"
      }
    >
      <input
        type="checkbox"
        checked={onAirOutlineOn.value}
        disabled={!known}
        onChange={(event) => void setOnAirOutline(event.currentTarget.checked)}
      />
      <Icon node={Radio} size={13} />
      On air
    </label>
  );
}
