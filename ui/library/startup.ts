// The page's start-up requests and its tear-down. The requests go out one after the other
// without waiting for each other; each answer updates only its own state when it arrives.
// The steps that exist only inside the desktop shell (its event listeners, the update check,
// reopening the last show) are added by the caller through `StartUp.settled`.
import { loadSettings, loadStatus, readSwitcherState, stopPolling } from "./connection";
import { cancelDeleteTimer, loadLibrary } from "./presets";

export interface StartUp {
  /** Settles once the settings load and the preset list have both finished, well or not. */
  settled: Promise<void>;
  /** Stops the status polling and the delete arming. */
  tearDown: () => void;
}

export function startUp(): StartUp {
  void loadStatus();
  const settings = loadSettings();
  // Without a switcher state the initial source options and labels stay.
  void readSwitcherState().catch(() => undefined);
  const presets = loadLibrary();
  return {
    settled: Promise.allSettled([settings, presets]).then(() => undefined),
    tearDown: () => {
      stopPolling();
      cancelDeleteTimer();
    },
  };
}
