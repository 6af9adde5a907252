// The sign-in screen's background music: the numbered short tracks of the
// assets, one after another; where a track cannot be loaded or decoded, slow
// chords on soft detuned oscillators stand in for it.
import { authGain } from '../lib/signin_core';

export const AUTH_TRACKS = 11;
export function authTrackUrl(n: number): string {
  return `/assets/auth_tracks/${String(((n % AUTH_TRACKS) + AUTH_TRACKS) % AUTH_TRACKS + 1).padStart(2, '0')}.mp3`;
}

const CHORDS = [
  [220.0, 277.18, 329.63, 415.3],
  [196.0, 246.94, 293.66, 369.99],
  [174.61, 220.0, 261.63, 329.63],
  [164.81, 207.65, 246.94, 311.13],
];

export class AuthMusic {
  volume = 40;
  off = false;
  private ctx: AudioContext | null = null;
  private master: GainNode | null = null;
  private timer: ReturnType<typeof setInterval> | undefined;
  // Holds the music while the window is hidden.
  private readonly onVisibility = () => {
    if (document.visibilityState === 'hidden' && !this.held) {
      this.held = true;
      void this.ctx?.suspend().catch(() => {});
    }
  };
  private step = 0;
  private held = false;
  private track = Math.floor(Math.random() * AUTH_TRACKS);
  private playing = false;
  private source: AudioBufferSourceNode | null = null;
  private buffers = new Map<number, AudioBuffer>();

  constructor() {
    try {
      const v = Number(localStorage.getItem('cv_auth_vol'));
      if (localStorage.getItem('cv_auth_vol') !== null && Number.isFinite(v)) this.volume = Math.min(100, Math.max(0, v));
      this.off = localStorage.getItem('cv_auth_music') === '0';
    } catch { /* defaults */ }
  }

  setVolume(v: number): void {
    this.volume = v;
    try { localStorage.setItem('cv_auth_vol', String(v)); } catch { /* ignore */ }
    if (this.master && this.ctx) this.master.gain.setTargetAtTime(authGain(v), this.ctx.currentTime, 0.05);
  }

  toggle(): void {
    this.off = !this.off;
    try {
      if (this.off) localStorage.setItem('cv_auth_music', '0');
      else localStorage.removeItem('cv_auth_music');
    } catch { /* ignore */ }
    if (this.off) this.fadeOut();
    else this.start();
  }

  startOnFirstInteraction(): void {
    const go = () => {
      window.removeEventListener('pointerdown', go);
      window.removeEventListener('keydown', go);
      if (document.getElementById('authScreen')?.hidden === false) this.start();
    };
    window.addEventListener('pointerdown', go);
    window.addEventListener('keydown', go);
  }

  start(): void {
    if (this.off) return;
    try { localStorage.removeItem('cv_auth_music'); } catch { /* ignore */ }
    try {
      this.ctx ??= new AudioContext();
    } catch {
      return;
    }
    const ctx = this.ctx;
    void ctx.resume().catch(() => {});
    if (!this.master) {
      this.master = ctx.createGain();
      this.master.connect(ctx.destination);
    }
    this.master.gain.cancelScheduledValues(ctx.currentTime);
    this.master.gain.setTargetAtTime(authGain(this.volume), ctx.currentTime, 0.3);
    if (!this.playing && !this.timer) {
      this.playing = true;
      void this.playTrack();
    }
    document.addEventListener('visibilitychange', this.onVisibility);
    this.onVisibility();
  }

  resume(): void {
    if (!this.held) return;
    this.held = false;
    void this.ctx?.resume().catch(() => {});
  }

  fadeOut(): void {
    document.removeEventListener('visibilitychange', this.onVisibility);
    if (!this.ctx || !this.master) return;
    const ctx = this.ctx;
    this.master.gain.cancelScheduledValues(ctx.currentTime);
    this.master.gain.setValueAtTime(this.master.gain.value, ctx.currentTime);
    this.master.gain.linearRampToValueAtTime(0, ctx.currentTime + 0.3);
    clearInterval(this.timer);
    this.timer = undefined;
    this.playing = false;
    const src = this.source;
    this.source = null;
    if (src) {
      src.onended = null;
      try { src.stop(ctx.currentTime + 0.35); } catch { /* already stopped */ }
    }
  }

  private async load(n: number): Promise<AudioBuffer> {
    const cached = this.buffers.get(n);
    if (cached) return cached;
    const res = await fetch(authTrackUrl(n));
    if (!res.ok) throw new Error(`track ${n}: ${res.status}`);
    const buf = await this.ctx!.decodeAudioData(await res.arrayBuffer());
    this.buffers.set(n, buf);
    return buf;
  }

  // Plays the current track and moves on to the next when it ends.
  private async playTrack(): Promise<void> {
    const ctx = this.ctx;
    if (!ctx || !this.master) return;
    let buf: AudioBuffer;
    try {
      buf = await this.load(this.track);
    } catch {
      // No track to play: the synthesised chords take over for this screen.
      if (this.playing && !this.timer) {
        this.chord();
        this.timer = setInterval(() => this.chord(), 4000);
      }
      return;
    }
    if (!this.playing || this.ctx !== ctx) return;
    const src = ctx.createBufferSource();
    src.buffer = buf;
    src.connect(this.master);
    src.onended = () => {
      if (this.source !== src) return;
      this.track = (this.track + 1) % AUTH_TRACKS;
      void this.playTrack();
    };
    this.source = src;
    src.start();
  }

  private chord(): void {
    const ctx = this.ctx;
    if (!ctx || !this.master) return;
    const notes = CHORDS[this.step++ % CHORDS.length];
    const t0 = ctx.currentTime;
    for (const [i, f] of notes.entries()) {
      for (const detune of [-6, 6]) {
        const o = ctx.createOscillator();
        const g = ctx.createGain();
        o.type = i === 0 ? 'sine' : 'triangle';
        o.frequency.value = i === 0 ? f / 2 : f;
        o.detune.value = detune;
        g.gain.setValueAtTime(0, t0);
        g.gain.linearRampToValueAtTime(0.06, t0 + 1.2);
        g.gain.linearRampToValueAtTime(0, t0 + 4.6);
        o.connect(g).connect(this.master);
        o.start(t0);
        o.stop(t0 + 4.8);
      }
    }
  }
}
