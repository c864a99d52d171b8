/* The dialog module as a global: layui bundles it, the form scripts call `layer` directly. */
(function () {
  if (window.layui && layui.layer) { window.layer = layui.layer; return; }
  if (window.layui) layui.use(['layer'], function () { window.layer = layui.layer; });
})();
