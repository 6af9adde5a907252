// Translates the page into English as it changes: every text node and the
// attributes below go through the dictionary; the Russian originals are kept
// per node so that switching back restores them.
import { makeTranslator, hasCyrillic, type Translator } from '../lib/i18n_core';
import { EN } from '../lib/dict_en';
import { setTrayLang } from '../commands/settings';

export type Lang = 'ru' | 'en';
const ATTRS = ['title', 'placeholder', 'aria-label', 'data-tip'];
const SKIP_TAGS = new Set(['SCRIPT', 'STYLE', 'TEXTAREA', 'NOSCRIPT', 'CODE']);

interface Memo { ru: string; en: string }

let translator: Translator | null = null;
function tr(): Translator {
  return (translator ??= makeTranslator(EN));
}

let lang: Lang = readLang();
const textMemo = new Map<Text, Memo>();
const attrMemo = new Map<Element, Map<string, Memo>>();
let count = 0;
let observer: MutationObserver | null = null;
const listeners = new Set<(l: Lang) => void>();

function readLang(): Lang {
  try {
    return localStorage.getItem('app_lang') === 'en' ? 'en' : 'ru';
  } catch {
    return 'ru';
  }
}

export function currentLang(): Lang {
  return lang;
}

// Translates one text for code that builds strings itself.
export function t(ru: string): string {
  return lang === 'en' ? tr().translate(ru) : ru;
}

function skipped(el: Element | null): boolean {
  for (let e = el; e; e = e.parentElement) {
    if (SKIP_TAGS.has(e.tagName)) return true;
    if (e.getAttribute('translate') === 'no' || e.hasAttribute('data-user')) return true;
    if ((e as HTMLElement).isContentEditable) return true;
  }
  return false;
}

// A text box's own text is the user's, but its placeholder and title are ours.
function attrSkipped(el: Element): boolean {
  if (el.tagName !== 'TEXTAREA') return skipped(el);
  return el.getAttribute('translate') === 'no' || el.hasAttribute('data-user') || skipped(el.parentElement);
}

function prune(): void {
  if (++count % 2000) return;
  for (const n of textMemo.keys()) if (!n.isConnected) textMemo.delete(n);
  for (const e of attrMemo.keys()) if (!e.isConnected) attrMemo.delete(e);
}

function doText(n: Text): void {
  const cur = n.data;
  const memo = textMemo.get(n);
  if (memo && cur === memo.en) return; // our own write
  if (!hasCyrillic(cur) || skipped(n.parentElement)) return;
  const en = tr().translate(cur);
  textMemo.set(n, { ru: cur, en });
  if (en !== cur) n.data = en;
  prune();
}

function doAttr(el: Element, name: string): void {
  const cur = el.getAttribute(name);
  if (cur === null) return;
  let map = attrMemo.get(el);
  const memo = map?.get(name);
  if (memo && cur === memo.en) return;
  if (!hasCyrillic(cur) || attrSkipped(el)) return;
  if (name === 'title' && el.hasAttribute('data-user-title')) return; // the user's own title
  const en = tr().translate(cur);
  if (!map) attrMemo.set(el, (map = new Map()));
  map.set(name, { ru: cur, en });
  if (en !== cur) el.setAttribute(name, en);
  prune();
}

function walk(root: Node): void {
  if (root.nodeType === Node.TEXT_NODE) {
    doText(root as Text);
    return;
  }
  if (root.nodeType !== Node.ELEMENT_NODE && root.nodeType !== Node.DOCUMENT_NODE) return;
  if (root.nodeType === Node.ELEMENT_NODE) {
    const el = root as Element;
    if (skipped(el)) {
      if (!attrSkipped(el)) for (const a of ATTRS) if (el.hasAttribute(a)) doAttr(el, a);
      return;
    }
    for (const a of ATTRS) if (el.hasAttribute(a)) doAttr(el, a);
  }
  const w = document.createTreeWalker(root, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  for (let n = w.nextNode(); n; n = w.nextNode()) {
    if (n.nodeType === Node.TEXT_NODE) doText(n as Text);
    else for (const a of ATTRS) if ((n as Element).hasAttribute(a)) doAttr(n as Element, a);
  }
}

function restore(): void {
  for (const [n, m] of textMemo) if (n.isConnected && n.data === m.en) n.data = m.ru;
  for (const [el, map] of attrMemo) {
    if (!el.isConnected) continue;
    for (const [a, m] of map) if (el.getAttribute(a) === m.en) el.setAttribute(a, m.ru);
  }
  textMemo.clear();
  attrMemo.clear();
}

function observe(): void {
  if (observer) return;
  observer = new MutationObserver((records) => {
    if (lang !== 'en') return;
    for (const r of records) {
      if (r.type === 'characterData') doText(r.target as Text);
      else if (r.type === 'attributes' && r.attributeName) doAttr(r.target as Element, r.attributeName);
      else r.addedNodes.forEach((n) => walk(n));
    }
  });
  observer.observe(document.body, {
    subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ATTRS,
  });
}

// The older mechanism: elements with data-lang-key take their text from a
// small key table per language.
export const KEYED: Record<Lang, Record<string, string>> = {
  ru: { lang_label: 'Язык интерфейса', lang_hint: 'Русский или английский' },
  en: { lang_label: 'Interface language', lang_hint: 'Russian or English' },
};

function fillKeyed(): void {
  document.querySelectorAll<HTMLElement>('[data-lang-key]').forEach((el) => {
    const v = KEYED[lang][el.dataset.langKey ?? ''];
    if (v !== undefined) el.textContent = v;
  });
}

export function setLang(l: Lang, report = true): void {
  lang = l;
  try {
    localStorage.setItem('app_lang', l);
  } catch {
    /* storage off: the choice lasts for this run */
  }
  document.documentElement.lang = l;
  fillKeyed();
  if (l === 'en') {
    walk(document.body);
    document.title = tr().translate(document.title);
  } else restore();
  if (report) setTrayLang(l).catch(() => {});
  for (const f of listeners) f(l);
}

export function onLangChange(f: (l: Lang) => void): void {
  listeners.add(f);
}

export function initI18n(): void {
  observe();
  document.documentElement.lang = lang;
  fillKeyed();
  if (lang === 'en') walk(document.body);
  setTrayLang(lang).catch(() => {});
}
