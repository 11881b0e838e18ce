// Reads a PNG back into pixels for the tests, checking what a picture viewer would refuse: the
// signature, every chunk's checksum, the header and the compressed rows with any filter type.

import { crc32, inflateSync } from "node:zlib";

export interface DecodedPicture {
  width: number;
  height: number;
  rgba: Uint8Array;
}

const SIGNATURE = "89504e470d0a1a0a";

function paeth(left: number, up: number, upLeft: number): number {
  const estimate = left + up - upLeft;
  const [a, b, c] = [Math.abs(estimate - left), Math.abs(estimate - up), Math.abs(estimate - upLeft)];
  return a <= b && a <= c ? left : b <= c ? up : upLeft;
}

/** Decodes an 8-bit RGBA PNG, not interlaced (what Companion's `png64` pictures are). */
export function decodePng(png: Buffer): DecodedPicture {
  if (png.subarray(0, 8).toString("hex") !== SIGNATURE) throw new Error("not a PNG: wrong signature");
  let width = 0;
  let height = 0;
  const data: Buffer[] = [];
  let ended = false;
  for (let at = 8; at < png.length && !ended;) {
    const length = png.readUInt32BE(at);
    const type = png.toString("ascii", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    const stored = png.readUInt32BE(at + 8 + length);
    if (crc32(png.subarray(at + 4, at + 8 + length)) !== stored)
      throw new Error(`chunk ${type} has a bad checksum`);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colourType, compression, filter, interlace] = body.subarray(8, 13);
      if (depth !== 8 || colourType !== 6 || compression !== 0 || filter !== 0 || interlace !== 0) {
        throw new Error(
          `unexpected header: depth ${depth}, colour type ${colourType}, interlace ${interlace}`,
        );
      }
    } else if (type === "IDAT") {
      data.push(body);
    } else if (type === "IEND") {
      ended = true;
    }
    at += 12 + length;
  }
  if (!ended) throw new Error("the PNG has no IEND chunk");
  const rows = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  if (rows.length !== (stride + 1) * height) throw new Error(`the image data holds ${rows.length} bytes`);
  const rgba = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = rows[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const raw = rows[y * (stride + 1) + 1 + x]!;
      const left = x >= 4 ? rgba[y * stride + x - 4]! : 0;
      const up = y > 0 ? rgba[(y - 1) * stride + x]! : 0;
      const upLeft = x >= 4 && y > 0 ? rgba[(y - 1) * stride + x - 4]! : 0;
      const predicted = [0, left, up, (left + up) >> 1, paeth(left, up, upLeft)][filter!];
      if (predicted === undefined) throw new Error(`row ${y} has filter type ${filter}`);
      rgba[y * stride + x] = (raw + predicted) & 0xff;
    }
  }
  return { width, height, rgba };
}

/** The [r, g, b, a] of pixel (x, y). */
export function pixelAt(picture: DecodedPicture, x: number, y: number): number[] {
  const at = (Math.floor(y) * picture.width + Math.floor(x)) * 4;
  return Array.from(picture.rgba.subarray(at, at + 4));
}
