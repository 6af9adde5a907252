// NumPy's .npy arrays and .npz archives of them (a zip, read with fflate).
// Only plain little-endian numbers and fixed-width unicode text are taken:
// an object array (a pickle) is refused, never unpickled.
import { unzipSync } from 'fflate';

export class ArrayError extends Error {}

const kMagic = '\x93NUMPY';

function headerField(header, name) {
  const m = header.match(new RegExp(`['"]${name}['"]\\s*:\\s*(\\([^)]*\\)|[^,}]+)`));
  return m ? m[1].trim() : undefined;
}

// One .npy file's bytes to { dtype, shape, data }: data is a Float32Array
// for numbers (float64 and integers converted), an array of strings for
// '<U' text.
export function readNpy(bytes, what = 'array') {
  const buf = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (buf.length < 10 || buf.toString('latin1', 0, 6) !== kMagic)
    throw new ArrayError(`${what} is not a .npy array`);
  const major = buf[6];
  const headerLen = major === 1 ? buf.readUInt16LE(8) : buf.readUInt32LE(8);
  const start = major === 1 ? 10 : 12;
  if (start + headerLen > buf.length) throw new ArrayError(`${what}: the header is cut`);
  const header = buf.toString('latin1', start, start + headerLen);
  const descr = (headerField(header, 'descr') ?? '').replace(/['"]/g, '');
  const fortran = headerField(header, 'fortran_order');
  const shapeText = headerField(header, 'shape');
  if (!shapeText) throw new ArrayError(`${what}: no shape in the header`);
  const shape = shapeText
    .replace(/[()\s]/g, '')
    .split(',')
    .filter((s) => s !== '')
    .map(Number);
  if (shape.some((d) => !Number.isInteger(d) || d < 0)) throw new ArrayError(`${what}: bad shape`);
  if (fortran === 'True' && shape.length > 1)
    throw new ArrayError(`${what} is stored in Fortran order`);
  const count = shape.reduce((a, b) => a * b, 1);
  const body = buf.subarray(start + headerLen);
  const text = descr.match(/^<U(\d+)$/);
  if (text) {
    const width = Number(text[1]);
    if (body.length < count * width * 4) throw new ArrayError(`${what}: the data is cut`);
    const out = [];
    for (let i = 0; i < count; i++) {
      let s = '';
      for (let k = 0; k < width; k++) {
        const cp = body.readUInt32LE((i * width + k) * 4);
        if (cp === 0) break;
        s += String.fromCodePoint(cp);
      }
      out.push(s);
    }
    return { dtype: descr, shape, data: out };
  }
  const kinds = {
    '<f4': [4, (o) => body.readFloatLE(o)],
    '<f8': [8, (o) => body.readDoubleLE(o)],
    '<i4': [4, (o) => body.readInt32LE(o)],
    '<i8': [8, (o) => Number(body.readBigInt64LE(o))],
    '|u1': [1, (o) => body[o]],
  };
  const kind = kinds[descr];
  if (!kind) throw new ArrayError(`${what} has the element type ${descr || '?'}, not numbers or text`);
  const [size, read] = kind;
  if (body.length < count * size) throw new ArrayError(`${what}: the data is cut`);
  const data = new Float32Array(count);
  for (let i = 0; i < count; i++) data[i] = read(i * size);
  return { dtype: descr, shape, data };
}

// An .npz archive's arrays by name (without ".npy").
export function readNpz(bytes, what = 'archive') {
  let files;
  try {
    files = unzipSync(bytes);
  } catch (e) {
    throw new ArrayError(`${what} is not a readable .npz (zip): ${e.message}`);
  }
  const out = {};
  for (const [name, data] of Object.entries(files)) {
    if (!name.endsWith('.npy')) continue;
    const key = name.slice(0, -4);
    out[key] = readNpy(data, `${what}/${name}`);
  }
  return out;
}
