// Where the footage screen calls into the inbox view, which brings its own
// code: until it sets these, they do nothing.
export const inboxSeam = {
  // A quick window that just opened wants the inbox refreshed.
  refresh: (() => {}) as () => void,
};

export function footageInboxStateQuiet(): void {
  try { inboxSeam.refresh(); } catch { /* the inbox's own failure */ }
}
