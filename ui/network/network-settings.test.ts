import { describe, expect, it } from "vitest";
import {
  addressChoices,
  allowWith,
  keyDate,
  MAX_ALLOWED_NETWORKS,
  parseNetwork,
  parsePort,
  settingsOf,
  type NetworkSettings,
} from "./network-settings";

describe("parseNetwork", () => {
  it.each([
    // IPv4 addresses and networks
    ["10.0.0.7", 4, [10, 0, 0, 7], 32],
    ["0.0.0.0/0", 4, [0, 0, 0, 0], 0],
    ["192.168.10.0/24", 4, [192, 168, 10, 0], 24],
    ["255.255.255.255/32", 4, [255, 255, 255, 255], 32],
    ["10.0.0.1/08", 4, [10, 0, 0, 1], 8],
    // IPv6, written out, shortened, with an IPv4 tail
    ["fd00::/8", 6, [0xfd, ...Array(15).fill(0)], 8],
    ["::", 6, Array(16).fill(0), 128],
    ["::1", 6, [...Array(15).fill(0), 1], 128],
    ["2001:db8:0:0:0:0:0:1/64", 6, [0x20, 0x01, 0x0d, 0xb8, ...Array(11).fill(0), 1], 64],
    ["2001:DB8::1", 6, [0x20, 0x01, 0x0d, 0xb8, ...Array(11).fill(0), 1], 128],
    ["64:ff9b::10.0.0.1", 6, [0, 0x64, 0xff, 0x9b, ...Array(8).fill(0), 10, 0, 0, 1], 128],
    // an IPv4 address mapped into IPv6 is the IPv4 address, as the daemon reads it
    ["::ffff:10.0.0.7", 4, [10, 0, 0, 7], 32],
    ["::ffff:10.0.0.0/24", 4, [10, 0, 0, 0], 24],
  ])("%s is family %i, bytes %j, prefix %i", (text, family, bytes, prefix) => {
    expect(parseNetwork(text)).toEqual({ ok: true, value: { family, bytes, prefix } });
  });

  const notAnAddress = (text: string) => `"${text}" is not an IPv4 or IPv6 address or network`;
  it.each([
    // not addresses
    ["", notAnAddress("")],
    ["studio-router", notAnAddress("studio-router")],
    ["10.0.0", notAnAddress("10.0.0")],
    ["10.0.0.7.1", notAnAddress("10.0.0.7.1")],
    ["10.0.0.256", notAnAddress("10.0.0.256")],
    ["10.0.0.07", notAnAddress("10.0.0.07")],
    [" 10.0.0.7", notAnAddress(" 10.0.0.7")],
    ["1::2::3", notAnAddress("1::2::3")],
    ["1:2:3:4:5:6:7:8:9", notAnAddress("1:2:3:4:5:6:7:8:9")],
    ["1:2:3:4:5:6:7::8", notAnAddress("1:2:3:4:5:6:7::8")],
    ["12345::", notAnAddress("12345::")],
    ["10.0.0.1::", notAnAddress("10.0.0.1::")],
    ["fe80::1%eth0", notAnAddress("fe80::1%eth0")],
    // prefixes out of range or not numbers
    ["10.0.0.0/33", '"10.0.0.0/33" has a prefix length that is not from 0 to 32'],
    ["10.0.0.0/", '"10.0.0.0/" has a prefix length that is not from 0 to 32'],
    ["10.0.0.0/-1", '"10.0.0.0/-1" has a prefix length that is not from 0 to 32'],
    ["10.0.0.0/2x", '"10.0.0.0/2x" has a prefix length that is not from 0 to 32'],
    ["fd00::/129", '"fd00::/129" has a prefix length that is not from 0 to 128'],
    ["::ffff:10.0.0.0/120", '"::ffff:10.0.0.0/120" has a prefix length that is not from 0 to 32'],
  ])("%j is refused: %s", (text, error) => {
    expect(parseNetwork(text)).toEqual({ ok: false, error });
  });

  it("quotes at most 60 characters of what it refuses", () => {
    const long = "x".repeat(200);
    expect(parseNetwork(long)).toEqual({ ok: false, error: notAnAddress("x".repeat(60)) });
  });
});

describe("allowWith", () => {
  it.each([
    // added as typed, trimmed
    [[], " 10.0.0.7 ", ["10.0.0.7"]],
    [["10.0.0.7/32"], "10.0.0.0/24", ["10.0.0.7/32", "10.0.0.0/24"]],
    // a network is not the same entry as an address in it, nor another length
    [["10.0.0.0/24"], "10.0.0.0/16", ["10.0.0.0/24", "10.0.0.0/16"]],
    [["10.0.0.0/24"], "10.0.0.0", ["10.0.0.0/24", "10.0.0.0"]],
  ])("%j with %j is %j", (allow, text, wanted) => {
    expect(allowWith(allow, text)).toEqual({ ok: true, value: wanted });
  });

  it.each([
    // however the daemon wrote it back
    [["10.0.0.7/32"], "10.0.0.7", '"10.0.0.7" is already in the allow-list as 10.0.0.7/32'],
    [["fd00:0:0::1/128"], "FD00::1", '"FD00::1" is already in the allow-list as fd00:0:0::1/128'],
    [["10.0.0.7/32"], "::ffff:10.0.0.7", '"::ffff:10.0.0.7" is already in the allow-list as 10.0.0.7/32'],
    // nothing typed, or not an address
    [[], "   ", "Type an address or a network (CIDR) to allow"],
    [[], "10.0.0.0/40", '"10.0.0.0/40" has a prefix length that is not from 0 to 32'],
  ])("%j with %j is refused: %s", (allow, text, error) => {
    expect(allowWith(allow, text)).toEqual({ ok: false, error });
  });

  it("refuses a 65th entry, as the daemon would", () => {
    const full = Array.from({ length: MAX_ALLOWED_NETWORKS }, (_, index) => `10.0.${index}.0/24`);
    expect(allowWith(full, "10.1.0.0/24")).toEqual({
      ok: false,
      error: "The allow-list holds at most 64 entries",
    });
    expect(allowWith(full.slice(1), "10.1.0.0/24").ok).toBe(true);
  });
});

describe("parsePort", () => {
  it.each([
    ["8091", 8091],
    [" 1024 ", 1024],
    ["65535", 65535],
  ])("%j is %i", (text, port) => {
    expect(parsePort(text, "The port")).toEqual({ ok: true, value: port });
  });

  it.each(["1023", "65536", "", "80.5", "8e3", "-8091", "0x1f9b", "808080"])("%j is refused", (text) => {
    expect(parsePort(text, "The OSC port")).toEqual({
      ok: false,
      error: "The OSC port must be a whole number from 1024 to 65535",
    });
  });
});

describe("addressChoices", () => {
  it("offers all addresses, then this computer's", () => {
    expect(addressChoices({ address: "0.0.0.0", addresses: ["10.0.0.5", "fd00::5"] })).toEqual([
      { value: "0.0.0.0", label: "All addresses (0.0.0.0)" },
      { value: "10.0.0.5", label: "10.0.0.5" },
      { value: "fd00::5", label: "fd00::5" },
    ]);
  });

  it("keeps an address in force that this computer no longer has, marked", () => {
    expect(addressChoices({ address: "10.0.0.9", addresses: ["10.0.0.5"] })).toEqual([
      { value: "0.0.0.0", label: "All addresses (0.0.0.0)" },
      { value: "10.0.0.5", label: "10.0.0.5" },
      { value: "10.0.0.9", label: "10.0.0.9 (not on this computer now)" },
    ]);
  });
});

describe("settingsOf", () => {
  it("takes only the settings, as a copy that a change leaves the original alone", () => {
    const control = {
      enabled: true,
      address: "10.0.0.5",
      port: 8091,
      allow: ["10.0.0.0/24"],
      osc: { enabled: true, port: 8092 },
      commandLine: false,
      listening: { http: "10.0.0.5:8091", osc: "10.0.0.5:8092" },
      errors: {},
      addresses: ["10.0.0.5"],
      reachableAt: ["http://10.0.0.5:8091"],
    };
    const settings: NetworkSettings = settingsOf(control);
    expect(settings).toEqual({
      enabled: true,
      address: "10.0.0.5",
      port: 8091,
      allow: ["10.0.0.0/24"],
      osc: { enabled: true, port: 8092 },
    });
    settings.allow.push("10.0.1.0/24");
    settings.osc.enabled = false;
    expect(control.allow).toEqual(["10.0.0.0/24"]);
    expect(control.osc.enabled).toBe(true);
  });
});

describe("keyDate", () => {
  it("reads Never for a key never used, and an unreadable date as the daemon gave it", () => {
    expect(keyDate(null)).toBe("Never");
    expect(keyDate("yesterday")).toBe("yesterday");
    expect(keyDate("2026-03-01T10:00:00Z")).toMatch(/2026/);
  });
});
