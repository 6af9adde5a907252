// The music screen's cuts of a track: the lengths offered, what the cutter
// is told about the track, the label of a cut, and the guard that keeps a
// second identical cut from writing the same file while the first runs.
import { fmtDur, pluralRu, type SoundItem } from './sound_list';

export type SegmentMode = 'loop' | 'best';
export interface SegmentCut { out: string; start: number; end: number; bpm: number; bars: number }

export const SEGMENT_LENGTHS: Record<SegmentMode, number[]> = { best: [15, 30, 60], loop: [30, 60] };

// The library's tempo as the hint; a cloud track's title names the file
// (its file name on disk is the catalogue's, not the track's).
export function segmentHints(item: SoundItem): { bpm: number | null; title: string | null } {
  const bpm = item.music?.bpm || item.cloud?.bpm;
  return {
    bpm: typeof bpm === 'number' && Number.isFinite(bpm) && bpm > 0 ? bpm : null,
    title: item.cloud && item.name.trim() ? item.name : null,
  };
}

const bpmText = (bpm: number): string => (Number.isInteger(bpm) ? String(bpm) : bpm.toFixed(1).replace('.', ','));

export function cutLabel(mode: SegmentMode, cut: SegmentCut): string {
  const bars = `${cut.bars} ${pluralRu(cut.bars, 'такт', 'такта', 'тактов')}`;
  return mode === 'loop'
    ? `Петля · ${bars} · ${bpmText(cut.bpm)} BPM`
    : `Лучшее · ${bars} · ${fmtDur(cut.end - cut.start)}`;
}

// The part of the waveform to select: inside the track, never empty.
export function cutRegion(cut: { start: number; end: number }, duration: number): { start: number; end: number } | null {
  if (!Number.isFinite(duration) || duration <= 0 || !Number.isFinite(cut.start) || !Number.isFinite(cut.end)) return null;
  const start = Math.min(Math.max(0, cut.start), duration);
  const end = Math.min(Math.max(start, cut.end), duration);
  return end > start ? { start, end } : null;
}

export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

// One cut per file, mode and length at a time: two would write one file.
export class CutGate {
  private running = new Set<string>();

  begin(path: string, mode: SegmentMode, sec: number): boolean {
    const key = `${mode}\u0000${sec}\u0000${path}`;
    if (this.running.has(key)) return false;
    this.running.add(key);
    return true;
  }

  end(path: string, mode: SegmentMode, sec: number): void {
    this.running.delete(`${mode}\u0000${sec}\u0000${path}`);
  }
}
