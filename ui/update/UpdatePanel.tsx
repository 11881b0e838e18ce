import { X } from "lucide";
import { Icon } from "../icons/Icon";
import { availableVersion, openDownloadPage, updateDismissed, updateNotice } from "./update-check";
import "./update.css";

/** A newer release, or the answer to an asked check; present until dismissed. */
export function UpdatePanel() {
  const version = availableVersion.value;
  const notice = updateNotice.value;
  if (updateDismissed.value || (version === undefined && notice === undefined)) return null;
  return (
    <section class="update-panel" role="status" aria-live="polite">
      {version !== undefined ? (
        <p>
          An update is available. Download{" "}
          <button type="button" class="update-link" onClick={() => void openDownloadPage()}>
            Isoquad {version}
          </button>
          .
        </p>
      ) : (
        <p>{notice}</p>
      )}
      <button
        type="button"
        class="update-dismiss"
        aria-label="Dismiss update notice"
        title="Dismiss update notice"
        onClick={() => (updateDismissed.value = true)}
      >
        <Icon node={X} size={14} />
      </button>
    </section>
  );
}
