/* List and form page helpers: pager size and jump, search form filling, read-only view,
   date pickers. */
(function ($) {
  var H = VorelinkHelper;
  $(function () {
    var query = H.query();

    $(document).on('change', '.vl-pager-size', function () { H.go({Size: $(this).val(), Page: 1}); });
    $(document).on('click', '.vl-pager-go', function () {
      var page = parseInt($(this).closest('.vl-pager').find('.vl-pager-page').val(), 10);
      if (page > 0) H.go({Page: page});
    });
    $(document).on('keydown', '.vl-pager-page', function (e) {
      if (e.key === 'Enter') $(this).closest('.vl-pager').find('.vl-pager-go').click();
    });
    if (query.Size) $('.vl-pager-size').val(query.Size);
    if (query.Page) $('.vl-pager-page').val(query.Page);

    $('form.list-search').each(function () {
      var $form = $(this);
      $form.find('input[name], select[name]').each(function () {
        if (this.type === 'checkbox' || this.type === 'radio') return;
        if (query[this.name] !== undefined) $(this).val(query[this.name]);
      });
      $form.find('[type="reset"], .list-search-reset').on('click', function (e) {
        e.preventDefault();
        $form.find('input[name], select[name]').not('[type="hidden"]').val('');
        if (window.layui && layui.form) layui.form.render('select');
      });
    });

    if (query['form-disabled'] === '1') {
      $('input, textarea, select').prop('disabled', true);
      $('button, [type="submit"], [type="reset"], .layui-btn').not('.form-disabled-not').hide();
    }

    if (window.layui) {
      layui.use(['laydate', 'form'], function () {
        $('.dateInputs').each(function () {
          var $el = $(this), opt = {elem: this, type: 'datetime', format: 'yyyy-MM-dd HH:mm:ss'};
          if ($el.data('type') === 'date') { opt.type = 'date'; opt.format = 'yyyy-MM-dd'; }
          if ($el.data('format') === 'HH:mm:ss') { opt.type = 'time'; opt.format = 'HH:mm:ss'; }
          layui.laydate.render(opt);
        });
        layui.form.render();
        if (query['form-disabled'] === '1') layui.form.render();
      });
    }
  });
})(jQuery);
