// The daemon answers its network-control and access-key routes only to this user's window, which
// proves itself with a secret the daemon keeps in a file no other user can read. Inside the shell
// the shell reads it for the page. Outside it, the development server's page gets it from the
// address the daemon prints when started with --dev-origins, in the fragment, which the browser
// sends to no server. It is asked for only when first needed (the Network Control dialog opening),
// never at start-up; the shell's answer is kept for the page's life unless the daemon refuses it.
import { isInsideShell } from "../shell/bridge";
import { daemonWindowSecret } from "../shell/platform";

/** The fragment's parameter that carries the secret: `#window-secret=…`. */
export const SECRET_FRAGMENT = "window-secret";

export const NO_SECRET =
  "Network control needs the daemon's window secret: open this page at the address the daemon " +
  "prints when it is started with --dev-origins";

/** The secret in a location's fragment (`location.hash`), when it holds one. */
export function secretInFragment(hash: string): string | undefined {
  const value = new URLSearchParams(hash.replace(/^#/, "")).get(SECRET_FRAGMENT);
  return value !== null && /^[0-9a-f]{64}$/.test(value) ? value : undefined;
}

export interface WindowSecretSource {
  get(): Promise<string>;
  /** Called when the daemon refused the secret: the next request asks for it again. */
  forget(): void;
}

let fromShell: Promise<string> | undefined;

/** The secret as the page finds it: the address's when it has one, else the shell's, asked for once. */
export const windowSecret: WindowSecretSource = {
  get() {
    // Read each time: a developer who starts another daemon opens the page at its new address.
    const fromAddress = secretInFragment(globalThis.location?.hash ?? "");
    if (fromAddress !== undefined) return Promise.resolve(fromAddress);
    if (!isInsideShell()) return Promise.reject(new Error(NO_SECRET));
    // Kept for the page's life; a failed ask is made again next time (the daemon may have made
    // the file since).
    fromShell ??= daemonWindowSecret().catch((error: unknown) => {
      fromShell = undefined;
      throw error;
    });
    return fromShell;
  },
  forget() {
    fromShell = undefined;
  },
};
