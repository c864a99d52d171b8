#include "appWeb/routes/Routes.h"

#include "appWeb/controller/user/Controllers.h"
#include "appWeb/controller/user/ProxyController.h"
#include "appWeb/middleware/userMiddleware/UserMiddleware.h"
#include "orm/Db.h"
#include "services/PermissionsService.h"

namespace vorelink::appWeb::routes {

namespace {

using namespace controller::user;  // NOLINT
using userMiddleware::RegisterUser;

// A handler that makes the controller for this request, gives it the current user and
// calls the method.
template <typename C>
Handler Bind(void (C::*method)(Ctx&)) {
  return [method](Ctx& ctx) {
    C controller;
    controller.User = RegisterUser(ctx);
    (controller.*method)(ctx);
  };
}

const Handler kNotBuilt = [](Ctx& ctx) { NotBuiltYet(ctx); };

}  // namespace

void RegisterRoutes(Router& router) {
  userMiddleware::InstallCurrentUserHook();
  std::vector<Middleware> login = {userMiddleware::UserLogin};

  Group(router, "")
      .Get("/login", Bind(&LoginController::GetLogin))
      .Post("/login", Bind(&LoginController::PostLogin));

  // The accounts, tasks and proxy consoles fill in their handlers here.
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

  Group(router, "/mediaReleaseTasks", login)
      .Get("/list", kNotBuilt, "发布平台@发布任务.Sort{3}")
      .Get("/item", kNotBuilt, "发布平台@发布任务:详情")
      .Post("/edit", kNotBuilt, "发布平台@发布任务:编辑")
      .Post("/delete", kNotBuilt, "发布平台@发布任务:删除")
      .Get("/importTemplate", kNotBuilt, "发布平台@发布任务:导出模板")
      .Post("/stopStart", kNotBuilt, "发布平台@发布任务:暂停任务")
      .Post("/reset", kNotBuilt, "发布平台@发布任务:重启任务")
      .Post("/refresh", kNotBuilt);

  Group(router, "/mediaReleaseTasksItems", login)
      .Get("/list", kNotBuilt)
      .Get("/item", kNotBuilt)
      .Post("/edit", kNotBuilt)
      .Post("/delete", kNotBuilt);

  Group(router, "/settings", login)
      .Get("/list", Bind(&SettingsController::GetList), "发布平台@系统设置.Sort{1}")
      .Post("/edit", Bind(&SettingsController::PostEdit), "发布平台@系统设置:编辑")
      .Get("/website", Bind(&SettingsController::GetWebsite), "发布平台@官网地址.Sort{5}")
      .Get("/check-update", Bind(&SettingsController::GetCheckUpdate));

  Group(router, "/proxy", login)
      .Get("/list", Bind(&ProxyController::GetList), "发布平台@代理设置")
      .Get("/item", Bind(&ProxyController::GetItem), "发布平台@代理设置:详情")
      .Post("/edit", Bind(&ProxyController::PostEdit), "发布平台@代理设置:编辑")
      .Post("/delete", Bind(&ProxyController::PostDelete), "发布平台@代理设置:删除")
      .Post("/start-stop", Bind(&ProxyController::PostStartStop), "发布平台@代理设置:开启暂停");

  Group(router, "/user", login)
      .Get("/item", Bind(&UserController::GetItem), "发布平台@基本信息.Sort{4}")
      .Post("/item", Bind(&UserController::PostItem))
      .Get("/logout", Bind(&UserController::GetLogout))
      .Get("/sync", Bind(&UserController::GetSync));

  Group(router, "", login)
      .Get("/", Bind(&SiteController::Get))
      .Get("/err", Bind(&SiteController::GetErr))
      .Get("/info", Bind(&SiteController::GetInfo))
      .Post("/close-app", Bind(&SiteController::PstCloseApp));
}

void GenerateAdminPermissionsByRoutes(const Router& router) {
  std::vector<services::RoutePermission> routes;
  for (const auto& r : router.Routes()) routes.push_back({r.name, r.method, r.path});
  services::NewPermissionsServiceByOrm(orm::GetDb()).GenerateAdminPermissionsByRoutes(routes);
}

}  // namespace vorelink::appWeb::routes
