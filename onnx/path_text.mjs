// File names on Linux are bytes, not text. Paths travel between the program
// and this engine in the program's text form (core/path_text.h): valid UTF-8
// stays as it is; any other byte b, and each byte of a name's own character
// in U+10FF80..U+10FFFF, is the character U+10FF00 + b. Files are opened by
// their bytes.

const kEscape = 0x10ff00;

// A path's bytes as the program writes them.
export function bytesToText(bytes) {
  let out = '';
  let i = 0;
  while (i < bytes.length) {
    const b = bytes[i];
    let n = 0, cp = 0;
    if (b < 0x80) { n = 1; cp = b; }
    else if (b >= 0xc2 && b <= 0xdf) { n = 2; cp = b & 0x1f; }
    else if (b >= 0xe0 && b <= 0xef) { n = 3; cp = b & 0x0f; }
    else if (b >= 0xf0 && b <= 0xf4) { n = 4; cp = b & 0x07; }
    let ok = n > 0 && i + n <= bytes.length;
    for (let k = 1; ok && k < n; k++) {
      const c = bytes[i + k];
      if ((c & 0xc0) !== 0x80) ok = false;
      else cp = (cp << 6) | (c & 0x3f);
    }
    // Overlong forms, surrogates and what lies past U+10FFFF are no UTF-8.
    if (ok && ((n === 3 && cp < 0x800) || (n === 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff)))
      ok = false;
    if (ok && cp >= kEscape + 0x80) {
      // The name's own escape character: written as its bytes.
      for (let k = 0; k < n; k++) out += String.fromCodePoint(kEscape + bytes[i + k]);
    } else if (ok) {
      out += String.fromCodePoint(cp);
    } else {
      out += String.fromCodePoint(kEscape + b);
      n = 1;
    }
    i += n;
  }
  return out;
}

// The bytes a text form stands for (a plain text is its own UTF-8).
export function textToBytes(text) {
  const parts = [];
  let plain = '';
  for (const ch of text) {
    const cp = ch.codePointAt(0);
    if (cp >= kEscape + 0x80) {
      if (plain) parts.push(Buffer.from(plain, 'utf8'));
      plain = '';
      parts.push(Buffer.from([cp - kEscape]));
    } else {
      plain += ch;
    }
  }
  if (plain) parts.push(Buffer.from(plain, 'utf8'));
  return parts.length === 1 ? parts[0] : Buffer.concat(parts);
}
