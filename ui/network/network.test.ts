import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { closedPortBaseUrl, StubDaemon, type RecordedRequest, type StubAnswer } from "../daemon/stub-daemon";
import { generalError } from "../errors/errors";
import { NetworkClient } from "./network-client";
import {
  accessKeys,
  addAllowed,
  allowText,
  closeNetworkControl,
  commitOscPort,
  commitPort,
  configureNetworkClient,
  createKey,
  keyNameText,
  networkControl,
  networkDialogOpen,
  networkFailure,
  newKey,
  openNetworkControl,
  portDraft,
  removeAllowed,
  revokeClick,
  revokePending,
  REVOKE_DISARM_MS,
  setListenAddress,
  setNetworkEnabled,
  setOscEnabled,
} from "./network";
import type { AccessKey, NetworkControl, NetworkSettings } from "./network-settings";
import type { WindowSecretSource } from "./window-secret";

const KEY_ID = "3f2b6c1e-8a4d-4f1e-9c2b-7d5e8f9a0b1c";
const SECRET = "5ec7e7".padEnd(64, "0");

/** The window's secret as the shell would give it, counting how often it was asked for. */
class TestSecret implements WindowSecretSource {
  asked = 0;
  forgotten = 0;
  refusal: string | undefined;
  get(): Promise<string> {
    this.asked += 1;
    return this.refusal === undefined ? Promise.resolve(SECRET) : Promise.reject(this.refusal);
  }
  forget(): void {
    this.forgotten += 1;
  }
}

/** A daemon's network control in miniature: it keeps what it is sent and answers it back. */
class FakeNetworkDaemon {
  control: NetworkControl = {
    enabled: false,
    address: "0.0.0.0",
    port: 8091,
    allow: [],
    osc: { enabled: false, port: 8092 },
    commandLine: false,
    listening: { http: null, osc: null },
    errors: {},
    addresses: ["10.0.0.5"],
    reachableAt: [],
  };
  keys: AccessKey[] = [];
  /** Answers instead of the fake for the next requests of that method and path. */
  readonly refusals = new Map<string, StubAnswer>();

  answer(request: RecordedRequest): StubAnswer {
    const refusal = this.refusals.get(`${request.method} ${request.path}`);
    if (refusal) return refusal;
    switch (`${request.method} ${request.path}`) {
      case "GET /api/v1/network":
        return { status: 200, body: this.control };
      case "PUT /api/v1/network": {
        const settings = JSON.parse(request.body) as NetworkSettings;
        const listening = settings.enabled ? `${settings.address}:${settings.port}` : null;
        this.control = { ...this.control, ...settings, listening: { http: listening, osc: null } };
        return { status: 200, body: this.control };
      }
      case "GET /api/v1/access-keys":
        return { status: 200, body: this.keys };
      case "POST /api/v1/access-keys": {
        const { name } = JSON.parse(request.body) as { name: string };
        const key: AccessKey = {
          id: KEY_ID,
          name: name.trim(),
          createdAt: "2026-03-01T10:00:00Z",
          lastUsedAt: null,
        };
        this.keys.push(key);
        return { status: 201, body: { ...key, key: "iqk_secret" } };
      }
      case `DELETE /api/v1/access-keys/${KEY_ID}`:
        this.keys = this.keys.filter((key) => key.id !== KEY_ID);
        return { status: 204 };
      default:
        return { status: 404, body: { error: "no route" } };
    }
  }
}

let stub: StubDaemon;
let daemon: FakeNetworkDaemon;
let secret: TestSecret;

beforeAll(async () => {
  stub = await StubDaemon.start();
});
afterAll(async () => {
  await stub.close();
});
beforeEach(() => {
  daemon = new FakeNetworkDaemon();
  stub.handler = (request) => daemon.answer(request);
  stub.requests.length = 0;
  secret = new TestSecret();
  configureNetworkClient(new NetworkClient({ baseUrl: stub.baseUrl, secret }));
  generalError.value = "";
});
afterEach(() => {
  closeNetworkControl();
  vi.useRealTimers();
});

const sent = (method: string) =>
  stub.requests
    .filter((request) => request.method === method)
    .map((request) => JSON.parse(request.body) as unknown);

/** The error panel and the dialog both show a failure. */
function expectFailure(message: string): void {
  expect(generalError.value).toBe(message);
  expect(networkFailure.value).toBe(message);
}

describe("opening Network Control", () => {
  it("shows the settings in force and the keys", async () => {
    daemon.keys = [{ id: KEY_ID, name: "Deck", createdAt: "2026-03-01T10:00:00Z", lastUsedAt: null }];
    await openNetworkControl();
    expect(networkDialogOpen.value).toBe(true);
    expect(networkControl.value?.addresses).toEqual(["10.0.0.5"]);
    expect(accessKeys.value.map((key) => key.name)).toEqual(["Deck"]);
    expect(networkFailure.value).toBe("");
  });

  it.each([
    [
      {
        status: 403,
        body: { error: "network control and access keys are managed from the Isoquad window only" },
      },
      "Daemon returned 403: network control and access keys are managed from the Isoquad window only",
    ],
    [{ status: 500, body: "not json" }, "Daemon returned 500"],
    [{ status: 503, body: { error: "  " } }, "Daemon returned 503"],
  ])("reports a refusal %j as %j", async (answer, message) => {
    daemon.refusals.set("GET /api/v1/network", answer);
    await openNetworkControl();
    expectFailure(message);
  });

  it("sends the window's secret with every request, and asks for it again once the daemon refused it", async () => {
    await openNetworkControl();
    await setNetworkEnabled(true);
    expect(stub.requests.map((request) => request.headers["isoquad-window-secret"])).toEqual([
      SECRET,
      SECRET,
      SECRET,
    ]);
    expect(secret.forgotten).toBe(0);
    daemon.refusals.set("POST /api/v1/access-keys", {
      status: 403,
      body: { error: "network control and access keys are managed from the Isoquad window only" },
    });
    keyNameText.value = "Deck";
    await createKey();
    expect(secret.forgotten).toBe(1);
  });

  it("shows why the secret cannot be had, and asks the daemon nothing without it", async () => {
    secret.refusal =
      "the daemon has not made its secret yet (/home/ana/window-secret is missing); is it running?";
    await openNetworkControl();
    expectFailure(secret.refusal);
    expect(stub.requests).toEqual([]);
  });

  it("reports a daemon that is not there", async () => {
    const closed = await closedPortBaseUrl();
    configureNetworkClient(new NetworkClient({ baseUrl: closed, secret }));
    await openNetworkControl();
    expect(networkControl.value).toBeUndefined();
    expect(networkFailure.value).toMatch(new RegExp(`^Cannot reach the Isoquad daemon at ${closed}: `));
  });
});

describe("changing the settings", () => {
  beforeEach(async () => {
    await openNetworkControl();
  });

  it("sends the whole settings object for each change, made to what the daemon answered", async () => {
    await setNetworkEnabled(true);
    await setListenAddress("10.0.0.5");
    portDraft.value = "8095";
    await commitPort(" 8095 ");
    allowText.value = " 10.0.0.0/24 ";
    await addAllowed();
    await setOscEnabled(true);
    await commitOscPort("9000");
    await setOscEnabled(false);
    await removeAllowed("10.0.0.0/24");
    const base = { enabled: true, address: "10.0.0.5", port: 8095 };
    expect(sent("PUT")).toEqual([
      { enabled: true, address: "0.0.0.0", port: 8091, allow: [], osc: { enabled: false, port: 8092 } },
      { ...base, port: 8091, allow: [], osc: { enabled: false, port: 8092 } },
      { ...base, allow: [], osc: { enabled: false, port: 8092 } },
      { ...base, allow: ["10.0.0.0/24"], osc: { enabled: false, port: 8092 } },
      { ...base, allow: ["10.0.0.0/24"], osc: { enabled: true, port: 8092 } },
      { ...base, allow: ["10.0.0.0/24"], osc: { enabled: true, port: 9000 } },
      { ...base, allow: ["10.0.0.0/24"], osc: { enabled: false, port: 9000 } },
      { ...base, allow: [], osc: { enabled: false, port: 9000 } },
    ]);
    expect(networkControl.value?.listening.http).toBe("10.0.0.5:8095");
    // What was typed went once the daemon took it.
    expect(portDraft.value).toBeUndefined();
    expect(allowText.value).toBe("");
    expect(networkFailure.value).toBe("");
  });

  it("sends changes made at once one after the other, each on top of the one before", async () => {
    stub.handler = (request) => ({
      ...daemon.answer(request),
      delayMs: request.body.includes('"enabled":true') ? 100 : 0,
    });
    allowText.value = "10.0.0.7";
    await Promise.all([setNetworkEnabled(true), addAllowed()]);
    expect(
      sent("PUT").map((body) => [(body as NetworkSettings).enabled, (body as NetworkSettings).allow]),
    ).toEqual([
      [true, []],
      [true, ["10.0.0.7"]],
    ]);
  });

  it("shows the daemon's refusal and keeps what was typed", async () => {
    daemon.refusals.set("PUT /api/v1/network", {
      status: 400,
      body: { error: "osc can be on only with addresses in the allow-list" },
    });
    portDraft.value = "8095";
    await commitPort("8095");
    expectFailure("Daemon returned 400: osc can be on only with addresses in the allow-list");
    expect(portDraft.value).toBe("8095");
    expect(networkControl.value?.port).toBe(8091);
  });

  it.each([
    ["a port out of range", () => commitPort("80"), "The port must be a whole number from 1024 to 65535"],
    [
      "an OSC port that is no number",
      () => commitOscPort("udp"),
      "The OSC port must be a whole number from 1024 to 65535",
    ],
    [
      "an allow-list entry that is no address",
      () => {
        allowText.value = "10.0.0.300";
        return addAllowed();
      },
      '"10.0.0.300" is not an IPv4 or IPv6 address or network',
    ],
  ])("says what is wrong with %s without asking the daemon", async (_, change, message) => {
    await change();
    expectFailure(message);
    expect(sent("PUT")).toEqual([]);
  });

  it("sends nothing while the daemon's command line holds the settings", async () => {
    closeNetworkControl();
    daemon.control.commandLine = true;
    await openNetworkControl();
    await setNetworkEnabled(true);
    expect(sent("PUT")).toEqual([]);
  });

  it("clears its own failure when the next change starts", async () => {
    await commitPort("1");
    await setNetworkEnabled(true);
    expectFailure("");
  });
});

describe("access keys", () => {
  beforeEach(async () => {
    await openNetworkControl();
  });

  it("shows a new key once, lists it without the key, and forgets it when the dialog moves on", async () => {
    keyNameText.value = " Stream Deck ";
    await createKey();
    expect(sent("POST")).toEqual([{ name: " Stream Deck " }]);
    expect(newKey.value?.key).toBe("iqk_secret");
    expect(keyNameText.value).toBe("");
    expect(accessKeys.value).toEqual([daemon.keys[0]]);
    expect(JSON.stringify(accessKeys.value)).not.toContain("iqk_secret");

    await setNetworkEnabled(true);
    expect(newKey.value).toBeUndefined();

    keyNameText.value = "Cue laptop";
    await createKey();
    expect(newKey.value).toBeDefined();
    closeNetworkControl();
    await openNetworkControl();
    expect(newKey.value).toBeUndefined();
  });

  it("shows the daemon's refusal of a name", async () => {
    daemon.refusals.set("POST /api/v1/access-keys", {
      status: 400,
      body: { error: "name must not be blank" },
    });
    await createKey();
    expectFailure("Daemon returned 400: name must not be blank");
    expect(newKey.value).toBeUndefined();
  });

  it("revokes on a second press within three seconds", async () => {
    keyNameText.value = "Deck";
    await createKey();

    vi.useFakeTimers();
    await revokeClick(KEY_ID);
    expect(revokePending.value).toBe(KEY_ID);
    expect(newKey.value).toBeUndefined();
    vi.advanceTimersByTime(REVOKE_DISARM_MS);
    expect(revokePending.value).toBeUndefined();
    vi.useRealTimers();
    expect(stub.requests.filter((request) => request.method === "DELETE")).toEqual([]);

    await revokeClick(KEY_ID);
    await revokeClick(KEY_ID);
    expect(
      stub.requests.filter((request) => request.method === "DELETE").map((request) => request.path),
    ).toEqual([`/api/v1/access-keys/${KEY_ID}`]);
    expect(accessKeys.value).toEqual([]);
  });

  it("reports a key that is already gone", async () => {
    daemon.keys = [{ id: KEY_ID, name: "Deck", createdAt: "2026-03-01T10:00:00Z", lastUsedAt: null }];
    daemon.refusals.set(`DELETE /api/v1/access-keys/${KEY_ID}`, {
      status: 404,
      body: { error: `access key ${KEY_ID} not found` },
    });
    await revokeClick(KEY_ID);
    await revokeClick(KEY_ID);
    expectFailure(`Daemon returned 404: access key ${KEY_ID} not found`);
  });
});
