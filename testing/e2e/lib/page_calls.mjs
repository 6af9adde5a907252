// In the page before its scripts (an init script: `(${watchCalls})();`):
// the commands the page sends to the program, over HTTP or its socket.
// `window.cvCalls` lists each as it is sent ({cmd, args}, in order);
// `window.cvOpenCalls()` names those with no answer yet. An answer counts in
// the task after it came, once the page has handled it (and sent what it
// sends next).
export function watchCalls() {
  window.cvCalls = [];
  const open = new Map();
  window.cvOpenCalls = () => [...open.values()];
  let next = 0;
  const sent = (text) => {
    let m = null;
    try {
      m = JSON.parse(text);
    } catch {
      /* not a command */
    }
    if (typeof m?.cmd !== 'string') return null;
    window.cvCalls.push({ cmd: m.cmd, args: m.args });
    const key = next++;
    open.set(key, m.cmd);
    return { id: m.id, done: () => setTimeout(() => open.delete(key), 0) };
  };

  const fetchFirst = window.fetch;
  window.fetch = function (input, init) {
    const reply = fetchFirst.apply(this, arguments);
    const call = String(input).includes('/__ipc/invoke') && typeof init?.body === 'string' ? sent(init.body) : null;
    if (!call) return reply;
    return reply.then((res) => {
      const json = res.json.bind(res);
      res.json = () => json().finally(call.done);
      return res;
    }, (e) => {
      call.done();
      throw e;
    });
  };

  const send = WebSocket.prototype.send;
  const sockets = new WeakMap();
  WebSocket.prototype.send = function (data) {
    let waiting = sockets.get(this);
    if (!waiting) {
      waiting = new Map();
      sockets.set(this, waiting);
      const settle = (id) => {
        waiting.get(id)?.();
        waiting.delete(id);
      };
      this.addEventListener('message', (ev) => {
        try {
          settle(JSON.parse(ev.data).id);
        } catch {
          /* not a reply */
        }
      });
      this.addEventListener('close', () => [...waiting.keys()].forEach(settle));
    }
    const call = typeof data === 'string' ? sent(data) : null;
    if (call && typeof call.id === 'number') waiting.set(call.id, call.done);
    return send.call(this, data);
  };
}
