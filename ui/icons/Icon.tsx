import { h } from "preact";
import type { IconNode } from "lucide";

interface IconProps {
  node: IconNode;
  size: number;
}

/** A lucide line icon: 24-unit grid, 2-unit stroke, no fill, in the current text colour. */
export function Icon({ node, size }: IconProps) {
  return (
    <svg
      class="icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {node.map(([tag, attrs], index) => h(tag, { key: index, ...attrs }))}
    </svg>
  );
}
