// The page side of the web-view framework: the only road from page scripts to
// the back end. Commands and page events go out as one message each on the
// pages' WebSocket once it is open (one POST each before that, or without
// it), events come in over one Server-Sent Events stream per page, and the
// server fans page events out to every other window. The per-run secret travels as the
// cookie the server set when the page was loaded, so every same-origin request
// here carries it without the page ever seeing it.

export type EventHandler<T = unknown> = (event: { event: string; payload: T }) => void;
export type Unlisten = () => void;

interface InvokeReply {
  ok: boolean;
  value?: unknown;
  error?: string;
}

// Which window this page runs in: the desktop shell adds ?window=<label>;
// a plain browser tab falls back to the page it loaded.
function detectLabel(): string {
  try {
    const fromQuery = new URLSearchParams(location.search).get('window');
    if (fromQuery) return fromQuery;
    return /quick\.html$/i.test(location.pathname) ? 'quick' : 'main';
  } catch {
    return 'main';
  }
}

let label = detectLabel();

export function windowLabel(): string {
  return label;
}

// Test seam: a page test replaces the transport of invoke with its own
// stub (answering from the command table's reply shapes).
export type InvokeTransport = (cmd: string, args: Record<string, unknown>, window: string) => Promise<unknown>;

async function httpInvoke(cmd: string, args: Record<string, unknown>, window: string): Promise<unknown> {
  let res: Response;
  try {
    res = await fetch('/__ipc/invoke', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args, window }),
    });
  } catch (e) {
    throw `ipc: ${(e as Error)?.message ?? 'network error'}`;
  }
  if (res.status === 401 || res.status === 403) throw `ipc: refused (${res.status})`;
  let reply: InvokeReply;
  try {
    reply = (await res.json()) as InvokeReply;
  } catch {
    throw `ipc: bad reply (${res.status})`;
  }
  if (reply.ok) return reply.value ?? null;
  throw typeof reply.error === 'string' ? reply.error : String(reply.error);
}

// ---- the socket ----
// A fetch costs the browser milliseconds (each is a new request through its
// network process); a frame on an open WebSocket a fraction of that. Calls
// ride the socket once it is open and HTTP until then. The server checks the
// socket's handshake like any request (the secret comes in the cookie).

interface SocketWaiter {
  resolve: (v: unknown) => void;
  reject: (e: unknown) => void;
}

let sock: WebSocket | null = null;
let sockState: 'idle' | 'connecting' | 'open' | 'off' = 'idle';
let sockNextId = 1;
const sockWaiting = new Map<number, SocketWaiter>();

function connectSocket(): void {
  if (sockState !== 'idle') return;
  if (typeof WebSocket === 'undefined' || typeof location === 'undefined' || !/^https?:$/.test(location.protocol)) {
    sockState = 'off';
    return;
  }
  sockState = 'connecting';
  // A socket that never opens is not tried again: the pages keep to HTTP.
  const giveUp = () => {
    if (sockState === 'connecting') sockState = 'off';
  };
  fetch('/__ipc/socket', { credentials: 'same-origin' })
    .then((r) => (r.ok ? r.json() : null))
    .then((info: { port?: number } | null) => {
      if (!info?.port) return giveUp();
      const ws = new WebSocket(`ws://${location.hostname}:${info.port}/__ipc/ws`);
      ws.onopen = () => {
        sock = ws;
        sockState = 'open';
      };
      ws.onmessage = (ev: MessageEvent) => {
        let reply: InvokeReply & { id?: number };
        try {
          reply = JSON.parse(ev.data as string);
        } catch {
          return;
        }
        const w = typeof reply.id === 'number' ? sockWaiting.get(reply.id) : undefined;
        if (!w) return;
        sockWaiting.delete(reply.id!);
        if (reply.ok) w.resolve(reply.value ?? null);
        else w.reject(typeof reply.error === 'string' ? reply.error : String(reply.error));
      };
      ws.onclose = () => {
        if (sock !== ws) return giveUp();
        sock = null;
        // An opened socket that closed may come back (the next call retries);
        // what was in flight may or may not have run, so it is not resent.
        sockState = 'idle';
        for (const w of sockWaiting.values()) w.reject('ipc: connection lost');
        sockWaiting.clear();
      };
    })
    .catch(giveUp);
}

function socketSend(ws: WebSocket, message: Record<string, unknown>): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const id = sockNextId++;
    sockWaiting.set(id, { resolve, reject });
    try {
      ws.send(JSON.stringify({ id, ...message }));
    } catch (e) {
      sockWaiting.delete(id);
      reject(`ipc: ${(e as Error)?.message ?? 'network error'}`);
    }
  });
}

function defaultInvoke(cmd: string, args: Record<string, unknown>, window: string): Promise<unknown> {
  if (sock && sockState === 'open') return socketSend(sock, { cmd, args, window });
  connectSocket();
  return httpInvoke(cmd, args, window);
}

let transport: InvokeTransport = defaultInvoke;

export function setInvokeTransport(t: InvokeTransport | null): void {
  transport = t ?? defaultInvoke;
}

// Resolves with the command's reply, rejects with its error text (a string).
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return transport(cmd, args ?? {}, label) as Promise<T>;
}

// ---- events ----

const handlers = new Map<string, Set<EventHandler>>();
let source: EventSource | null = null;
const wired = new Set<string>();

function ensureSource(): EventSource | null {
  if (source) return source;
  if (typeof EventSource === 'undefined') return null;
  try {
    source = new EventSource(`/__ipc/events?window=${encodeURIComponent(label)}`, { withCredentials: true });
  } catch {
    source = null;
  }
  return source;
}

function wire(name: string): void {
  if (wired.has(name)) return;
  const es = ensureSource();
  if (!es) return;
  wired.add(name);
  es.addEventListener(name, (ev: Event) => {
    const data = (ev as MessageEvent).data;
    let payload: unknown = null;
    if (typeof data === 'string' && data.length) {
      try {
        payload = JSON.parse(data);
      } catch {
        payload = data;
      }
    }
    deliver(name, payload);
  });
}

// Hands an event to this page's listeners. Exposed for tests and for the
// local echo of events that both a page and its own listeners care about.
export function deliver(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h({ event: name, payload });
    } catch (e) {
      console.error(`listener of ${name} failed`, e);
    }
  }
}

// Resolves once this page's event stream is connected (at once where there
// is none): a question sent to the other window before that could be
// answered before this page can hear it.
export function eventsOpen(): Promise<void> {
  const es = ensureSource();
  if (!es || es.readyState === 1) return Promise.resolve();
  return new Promise((resolve) => {
    es.addEventListener('open', () => resolve(), { once: true });
    es.addEventListener('error', () => resolve(), { once: true });
  });
}

export function listen<T = unknown>(name: string, handler: EventHandler<T>): Unlisten {
  let set = handlers.get(name);
  if (!set) handlers.set(name, (set = new Set()));
  set.add(handler as EventHandler);
  wire(name);
  return () => {
    set!.delete(handler as EventHandler);
  };
}

export function once<T = unknown>(name: string, handler: EventHandler<T>): Unlisten {
  const off = listen<T>(name, (e) => {
    off();
    handler(e);
  });
  return off;
}

// Page events reach every window but this one.
export async function emit(name: string, payload: unknown = null): Promise<void> {
  if (transport === defaultInvoke && sock && sockState === 'open') {
    await socketSend(sock, { event: name, payload, window: label });
    return;
  }
  const res = await fetch('/__ipc/emit', {
    method: 'POST',
    credentials: 'same-origin',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ event: name, payload, window: label }),
  });
  if (!res.ok) throw `ipc: emit refused (${res.status})`;
}

// ---- windows ----

export interface LogicalSize { width: number; height: number }
export interface Position { x: number; y: number }

// Window calls are served by the shell as the reserved command "__window";
// where no shell answers (a plain browser tab) each call falls back to what
// the page itself can tell or do.
async function windowCall<T>(target: string, op: string, extra: Record<string, unknown>, fallback: () => T): Promise<T> {
  try {
    return (await invoke<T>('__window', { op, label: target, ...extra })) ?? fallback();
  } catch {
    return fallback();
  }
}

function browserVisible(): boolean {
  return typeof document === 'undefined' || document.visibilityState !== 'hidden';
}

export interface AppWindow {
  label: string;
  show(): Promise<void>;
  hide(): Promise<void>;
  focus(): Promise<void>;
  minimize(): Promise<void>;
  close(): Promise<void>;
  toggleMaximize(): Promise<void>;
  startDragging(): Promise<void>;
  isVisible(): Promise<boolean>;
  isMinimized(): Promise<boolean>;
  innerSize(): Promise<LogicalSize>;
  outerPosition(): Promise<Position>;
  setSize(size: LogicalSize): Promise<void>;
  setMinSize(size: LogicalSize): Promise<void>;
  setPosition(p: Position): Promise<void>;
}

function makeWindow(target: string): AppWindow {
  const self = target === label;
  const noop = () => undefined;
  return {
    label: target,
    show: () => windowCall(target, 'show', {}, noop),
    hide: () => windowCall(target, 'hide', {}, noop),
    focus: () => windowCall(target, 'focus', {}, () => { if (self) window.focus(); }),
    minimize: () => windowCall(target, 'minimize', {}, noop),
    close: () => windowCall(target, 'close', {}, noop),
    toggleMaximize: () => windowCall(target, 'toggle_maximize', {}, noop),
    startDragging: () => windowCall(target, 'start_dragging', {}, noop),
    isVisible: () => windowCall(target, 'is_visible', {}, () => (self ? browserVisible() : false)),
    isMinimized: () => windowCall(target, 'is_minimized', {}, () => false),
    innerSize: () =>
      windowCall(target, 'inner_size', {}, () => ({ width: window.innerWidth, height: window.innerHeight })),
    outerPosition: () => windowCall(target, 'outer_position', {}, () => ({ x: window.screenX, y: window.screenY })),
    setSize: (s) => windowCall(target, 'set_size', { ...s }, noop),
    setMinSize: (s) => windowCall(target, 'set_min_size', { ...s }, noop),
    setPosition: (p) => windowCall(target, 'set_position', { ...p }, noop),
  };
}

export function currentWindow(): AppWindow {
  return makeWindow(label);
}

export function windowByLabel(target: string): AppWindow {
  return makeWindow(target);
}

export interface Monitor { size: LogicalSize; position: Position; scaleFactor: number }

export function currentMonitor(): Promise<Monitor> {
  return windowCall(label, 'monitor', {}, () => ({
    size: { width: screen.availWidth, height: screen.availHeight },
    position: { x: 0, y: 0 },
    scaleFactor: window.devicePixelRatio || 1,
  }));
}

export interface DialogFilter { name: string; extensions: string[] }
export interface PathAsk { directory: boolean; filters: DialogFilter[]; defaultPath: string; home: string }

// Without a native chooser (no display) the program hands the choice back
// and the page asks for the path itself; the window's page sets who asks.
let pathAsker: ((ask: PathAsk) => Promise<string | null>) | null = null;
export function setPathAsker(f: (ask: PathAsk) => Promise<string | null>): void {
  pathAsker = f;
}

async function choose(directory: boolean, filters: DialogFilter[], defaultPath: string): Promise<string | null> {
  try {
    const p = await invoke<unknown>('__dialog', { op: 'open', directory, filters, defaultPath });
    if (p && typeof p === 'object' && !Array.isArray(p) && (p as { ask?: unknown }).ask === 'page') {
      const home = String((p as { home?: unknown }).home ?? '/');
      return pathAsker ? await pathAsker({ directory, filters, defaultPath, home }) : null;
    }
    const one = Array.isArray(p) ? p[0] : p;
    return typeof one === 'string' && one ? one : null;
  } catch {
    return null;
  }
}

// The shell's folder picker; null when the user cancels or no shell answers.
export function openFolderDialog(defaultPath = ''): Promise<string | null> {
  return choose(true, [], defaultPath);
}

// The shell's file picker for one file; null when the user cancels.
export function openFileDialog(filters: DialogFilter[], defaultPath = ''): Promise<string | null> {
  return choose(false, filters, defaultPath);
}

// ---- files ----

// A local file as an address the asset protocol serves.
export function convertFileSrc(path: string): string {
  return `/__asset/${encodeURIComponent(path)}`;
}

export function appVersion(): string {
  return __APP_VERSION__;
}

// For tests and the browser harness.
export function resetForTests(newLabel?: string): void {
  handlers.clear();
  wired.clear();
  source?.close();
  source = null;
  if (newLabel) label = newLabel;
  transport = defaultInvoke;
  sock?.close();
  sock = null;
  sockState = 'idle';
  sockWaiting.clear();
}

const cv = {
  invoke, listen, once, emit, deliver, convertFileSrc, currentWindow, windowByLabel, currentMonitor,
  windowLabel, appVersion, openFolderDialog,
};
declare global {
  interface Window { cv: typeof cv }
  const __APP_VERSION__: string;
}
if (typeof window !== 'undefined') window.cv = cv;

export default cv;
