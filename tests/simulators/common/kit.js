// Shared by every simulator page (put in at the page's SIM_CONFIG mark, right after
// the knobs): records, small DOM helpers and the simulated scan.
window.sim = (function () {
  const knobs = window.SIM || {};
  function el(html) {
    const t = document.createElement('template');
    t.innerHTML = html.trim();
    return t.content.firstChild;
  }
  function record(kind, data) {
    return fetch('/sim/record', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                 body: JSON.stringify({kind, data})});
  }
  function postJson(url, body) {
    return fetch(url, {method: 'POST', credentials: 'same-origin',
                       headers: {'Content-Type': 'application/json'}, body: JSON.stringify(body)});
  }
  function after(ms, fn) { return setTimeout(fn, Math.max(0, ms || 0)); }
  // The "模拟扫码" control stands for the phone app; a test may also POST /sim/scan. The
  // poll turns either into the session cookie and then calls onScanned once.
  function scanControl(parent, onScanned) {
    const button = el('<button id="sim-scan" type="button">模拟扫码</button>');
    button.addEventListener('click', () => fetch('/sim/scan', {method: 'POST'}));
    if (parent) parent.append(button);
    async function poll() {
      try {
        const r = await fetch('/sim/poll', {credentials: 'same-origin'});
        const j = await r.json();
        if (j.scanned) { onScanned(); return; }
      } catch (e) {}
      setTimeout(poll, 300);
    }
    poll();
    return button;
  }
  return {knobs, el, record, postJson, after, scanControl};
})();
