// The plain name of a hashed build asset: "assets/logo-Cf5up-uP.png" is also
// "assets/logo.png". Only pictures and fonts get one; scripts and styles keep
// their hashed names alone.
const KINDS = /\.(png|webp|gif|jpe?g|svg|woff2)$/i;
// Vite's hashes are 8 characters of [A-Za-z0-9_-].
const HASHED = /^(.*)-[A-Za-z0-9_-]{8}(\.[A-Za-z0-9]+)$/;

export function plainNameFor(fileName: string): string | null {
  if (!KINDS.test(fileName)) return null;
  const m = HASHED.exec(fileName);
  return m ? m[1] + m[2] : null;
}
