import { runEntrypoint } from "@companion-module/base";
import { IsoquadInstance } from "./instance.js";

runEntrypoint(IsoquadInstance, []);
