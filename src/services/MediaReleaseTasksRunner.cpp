// Placeholder bodies while the runner is written; replaced by the runner itself.
#include "services/MediaReleaseTasksService.h"

namespace vorelink::services {

void MediaReleaseTasksService::RunCron() {}
void MediaReleaseTasksService::RunCronDayRest() {}
sErr::Status MediaReleaseTasksService::RunTask_OnceItem(model::MediaReleaseTasks&, bool, std::uint64_t) {
  return sErr::Fail("not built");
}
void MediaReleaseTasksService::ResetStatus() {}
void MediaReleaseTasksService::ResetExecCountAll() {}
sErr::Status MediaReleaseTasksService::SaveStatus(model::MediaReleaseTasks&, std::uint8_t, repositories::Columns) {
  return sErr::Fail("not built");
}
sErr::Status MediaReleaseTasksService::StopStartByCtx_UserID(const global::RequestView&, std::uint64_t,
                                                             std::int64_t& changed) {
  changed = 0;
  return sErr::Fail("not built");
}
sErr::Status MediaReleaseTasksService::ResetFailTask(model::MediaReleaseTasks&) { return sErr::Fail("not built"); }

}  // namespace vorelink::services
