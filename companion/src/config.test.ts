import { describe, expect, it } from "vitest";
import { endpointFromConfig } from "./config.js";

describe("endpointFromConfig", () => {
  it.each([
    // this computer
    ["the defaults", {}, undefined, { baseUrl: "http://127.0.0.1:8090", key: undefined }],
    [
      "a blank host",
      { host: "  ", port: 8090 },
      { key: "" },
      { baseUrl: "http://127.0.0.1:8090", key: undefined },
    ],
    // another computer
    [
      "a host, port and key",
      { host: " 10.0.0.7 ", port: 8091 },
      { key: " k3y " },
      { baseUrl: "http://10.0.0.7:8091", key: "k3y" },
    ],
    [
      "a host name",
      { host: "studio-pc.local", port: 8091 },
      undefined,
      { baseUrl: "http://studio-pc.local:8091", key: undefined },
    ],
    [
      "an IPv6 address",
      { host: "fd00::7", port: 8091 },
      undefined,
      { baseUrl: "http://[fd00::7]:8091", key: undefined },
    ],
  ])("%s", (_name, config, secrets, expected) => {
    expect(endpointFromConfig(config, secrets)).toEqual({ ok: true, endpoint: expected });
  });

  it.each([
    ["port 0", { port: 0 }, "port 0 is not a whole number from 1 to 65535"],
    ["a fractional port", { port: 80.5 }, "port 80.5 is not"],
    [
      "a URL for a host",
      { host: "http://10.0.0.7/" },
      'host "http://10.0.0.7/" is not a host name or address',
    ],
    ["a host with a user", { host: "me@10.0.0.7" }, "is not a host name or address"],
  ])("refuses %s", (_name, config, error) => {
    const result = endpointFromConfig(config, undefined);
    expect(result.ok ? "" : result.error).toContain(error);
  });
});
