import { describe, expect, it } from "vitest";
import { endpointFromConfig, HOST_FIELD_REGEX } from "./config.js";

/** Companion's host field, as Companion reads its pattern ("/body/flags"). */
const hostField = new RegExp(HOST_FIELD_REGEX.slice(1, HOST_FIELD_REGEX.lastIndexOf("/")));

const reached: [
  string,
  object,
  { key?: string } | undefined,
  { baseUrl: string; key: string | undefined },
][] = [
  // this computer
  ["the defaults", {}, undefined, { baseUrl: "http://127.0.0.1:8090", key: undefined }],
  [
    "a blank host",
    { host: "  ", port: 8090 },
    { key: "" },
    { baseUrl: "http://127.0.0.1:8090", key: undefined },
  ],
  ["IPv6 loopback", { host: "::1", port: 8091 }, undefined, { baseUrl: "http://[::1]:8091", key: undefined }],
  [
    "IPv6 loopback in brackets",
    { host: "[::1]" },
    undefined,
    { baseUrl: "http://[::1]:8090", key: undefined },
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
  [
    "an IPv4-mapped IPv6 address",
    { host: "::ffff:10.0.0.7", port: 8091 },
    undefined,
    { baseUrl: "http://[::ffff:10.0.0.7]:8091", key: undefined },
  ],
];

describe("endpointFromConfig", () => {
  it.each(reached)("%s", (_name, config, secrets, expected) => {
    expect(endpointFromConfig(config, secrets)).toEqual({ ok: true, endpoint: expected });
  });

  it.each([
    ["port 0", { port: 0 }, "port 0 is not a whole number from 1 to 65535"],
    ["a fractional port", { port: 80.5 }, "port 80.5 is not"],
    [
      "a URL for a host",
      { host: "http://10.0.0.7/" },
      'host "http://10.0.0.7/" is a URL: give only the address',
    ],
    ["a host with a user", { host: "me@10.0.0.7" }, 'host "me@10.0.0.7" is not a host name or address'],
    ["a host with a port", { host: "10.0.0.7:8091" }, 'host "10.0.0.7:8091" holds a port'],
    ["an IPv4 address out of range", { host: "10.0.0.300" }, 'host "10.0.0.300" is not an IPv4 address'],
    ["a broken IPv6 address", { host: "fd00::7::1" }, 'host "fd00::7::1" is not an IPv6 address'],
    ["an unclosed bracket", { host: "[::1" }, 'host "[::1" is not an IPv6 address in brackets'],
    ["IPv4 in brackets", { host: "[10.0.0.7]" }, 'host "[10.0.0.7]" is not an IPv6 address in brackets'],
    // URLs cannot name the interface a link-local address is reached through.
    [
      "a link-local address with its interface",
      { host: "fe80::1%eth0" },
      'host "fe80::1%eth0" names a network interface',
    ],
    ["the same in brackets", { host: "[fe80::1%eth0]" }, 'host "[fe80::1%eth0]" names a network interface'],
  ])("refuses %s", (_name, config, error) => {
    const result = endpointFromConfig(config, undefined);
    expect(result.ok ? "" : result.error).toContain(error);
  });
});

describe("the host field", () => {
  it.each(
    reached.filter(([, config]) => "host" in config && (config as { host: string }).host.trim() !== ""),
  )("lets through %s, which the module reaches", (_name, config) => {
    expect((config as { host: string }).host.trim()).toMatch(hostField);
  });

  // The module's own check then says what is wrong with an address that only looks right.
  it.each(["fe80::1%eth0", "[fe80::1%eth0]", "fd00::7::1"])(
    "lets %s through to the module's check",
    (host) => {
      expect(host).toMatch(hostField);
    },
  );

  it.each(["http://10.0.0.7/", "me@10.0.0.7", "studio pc", "10.0.0.7/24"])("refuses %s", (host) => {
    expect(host).not.toMatch(hostField);
  });
});
