// The independent implementation's side of the protocol tests (atem-connection, a
// devDependency of the page package), driven by atem_connection_test.cpp:
//   serialize CASES_JSON   prints the CSBP payload of each case for protocol 2.22 and 2.30
//   client PORT            connects its Atem client to a simulator on 127.0.0.1:PORT, reports
//                          what it sees, moves box 3 and waits for the switcher's report
// Each answer is one JSON line on standard output.
import atemConnection from "atem-connection";

const { Atem, Commands, Enums } = atemConnection;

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

const [mode, argument] = process.argv.slice(2);
if (mode === "serialize") serialize(JSON.parse(argument));
else if (mode === "client") client(Number(argument)).catch((error) => fail(String(error)));
else fail(`unknown mode ${mode}`);
