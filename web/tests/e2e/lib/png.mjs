// Just enough PNG decoding to judge screenshots: 8-bit grey, grey+alpha, RGB and RGBA images
// without interlacing (what WebKit and ImageMagick write).
import { inflateSync } from 'node:zlib';

const SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const CHANNELS = { 0: 1, 2: 3, 4: 2, 6: 4 };

function paeth(a, b, c) {
  const p = a + b - c;
  const pa = Math.abs(p - a);
  const pb = Math.abs(p - b);
  const pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Returns {width, height, rgba} with four bytes per pixel.
export function decodePng(buf) {
  if (!Buffer.isBuffer(buf) || buf.length < 33 || !buf.subarray(0, 8).equals(SIGNATURE)) throw new Error('not a PNG');
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  for (let at = 8; at + 8 <= buf.length;) {
    const len = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const depth = data[8];
      channels = CHANNELS[data[9]] ?? 0;
      if (depth !== 8 || !channels || data[12] !== 0)
        throw new Error(`unsupported PNG (depth ${depth}, colour type ${data[9]}, interlace ${data[12]})`);
    } else if (type === 'IDAT') {
      idat.push(data);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + len;
  }
  if (!width || !height) throw new Error('PNG without a header');
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  if (raw.length < (stride + 1) * height) throw new Error('PNG data cut short');
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    if (filter > 4) throw new Error(`bad PNG filter ${filter}`);
    const src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = pixels.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : null;
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? row[x - channels] : 0;
      const b = prev ? prev[x] : 0;
      const c = prev && x >= channels ? prev[x - channels] : 0;
      const v = src[x];
      // Byte arithmetic: the typed array keeps the low 8 bits.
      row[x] =
        filter === 0
          ? v
          : filter === 1
            ? v + a
            : filter === 2
              ? v + b
              : filter === 3
                ? v + ((a + b) >> 1)
                : v + paeth(a, b, c);
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0; i < width * height; i++) {
    const p = pixels.subarray(i * channels, (i + 1) * channels);
    const grey = channels <= 2;
    rgba[i * 4] = p[0];
    rgba[i * 4 + 1] = grey ? p[0] : p[1];
    rgba[i * 4 + 2] = grey ? p[0] : p[2];
    rgba[i * 4 + 3] = channels === 2 ? p[1] : channels === 4 ? p[3] : 255;
  }
  return { width, height, rgba };
}

// The number of distinct colours (alpha included), counting up to `limit`.
export function distinctColours(png, limit = 1 << 20) {
  const { rgba } = typeof png.rgba === 'undefined' ? decodePng(png) : png;
  const seen = new Set();
  for (let i = 0; i < rgba.length && seen.size < limit; i += 4) seen.add(rgba.readUInt32BE(i));
  return seen.size;
}

// A picture that holds more than a background and an edge: text or images were drawn.
export function isBlank(png, minColours = 16) {
  return distinctColours(png, minColours) < minColours;
}

// The share (0..1) of pixels that differ between two pictures of the same size, from row
// `fromRow` down (to leave out a band that changes by itself, such as a running timer).
export function pixelDifference(a, b, { fromRow = 0 } = {}) {
  const x = a.rgba ? a : decodePng(a);
  const y = b.rgba ? b : decodePng(b);
  if (x.width !== y.width || x.height !== y.height) return 1;
  const start = Math.min(fromRow, x.height) * x.width * 4;
  let differing = 0;
  for (let i = start; i < x.rgba.length; i += 4) {
    if (x.rgba.readUInt32BE(i) !== y.rgba.readUInt32BE(i)) differing++;
  }
  return differing / Math.max(1, x.width * (x.height - Math.min(fromRow, x.height)));
}
