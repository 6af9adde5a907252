// English for the frame and the screens' state lines: the rail's names, the
// waiting, empty and failed states, the path dialog, the plain error texts.
export const EN_FRONT: Record<string, string> = {
  // rail
  'Футажи': 'Footage',
  // plain errors
  'Сервис ответил что-то неожиданное — попробуйте позже': 'The service answered something unexpected — try later',
  'Нет связи с сервисом — проверьте интернет': 'No connection to the service — check the internet',
  'Не получилось — попробуйте ещё раз': 'That did not work — try again', 'Попробовать ещё раз': 'Try again',
  // the page's own path chooser
  'Выберите папку': 'Choose a folder', 'Выберите файл': 'Choose a file', 'Путь': 'Path', 'Выбрать': 'Choose',
  'Окно выбора файлов здесь недоступно — впишите путь.': 'No file chooser window here — type the path.',
  'Подойдут файлы {0}.': '{0} files will do.', 'Впишите путь': 'Type a path', 'Такого пути нет': 'There is no such path',
  'Это файл, а нужна папка': 'This is a file, a folder is needed', 'Это не файл — впишите путь к файлу': 'This is not a file — type the path of a file',
  'Нужен файл {0}': 'A {0} file is needed', 'Не получилось проверить путь': 'Could not check the path',
  // games
  'Сегодня игр нет — загляните завтра.': 'No games today — come back tomorrow.',
  'Сервис игр не ответил — проверьте интернет.': 'The games service did not answer — check the internet.',
  // subtitle styles
  'Загружаю стили…': 'Loading styles…', 'Не получилось прочитать стили': 'Could not read the styles',
  'Стилей пока нет — они приходят с модулем «Субтитры»': 'No styles yet — they come with the “Subtitles” module', 'Стилей пока нет': 'No styles yet',
  // emoji
  'Готовлю картинку…': 'Preparing the picture…', 'Собираю клип — это займёт несколько секунд…': 'Building the clip — this takes a few seconds…',
  'Каталог эмодзи пока пуст — добавьте свой пак по ссылке': 'The emoji catalogue is empty for now — add your own pack by link',
  'Каталог эмодзи не загрузился: {0}': 'The emoji catalogue did not load: {0}', 'Загружаю каталог…': 'Loading the catalogue…',
  // sound cloud box
  'Нет связи — показан сохранённый каталог · {0} файл': 'No connection — showing the saved catalogue · {0} file',
  'Нет связи — показан сохранённый каталог · {0} файла': 'No connection — showing the saved catalogue · {0} files',
  'Нет связи — показан сохранённый каталог · {0} файлов': 'No connection — showing the saved catalogue · {0} files',
  'Нет связи — каталог загрузится, когда сервис ответит': 'No connection — the catalogue loads once the service answers',
  'Сервис ответил ошибкой — показан сохранённый каталог · {0} файл': 'The service answered with an error — showing the saved catalogue · {0} file',
  'Сервис ответил ошибкой — показан сохранённый каталог · {0} файла': 'The service answered with an error — showing the saved catalogue · {0} files',
  'Сервис ответил ошибкой — показан сохранённый каталог · {0} файлов': 'The service answered with an error — showing the saved catalogue · {0} files',
  'Сервис ответил ошибкой — каталог пока не загружен': 'The service answered with an error — the catalogue is not loaded yet',
  // updates
  'Сервер обновлений ответил, но списка версий на нём нет. Попробуйте позже': 'The update server answered but has no version list. Try later',
  'Сервер обновлений прислал список, который не читается. Попробуйте позже': 'The update server sent a list that cannot be read. Try later',
  // fonts
  'Превью начертаний сейчас не показать — сам шрифт уже стоит в системе': 'The style previews cannot be shown now — the font itself is already installed',
  'Начертания из шрифта, установленного в системе': 'Styles from the font installed in the system',
  // modules
  'Занято модулями {0}': 'Modules take {0}', 'Свободно на диске {0}': '{0} free on the drive', 'Ждёт связи': 'Waiting for a connection',
  'Модули не скачались: нет связи с сервером.': 'The modules did not download: no connection to the server.',
  'Модули не скачались: нет связи с сервером. Studio попробует снова в {0}.': 'The modules did not download: no connection to the server. Studio tries again at {0}.',
  'Поиск по смыслу ждёт модулей: Настройки → Модули — «Скачать модули». Пока ищется только по названиям': 'Search by meaning waits for its modules: Settings → Modules — “Download modules”. For now only names are searched',
  // community
  'Отправляю…': 'Sending…', 'Отправлено': 'Sent', 'Не отправилось — текст остался в поле': 'Not sent — the text is still in the box',
  // cut-out
  'Картинка увеличена до {0}×{1} — сохраните PNG': 'The picture is enlarged to {0}×{1} — save the PNG', 'Увеличено ×2': 'Enlarged ×2',
  '{0} — своя папка': '{0} — your own folder', '{0} — папка по умолчанию': '{0} — the default folder',
  // music pick
  'Опишите музыку в поле поиска — например, «спокойная гитара для влога»': 'Describe the music in the search box — for example, “calm guitar for a vlog”',
  'Под это описание ничего не подобралось — попробуйте сказать иначе': 'Nothing fits this description — try putting it another way', 'Подбираю…': 'Picking…',
  // LUT folder
  'Куда сохранить LUT?': 'Where to save the LUT?', 'Своя папка — Studio запомнит её': 'Your own folder — Studio remembers it',
  'Папка LUT DaVinci: LUT сразу появится в DaVinci': 'DaVinci’s LUT folder: the LUT shows up in DaVinci at once',
  'Папка «Изображения → Corvanta Studio → LUT»': 'The folder “Pictures → Corvanta Studio → LUT”', 'Обычная папка': 'Usual folder',
  'Другая папка…': 'Another folder…', 'Сохранить': 'Save', 'Этой папки больше нет — выберите другую': 'This folder is gone — choose another one',
  'LUT сохранён в «{0}»: {1}': 'LUT saved to “{0}”: {1}',
};
