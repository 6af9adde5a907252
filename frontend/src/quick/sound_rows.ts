// Sound and music rows of the quick page: name, folder, a small waveform,
// the duration and a heart; a click plays, a press and a move drags out.
import { convertFileSrc } from '../ipc';
import { cloudLibDownload } from '../commands/sounds';
import { GROUP_TITLES } from '../lib/quick_core';
import { fmtDur } from '../lib/sound_list';
import { barHeight, barsFor, filePeaks, peaksFromText, waveBarCount, waveColumnWidth } from '../lib/waveform';
import type { QuickItem, QuickSectionView, QuickViewContext } from './registry';

interface SoundRow extends QuickItem {
  pk?: string; cloud?: { file: string; kind: string; url: string } | null; sub?: string; dur?: number; fav?: boolean; used?: boolean;
}

const audio = new Audio();
let playing: string | null = null;
let volume = () => 0.3;

export function stopSound(): void {
  audio.pause();
  playing = null;
  document.querySelectorAll('.q-row.is-playing').forEach((r) => r.classList.remove('is-playing'));
}

// A cloud item plays from its address while its download starts.
export function cloudPath(it: SoundRow): Promise<string | null> {
  if (!it.cloud) return Promise.resolve(it.path);
  const c = it.cloud;
  return cloudLibDownload(c.file, c.kind).then((p) => {
    it.cloud = null;
    if (p) it.path = p;
    return p || it.path;
  }, () => null);
}

export function playSound(it: SoundRow): void {
  if (playing === it.key) {
    stopSound();
    return;
  }
  stopSound();
  playing = it.key;
  if (it.cloud) {
    audio.src = it.cloud.url;
    void cloudPath(it);
  } else audio.src = convertFileSrc(it.path);
  audio.volume = Math.min(1, Math.max(0, volume()));
  audio.play().catch(() => { playing = null; });
  document.querySelector(`.q-row[data-key="${CSS.escape(it.key)}"]`)?.classList.add('is-playing');
}

audio.addEventListener('ended', () => stopSound());

// ---- waveforms: stored peaks, else decoded (two at once, 400 kept) ----

const decoded = new Map<string, number[]>();
const queue: { path: string; done: () => void }[] = [];
let running = 0;
let ctxAudio: AudioContext | null = null;

function decode(path: string, done: () => void): void {
  queue.push({ path, done });
  pump();
}

function pump(): void {
  while (running < 2 && queue.length) {
    const job = queue.shift()!;
    if (decoded.has(job.path)) { job.done(); continue; }
    running++;
    void (async () => {
      try {
        const buf = await (await fetch(convertFileSrc(job.path))).arrayBuffer();
        decoded.set(job.path, await filePeaks(buf, async (b) => {
          ctxAudio ??= new AudioContext();
          return (await ctxAudio.decodeAudioData(b)).getChannelData(0);
        }));
      } catch {
        decoded.set(job.path, []);
      }
      if (decoded.size > 400) decoded.delete(decoded.keys().next().value as string);
      running--;
      job.done();
      pump();
    })();
  }
}

function paint(wave: HTMLElement, peaks: number[]): void {
  const width = waveColumnWidth(window.innerWidth);
  const bars = barsFor(peaks, waveBarCount(width));
  wave.replaceChildren(...bars.map((v) => {
    const b = document.createElement('i');
    b.style.height = `${barHeight(v)}px`;
    return b;
  }));
}

const observer = new IntersectionObserver((entries) => {
  for (const e of entries) {
    if (!e.isIntersecting) continue;
    const wave = e.target as HTMLElement;
    observer.unobserve(wave);
    const path = wave.dataset.path!;
    decode(path, () => { if (wave.isConnected) paint(wave, decoded.get(path) ?? []); });
  }
}, { rootMargin: '120px' });

function waveOf(it: SoundRow): HTMLElement {
  const wave = document.createElement('div');
  wave.className = 'q-wave';
  wave.style.width = `${waveColumnWidth(window.innerWidth)}px`;
  const peaks = peaksFromText(it.pk ?? '');
  if (peaks) paint(wave, peaks);
  else if (decoded.has(it.path)) paint(wave, decoded.get(it.path)!);
  else if (!it.cloud) {
    wave.dataset.path = it.path;
    observer.observe(wave);
  }
  return wave;
}

function el(tag: string, cls: string, text = ''): HTMLElement {
  const e = document.createElement(tag);
  e.className = cls;
  if (text) e.textContent = text;
  return e;
}

function draw(list: HTMLElement, items: QuickItem[], ctx: QuickViewContext): void {
  volume = ctx.volume;
  let grp = '';
  items.forEach((raw, i) => {
    const it = raw as SoundRow;
    if (it.grp && it.grp !== grp && GROUP_TITLES[it.grp]) list.appendChild(el('div', 'q-grp', GROUP_TITLES[it.grp]));
    grp = it.grp ?? '';
    const row = el('div', `q-row${playing === it.key ? ' is-playing' : ''}`);
    row.dataset.i = String(i);
    row.dataset.key = it.key;
    const text = el('div', 'q-txt');
    text.append(el('b', 'q-name', it.name), el('span', 'q-sub', `${it.used ? 'Вы брали · ' : ''}${it.sub ?? ''}`));
    const heart = el('button', `q-fav${it.fav ? ' is-on' : ''}`, '♥') as HTMLButtonElement;
    heart.type = 'button';
    heart.setAttribute('aria-label', it.fav ? 'Убрать из избранного' : 'В избранное');
    heart.addEventListener('pointerdown', (e) => e.stopPropagation());
    heart.addEventListener('click', (e) => {
      e.stopPropagation();
      ctx.fav(it, !it.fav);
      heart.classList.toggle('is-on', !!it.fav);
    });
    row.append(text, waveOf(it), el('span', 'q-dur', fmtDur(it.dur)), heart);
    row.addEventListener('pointerdown', (e) => {
      ctx.select(i);
      ctx.drag(e, it, () => cloudPath(it), () => playSound(it));
    });
    list.appendChild(row);
  });
}

export const soundRows: QuickSectionView = { draw, play: (it) => playSound(it as SoundRow), stop: stopSound };
