// Runs as a classic script in the head of both pages, before the first
// paint: applies the stored colour theme, and re-applies it when the other
// window saves a new one.
import { inkLayer, INKS, readTheme, themeVars, varsCss, type Theme } from './core';

const KEY = 'cv_theme';

function styleEl(id: string): HTMLStyleElement {
  let el = document.getElementById(id) as HTMLStyleElement | null;
  if (!el) {
    el = document.createElement('style');
    el.id = id;
    (document.head || document.documentElement).appendChild(el);
  }
  return el;
}

let noiseUrl = '';
function noiseTile(): string {
  if (noiseUrl) return noiseUrl;
  try {
    const c = document.createElement('canvas');
    c.width = c.height = 192;
    const g = c.getContext('2d');
    if (!g) return '';
    const img = g.createImageData(192, 192);
    for (let i = 0; i < img.data.length; i += 4) {
      const v = Math.random() * 255;
      img.data[i] = img.data[i + 1] = img.data[i + 2] = v;
      img.data[i + 3] = Math.random() < 0.5 ? 255 : 0;
    }
    g.putImageData(img, 0, 0);
    noiseUrl = c.toDataURL('image/png');
  } catch {
    noiseUrl = '';
  }
  return noiseUrl;
}

function read(): Theme | null {
  try {
    return readTheme(localStorage.getItem(KEY));
  } catch {
    return null;
  }
}

function apply(t: Theme | null): void {
  const vars = themeVars(t);
  const root = document.documentElement;
  let css = varsCss(vars);
  const layer = inkLayer(t?.ink);
  const ink = t?.ink ? INKS[t.ink] : undefined;
  root.classList.toggle('cv-ink-layer', !!layer);
  root.classList.toggle('cv-ink-pool', ink?.kind === 'pool');
  root.classList.toggle('cv-icon-tint', !!(t && t.icon));
  root.classList.toggle('cv-glow', Number(vars['--glow-k']) > 0);
  const noiseOn = Number(vars['--noise-k']) > 0;
  root.classList.toggle('cv-noise', noiseOn);
  if (layer) css += `:root{--ink-layer:${layer}}`;
  if (noiseOn) {
    const url = noiseTile();
    if (url) css += `:root{--noise-tile:url(${url})}`;
  }
  styleEl('cv-theme-vars').textContent = css;
}

function save(t: Theme): void {
  try {
    localStorage.setItem(KEY, JSON.stringify(t));
  } catch {
    /* storage full or off: the theme still applies for this run */
  }
  apply(t);
  window.dispatchEvent(new CustomEvent('cv-theme-change', { detail: t }));
}

apply(read());
window.addEventListener('storage', (e) => {
  if (e.key === KEY || e.key === null) apply(read());
});

(window as unknown as { cvTheme: object }).cvTheme = { read, apply, save, inks: INKS };
