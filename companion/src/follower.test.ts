import { describe, expect, it } from "vitest";
import { FIRST_RETRY_MS, MAX_RETRY_MS, retryDelay } from "./follower.js";

describe("retryDelay", () => {
  it("doubles from the first delay up to the cap", () => {
    const delays = Array.from({ length: 10 }, (_, failures) => retryDelay(failures));
    expect(delays[0]).toBe(FIRST_RETRY_MS);
    expect(delays.slice(0, 4)).toEqual([250, 500, 1000, 2000]);
    expect(delays.at(-1)).toBe(MAX_RETRY_MS);
    expect(Math.max(...delays)).toBe(MAX_RETRY_MS);
  });
});
