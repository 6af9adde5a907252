// The Lumbrook screen's tabs, in their order: one entry per tab.
import type { LumbrookTab } from './lumbrook_tab';
import { subsTab } from './lumbrook_subs';
import { musicTab } from './lumbrook_music';

export const LUMBROOK_TABS: LumbrookTab[] = [subsTab, musicTab];
