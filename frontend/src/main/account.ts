// The account window and the account chip in the rail.
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { logout } from '../commands/settings';
import { refreshAccount } from '../commands/account';
import { openOverlay } from './overlay';
import { notify } from './services';
import { accountChip, state } from './frame';
import { errorWords, failText } from '../lib/error_text';

export function renderAccountChip(onSignIn: () => void, onOpen: () => void): void {
  clear(accountChip);
  if (state.signedIn) {
    const name = state.nickname || state.email;
    accountChip.append(h('span', { class: 'avatar' }, (name || '?').slice(0, 1).toUpperCase()),
      h('span', { class: 'chip-text', 'data-user': '1' }, name));
    accountChip.onclick = onOpen;
    accountChip.title = 'Аккаунт';
  } else {
    accountChip.append(h('span', { class: 'avatar guest' }, icon('user')), h('span', { class: 'chip-text' }, 'Войти'));
    accountChip.onclick = onSignIn;
    accountChip.title = 'Войти в аккаунт';
  }
}

export function openAccountWindow(onLogout: () => void, onRefreshed: () => void): void {
  const status = h('p', { class: 'muted' });
  const body = h('div', { class: 'account' },
    h('div', { class: 'account-head' },
      h('span', { class: 'avatar big' }, (state.nickname || state.email || '?').slice(0, 1).toUpperCase()),
      h('div', {},
        h('h2', { 'data-user': '1' }, state.nickname || state.email),
        state.nickname ? h('p', { class: 'muted', 'data-user': '1' }, state.email) : null)),
    status,
    h('div', { class: 'row-end' },
      h('button', {
        class: 'btn btn-ghost', type: 'button', onclick: async () => {
          status.textContent = 'Обновляю…';
          try {
            const r = await refreshAccount();
            status.textContent = '';
            if (typeof r === 'string' && r.startsWith('OK')) {
              onRefreshed();
              notify('success', 'Аккаунт обновлён');
            } else notify('error', `Обновление аккаунта: ${r}`);
          } catch (e) {
            status.textContent = '';
            notify('error', failText('Обновление аккаунта', e));
          }
        },
      }, icon('update'), 'Обновить'),
      h('button', {
        class: 'btn btn-danger', type: 'button', onclick: async () => {
          try {
            await logout();
          } catch (e) {
            notify('error', errorWords(e));
            return;
          }
          handle.close();
          onLogout();
        },
      }, 'Выйти из аккаунта')));
  const handle = openOverlay(body, { cls: 'account-card', label: 'Аккаунт' });
}
