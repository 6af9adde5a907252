// The subtitles tab of the Lumbrook screen: the open timeline's project, the
// style gallery, running and restyling with its progress steps, placing on
// and taking off the timeline, the SRT text, the subtitle editor and the
// list of projects. File texts (names, phrases, SRT) only ever go in as
// text nodes.
import { h, clear } from '../lib/dom';
import { icon } from '../lib/icons';
import { convertFileSrc, listen } from '../ipc';
import * as cmd from '../commands/subs';
import type { StyleCard, SubsProgress, SubsProject } from '../commands/subs';
import { FINAL_STAGES, SUBS_STEPS, editNotice, placementNotes, resultNotice, stateLabel, stepOf, subsErrorText, type StepKey } from '../lib/lumbrook_core';
import { confirmDialog, hooks, notify, usage } from './services';
import type { LumbrookContext, LumbrookTab } from './lumbrook_tab';
import { errorWords } from '../lib/error_text';

const RECIPE_KEY = 'subs_recipe';

interface Phrase { i: number; text: string }

const ui = {
  ctx: null as LumbrookContext | null,
  styles: [] as StyleCard[],
  stylesState: 'wait' as 'wait' | 'ok' | 'failed',
  recipe: readRecipe(),
  projects: [] as SubsProject[],
  listFailed: false,  // the last read of the list failed
  fill: {} as Partial<Record<StepKey, number>>,
  active: '' as StepKey | '',
  busy: false,
  editorOpen: false,
  phrases: [] as Phrase[],
  loaded: false,
  finishes: 0,  // final events handled so far
};

let els: {
  tlName: HTMLElement; status: HTMLElement; attach: HTMLButtonElement; card: HTMLElement; cardName: HTMLElement;
  cardState: HTMLElement; cardNote: HTMLElement; steps: HTMLElement; run: HTMLButtonElement; stop: HTMLButtonElement;
  place: HTMLButtonElement; unplace: HTMLButtonElement; srt: HTMLButtonElement; edit: HTMLButtonElement;
  gallery: HTMLElement; list: HTMLElement; editor: HTMLElement; phraseList: HTMLElement; apply: HTMLButtonElement;
  frameBtn: HTMLButtonElement; frame: HTMLImageElement;
};

function readRecipe(): string {
  try { return localStorage.getItem(RECIPE_KEY) ?? ''; } catch { return ''; }
}

function current(): SubsProject | null {
  return ui.ctx?.project() ?? null;
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = h('textarea', { class: 'lb-copy-area', readonly: true });
    area.value = text;
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try { ok = document.execCommand('copy'); } catch { ok = false; }
    area.remove();
    return ok;
  }
}

// ---- progress steps ----

function renderSteps(): void {
  clear(els.steps);
  const p = current();
  const running = !!p?.running || ui.busy;
  els.steps.hidden = !running && !ui.active;
  SUBS_STEPS.forEach((s) => {
    const fill = ui.fill[s.key] ?? 0;
    const done = fill >= 1;
    const on = ui.active === s.key;
    els.steps.appendChild(h('li', { class: 'lb-step' + (on ? ' on' : '') + (done ? ' done' : ''), 'data-step': s.key },
      h('span', { class: 'lb-step-dot' }, done ? icon('check') : null),
      h('span', { class: 'lb-step-label' }, s.label),
      h('span', { class: 'lb-step-bar' }, h('span', { class: 'lb-step-fill', style: `transform: scaleX(${Math.min(1, fill)})` }))));
  });
}

function resetSteps(): void {
  ui.fill = {};
  ui.active = '';
}

function onProgress(e: SubsProgress): void {
  if (!e || typeof e.id !== 'string') return;
  const p = current();
  const row = ui.projects.find((x) => x.id === e.id);
  if (row && !FINAL_STAGES.has(e.stage)) {
    row.running = true;
    renderList();
  }
  if (!p || p.id !== e.id) {
    if (FINAL_STAGES.has(e.stage)) void loadProjects();
    return;
  }
  const at = stepOf(e.stage, e.pct);
  if (at) {
    // Steps before the active one count as done.
    const order = SUBS_STEPS.map((s) => s.key);
    for (const k of order.slice(0, order.indexOf(at.step))) ui.fill[k] = 1;
    ui.fill[at.step] = Math.max(ui.fill[at.step] ?? 0, at.fill);
    ui.active = at.step;
    ui.busy = true;
    renderSteps();
    refreshButtons();
  }
  if (e.stage === 'info' && e.text) els.cardNote.textContent = e.text;
  if (FINAL_STAGES.has(e.stage)) void finished(e);
}

async function finished(e: SubsProgress): Promise<void> {
  const p = current();
  if (!p) return;
  // The record and the list are read before anything is shown, so the card,
  // its row and the notice all tell the job's outcome.
  let fresh: SubsProject;
  try { [fresh] = await Promise.all([cmd.subsProject(p.id), loadProjects()]); } catch { return; }
  if (current()?.id !== p.id) return;
  ui.finishes++;
  ui.busy = false;
  resetSteps();
  ui.ctx?.setProject(fresh);
  const n = e.stage === 'edit_error' ? { type: 'error' as const, text: e.text || 'Правки не применились' }
    : e.text === 'edit' && e.stage === 'done' ? editNotice(fresh) : resultNotice(fresh);
  notify(n.type, n.text, false);
}

// ---- the project card ----

function renderCard(): void {
  const p = current();
  els.card.hidden = !p;
  // Once attached, the button only reads the open timeline again.
  els.attach.classList.toggle('btn-accent', !p);
  els.attach.classList.toggle('btn-ghost', !!p);
  els.attach.querySelector('.lb-attach-label')!.textContent = p ? 'Обновить' : 'Подключить таймлайн';
  if (!p) return;
  els.cardName.textContent = p.name || p.id;
  showState(els.cardState, p);
  const notes = placementNotes(p);
  if (p.state === 'error') notes.push(subsErrorText(p.err));
  if (p.lost_edits > 0) notes.push(`Ваших правок в титрах не перенеслось: ${p.lost_edits}`);
  // One text node a note, so each is translated on its own.
  clear(els.cardNote);
  notes.forEach((t, i) => els.cardNote.append(...(i ? [' · '] : []), h('span', {}, t)));
  if (!p.running && !ui.busy) resetSteps();
  renderSteps();
  refreshButtons();
}

function hasOutput(p: SubsProject): boolean {
  return !!p.out || p.state === 'done';
}

function refreshButtons(): void {
  const p = current();
  const running = !!p?.running || ui.busy;
  els.run.disabled = !p || running;
  els.run.textContent = p && (p.state === 'done' || p.state === 'error') ? 'Переделать в этом стиле' : 'Сделать субтитры';
  els.stop.hidden = !running;
  els.place.disabled = !p || running || !hasOutput(p);
  els.unplace.disabled = !p || running || !p.placed;
  els.srt.disabled = !p || !p.srt;
  els.edit.disabled = !p || running || !hasOutput(p);
}

async function run(): Promise<void> {
  let p = current() ?? (await ui.ctx!.attach());
  if (!p) return;
  // Without the downloaded styles the engine draws its built-in one.
  const recipe = ui.recipe || (ui.styles.length ? '' : 'base');
  if (!recipe) {
    notify('info', 'Выберите стиль субтитров');
    return;
  }
  const wasNew = p.state === 'new';
  ui.busy = true;
  resetSteps();
  ui.active = 'words';
  renderSteps();
  refreshButtons();
  try {
    await cmd.subsRestyle(p.id, recipe);
    // A project that never ran keeps the recipe and waits for its first run.
    if (wasNew) await cmd.subsResume(p.id);
    usage('subs_run', recipe);
    // The job may end before this reply comes: a record read before its end
    // must not undo what the final event showed.
    const ends = ui.finishes;
    p = await cmd.subsProject(p.id);
    if (ui.finishes === ends && ui.busy) ui.ctx!.setProject(p);
  } catch (e) {
    ui.busy = false;
    resetSteps();
    renderCard();
    notify('error', subsErrorText(e), false);
  }
}

async function withProject(action: (p: SubsProject) => Promise<void>): Promise<void> {
  const p = current();
  if (!p) return;
  try { await action(p); } catch (e) { notify('error', subsErrorText(e), false); }
}

const place = () => withProject(async (p) => {
  els.place.disabled = true;
  const fresh = await cmd.subsPlace(p.id).finally(() => refreshButtons());
  ui.ctx!.setProject(fresh);
  if (fresh.place_err) notify('error', `Не встали на таймлайн: ${subsErrorText(fresh.place_err)}`, false);
  else notify('success', `Субтитры на таймлайне — дорожка «${fresh.placed}»`);
});

const unplace = () => withProject(async (p) => {
  const fresh = await cmd.subsUnplace(p.id);
  ui.ctx!.setProject(fresh);
  notify('success', 'Субтитры убраны с таймлайна');
});

const copySrt = () => withProject(async (p) => {
  let text: string;
  try { text = await cmd.subsSrt(p.id); } catch (e) {
    notify('error', e === 'no_srt' ? 'У проекта ещё нет файла субтитров' : subsErrorText(e), false);
    return;
  }
  if (await copyText(text)) notify('success', 'Субтитры SRT скопированы — вставьте их куда нужно');
  else notify('error', 'Не получилось скопировать', false);
});

const stop = () => withProject(async (p) => {
  await cmd.subsCancel(p.id);
});

// ---- the editor ----

async function openEditor(): Promise<void> {
  const p = current();
  if (!p) return;
  els.edit.disabled = true;
  try {
    await cmd.subsEditOpen(p.id);
    const state = await cmd.subsEditApi<{ phrases?: Phrase[] }>(p.id, '/api/state');
    ui.phrases = Array.isArray(state?.phrases) ? state.phrases.filter((x) => typeof x?.text === 'string') : [];
    ui.editorOpen = true;
    renderEditor();
  } catch (e) {
    notify('error', e === 'no_job' ? 'Сначала сделайте субтитры — потом их можно править' : subsErrorText(e), false);
  } finally {
    refreshButtons();
  }
}

function renderEditor(): void {
  els.editor.hidden = !ui.editorOpen;
  clear(els.phraseList);
  for (const ph of ui.phrases) {
    const input = h('input', { class: 'lb-phrase-input', type: 'text', 'data-i': ph.i, 'aria-label': `Фраза ${ph.i + 1}` });
    input.value = ph.text;
    els.phraseList.appendChild(h('li', { class: 'lb-phrase' }, h('span', { class: 'lb-phrase-n' }, String(ph.i + 1)), input));
  }
  if (!ui.phrases.length) els.phraseList.appendChild(h('li', { class: 'lb-empty-row' }, 'Фраз пока нет'));
}

async function applyEdits(): Promise<void> {
  const p = current();
  if (!p) return;
  const changed: Phrase[] = [];
  els.phraseList.querySelectorAll<HTMLInputElement>('.lb-phrase-input').forEach((input) => {
    const i = Number(input.dataset.i);
    const was = ui.phrases.find((x) => x.i === i);
    if (was && was.text !== input.value) changed.push({ i, text: input.value });
  });
  if (!changed.length) {
    notify('info', 'Правок нет');
    return;
  }
  els.apply.disabled = true;
  try {
    await cmd.subsEditApi(p.id, '/api/apply', { phrases: changed });
    for (const c of changed) {
      const ph = ui.phrases.find((x) => x.i === c.i);
      if (ph) ph.text = c.text;
    }
    ui.busy = true;
    ui.active = 'titles';
    renderSteps();
  } catch (e) {
    notify('error', errorWords(e, { closed: 'Редактор закрылся — откройте его снова' }), false);
  } finally {
    els.apply.disabled = false;
  }
}

async function closeEditor(): Promise<void> {
  const p = current();
  ui.editorOpen = false;
  renderEditor();
  if (p) await cmd.subsEditClose(p.id).catch(() => {});
}

// ---- styles ----

function cardPicture(s: StyleCard): string {
  const file = s.card || s.frames[0] || '';
  return file ? convertFileSrc(file) : '';
}

function renderGallery(): void {
  clear(els.gallery);
  if (!ui.styles.length) {
    // Said as it is: still asking, could not read, or none installed.
    // The status line above says whether the engine is ready: it is asked again too.
    const again = h('button', { class: 'btn btn-sm btn-ghost lb-styles-retry', type: 'button', onclick: () => void Promise.all([loadStatus(), loadStyles()]) }, 'Проверить снова');
    if (ui.stylesState === 'wait') els.gallery.appendChild(h('p', { class: 'lb-empty-row' }, 'Загружаю стили…'));
    else if (ui.stylesState === 'failed') els.gallery.appendChild(h('p', { class: 'lb-empty-row lb-styles-failed' }, 'Не получилось прочитать стили', again));
    else {
      els.gallery.appendChild(h('p', { class: 'lb-empty-row lb-styles-none' }, 'Стилей пока нет — субтитры выйдут во встроенном стиле, остальные придут с модулем «Субтитры»',
        h('button', { class: 'btn btn-sm btn-ghost', type: 'button', onclick: () => hooks.openSettings('modules') }, 'Модули'), again));
    }
    return;
  }
  for (const s of ui.styles) {
    const pic = cardPicture(s);
    const on = s.recipe === ui.recipe;
    els.gallery.appendChild(h('button', {
      class: 'lb-style' + (on ? ' on' : ''), type: 'button', 'data-recipe': s.recipe, 'aria-pressed': on ? 'true' : 'false',
      onclick: () => {
        ui.recipe = s.recipe;
        try { localStorage.setItem(RECIPE_KEY, s.recipe); } catch { /* storage off */ }
        renderGallery();
      },
    },
    h('span', { class: 'lb-style-pic', title: s.desc || s.name, 'data-user': '1' }, pic ? h('img', { src: pic, alt: '', loading: 'lazy' }) : h('span', { class: 'lb-style-word', 'data-user': '1' }, s.name)),
    h('span', { class: 'lb-style-name', 'data-user': '1' }, s.name),
    h('span', { class: 'lb-style-kind' }, s.kind === 'live' ? 'Редактируемые титры' : 'Анимированный клип')));
  }
}

async function grabFrame(): Promise<void> {
  els.frameBtn.disabled = true;
  try {
    const f = await cmd.subsFrame();
    els.frame.src = `${convertFileSrc(f.path)}?t=${Date.now()}`;
    els.gallery.classList.add('with-frame');
    els.frame.hidden = false;
  } catch (e) {
    notify('error', e === 'frame' ? 'DaVinci не отдал кадр' : subsErrorText(e), false);
  } finally {
    els.frameBtn.disabled = false;
  }
}

// ---- the project list ----

const MONTHS = ['янв', 'фев', 'мар', 'апр', 'мая', 'июн', 'июл', 'авг', 'сен', 'окт', 'ноя', 'дек'];

// "15 дек": the form the English dictionary knows.
function shortDate(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getDate()} ${MONTHS[d.getMonth()]}`;
}

// The state word of a project, on the card and in its row alike. The row of
// the card's project shows the card's record: both are one project, and the
// card's record is the one read last.
function showState<E extends HTMLElement>(el: E, p: SubsProject): E {
  const cur = current();
  const rec = cur?.id === p.id ? cur : p;
  el.textContent = stateLabel(rec.state, rec.running);
  el.className = 'lb-state st-' + (rec.state || 'new');
  return el;
}

function renderList(): void {
  clear(els.list);
  if (!ui.projects.length) {
    els.list.appendChild(h('li', { class: 'lb-empty-row' }, ui.listFailed ? 'Не получилось прочитать проекты' : 'Проектов пока нет'));
    return;
  }
  const cur = current();
  for (const p of ui.projects) {
    const when = p.created ? shortDate(p.created) : '';
    els.list.appendChild(h('li', { class: 'lb-row' + (cur?.id === p.id ? ' on' : ''), 'data-id': p.id },
      h('span', { class: 'lb-row-name', 'data-user': '1' }, p.name || p.id),
      h('span', { class: 'lb-row-meta' }, h('span', {}, p.kind === 'timeline' ? 'Таймлайн' : 'Файл'), when ? h('span', {}, when) : null),
      showState(h('span'), p),
      h('button', {
        class: 'icon-btn lb-row-del', type: 'button', title: 'Удалить проект', 'aria-label': 'Удалить проект',
        onclick: () => void removeProject(p),
      }, icon('close'))));
  }
}

async function removeProject(p: SubsProject): Promise<void> {
  const yes = await confirmDialog('Удалить проект?', `«${p.name || p.id}» уйдёт в корзину вместе с субтитрами. Его можно будет вернуть из корзины.`);
  if (!yes) return;
  try {
    await cmd.subsDelete(p.id);
    if (current()?.id === p.id) ui.ctx!.setProject(null);
    notify('success', 'Проект в корзине');
  } catch (e) {
    if (e !== 'gone') notify('error', errorWords(e), false);
  }
  void loadProjects();
}

let listReads = 0;

// Only the newest read is shown; a read that failed leaves the list as it
// was (it is no empty list).
async function loadProjects(): Promise<void> {
  const n = ++listReads;
  const list = await cmd.subsProjects().catch((e) => {
    console.warn('subs_projects', e);
    return null;
  });
  if (n !== listReads) return;
  ui.listFailed = !list;
  if (list) ui.projects = list;
  renderList();
}

// ---- the timeline and status ----

async function loadTimeline(): Promise<void> {
  const t = await cmd.subsTimeline().catch(() => ({ ok: false, err: 'offline' }) as cmd.SubsTimeline);
  if (!t.ok) {
    els.tlName.textContent = subsErrorText(t.err);
    els.tlName.classList.add('off');
    return;
  }
  els.tlName.classList.remove('off');
  const tl = t.tl ?? {};
  const name = [tl.project, tl.name].filter((x) => typeof x === 'string' && x).join(' — ');
  els.tlName.textContent = name || 'Таймлайн без имени';
  if (t.proj && current()?.id !== t.proj.id) ui.ctx!.setProject(t.proj);
}

async function loadStatus(): Promise<void> {
  const s = await cmd.subsStatus().catch(() => null);
  const notes: string[] = [];
  if (!s || s.engine === 'none') notes.push('Движок Studio ещё не готов');
  else if (s.engine === 'old') notes.push('Нужен свежий движок Studio');
  // Styles are the gallery's to say, once: not here beside it.
  els.status.textContent = notes.join(' · ');
  els.status.hidden = !notes.length;
}

async function loadStyles(): Promise<void> {
  ui.stylesState = 'wait';
  renderGallery();
  try {
    const s = await cmd.subsStyles();
    ui.styles = Array.isArray(s) ? s : [];
    ui.stylesState = 'ok';
  } catch (e) {
    console.warn('subs_styles', e);
    ui.stylesState = 'failed';
  }
  renderGallery();
}

async function loadAll(): Promise<void> {
  ui.loaded = true;
  await Promise.all([
    loadStatus(),
    loadStyles(),
    loadTimeline(),
    loadProjects(),
  ]);
}

function build(panel: HTMLElement, ctx: LumbrookContext): void {
  ui.ctx = ctx;
  const btn = (cls: string, label: string, onclick: () => void) => h('button', { class: `btn ${cls}`, type: 'button', onclick }, label);
  els = {
    tlName: h('span', { class: 'lb-tl-name', 'data-user': '1' }, '…'),
    status: h('p', { class: 'lb-status', hidden: true }),
    attach: h('button', { class: 'btn btn-accent lb-attach', type: 'button', onclick: () => void ctx.attach().then(() => Promise.all([loadTimeline(), loadProjects()])) }, icon('subs'), h('span', { class: 'lb-attach-label' }, 'Подключить таймлайн')),
    card: h('section', { class: 'lb-card', hidden: true }),
    cardName: h('h2', { class: 'lb-card-name', 'data-user': '1' }),
    cardState: h('span', { class: 'lb-state' }),
    cardNote: h('p', { class: 'lb-card-note' }),
    steps: h('ol', { class: 'lb-steps', hidden: true }),
    run: btn('btn-accent lb-run', 'Сделать субтитры', () => void run()) as HTMLButtonElement,
    stop: btn('btn-ghost lb-stop', 'Остановить', () => void stop()) as HTMLButtonElement,
    place: btn('lb-place', 'Поставить на таймлайн', () => void place()) as HTMLButtonElement,
    unplace: btn('btn-ghost lb-unplace', 'Убрать с таймлайна', () => void unplace()) as HTMLButtonElement,
    srt: btn('btn-ghost lb-srt', 'Копировать SRT', () => void copySrt()) as HTMLButtonElement,
    edit: btn('btn-ghost lb-edit', 'Править текст', () => void openEditor()) as HTMLButtonElement,
    gallery: h('div', { class: 'lb-gallery' }),
    list: h('ul', { class: 'lb-list' }),
    editor: h('section', { class: 'lb-editor', hidden: true }),
    phraseList: h('ol', { class: 'lb-phrases' }),
    apply: btn('btn-accent lb-apply', 'Применить правки', () => void applyEdits()) as HTMLButtonElement,
    frameBtn: btn('btn-ghost btn-sm lb-frame-btn', 'Кадр из DaVinci', () => void grabFrame()) as HTMLButtonElement,
    frame: h('img', { class: 'lb-frame', alt: '', hidden: true }),
  };
  els.card.append(
    h('div', { class: 'lb-card-head' }, els.cardName, els.cardState),
    els.cardNote, els.steps,
    h('div', { class: 'lb-actions' }, els.run, els.stop, els.place, els.unplace, els.srt, els.edit));
  els.editor.append(
    h('div', { class: 'lb-editor-head' }, h('h3', {}, 'Текст субтитров'),
      btn('btn-ghost btn-sm', 'Закрыть', () => void closeEditor())),
    els.phraseList, h('div', { class: 'lb-actions' }, els.apply));
  panel.append(
    h('div', { class: 'lb-tl' }, h('span', { class: 'lb-tl-label' }, 'Таймлайн'), els.tlName, els.attach),
    els.status, els.card, els.editor,
    h('div', { class: 'lb-section-head' }, h('h3', {}, 'Стиль'), els.frameBtn),
    h('div', { class: 'lb-gallery-wrap' }, els.frame, els.gallery),
    h('h3', { class: 'lb-section-head' }, 'Проекты'), els.list);
  ctx.onProject(() => { renderCard(); renderList(); });
  listen<SubsProgress>('subs-progress', ({ payload }) => onProgress(payload));
  renderCard();
}

export const subsTab: LumbrookTab = {
  id: 'subs',
  label: 'Субтитры',
  build,
  shown() {
    if (!ui.loaded) void loadAll();
    else void loadTimeline();
  },
};
