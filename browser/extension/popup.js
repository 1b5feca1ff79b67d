// The toolbar popup: what Tarvolo recognised on this tab, with Download
// (Tarvolo's new-download dialog), Quick download (queued with the dialog's
// defaults) and Download all. Opened in a tab of its own, it lists the tab
// named by "?tab=<id>" or by "?page=<address>".
'use strict';

const api = typeof browser !== 'undefined' ? browser : chrome;
let tab = null;

function sizeText(item) {
  if (item.live) return 'live';
  if (!(item.size > 0)) return 'size unknown';
  const mb = item.size / 1048576;
  const text = mb >= 1024 ? `${(mb / 1024).toFixed(2)} GB` : `${mb.toFixed(2)} MB`;
  return item.approx ? `about ${text}` : text;
}

// A stream's length as "4:05" or "1:02:03"; empty when live or not known.
function lengthText(item) {
  const total = Math.round(Number(item.duration) || 0);
  if (item.live || !(total > 0)) return '';
  const two = (n) => String(n).padStart(2, '0');
  const h = Math.floor(total / 3600), m = Math.floor(total / 60) % 60, s = total % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

const FRAME = 'data:image/jpeg;base64,';
const SOUND = ['MP3', 'M4A', 'AAC', 'OGG', 'OGA', 'OPUS', 'WAV', 'FLAC', 'WMA', 'WEBA', 'AC3', 'MKA'];

// The frame Tarvolo took of the video, or a plain sign of its type.
function picture(item) {
  const box = element('div', 'thumb');
  box.setAttribute('aria-hidden', 'true');
  if (typeof item.frame === 'string' && item.frame.startsWith(FRAME)) {
    const img = element('img', 'frame');
    img.alt = '';
    img.src = item.frame;
    box.append(img);
  } else {
    const sound = SOUND.includes(String(item.format).toUpperCase());
    box.classList.add(sound ? 'sound' : 'video');
    box.textContent = sound ? '\u266a' : '\u25b6';
  }
  return box;
}

function say(text) {
  document.getElementById('said').textContent = text;
}

async function ask(message) {
  try {
    return await api.runtime.sendMessage(message);
  } catch (e) {
    return undefined;
  }
}

function render(state) {
  const away = document.getElementById('away');
  away.replaceChildren();
  if (state.hostMissing) {
    away.textContent = 'Tarvolo is not installed for this browser: install the tarvolo package, then restart the browser.';
  } else if (!state.linkUp) {
    away.append('Tarvolo is not running. ');
    const start = element('button', 'main', 'Start Tarvolo');
    start.type = 'button';
    start.addEventListener('click', async () => {
      start.disabled = true;
      say((await ask({ type: 'start' })) ? 'Starting Tarvolo…' : 'The browser cannot reach Tarvolo.');
    });
    away.append(start);
  }
  away.hidden = !state.hostMissing && state.linkUp;
  const reachable = !away.hidden ? false : true;

  const list = document.getElementById('items');
  list.replaceChildren();
  for (const item of state.items) {
    const li = element('li');
    li.dataset.url = item.url;
    li.append(picture(item));
    const text = element('div', 'about');
    li.append(text);
    const name = element('div', 'name', item.name || item.url);
    if (item.mark) name.append(element('span', `mark ${item.mark}`, item.mark === 'saved' ? 'Saved' : 'Queued'));
    text.append(name);
    const facts = [item.format, sizeText(item), lengthText(item)];
    // Each quality by its first word ("1280x720", "audio only"); the rest
    // is in Tarvolo's dialog.
    if (item.stream && item.qualities && item.qualities.length)
      facts.push(item.qualities.map((q) => String(q).split(',')[0]).join(', '));
    text.append(element('div', 'facts', facts.filter(Boolean).join(' · ')));
    if (item.note) text.append(element('div', 'note', item.note));
    const actions = element('div', 'actions');
    for (const [type, label, main] of [['download', 'Download', true], ['quick', 'Quick download', false]]) {
      const button = element('button', main ? 'main' : '', label);
      button.type = 'button';
      button.dataset.action = type;
      button.disabled = !reachable || !item.canDownload;
      button.addEventListener('click', async () => {
        const sent = await ask({ type, url: item.url, stream: item.stream, page: tab && tab.url });
        say(sent ? (type === 'quick' ? 'Queued in Tarvolo.' : 'Tarvolo opens its dialog.') : 'Tarvolo did not get it.');
      });
      actions.append(button);
    }
    text.append(actions);
    list.append(li);
  }
  document.getElementById('empty').hidden = state.items.length > 0 || !reachable;
  const all = document.getElementById('all');
  all.hidden = state.items.filter((i) => i.canDownload && !i.mark).length < 2;
  all.disabled = !reachable;
}

async function whichTab() {
  const params = new URLSearchParams(location.search);
  if (params.has('tab')) return { id: Number(params.get('tab')), url: '' };
  const tabs = await api.tabs.query(params.has('page') ? {} : { active: true, currentWindow: true });
  const page = params.get('page');
  return (page ? tabs.find((t) => t.url === page) : tabs[0]) || null;
}

async function refresh() {
  const state = await ask({ type: 'state', tab: tab ? tab.id : -1 });
  if (state) render(state);
}

document.getElementById('all').addEventListener('click', async () => {
  const n = await ask({ type: 'quick-all', tab: tab ? tab.id : -1, page: tab && tab.url });
  say(n ? `Queued ${n} in Tarvolo.` : 'Tarvolo did not get them.');
});

(async () => {
  tab = await whichTab();
  await refresh();
  // Marks and new finds come while the popup is open.
  setInterval(refresh, 1000);
})();
