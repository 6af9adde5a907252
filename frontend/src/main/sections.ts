// The section rail and the section screens' places in the frame.
export interface SectionDef { id: string; label: string; icon: string; hidden?: boolean; badge?: string; isNew?: boolean }

export const SECTIONS: SectionDef[] = [
  { id: 'sfx', label: 'Звуки', icon: 'sfx' },
  { id: 'music', label: 'Музыка', icon: 'music' },
  { id: 'footage', label: 'Футажи', icon: 'footage' },
  { id: 'linkdl', label: 'Скачать', icon: 'linkdl' },
  { id: 'subs', label: 'Люмбрук', icon: 'subs', hidden: true },
  { id: 'fonts', label: 'Шрифты', icon: 'fonts' },
  { id: 'emoji', label: 'Эмодзи', icon: 'emoji' },
  { id: 'cutout', label: 'Вырезка', icon: 'cutout' },
  { id: 'color', label: 'Цвет', icon: 'color', badge: 'BETA' },
  { id: 'anim', label: 'Анимации', icon: 'anim', hidden: true },
  { id: 'plugins', label: 'Плагины', icon: 'plugins' },
  { id: 'games', label: 'Игры', icon: 'games', isNew: true },
  { id: 'presets', label: 'Пресеты', icon: 'presets', hidden: true },
  { id: 'store', label: 'Магазин', icon: 'store', hidden: true },
];

// The names the feedback context and the drop panel use for the library parts.
export const CONTEXT_NAMES: Record<string, string> = { sfx: 'Sound FX', music: 'Music', footage: 'Footage' };

// What each screen shows before it has anything of the user's.
export const EMPTY_STATES: Record<string, { title: string; text: string; button?: string }> = {
  sfx: { title: 'Ваши звуки — в одном месте', text: 'Studio найдёт папки со звуками на компьютере и разложит их по разделам. Перетащите звук прямо на таймлайн DaVinci.', button: 'Найти папки со звуками' },
  music: { title: 'Музыка для монтажа', text: 'Подключите папку с музыкой — Studio покажет треки с волной, длительностью и поиском по смыслу.', button: 'Подключить папку' },
  footage: { title: 'Футажи под рукой', text: 'Добавьте папки с футажами: Studio подготовит превью, и их можно будет листать и перетаскивать в проект.', button: 'Добавить папку' },
  linkdl: { title: 'Скачать по ссылке', text: 'Вставьте ссылку на видео — Studio скачает его в нужном качестве и положит в папку проекта.' },
  subs: { title: 'Люмбрук', text: 'Субтитры и музыка для таймлайна.' },
  fonts: { title: 'Шрифты для титров', text: 'Каталог шрифтов с кириллицей: смотрите превью, добавляйте в избранное и ставьте в один клик.' },
  emoji: { title: 'Эмодзи и стикеры', text: 'Анимированные эмодзи и стикеры, готовые к монтажу: с прозрачным фоном, в нужном размере.' },
  cutout: { title: 'Вырезка фона', text: 'Перетащите картинку или кадр — Studio уберёт фон и сохранит результат в PNG.' },
  color: { title: 'Цвет', text: 'Studio разберёт текущий клип и предложит цветокоррекцию. Всё можно отменить.' },
  anim: { title: 'Анимации', text: 'Анимации, отрисованные кадр за кадром.' },
  plugins: { title: 'Плагины', text: 'Плагины для DaVinci Resolve: ставятся и выключаются из Studio.' },
  games: { title: 'Игры', text: 'Пока рендер идёт — можно отдохнуть.' },
  presets: { title: 'Пресеты', text: 'Ваши пресеты эффектов.' },
  store: { title: 'Магазин', text: 'Магазин плагинов.' },
};
