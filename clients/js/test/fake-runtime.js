// A stand-in for an extension's runtime: connectNative gives ports whose
// traffic the test drives, sendNativeMessage answers through a function the
// test sets. `style` 'chromium' puts faults in runtime.lastError and answers
// sendNativeMessage through a callback; 'firefox' puts them in the port's
// error and answers with a promise, as browser.runtime does.

class Event {
  listeners = [];
  addListener(listener) {
    this.listeners.push(listener);
  }
  fire(...args) {
    for (const listener of this.listeners) listener(...args);
  }
}

export class FakePort {
  onMessage = new Event();
  onDisconnect = new Event();
  posted = []; // bodies as the browser would send them (JSON text)
  disconnected = false;
  error = null;

  constructor(runtime, name) {
    this.runtime = runtime;
    this.name = name;
  }

  postMessage(message) {
    if (this.disconnected) throw new Error('Attempting to use a disconnected port object');
    this.posted.push(JSON.stringify(message));
  }

  disconnect() {
    this.disconnected = true;
  }

  // The host's side.
  answer(answer) {
    this.onMessage.fire(answer);
  }

  /** The browser closes the port, saying `text` ('' for nothing). */
  close(text) {
    this.disconnected = true;
    if (this.runtime.style === 'chromium') {
      this.runtime.lastError = text ? {message: text} : undefined;
      this.onDisconnect.fire(this);
      this.runtime.lastError = undefined;
    } else {
      this.error = text ? {message: text} : null;
      this.onDisconnect.fire(this);
    }
  }
}

export class FakeRuntime {
  ports = [];
  lastError = undefined;
  // What sendNativeMessage does: returns the answer, or throws {message}.
  sendNative = () => ({ok: true, protocol: 2});
  sent = [];

  constructor(style = 'chromium') {
    this.style = style;
  }

  connectNative(name) {
    const port = new FakePort(this, name);
    this.ports.push(port);
    return port;
  }

  sendNativeMessage(name, message, callback) {
    this.sent.push({name, message: JSON.stringify(message)});
    const outcome = new Promise((resolve) => resolve(this.sendNative(name, message)));
    if (this.style === 'firefox') return outcome;
    outcome.then(
      (answer) => callback(answer),
      (error) => {
        this.lastError = error;
        callback(undefined);
        this.lastError = undefined;
      },
    );
    return undefined;
  }

  get port() {
    return this.ports.at(-1);
  }
}

/** Installs a fake runtime where the library looks: `chrome`, or `browser` for Firefox. */
export function install(style = 'chromium') {
  const runtime = new FakeRuntime(style);
  delete globalThis.browser;
  delete globalThis.chrome;
  if (style === 'chromium') globalThis.chrome = {runtime};
  else globalThis.browser = {runtime};
  return runtime;
}
