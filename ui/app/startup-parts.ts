// Where the page's start-up time goes, for the start-up benchmark's trace mode. The page marks each
// part of its start (performance marks named "isoquad:…", set by the modules that do the part) and,
// once the whole view is shown, writes them in one console line together with the browser's own
// timings of the entry page and of every request the start made. All times are milliseconds from the
// start of the page's navigation. Writing the line waits until the start-up is over, so it costs the
// first picture nothing.

export const PARTS_LINE = "isoquad: start-up parts ";

interface Timing {
  name: string;
  /** When it began; a mark has only this. */
  start: number;
  /** When its answer began and ended, for a request. */
  responseStart?: number;
  end?: number;
}

const round = (value: number) => Math.round(value * 10) / 10;

/** The marks, the entry page's timings and the requests, as the line carries them. */
export function startUpParts(): Timing[] {
  const parts: Timing[] = [];
  const navigation = performance.getEntriesByType("navigation")[0] as PerformanceNavigationTiming | undefined;
  if (navigation) {
    for (const key of [
      "responseEnd",
      "domInteractive",
      "domContentLoadedEventEnd",
      "loadEventStart",
    ] as const) {
      parts.push({ name: `entry page ${key}`, start: round(navigation[key]) });
    }
  }
  for (const entry of performance.getEntriesByType("resource") as PerformanceResourceTiming[]) {
    const url = new URL(entry.name);
    parts.push({
      name: `request ${url.pathname}`,
      start: round(entry.startTime),
      responseStart: round(entry.responseStart),
      end: round(entry.responseEnd),
    });
  }
  for (const mark of performance.getEntriesByType("mark")) {
    if (mark.name.startsWith("isoquad:")) parts.push({ name: mark.name, start: round(mark.startTime) });
  }
  for (const paint of performance.getEntriesByType("paint")) {
    parts.push({ name: `paint ${paint.name}`, start: round(paint.startTime) });
  }
  return parts.sort((a, b) => a.start - b.start);
}

/** Writes the parts line; the benchmark's trace mode reads it from the window's console output. */
export function writeStartUpParts(): void {
  console.info(PARTS_LINE + JSON.stringify(startUpParts()));
}
