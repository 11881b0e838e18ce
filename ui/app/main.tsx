import { render } from "preact";
// Installs the hooks that re-render a component whenever a signal it read during rendering changes.
import "@preact/signals";
import { MainView } from "./MainView";
import { markStageShown } from "./startup-mark";
import { startUp } from "./startup";
import "./styles.css";

performance.mark("isoquad: page code runs");
document.title = "Isoquad - Milestone 0";
const root = document.getElementById("app");
// Before the view renders, so that the daemon's answers travel while the page lays itself out and
// builds the stage.
const started = startUp();
performance.mark("isoquad: start-up requests sent");
markStageShown(started.afterFirstPicture);
if (root) render(<MainView tearDown={started.tearDown} />, root);
performance.mark("isoquad: view rendered");
