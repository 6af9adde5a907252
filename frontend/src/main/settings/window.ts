// Settings panel "Окно": the live backdrop behind the panels.
import { h } from '../../lib/dom';
import { usage } from '../services';
import { card, row, sw } from './controls';

function readVisual(): { fx: boolean; amt: number; color: string } {
  try {
    const v = JSON.parse(localStorage.getItem('cv_visual') ?? 'null');
    return {
      fx: typeof v?.fx === 'boolean' ? v.fx : true,
      amt: typeof v?.amt === 'number' ? Math.min(1.6, Math.max(0.2, v.amt)) : 1,
      color: typeof v?.color === 'string' ? v.color : 'theme',
    };
  } catch {
    return { fx: true, amt: 1, color: 'theme' };
  }
}

export function windowSection(): HTMLElement {
  const vis = readVisual();
  const save = () => {
    try { localStorage.setItem('cv_visual', JSON.stringify(vis)); } catch { /* ignore */ }
    document.body.classList.toggle('fx-off', !vis.fx);
    document.documentElement.style.setProperty('--fx-amt', String(vis.amt));
  };
  const amt = h('input', { type: 'range', min: 0.2, max: 1.6, step: 0.1, 'aria-label': 'Сила эффекта' }) as HTMLInputElement;
  amt.value = String(vis.amt);
  amt.addEventListener('change', () => { vis.amt = Number(amt.value); save(); });
  return h('div', {},
    card('Фон окна',
      sw('setFx', 'Живой фон', 'Мягкое движение цвета за панелями', () => vis.fx, (v) => { vis.fx = v; save(); usage('setting_change', 'fx'); }),
      row('Сила эффекта', null, amt)));
}
