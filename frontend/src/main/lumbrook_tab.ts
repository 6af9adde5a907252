// What a tab of the Lumbrook screen gets: its panel and the screen's shared
// context (the project of the timeline open in DaVinci).
import type { SubsProject } from '../commands/subs';

export interface LumbrookContext {
  // The open timeline's project once attached, else null.
  project(): SubsProject | null;
  setProject(p: SubsProject | null): void;
  // Called on every change of the project (also a reloaded record).
  onProject(fn: (p: SubsProject | null) => void): void;
  // subs_attach with its error notice; null when it failed.
  attach(): Promise<SubsProject | null>;
}

export interface LumbrookTab {
  id: string;
  label: string;
  // Once, at the screen's first opening.
  build(panel: HTMLElement, ctx: LumbrookContext): void;
  // Each time the tab comes into view.
  shown?(): void;
}
