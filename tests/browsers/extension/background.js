// Plays the test's table of requests through the nudge host and reports
// every answer to the test's listener on 127.0.0.1. The table, the host's
// name and the listener's port come from config.json, which the test writes
// beside this file. Answers are reported as JSON.stringify gives them: the
// browser hands the extension parsed values, not the host's bytes. Then
// nudge-client.js goes through its paces (client.js).

import {clientChecks} from './client.js';

let config = null;

function report(kind, data) {
  return fetch('http://127.0.0.1:' + config.port + '/' + kind, {
    method: 'POST',
    headers: {'Content-Type': 'text/plain'},
    body: JSON.stringify(data),
  });
}

// Asks the test to act on this browser's hosts; resolves with how many it found.
async function control(action) {
  const response = await fetch('http://127.0.0.1:' + config.port + '/' + action, {method: 'POST', body: '{}'});
  return (await response.json()).count;
}

function errorText(closedPort) {
  const lastError = chrome.runtime.lastError;
  if (lastError) return lastError.message;
  if (closedPort && closedPort.error) return closedPort.error.message;
  return '';
}

// Posts every message at once on one port and collects what comes back
// until `expected` answers arrived or the port closed. `closed` tells
// whether the port closed before that, `error` what the browser said then.
function throughPort(messages, expected) {
  return new Promise((resolve) => {
    const answers = [];
    const port = chrome.runtime.connectNative(config.host);
    let done = false;
    const finish = (closed, error) => {
      if (done) return;
      done = true;
      resolve({answers, closed, error});
    };
    port.onMessage.addListener((message) => {
      answers.push(JSON.stringify(message));
      if (answers.length === expected) {
        port.disconnect();
        finish(false, '');
      }
    });
    port.onDisconnect.addListener((closed) => finish(true, errorText(closed)));
    for (const message of messages) port.postMessage(message);
  });
}

function sendOne(message) {
  return new Promise((resolve) => {
    // A message the browser refuses to send throws instead.
    chrome.runtime.sendNativeMessage(config.host, message, (answer) => {
      const error = errorText(null);
      resolve(error ? {error} : {answer: JSON.stringify(answer)});
    });
  });
}

// A request whose body, after JSON.stringify, is exactly `bytes` bytes of
// UTF-8: padding of two-byte letters, so it holds fewer UTF-16 units.
function bodyOfBytes(bytes) {
  const message = {id: 'big', type: 'ping', pad: ''};
  const bare = new TextEncoder().encode(JSON.stringify(message)).length;
  const space = bytes - bare;
  message.pad = 'é'.repeat(Math.floor(space / 2)) + 'x'.repeat(space % 2);
  return message;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function timeRoundTrips() {
  const portRounds = config.portRounds;
  const port = chrome.runtime.connectNative(config.host);
  const portTimes = [];
  const portStarted = performance.now();
  await new Promise((resolve, reject) => {
    let started = 0;
    const next = () => {
      started = performance.now();
      port.postMessage({type: 'ping'});
    };
    port.onMessage.addListener(() => {
      portTimes.push(performance.now() - started);
      if (portTimes.length === portRounds) resolve();
      else next();
    });
    port.onDisconnect.addListener((closed) => reject(new Error('port closed: ' + errorText(closed))));
    next();
  });
  const portTotal = performance.now() - portStarted;
  port.disconnect();
  const sendTimes = [];
  for (let i = 0; i < config.sendRounds; i++) {
    const started = performance.now();
    const result = await sendOne({type: 'ping'});
    if (result.error) throw new Error('sendNativeMessage: ' + result.error);
    sendTimes.push(performance.now() - started);
  }
  return {
    // Browsers coarsen performance.now() (Firefox to whole milliseconds in
    // places): the mean over all rounds is the finer figure.
    portRounds, portMedianMs: median(portTimes), portMeanMs: portTotal / portRounds,
    portLeastMs: Math.min(...portTimes),
    sendRounds: config.sendRounds, sendMedianMs: median(sendTimes), sendLeastMs: Math.min(...sendTimes),
  };
}

async function run() {
  config = await (await fetch(chrome.runtime.getURL('config.json'))).json();
  // One ping and nothing else: the policy test asks only whether the browser
  // starts the host at all.
  if (config.pingOnly) {
    await report('probe', await throughPort([{id: 'probe', type: 'ping'}], 1));
    await report('done', {});
    return;
  }
  try {
    await report('hello', {userAgent: navigator.userAgent});
    const requests = config.requests;
    await report('port', await throughPort(requests, requests.length));
    const sent = [];
    for (const request of requests) sent.push(await sendOne(request));
    await report('send', sent);
    const limit = config.maximumBodyBytes;
    await report('largest', await throughPort([bodyOfBytes(limit)], 1));
    await report('oversized', await throughPort([bodyOfBytes(limit + 1), {type: 'ping'}], 2));
    await report('oversized-send', await sendOne(bodyOfBytes(limit + 1)));
    await report('client', await clientChecks(config, control));
    await report('timing', await timeRoundTrips());
  } catch (e) {
    await report('failure', String(e && e.stack || e));
  }
  await report('done', {});
}

run();
