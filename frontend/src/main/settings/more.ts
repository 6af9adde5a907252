// Settings panel "Ещё": statistics, help and the small magic switch.
import { h } from '../../lib/dom';
import { icon } from '../../lib/icons';
import { openLogs, openUrl } from '../../commands/desktop';
import { getTelemetryEnabled, setTelemetryEnabled } from '../../commands/telemetry';
import { notify, usage, hooks } from '../services';
import { card, closeSettings, sw } from './controls';
import { errorWords } from '../../lib/error_text';

const SUPPORT_CHAT = 'https://t.me/corvanta_support';

export function more(): HTMLElement {
  let less = false;
  try { less = localStorage.getItem('lessEdits') === 'true'; } catch { /* ignore */ }
  return h('div', {},
    card('Данные', sw('setTelemetry', 'Отправлять статистику и отчёты об ошибках', 'Без личных данных: помогает нам чинить Studio', getTelemetryEnabled,
      async (v) => { await setTelemetryEnabled(v); })),
    card('Помощь',
      h('div', { class: 'row-gap wrap' },
        h('button', { class: 'btn btn-sm', type: 'button', onclick: () => openLogs().catch((e) => notify('error', errorWords(e))) }, icon('folder'), 'Открыть логи'),
        h('button', { class: 'btn btn-sm', type: 'button', onclick: () => openUrl(SUPPORT_CHAT).catch(() => {}) }, icon('feedback'), 'Чат поддержки'),
        h('button', { class: 'btn btn-sm', type: 'button', onclick: () => { closeSettings(); hooks.openFeedback('idea'); } }, icon('send'), 'Написать нам'),
        h('button', { class: 'btn btn-sm', type: 'button', onclick: () => { closeSettings(); window.dispatchEvent(new CustomEvent('cv-open-tour')); } }, icon('sparkle'), 'Показать знакомство'))),
    card('Магия', sw('setLessEdits', 'Меньше правок от заказчиков', null, () => less, (v) => {
      try { localStorage.setItem('lessEdits', String(v)); } catch { /* ignore */ }
      usage('setting_change', 'placebo');
      if (v) notify('success', 'Магический запрос отправлен ✨');
      else notify('info', 'Заказчики снова могут просить правки');
    })));
}
