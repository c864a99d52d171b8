/* What happens after an answer in the envelope {"Code", "Msg", "Data"}. */

// The window of the visible content tab of the console frame, when there is one.
function contentTabWindow() {
  try {
    if (top.VorelinkFrame) return top.VorelinkFrame.currentWindow();
  } catch (e) { /* another origin */ }
  return null;
}

function reloadWindow(win, url) {
  if (!win) return;
  if (url) win.location.href = url; else win.location.reload();
}

function closeDialogs(all) {
  try {
    if (all) { top.layer.closeAll(); return; }
    if (parent !== window && parent.layer) {
      var idx = parent.layer.getFrameIndex(window.name);
      if (idx) parent.layer.close(idx);
    }
  } catch (e) { /* nothing to close */ }
}

// ifrIndex "0": the visible content tab reloads (or goes to url); "both": the dialog's
// parent frame and the content tab reload; any other value: the parent frame reloads. A
// suffix "-closeAll" closes every dialog, otherwise the current one closes. Without
// ifrIndex the page itself reloads or goes to url.
function topIfrGo(url, ifrIndex) {
  if (ifrIndex === undefined || ifrIndex === null || ifrIndex === '') {
    reloadWindow(window, url);
    return;
  }
  var spec = String(ifrIndex), closeAll = false, dash = spec.indexOf('-');
  if (dash >= 0) { closeAll = spec.slice(dash + 1) === 'closeAll'; spec = spec.slice(0, dash); }
  var tab = contentTabWindow();
  if (spec === '0') {
    reloadWindow(tab || window, url);
  } else if (spec === 'both') {
    reloadWindow(parent);
    if (tab && tab !== parent) reloadWindow(tab);
  } else {
    reloadWindow(parent, url);
  }
  closeDialogs(closeAll);
}

function openDialog(opt) {
  (top.layer || layer).open({
    type: opt.Type || 2, title: VorelinkHelper.escape(opt.Title || ''), content: opt.Content,
    area: [opt.Width || '85%', opt.Height || '95%'], maxmin: true
  });
}

function successCallback(Msg, Data, ifrIndex) {
  alertSuccess(Msg);
  setTimeout(function () {
    if (VorelinkHelper.isObject(Data) && Data._url) {
      topIfrGo(Data._url, ifrIndex);
    } else if (VorelinkHelper.isObject(Data) && Data._open_url) {
      openDialog(Data._open_url);
    } else {
      topIfrGo('', ifrIndex);
    }
  }, 1000);
}

function errorCallback(Msg, Data) {
  alertError(Msg);
  setTimeout(function () {
    if (!VorelinkHelper.isObject(Data)) return;
    Object.keys(Data).forEach(function (field) {
      $('[data-mark="' + field.replace(/["\\]/g, '') + '"]').css('color', 'red').text(String(Data[field]));
    });
  }, 1000);
}

// Handles one envelope; `opts` may carry callbackUrl and ifrIndex.
function handleEnvelope(resp, opts) {
  opts = opts || {};
  if (!resp || typeof resp !== 'object') { alertError('系统出错：无效的响应'); return; }
  if (resp.Code === ReqStatusSuccess) {
    if (opts.callbackUrl) {
      alertSuccess(resp.Msg);
      setTimeout(function () { topIfrGo(opts.callbackUrl, opts.ifrIndex); }, 1000);
      return;
    }
    successCallback(resp.Msg, resp.Data, opts.ifrIndex);
  } else if (resp.Code === -1 && VorelinkHelper.isObject(resp.Data) && resp.Data._url) {
    top.location.href = resp.Data._url;
  } else {
    errorCallback(resp.Msg, resp.Data, opts.ifrIndex);
  }
}

function ajaxFailed(xhr) {
  loadingClose();
  alertError('系统出错：' + (xhr && xhr.statusText ? xhr.statusText : 'error'));
}
