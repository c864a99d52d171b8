#include "appWeb/routes/Groups.h"

namespace vorelink::appWeb::routes {

// Release tasks and their items.
void RegisterMediaReleaseTasksRoutes(Router& router, const std::vector<Middleware>& login) {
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
}

}  // namespace vorelink::appWeb::routes
