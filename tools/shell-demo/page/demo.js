// The demo page: a button that calls a command, a list of the events this window received, and a
// scripted run (index.html?scenario=1) that reports what the page observed back to the native side.
const bridge = window.__vqBridge;
const reply = document.getElementById('reply');
const events = document.getElementById('events');

document.getElementById('call-button').addEventListener('click', async () => {
  try {
    const answer = await bridge.invoke('echo', { text: 'pong' });
    reply.textContent = `reply: ${answer.text}`;
  } catch (e) {
    reply.textContent = `failed: ${e}`;
  }
});

const received = [];
bridge.listen('ping', (e) => {
  received.push(e.payload);
  const li = document.createElement('li');
  li.textContent = JSON.stringify(e.payload);
  events.appendChild(li);
  if (e.payload && e.payload.to === 'main') scenarioEvents();
});
bridge.listen('second-instance', (e) => {
  const li = document.createElement('li');
  li.textContent = `second instance: ${JSON.stringify(e.payload)}`;
  events.appendChild(li);
});

const params = new URLSearchParams(location.search);
const label = params.get('label') || 'main';
let refusedCommand = null;
let echo = null;

async function scenarioStart() {
  echo = await bridge.invoke('echo', { text: 'hi' });
  try {
    await bridge.invoke('forbidden_command', {});
    refusedCommand = 'allowed';
  } catch (e) {
    refusedCommand = String(e);
  }
  const missing = await fetch('/missing.txt');
  const page = await fetch('/index.html');
  await bridge.invoke('ready', {
    label,
    missingStatus: missing.status,
    policy: page.headers.get('content-security-policy'),
    mediaType: page.headers.get('content-type'),
  });
}

async function scenarioEvents() {
  window.vqMarker = 42;
  await bridge.invoke('events_seen', { received, echo, refusedCommand });
  // Refused by the shell: the page must stay where it is, with its state.
  location.href = 'http://127.0.0.1:59999/elsewhere';
}

bridge.listen('check', async () => {
  await bridge.invoke('still_here', { href: location.href, marker: window.vqMarker ?? null });
});

if (params.get('scenario') === '1' && label === 'main') scenarioStart();

// A page loaded ahead of its window (index.html?kept=1): once up it says so with a token that only
// this load of the page holds, which it also answers "check" with.
if (params.get('kept') === '1') {
  window.vqMarker = Math.floor(Math.random() * 1e9);
  bridge.invoke('kept_loaded', { token: window.vqMarker });
}
