/* The task form: the two-list account selector of a new task, whose chosen ids are posted
   joined by "," in MediaAccountID_More, and the login offer when the save finds that an
   account's session has expired. */
(function ($) {
  var TRANSFER_ID = 'vl-task-accounts';

  function accountData() {
    return $('#vl-task-account-data span').map(function () {
      // The transfer widget writes titles as HTML; nicknames and remarks are outside text.
      return {value: String($(this).attr('data-value')), title: VorelinkHelper.escape($(this).attr('data-title'))};
    }).get();
  }

  function chosenAccountIds() {
    if (!window.layui || !layui.transfer) return [];
    return (layui.transfer.getData(TRANSFER_ID) || []).map(function (d) { return String(d.value); });
  }

  // data-before of the form: an existing task keeps its single account; a new one needs at
  // least one chosen account.
  window.beforeTaskSubmit = function ($form) {
    var $more = $form.find('input[name="MediaAccountID_More"]');
    if (!$more.length) return true;
    var ids = chosenAccountIds();
    if (!ids.length) return {status: false, message: '未选择媒体账户'};
    $more.val(ids.join(','));
    return true;
  };

  // A save refused because an account is logged out carries "_open_url": the account's
  // login opens in a layer, and the user saves again afterwards.
  var baseErrorCallback = window.errorCallback;
  window.errorCallback = function (Msg, Data, ifrIndex) {
    if (VorelinkHelper.isObject(Data) && VorelinkHelper.isObject(Data._open_url)) {
      var open = Data._open_url;
      alertError(Msg);
      setTimeout(function () { openDialog(open); }, 1000);
      return;
    }
    baseErrorCallback(Msg, Data, ifrIndex);
  };

  $(function () {
    if (!document.getElementById(TRANSFER_ID) || !window.layui) return;
    layui.use(['transfer'], function () {
      layui.transfer.render({
        elem: '#' + TRANSFER_ID, id: TRANSFER_ID, title: ['可选账户', '已选账户'], data: accountData(),
        showSearch: true, width: 260, height: 300, text: {none: '无数据', searchNone: '无匹配数据'}
      });
    });
  });
})(jQuery);
