// The installer's background: a small dye-and-velocity fluid on WebGL2 at
// reduced resolution, in a violet palette, flowing around the product icon
// (a round obstacle), spurting dye from the icon's rim, pushed by the mouse,
// stirring harder as the energy rises and blooming in a ring on request.
// Decoration only: without WebGL2 and float colour buffers the canvas stays
// black, and nothing of the dialogue depends on it. Where no graphics card
// draws (a software renderer) it is one still frame, as for reduced motion:
// the simulation would take every core of such a machine.

// What the background became: running, one still frame, or nothing (black).
export type FluidMode = 'fluid' | 'still' | 'off';

export interface Fluid {
  readonly mode: FluidMode;
  setEnergy(e: number): void;
  fadeEnergy(ms: number): void;
  bloom(): void;
}

const idle = (mode: FluidMode): Fluid => ({ mode, setEnergy() {}, fadeEnergy() {}, bloom() {} });

// Renderers that draw on the processor: Mesa's llvmpipe, softpipe and swrast,
// lavapipe, SwiftShader, Windows' basic render driver.
const SOFTWARE_RENDERER = /llvmpipe|softpipe|swrast|lavapipe|swiftshader|software|basic render driver/i;

export function softwareRenderer(name: string | null | undefined): boolean {
  return typeof name === 'string' && SOFTWARE_RENDERER.test(name);
}

// The renderer's name as this browser gives it to the page (a web view may
// hide it behind a generic one).
function rendererOf(gl: WebGL2RenderingContext): string {
  const ext = gl.getExtension('WEBGL_debug_renderer_info');
  const name: unknown = gl.getParameter(ext ? ext.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
  return typeof name === 'string' ? name : '';
}

const VERT = `#version 300 es
in vec2 aPos;
out vec2 vUv;
void main() { vUv = aPos * 0.5 + 0.5; gl_Position = vec4(aPos, 0.0, 1.0); }`;

const HEAD = `#version 300 es
precision highp float;
in vec2 vUv;
out vec4 outColor;
uniform vec2 texel;
`;

const ADVECT = `${HEAD}
uniform sampler2D velocity, source;
uniform float dt, dissipation;
void main() {
  vec2 back = vUv - dt * texture(velocity, vUv).xy * texel;
  outColor = texture(source, back) / (1.0 + dissipation * dt);
}`;

const SPLAT = `${HEAD}
uniform sampler2D target;
uniform vec2 point;
uniform vec3 value;
uniform float radius, aspect;
void main() {
  vec2 p = vUv - point;
  p.x *= aspect;
  outColor = vec4(texture(target, vUv).xyz + value * exp(-dot(p, p) / radius), 1.0);
}`;

// Inside the obstacle nothing moves and no dye stays.
const OBSTACLE = `${HEAD}
uniform sampler2D target;
uniform vec2 center;
uniform float r, aspect;
void main() {
  vec2 p = vUv - center;
  p.x *= aspect;
  float inside = 1.0 - smoothstep(r * 0.92, r, length(p));
  outColor = texture(target, vUv) * (1.0 - inside);
}`;

const DIVERGENCE = `${HEAD}
uniform sampler2D velocity;
void main() {
  float l = texture(velocity, vUv - vec2(texel.x, 0)).x, rr = texture(velocity, vUv + vec2(texel.x, 0)).x;
  float b = texture(velocity, vUv - vec2(0, texel.y)).y, t = texture(velocity, vUv + vec2(0, texel.y)).y;
  outColor = vec4(0.5 * (rr - l + t - b), 0, 0, 1);
}`;

const PRESSURE = `${HEAD}
uniform sampler2D pressure, divergence;
void main() {
  float l = texture(pressure, vUv - vec2(texel.x, 0)).x, rr = texture(pressure, vUv + vec2(texel.x, 0)).x;
  float b = texture(pressure, vUv - vec2(0, texel.y)).x, t = texture(pressure, vUv + vec2(0, texel.y)).x;
  outColor = vec4((l + rr + b + t - texture(divergence, vUv).x) * 0.25, 0, 0, 1);
}`;

const GRADIENT = `${HEAD}
uniform sampler2D pressure, velocity;
void main() {
  float l = texture(pressure, vUv - vec2(texel.x, 0)).x, rr = texture(pressure, vUv + vec2(texel.x, 0)).x;
  float b = texture(pressure, vUv - vec2(0, texel.y)).x, t = texture(pressure, vUv + vec2(0, texel.y)).x;
  vec2 v = texture(velocity, vUv).xy - 0.5 * vec2(rr - l, t - b);
  outColor = vec4(v, 0, 1);
}`;

const DISPLAY = `${HEAD}
uniform sampler2D dye;
void main() {
  vec3 c = texture(dye, vUv).rgb;
  c = c / (1.0 + max(c.r, max(c.g, c.b)) * 0.35);
  outColor = vec4(pow(c, vec3(0.9)), 1.0);
}`;

const PALETTE: [number, number, number][] = [
  [0.73, 0.53, 0.99],
  [0.55, 0.3, 0.95],
  [0.85, 0.45, 0.9],
  [0.4, 0.25, 0.8],
];

interface Target {
  tex: WebGLTexture;
  fbo: WebGLFramebuffer;
  w: number;
  h: number;
}
interface Double {
  read: Target;
  write: Target;
  swap(): void;
}

// `still`: one frame only (reduced motion). `renderer`: the name of the GL
// renderer behind the page, where the window knows it better than the page;
// '' when the window's display has no GL, so any WebGL is drawn in software.
export function startFluid(
  canvas: HTMLCanvasElement,
  icon: HTMLElement,
  opts: { still?: boolean; renderer?: string | null } = {},
): Fluid {
  const attributes: WebGLContextAttributes = { alpha: false, antialias: false, preserveDrawingBuffer: false };
  // A browser that draws WebGL in software may say so by refusing a context
  // without a major performance caveat.
  let gl = canvas.getContext('webgl2', { ...attributes, failIfMajorPerformanceCaveat: true });
  const caveat = !gl;
  gl ??= canvas.getContext('webgl2', attributes);
  if (!gl || !gl.getExtension('EXT_color_buffer_float')) return idle('off');
  const still =
    !!opts.still || caveat || opts.renderer === '' || softwareRenderer(opts.renderer) || softwareRenderer(rendererOf(gl));

  const compile = (type: number, src: string) => {
    const s = gl.createShader(type)!;
    gl.shaderSource(s, src);
    gl.compileShader(s);
    return s;
  };
  const vert = compile(gl.VERTEX_SHADER, VERT);
  const program = (src: string) => {
    const p = gl.createProgram()!;
    gl.attachShader(p, vert);
    gl.attachShader(p, compile(gl.FRAGMENT_SHADER, src));
    gl.bindAttribLocation(p, 0, 'aPos');
    gl.linkProgram(p);
    const uniforms = new Map<string, WebGLUniformLocation | null>();
    return {
      use() {
        gl.useProgram(p);
      },
      u(name: string) {
        if (!uniforms.has(name)) uniforms.set(name, gl.getUniformLocation(p, name));
        return uniforms.get(name)!;
      },
      ok: gl.getProgramParameter(p, gl.LINK_STATUS) as boolean,
    };
  };
  type Program = ReturnType<typeof program>;
  const progs = {
    advect: program(ADVECT),
    splat: program(SPLAT),
    obstacle: program(OBSTACLE),
    divergence: program(DIVERGENCE),
    pressure: program(PRESSURE),
    gradient: program(GRADIENT),
    display: program(DISPLAY),
  };
  if (Object.values(progs).some((p) => !p.ok)) return idle('off');

  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
  gl.enableVertexAttribArray(0);
  gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);

  const target = (w: number, h: number): Target => {
    const tex = gl.createTexture()!;
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA16F, w, h, 0, gl.RGBA, gl.HALF_FLOAT, null);
    const fbo = gl.createFramebuffer()!;
    gl.bindFramebuffer(gl.FRAMEBUFFER, fbo);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, tex, 0);
    gl.clearColor(0, 0, 0, 1);
    gl.clear(gl.COLOR_BUFFER_BIT);
    return { tex, fbo, w, h };
  };
  const double = (w: number, h: number): Double => {
    const d = {
      read: target(w, h),
      write: target(w, h),
      swap() {
        [d.read, d.write] = [d.write, d.read];
      },
    };
    return d;
  };

  const W = canvas.clientWidth || 760;
  const H = canvas.clientHeight || 460;
  const aspect = W / H;
  canvas.width = Math.round(W * 0.75);
  canvas.height = Math.round(H * 0.75);
  const simW = 128, simH = Math.round(128 / aspect);
  const dyeW = 320, dyeH = Math.round(320 / aspect);
  const velocity = double(simW, simH);
  const pressure = double(simW, simH);
  const dye = double(dyeW, dyeH);
  const divergence = target(simW, simH);

  const rect = icon.getBoundingClientRect();
  const center: [number, number] = [
    (rect.left + rect.width / 2) / W || 0.5,
    1 - ((rect.top + rect.height / 2) / H || 0.35),
  ];
  const radius = (rect.width / 2 + 6) / H || 0.11;

  const bindTex = (unit: number, tex: WebGLTexture, prog: Program, name: string) => {
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(gl.TEXTURE_2D, tex);
    gl.uniform1i(prog.u(name), unit);
  };
  const draw = (out: Target | null) => {
    if (out) {
      gl.viewport(0, 0, out.w, out.h);
      gl.bindFramebuffer(gl.FRAMEBUFFER, out.fbo);
    } else {
      gl.viewport(0, 0, canvas.width, canvas.height);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    }
    gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
  };

  // One pass of the solver at its own resolution: the program, its textures
  // on units 0, 1, ... in the order given, drawn into out.
  const pass = (p: Program, inputs: [string, WebGLTexture][], out: Target, set?: (p: Program) => void) => {
    p.use();
    gl.uniform2f(p.u('texel'), 1 / simW, 1 / simH);
    set?.(p);
    inputs.forEach(([name, tex], unit) => bindTex(unit, tex, p, name));
    draw(out);
  };

  const splat = (x: number, y: number, vx: number, vy: number, color: [number, number, number], r = 0.0012) => {
    const p = progs.splat;
    p.use();
    gl.uniform2f(p.u('point'), x, y);
    gl.uniform1f(p.u('aspect'), aspect);
    gl.uniform1f(p.u('radius'), r);
    gl.uniform3f(p.u('value'), vx, vy, 0);
    bindTex(0, velocity.read.tex, p, 'target');
    draw(velocity.write);
    velocity.swap();
    gl.uniform3f(p.u('value'), ...color);
    gl.uniform1f(p.u('radius'), r * 1.6);
    bindTex(0, dye.read.tex, p, 'target');
    draw(dye.write);
    dye.swap();
  };

  const obstacle = (d: Double) => {
    const p = progs.obstacle;
    p.use();
    gl.uniform2f(p.u('center'), center[0], center[1]);
    gl.uniform1f(p.u('r'), radius);
    gl.uniform1f(p.u('aspect'), aspect);
    bindTex(0, d.read.tex, p, 'target');
    draw(d.write);
    d.swap();
  };

  // A spurt from the icon's rim, leaving at an angle with a swirl.
  const rimSpurt = (angle: number, strength: number) => {
    const c = PALETTE[Math.floor(Math.random() * PALETTE.length)];
    const rx = center[0] + (Math.cos(angle) * radius * 1.08) / aspect;
    const ry = center[1] + Math.sin(angle) * radius * 1.08;
    const out = 220 * strength;
    const swirl = 120 * strength;
    const vx = Math.cos(angle) * out - Math.sin(angle) * swirl;
    const vy = Math.sin(angle) * out + Math.cos(angle) * swirl;
    const k = 0.35 + 0.65 * strength;
    splat(rx, ry, vx, vy, [c[0] * k, c[1] * k, c[2] * k]);
  };

  let energy = 0.25;
  let fade: { from: number; start: number; ms: number } | null = null;
  let nextSpurt = 0;
  let last = 0;
  let mouse: { x: number; y: number; dx: number; dy: number } | null = null;
  canvas.addEventListener('mousemove', (e) => {
    const x = e.offsetX / W, y = 1 - e.offsetY / H;
    if (mouse) {
      mouse.dx = (x - mouse.x) * 4000;
      mouse.dy = (y - mouse.y) * 4000;
      mouse.x = x;
      mouse.y = y;
    } else {
      mouse = { x, y, dx: 0, dy: 0 };
    }
  });

  const step = (dt: number, now: number) => {
    if (fade) {
      const t = Math.min(1, (now - fade.start) / fade.ms);
      energy = fade.from * (1 - t);
      if (t >= 1) fade = null;
    }
    gl.disable(gl.BLEND);
    if (now >= nextSpurt) {
      rimSpurt(Math.random() * Math.PI * 2, 0.4 + energy);
      nextSpurt = now + 900 - 700 * Math.min(1, energy);
    }
    if (mouse && (mouse.dx || mouse.dy)) {
      splat(mouse.x, mouse.y, mouse.dx, mouse.dy, [0.12, 0.06, 0.2], 0.0008);
      mouse.dx = mouse.dy = 0;
    }
    const advect = (d: Double, dissipation: number) => {
      pass(progs.advect, [['velocity', velocity.read.tex], ['source', d.read.tex]], d.write, (p) => {
        gl.uniform1f(p.u('dt'), dt);
        gl.uniform1f(p.u('dissipation'), dissipation);
      });
      d.swap();
      obstacle(d);
    };

    advect(velocity, 0.2);
    pass(progs.divergence, [['velocity', velocity.read.tex]], divergence);
    for (let i = 0; i < 16; i++) {
      pass(progs.pressure, [['pressure', pressure.read.tex], ['divergence', divergence.tex]], pressure.write);
      pressure.swap();
    }
    pass(progs.gradient, [['pressure', pressure.read.tex], ['velocity', velocity.read.tex]], velocity.write);
    velocity.swap();
    obstacle(velocity);
    advect(dye, 0.55);
  };

  const show = () => {
    const p = progs.display;
    p.use();
    gl.uniform2f(p.u('texel'), 1 / dyeW, 1 / dyeH);
    bindTex(0, dye.read.tex, p, 'dye');
    draw(null);
  };

  const bloomRing = () => {
    for (let i = 0; i < 14; i++) rimSpurt((i / 14) * Math.PI * 2, 1.1);
  };

  if (still) {
    // One still frame: a ring let flow for a moment, then drawn once.
    bloomRing();
    for (let i = 0; i < 40; i++) step(0.016, i * 16);
    show();
    return idle('still');
  }

  const loop = (now: number) => {
    const dt = last ? Math.min(0.033, (now - last) / 1000) : 0.016;
    last = now;
    step(dt, now);
    show();
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);

  return {
    mode: 'fluid',
    setEnergy(e: number) {
      fade = null;
      energy = Math.max(0, Math.min(1, e));
    },
    fadeEnergy(ms: number) {
      fade = { from: energy, start: performance.now(), ms: Math.max(1, ms) };
    },
    bloom: bloomRing,
  };
}
