// Settings panel "Цвета": accent, inks, own colours and texture, kept by the
// theme script the page loads first.
import { h } from '../../lib/dom';
import { INKS } from '../../theme/core';
import { card, row } from './controls';

type ThemeApi = { read(): Record<string, unknown> | null; save(t: Record<string, unknown>): void };
function themeApi(): ThemeApi | null {
  return (window as unknown as { cvTheme?: ThemeApi }).cvTheme ?? null;
}

export function colours(): HTMLElement {
  const api = themeApi();
  const theme: Record<string, unknown> = { ...(api?.read() ?? {}) };
  const save = () => api?.save({ ...theme });
  const accents = ['#bb86fc', '#ff8cc6', '#8fd3ff', '#8affc8', '#ffd58a', '#ff7a6b'];
  const swatches = h('div', { class: 'swatches' }, ...accents.map((c) => h('button', {
    class: 'swatch', type: 'button', style: `--c:${c}`, title: c,
    onclick: () => { theme.accent = c; save(); },
  })));
  const inkRow = h('div', { class: 'swatches' },
    h('button', { class: 'swatch ink-none', type: 'button', title: 'Без чернил', onclick: () => { delete theme.ink; save(); } }),
    ...Object.entries(INKS).map(([id, ink]) => h('button', {
      class: 'swatch', type: 'button', title: id,
      style: `--c:${ink.kind === 'solid' ? ink.colors[0] : `linear-gradient(135deg, ${ink.colors.join(', ')})`}`,
      onclick: () => { theme.ink = id; save(); },
    })));
  const colorInput = (key: string, label: string) => {
    const i = h('input', { type: 'color', value: typeof theme[key] === 'string' ? String(theme[key]) : key === 'bg' ? '#121212' : '#ffffff' }) as HTMLInputElement;
    i.addEventListener('change', () => { theme[key] = i.value; save(); });
    return row(label, null, h('div', { class: 'row-gap' }, i, h('button', { class: 'link', type: 'button', onclick: () => { delete theme[key]; save(); } }, 'Сбросить')));
  };
  const strength = (key: 'noise' | 'glow', label: string) => {
    const r = h('input', { type: 'range', min: 0, max: 1, step: 0.05, 'aria-label': label }) as HTMLInputElement;
    const v = theme[key];
    r.value = String(v === true ? 0.5 : typeof v === 'number' ? v : 0);
    r.addEventListener('change', () => { theme[key] = Number(r.value); save(); });
    return row(label, null, r);
  };
  return h('div', {},
    card('Акцент', swatches),
    card('Чернила', h('p', { class: 'muted' }, 'Перекрашивают тексты и значки'), inkRow),
    card('Свои цвета', colorInput('text', 'Цвет текста'), colorInput('bg', 'Цвет фона'), colorInput('icon', 'Цвет значков')),
    card('Фактура', strength('noise', 'Зерно'), strength('glow', 'Свечение')),
    h('div', { class: 'row-end' }, h('button', { class: 'btn btn-ghost', type: 'button', onclick: () => { for (const k of Object.keys(theme)) delete theme[k]; save(); } }, 'Вернуть тему по умолчанию')));
}
