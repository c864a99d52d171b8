/*
 * Adds the addresses for release tasks and for their items to the route table, as two groups with
 * separate prefixes and controllers but the same login middleware.
 */
#include "appWeb/controller/user/MediaReleaseTasksController.h"
#include "appWeb/controller/user/MediaReleaseTasksItemsController.h"
#include "appWeb/routes/Groups.h"

namespace vorelink::appWeb::routes {

using controller::user::MediaReleaseTasksController;
using controller::user::MediaReleaseTasksItemsController;

// Release tasks and their items.
void RegisterMediaReleaseTasksRoutes(Router& router, const std::vector<Middleware>& login) {
  // Group puts the prefix before each path, so "/list" answers at "/mediaReleaseTasks/list".
  // importTemplate is a GetAction and is therefore refused when another site's page or link
  // requests it; the posts are covered by Router::Admit.
  Group(router, "/mediaReleaseTasks", login)
      .Get("/list", Bind(&MediaReleaseTasksController::GetList), "发布平台@发布任务.Sort{3}")
      .Get("/item", Bind(&MediaReleaseTasksController::GetItem), "发布平台@发布任务:详情")
      .Post("/edit", Bind(&MediaReleaseTasksController::PostEdit), "发布平台@发布任务:编辑")
      .Post("/delete", Bind(&MediaReleaseTasksController::PostDelete), "发布平台@发布任务:删除")
      .GetAction("/importTemplate", Bind(&MediaReleaseTasksController::GetImportTemplate), "发布平台@发布任务:导出模板")
      .Post("/stopStart", Bind(&MediaReleaseTasksController::PostStopStart), "发布平台@发布任务:暂停任务")
      .Post("/reset", Bind(&MediaReleaseTasksController::PostReset), "发布平台@发布任务:重启任务")
      .Post("/refresh", Bind(&MediaReleaseTasksController::PostRefresh));

  // These routes carry no names, so they reach the permission records with an empty name.
  Group(router, "/mediaReleaseTasksItems", login)
      .Get("/list", Bind(&MediaReleaseTasksItemsController::GetList))
      .Get("/item", Bind(&MediaReleaseTasksItemsController::GetItem))
      .Post("/edit", Bind(&MediaReleaseTasksItemsController::PostEdit))
      .Post("/delete", Bind(&MediaReleaseTasksItemsController::PostDelete));
}

}  // namespace vorelink::appWeb::routes
