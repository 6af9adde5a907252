// English for the frame and the screens' state lines: the rail's names, the
// waiting, empty and failed states, the path dialog, the plain error texts.
export const EN_FRONT: Record<string, string> = {
  'Футажи': 'Footage',
};
