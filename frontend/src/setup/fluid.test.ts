import { afterEach, describe, expect, it, vi } from 'vitest';
import { softwareRenderer, startFluid } from './fluid';

const INTEL = 'Mesa Intel(R) UHD Graphics 620 (KBL GT2)';
const RADEON = 'AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)';
const LLVMPIPE = 'llvmpipe (LLVM 15.0.6, 256 bits)';
const SWIFTSHADER = 'ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)';
const UNMASKED_RENDERER = 0x9246;

// A WebGL2 context that accepts every call: names its renderer, links every
// program, and refuses (when asked to) a context without a performance caveat.
function fakeCanvas(renderer: string, refusesWithoutCaveat = false): HTMLCanvasElement {
  const gl = new Proxy({} as Record<string | symbol, unknown>, {
    get(_, key) {
      if (typeof key !== 'string') return undefined;
      if (/^[A-Z0-9_]+$/.test(key)) return 0;
      if (key === 'getExtension')
        return (name: string) => (name === 'WEBGL_debug_renderer_info' ? { UNMASKED_RENDERER_WEBGL: UNMASKED_RENDERER } : {});
      if (key === 'getParameter') return (p: number) => (p === UNMASKED_RENDERER ? renderer : 'WebKit WebGL');
      if (key === 'getProgramParameter') return () => true;
      return () => ({});
    },
  });
  return {
    clientWidth: 760,
    clientHeight: 460,
    width: 0,
    height: 0,
    addEventListener() {},
    getContext(_type: string, attributes: WebGLContextAttributes) {
      return refusesWithoutCaveat && attributes.failIfMajorPerformanceCaveat ? null : gl;
    },
  } as unknown as HTMLCanvasElement;
}

const icon = { getBoundingClientRect: () => ({ left: 332, top: 78, width: 96, height: 96 }) } as HTMLElement;

afterEach(() => vi.unstubAllGlobals());

describe('installer background', () => {
  it('knows the renderers that draw on the processor', () => {
    const cases: [string | null | undefined, boolean][] = [
      [LLVMPIPE, true],
      ['softpipe', true],
      ['Software Rasterizer', true],
      ['zink (llvmpipe (LLVM 15.0.6, 256 bits))', true],
      [SWIFTSHADER, true],
      ['Microsoft Basic Render Driver', true],
      [INTEL, false],
      [RADEON, false],
      ['NVIDIA GeForce RTX 3060/PCIe/SSE2', false],
      ['Apple GPU', false],
      ['', false],
      [null, false],
      [undefined, false],
    ];
    for (const [name, software] of cases) expect([name, softwareRenderer(name)]).toEqual([name, software]);
  });

  it('runs the simulation only where a graphics card draws it', () => {
    type Case = { why: string; window?: string | null; page: string; refuses?: boolean; still?: boolean; mode: string };
    const cases: Case[] = [
      { why: 'a graphics card', window: INTEL, page: 'Apple GPU', mode: 'fluid' },
      { why: 'a card named only to the page', page: RADEON, mode: 'fluid' },
      { why: 'the window names a software renderer the web view hides', window: LLVMPIPE, page: 'Apple GPU', mode: 'still' },
      { why: 'the page sees a software renderer', window: null, page: SWIFTSHADER, mode: 'still' },
      { why: 'the window\'s display opens no GL', window: '', page: 'Apple GPU', mode: 'still' },
      { why: 'a browser on a graphics card', window: null, page: INTEL, mode: 'fluid' },
      { why: 'a context only with a performance caveat', page: 'Apple GPU', refuses: true, mode: 'still' },
      { why: 'reduced motion', window: INTEL, page: INTEL, still: true, mode: 'still' },
    ];
    for (const c of cases) {
      const frames = vi.fn();
      vi.stubGlobal('requestAnimationFrame', frames);
      const fluid = startFluid(fakeCanvas(c.page, c.refuses), icon, { still: c.still, renderer: c.window });
      // A still picture is drawn once: no frame loop keeps the processor busy.
      expect([c.why, fluid.mode, frames.mock.calls.length > 0]).toEqual([c.why, c.mode, c.mode === 'fluid']);
    }
  });
});
