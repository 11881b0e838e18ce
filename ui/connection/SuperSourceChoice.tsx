import {
  editor,
  SUPERSOURCE_IDS,
  superSourceChoiceShown,
  superSourceIdOf,
  superSourceName,
} from "../editor/document";
import { chooseSuperSource, isConnected, status, superSourceIds } from "./connection";
import "./connection.css";

/** The SuperSource the editor designs, in the canvas toolbar; shown only where there is a choice to make. */
export function SuperSourceChoice() {
  const chosen = editor.superSourceId.value;
  if (!superSourceChoiceShown(chosen, superSourceIds.value, isConnected(status.value))) return null;
  return (
    <select
      class="supersource-choice"
      aria-label="SuperSource"
      title="The SuperSource that Preview, Capture and Apply use"
      value={String(chosen)}
      onChange={(event) => void chooseSuperSource(superSourceIdOf(Number(event.currentTarget.value)))}
    >
      {SUPERSOURCE_IDS.map((id) => (
        <option key={id} value={String(id)}>
          {superSourceName(id)}
        </option>
      ))}
    </select>
  );
}
