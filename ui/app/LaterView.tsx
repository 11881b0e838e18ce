// The parts of the main view that the first picture leaves out, and Network Control, in a module of
// their own so that their code is parsed only once that picture is on screen (ui/app/lazy.tsx loads
// it). Network Control's dialog is built, and its settings read, only when it is opened.
export { Inspector } from "../editor/inspector/Inspector";
export { MotionControls } from "../editor/inspector/MotionControls";
export { PresetPanel } from "../presets/PresetPanel";
export { UpdatePanel } from "../update/UpdatePanel";
export { ClosePrompt } from "../shows/ClosePrompt";
export { NetworkDialog, openNetworkControl } from "../network/NetworkDialog";
