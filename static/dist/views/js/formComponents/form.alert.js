/* Feedback of the page scripts: loading spinner, success message, error and question alerts. */
var ReqStatusSuccess = 0;
var ReqStatusErr = 1;
var loadingIndex = null;

function vlLayer() { return window.layer || (window.layui && layui.layer); }

function loadingShow() {
  loadingIndex = vlLayer().msg('加载中...', {icon: 16, shade: 0.1, time: 0});
}

function loadingClose() {
  if (loadingIndex !== null) vlLayer().close(loadingIndex);
  loadingIndex = null;
}

function alertSuccess(title) {
  vlLayer().msg(VorelinkHelper.escape(title || '操作成功'), {icon: 1, time: 1000});
}

function alertError(title) {
  vlLayer().alert(VorelinkHelper.escape(title || '操作失败'), {icon: 2, title: '提示'});
}

function alertWarning(title, content, yes, no) {
  var idx = vlLayer().confirm(VorelinkHelper.escape(content || title), {icon: 3, title: VorelinkHelper.escape(title || '提示'), btn: ['确定', '取消']},
    function () { vlLayer().close(idx); if (yes) yes(); },
    function () { if (no) no(); });
  return idx;
}
