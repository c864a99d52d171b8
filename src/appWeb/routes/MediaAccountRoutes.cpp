/*
 * Adds the media account addresses to the route table, with the given login middleware in front of
 * each. Bind turns each controller method into a handler that creates a fresh controller per
 * request, so controllers keep no state between requests.
 */
#include "appWeb/controller/user/MediaAccountController.h"
#include "appWeb/routes/Groups.h"

namespace vorelink::appWeb::routes {

using controller::user::MediaAccountController;

// Media accounts: list, QR login and its polling, proxies, remarks, works and deletion.
void RegisterMediaAccountRoutes(Router& router, const std::vector<Middleware>& login) {
  // The third argument is the route's name, which the permission records are built from;
  // "/login-select" has none. syncAccount and openVideoPage use GetAction because they act on a
  // GET, so a link on another site cannot trigger them.
  Group(router, "/mediaAccount", login)
      .Get("/list", Bind(&MediaAccountController::GetList), "发布平台@账号管理.Sort{2}")
      .Get("/item", Bind(&MediaAccountController::GetItem), "发布平台@账号管理:详情")
      .Get("/proxy", Bind(&MediaAccountController::GetProxy), "发布平台@账号管理:代理")
      .Post("/proxy", Bind(&MediaAccountController::PostProxy), "发布平台@账号管理:切换代理")
      .Post("/add", Bind(&MediaAccountController::PostAdd), "发布平台@账号管理:新增")
      .Get("/ksVideoInfo", Bind(&MediaAccountController::GetKSVideoInfo), "发布平台@账号管理:作品列表")
      .Post("/deleteKsVideo", Bind(&MediaAccountController::PostDeleteKsVideo), "发布平台@账号管理:作品列表:删除作品")
      .Post("/clearVideo", Bind(&MediaAccountController::PostClearVideo), "发布平台@账号管理:作品列表:清空作品")
      .Post("/delete", Bind(&MediaAccountController::PostDelete), "发布平台@账号管理:删除")
      .Post("/remark", Bind(&MediaAccountController::PostRemark), "发布平台@账号管理:设置备注")
      .GetAction("/syncAccount", Bind(&MediaAccountController::GetSyncAccount), "发布平台@账号管理:同步账号")
      .GetAction("/openVideoPage", Bind(&MediaAccountController::GetOpenVideoPage), "发布平台@账号管理:作品")
      .Get("/login-select", Bind(&MediaAccountController::GetLoginSelect));
}

}  // namespace vorelink::appWeb::routes
