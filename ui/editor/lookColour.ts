// The colour of a border: the switcher's hue (tenths of a degree), saturation and luma (tenths of a
// percent) are the hue, saturation and lightness of HSL, as the protocol's colour generators are
// read and as the Companion module draws them, so that both pictures show the same colour. Luma 500
// at full saturation is the pure hue; 1000 is white.

export type Rgb = readonly [number, number, number];

/** A border's colour in the switcher's integers. */
export interface SwitcherColour {
  hue: number;
  saturation: number;
  luma: number;
}

const FULL_TURN = 3600;

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

/** The switcher's colour as 8-bit RGB. */
export function hslToRgb(hue: number, saturation: number, luma: number): Rgb {
  const h = (((hue / 10) % 360) + 360) % 360;
  const s = clamp(saturation / 1000, 0, 1);
  const l = clamp(luma / 1000, 0, 1);
  const chroma = (1 - Math.abs(2 * l - 1)) * s;
  const second = chroma * (1 - Math.abs(((h / 60) % 2) - 1));
  const [r, g, b] =
    h < 60
      ? [chroma, second, 0]
      : h < 120
        ? [second, chroma, 0]
        : h < 180
          ? [0, chroma, second]
          : h < 240
            ? [0, second, chroma]
            : h < 300
              ? [second, 0, chroma]
              : [chroma, 0, second];
  const lift = l - chroma / 2;
  return [r, g, b].map((channel) => Math.round((channel + lift) * 255)) as unknown as Rgb;
}

/**
 * The switcher's nearest colour to an 8-bit RGB one. A grey has no hue of its own: it keeps
 * `hue`, so that picking white does not turn the hue the operator set back to red.
 */
export function rgbToSwitcher(rgb: Rgb, hue = 0): SwitcherColour {
  const [r, g, b] = rgb.map((channel) => clamp(channel, 0, 255) / 255) as [number, number, number];
  const high = Math.max(r, g, b);
  const low = Math.min(r, g, b);
  const chroma = high - low;
  const lightness = (high + low) / 2;
  const saturation = chroma === 0 ? 0 : chroma / (1 - Math.abs(2 * lightness - 1));
  let degrees = hue / 10;
  if (chroma !== 0) {
    const sector =
      high === r ? ((g - b) / chroma + 6) % 6 : high === g ? (b - r) / chroma + 2 : (r - g) / chroma + 4;
    degrees = sector * 60;
  }
  return {
    hue: Math.round(degrees * 10) % FULL_TURN,
    saturation: clamp(Math.round(saturation * 1000), 0, 1000),
    luma: clamp(Math.round(lightness * 1000), 0, 1000),
  };
}

/** "#rrggbb", as a colour field holds it. */
export function rgbHex(rgb: Rgb): string {
  return `#${rgb.map((channel) => clamp(Math.round(channel), 0, 255).toString(16).padStart(2, "0")).join("")}`;
}

/** The colour of "#rrggbb" (either case), or null for any other text. */
export function hexRgb(text: string): Rgb | null {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text.trim());
  if (!match) return null;
  return [1, 2, 3].map((group) => Number.parseInt(match[group] ?? "0", 16)) as unknown as Rgb;
}

/** The switcher's colour as a colour field shows it. */
export function switcherHex(colour: SwitcherColour): string {
  return rgbHex(hslToRgb(colour.hue, colour.saturation, colour.luma));
}
