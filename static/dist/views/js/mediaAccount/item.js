/* The account login form: starts a QR login on the server, shows the login hint (or the QR
   image) in a dialog and polls the pending login until it succeeds or fails for good. */
(function ($) {
  var POLL_MS = 1300;
  var ajaxHeaders = {'X-Requested-With': 'XMLHttpRequest'};

  function dialogLayer() {
    try { if (top.layer) return top.layer; } catch (e) { /* another origin */ }
    return vlLayer();
  }

  function qrContent(data) {
    if (data.Type === 'website') return data.Img;
    var $box = $('<div style="text-align:center;padding-top:20px"></div>');
    $('<img width="200" height="200" alt="">').attr('src', data.Img).appendTo($box);
    return $box.prop('outerHTML');
  }

  // Polls until the login ends; closing the dialog by hand stops the polling too.
  function startLogin(data, reloadSelf) {
    var layer = dialogLayer(), stopped = false, timer = null;
    var index = layer.open({
      type: data.Type === 'website' ? 2 : 1, title: '扫码登录', content: qrContent(data),
      area: ['80%', '80%'], maxmin: true,
      end: function () { stopped = true; if (timer) clearTimeout(timer); }
    });
    function stop() { stopped = true; if (timer) clearTimeout(timer); }
    function next() { if (!stopped) timer = setTimeout(poll, POLL_MS); }
    function poll() {
      if (stopped) return;
      $.ajax({url: '/mediaAccount/login-select', type: 'GET', data: {ID: data.ID}, dataType: 'json', headers: ajaxHeaders})
        .done(function (resp) {
          if (stopped) return;
          if (resp && resp.Code === ReqStatusSuccess) {
            stop();
            alertSuccess('登录成功');
            setTimeout(function () {
              if (reloadSelf) {
                layer.close(index);
                window.location.reload();
              } else {
                topIfrGo('', '0-closeAll');
              }
            }, 1000);
            return;
          }
          if (resp && VorelinkHelper.isObject(resp.Data) && resp.Data.ShowErr === true) {
            stop();
            layer.close(index);
            alertError(resp.Msg);
            return;
          }
          next();
        })
        .fail(next);
    }
    next();
  }

  $(document).on('submit', 'form.vl-account-form', function (e) {
    e.preventDefault();
    var $form = $(this), reloadSelf = String($form.find('[data-reload-self]').attr('data-reload-self')) === 'true';
    loadingShow();
    $.ajax({url: $form.attr('action'), type: 'POST', data: $form.serialize(), dataType: 'json', headers: ajaxHeaders})
      .done(function (resp) {
        loadingClose();
        if (resp && resp.Code === ReqStatusSuccess && VorelinkHelper.isObject(resp.Data)) {
          startLogin(resp.Data, reloadSelf);
        } else if (resp && resp.Code === -1 && VorelinkHelper.isObject(resp.Data) && resp.Data._url) {
          top.location.href = resp.Data._url;
        } else {
          alertError(resp && resp.Msg);
        }
      })
      .fail(ajaxFailed);
    return false;
  });
})(jQuery);
