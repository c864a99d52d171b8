/* The markup actions: elements carry data-action and these handlers do the talking. */
(function ($) {
  var H = VorelinkHelper;

  function send(method, url, data, opts) {
    loadingShow();
    $.ajax({url: url, type: (method || 'POST').toUpperCase(), data: data, dataType: 'json',
      headers: {'X-Requested-With': 'XMLHttpRequest'}})
      .done(function (resp) { loadingClose(); handleEnvelope(resp, opts); })
      .fail(ajaxFailed);
  }

  function hrefOf($el) { return $el.attr('href') || $el.data('href') || ''; }

  // form: optional data-before, clear the marks, post by Ajax, handle the envelope.
  $(document).on('submit', 'form[data-action="form"]', function (e) {
    e.preventDefault();
    var $form = $(this);
    var before = $form.data('before');
    if (before && typeof window[before] === 'function') {
      var r = window[before]($form);
      if (r === false) return false;
      if (r && typeof r === 'object' && r.status === false) { if (r.message) alertError(r.message); return false; }
    }
    $form.find('[data-mark]').text('');
    loadingShow();
    $form.ajaxSubmit({
      dataType: 'json', headers: {'X-Requested-With': 'XMLHttpRequest'},
      success: function (resp) {
        loadingClose();
        handleEnvelope(resp, {callbackUrl: $form.data('callback-url'), ifrIndex: $form.attr('data-ifr-index')});
      },
      error: ajaxFailed
    });
    return false;
  });

  $(document).on('click', '[data-action="open"]', function (e) {
    e.preventDefault();
    var $el = $(this);
    openDialog({Content: hrefOf($el), Title: $el.data('title') || $el.text(), Width: $el.data('width') || '85%',
      Height: $el.data('height') || '95%', Type: $el.data('type') || 2});
  });

  $(document).on('click', '[data-action="prompt"]', function (e) {
    e.preventDefault();
    var $el = $(this), params = H.params($el.attr('data-params'));
    if ($el.data('id') !== undefined) params.ID = $el.data('id');
    alertWarning($el.data('title') || '默认对话框', $el.data('msg') || $el.data('title') || '默认对话框', function () {
      send('POST', hrefOf($el), params, {ifrIndex: $el.attr('data-ifr-index')});
    });
  });

  $(document).on('click', '[data-action="del"]', function (e) {
    e.preventDefault();
    var $el = $(this), title = $el.data('title') || '你确定要删除吗?';
    alertWarning(title, title, function () {
      send($el.data('method') || 'POST', hrefOf($el), {ID: $el.data('id')}, {ifrIndex: $el.attr('data-ifr-index')});
    });
  });

  $(document).on('click', '[data-action="input"]', function (e) {
    e.preventDefault();
    var $el = $(this);
    vlLayer().prompt({title: H.escape($el.data('title') || '请输入'), formType: $el.data('type') === undefined ? 3 : $el.data('type'),
      value: $el.attr('data-val') || ''}, function (value, index) {
      vlLayer().close(index);
      var data = {ID: $el.data('id')};
      data[$el.data('name') || 'Value'] = value;
      send($el.data('method') || 'POST', hrefOf($el), data, {ifrIndex: $el.attr('data-ifr-index')});
    });
  });

  function urlAction(e) {
    e.preventDefault();
    var $el = $(this);
    send($el.data('method') || 'GET', hrefOf($el), H.params($el.attr('data-params')), {ifrIndex: $el.attr('data-ifr-index')});
  }
  $(document).on('click', 'a[data-action="url"], button[data-action="url"]', urlAction);
  $(document).on('change', 'select[data-action="url"], input[data-action="url"]', urlAction);

  // checkboxAll / checkbox: the master follows its group and the group follows the master.
  $(document).on('change', '[data-action="checkboxAll"]', function () {
    var mark = $(this).data('main-mark');
    $('[data-action="checkbox"][data-mark="' + mark + '"]').prop('checked', this.checked);
  });
  $(document).on('change', '[data-action="checkbox"]', function () {
    var mark = $(this).data('mark'), $group = $('[data-action="checkbox"][data-mark="' + mark + '"]');
    $('[data-action="checkboxAll"][data-main-mark="' + mark + '"]').prop('checked',
      $group.length > 0 && $group.filter(':checked').length === $group.length);
  });

  $(document).on('click', '[data-action="checked-with-submit"]', function (e) {
    e.preventDefault();
    var $el = $(this), ids = [];
    $($el.data('item-selector') || '[data-action="checkbox"]').filter(':checked').each(function () { ids.push($(this).val()); });
    if (!ids.length) { alertError('请先选择数据'); return; }
    var data = {};
    data[$el.data('ident-name') || 'ID'] = ids.join(',');
    var go = function () { send('POST', $el.data('href'), data, {ifrIndex: $el.attr('data-ifr-index')}); };
    if ($el.data('warning')) alertWarning('警告', $el.data('warning'), go); else go();
  });

  // slice: short text with the whole as a hover tip; a double click shows it all.
  function sliceAll() {
    $('[data-action="slice"]').each(function () {
      var $el = $(this);
      if ($el.data('vl-full') !== undefined) return;
      var full = $el.text().trim(), n = parseInt($el.data('length'), 10) || 10, chars = Array.from(full);
      $el.data('vl-full', full).attr('title', full);
      if (chars.length > n) $el.text(chars.slice(0, n).join('') + '...');
    });
  }
  $(document).on('dblclick', '[data-action="slice"]', function () {
    vlLayer().alert(H.escape($(this).data('vl-full')), {title: '文本详情'});
  });

  // sort: none -> asc -> desc -> none through the query parameter named by data-field.
  $(document).on('click', '[data-action="sort"]', function (e) {
    e.preventDefault();
    var field = $(this).data('field'), current = H.query()[field] || '';
    var next = current === '' ? 'asc' : current === 'asc' ? 'desc' : null;
    var change = {};
    change[field] = next;
    H.go(change);
  });

  $(document).on('mouseenter', '[data-action="tips"]', function () {
    vlLayer().tips(H.escape($(this).data('content')), this, {tips: 1, time: 0});
  });
  $(document).on('mouseleave', '[data-action="tips"]', function () { vlLayer().closeAll('tips'); });

  $(sliceAll);
})(jQuery);
