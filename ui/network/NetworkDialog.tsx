import type { JSX } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import {
  accessKeys,
  addAllowed,
  allowText,
  closeNetworkControl,
  commitOscPort,
  commitPort,
  copiedText,
  copyToClipboard,
  createKey,
  keyNameText,
  networkControl,
  networkDialogOpen,
  networkFailure,
  networkLoading,
  newKey,
  oscPortDraft,
  portDraft,
  removeAllowed,
  revokeClick,
  revokePending,
  setListenAddress,
  setNetworkEnabled,
  setOscEnabled,
  settingsEditable,
} from "./network";
import { addressChoices, KEY_NAME_MAX_LENGTH, keyDate, type NetworkControl } from "./network-settings";
import networkStyles from "./network.css?inline";

let stylesAdded = false;

/**
 * The page loads this module only when the dialog is first opened (ui/app/lazy.tsx), so its
 * stylesheet comes with it rather than with the page's. It goes before the page's stylesheet, where it
 * stood in the cascade when it was part of it: the page's base rules for fields and buttons come after.
 */
function addStyles(): void {
  if (stylesAdded) return;
  stylesAdded = true;
  const styles = document.createElement("style");
  styles.textContent = networkStyles;
  document.head.insertBefore(styles, document.querySelector('link[rel="stylesheet"]'));
}

export { openNetworkControl } from "./network";

const FOCUSABLE = "button:not(:disabled), input:not(:disabled), select:not(:disabled), [tabindex='0']";

/** Keeps Tab and Shift+Tab inside the dialog, lets Escape close it, and keeps every key from the page. */
function onDialogKey(event: KeyboardEvent, dialog: HTMLElement | null): void {
  // The stage listens on the window for arrows and Ctrl+Z; nothing typed here is meant for it.
  event.stopPropagation();
  if (event.key === "Escape") {
    event.preventDefault();
    closeNetworkControl();
    return;
  }
  if (event.key !== "Tab" || !dialog) return;
  const controls = [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)];
  const first = controls[0];
  const last = controls[controls.length - 1];
  if (!first || !last) return;
  const active = document.activeElement;
  if (event.shiftKey && (active === first || active === dialog)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

/** Enter in a one-line field commits it, as a button beside it would. */
function onEnter(commit: () => void) {
  return (event: JSX.TargetedKeyboardEvent<HTMLInputElement>): void => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    commit();
  };
}

function CopyButton({ text, what }: { text: string; what: string }) {
  const copied = copiedText.value === text;
  return (
    <button
      type="button"
      class="network-copy"
      aria-label={`Copy ${what}`}
      title={`Copy ${what}`}
      onClick={() => void copyToClipboard(text, what)}
    >
      {copied ? "Copied" : "Copy"}
    </button>
  );
}

/** Where a listener is, or why it is not; nothing while it is meant to be off. */
function ListenerState({ on, listening, error }: { on: boolean; listening: string | null; error?: string }) {
  if (error) return <p class="network-problem">{error}</p>;
  if (!on) return null;
  return <p class="network-state">{listening ? `Listening on ${listening}` : "Not listening"}</p>;
}

function Listener({ control }: { control: NetworkControl }) {
  const editable = settingsEditable(control);
  return (
    <section class="network-section" aria-labelledby="network-listener-title">
      <h3 id="network-listener-title">Listener</h3>
      <label class="network-switch">
        <input
          type="checkbox"
          role="switch"
          checked={control.enabled}
          disabled={!editable}
          onChange={(event) => void setNetworkEnabled(event.currentTarget.checked)}
        />
        Allow control surfaces on the network
      </label>
      <div class="network-row">
        <div class="network-field network-address">
          <label for="network-address">Address</label>
          <select
            id="network-address"
            value={control.address}
            disabled={!editable}
            onChange={(event) => void setListenAddress(event.currentTarget.value)}
          >
            {addressChoices(control).map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
          </select>
        </div>
        <div class="network-field network-port">
          <label for="network-port">Port</label>
          <input
            id="network-port"
            type="text"
            inputMode="numeric"
            maxLength={5}
            value={portDraft.value ?? String(control.port)}
            disabled={!editable}
            onInput={(event) => (portDraft.value = event.currentTarget.value)}
            onChange={(event) => void commitPort(event.currentTarget.value)}
          />
        </div>
      </div>
      <ListenerState on={control.enabled} listening={control.listening.http} error={control.errors.http} />
      {control.reachableAt.length > 0 && (
        <div class="network-reachable">
          <p id="network-reachable-title">Control surfaces reach Isoquad at</p>
          <ul aria-labelledby="network-reachable-title">
            {control.reachableAt.map((url) => (
              <li key={url}>
                <code>{url}</code>
                <CopyButton text={url} what={url} />
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}

function NewKey() {
  const created = newKey.value;
  const copy = useRef<HTMLDivElement>(null);
  useEffect(() => {
    // The keyboard goes to the key's copy button, the one thing to do with it now.
    if (created) copy.current?.querySelector("button")?.focus();
  }, [created]);
  if (!created) return null;
  return (
    <div class="network-new-key" role="status" ref={copy}>
      <p>
        The key for <strong>{created.name}</strong>. Copy it now: it is shown only this once.
      </p>
      <div class="network-key-line">
        <input type="text" readOnly value={created.key} aria-label={`Access key for ${created.name}`} />
        <CopyButton text={created.key} what={`the key for ${created.name}`} />
      </div>
    </div>
  );
}

function AccessKeys() {
  const keys = accessKeys.value;
  return (
    <section class="network-section" aria-labelledby="network-keys-title">
      <h3 id="network-keys-title">Access keys</h3>
      <p class="network-help">
        A control surface sends its key with every request (Authorization: Bearer KEY), and cue software with
        every OSC command over UDP. Make one for each surface, so that each can be revoked alone.
      </p>
      <NewKey />
      {keys.length === 0 ? (
        <p class="network-empty">No access keys yet.</p>
      ) : (
        <table class="network-keys">
          <thead>
            <tr>
              <th scope="col">Name</th>
              <th scope="col">Created</th>
              <th scope="col">Last used</th>
              <th scope="col">
                <span class="network-hidden">Revoke</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {keys.map((key) => {
              const armed = revokePending.value === key.id;
              return (
                <tr key={key.id}>
                  <td class="network-key-name">{key.name}</td>
                  <td>{keyDate(key.createdAt)}</td>
                  <td>{keyDate(key.lastUsedAt)}</td>
                  <td>
                    <button
                      type="button"
                      class={armed ? "network-revoke confirm-revoke" : "network-revoke"}
                      aria-label={armed ? `Confirm revoke ${key.name}` : `Revoke ${key.name}`}
                      title={armed ? "Press again to revoke: its connections end at once" : "Revoke"}
                      onClick={() => void revokeClick(key.id)}
                    >
                      {armed ? "Confirm" : "Revoke"}
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <div class="network-field network-entry">
        <label for="network-key-name">Key name</label>
        <input
          id="network-key-name"
          type="text"
          maxLength={KEY_NAME_MAX_LENGTH}
          placeholder="Stream Deck"
          value={keyNameText.value}
          onInput={(event) => (keyNameText.value = event.currentTarget.value)}
          onKeyDown={onEnter(() => {
            if (keyNameText.value.trim() !== "") void createKey();
          })}
        />
        <button
          type="button"
          class="network-button"
          disabled={keyNameText.value.trim() === ""}
          onClick={() => void createKey()}
        >
          Create key
        </button>
      </div>
    </section>
  );
}

function AllowList({ control }: { control: NetworkControl }) {
  const editable = settingsEditable(control);
  return (
    <section class="network-section" aria-labelledby="network-allow-title">
      <h3 id="network-allow-title">Allow-list</h3>
      <p class="network-help">
        Only these addresses or networks may connect. With none, any address may try a key.
      </p>
      {control.allow.length > 0 && (
        <ul class="network-allow" aria-labelledby="network-allow-title">
          {control.allow.map((entry) => (
            <li key={entry}>
              <code>{entry}</code>
              <button
                type="button"
                class="network-revoke"
                aria-label={`Remove ${entry}`}
                disabled={!editable}
                onClick={() => void removeAllowed(entry)}
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
      <div class="network-field network-entry">
        <label for="network-allow-entry">Address or network</label>
        <input
          id="network-allow-entry"
          type="text"
          placeholder="192.168.10.0/24"
          value={allowText.value}
          disabled={!editable}
          onInput={(event) => (allowText.value = event.currentTarget.value)}
          onKeyDown={onEnter(() => void addAllowed())}
        />
        <button
          type="button"
          class="network-button"
          disabled={!editable || allowText.value.trim() === ""}
          onClick={() => void addAllowed()}
        >
          Add
        </button>
      </div>
    </section>
  );
}

function Osc({ control }: { control: NetworkControl }) {
  const editable = settingsEditable(control);
  // OSC over TCP carries no key: the daemon takes OSC only with an allow-list, and so does the switch.
  const switchable = editable && (control.osc.enabled || control.allow.length > 0);
  return (
    <section class="network-section" aria-labelledby="network-osc-title">
      <h3 id="network-osc-title">OSC</h3>
      <label class="network-switch">
        <input
          type="checkbox"
          role="switch"
          checked={control.osc.enabled}
          disabled={!switchable}
          aria-describedby="network-osc-help"
          onChange={(event) => void setOscEnabled(event.currentTarget.checked)}
        />
        Allow OSC commands
      </label>
      <div class="network-row network-osc">
        <div class="network-field network-port">
          <label for="network-osc-port">OSC port</label>
          <input
            id="network-osc-port"
            type="text"
            inputMode="numeric"
            maxLength={5}
            value={oscPortDraft.value ?? String(control.osc.port)}
            disabled={!editable}
            onInput={(event) => (oscPortDraft.value = event.currentTarget.value)}
            onChange={(event) => void commitOscPort(event.currentTarget.value)}
          />
        </div>
        <p class="network-help" id="network-osc-help">
          OSC answers only the addresses in the allow-list: add at least one before turning it on.
        </p>
      </div>
      <dl class="network-osc-forms">
        <dt>TCP</dt>
        <dd>
          <code>/isoquad/recall/name "Two Up"</code>
          <span>as cue programs send it (OSC 1.1 framing); the address is checked as it connects</span>
        </dd>
        <dt>UDP</dt>
        <dd>
          <code>/isoquad/recall/name KEY "Two Up"</code>
          <span>with an access key first: a datagram's sender address can be forged</span>
        </dd>
      </dl>
      <ListenerState
        on={control.enabled && control.osc.enabled}
        listening={control.listening.osc && `${control.listening.osc} (TCP and UDP)`}
        error={control.errors.osc}
      />
    </section>
  );
}

/** "Network Control…": control surfaces on other computers, their keys, and who may connect. */
export function NetworkDialog() {
  const open = networkDialogOpen.value;
  const dialog = useRef<HTMLDialogElement>(null);
  // Before the dialog's first paint.
  useLayoutEffect(addStyles, []);

  useLayoutEffect(() => {
    if (!open) return;
    // The keyboard starts in the dialog and goes back where it was once the dialog is gone. Taken
    // before the effect below, which would otherwise have moved it already.
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    dialog.current?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, [open]);

  useEffect(() => {
    // A control that goes away with the focus (a revoked key, a removed entry) leaves it on the
    // page; it comes back to the dialog, so that keys never reach the stage behind it.
    const element = dialog.current;
    if (!open || !element) return;
    const keepFocus = new MutationObserver(() => {
      if (!element.contains(document.activeElement)) element.focus();
    });
    keepFocus.observe(element, { childList: true, subtree: true });
    return () => keepFocus.disconnect();
  }, [open]);

  if (!open) return null;
  const control = networkControl.value;
  const failure = networkFailure.value;
  return (
    <div class="network-backdrop" role="presentation">
      <dialog
        ref={dialog}
        open
        class="network-dialog"
        aria-modal="true"
        aria-labelledby="network-title"
        aria-describedby="network-intro"
        tabIndex={-1}
        onKeyDown={(event) => onDialogKey(event, dialog.current)}
      >
        <h2 id="network-title">Network Control</h2>
        <p id="network-intro" class="network-intro">
          Control surfaces on other computers of the show network recall presets and follow what is on air,
          each with an access key.
        </p>
        {control?.commandLine && (
          <p class="network-notice">
            The daemon was started with --network, which sets network control for this run: the settings are
            shown as they are in force and cannot be changed here. Access keys can still be made and revoked.
          </p>
        )}
        {networkLoading.value && <p class="network-help">Reading network control from the daemon…</p>}
        {control && (
          <>
            <Listener control={control} />
            <AccessKeys />
            <AllowList control={control} />
            <Osc control={control} />
          </>
        )}
        {failure && (
          <p class="network-failure" role="alert">
            {failure}
          </p>
        )}
        <div class="network-actions">
          <button type="button" class="network-close" onClick={closeNetworkControl}>
            Close
          </button>
        </div>
      </dialog>
    </div>
  );
}
