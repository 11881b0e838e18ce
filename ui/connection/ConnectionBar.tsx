import {
  HOST_MAX_LENGTH,
  connect,
  connecting,
  frameRate,
  hostText,
  isConnected,
  saveFrameRate,
  settingsChanged,
  status,
  statusText,
  statusTitle,
  superSourceIds,
} from "./connection";
import type { ComponentChildren } from "preact";
import "./connection.css";

interface ConnectionBarProps {
  /** What a live recall under way shows beside the status, from the layers above. */
  progress?: ComponentChildren;
}

/** The switcher's address, the connection state and the animation rate, above the canvas. */
export function ConnectionBar({ progress }: ConnectionBarProps) {
  const running = connecting.value;
  const connected = isConnected(status.value);
  return (
    <div class="connection-settings bottom-bar">
      <div class="connection-host">
        <label for="atem-host">ATEM IP address</label>
        <input
          id="atem-host"
          type="text"
          inputMode="decimal"
          maxLength={HOST_MAX_LENGTH}
          placeholder="192.168.1.100"
          value={hostText.value}
          onInput={(event) => {
            hostText.value = event.currentTarget.value;
            settingsChanged.value = true;
          }}
          onKeyDown={(event) => {
            if (event.key !== "Enter") return;
            event.preventDefault();
            void connect();
          }}
        />
        <button
          type="button"
          class="connect-button"
          disabled={running || hostText.value.trim() === ""}
          onClick={() => void connect()}
        >
          {running ? "Connecting" : "Connect"}
        </button>
      </div>
      <div class="connection-control">
        <span
          class={connected ? "connection-indicator connected" : "connection-indicator"}
          aria-hidden="true"
        />
        <span class="connection-status" title={statusTitle(status.value)}>
          {statusText(status.value, running)}
        </span>
        {connected && superSourceIds.value?.length === 0 && (
          <span class="connection-note">· no SuperSource on this model</span>
        )}
        {progress}
      </div>
      <label class="animation-rate">
        Animation rate
        <span class="rate-control">
          <input
            type="number"
            class="value-input"
            aria-label="Animation frame rate"
            min={1}
            max={60}
            step={1}
            value={String(frameRate.value)}
            // Typing and scrubbing only edit the value; the change event commits and saves it.
            onInput={(event) => {
              frameRate.value = event.currentTarget.value;
            }}
            onChange={(event) => void saveFrameRate(event.currentTarget.value)}
          />
          <small>Hz</small>
        </span>
      </label>
    </div>
  );
}
