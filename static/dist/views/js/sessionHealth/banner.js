// The banner that names the accounts whose platform login expired while they still have
// tasks to publish: those tasks wait until the account is logged in again.
(function ($) {
  'use strict';

  function render($box, list) {
    $box.empty();
    if (!list || !list.length) {
      $box.addClass('layui-hide');
      return;
    }
    var names = $.map(list, function (a) {
      return (a.MediaTypeDesc || a.MediaType) + ' - ' + (a.MediaNickName || a.ID);
    });
    // Nicknames come from the platforms: text only, never markup.
    $box.append($('<b>').text('以下账户登录已失效，请在账号管理中重新登录，其任务将在登录后自动继续：'));
    $box.append($('<span class="vl-relogin-names">').text(names.join('、')));
    $box.removeClass('layui-hide');
  }

  function refresh() {
    $('[data-relogin-banner]').each(function () {
      var $box = $(this);
      $.ajax({url: '/sessionHealth/accounts?API=1', dataType: 'json', cache: false}).done(function (res) {
        if (res && res.Code === 0) render($box, res.Data && res.Data.List);
      });
    });
  }

  $(function () {
    refresh();
    setInterval(refresh, 60000);
  });
})(jQuery);
