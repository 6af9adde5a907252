// The cut-out screen's rules without the page: which files it takes, the
// texts of its codes and progress, the box of the subject, the history of
// results and the stored brush and sticker options.

export interface CutoutResult { id: string; src: string; cut: string; mask: string; w: number; h: number; bbox: number[] }
export interface HistEntry { id: string; src: string; cut: string; name: string; at: number }
export interface Brush { mode: 'erase' | 'restore'; size: number }
export interface StickerOpts { outline: boolean; shadow: boolean }

export const PICTURE_EXT = /\.(png|jpe?g|webp|bmp)$/i;
export const NOT_A_PICTURE = 'Это не картинка — подойдут PNG, JPG, WebP или BMP';
export const HIST_MAX = 12;

const ERRORS: Record<string, string> = {
  no_engine: 'Нужен свежий движок',
  no_model: 'Нейросеть для вырезки ещё не скачана',
  read: 'Не получилось открыть картинку — попробуйте другой файл',
  // the engine could not read the model file: its shape is in the log
  model: 'Файл нейросети для вырезки не подходит — удалите его в «Настройки → Модули» и скачайте заново',
  memory: 'Не хватило памяти — попробуйте картинку поменьше',
  no_background: 'На этой картинке не нашлось фона — попробуйте снимок, где фон ровнее',
  empty: 'В буфере обмена нет картинки — скопируйте её и нажмите Ctrl+V ещё раз',
  unknown: 'Не получилось вырезать — попробуйте ещё раз',
};

// The screen can cut: an engine, and a model unless it is the program's own
// engine, which needs none.
export function cutoutReady(s: { engine?: boolean; own?: boolean; model?: boolean } | null | undefined): boolean {
  return !!s?.engine && (!!s.own || !!s.model);
}

// Any code the screen has no text for reads as "unknown".
export function errorText(code: unknown): string {
  const c = typeof code === 'string' ? code : '';
  return ERRORS[c] ?? ERRORS.unknown;
}

// The enlarging's failures in its own words: the cut's texts where they fit.
export function upscaleErrorText(code: unknown): string {
  if (code === 'model') return 'Модель увеличения не подходит: нужна модель ONNX, которая увеличивает картинку вдвое. Положите другую upscale_2x.onnx в папку models';
  return code === 'memory' || code === 'no_engine' || code === 'read' ? errorText(code) : 'Не получилось увеличить картинку — попробуйте ещё раз';
}

export function isPicture(path: string): boolean {
  return PICTURE_EXT.test(path);
}

// "Вырезаю фон…" with the percent once it is above 2 %; the upscale's
// "Увеличиваю…" above 5 %.
export function progressText(kind: 'cut' | 'up', p: number | null | undefined): string {
  const label = kind === 'cut' ? 'Вырезаю фон…' : 'Увеличиваю…';
  const floor = kind === 'cut' ? 0.02 : 0.05;
  if (typeof p !== 'number' || !Number.isFinite(p) || p <= floor) return label;
  return `${label} ${Math.round(Math.min(1, p) * 100)}%`;
}

// The subject's box, or the whole picture when the engine's box is empty.
export function subjectBox(bbox: unknown, w: number, h: number): [number, number, number, number] {
  if (Array.isArray(bbox) && bbox.length === 4 && bbox.every((v) => Number.isFinite(v))) {
    const [l, t, r, b] = bbox as number[];
    if (r > l && b > t) return [Math.max(0, l), Math.max(0, t), Math.min(w, r), Math.min(h, b)];
  }
  return [0, 0, w, h];
}

// The picture's name without folder and extension ("" when none).
export function pictureName(path: string): string {
  const file = path.split(/[\\/]/).pop() ?? '';
  const dot = file.lastIndexOf('.');
  return dot > 0 ? file.slice(0, dot) : file;
}

export function savedText(folder: string): string {
  return `Сохранено в «${folder}» — PNG с прозрачным фоном`;
}

// Newest first; one entry per job, at most HIST_MAX.
export function pushHist(list: HistEntry[], entry: HistEntry): HistEntry[] {
  return [entry, ...list.filter((e) => e.id !== entry.id)].slice(0, HIST_MAX);
}

function parse(raw: string | null): unknown {
  if (!raw) return null;
  try { return JSON.parse(raw); } catch { return null; }
}

export function readBrush(raw: string | null): Brush {
  const v = parse(raw) as Partial<Brush> | null;
  const size = typeof v?.size === 'number' && Number.isFinite(v.size) ? Math.round(Math.min(200, Math.max(4, v.size))) : 40;
  return { mode: v?.mode === 'restore' ? 'restore' : 'erase', size };
}

export function readOpts(raw: string | null): StickerOpts {
  const v = parse(raw) as Partial<StickerOpts> | null;
  return { outline: v?.outline === true, shadow: v?.shadow === true };
}

export function readHist(raw: string | null): HistEntry[] {
  const v = parse(raw);
  if (!Array.isArray(v)) return [];
  return v.filter((e): e is HistEntry => !!e && typeof e.id === 'string' && typeof e.src === 'string' &&
    typeof e.cut === 'string' && typeof e.name === 'string' && typeof e.at === 'number').slice(0, HIST_MAX);
}

// The base64 part of a canvas's data URL.
export function dataUrlBase64(url: string): string {
  const comma = url.indexOf(',');
  return comma < 0 ? '' : url.slice(comma + 1);
}

export function formatMb(bytes: number): string {
  return `${Math.round(bytes / 1_048_576)} МБ`;
}
