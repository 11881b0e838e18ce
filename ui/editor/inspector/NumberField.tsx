import { type ReadonlySignal, effect } from "@preact/signals-core";
import type { JSX } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

interface NumberInputProps {
  /** A signal is followed straight into the field, without its parent rendering again. */
  value: number | ReadonlySignal<number>;
  /** Called with every input that holds a number; an emptied field reports nothing. */
  onValue: (value: number) => void;
  label: string;
  min?: number;
  max?: number;
  step?: number | "any";
  class?: string;
  title?: string;
}

/** The number a field's text stands for, or null while it holds none (emptied, or a lone "-"). */
export function fieldNumber(text: string): number | null {
  if (text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

/**
 * A number field bound to a value. While the field is being typed in, its text is left alone as long
 * as it is what the user typed, so "0.50" is not turned into "0.5" and "-5" is not turned into "0" on
 * the way to "-50"; once the field is left or Enter is pressed it shows the value stored, which may
 * differ from what was typed (a negative duration is stored as 0). An emptied field never empties
 * the value.
 */
export function NumberInput(props: NumberInputProps) {
  const ref = useRef<HTMLInputElement>(null);
  // The number last typed here: a new value that is its consequence must not rewrite the text.
  const typed = useRef<number | null>(null);
  const stored = (): number => (typeof props.value === "number" ? props.value : props.value.peek());
  const showStored = (input: HTMLInputElement): void => {
    typed.current = null;
    if (fieldNumber(input.value) !== stored()) input.value = String(stored());
  };
  const follow = (input: HTMLInputElement, value: number): void => {
    const typing =
      input === document.activeElement &&
      typed.current !== null &&
      fieldNumber(input.value) === typed.current;
    if (!typing && fieldNumber(input.value) !== value) input.value = String(value);
  };
  useLayoutEffect(() => {
    const input = ref.current;
    const value = props.value;
    if (!input) return;
    if (typeof value === "number") follow(input, value);
    else return effect(() => follow(input, value.value));
  }, [props.value]);
  const onInput = (event: JSX.TargetedEvent<HTMLInputElement>): void => {
    const value = fieldNumber(event.currentTarget.value);
    typed.current = value;
    if (value !== null) props.onValue(value);
  };
  return (
    <input
      ref={ref}
      type="number"
      class={props.class ?? "value-input"}
      aria-label={props.label}
      title={props.title}
      min={props.min}
      max={props.max}
      step={props.step}
      onInput={onInput}
      onKeyDown={(event) => {
        if (event.key === "Enter") showStored(event.currentTarget);
      }}
      onBlur={(event) => showStored(event.currentTarget)}
    />
  );
}
