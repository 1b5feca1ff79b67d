// Tells the extension whether Shift is held on this page, so that a download
// started with Shift held stays with the browser.
'use strict';
(() => {
  const api = typeof browser !== 'undefined' ? browser : chrome;
  let down = false;
  const tell = (now) => {
    if (now === down) return;
    down = now;
    try {
      api.runtime.sendMessage({ type: 'shift', down: now }).catch(() => {});
    } catch (e) {
      // the extension was reloaded: nothing to tell
    }
  };
  addEventListener('keydown', (e) => { if (e.key === 'Shift') tell(true); }, true);
  addEventListener('keyup', (e) => { if (e.key === 'Shift') tell(false); }, true);
  addEventListener('blur', () => tell(false), true);
  addEventListener('mousedown', (e) => tell(e.shiftKey), true);
})();
