#include "appWeb/routes/Groups.h"

namespace vorelink::appWeb::routes {

// Media accounts: list, QR login and its polling, proxies, remarks, works and deletion.
void RegisterMediaAccountRoutes(Router& router, const std::vector<Middleware>& login) {
  Group(router, "/mediaAccount", login)
      .Get("/list", kNotBuilt, "发布平台@账号管理.Sort{2}")
      .Get("/item", kNotBuilt, "发布平台@账号管理:详情")
      .Get("/proxy", kNotBuilt, "发布平台@账号管理:代理")
      .Post("/proxy", kNotBuilt, "发布平台@账号管理:切换代理")
      .Post("/add", kNotBuilt, "发布平台@账号管理:新增")
      .Get("/ksVideoInfo", kNotBuilt, "发布平台@账号管理:作品列表")
      .Post("/deleteKsVideo", kNotBuilt, "发布平台@账号管理:作品列表:删除作品")
      .Post("/clearVideo", kNotBuilt, "发布平台@账号管理:作品列表:清空作品")
      .Post("/delete", kNotBuilt, "发布平台@账号管理:删除")
      .Post("/remark", kNotBuilt, "发布平台@账号管理:设置备注")
      .Get("/syncAccount", kNotBuilt, "发布平台@账号管理:同步账号")
      .Get("/openVideoPage", kNotBuilt, "发布平台@账号管理:作品")
      .Get("/login-select", kNotBuilt);
}

}  // namespace vorelink::appWeb::routes
