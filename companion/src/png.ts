// PNG bytes of an RGBA picture, for Companion's `png64` button style: 8-bit RGBA, not
// interlaced, every row unfiltered, in one compressed data chunk.

import { crc32, deflateSync } from "node:zlib";
import type { Picture } from "./picture.js";

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const COLOUR_TYPE_RGBA = 6;

function chunk(type: string, body: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, "ascii");
  const tail = Buffer.alloc(4);
  // The checksum covers the type and the body, not the length.
  tail.writeUInt32BE(crc32(body, crc32(head.subarray(4))), 0);
  return Buffer.concat([head, body, tail]);
}

export function encodePng(picture: Picture): Buffer {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(picture.width, 0);
  header.writeUInt32BE(picture.height, 4);
  header[8] = 8;
  header[9] = COLOUR_TYPE_RGBA;
  const rowLength = picture.width * 4;
  const rows = Buffer.alloc((rowLength + 1) * picture.height);
  for (let y = 0; y < picture.height; y++) {
    // Each row starts with its filter type, 0 (none).
    rows.set(picture.rgba.subarray(y * rowLength, (y + 1) * rowLength), y * (rowLength + 1) + 1);
  }
  return Buffer.concat([
    SIGNATURE,
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows)),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}
