// The three message slots behind the error panel. Each failing operation writes only its own
// slot, so that clearing one at the start of an operation never hides another's message.
import { computed, signal } from "@preact/signals-core";

/** Failures of the preview, the library operations and the show operations. */
export const generalError = signal("");
/** Failures of connect, of the start-up settings load and of the animation-rate save. */
export const connectionError = signal("");
/** Failure of the close prompt's save. */
export const promptError = signal("");

/** The message the panel shows: the first slot that holds text, in the order above. */
export const shownError = computed(() => generalError.value || connectionError.value || promptError.value);

/** The panel's dismiss button: empties every slot. */
export function dismissErrors(): void {
  generalError.value = "";
  connectionError.value = "";
  promptError.value = "";
}

/** The one-line message of anything thrown or rejected. */
export function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}
