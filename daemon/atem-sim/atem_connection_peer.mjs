// The independent implementation's side of the protocol tests (atem-connection, a
// devDependency of the page package), driven through atem_connection_peer.hpp by
// atem_connection_test.cpp and the daemon's tests:
//   serialize CASES_JSON   prints the CSBP payload of each case for protocol 2.22 and 2.30
//   client PORT            connects its Atem client to a simulator on 127.0.0.1:PORT, reports
//                          what it sees, moves box 3 and waits for the switcher's report
//   dumps FILE...          reads each recorded state dump as its client would and prints the
//                          SuperSources it holds (boxes, art, borders)
//   border PORT SSRC       as a second panel, switches on the border of SuperSource SSRC (the
//                          second box's on a switcher with one per box), colours it and waits
//                          for the switcher's report
//   vectors                prints the look's change commands in every layout, the cases of
//                          testdata/atem/atem-connection-look.json
// Each answer is one JSON line on standard output.
import atemConnection from "atem-connection";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const { Atem, Commands, Enums, AtemStateUtil } = atemConnection;
const { CommandParser } = createRequire(import.meta.url)("atem-connection/dist/lib/atemCommandParser.js");

function serialize(cases) {
  const answer = cases.map(({ superSource, box, properties }) => {
    const command = new Commands.SuperSourceBoxParametersCommand(superSource, box);
    command.updateProps(properties);
    return {
      before228: Buffer.from(command.serialize(Enums.ProtocolVersion.V7_2)).toString("hex"),
      from228: Buffer.from(command.serialize(Enums.ProtocolVersion.V8_1_1)).toString("hex"),
    };
  });
  console.log(JSON.stringify(answer));
}

function fail(message) {
  console.log(JSON.stringify({ error: message }));
  process.exit(1);
}

async function client(port) {
  const atem = new Atem({ disableMultithreaded: true });
  atem.on("error", () => {});
  const timer = setTimeout(() => fail("timed out"), 10000);
  const connected = new Promise((resolve) => atem.once("connected", resolve));
  await atem.connect("127.0.0.1", port);
  await connected;
  const boxes = atem.state.video.superSources[0]?.boxes ?? [];
  console.log(
    JSON.stringify({
      productIdentifier: atem.state.info.productIdentifier,
      apiVersion: atem.state.info.apiVersion,
      inputCount: Object.keys(atem.state.inputs).length,
      firstBox: boxes[0],
    }),
  );
  const reported = new Promise((resolve) => {
    atem.on("stateChanged", (state) => {
      const box = state.video.superSources[0]?.boxes[2];
      if (box && box.x === 1234 && box.y === -567 && box.size === 321) resolve(box);
    });
  });
  await atem.setSuperSourceBoxSettings({ x: 1234, y: -567, size: 321 }, 2, 0);
  const box = await reported;
  console.log(JSON.stringify({ reportedBox: box }));
  clearTimeout(timer);
  await atem.disconnect();
  await atem.destroy();
  process.exit(0);
}

// The state atem-connection's client builds from the commands of a dump, as its socket and its
// Atem class take them: the version first decides each later command's layout.
function decodeDump(file) {
  const parser = new CommandParser();
  const state = AtemStateUtil.Create();
  for (const line of readFileSync(file, "utf8").split("\n")) {
    let buffer = Buffer.from(line.trim(), "hex");
    while (buffer.length > 8) {
      const length = buffer.readUInt16BE(0);
      if (length < 8) break;
      const constructor = parser.commandFromRawName(buffer.toString("ascii", 4, 8));
      if (constructor && typeof constructor.deserialize === "function") {
        try {
          const command = constructor.deserialize(buffer.subarray(8, length), parser.version);
          if (command instanceof Commands.VersionCommand) parser.version = command.properties.version;
          command.applyToState(state);
        } catch {
          // atem-connection skips what it cannot take, as its client does
        }
      }
      buffer = buffer.subarray(length);
    }
  }
  return state.video.superSources.filter(Boolean).map((superSource) => ({
    index: superSource.index,
    boxes: superSource.boxes,
    properties: superSource.properties ?? null,
    border: superSource.border ?? null,
  }));
}

function dumps(files) {
  console.log(JSON.stringify(files.map((file) => ({ file, superSources: decodeDump(file) }))));
}

async function border(port, ssrcId) {
  const atem = new Atem({ disableMultithreaded: true });
  atem.on("error", () => {});
  const timer = setTimeout(() => fail("timed out"), 10000);
  const connected = new Promise((resolve) => atem.once("connected", resolve));
  await atem.connect("127.0.0.1", port);
  await connected;
  const perBox = atem.state.video.superSources[ssrcId]?.boxes.some((box) => box?.border);
  const reported = new Promise((resolve) => {
    atem.on("stateChanged", (state) => {
      const superSource = state.video.superSources[ssrcId];
      const shown = perBox ? superSource?.boxes[1]?.border : superSource?.border;
      if (shown?.borderEnabled && shown.borderHue === 1200) resolve(shown);
    });
  });
  if (perBox) await atem.setSuperSourceBoxBorder({ borderEnabled: true, borderHue: 1200 }, 1, ssrcId);
  else await atem.setSuperSourceBorder({ borderEnabled: true, borderHue: 1200, borderOuterWidth: 300 }, ssrcId);
  console.log(JSON.stringify({ reported: await reported, perBox }));
  clearTimeout(timer);
  await atem.disconnect();
  await atem.destroy();
  process.exit(0);
}

const ALL_ART = {
  artFillSource: 3010,
  artCutSource: 3011,
  artOption: Enums.SuperSourceArtOption.Foreground,
  artPreMultiplied: true,
  artClip: 500,
  artGain: 700,
  artInvertKey: true,
};
const ALL_BORDER = {
  borderEnabled: true,
  borderBevel: Enums.BorderBevel.Out,
  borderOuterWidth: 1600,
  borderInnerWidth: 25,
  borderOuterSoftness: 100,
  borderInnerSoftness: 1,
  borderBevelSoftness: 50,
  borderBevelPosition: 99,
  borderHue: 3599,
  borderSaturation: 1000,
  borderLuma: 0,
  borderLightSourceDirection: 1800,
  borderLightSourceAltitude: 100,
};
const ALL_BOX_BORDER = {
  borderEnabled: true,
  borderWidthOutVertical: 1600,
  borderWidthOutHorizontal: 40,
  borderWidthInLeft: 0,
  borderWidthInRight: 1,
  borderWidthInTop: 800,
  borderWidthInBottom: 1599,
  borderHue: 3599,
  borderSaturation: 1000,
  borderLuma: 500,
};

function vectors() {
  const hex = (command) => Buffer.from(command.serialize(Enums.ProtocolVersion.V7_2)).toString("hex");
  const made = (command, properties) => {
    command.updateProps(properties);
    return hex(command);
  };
  const cases = [];
  const add = (name, protocol, superSource, box, properties, command) =>
    cases.push({ name, protocol, superSource, box, properties, payload: made(command, properties) });
  // Before 2.28 the art and the border share CSSc, with one mask and no SuperSource id.
  for (const properties of [ALL_ART, ALL_BORDER, { ...ALL_ART, ...ALL_BORDER }, { artClip: 1000, borderHue: 1234 }])
    add("CSSc", "2.27", 0, null, properties, new Commands.SuperSourcePropertiesCommand());
  // From 2.28 the art and the border each have their own, with the SuperSource's id.
  for (const [superSource, properties] of [
    [0, ALL_ART],
    [1, { artClip: 1, artGain: 999 }],
    [1, { artOption: Enums.SuperSourceArtOption.Background, artPreMultiplied: false }],
  ])
    add("CSSc", "2.28", superSource, null, properties, new Commands.SuperSourcePropertiesV8Command(superSource));
  for (const [superSource, properties] of [
    [0, ALL_BORDER],
    [1, { borderEnabled: true, borderHue: 1200, borderOuterWidth: 300 }],
    [1, { borderLightSourceDirection: 3599, borderLightSourceAltitude: 10 }],
  ])
    add("CSBd", "2.28", superSource, null, properties, new Commands.SuperSourceBorderCommand(superSource));
  // From 2.32 a switcher may have a border per box; atem-connection takes its widths in hundredths.
  for (const [superSource, box, properties] of [
    [0, 0, ALL_BOX_BORDER],
    [1, 3, { borderHue: 1800 }],
    [0, 2, { borderEnabled: false, borderWidthInTop: 16 }],
  ])
    add("CSSB", "2.32", superSource, box, properties, new Commands.SuperSourceBoxBorderCommand(superSource, box));
  console.log(JSON.stringify(cases));
}

const [mode, argument, ...rest] = process.argv.slice(2);
if (mode === "serialize") serialize(JSON.parse(argument));
else if (mode === "client") client(Number(argument)).catch((error) => fail(String(error)));
else if (mode === "dumps") dumps([argument, ...rest]);
else if (mode === "border") border(Number(argument), Number(rest[0] ?? 0)).catch((error) => fail(String(error)));
else if (mode === "vectors") vectors();
else fail(`unknown mode ${mode}`);
