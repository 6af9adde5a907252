// The feedback form's topic and context.
export const FEEDBACK_KINDS = {
  idea: { label: 'Идея', placeholder: 'Чего не хватает? Что бы вы добавили или сделали по-другому?' },
  bug: { label: 'Ошибка', placeholder: 'Что случилось и что вы делали перед этим?' },
  small: { label: 'Мелочь', placeholder: 'Что поправить? Например: «подпись не влезает», «кнопка не на месте»' },
} as const;
export type FeedbackKind = keyof typeof FEEDBACK_KINDS;

export function feedbackTopic(kind: FeedbackKind, text: string): string {
  const first = text.trim().split(/\r?\n/)[0].trim();
  const shown = first.length > 80 ? first.slice(0, 79) + '…' : first;
  return `${FEEDBACK_KINDS[kind].label}: ${shown}`;
}

export function feedbackContext(section: string, settingsOpen: boolean, errorText: string | null): string {
  const parts = [section + (settingsOpen ? ', настройки' : '')];
  if (errorText) parts.push(`ошибка: «${errorText}»`);
  return parts.join(' · ');
}
