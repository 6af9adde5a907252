// The sound screens' own icons (player and list actions), on the product's
// 24 x 24 grid; other names come from the shared set.
import { icon as sharedIcon } from '../../lib/icons';

const SVG_NS = 'http://www.w3.org/2000/svg';
const PATHS: Record<string, string[]> = {
  play: ['M7 4.5v15l12-7.5-12-7.5Z'],
  pause: ['M7 5h3.5v14H7z', 'M13.5 5H17v14h-3.5z'],
  prev: ['M18 5v14L8 12l10-7Z', 'M6 5v14'],
  next: ['M6 5v14l10-7L6 5Z', 'M18 5v14'],
  heart: ['M12 20s-7.5-4.6-7.5-10.2A4.3 4.3 0 0 1 12 7a4.3 4.3 0 0 1 7.5 2.8C19.5 15.4 12 20 12 20Z'],
  scissors: ['M6 4a2 2 0 1 0 0 4 2 2 0 0 0 0-4Z', 'M6 16a2 2 0 1 0 0 4 2 2 0 0 0 0-4Z', 'M7.6 7.4L20 18', 'M7.6 16.6L20 6'],
  plus: ['M12 5v14', 'M5 12h14'],
  undo: ['M9 14L4 9l5-5', 'M4 9h10a6 6 0 0 1 0 12h-3'],
  tag: ['M3 12V4h8l10 10-8 8L3 12Z', 'M7.5 7.5h.01'],
  list: ['M8 6h13', 'M8 12h13', 'M8 18h13', 'M3 6h.01', 'M3 12h.01', 'M3 18h.01'],
  expand: ['M14 4h6v6', 'M20 4l-7 7', 'M10 20H4v-6', 'M4 20l7-7'],
  filter: ['M3 5h18l-7 8v6l-4 2v-8L3 5Z'],
};

export function icon(name: string, cls = 'ic'): SVGSVGElement {
  const paths = PATHS[name];
  if (!paths) return sharedIcon(name, cls);
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('class', cls);
  svg.setAttribute('aria-hidden', 'true');
  for (const d of paths) {
    const p = document.createElementNS(SVG_NS, 'path');
    p.setAttribute('d', d);
    svg.appendChild(p);
  }
  return svg;
}
