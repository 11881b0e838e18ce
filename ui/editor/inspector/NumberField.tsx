import type { JSX } from "preact";
import { useLayoutEffect, useRef } from "preact/hooks";

interface NumberInputProps {
  value: number;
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
  const showStored = (input: HTMLInputElement): void => {
    typed.current = null;
    if (fieldNumber(input.value) !== props.value) input.value = String(props.value);
  };
  useLayoutEffect(() => {
    const input = ref.current;
    if (!input) return;
    const typing =
      input === document.activeElement &&
      typed.current !== null &&
      fieldNumber(input.value) === typed.current;
    if (!typing && fieldNumber(input.value) !== props.value) input.value = String(props.value);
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
