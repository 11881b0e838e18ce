import { render } from "preact";
import { MainView } from "./MainView";
import "./styles.css";

document.title = "Isoquad - Milestone 0";
const root = document.getElementById("app");
if (root) render(<MainView />, root);
