// Whether the update feed names a newer release than the running application.

/** One part of a dotted version: an empty part reads as 0, anything but decimal digits as NaN. */
function versionPart(text: string): number {
  if (text === "") return 0;
  return /^[0-9]+$/.test(text) ? Number(text) : Number.NaN;
}

/**
 * Compares part by part from the left; the first position that gives a number other than 0
 * decides, and a position that cannot be read (NaN) leaves the decision to the next one.
 * Parts of the application's version beyond the feed's length are never looked at, so
 * "1.2" is not newer than "1.2.0".
 */
export function isNewerVersion(feedVersion: string, appVersion: string): boolean {
  const feed = feedVersion.split(".").map(versionPart);
  const app = appVersion.split(".").map(versionPart);
  let result = 0;
  feed.forEach((part, index) => {
    if (result === 0 || Number.isNaN(result)) result = part - (app[index] ?? 0);
  });
  return result > 0;
}

/** What an update check changes in the update panel's state. */
export type UpdateCheckOutcome =
  { kind: "available"; version: string } | { kind: "up-to-date"; notice: string } | { kind: "no-change" };

/** Whether the user asked for the check from the menu, or it ran silently at start-up. */
export enum UpdateCheckKind {
  Silent,
  Asked,
}

/**
 * Reads the feed's parsed body against the running version. A feed without a usable
 * `version` text changes nothing, also when asked: the check is silent on every failure.
 */
export function updateCheckOutcome(
  appVersion: string,
  feed: unknown,
  kind: UpdateCheckKind,
): UpdateCheckOutcome {
  if (typeof feed !== "object" || feed === null) return { kind: "no-change" };
  const version = (feed as { version?: unknown }).version;
  if (typeof version !== "string" || version === "") return { kind: "no-change" };
  if (isNewerVersion(version, appVersion)) return { kind: "available", version };
  if (kind === UpdateCheckKind.Asked)
    return { kind: "up-to-date", notice: `Isoquad ${appVersion} is up to date.` };
  return { kind: "no-change" };
}
