// Parts of the page whose code is loaded only once they are needed, so that the engine neither
// fetches nor parses it before the first picture (the stage and the first status). Each is a module
// of its own in the page set, which the shell serves from the executable like the entry script.
import { signal, type ReadonlySignal } from "@preact/signals-core";
import { errorMessage, generalError } from "../errors/errors";

export interface LazyModule<M> {
  /** The module once loaded; undefined before. */
  readonly module: ReadonlySignal<M | undefined>;
  /** Loads it, once; a failed load is reported and may be tried again. */
  load: () => Promise<M>;
}

export function lazyModule<M>(importModule: () => Promise<M>, what: string): LazyModule<M> {
  const module = signal<M | undefined>(undefined);
  let loading: Promise<M> | undefined;
  const load = () =>
    (loading ??= importModule().then(
      (loaded) => {
        module.value = loaded;
        return loaded;
      },
      (error: unknown) => {
        loading = undefined;
        generalError.value = `Cannot load ${what}: ${errorMessage(error)}`;
        throw error;
      },
    ));
  return { module, load };
}

/**
 * The parts that render after the first picture (the inspector, the presets, the update and close
 * panels) and Network Control. One module: each module of the page set is compressed on its own, and
 * one more would cost more than it saves.
 */
export const laterView = lazyModule(() => import("./LaterView"), "the rest of the view");

/** "Network Control…": loads the dialog's code if the first picture has not yet, then opens it. */
export async function openNetworkControl(): Promise<void> {
  const loaded = await laterView.load();
  await loaded.openNetworkControl();
}
