/* Small helpers shared by the console's page scripts. */
(function (w) {
  var H = {};
  // Query parameters of the current address as an object of name -> first value.
  H.query = function (search) {
    var out = {};
    (search === undefined ? w.location.search : search).replace(/^\?/, '').split('&').forEach(function (pair) {
      if (!pair) return;
      var i = pair.indexOf('='), k = i < 0 ? pair : pair.slice(0, i), v = i < 0 ? '' : pair.slice(i + 1);
      k = decodeURIComponent(k.replace(/\+/g, ' '));
      if (!(k in out)) out[k] = decodeURIComponent(v.replace(/\+/g, ' '));
    });
    return out;
  };
  // The current address with some parameters replaced (null removes one).
  H.urlWith = function (changes) {
    var url = new URL(w.location.href);
    Object.keys(changes).forEach(function (k) {
      if (changes[k] === null || changes[k] === undefined) url.searchParams.delete(k);
      else url.searchParams.set(k, changes[k]);
    });
    return url.pathname + url.search;
  };
  H.go = function (changes) { w.location.href = H.urlWith(changes); };
  H.isObject = function (v) { return v !== null && typeof v === 'object' && !Array.isArray(v); };
  // Parses a data-params attribute: JSON object text or a query string.
  H.params = function (text) {
    if (!text) return {};
    if (typeof text === 'object') return text;
    try { var o = JSON.parse(text); if (H.isObject(o)) return o; } catch (e) { /* a query string */ }
    return H.query('?' + text);
  };
  H.escape = function (s) {
    return String(s === undefined || s === null ? '' : s).replace(/[&<>"']/g, function (c) {
      return {'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;'}[c];
    });
  };
  w.VorelinkHelper = H;
})(window);
