// The sound library's screens in window main: the two sections, the quick
// window's answers, the drop panel, the drag-out and the background analysis.
import { initSoundScreens } from './screen';
import { initQuickBridge } from './quick_bridge';
import { initDropPanel } from './drop_panel';
import { initDragDone } from './drag';
import { initAnalysis } from './ai';
import { initSegments } from './segment';

export { rowActions, sidePanelSlot, type RowAction } from './screen';
export { quickSectionHandlers } from './quick_bridge';
export { openNameReview } from './name_review';

export function initSounds(opts: { section: () => string; blocked: () => boolean }): void {
  initSoundScreens();
  initQuickBridge();
  initDragDone();
  initDropPanel(opts.section, opts.blocked);
  initAnalysis();
  initSegments();
}
