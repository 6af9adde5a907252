// What the tour and Settings › General promise says what this desktop
// offers: the shortcut and the tray where global shortcuts work, and that
// they do not where they don't (headless, a Wayland session without
// XWayland), never a promise.

export const NO_HOTKEYS_NOTE =
  'На этом рабочем столе глобальные сочетания не работают: они требуют X11 (сеанс Xorg или XWayland). Сочетания сохранятся и заработают там.';

export interface StartSlide { title: string; lead: string; note: string | null }

export function startSlide(hotkeysWork: boolean, autostart: boolean): StartSlide {
  if (!hotkeysWork) return { title: 'Горячие клавиши', lead: 'Всё окно Studio открывает сочетание:', note: NO_HOTKEYS_NOTE };
  return {
    title: 'Studio всегда под рукой',
    lead: 'Откройте всё окно Studio в любой момент:',
    note: autostart ? 'Studio запускается вместе с системой и ждёт в трее.' : null,
  };
}

// The autostart switch's hint.
export function autostartHint(hotkeysWork: boolean): string {
  return hotkeysWork ? 'Studio будет ждать в трее' : 'Studio запустится вместе с системой';
}
