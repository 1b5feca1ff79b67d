// Tarvolo media finder: hands every request head and every redirect head the
// browser sees to Tarvolo's native host. It only watches: it never blocks,
// changes or delays a request, and it sends nothing anywhere else.
'use strict';

const api = typeof browser !== 'undefined' ? browser : chrome;
const HOST = 'com.tarvolo.native_host';
const FILTER = { urls: ['<all_urls>'] };

let port = null;
let retryDelay = 1000;

function connect() {
  try {
    port = api.runtime.connectNative(HOST);
  } catch (e) {
    port = null;
    scheduleReconnect();
    return;
  }
  port.onDisconnect.addListener(() => {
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
  if (!port) return;
  try {
    port.postMessage(message);
  } catch (e) {
    port = null;
  }
}

function headers(list) {
  return (list || []).map((h) => ({ name: h.name, value: h.value !== undefined ? h.value : '' }));
}

function isHttp(url) {
  return url.startsWith('http://') || url.startsWith('https://');
}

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
  send({ type: 'redirect', statusLine: details.statusLine || `HTTP/1.1 ${details.statusCode}`,
         url: details.url, location: location.value, headers: all });
}, FILTER, receiveOptions);

connect();
