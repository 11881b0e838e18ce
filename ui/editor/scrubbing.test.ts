import { describe, expect, it } from "vitest";
import { scrubBound, scrubPrecision, scrubStep, scrubSteps, scrubText } from "./scrubbing";

describe("scrub step and precision", () => {
  it.each([
    // attribute, step, precision
    [null, 1, 0],
    ["any", 1, 0],
    ["1", 1, 0],
    ["0.01", 0.01, 2],
    ["50", 50, 0],
    ["0", 1, 0],
    ["-5", 1, 0],
    ["abc", 1, 0],
    ["2.50", 2.5, 2],
  ])("step attribute %j scrubs by %s with %s decimals", (attribute, step, precision) => {
    expect(scrubStep(attribute)).toBe(step);
    expect(scrubPrecision(attribute)).toBe(precision);
  });
  it.each([
    [null, null],
    ["", null],
    ["0", 0],
    ["0.01", 0.01],
    ["x", null],
  ])("bound %j is %s", (attribute, bound) => {
    expect(scrubBound(attribute)).toBe(bound);
  });
});

describe("scrubbing", () => {
  it.each([
    // start y, pointer y, steps
    [100, 100, 0],
    [100, 96, 0],
    [100, 95, 1],
    [100, 77, 4], // 23 px up
    [100, 104, 0],
    [100, 105, -1],
    [100, 200, -20],
  ])("from %s to %s is %s steps", (start, pointer, steps) => {
    expect(scrubSteps(start, pointer)).toBe(steps);
  });
  it.each([
    // a 0.01 field from 0.40 up by 4 steps
    [{ startValue: 0.4, step: 0.01, precision: 2, min: 0, max: 1 }, 4, "0.44"],
    // the master duration from 300 down by 20 steps stops at its minimum
    [{ startValue: 300, step: 50, precision: 0, min: 0, max: null }, -20, "0"],
    [{ startValue: 990, step: 1, precision: 0, min: 70, max: 1000 }, 20, "1000"],
    [{ startValue: 5, step: 1, precision: 0, min: null, max: null }, -9, "-4"],
    [{ startValue: 0.99, step: 0.01, precision: 2, min: 0, max: 1 }, 3, "1.00"],
  ])("%o after %s steps reads %s", (field, steps, text) => {
    expect(scrubText(field, steps)).toBe(text);
  });
});
