// Draws the application emblem (four picture-in-picture boxes on a dark output) into the PNG
// sizes the desktop entry and the package use, and into the scalable SVG icon from the same
// shapes. Run: node icons/make-icons.mjs
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { deflateSync } from "node:zlib";

const SIZES = [
  ["32x32.png", 32],
  ["128x128.png", 128],
  ["128x128@2x.png", 256],
];

// In units of a 16 x 16 grid: the output and its four boxes, each [x, y, width, height, colour].
const BACKGROUND = [15, 32, 44];
const FRAME = [0.5, 0.5, 15, 15, 3];
const BOXES = [
  [2.5, 3, 5, 4.5, [232, 178, 48]],
  [8.5, 3, 5, 4.5, [74, 163, 223]],
  [2.5, 8.5, 5, 4.5, [74, 163, 223]],
  [8.5, 8.5, 5, 4.5, [232, 178, 48]],
];

function insideRoundedRect(px, py, [x, y, width, height, radius]) {
  const cx = Math.min(Math.max(px, x + radius), x + width - radius);
  const cy = Math.min(Math.max(py, y + radius), y + height - radius);
  return px >= x && px <= x + width && py >= y && py <= y + height && (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2;
}

function pixel(size, column, row) {
  // 4 x 4 supersampling keeps the edges smooth at 32 px.
  let red = 0;
  let green = 0;
  let blue = 0;
  let alpha = 0;
  for (let sy = 0; sy < 4; sy++) {
    for (let sx = 0; sx < 4; sx++) {
      const x = ((column + (sx + 0.5) / 4) / size) * 16;
      const y = ((row + (sy + 0.5) / 4) / size) * 16;
      if (!insideRoundedRect(x, y, FRAME)) continue;
      let colour = BACKGROUND;
      for (const [bx, by, bw, bh, boxColour] of BOXES) {
        if (insideRoundedRect(x, y, [bx, by, bw, bh, 0.6])) colour = boxColour;
      }
      red += colour[0];
      green += colour[1];
      blue += colour[2];
      alpha += 255;
    }
  }
  const covered = alpha / 255;
  return covered === 0
    ? [0, 0, 0, 0]
    : [Math.round(red / covered), Math.round(green / covered), Math.round(blue / covered), Math.round(alpha / 16)];
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

function png(size) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8); // 8-bit RGBA, no interlace
  const rows = [];
  for (let row = 0; row < size; row++) {
    rows.push(0); // filter: none
    for (let column = 0; column < size; column++) rows.push(...pixel(size, column, row));
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.from(rows), { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const hex = (colour) => "#" + colour.map((channel) => channel.toString(16).padStart(2, "0")).join("");

function svg() {
  const rect = ([x, y, width, height, radius], colour) =>
    `  <rect x="${x}" y="${y}" width="${width}" height="${height}" rx="${radius}" fill="${hex(colour)}"/>`;
  return [
    '<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 16 16">',
    rect(FRAME, BACKGROUND),
    ...BOXES.map(([x, y, width, height, colour]) => rect([x, y, width, height, 0.6], colour)),
    "</svg>",
    "",
  ].join("\n");
}

const folder = dirname(fileURLToPath(import.meta.url));
for (const [name, size] of SIZES) writeFileSync(join(folder, name), png(size));
writeFileSync(join(folder, "isoquad.svg"), svg());
