import { afterEach, describe, expect, it } from "vitest";
import { connectionError, dismissErrors, generalError, promptError, shownError } from "./errors";

describe("error slots", () => {
  afterEach(dismissErrors);

  it.each([
    // general, connection, prompt -> shown
    ["", "", "", ""],
    ["library failed", "connect failed", "", "library failed"],
    ["", "connect failed", "save failed", "connect failed"],
    ["", "", "save failed", "save failed"],
    ["library failed", "", "save failed", "library failed"],
  ])("general %j, connection %j, prompt %j shows %j", (general, connection, prompt, shown) => {
    generalError.value = general;
    connectionError.value = connection;
    promptError.value = prompt;
    expect(shownError.value).toBe(shown);
  });

  it("shows the prompt error again once the general slot is cleared", () => {
    promptError.value = "save failed";
    generalError.value = "library failed";
    expect(shownError.value).toBe("library failed");
    generalError.value = "";
    expect(shownError.value).toBe("save failed");
  });

  it("dismiss empties every slot", () => {
    generalError.value = "a";
    connectionError.value = "b";
    promptError.value = "c";
    dismissErrors();
    expect([generalError.value, connectionError.value, promptError.value]).toEqual(["", "", ""]);
    expect(shownError.value).toBe("");
  });
});
