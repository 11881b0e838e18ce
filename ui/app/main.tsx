import { render } from "preact";
// Installs the hooks that re-render a component whenever a signal it read during rendering changes.
import "@preact/signals";
import { MainView } from "./MainView";
import { markStageShown } from "./startup-mark";
import "./styles.css";

document.title = "Isoquad - Milestone 0";
const root = document.getElementById("app");
if (root) render(<MainView />, root);
markStageShown();
