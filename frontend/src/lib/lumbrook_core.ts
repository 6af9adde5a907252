// The Lumbrook screen's rules without the page: which progress step a job
// stage fills, the error texts, the result notice.

export const SUBS_STEPS = [
  { key: 'words', label: 'Распознаю речь' },
  { key: 'phrases', label: 'Нейросеть делит на фразы' },
  { key: 'titles', label: 'Готовлю титры' },
  { key: 'place', label: 'Ставлю на таймлайн' },
] as const;
export type StepKey = (typeof SUBS_STEPS)[number]['key'];

export const FINAL_STAGES = new Set(['done', 'error', 'stopped', 'editor_closed']);

// Where a job stage puts the progress: the step and its fill 0..1, or null
// for stages that move nothing (info lines, the queue).
export function stepOf(stage: string, pct: number | null): { step: StepKey; fill: number } | null {
  const p = typeof pct === 'number' && Number.isFinite(pct) ? Math.min(1, Math.max(0, pct)) : 0;
  switch (stage) {
    case 'words': return { step: 'words', fill: 0 };
    case 'decode': return { step: 'words', fill: 0.2 * p };
    case 'asr': return { step: 'words', fill: 0.2 + 0.8 * p };
    case 'phrases': return { step: 'phrases', fill: p };
    case 'job': case 'restyle': case 'titles': case 'render': case 'edit_render': return { step: 'titles', fill: p };
    case 'place': return { step: 'place', fill: p };
    default: return null;
  }
}

const SUBS_ERRORS: Record<string, string> = {
  no_speech: 'На таймлайне не нашлось речи',
  no_media: 'Не нашлись файлы таймлайна',
  no_account: 'Нужен вход в аккаунт',
  busy: 'Сервер сейчас занят',
  server: 'Сервер не ответил',
  net: 'Нет связи с сервером',
  no_chrome: 'Нужен браузер Edge или Chrome',
  render: 'Не получилось нарисовать видео',
  no_engine: 'Движок Studio ещё не готов',
  no_styles: 'Стили ещё скачиваются',
  no_style: 'Такого стиля больше нет',
  no_template: 'DaVinci не принял шаблоны титров',
  engine: 'Движок остановился',
  offline: 'DaVinci не подключён',
  other_timeline: 'В DaVinci открыт другой таймлайн',
  reedit: 'Таймлайн перемонтирован — запустите субтитры заново',
  no_out: 'Ставить на таймлайн нечего — запустите субтитры заново',
  bridge: 'DaVinci не ответил',
};

// An error code (possibly followed by "|" or ":" and a detail) as the
// screen shows it.
export function subsErrorText(code: unknown): string {
  const text = typeof code === 'string' ? code : '';
  const head = text.split(/[|:]/, 1)[0].trim();
  return SUBS_ERRORS[head] ?? 'Что-то пошло не так';
}

export interface ResultNotice { type: 'success' | 'error' | 'info'; text: string }

// What the screen says when a job of the project reached a final stage.
export function resultNotice(p: { state: string; err: string; placed: string; place_err: string; kind: string }): ResultNotice {
  if (p.state === 'error') return { type: 'error', text: subsErrorText(p.err) };
  if (p.state === 'stopped') return { type: 'info', text: 'Остановлено' };
  // place_err is the last placement's failure: it wins over a track that an
  // earlier placement left on the timeline.
  if (p.place_err) return { type: 'error', text: `Субтитры готовы, но на таймлайн не встали: ${subsErrorText(p.place_err)}` };
  if (p.placed) return { type: 'success', text: 'Субтитры готовы и стоят на таймлайне' };
  return { type: 'success', text: 'Субтитры готовы' };
}

// The notice after edits were applied and the titles drawn again.
export function editNotice(p: { placed: string; place_err: string }): ResultNotice {
  if (p.place_err) return { type: 'error', text: `Правки применены, но на таймлайн не встали: ${subsErrorText(p.place_err)}` };
  return { type: 'success', text: p.placed ? 'Правки применены — титры обновлены на таймлайне' : 'Правки применены' };
}

// The card's lines about the timeline: a failed placement leaves the
// track of an earlier one in place, and says so.
export function placementNotes(p: { placed: string; place_err: string }): string[] {
  if (!p.place_err) return p.placed ? [`На таймлайне: дорожка «${p.placed}»`] : [];
  const notes = [`Не встали на таймлайн: ${subsErrorText(p.place_err)}`];
  if (p.placed) notes.push(`На таймлайне остались прежние: дорожка «${p.placed}»`);
  return notes;
}

// The state word of a project row.
export function stateLabel(state: string, running: boolean): string {
  if (running && state === 'queue') return 'В очереди';
  switch (state) {
    case 'new': return 'Не запускался';
    case 'queue': return 'В очереди';
    case 'done': return 'Готово';
    case 'error': return 'Ошибка';
    case 'stopped': return 'Остановлено';
    default: return running ? 'Идёт работа' : state;
  }
}
