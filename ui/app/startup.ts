// The page's start-up and tear-down. The requests go out one after the other without waiting
// for each other; each answer updates only its own state when it arrives. The shell's event
// listeners, the update check and the reopen of the last show exist only inside the shell.
import { isInsideShell, listen, type Unlisten } from "../shell/bridge";
import { getDaemonPortNotice, SHELL_EVENTS } from "../shell/commands";
import { showClosePrompt, requestClose, requestOpenShow } from "../shows/close-prompt";
import { generalError } from "../errors/errors";
import {
  loadCompanionStatus,
  loadSettings,
  loadStatus,
  readSwitcherState,
  stopFollowingDaemon,
} from "../connection/connection";
import { cancelDeleteTimer, loadLibrary, takeLiveLayout } from "../presets/presets";
import {
  OpenFailures,
  openShowPath,
  openShowWithDialog,
  reopenMostRecentShow,
  saveShow,
} from "../shows/shows";
import { checkForUpdates, UpdateCheckKind } from "../update/update-check";
import { openNetworkControl } from "./lazy";

export interface StartUp {
  /** Settles once the settings load and the preset list have both finished, well or not. */
  settled: Promise<void>;
  /**
   * What waits until the first picture (the stage and the first status) is on screen: the Companion
   * status, which only marks rows of the preset list, after the first status as before.
   */
  afterFirstPicture: () => void;
  /** Stops following the daemon (its event stream or polling) and the delete arming, and stops listening to the shell. */
  tearDown: () => void;
}

/** What the page does on each shell event. */
const SHELL_HANDLERS: ReadonlyArray<[string, (payload: unknown) => void]> = [
  [SHELL_EVENTS.openShow, () => void openShowWithDialog()],
  [
    SHELL_EVENTS.openRecent,
    (path) => {
      if (typeof path === "string") void openShowPath(path, OpenFailures.Report);
    },
  ],
  [SHELL_EVENTS.saveShow, () => void saveShow()],
  [SHELL_EVENTS.closeRequested, () => void requestClose("close")],
  [SHELL_EVENTS.quitRequested, () => void requestClose("quit")],
  [SHELL_EVENTS.checkForUpdates, () => void checkForUpdates(UpdateCheckKind.Asked)],
  // Network Control's code comes with the rest of the view after the first picture, or here when
  // the dialog is opened before.
  [SHELL_EVENTS.networkControl, () => void openNetworkControl().catch(() => undefined)],
  [SHELL_EVENTS.takeLiveLayout, () => void takeLiveLayout()],
  [
    SHELL_EVENTS.showDropped,
    (path) => {
      if (typeof path === "string") void requestOpenShow(path);
    },
  ],
  [
    SHELL_EVENTS.dropRefused,
    (message) => {
      if (typeof message === "string") generalError.value = message;
    },
  ],
];

/** The query key that shows the close prompt at start-up in a browser, to look at it. */
export const DEBUG_DIRTY_PROMPT = "debug-dirty-prompt";

export function startUp(): StartUp {
  let tornDown = false;
  const unlisteners: Unlisten[] = [];
  const inside = isInsideShell();

  if (inside) {
    for (const [event, handler] of SHELL_HANDLERS) {
      listen(event, handler).then(
        (unlisten) => {
          // A registration that completes after the tear-down is undone at once.
          if (tornDown) void unlisten().catch(() => undefined);
          else unlisteners.push(unlisten);
        },
        () => undefined,
      );
    }
    void checkForUpdates(UpdateCheckKind.Silent);
    // The shell found another program on the daemon's port; the page would only see no daemon.
    getDaemonPortNotice().then(
      (notice) => {
        if (typeof notice === "string" && notice !== "") generalError.value = notice;
      },
      () => undefined,
    );
  }

  const statusTaken = loadStatus();
  const settings = loadSettings();
  // Without a switcher state the initial source options and labels stay.
  void readSwitcherState().catch(() => undefined);
  const presets = loadLibrary();
  const settled = Promise.allSettled([settings, presets]).then(() => undefined);

  if (inside) {
    void settled.then(() => (tornDown ? undefined : reopenMostRecentShow()));
  } else if (new URLSearchParams(globalThis.location?.search ?? "").has(DEBUG_DIRTY_PROMPT)) {
    showClosePrompt("close");
  }

  return {
    settled,
    afterFirstPicture: () => {
      void statusTaken.then((taken) => (taken && !tornDown ? loadCompanionStatus() : undefined));
    },
    tearDown: () => {
      tornDown = true;
      stopFollowingDaemon();
      cancelDeleteTimer();
      for (const unlisten of unlisteners.splice(0)) void unlisten().catch(() => undefined);
    },
  };
}
