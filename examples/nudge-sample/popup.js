// The popup: ← ↑ → buttons that nudge the pointer through nudge-client.js
// (a copy of clients/js/nudge-client.js), which keeps one port to the host
// while the popup is open. When the host cannot be reached, it says what to
// do about it.

import {NudgeClient} from './nudge-client.js';

const step = 24; // counts; the host refuses more than 24 sideways or 6 up

const statusLine = document.getElementById('status');
const log = document.getElementById('log');
const help = document.getElementById('help');

const nudge = new NudgeClient();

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

// The registration command for this very extension in this browser.
function registerCommand() {
  const runtime = (globalThis.browser ?? globalThis.chrome).runtime;
  const firefox = runtime.getURL('').startsWith('moz-extension:');
  return `nudge-register install ${firefox ? '--firefox-extension' : '--chrome-extension'} ${runtime.id}`;
}

// What the user can do about each way the host can fail to answer.
const advice = {
  'host-not-found': 'The nudge host is not installed for this browser, or it is installed for you alone and the ' +
    'browser\'s policy allows only hosts installed for every user (then install nudge\'s system-wide package; ' +
    '"nudge-register check" tells which). Run the nudge installer, or, in the folder that holds nudge-host and ' +
    'nudge-register:',
  'forbidden': 'The nudge host is installed, but not for this extension, or the browser\'s policy blocks it (then ' +
    'ask the administrator; "nudge-register check" tells which). Register it for this extension too:',
  'host-exited': 'The nudge host ended. "nudge-register check" says whether it is installed soundly; reinstall with:',
  'timeout': 'The nudge host did not answer. "nudge-register check" says whether it works; reinstall with:',
  'no-permission': 'This extension lacks the "nativeMessaging" permission in its manifest.',
};

function explain(error) {
  const text = advice[error.code];
  if (!text) return false;
  document.getElementById('advice').textContent = text;
  document.getElementById('command').textContent = error.code === 'no-permission' ? '' : registerCommand();
  help.hidden = false;
  return true;
}

async function connect() {
  help.hidden = true;
  setStatus('connecting…', false);
  try {
    const {protocol} = await nudge.ping();
    setStatus('connected, protocol ' + protocol, false);
  } catch (error) {
    setStatus('not connected: ' + error.message, true);
    explain(error);
  }
}

async function move(dx, dy) {
  try {
    const moved = await nudge.move(dx, dy);
    show('moved ' + moved.dx + ', ' + moved.dy, false);
  } catch (error) {
    // 'refused': the host's own text, for example when a move leaves its envelope.
    show('move ' + dx + ', ' + dy + ': ' + error.message, true);
    if (explain(error)) setStatus('not connected', true);
  }
}

nudge.addEventListener('statechange', (event) => {
  const {state, error} = event.detail;
  if (state === 'disconnected') show('disconnected: ' + error.message, true);
});

document.getElementById('left').addEventListener('click', () => move(-step, 0));
document.getElementById('right').addEventListener('click', () => move(step, 0));
document.getElementById('up').addEventListener('click', () => move(0, -6));
document.getElementById('retry').addEventListener('click', connect);

connect();
