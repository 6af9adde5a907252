// The Footage screen: the head with the view switch, and the views (the
// library here; the inbox and stock views register themselves). It loads on
// first opening (or the first quick query for footage) and then follows
// the footage events.
import '../../styles/footage_screen.css';
import { h, clear } from '../../lib/dom';
import { usage } from '../services';
import { showSection } from '../frame';
import { store, loadFootage, listenFootage } from './store';
import { buildViewSwitch, currentFootageView, registerFootageView, showFootageView } from './views';
import { mountLibrary, libraryShown, libraryHidden } from './library';
import { listenDragDone } from './drag';
import { listenQuickFootage } from './quick_answers';

let built = false;

async function open(screen: HTMLElement): Promise<void> {
  if (built) {
    // Coming back finds the view that was left open.
    showFootageView(currentFootageView() || currentOrDefault());
    return;
  }
  built = true;
  clear(screen);
  screen.classList.add('footage-screen');
  const switchHost = h('div', { class: 'ft-views', role: 'tablist', 'aria-label': 'Вид' });
  const body = h('div', { class: 'ft-body' });
  screen.append(h('div', { class: 'screen-head' }, h('h1', {}, 'Футажи'), switchHost), body);
  buildViewSwitch(switchHost, body);
  usage('footage_open');
  await loadFootage();
  showFootageView(currentOrDefault());
}

function currentOrDefault(): string {
  return store.data.ui.src === 'inbox' ? 'inbox' : 'library';
}

export function initFootage(): void {
  listenFootage();
  listenDragDone();
  listenQuickFootage(() => showSection('footage'));
  registerFootageView({ id: 'library', label: 'Библиотека', order: 0, mount: mountLibrary, shown: libraryShown, hidden: libraryHidden });
  window.addEventListener('cv-section', (e) => {
    const id = (e as CustomEvent<string>).detail;
    if (id !== 'footage') {
      if (built) libraryHidden();
      return;
    }
    const screen = document.getElementById('screen-footage');
    if (screen) void open(screen);
  });
}

export { registerFootageView, showFootageView } from './views';
