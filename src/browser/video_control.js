// Video control inside a tile's page: one function expression, called with the action and the
// value. It chooses the film the person is most likely watching, acts on it and reports the
// player's state. Marks kept on the page between calls: __tbxSeekTo / __tbxSeekHook /
// __tbxSeekWait on the video, data-tbx-filled on a stretched element (its inline style before).
(function (act, val) {
  var vids = [];
  try {
    var own = document.querySelectorAll('video');
    for (var i = 0; i < own.length; i++) vids.push(own[i]);
    var frames = document.querySelectorAll('iframe');
    for (var j = 0; j < frames.length; j++) {
      var fd = null;
      try { fd = frames[j].contentDocument; } catch (e) { fd = null; }
      if (!fd) continue; // another origin: not ours to read
      var inner = fd.querySelectorAll('video');
      for (var k = 0; k < inner.length; k++) vids.push(inner[k]);
    }
  } catch (e) { /* keep what was gathered */ }

  function area(el) { return (el.clientWidth || 0) * (el.clientHeight || 0); }
  var usable = vids.filter(function (el) { return area(el) > 4096 || (!el.paused && el.readyState > 0); });
  var live = usable.filter(function (el) { return !el.paused && !el.ended; });
  var pool = (live.length ? live : usable).slice().sort(function (a, b) { return area(b) - area(a); });
  var v = pool[0];
  if (!v) return { found: false };

  var was = !v.paused && !v.ended;
  var doc = v.ownerDocument || document;
  var FILL = 'position:fixed !important;left:0 !important;top:0 !important;right:0 !important;' +
    'bottom:0 !important;width:100vw !important;height:100vh !important;' +
    'max-width:none !important;max-height:none !important;margin:0 !important;' +
    'object-fit:contain !important;background:#000 !important;z-index:2147483647 !important';

  function isFull() { return !!(doc.fullscreenElement || doc.webkitFullscreenElement || doc.webkitCurrentFullScreenElement); }
  function stretch(el) {
    if (!el.hasAttribute('data-tbx-filled')) el.setAttribute('data-tbx-filled', el.style.cssText || '');
    el.style.cssText = FILL;
  }
  function unstretch() {
    var el = doc.querySelector('[data-tbx-filled]');
    if (!el) return;
    el.style.cssText = el.getAttribute('data-tbx-filled') || '';
    el.removeAttribute('data-tbx-filled');
  }
  function ownControl() {
    var els = doc.querySelectorAll('button, [role="button"], [class]');
    for (var i = 0; i < els.length; i++) {
      var el = els[i];
      var isButton = el.tagName === 'BUTTON' || el.getAttribute('role') === 'button';
      var classAttr = (el.getAttribute('class') || '').toLowerCase();
      if (!isButton && classAttr.indexOf('fullscreen') < 0) continue;
      var cls = typeof el.className === 'string' ? el.className : (el.className && el.className.baseVal) || '';
      var name = [el.getAttribute('aria-label') || '', el.getAttribute('title') || '',
        el.getAttribute('data-testid') || '', cls].join(' ').toLowerCase();
      if (name.indexOf('fullscreen') < 0 && name.indexOf('full screen') < 0) continue;
      if (name.indexOf('exit') >= 0 || name.indexOf('leave') >= 0) continue;
      if (el.getBoundingClientRect) {
        var r = el.getBoundingClientRect();
        if (r && (r.width < 4 || r.height < 4)) continue;
      }
      return el;
    }
    return null;
  }
  function limit(t) {
    if (!(t >= 0)) t = 0;
    if (isFinite(v.duration) && t > v.duration - 0.5) t = Math.max(0, v.duration - 0.5);
    return t;
  }
  function assignPending() {
    var t = v.__tbxSeekTo;
    if (typeof t === 'number' && Math.abs(t - v.currentTime) > 0.4) {
      try { v.currentTime = t; } catch (e) { /* the player refused: the next seeked retries */ }
      return true;
    }
    return false;
  }

  try {
    if (act === 'play') {
      var p = v.play();
      if (p && p.catch) p.catch(function () {});
    } else if (act === 'pause') {
      v.pause();
    } else if (act === 'toggle') {
      if (v.paused) { var q = v.play(); if (q && q.catch) q.catch(function () {}); } else v.pause();
    } else if (act === 'seek') {
      var pending = v.__tbxSeekTo;
      var base = typeof pending === 'number' && isFinite(pending) ? pending : (v.currentTime || 0);
      var target = limit(base + val);
      v.__tbxSeekTo = target;
      if (!v.__tbxSeekHook) {
        v.__tbxSeekHook = function () { if (!assignPending()) v.__tbxSeekTo = null; };
        v.addEventListener('seeked', v.__tbxSeekHook);
      }
      if (v.seeking) {
        if (v.__tbxSeekWait) clearTimeout(v.__tbxSeekWait);
        v.__tbxSeekWait = setTimeout(function () { v.__tbxSeekWait = null; assignPending(); }, 1200);
      } else {
        v.currentTime = target;
      }
    } else if (act === 'volume') {
      var nv = Math.min(100, Math.max(0, v.volume * 100 + val));
      v.volume = nv / 100;
      if (val > 0 && nv > 0) v.muted = false;
    } else if (act === 'unfullscreen') {
      unstretch();
      if (isFull()) {
        try {
          var exit = doc.exitFullscreen || doc.webkitExitFullscreen || doc.webkitCancelFullScreen;
          if (exit) { var xp = exit.call(doc); if (xp && xp.catch) xp.catch(function () {}); }
          else if (v.webkitExitFullscreen) v.webkitExitFullscreen();
        } catch (e) { /* nothing more to undo */ }
      }
    } else if (act === 'fullscreen') {
      if (!isFull() && !v.hasAttribute('data-tbx-filled')) {
        var clicked = false;
        var control = ownControl();
        if (control) { try { control.click(); clicked = true; } catch (e) { clicked = false; } }
        if (!clicked) {
          var enter = v.requestFullscreen || v.webkitRequestFullscreen || v.webkitRequestFullScreen || v.webkitEnterFullscreen;
          if (enter) {
            try {
              var fp = enter.call(v);
              if (fp && fp.catch) fp.catch(function () { stretch(v); });
            } catch (e) { stretch(v); }
          } else {
            stretch(v);
          }
        }
        setTimeout(function () { if (!isFull()) stretch(v); }, 700);
      }
    }
  } catch (e) {
    return { found: true, error: String(e && e.message !== undefined ? e.message : e) };
  }

  return {
    found: true,
    playing: !v.paused && !v.ended,
    was: was,
    time: v.currentTime || 0,
    duration: isFinite(v.duration) ? v.duration : 0,
    volume: v.muted ? 0 : Math.round(Math.min(1, Math.max(0, v.volume || 0)) * 100),
    muted: !!v.muted,
    fullscreen: isFull() || v.hasAttribute('data-tbx-filled'),
    width: v.clientWidth || 0,
    height: v.clientHeight || 0
  };
})
