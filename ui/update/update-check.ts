// The check against the update feed, through the shell's HTTP client (the page never fetches
// the feed itself), and what the update panel shows. Every failure ends the check silently.
import { signal } from "@preact/signals-core";
import { getAppVersion } from "../shell/commands";
import { openUrl, shellFetch, updateUrls } from "../shell/platform";
import { errorMessage, generalError } from "../errors/errors";
import { updateCheckOutcome, UpdateCheckKind, type UpdateCheckOutcome } from "./version";

export { UpdateCheckKind } from "./version";

/** The newer release's version text; absent while none is known. */
export const availableVersion = signal<string | undefined>(undefined);
/** The up-to-date message of an asked check. */
export const updateNotice = signal<string | undefined>(undefined);
export const updateDismissed = signal(false);

export async function checkForUpdates(kind: UpdateCheckKind): Promise<void> {
  let outcome: UpdateCheckOutcome;
  try {
    const appVersion = await getAppVersion();
    const { feed } = await updateUrls();
    const response = await shellFetch(feed);
    if (response.status < 200 || response.status > 299) return;
    outcome = updateCheckOutcome(appVersion, JSON.parse(response.body), kind);
  } catch {
    return;
  }
  if (outcome.kind === "available") {
    availableVersion.value = outcome.version;
    updateNotice.value = undefined;
    updateDismissed.value = false;
  } else if (outcome.kind === "up-to-date") {
    availableVersion.value = undefined;
    updateNotice.value = outcome.notice;
    updateDismissed.value = false;
  }
}

/** The download link: the download page in the user's default browser. */
export async function openDownloadPage(): Promise<void> {
  generalError.value = "";
  try {
    await openUrl((await updateUrls()).downloadPage);
  } catch (error) {
    generalError.value = errorMessage(error);
  }
}
