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
 * A number field bound to a value. The text is rewritten only when it stops standing for the
 * value, so "0.50" is not turned into "0.5" while typed; an emptied field shows the value again
 * when it loses focus, and the value itself never becomes empty.
 */
export function NumberInput(props: NumberInputProps) {
  const ref = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => {
    const input = ref.current;
    if (input && fieldNumber(input.value) !== props.value) input.value = String(props.value);
  }, [props.value]);
  const onInput = (event: JSX.TargetedEvent<HTMLInputElement>): void => {
    const value = fieldNumber(event.currentTarget.value);
    if (value !== null) props.onValue(value);
  };
  const onBlur = (event: JSX.TargetedFocusEvent<HTMLInputElement>): void => {
    if (fieldNumber(event.currentTarget.value) === null) event.currentTarget.value = String(props.value);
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
      onBlur={onBlur}
    />
  );
}
