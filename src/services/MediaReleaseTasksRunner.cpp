// The runner side of the task service: status changes, pause and resume, restarting
// failed items, the scheduler ticks and the start-up repair.
#include <optional>

#include "global/Strings.h"
#include "logs/Logs.h"
#include "model/Labels.h"
#include "services/MediaReleaseTasksService.h"

namespace vorelink::services {

using model::MediaReleaseTasks;
using model::MediaReleaseTasksItems;

namespace {

std::vector<std::string> SplitNonEmpty(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto pos = text.find(sep, start);
    if (pos == std::string::npos) pos = text.size();
    if (pos > start) out.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  return out;
}

void JoinErr(std::optional<sErr::SErr>& errors, const sErr::SErr& next) {
  errors = errors ? sErr::Join(*errors, next) : next;
}

}  // namespace

void MediaReleaseTasksService::RunCron() {}
void MediaReleaseTasksService::RunCronDayRest() {}
sErr::Status MediaReleaseTasksService::RunTask_OnceItem(model::MediaReleaseTasks&, bool, std::uint64_t) {
  return sErr::Fail("not built");
}
void MediaReleaseTasksService::ResetStatus() {}
void MediaReleaseTasksService::ResetExecCountAll() {}

sErr::Status MediaReleaseTasksService::SaveStatus(MediaReleaseTasks& task, std::uint8_t status,
                                                  repositories::Columns columns) {
  // Saving named columns of a record without id would insert a partial row.
  if (task.ID == 0) return sErr::Fail("无效的任务");
  if (auto st = task.SetStatus(status); !st) return st;
  columns.emplace_back("status");
  if (status == model::kTaskStatusIng) columns.emplace_back("start_exec_at");
  if (status == model::kTaskStatusComplete) columns.emplace_back("end_exec_at");
  return repo_.Save(task, columns);
}

sErr::Status MediaReleaseTasksService::StopStartByCtx_UserID(const global::RequestView& request,
                                                             std::uint64_t userID, std::int64_t& changed) {
  changed = 0;
  std::optional<sErr::SErr> errors;
  for (const auto& text : SplitNonEmpty(TaskFormValue(request, "ID"), ',')) {
    auto ids = global::StrArrToUintArr({text});
    if (ids.empty()) {
      JoinErr(errors, sErr::New("不是一个有效的任务"));
      continue;
    }
    bool didChange = false;
    // Read and change under the row lock so that a take-over by the runner in between is
    // not overwritten with a stale status.
    auto st = repo_.Transaction([&]() -> sErr::Status {
      auto locked = repo_.GetByIDLock(ids.front());
      if (!locked) return sErr::Fail(locked.error());
      auto& task = locked->first;
      if (task.ID == 0 || (userID != 0 && task.UserID != userID)) return sErr::Fail("不是一个有效的任务");
      if (task.IsStatusStop()) {
        task.Err.clear();
        if (auto s = SaveStatus(task, model::kTaskStatusWait, {"err"}); !s) return s;
      } else if (task.IsStatusWait() || task.IsStatusIng()) {
        if (auto s = SaveStatus(task, model::kTaskStatusUserStop); !s) return s;
      } else {
        return sErr::Fail(sErr::NewFmt("不能修改任务【{}】{}状态", task.Title,
                                       model::Label(model::MediaReleaseTasksStatusMap, task.Status)));
      }
      didChange = true;
      return sErr::Ok();
    });
    if (!st) {
      JoinErr(errors, st.error());
      continue;
    }
    if (didChange) ++changed;
  }
  if (errors) return sErr::Fail(*errors);
  return sErr::Ok();
}

sErr::Status MediaReleaseTasksService::ResetFailTask(MediaReleaseTasks& task) {
  if (task.ID == 0) return sErr::Fail("该任务不可重启");
  auto& itemsRepo = items_.Repo();
  MediaReleaseTasks saved;
  auto st = repo_.Transaction(
      [&]() -> sErr::Status {
        auto locked = repo_.GetByIDLock(task.ID);
        if (!locked) return sErr::Fail(locked.error());
        auto& fresh = locked->first;
        // The stored task decides: the caller's copy may be older than a run that ended since.
        if (fresh.ID == 0 || !fresh.IsResetWaitStatus()) return sErr::Fail("该任务不可重启");
        repositories::MediaReleaseTasksItemsSearchWhere where;
        where.TasksID = std::to_string(fresh.ID);
        where.Status = std::to_string(model::kItemStatusFail);
        auto n = itemsRepo.UpdateByWhere(
            where, repositories::UpdateValues{{"status", std::int64_t{model::kItemStatusWait}}});
        if (!n) return sErr::Fail(n.error());
        auto reset = static_cast<std::uint32_t>(*n);
        fresh.FailCount = fresh.FailCount > reset ? fresh.FailCount - reset : 0;
        if (auto s = SaveStatus(fresh, model::kTaskStatusWait, {"fail_count"}); !s) return s;
        saved = fresh;
        return sErr::Ok();
      },
      {&itemsRepo});
  if (!st) return st;
  task.Status = saved.Status;
  task.FailCount = saved.FailCount;
  return sErr::Ok();
}

}  // namespace vorelink::services
