/* The console frame: side menu, content tabs holding iframes, header buttons. */
layui.define(['element', 'layer'], function (exports) {
  var $ = layui.$, element = layui.element;
  window.layer = window.layer || layui.layer;
  var TABS = 'vl-tabs';
  var frame = {
    currentWindow: function () {
      var f = document.querySelector('.vl-tabs .layui-tab-item.layui-show iframe');
      return f ? f.contentWindow : null;
    },
    open: function (url, title) {
      if (!$('.vl-tabs').length) { location.href = url; return; }
      if ($('.vl-tabs .layui-tab-title li[lay-id="' + url + '"]').length === 0) {
        element.tabAdd(TABS, {title: VorelinkHelper.escape(title || url), id: url,
          content: '<iframe src="' + VorelinkHelper.escape(url) + '" class="vl-iframe" frameborder="0"></iframe>'});
      }
      element.tabChange(TABS, url);
    },
    close: function (which) {
      var $lis = $('.vl-tabs .layui-tab-title li'), current = $lis.filter('.layui-this').attr('lay-id');
      $lis.each(function () {
        var id = $(this).attr('lay-id');
        if (which === 'all' || (which === 'current' && id === current) || (which === 'others' && id !== current)) {
          element.tabDelete(TABS, id);
        }
      });
    }
  };
  if ($('.vl-tabs').length) {
    window.VorelinkFrame = frame;
    element.render();
    $(document).on('click', '.vl-tab-link', function (e) {
      e.preventDefault();
      frame.open($(this).data('url'), $(this).data('title'));
    });
    $(document).on('click', '[data-tabs]', function () { frame.close($(this).data('tabs')); });
    $('.vl-fold').on('click', function () { $('body').toggleClass('vl-folded'); });
    $('.vl-refresh').on('click', function () { var w = frame.currentWindow(); if (w) w.location.reload(); });
    $('.vl-fullscreen').on('click', function () {
      if (document.fullscreenElement) document.exitFullscreen(); else document.documentElement.requestFullscreen();
    });
    $('.vl-theme').on('click', function () {
      $('body').toggleClass('vl-dark');
      localStorage.setItem('vl-theme', $('body').hasClass('vl-dark') ? 'dark' : '');
    });
    if (localStorage.getItem('vl-theme') === 'dark') $('body').addClass('vl-dark');
  }
  exports('index', frame);
});
