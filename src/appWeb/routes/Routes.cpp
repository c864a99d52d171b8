/*
 * Builds the console's whole route table and passes it on to the permission records.
 * RegisterRoutes has to run first, since GenerateAdminPermissionsByRoutes reads what it
 * registered, in the same order.
 */
#include "appWeb/routes/Routes.h"

#include "appWeb/controller/user/Controllers.h"
#include "appWeb/controller/user/ProxyController.h"
#include "appWeb/middleware/userMiddleware/UserMiddleware.h"
#include "appWeb/routes/Groups.h"
#include "orm/Db.h"
#include "services/PermissionsService.h"

namespace vorelink::appWeb::routes {

using namespace controller::user;  // NOLINT

void RegisterRoutes(Router& router) {
  userMiddleware::InstallCurrentUserHook();
  // One list is shared by the protected groups; each route ends up with its own copy.
  std::vector<Middleware> login = {userMiddleware::UserLogin};

  // The login page stays outside the login check. NotLoginHandle redirects to it, so protecting it
  // would redirect without end.
  Group(router, "")
      .Get("/login", Bind(&LoginController::GetLogin))
      .Post("/login", Bind(&LoginController::PostLogin));

  RegisterMediaAccountRoutes(router, login);
  RegisterMediaReleaseTasksRoutes(router, login);
  RegisterEvidenceRoutes(router, login);

  Group(router, "/settings", login)
      .Get("/list", Bind(&SettingsController::GetList), "发布平台@系统设置.Sort{1}")
      .Post("/edit", Bind(&SettingsController::PostEdit), "发布平台@系统设置:编辑")
      .Get("/website", Bind(&SettingsController::GetWebsite), "发布平台@官网地址.Sort{5}")
      .GetAction("/check-update", Bind(&SettingsController::GetCheckUpdate));

  Group(router, "/proxy", login)
      .Get("/list", Bind(&ProxyController::GetList), "发布平台@代理设置")
      .Get("/item", Bind(&ProxyController::GetItem), "发布平台@代理设置:详情")
      .Post("/edit", Bind(&ProxyController::PostEdit), "发布平台@代理设置:编辑")
      .Post("/delete", Bind(&ProxyController::PostDelete), "发布平台@代理设置:删除")
      .Post("/start-stop", Bind(&ProxyController::PostStartStop), "发布平台@代理设置:开启暂停");

  Group(router, "/user", login)
      .Get("/item", Bind(&UserController::GetItem), "发布平台@基本信息.Sort{4}")
      .Post("/item", Bind(&UserController::PostItem))
      .GetAction("/logout", Bind(&UserController::GetLogout))
      .GetAction("/sync", Bind(&UserController::GetSync));

  // The empty prefix puts these at the root. "/err" needs a login too, so an unknown page address
  // opened without a user leads first to "/err" and from there to "/login".
  Group(router, "", login)
      .Get("/", Bind(&SiteController::Get))
      .Get("/err", Bind(&SiteController::GetErr))
      .Get("/info", Bind(&SiteController::GetInfo))
      .Post("/close-app", Bind(&SiteController::PstCloseApp));
}

void GenerateAdminPermissionsByRoutes(const Router& router) {
  std::vector<services::RoutePermission> routes;
  // Unnamed routes are handed over as well, with an empty name.
  for (const auto& r : router.Routes()) routes.push_back({r.name, r.method, r.path});
  services::NewPermissionsServiceByOrm(orm::GetDb()).GenerateAdminPermissionsByRoutes(routes);
}

}  // namespace vorelink::appWeb::routes
