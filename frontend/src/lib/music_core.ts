// The music tab's logic without DOM: error texts, the job's steps and its
// overall progress, the own-track list for the service, labels.
import type { MusicSnapshot, OwnTrack } from '../commands/music';

export const MUSIC_STEPS = [
  { id: 'words', label: 'Слушаю ролик' },
  { id: 'pick', label: 'Подбираю треки' },
  { id: 'tracks', label: 'Скачиваю треки' },
  { id: 'fit', label: 'Подгоняю под ролик' },
] as const;

export const FINAL_STAGES = new Set(['done', 'error', 'stopped']);
export const WORKING_STATES = new Set(['queue', 'words', 'pick', 'tracks', 'fit']);

export const LEVELS = [
  { under: 16, label: 'Тише' },
  { under: 12, label: 'Обычно' },
  { under: 8, label: 'Громче' },
] as const;

export const MOODS: Record<string, string> = {
  calm: 'Спокойная', warm: 'Тёплая', happy: 'Радостная', playful: 'Игривая', inspiring: 'Вдохновляющая',
  epic: 'Эпичная', tense: 'Напряжённая', dramatic: 'Драматичная', sad: 'Грустная',
  mysterious: 'Загадочная', business: 'Деловая', energetic: 'Энергичная',
};

export function moodLabel(mood: unknown): string {
  return typeof mood === 'string' ? (MOODS[mood] ?? mood) : '';
}

const ERRORS: Record<string, [string, string]> = {
  no_server: ['Подбор музыки ещё не включён на сервере', ''],
  no_account: ['Нужен вход в аккаунт', ''],
  no_media: ['Не нашлись файлы ролика', ''],
  no_track: ['Не скачался трек', 'попробуйте ещё раз'],
  no_engine: ['Движок Studio ещё не готов', 'попробуйте ещё раз'],
  offline: ['DaVinci не подключён', 'попробуйте ещё раз'],
  other_timeline: ['В DaVinci открыт другой таймлайн', 'попробуйте ещё раз'],
  reedit: ['Таймлайн перемонтирован', 'подберите музыку заново'],
  no_out: ['Ставить на таймлайн нечего', 'подберите музыку заново'],
  net: ['Нет связи с сервером', 'попробуйте ещё раз'],
  busy: ['Сервер сейчас занят', 'попробуйте ещё раз'],
  server: ['Сервер не ответил', 'попробуйте ещё раз'],
};

// An error code (or "code|detail") as its title and hint.
export function musicError(code: unknown): { title: string; hint: string } {
  const c = typeof code === 'string' ? code.split('|')[0] : '';
  const e = ERRORS[c];
  return e ? { title: e[0], hint: e[1] } : { title: 'Что-то пошло не так', hint: 'попробуйте ещё раз' };
}

export function musicErrorText(code: unknown): string {
  const e = musicError(code);
  return e.hint ? `${e.title} — ${e.hint}` : e.title;
}

// Overall progress 0..1 of a running job from one event: each step a
// quarter; the words step fills from the subtitle engine's decode (0..0.2)
// and recognition (0.2..1).
export function jobFraction(stage: string, pct: number | null): number | null {
  const p = typeof pct === 'number' && Number.isFinite(pct) ? Math.min(1, Math.max(0, pct)) : 0;
  let step = MUSIC_STEPS.findIndex((s) => s.id === stage);
  let inner = p;
  if (stage === 'decode') { step = 0; inner = 0.2 * p; }
  if (stage === 'asr') { step = 0; inner = 0.2 + 0.8 * p; }
  if (stage === 'queue') return 0;
  if (stage === 'done') return 1;
  if (step < 0) return null;
  return (step + inner) / MUSIC_STEPS.length;
}

export function stepLabel(stage: string): string {
  if (stage === 'decode' || stage === 'asr') return MUSIC_STEPS[0].label;
  if (stage === 'queue') return 'В очереди';
  return MUSIC_STEPS.find((s) => s.id === stage)?.label ?? '';
}

interface LibraryRow { path: string; name: string; dur: number; rel?: string; sub?: string; cloud?: unknown }
interface RowTags { genres?: string[]; moods?: string[]; bpm?: number }

// The user's own music files (not the cloud rows), at most 3000, numbered
// from 1; tags: genres, moods and the tempo, joined by ", ".
export function ownTracks(rows: LibraryRow[], tagsOf: (path: string) => RowTags = () => ({})): OwnTrack[] {
  const out: OwnTrack[] = [];
  for (const r of rows) {
    if (r.cloud) continue;
    if (out.length >= 3000) break;
    const parts = r.path.split(/[\\/]/);
    const t = tagsOf(r.path);
    const tags = [...(t.genres ?? []), ...(t.moods ?? [])];
    if (t.bpm && Number.isFinite(t.bpm)) tags.push(`${Math.round(t.bpm)} bpm`);
    out.push({
      id: out.length + 1, path: r.path, name: r.name.replace(/\.[^.]+$/, ''),
      folder: parts.length > 1 ? parts[parts.length - 2] : '', dur: Math.round(r.dur || 0), tags: tags.join(', '),
    });
  }
  return out;
}

export function clock(sec: number | null | undefined): string {
  if (typeof sec !== 'number' || !Number.isFinite(sec) || sec < 0) return '0:00';
  const s = Math.round(sec);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// The title a section's track shows: an own track's title, else the cloud file's name.
export function trackTitle(track: { src?: string; title?: string; file?: string } | null | undefined): string {
  if (!track) return 'Без музыки';
  if (track.title) return track.title;
  if (track.file) return track.file.replace(/\.[^.]+$/, '');
  return 'Трек';
}

export function isRunning(s: Pick<MusicSnapshot, 'running' | 'state'> | null): boolean {
  return !!s && (s.running || WORKING_STATES.has(s.state ?? ''));
}
