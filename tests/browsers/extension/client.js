// Drives nudge-client.js (copied beside this file by the test) through the
// real browser and host, and returns what every step gave: the test checks
// the outcomes and prints the browsers' texts behind each error code.

import {NudgeClient, NudgeError} from './nudge-client.js';

// What a promise gave: {value} or the error's code, message, detail and answer.
async function outcome(promise) {
  try {
    return {value: await promise};
  } catch (error) {
    if (!(error instanceof NudgeError)) return {unexpected: String(error && error.stack || error)};
    const result = {code: error.code, message: error.message, detail: error.detail};
    if (error.answer !== undefined) result.answer = error.answer;
    return result;
  }
}

// Many moves at once on one port: the order in which they settle, and how.
async function burst(nudge, count) {
  const settled = [];
  const moves = [];
  for (let i = 0; i < count; i++) {
    // Every other move goes down and is refused: the pointer stays.
    const move = i % 2 ? nudge.move(0, 1) : nudge.move(0, 0);
    moves.push(move.then(() => settled.push([i, 'ok']), (error) => settled.push([i, error.code])));
  }
  await Promise.all(moves);
  return settled;
}

// `control(action)` asks the test to stop or kill the hosts of this browser
// and resolves with how many it found.
export async function clientChecks(config, control) {
  const results = {};
  const nudge = new NudgeClient({host: config.host});
  const states = [];
  nudge.addEventListener('statechange', (event) => states.push(event.detail.state));

  results.ping = await outcome(nudge.ping());
  results.move = await outcome(nudge.move(-3, -2));
  results.still = await outcome(nudge.move(0, 0));
  results.refused = await outcome(nudge.move(1, 1));
  results.tooLarge = await outcome(nudge.request({type: 'ping', pad: 'é'.repeat(40000)}));
  results.afterTooLarge = await outcome(nudge.request({type: 'ping'}));
  results.statesBeforeKill = [...states];

  // Requests pending on a host that is killed: it is stopped first, so that
  // it cannot answer them.
  results.stopped = await control('stop-host');
  const pending = [nudge.ping(), nudge.move(0, 0), nudge.ping()].map(outcome);
  results.killed = await control('kill-host');
  results.pendingOnKill = await Promise.all(pending);
  results.afterKill = await outcome(nudge.ping());
  results.states = [...states];

  const patient = new NudgeClient({host: config.host, timeoutMs: 120000});
  results.burst = await burst(patient, config.burstMoves);
  patient.close();

  const faults = {
    missing: config.missingHost,
    forbidden: config.forbiddenHost,
    invalid: 'not a host name',
    broken: config.brokenHost,
  };
  for (const [name, host] of Object.entries(faults)) {
    results[name] = await outcome(new NudgeClient({host}).ping());
    results[name + 'Probe'] = await outcome(NudgeClient.probe({host}));
  }
  results.probe = await outcome(NudgeClient.probe({host: config.host}));
  nudge.close();
  results.closed = nudge.state;

  // A host that stops answering: the request times out and ends the port,
  // and the next one gets a new host. The timeout is the default: on a busy
  // machine a host may take seconds to start.
  const hasty = new NudgeClient({host: config.host});
  results.beforeTimeout = await outcome(hasty.ping());
  await control('stop-host');
  results.timeout = await outcome(hasty.ping());
  await control('kill-host');
  results.afterTimeout = await outcome(hasty.ping());
  hasty.close();
  return results;
}
