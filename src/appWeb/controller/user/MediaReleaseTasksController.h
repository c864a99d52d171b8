#pragma once
// The release-task console under "/mediaReleaseTasks": the list and form pages, saving
// (with the login offer when an account's session has expired), deletion, pause and
// resume, restart of failed items, refreshing from the folder and the import template.
// Every operation acts on the tasks of `User` only; a task of another user is treated as
// missing.
#include "appWeb/core/Ctx.h"
#include "model/User.h"

namespace vorelink::appWeb::controller::user {

class MediaReleaseTasksController {
 public:
  model::User User;
  void GetList(Ctx& ctx);
  void GetItem(Ctx& ctx);
  void PostEdit(Ctx& ctx);
  void PostDelete(Ctx& ctx);
  void GetImportTemplate(Ctx& ctx);
  void PostStopStart(Ctx& ctx);
  void PostReset(Ctx& ctx);
  void PostRefresh(Ctx& ctx);
};

}  // namespace vorelink::appWeb::controller::user
