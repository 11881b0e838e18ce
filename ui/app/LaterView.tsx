// The parts of the main view that the first picture leaves out, in a module of their own so that
// their code is parsed only once that picture is on screen (ui/app/lazy.tsx loads it).
export { Inspector } from "../editor/inspector/Inspector";
export { MotionControls } from "../editor/inspector/MotionControls";
export { PresetPanel } from "../presets/PresetPanel";
export { UpdatePanel } from "../update/UpdatePanel";
export { ClosePrompt } from "../shows/ClosePrompt";
