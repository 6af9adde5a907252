// Russian page texts and their English forms. Placeholders {0}, {1} ... stand
// for numbers or other varying parts.
export const EN: Record<string, string> = {
  'осталось ~{0} ч {1} мин': '{0} h {1} min left',
  'осталось ~{0} мин': '{0} min left',
  'осталось ~{0} с': '{0} s left',
};
