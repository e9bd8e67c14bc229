// The client against a fake runtime (test/fake-runtime.js), with node's mock
// timers for timeouts and the reconnect pause.

import assert from 'node:assert/strict';
import {afterEach, beforeEach, describe, mock, test} from 'node:test';
import {NudgeClient, NudgeError, maximumMessageBytes} from '../nudge-client.js';
import {install} from './fake-runtime.js';

beforeEach(() => mock.timers.enable({apis: ['setTimeout', 'Date']}));
afterEach(() => mock.timers.reset());

// Lets promise callbacks run.
const settled = () => new Promise((resolve) => setImmediate(resolve));

async function rejection(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail('expected a rejection');
}

async function rejectsWith(promise, code) {
  const error = await rejection(promise);
  assert.ok(error instanceof NudgeError, String(error));
  assert.equal(error.code, code, error.message);
  return error;
}

const ids = (port) => port.posted.map((body) => JSON.parse(body).id);

describe('a port', () => {
  test('opens on the first request, stays open and matches answers by order', async () => {
    const runtime = install();
    const nudge = new NudgeClient();
    assert.equal(nudge.state, 'idle');
    const ping = nudge.ping();
    const move = nudge.move(-3, -2);
    const still = nudge.move(0, 0);
    const any = nudge.request({type: 'ping', note: 'n'});
    assert.equal(runtime.ports.length, 1);
    assert.equal(runtime.port.name, 'nudge.host');
    assert.equal(nudge.state, 'connecting');
    assert.deepEqual(runtime.port.posted, [
      '{"type":"ping","id":"1"}',
      '{"type":"move","dx":-3,"dy":-2,"id":"2"}',
      '{"type":"move","dx":0,"dy":0,"id":"3"}',
      '{"type":"ping","note":"n","id":"4"}',
    ]);
    runtime.port.answer({id: '1', ok: true, protocol: 2});
    assert.equal(nudge.state, 'connected');
    runtime.port.answer({id: '2', ok: true, sent: 1, dx: -3, dy: -2});
    runtime.port.answer({id: '3', ok: true});
    runtime.port.answer({id: '4', ok: true, protocol: 2, later: 'x'});
    assert.deepEqual(await ping, {protocol: 2});
    assert.deepEqual(await move, {sent: 1, dx: -3, dy: -2});
    assert.deepEqual(await still, {sent: 0, dx: 0, dy: 0});
    assert.deepEqual(await any, {id: '4', ok: true, protocol: 2, later: 'x'});
    const next = nudge.ping();
    assert.equal(runtime.ports.length, 1);
    runtime.port.answer({id: '5', ok: true, protocol: 2});
    assert.deepEqual(await next, {protocol: 2});
  });

  test('a refusal rejects with the host\'s text and whole answer, and the port stays', async () => {
    const runtime = install();
    const nudge = new NudgeClient({host: 'other.host'});
    const move = nudge.move(1, 1);
    const answer = {id: '1', ok: false, error: 'downward vertical movement is blocked', dx: 1, dy: 1};
    runtime.port.answer(answer);
    const error = await rejectsWith(move, 'refused');
    assert.equal(error.message, 'downward vertical movement is blocked');
    assert.deepEqual(error.answer, answer);
    assert.equal(runtime.port.name, 'other.host');
    assert.equal(runtime.port.disconnected, false);
  });

  test('an answer with another request\'s id ends the port and fails every pending request', async () => {
    const runtime = install();
    const nudge = new NudgeClient();
    const first = nudge.ping();
    const second = nudge.ping();
    runtime.port.answer({id: '2', ok: true, protocol: 2});
    await rejectsWith(first, 'protocol');
    await rejectsWith(second, 'protocol');
    assert.equal(runtime.port.disconnected, true);
    assert.equal(nudge.state, 'disconnected');
  });

  // Answers to ping 1 and move 2 (waiting in that order) that are not theirs.
  const strangers = [
    ['no id', {ok: true, protocol: 2}],
    ['an id of no request', {id: '9', ok: true, protocol: 2}],
    ['the id as a number', {id: 1, ok: true, protocol: 2}],
    ['not an object', 'pong'],
    ['an array', [{id: '1', ok: true, protocol: 2}]],
    ['null', null],
    ['no ok', {id: '1', protocol: 2}],
    ['ok as a string', {id: '1', ok: 'true', protocol: 2}],
    ['an ok ping without protocol', {id: '1', ok: true}],
    ['protocol as a string', {id: '1', ok: true, protocol: '2'}],
    ['protocol as a fraction', {id: '1', ok: true, protocol: 2.5}],
    ['error as an object', {id: '1', ok: false, error: {}}],
  ];
  for (const [what, answer] of strangers) {
    test(`an answer with ${what} ends the port and fails every pending request`, async () => {
      const runtime = install();
      const nudge = new NudgeClient();
      const ping = nudge.ping();
      const move = nudge.move(1, 0);
      runtime.port.answer(answer);
      const error = await rejectsWith(ping, 'protocol');
      assert.ok(error.message.endsWith('got ' + JSON.stringify(answer)), error.message);
      assert.equal(await rejection(move), error);
      assert.equal(runtime.port.disconnected, true);
      assert.equal(nudge.state, 'disconnected');
    });
  }

  test('a move\'s answer whose sent, dx or dy are not integers ends the port', async () => {
    const wrongs = [{sent: {}, dx: 'x'}, {dx: 'x'}, {dy: -0.5}, {sent: -1}, {dx: 2147483648}, {sent: true}];
    for (const wrong of wrongs) {
      const runtime = install();
      const nudge = new NudgeClient();
      const move = nudge.move(1, 0);
      runtime.port.answer({id: '1', ok: true, ...wrong});
      await rejectsWith(move, 'protocol');
      assert.equal(runtime.port.disconnected, true, JSON.stringify(wrong));
    }
  });

  test('an extra answer is never taken for the next request\'s, nor for none', async () => {
    const runtime = install();
    const nudge = new NudgeClient();
    const first = nudge.move(24, -6);
    runtime.port.answer({id: '1', ok: true, sent: 1, dx: 24, dy: -6});
    await first;
    const second = nudge.move(1, 0);
    runtime.port.answer({ok: true, sent: 1, dx: 24, dy: -6});
    await rejectsWith(second, 'protocol');
    mock.timers.tick(1000);
    const again = nudge.ping();
    runtime.port.answer({id: '3', ok: true, protocol: 2});
    await again;
    runtime.port.answer({id: '3', ok: true, protocol: 2});
    assert.equal(runtime.port.disconnected, true);
  });

  test('close() ends the port and fails what is pending; the next request connects again', async () => {
    const runtime = install();
    const nudge = new NudgeClient();
    const states = [];
    nudge.addEventListener('statechange', (event) => states.push(event.detail.state));
    const ping = nudge.ping();
    nudge.close();
    await rejectsWith(ping, 'closed');
    assert.equal(runtime.port.disconnected, true);
    assert.equal(nudge.state, 'idle');
    const again = nudge.ping(); // no pause after a close
    assert.equal(runtime.ports.length, 2);
    runtime.port.answer({id: '2', ok: true, protocol: 2});
    await again;
    assert.deepEqual(states, ['connecting', 'idle', 'connecting', 'connected']);
  });

  test('a port that ends before the host answers was never connected', async () => {
    // What a browser does when no host of the name is registered.
    const runtime = install();
    const nudge = new NudgeClient();
    const states = [];
    nudge.addEventListener('statechange', (event) => states.push(event.detail.state));
    const ping = nudge.ping();
    runtime.port.close('Specified native messaging host not found.');
    await rejectsWith(ping, 'host-not-found');
    assert.deepEqual(states, ['connecting', 'disconnected']);
  });
});

describe('the size of a request', () => {
  // A ping whose JSON, with the id "1" the client gives it, is `bytes` bytes of UTF-8.
  function pingOfBytes(bytes) {
    const bare = Buffer.byteLength(JSON.stringify({type: 'ping', pad: '', id: '1'}));
    return {type: 'ping', pad: 'é'.repeat((bytes - bare) >> 1) + 'x'.repeat((bytes - bare) & 1)};
  }

  test('counts UTF-8 bytes: 40,000 × é is too large, nothing is sent, and the port stays', async () => {
    const runtime = install();
    const nudge = new NudgeClient();
    const first = nudge.ping();
    const error = await rejectsWith(nudge.request({type: 'ping', pad: 'é'.repeat(40000)}), 'too-large');
    assert.match(error.message, /80033 bytes/);
    assert.equal(runtime.port.posted.length, 1);
    const after = nudge.ping();
    runtime.port.answer({id: '1', ok: true, protocol: 2});
    runtime.port.answer({id: '3', ok: true, protocol: 2});
    await first;
    await after;
    assert.equal(runtime.ports.length, 1);
  });

  test('sends exactly 65,536 bytes and refuses one more', async () => {
    const runtime = install();
    const nudge = new NudgeClient();
    const largest = nudge.request(pingOfBytes(maximumMessageBytes));
    assert.equal(Buffer.byteLength(runtime.port.posted[0]), maximumMessageBytes);
    runtime.port.answer({id: '1', ok: true, protocol: 2});
    await largest;
    const fresh = new NudgeClient();
    await rejectsWith(fresh.request(pingOfBytes(maximumMessageBytes + 1)), 'too-large');
    assert.equal(runtime.ports.length, 1);
  });
});

test('move takes integers of 32 bits only and sends nothing otherwise', async () => {
  const runtime = install();
  const nudge = new NudgeClient();
  const cases = [
    [1.5, 0, TypeError], [0, '1', TypeError], [NaN, 0, TypeError], [0, undefined, TypeError],
    [1n, 0, TypeError], [2147483648, 0, RangeError], [0, -2147483649, RangeError], [Infinity, 0, TypeError],
  ];
  for (const [dx, dy, kind] of cases) {
    await assert.rejects(nudge.move(dx, dy), kind, `move(${dx}, ${dy})`);
  }
  assert.equal(runtime.ports.length, 0);
  // The envelope is the host's: the extremes are sent as they are.
  nudge.move(-2147483648, 2147483647);
  assert.deepEqual(runtime.port.posted, ['{"type":"move","dx":-2147483648,"dy":2147483647,"id":"1"}']);
  await assert.rejects(nudge.request('ping'), TypeError);
});

test('request sends its own id only, last, and refuses what the host would answer without an id', async () => {
  const runtime = install();
  const nudge = new NudgeClient();
  nudge.request({id: 'x', type: 'ping', ID: 'y', Id: null, dX: null});
  assert.deepEqual(runtime.port.posted, ['{"type":"ping","dX":null,"id":"1"}']);
  const cases = [
    [{type: 5}, TypeError], [{TYPE: 'ping', tYpe: ['ping']}, TypeError], [{type: 'move', dx: 2.5, dy: 0}, TypeError],
    [{type: 'move', dx: '1', dy: 0}, TypeError], [{type: 'move', dx: 0, DY: 1e10}, RangeError],
    [{toJSON: () => 'ping'}, TypeError],
  ];
  for (const [message, kind] of cases) {
    await assert.rejects(nudge.request(message), kind, JSON.stringify(message));
  }
  assert.equal(runtime.port.posted.length, 1);
});

test('a timeout that is not a positive integer within setTimeout\'s range is refused at once', () => {
  for (const timeoutMs of [0, -1, 1.5, NaN, Infinity, 2147483648, '5000', null]) {
    assert.throws(() => new NudgeClient({timeoutMs}), RangeError, String(timeoutMs));
    assert.throws(() => NudgeClient.probe({timeoutMs}), RangeError, String(timeoutMs));
  }
  assert.doesNotThrow(() => new NudgeClient({timeoutMs: 2147483647}));
});

test('the sample carries the client as it is', async () => {
  const {readFile} = await import('node:fs/promises');
  const here = new URL('..', import.meta.url);
  assert.equal(
    await readFile(new URL('../../examples/nudge-sample/nudge-client.js', here), 'utf8'),
    await readFile(new URL('nudge-client.js', here), 'utf8'));
});

describe('a timeout', () => {
  test('ends the port and fails every request pending on it', async () => {
    const runtime = install();
    const nudge = new NudgeClient({timeoutMs: 200});
    const first = nudge.ping();
    mock.timers.tick(100);
    const second = nudge.ping();
    mock.timers.tick(100);
    await rejectsWith(first, 'timeout');
    await rejectsWith(second, 'timeout');
    assert.equal(runtime.port.disconnected, true);
    assert.equal(nudge.state, 'disconnected');
    // A late answer on the old port is not taken for a new request's.
    mock.timers.tick(1000);
    const third = nudge.ping();
    runtime.ports[0].answer({id: '1', ok: true, protocol: 2});
    runtime.port.answer({id: '3', ok: true, protocol: 2});
    assert.deepEqual(await third, {protocol: 2});
  });
});

describe('reconnecting', () => {
  test('opens at most one port a second while the host keeps failing', async () => {
    const runtime = install();
    const nudge = new NudgeClient();
    const first = nudge.ping();
    runtime.port.close('Specified native messaging host not found.');
    await rejectsWith(first, 'host-not-found');
    mock.timers.tick(300);
    const second = nudge.ping();
    const third = nudge.ping();
    assert.equal(runtime.ports.length, 1, 'a request in the pause waits');
    mock.timers.tick(699);
    assert.equal(runtime.ports.length, 1);
    mock.timers.tick(1);
    assert.equal(runtime.ports.length, 2);
    assert.deepEqual(ids(runtime.port), ['2', '3']);
    runtime.port.answer({id: '2', ok: true, protocol: 2});
    runtime.port.answer({id: '3', ok: true, protocol: 2});
    await second;
    await third;
  });

  test('a request whose time runs out in the pause fails alone, with nothing sent', async () => {
    const runtime = install();
    const nudge = new NudgeClient({timeoutMs: 800});
    const first = nudge.ping();
    runtime.port.close('Native host has exited.');
    await rejectsWith(first, 'host-exited');
    const short = nudge.ping();
    mock.timers.tick(700);
    const late = nudge.ping();
    mock.timers.tick(100);
    await rejectsWith(short, 'timeout');
    assert.equal(runtime.ports.length, 1);
    mock.timers.tick(200);
    assert.equal(runtime.ports.length, 2);
    assert.deepEqual(ids(runtime.port), ['3']);
    runtime.port.answer({id: '3', ok: true, protocol: 2});
    await late;
  });

  test('a port that lived longer than the pause is replaced at once', async () => {
    const runtime = install();
    const nudge = new NudgeClient();
    const first = nudge.ping();
    runtime.port.answer({id: '1', ok: true, protocol: 2});
    await first;
    mock.timers.tick(3000);
    runtime.port.close('');
    const next = nudge.ping();
    assert.equal(runtime.ports.length, 2);
    runtime.port.answer({id: '2', ok: true, protocol: 2});
    await next;
  });
});

describe('each browser\'s texts', () => {
  const cases = [
    ['chromium', 'Specified native messaging host not found.', 'host-not-found'],
    ['chromium', 'Access to the specified native messaging host is forbidden.', 'forbidden'],
    ['chromium', 'Native host has exited.', 'host-exited'],
    ['chromium', 'Error when communicating with the native messaging host.', 'host-exited'],
    ['chromium', 'Failed to start native messaging host.', 'host-exited'],
    ['chromium', '', 'host-exited'],
    ['firefox', 'No such native application nudge.host', 'host-not-found'],
    ['firefox', '', 'host-exited'],
    ['firefox', 'An unexpected error occurred', 'host-exited'],
  ];
  for (const [style, text, code] of cases) {
    test(`${style}: "${text}" is ${code}`, async () => {
      const runtime = install(style);
      const nudge = new NudgeClient();
      let change = null;
      nudge.addEventListener('statechange', (event) => (change = event.detail));
      const ping = nudge.ping();
      const move = nudge.move(1, -1);
      runtime.port.close(text);
      const error = await rejectsWith(ping, code);
      assert.equal(error.detail, text);
      if (text) assert.ok(error.message.endsWith(text));
      assert.equal(await rejection(move), error);
      assert.deepEqual(change, {state: 'disconnected', error});
    });

    test(`${style}: probe, "${text}" is ${code}`, async () => {
      const runtime = install(style);
      runtime.sendNative = () => {
        throw {message: text || 'An unexpected error occurred'};
      };
      await rejectsWith(NudgeClient.probe(), code);
    });
  }

  test('a name the browser refuses outright', async () => {
    const runtime = install();
    const thrown = new Error('Invalid native messaging host name specified.');
    runtime.connectNative = () => {
      throw thrown;
    };
    const nudge = new NudgeClient({host: 'Not A Name'});
    const error = await rejectsWith(nudge.ping(), 'host-not-found');
    assert.equal(error.cause, thrown);
    assert.equal(error.detail, thrown.message);
    assert.equal(nudge.state, 'disconnected');
  });

  test('without the nativeMessaging permission the runtime has no connectNative', async () => {
    install();
    globalThis.chrome.runtime.connectNative = undefined;
    await rejectsWith(new NudgeClient().ping(), 'no-permission');
    await rejectsWith(NudgeClient.probe(), 'no-permission');
    delete globalThis.chrome;
    await rejectsWith(new NudgeClient().ping(), 'no-permission');
  });
});

describe('probe', () => {
  for (const style of ['chromium', 'firefox']) {
    test(`${style}: one ping through sendNativeMessage`, async () => {
      const runtime = install(style);
      runtime.sendNative = () => ({id: '1', ok: true, protocol: 2});
      assert.deepEqual(await NudgeClient.probe({host: 'other.host'}), {protocol: 2});
      assert.deepEqual(runtime.sent, [{name: 'other.host', message: '{"id":"1","type":"ping"}'}]);
      assert.equal(runtime.ports.length, 0);
    });
  }

  test('a refusal, a wrong id and no answer in time', async () => {
    const runtime = install();
    runtime.sendNative = () => ({id: '1', ok: false, error: 'unsupported message type'});
    assert.equal((await rejectsWith(NudgeClient.probe(), 'refused')).message, 'unsupported message type');
    for (const answer of [{id: '7', ok: true, protocol: 2}, {ok: true, protocol: 2}, {id: '1', ok: true, protocol: 'x'}]) {
      runtime.sendNative = () => answer;
      await rejectsWith(NudgeClient.probe(), 'protocol');
    }
    runtime.sendNative = () => new Promise(() => {});
    const slow = NudgeClient.probe({timeoutMs: 100});
    await settled();
    mock.timers.tick(100);
    await rejectsWith(slow, 'timeout');
  });
});
