// Release notes: which entries a start after an update shows.

export interface ChangelogEntry {
  v: string;
  date?: string;
  title?: string;
  new?: string[];
  better?: string[];
  fixed?: string[];
  quiet?: boolean;
}

// Numeric comparison over the first three dot-separated parts.
export function compareVersions(a: string, b: string): number {
  const pa = String(a).split('.').slice(0, 3).map((p) => parseInt(p, 10) || 0);
  const pb = String(b).split('.').slice(0, 3).map((p) => parseInt(p, 10) || 0);
  for (let i = 0; i < 3; i++) {
    const d = (pa[i] ?? 0) - (pb[i] ?? 0);
    if (d) return d < 0 ? -1 : 1;
  }
  return 0;
}

export type NotesDecision =
  | { kind: 'none' }
  | { kind: 'window'; entry: ChangelogEntry }
  | { kind: 'notice'; entry: ChangelogEntry };

export function validEntries(log: unknown): ChangelogEntry[] {
  if (!Array.isArray(log)) return [];
  return log.filter((e): e is ChangelogEntry => !!e && typeof e === 'object' && typeof (e as ChangelogEntry).v === 'string');
}

export function sortNewestFirst(entries: ChangelogEntry[]): ChangelogEntry[] {
  return [...entries].sort((a, b) => compareVersions(b.v, a.v));
}

export function releaseNotesFor(log: ChangelogEntry[], stored: string | null, running: string): NotesDecision {
  if (!stored) return { kind: 'none' };
  const fresh = sortNewestFirst(log).filter(
    (e) => compareVersions(e.v, stored) > 0 && compareVersions(e.v, running) <= 0,
  );
  if (!fresh.length) return { kind: 'none' };
  const loud = fresh.find((e) => !e.quiet);
  if (loud) return { kind: 'window', entry: loud };
  return { kind: 'notice', entry: fresh[0] };
}

export function installedEntries(log: ChangelogEntry[], running: string): ChangelogEntry[] {
  return sortNewestFirst(log).filter((e) => compareVersions(e.v, running) <= 0);
}
