// nudge-client: talks to the nudge native-messaging host from a browser
// extension (a Chromium-family MV3 service worker or page, a Firefox
// background script or page). One ES module, no dependencies.
//
// One port, opened on the first request and kept. The host answers every
// request exactly once and in order, and echoes its id (it leaves the id out
// only for a body it cannot read, which this library never sends): an answer
// is taken only when it carries the id of the oldest request waiting and its
// keys have the protocol's types; anything else ends the port.
// SPDX-License-Identifier: MIT

export const defaultHost = 'nudge.host';
export const defaultTimeoutMs = 5000;
// The host reads bodies of at most this many bytes of UTF-8; one more ends it.
export const maximumMessageBytes = 65536;
// While the host keeps failing, a new port opens at most once per this.
export const reconnectPauseMs = 1000;

const int32Min = -2147483648;
const int32Max = 2147483647;

// What each browser says when a port or sendNativeMessage fails, and the code
// it means. Firefox words "no manifest" and "a manifest for another
// extension" alike, so its text maps to the broader 'host-not-found'.
const browserTexts = [
  ['Specified native messaging host not found.', 'host-not-found'], // Chromium
  ['Invalid native messaging host name specified.', 'host-not-found'], // Chromium
  ['No such native application', 'host-not-found'], // Firefox
  ['Access to the specified native messaging host is forbidden.', 'forbidden'], // Chromium
  ['Access to the native messaging host was disabled by the system administrator.', 'forbidden'], // Chromium
  ['Access to native messaging requires nativeMessaging permission.', 'no-permission'], // Chromium
  ['Native host has exited.', 'host-exited'], // Chromium
  ['Error when communicating with the native messaging host.', 'host-exited'], // Chromium
  ['Failed to start native messaging host.', 'host-exited'], // Chromium
];

/** The code a browser's text stands for; `otherwise` for a text of no known fault. */
export function codeOfBrowserText(text, otherwise = 'host-exited') {
  for (const [known, code] of browserTexts) {
    if (text.startsWith(known)) return code;
  }
  return otherwise;
}

const explanations = {
  'host-not-found': 'the nudge host is not registered for this browser',
  'forbidden': 'the nudge host is registered, but not for this extension',
  'host-exited': 'the nudge host ended',
  'timeout': 'the nudge host did not answer in time',
  'closed': 'the client was closed',
  'no-permission': 'this extension lacks the "nativeMessaging" permission',
  'protocol': 'the nudge host answered outside the protocol',
};

export class NudgeError extends Error {
  /**
   * @param {string} code one of 'refused', 'too-large', 'host-not-found', 'forbidden', 'host-exited',
   *   'timeout', 'closed', 'no-permission', 'protocol'
   * @param {string} message
   * @param {{detail?: string, cause?: unknown, answer?: object}} [extra]
   */
  constructor(code, message, extra = {}) {
    super(message, 'cause' in extra ? {cause: extra.cause} : undefined);
    this.name = 'NudgeError';
    this.code = code;
    // The browser's own text, when it gave one.
    this.detail = extra.detail ?? '';
    if (extra.answer !== undefined) this.answer = extra.answer;
  }
}

/** A fault of the browser's side, with its text kept in `detail` (and what it threw in `cause`). */
function browserFault(text, code = codeOfBrowserText(text), thrown = undefined) {
  const message = text ? explanations[code] + ': ' + text : explanations[code];
  return new NudgeError(code, message, thrown === undefined ? {detail: text} : {detail: text, cause: thrown});
}

function runtimeOf() {
  // Firefox has `browser` (promises) and `chrome`; Chromium has `chrome`.
  const namespace = globalThis.browser?.runtime ? globalThis.browser : globalThis.chrome;
  const runtime = namespace?.runtime;
  if (typeof runtime?.connectNative !== 'function') {
    throw new NudgeError('no-permission', explanations['no-permission']);
  }
  return {runtime, promises: namespace === globalThis.browser};
}

function utf8Bytes(text) {
  return new TextEncoder().encode(text).length;
}

function checkOffset(name, value) {
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw new TypeError(`${name} must be an integer, not ${String(value)}`);
  }
  if (value < int32Min || value > int32Max) {
    throw new RangeError(`${name} must be from ${int32Min} to ${int32Max}, not ${value}`);
  }
}

/**
 * The body for `message` with the client's `id`, as the browser will send
 * it, or the fault that keeps it from being sent. The host reads the keys
 * id, type, dx and dy in any ASCII letter case, and answers without an id a
 * body where one of them holds a kind of value it does not take: such a
 * message is refused here, and `id` is the body's only id.
 */
function bodyOf(message, id) {
  const text = message === null || typeof message !== 'object' ? undefined : JSON.stringify(message);
  const fields = text === undefined ? undefined : JSON.parse(text);
  if (fields === null || typeof fields !== 'object' || Array.isArray(fields)) {
    throw new TypeError('a request is a JSON object');
  }
  const kept = [];
  for (const [key, value] of Object.entries(fields)) {
    const name = key.replace(/[A-Z]/g, (letter) => letter.toLowerCase());
    if (name === 'id') continue;
    if (value !== null && name === 'type' && typeof value !== 'string') {
      throw new TypeError(`${key} must be a string, not ${JSON.stringify(value)}`);
    }
    if (value !== null && (name === 'dx' || name === 'dy')) checkOffset(key, value);
    kept.push([key, value]);
  }
  kept.push(['id', id]);
  const body = Object.fromEntries(kept);
  const bytes = utf8Bytes(JSON.stringify(body));
  if (bytes > maximumMessageBytes) {
    const why = `the request is ${bytes} bytes of JSON, more than the host's ${maximumMessageBytes}`;
    throw new NudgeError('too-large', why);
  }
  return body;
}

const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
const isOffset = (value) => Number.isInteger(value) && value >= int32Min && value <= int32Max;

// The keys an answer may carry, and what each must be when present.
const answerKeys = [
  ['error', (value) => typeof value === 'string', 'a string'],
  ['sent', isCount, 'a count'],
  ['dx', isOffset, 'an integer of 32 bits'],
  ['dy', isOffset, 'an integer of 32 bits'],
  ['protocol', isCount, 'a count'],
];

/**
 * Why `answer` is no answer of the protocol to request `id`, or '' when it is
 * one: an object with that id and a boolean `ok`, whose known keys have their
 * types and which, when ok, holds every key of `required`.
 */
function fault(answer, id, required) {
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer)) return 'not an object';
  if (answer.id !== id) return `expected the answer to ${id}`;
  if (typeof answer.ok !== 'boolean') return '"ok" is not true or false';
  for (const [key, valid, what] of answerKeys) {
    if (answer[key] !== undefined && !valid(answer[key])) return `"${key}" is not ${what}`;
  }
  const missing = answer.ok ? required.find((key) => answer[key] === undefined) : undefined;
  return missing === undefined ? '' : `no "${missing}"`;
}

function protocolFault(why, answer) {
  return new NudgeError('protocol', `${explanations.protocol}: ${why}, got ${JSON.stringify(answer)}`);
}

/** The answer when the host says ok; otherwise its refusal. */
function settle(answer) {
  if (!answer.ok) {
    throw new NudgeError('refused', answer.error ?? 'refused', {answer});
  }
  return answer;
}

function protocolOf(answer) {
  return {protocol: answer.protocol};
}

function moveOf(answer) {
  return {sent: answer.sent ?? 0, dx: answer.dx ?? 0, dy: answer.dy ?? 0};
}

// setTimeout waits at most this long; a longer delay fires at once.
const maximumTimeoutMs = 2147483647;

function checkedTimeout(timeoutMs) {
  if (!Number.isInteger(timeoutMs) || timeoutMs < 1 || timeoutMs > maximumTimeoutMs)
    throw new RangeError(`timeoutMs must be an integer from 1 to ${maximumTimeoutMs}, not ${String(timeoutMs)}`);
  return timeoutMs;
}

export class NudgeClient extends EventTarget {
  #host;
  #timeoutMs;
  #port = null;
  #pending = []; // sent on #port, oldest first: {id, resolve, reject, timer}
  #waiting = []; // not sent yet: the reconnect pause is running
  #pause = null; // the timer that ends the pause
  #lastConnectMs = -Infinity;
  #failed = false; // the last port ended by a fault
  #nextId = 1;
  #state = 'idle';

  /** @param {{host?: string, timeoutMs?: number}} [options] */
  constructor({host = defaultHost, timeoutMs = defaultTimeoutMs} = {}) {
    super();
    this.#host = host;
    this.#timeoutMs = checkedTimeout(timeoutMs);
  }

  /**
   * 'idle' (no port), 'connecting' (a port is open, the host has not answered
   * on it yet), 'connected' (the host has answered on the open port) or
   * 'disconnected' (the last port ended by a fault).
   */
  get state() {
    return this.#state;
  }

  ping() {
    return this.#request({type: 'ping'}, ['protocol']).then(protocolOf);
  }

  move(dx, dy) {
    try {
      checkOffset('dx', dx);
      checkOffset('dy', dy);
    } catch (error) {
      return Promise.reject(error);
    }
    return this.#request({type: 'move', dx, dy}, []).then(moveOf);
  }

  /** Sends any message; resolves with the host's answer when it says ok. */
  request(message) {
    return this.#request(message, []);
  }

  // `required`: the keys an ok answer to this message must hold.
  #request(message, required) {
    return new Promise((resolve, reject) => {
      const id = String(this.#nextId++);
      const body = bodyOf(message, id);
      const entry = {id, body, required, resolve, reject, timer: null};
      entry.timer = setTimeout(() => this.#timedOut(entry), this.#timeoutMs);
      if (this.#port) {
        this.#post(entry);
      } else {
        this.#waiting.push(entry);
        if (!this.#pause) this.#connectWhenDue();
      }
    }).then(settle);
  }

  /** Ends the port; every request not answered yet rejects with 'closed'. */
  close() {
    clearTimeout(this.#pause);
    this.#pause = null;
    this.#port?.disconnect();
    this.#port = null;
    const unanswered = [...this.#pending, ...this.#waiting];
    this.#pending = [];
    this.#waiting = [];
    this.#failAll(new NudgeError('closed', explanations.closed), unanswered);
    this.#failed = false;
    this.#setState('idle', null);
  }

  /** One ping through sendNativeMessage, which starts a host for it alone. */
  static probe({host = defaultHost, timeoutMs = defaultTimeoutMs} = {}) {
    checkedTimeout(timeoutMs);
    return new Promise((resolve, reject) => {
      const {runtime, promises} = runtimeOf();
      const request = {id: '1', type: 'ping'};
      const timer = setTimeout(() => reject(new NudgeError('timeout', explanations.timeout)), timeoutMs);
      const done = (answer) => {
        clearTimeout(timer);
        const why = fault(answer, request.id, ['protocol']);
        if (why) reject(protocolFault(why, answer));
        else resolve(answer);
      };
      const failed = (error) => {
        clearTimeout(timer);
        reject(browserFault(error?.message ?? ''));
      };
      try {
        if (promises) {
          runtime.sendNativeMessage(host, request).then(done, failed);
        } else {
          runtime.sendNativeMessage(host, request, (answer) => {
            const error = runtime.lastError;
            if (error) failed(error);
            else done(answer);
          });
        }
      } catch (error) {
        // A name the browser refuses outright: no host can have it.
        clearTimeout(timer);
        const text = String(error?.message ?? error);
        reject(browserFault(text, codeOfBrowserText(text, 'host-not-found'), error));
      }
    }).then(settle).then(protocolOf);
  }

  #connectWhenDue() {
    const due = this.#failed ? this.#lastConnectMs + reconnectPauseMs - Date.now() : 0;
    if (due > 0) {
      this.#pause = setTimeout(() => {
        this.#pause = null;
        this.#connect();
      }, due);
    } else {
      this.#connect();
    }
  }

  #connect() {
    const waiting = this.#waiting;
    this.#waiting = [];
    if (waiting.length === 0) return;
    let port;
    this.#lastConnectMs = Date.now();
    try {
      const {runtime} = runtimeOf();
      port = runtime.connectNative(this.#host);
      port.onMessage.addListener((answer) => this.#answered(port, answer));
      port.onDisconnect.addListener((closed) => {
        // Chromium says why in runtime.lastError, Firefox in the port's error
        // (nothing when the host ended by itself).
        const text = runtime.lastError?.message ?? closed?.error?.message ?? '';
        if (port === this.#port) this.#ended(browserFault(text));
      });
    } catch (error) {
      // No runtime, or a name the browser refuses outright: no host can have it.
      this.#failed = true;
      const text = String(error?.message ?? error);
      const fault =
        error instanceof NudgeError ? error : browserFault(text, codeOfBrowserText(text, 'host-not-found'), error);
      this.#failAll(fault, waiting);
      this.#setState('disconnected', fault);
      return;
    }
    this.#port = port;
    // A browser opens a port even when no host is registered, and ends it
    // moments later: only the host's answer shows that it is there.
    this.#setState('connecting', null);
    for (const entry of waiting) this.#post(entry);
  }

  #post(entry) {
    try {
      this.#port.postMessage(entry.body);
    } catch (error) {
      // The port died and the browser has not said so yet.
      this.#failAll(browserFault(String(error?.message ?? error), 'host-exited', error), [entry]);
      return;
    }
    this.#pending.push(entry);
  }

  #answered(port, answer) {
    if (port !== this.#port) return;
    const entry = this.#pending[0];
    const why = entry ? fault(answer, entry.id, entry.required) : 'expected no answer';
    if (why) {
      this.#endPort(protocolFault(why, answer));
      return;
    }
    this.#pending.shift();
    clearTimeout(entry.timer);
    this.#setState('connected', null);
    entry.resolve(answer);
  }

  #timedOut(entry) {
    const index = this.#waiting.indexOf(entry);
    const fault = new NudgeError('timeout', `${explanations.timeout} (${this.#timeoutMs} ms)`);
    if (index >= 0) {
      // Still in the reconnect pause: nothing was sent, only this one fails.
      this.#waiting.splice(index, 1);
      entry.reject(fault);
    } else {
      // A late answer would be matched to the wrong request: end the port.
      this.#endPort(fault);
    }
  }

  // Ends the port on the library's side: its pending requests fail with `fault`.
  #endPort(fault) {
    this.#port.disconnect();
    this.#ended(fault);
  }

  #ended(fault) {
    this.#port = null;
    this.#failed = true;
    const pending = this.#pending;
    this.#pending = [];
    this.#failAll(fault, pending);
    this.#setState('disconnected', fault);
  }

  #failAll(fault, entries) {
    for (const entry of entries) {
      clearTimeout(entry.timer);
      entry.reject(fault);
    }
  }

  #setState(state, error) {
    if (state === this.#state) return;
    this.#state = state;
    this.dispatchEvent(new CustomEvent('statechange', {detail: {state, error}}));
  }
}
