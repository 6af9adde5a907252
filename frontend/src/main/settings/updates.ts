// Settings panel "Обновления": the update state, automatic updates and the
// version history.
import { h, clear } from '../../lib/dom';
import { icon } from '../../lib/icons';
import { upd, checkNow, install, setAuto, statusText, notesText, onUpdChange } from '../updates';
import { releaseList } from '../release_notes';
import { card, onDispose, sw } from './controls';

export function updates(): HTMLElement {
  const status = h('p', { class: 'upd-line', id: 'updStatus' });
  const actions = h('div', { class: 'row-gap' });
  const notes = h('p', { class: 'muted' });
  const render = () => {
    status.textContent = statusText();
    clear(actions);
    notes.textContent = upd.state === 'available' ? notesText() : '';
    actions.append(h('button', { class: 'btn btn-sm', type: 'button', disabled: upd.state === 'checking' || upd.state === 'installing', onclick: () => void checkNow(true) }, icon('update'), 'Проверить'));
    if (upd.state === 'available') actions.append(h('button', { class: 'btn btn-sm btn-accent', type: 'button', onclick: () => void install(false) }, 'Обновить'));
  };
  onDispose(onUpdChange(render));
  render();
  return h('div', {},
    card('Обновления', status, notes, actions,
      sw('setAutoUpd', 'Обновляться автоматически', 'Studio поставит обновление, пока вы не работаете', () => upd.prefs.auto, (v) => setAuto(v))),
    card('История версий', releaseList()));
}
