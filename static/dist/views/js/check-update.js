/* The update check: on demand from any element of class "check-update", and every five
   minutes from the console frame (the count is shared through local storage). */
(function ($, w) {
  var U = {};
  var KEY = 'check-update-time';

  function request(done) {
    $.ajax({url: '/settings/check-update', dataType: 'json', headers: {'X-Requested-With': 'XMLHttpRequest'}})
      .done(done)
      .fail(function (xhr) { if (w.alertError) alertError('系统出错：' + xhr.statusText); });
  }

  U.checkNow = function () {
    var lay = w.layer || layui.layer;
    request(function (resp) {
      if (!resp || resp.Code !== 0) { lay.alert(VorelinkHelper.escape(resp ? resp.Msg : '操作失败'), {icon: 2}); return; }
      var v = resp.Data.Version || {}, esc = VorelinkHelper.escape;
      if (resp.Data.NeedUpdate) {
        // Only a web address becomes a link: a "javascript:" one would run in the console.
        var url = String(v.DownloadUrl || ''), link = /^https?:\/\//i.test(url)
          ? '<br><a href="' + esc(url) + '" target="_blank" rel="noopener">【点击下载】</a>' : '';
        lay.alert('发现新版本 ' + esc(v.Title) + ':<br>' + esc(v.Desc) + link, {title: '版本更新'});
      } else {
        lay.alert('已是最新版本 ' + esc(v.Title), {title: '版本更新'});
      }
    });
  };

  U.startCounter = function () {
    var own = 0;
    setInterval(function () {
      var stored = parseInt(w.localStorage.getItem(KEY), 10) || 0;
      own = Math.max(own, stored) + 1;
      if (own > 300) {
        own = 0;
        request(function (resp) {
          var need = resp && resp.Code === 0 && resp.Data && resp.Data.NeedUpdate;
          $('.vl-update-notice').toggle(!!need);
        });
      }
      w.localStorage.setItem(KEY, String(own));
    }, 1000);
  };

  $(document).on('click', '.check-update', function (e) { e.preventDefault(); U.checkNow(); });
  w.VorelinkUpdate = U;
})(jQuery, window);
