import { X } from "lucide";
import { dismissErrors, shownError } from "./errors";
import { Icon } from "../icons/Icon";

/** The one place where failures show; present only while a slot holds text. */
export function ErrorPanel() {
  const message = shownError.value;
  if (!message) return null;
  return (
    <section class="error-panel" role="alert" aria-live="assertive">
      <p>{message}</p>
      <button
        type="button"
        class="error-dismiss"
        aria-label="Dismiss error"
        title="Dismiss error"
        onClick={dismissErrors}
      >
        <Icon node={X} size={14} />
      </button>
    </section>
  );
}
