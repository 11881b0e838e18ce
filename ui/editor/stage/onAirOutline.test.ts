// What the stage outlines of the look on air, as the daemon's event stream tells it: a border
// another panel changes moves its outline as a box's move does.
import { afterEach, describe, expect, it } from "vitest";
import { superSource } from "../../daemon/fixtures";
import { liveStreamClosed, liveStreamOpened, takeLiveEvent } from "../../daemon/live";
import { decodeLiveEvent } from "../../daemon/records";
import { FACTORY_ART, FACTORY_BORDER } from "../look";
import { borderEdge } from "../lookGeometry";
import { onAirLook } from "./onAirOutline";

function tell(name: string, value: object): void {
  const event = decodeLiveEvent(name, JSON.stringify(value), () => new Date());
  if (event === undefined) throw new Error(`a ${name} event is decoded`);
  takeLiveEvent(event, 0);
}

const box = { left: 100, top: 100, width: 320, height: 180 };
/** The shared fixture's layout on air, with the art and `border`. */
const onAir = (border: object) => ({ ...superSource(), art: FACTORY_ART, border });

afterEach(() => liveStreamClosed());

describe("the look on air", () => {
  it("follows each change the stream tells while a switcher is connected", () => {
    liveStreamOpened();
    tell("status", { mode: "mock", connection: "connected" });
    tell("superSource", onAir({ ...FACTORY_BORDER, enabled: true, outerWidth: 50 }));
    const edge = () => {
      const look = onAirLook.value;
      return look && borderEdge(look, 0, box, 960);
    };
    // 0.50 outside the box is 15 px on the 960 px stage; 2.00 is 60.
    expect(edge()).toEqual({ left: 85, top: 85, width: 350, height: 210 });
    tell("superSource", onAir({ ...FACTORY_BORDER, enabled: true, outerWidth: 200 }));
    expect(edge()).toEqual({ left: 40, top: 40, width: 440, height: 300 });
    // With no width outside, the outline follows the inner edge; switched off, there is none.
    tell("superSource", onAir({ ...FACTORY_BORDER, enabled: true, outerWidth: 0, innerWidth: 100 }));
    expect(edge()).toEqual({ left: 130, top: 130, width: 260, height: 120 });
    tell("superSource", onAir({ ...FACTORY_BORDER, enabled: false }));
    expect(edge()).toBeNull();
    expect(onAirLook.value?.art).toEqual(FACTORY_ART);
  });

  it("is not known while the switcher is away or the stream is closed", () => {
    liveStreamOpened();
    tell("status", { mode: "mock", connection: "connecting" });
    tell("superSource", onAir(FACTORY_BORDER));
    expect(onAirLook.value).toBeNull();
    tell("status", { mode: "mock", connection: "connected" });
    expect(onAirLook.value?.border).toEqual(FACTORY_BORDER);
    liveStreamClosed();
    expect(onAirLook.value).toBeNull();
  });
});
