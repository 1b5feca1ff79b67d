// Tarvolo media finder: hands every request head and every redirect head the
// browser sees to Tarvolo's native host, and shows what Tarvolo recognised on
// each tab: a count on the toolbar button, a list in its popup, "Download with
// Tarvolo" on links, videos, music and pages, and, when the user turns it on
// in Tarvolo's Options, the browser's own downloads handed to Tarvolo. It
// never blocks, changes or delays a request, and it sends nothing anywhere but
// to the host on this computer.
'use strict';

const api = typeof browser !== 'undefined' ? browser : chrome;
const HOST = 'com.tarvolo.native_host';
const FILTER = { urls: ['<all_urls>'] };
const VERSION = 1;
// Past this wait for Tarvolo's answer, the browser keeps its download.
const TAKE_OVER_WAIT_MS = 2000;
// How many requested addresses are remembered for the tabs' lists.
const MAX_SEEN = 5000;
const MAX_MEDIA = 400;

let port = null;
let retryDelay = 1000;
// What the extension knows of Tarvolo: whether the host is installed, whether
// Tarvolo itself answers, its take-over settings and the media it recognised.
const state = { hostMissing: false, linkUp: false, takeOver: false, types: [] };
const media = new Map(); // url -> item, as Tarvolo described it
const seen = new Map();  // url -> Set of tab ids that requested it
const pending = new Map(); // take-over id -> { downloadId, timer }
let nextTakeOver = 1;
// Whether Shift is held on a page, and when it was let go: a download asked
// for with Shift held often starts only after the key is released.
let shift = { down: false, at: 0, releasedAt: 0 };
const SHIFT_GRACE_MS = 5000;

function connect() {
  let heard = false;
  try {
    port = api.runtime.connectNative(HOST);
  } catch (e) {
    port = null;
    state.hostMissing = true;
    scheduleReconnect();
    return;
  }
  port.onMessage.addListener((message) => {
    heard = true;
    state.hostMissing = false;
    fromTarvolo(message);
  });
  port.onDisconnect.addListener(() => {
    // A host that never spoke is not installed (or not allowed to run).
    if (!heard) state.hostMissing = true;
    state.linkUp = false;
    port = null;
    scheduleReconnect();
  });
  retryDelay = 1000;
}

function scheduleReconnect() {
  // The program may not be installed or running yet: try again, less often.
  setTimeout(connect, retryDelay);
  retryDelay = Math.min(retryDelay * 2, 60000);
}

function send(message) {
  if (!port) return false;
  try {
    port.postMessage(message);
    return true;
  } catch (e) {
    port = null;
    return false;
  }
}

function headers(list) {
  return (list || []).map((h) => ({ name: h.name, value: h.value !== undefined ? h.value : '' }));
}

function isHttp(url) {
  return typeof url === 'string' && (url.startsWith('http://') || url.startsWith('https://'));
}

// ---- What Tarvolo says ----

function fromTarvolo(message) {
  if (!message || typeof message !== 'object' || typeof message.v !== 'number') return;
  switch (message.type) {
    case 'link':
      state.linkUp = !!message.up;
      break;
    case 'settings':
      state.takeOver = !!message.takeOver;
      state.types = String(message.types || '').toLowerCase().split(';').map((t) => t.trim())
        .filter((t) => t.length >= 2 && t.startsWith('.'));
      break;
    case 'media':
      if (!isHttp(message.url)) return;
      media.delete(message.url); // newest last
      media.set(message.url, message);
      while (media.size > MAX_MEDIA) media.delete(media.keys().next().value);
      badgeTabsOf(message.url);
      break;
    case 'gone':
      media.delete(message.url);
      badgeTabsOf(message.url);
      break;
    case 'take-over':
      tookOver(message);
      break;
    default:
      break; // a newer Tarvolo's message: not for this extension
  }
}

// ---- The tabs' lists and the badge ----

function noteSeen(url, tabId) {
  if (tabId === undefined || tabId < 0) return;
  let tabs = seen.get(url);
  if (!tabs) {
    tabs = new Set();
    seen.set(url, tabs);
    while (seen.size > MAX_SEEN) seen.delete(seen.keys().next().value);
  }
  if (tabs.has(tabId)) return;
  tabs.add(tabId);
  if (media.has(url)) badge(tabId);
}

// A tab that loads a new page starts an empty list.
function forgetTab(tabId) {
  for (const tabs of seen.values()) tabs.delete(tabId);
  badge(tabId);
}

function itemsOf(tabId) {
  const items = [];
  for (const item of media.values()) {
    const tabs = seen.get(item.url);
    if (tabs && tabs.has(tabId)) items.push(item);
  }
  return items;
}

function badge(tabId) {
  const count = itemsOf(tabId).length;
  try {
    api.action.setBadgeText({ tabId, text: count > 0 ? String(count) : '' }).catch(() => {});
    api.action.setBadgeBackgroundColor({ tabId, color: '#2f80d0' }).catch(() => {});
  } catch (e) {
    // the tab is gone
  }
}

function badgeTabsOf(url) {
  const tabs = seen.get(url);
  if (tabs) for (const tabId of tabs) badge(tabId);
}

if (api.tabs && api.tabs.onRemoved) api.tabs.onRemoved.addListener((tabId) => forgetTab(tabId));

// ---- Heads for detection ----

const sendOptions = ['requestHeaders'];
const receiveOptions = ['responseHeaders'];
// Chromium hides Cookie, Referer and a few more without "extraHeaders".
if (api.webRequest.OnSendHeadersOptions && api.webRequest.OnSendHeadersOptions.EXTRA_HEADERS) {
  sendOptions.push('extraHeaders');
  receiveOptions.push('extraHeaders');
}

// Listeners are registered at the top level, synchronously, so that a
// service worker woken by an event finds them.
api.webRequest.onSendHeaders.addListener((details) => {
  if (!isHttp(details.url)) return;
  if (details.type === 'main_frame') forgetTab(details.tabId);
  noteSeen(details.url, details.tabId);
  send({ type: 'request', method: details.method, url: details.url, headers: headers(details.requestHeaders) });
}, FILTER, sendOptions);

// Playlists and manifests whose URL does not say what they are.
const STREAM_TYPES = ['application/vnd.apple.mpegurl', 'application/x-mpegurl', 'audio/mpegurl',
                      'audio/x-mpegurl', 'application/dash+xml'];

api.webRequest.onHeadersReceived.addListener((details) => {
  if (!isHttp(details.url)) return;
  const all = headers(details.responseHeaders);
  if (details.statusCode === 200 || details.statusCode === 206) {
    const type = all.find((h) => h.name.toLowerCase() === 'content-type');
    const value = type ? type.value.split(';')[0].trim().toLowerCase() : '';
    if (STREAM_TYPES.includes(value)) send({ type: 'stream', url: details.url, contentType: value });
    // Audio and video answers tell the host that media passes (it may start
    // Tarvolo for them); they are not reported as heads.
    else if (value.startsWith('video/') || value.startsWith('audio/'))
      send({ type: 'media', url: details.url, contentType: value });
    return;
  }
  if (details.statusCode < 300 || details.statusCode > 399) return;
  const location = all.find((h) => h.name.toLowerCase() === 'location');
  if (!location) return;
  try {
    noteSeen(new URL(location.value, details.url).href, details.tabId);
  } catch (e) {
    // a Location that is no address: the head still goes to Tarvolo
  }
  send({ type: 'redirect', statusLine: details.statusLine || `HTTP/1.1 ${details.statusCode}`,
         url: details.url, location: location.value, headers: all });
}, FILTER, receiveOptions);

// ---- Asking Tarvolo ----

// The cookies the browser holds for an address, as a Cookie field.
async function cookieFor(url) {
  try {
    const cookies = await api.cookies.getAll({ url });
    return cookies.map((c) => `${c.name}=${c.value}`).join('; ');
  } catch (e) {
    return '';
  }
}

async function ask(type, url, page, stream) {
  if (!isHttp(url)) return false;
  return send({ v: VERSION, type, url, stream: !!stream, referer: isHttp(page) ? page : '',
                cookie: await cookieFor(url), userAgent: navigator.userAgent });
}

// "Download with Tarvolo": the link, the video or music, or the page itself,
// through Tarvolo's usual probe and dialog, without its site, type and size
// rules.
async function onMenuClicked(info, tab) {
  const url = info.linkUrl || info.srcUrl || info.pageUrl;
  const page = info.pageUrl || (tab && tab.url) || '';
  return ask('download', url, page, false);
}

function makeMenu() {
  const menus = api.contextMenus || api.menus;
  if (!menus) return;
  menus.removeAll(() => {
    menus.create({ id: 'tarvolo-download', title: 'Download with Tarvolo',
                   contexts: ['link', 'video', 'audio', 'page'] }, () => void api.runtime.lastError);
  });
  menus.onClicked.addListener((info, tab) => { onMenuClicked(info, tab); });
}
makeMenu();

// ---- The browser's downloads, taken over ----

function fileName(item) {
  const path = item.filename || '';
  const base = path.split(/[\\/]/).pop();
  if (base) return base;
  try {
    return decodeURIComponent(new URL(item.finalUrl || item.url).pathname.split('/').pop());
  } catch (e) {
    return '';
  }
}

function takesOver(name) {
  const lower = name.toLowerCase();
  return state.types.some((type) => lower.endsWith(type) && lower.length > type.length);
}

function shiftHeld() {
  const now = Date.now();
  return (shift.down && now - shift.at < 60000) || (shift.releasedAt > 0 && now - shift.releasedAt < SHIFT_GRACE_MS);
}

async function onDownloadCreated(item) {
  const url = item.finalUrl || item.url;
  if (!state.takeOver || !state.linkUp || shiftHeld() || item.state !== 'in_progress' || !isHttp(url)) return;
  const name = fileName(item);
  if (!takesOver(name)) return;
  // Held while Tarvolo is asked; resumed unless Tarvolo takes it.
  try {
    await api.downloads.pause(item.id);
  } catch (e) {
    return; // it cannot wait: the browser keeps it
  }
  const id = nextTakeOver++;
  pending.set(id, { downloadId: item.id, timer: setTimeout(() => giveBack(id), TAKE_OVER_WAIT_MS) });
  const sent = send({ v: VERSION, type: 'take-over', id, url: item.url, finalUrl: url,
                      referrer: isHttp(item.referrer) ? item.referrer : '', cookie: await cookieFor(url),
                      userAgent: navigator.userAgent, name, mime: item.mime || '',
                      size: item.totalBytes > 0 ? item.totalBytes : (item.fileSize > 0 ? item.fileSize : -1) });
  if (!sent) giveBack(id);
}

function giveBack(id) {
  const entry = pending.get(id);
  if (!entry) return;
  pending.delete(id);
  clearTimeout(entry.timer);
  api.downloads.resume(entry.downloadId).catch(() => {});
}

async function tookOver(answer) {
  const entry = pending.get(answer.id);
  if (!entry) return; // too late: the browser has it
  if (!answer.ok) return giveBack(answer.id);
  pending.delete(answer.id);
  clearTimeout(entry.timer);
  try {
    await api.downloads.cancel(entry.downloadId);
    await api.downloads.erase({ id: entry.downloadId });
  } catch (e) {
    // already gone
  }
}

if (api.downloads && api.downloads.onCreated) api.downloads.onCreated.addListener(onDownloadCreated);

// ---- The popup and the page script ----

function ownPage(sender) {
  return sender && sender.id === api.runtime.id && typeof sender.url === 'string' &&
         sender.url.startsWith(api.runtime.getURL(''));
}

api.runtime.onMessage.addListener((message, sender, reply) => {
  if (!message || typeof message !== 'object') return false;
  if (message.type === 'shift') {
    const now = Date.now();
    const released = shift.down && !message.down;
    shift = { down: !!message.down, at: now, releasedAt: released ? now : (message.down ? 0 : shift.releasedAt) };
    return false;
  }
  if (!ownPage(sender)) return false; // asks come from the popup only
  const done = (value) => reply(value);
  switch (message.type) {
    case 'state':
      done({ hostMissing: state.hostMissing, linkUp: state.linkUp, shiftHeld: shiftHeld(), items: itemsOf(message.tab) });
      return false;
    case 'download':
    case 'quick':
      ask(message.type, message.url, message.page, message.stream).then(done);
      return true;
    case 'quick-all':
      Promise.all(itemsOf(message.tab).filter((i) => i.canDownload && !i.mark)
        .map((i) => ask('quick', i.url, message.page, i.stream))).then((sent) => done(sent.length));
      return true;
    case 'menu':
      onMenuClicked(message.info || {}, message.tab).then(done);
      return true;
    case 'start':
      done(send({ v: VERSION, type: 'start' }));
      return false;
    default:
      return false;
  }
});

connect();
