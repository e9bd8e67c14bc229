// One native-messaging port to the nudge host, kept while the popup is open.
// The host answers every request exactly once and in order, so answers are
// matched to requests by order: an answer to a body the host could not read
// as a request carries no id.

const hostName = 'nudge.host';
const step = 24; // counts; the host refuses more than 24 sideways or 6 up
const reconnectDelaysMs = [500, 1000, 2000, 5000];

const statusLine = document.getElementById('status');
const log = document.getElementById('log');

let port = null;
let pending = []; // requests sent on the current port, oldest first
let nextId = 1;
let failures = 0;

function show(text, isError) {
  const item = document.createElement('li');
  item.textContent = text;
  if (isError) item.className = 'error';
  log.prepend(item);
  while (log.children.length > 20) log.lastChild.remove();
}

function setStatus(text, down) {
  statusLine.textContent = text;
  statusLine.className = down ? 'down' : '';
}

function send(request) {
  if (!port) {
    show('not connected: ' + request.type + ' dropped', true);
    return;
  }
  request.id = String(nextId++);
  pending.push(request);
  port.postMessage(request);
}

function onAnswer(answer) {
  const request = pending.shift();
  if (!request) {
    show('unexpected answer: ' + JSON.stringify(answer), true);
    return;
  }
  if (!answer.ok) {
    show(request.type + ' ' + request.id + ': ' + answer.error, true);
    return;
  }
  failures = 0;
  if (request.type === 'ping') {
    setStatus('connected, protocol ' + answer.protocol, false);
  } else {
    show('moved ' + request.dx + ', ' + request.dy, false);
  }
}

function connect() {
  try {
    port = chrome.runtime.connectNative(hostName);
  } catch (e) {
    // An invalid host name throws instead of disconnecting.
    port = null;
    setStatus('cannot connect: ' + e.message, true);
    return;
  }
  pending = [];
  port.onMessage.addListener(onAnswer);
  port.onDisconnect.addListener((closed) => {
    // Chromium reports why in runtime.lastError, Firefox in the port's error.
    const reason = (chrome.runtime.lastError && chrome.runtime.lastError.message) ||
                   (closed.error && closed.error.message) || 'the host exited';
    port = null;
    for (const request of pending) show(request.type + ' ' + request.id + ': no answer', true);
    pending = [];
    const delay = reconnectDelaysMs[Math.min(failures, reconnectDelaysMs.length - 1)];
    failures++;
    setStatus('disconnected: ' + reason + '; reconnecting in ' + delay / 1000 + ' s', true);
    show('disconnected: ' + reason, true);
    setTimeout(connect, delay);
  });
  setStatus('connecting…', false);
  send({type: 'ping'});
}

document.getElementById('left').addEventListener('click', () => send({type: 'move', dx: -step, dy: 0}));
document.getElementById('right').addEventListener('click', () => send({type: 'move', dx: step, dy: 0}));
document.getElementById('up').addEventListener('click', () => send({type: 'move', dx: 0, dy: -6}));

connect();
