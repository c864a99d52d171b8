// The runner side of the task service: status changes, pause and resume, restarting
// failed items, the scheduler ticks and the start-up repair.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "browser_driver/ChromeDriver.h"
#include "global/Strings.h"
#include "global/TimeFormat.h"
#include "logs/Logs.h"
#include "media_release/media_release_comm/PlatformInfo.h"
#include "model/Labels.h"
#include "services/ChromeDataService.h"
#include "services/EvidenceStore.h"
#include "services/MediaAccountService.h"
#include "services/MediaReleaseTasksService.h"
#include "services/SettingsService.h"
#include "services/UserService.h"
#include "orm/Busy.h"

namespace vorelink::services {

using model::MediaReleaseTasks;
using model::MediaReleaseTasksItems;

namespace {

void JoinErr(std::optional<sErr::SErr>& errors, const sErr::SErr& next) {
  errors = errors ? sErr::Join(*errors, next) : next;
}

std::atomic<std::int32_t> TaskNum_CurrentRun{0};

// Tasks whose item is being published by this process right now, and their accounts. The
// stored status cannot say it alone: a task paused and resumed while its item runs is
// stored as waiting again, and a second run must not start on it before the first has
// finished. An account publishes one task at a time: its browser profile can be open in
// one browser only.
std::mutex runningMutex;
std::set<std::uint64_t>& RunningTasks() {
  static std::set<std::uint64_t> ids;
  return ids;
}
std::set<std::uint64_t>& BusyAccounts() {
  static std::set<std::uint64_t> ids;
  return ids;
}
std::vector<std::uint64_t> BusyAccountIDs() {
  std::lock_guard lock(runningMutex);
  return {BusyAccounts().begin(), BusyAccounts().end()};
}

}  // namespace

// A claim on a task and its account for one run; released when it ends.
class RunningMark {
 public:
  static std::unique_ptr<RunningMark> TryClaim(std::uint64_t taskID, std::uint64_t accountID) {
    std::lock_guard lock(runningMutex);
    if (RunningTasks().contains(taskID) || BusyAccounts().contains(accountID)) return nullptr;
    RunningTasks().insert(taskID);
    BusyAccounts().insert(accountID);
    return std::unique_ptr<RunningMark>(new RunningMark(taskID, accountID));
  }
  ~RunningMark() {
    std::lock_guard lock(runningMutex);
    RunningTasks().erase(task_);
    BusyAccounts().erase(account_);
  }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  RunningMark(std::uint64_t task, std::uint64_t account) : task_(task), account_(account) {}
  std::uint64_t task_, account_;
};

namespace {

std::string PlatformLabel(const std::string& mediaType) {
  auto label = media_release_comm::MediaReleaseTypeLabel(mediaType);
  return label ? std::string(*label) : mediaType;
}

std::string StatusLabel(int status) { return model::Label(model::MediaReleaseTasksStatusMap, status); }
std::string ItemStatusLabel(int status) { return model::Label(model::MediaReleaseTasksItemsStatusMap, status); }

// The upstream the run went through, as text without credentials.
std::string ProxyUrlText(const model::Proxy& proxy) {
  if (proxy.Addr.empty() || proxy.Port <= 0) return {};
  return fmt::format("{}://{}:{}", proxy.PType == 1 ? "http" : "socks5", proxy.Addr, proxy.Port);
}

// The columns a run of the runner changes; the task's settings may be edited by the
// console while an item runs (the task counts as paused then) and must not be reverted.
const repositories::Columns& RunColumns() {
  static const repositories::Columns columns = {
      "status",        "err",          "next_exec_at", "start_exec_at", "end_exec_at", "success_count",
      "fail_count",    "tags_topics_real", "day_count", "day_last_time", "proxy_url"};
  return columns;
}

constexpr std::string_view kErrFileNotFound = "文件未找到.";

// Evidence of a failed item whose adapter did not report its failing page itself; the
// observer ignores this when it already has the item's page of this run. A missing file
// never opened a page.
void ReportItemFailure(media_release_comm::MediaReleasePlatform& adapter, const MediaReleaseTasksItems& item,
                       const sErr::SErr& err) {
  auto driver = adapter.GetChromeDpDriver();
  if (!driver || driver->IsClosing() || err.Error() == kErrFileNotFound) return;
  media_release_comm::ReleaseFile file;
  file.SetExtData(kEvidenceItemKey, item.ID);
  file.SetExtData(kEvidenceRunKey, item.StartAt);
  media_release_comm::NotifyFailure({.driver = *driver,
                                     .mediaType = adapter.GetMediaType(),
                                     .operation = "release",
                                     .file = &file,
                                     .message = err.Error()});
}

void CloseAdapter(media_release_comm::MediaReleasePlatform* adapter) {
  if (adapter == nullptr) return;
  if (auto driver = adapter->GetChromeDpDriver()) {
    driver->Close_IF_RemoveUserDdata();
  } else {
    adapter->Close();
  }
}

}  // namespace

std::int32_t TaskNumCurrentRun() { return TaskNum_CurrentRun.load(); }

bool AnyItemPublishing() {
  std::lock_guard lock(runningMutex);
  return !RunningTasks().empty();
}

std::shared_ptr<void> TryHoldAccount(std::uint64_t accountID) {
  std::lock_guard lock(runningMutex);
  if (BusyAccounts().contains(accountID)) return nullptr;
  BusyAccounts().insert(accountID);
  // Any non-null address will do: the hold owns nothing but the mark.
  return std::shared_ptr<void>(&BusyAccounts(), [accountID](void*) {
    std::lock_guard lock(runningMutex);
    BusyAccounts().erase(accountID);
  });
}

namespace {

// A task whose account has lost its platform login would only fail its item: it stays
// waiting, says why, and looks again a little later. It goes on by itself once the
// account is logged in again. True when the task was held back.
bool HoldForAccountLogin(const orm::Handle& db, const MediaReleaseTasks& task) {
  auto account = repositories::MediaAccountRepoGorm(db).GetByID(task.MediaAccountID, {"id", "chrome_data_id"});
  if (!account || account->ID == 0 || account->ChromeDataID != 0) return false;
  // Only a task still waiting is touched: a pause made meanwhile stays.
  auto updated = db.Exec("UPDATE media_release_tasks SET err = ?, next_exec_at = ? WHERE id = ? AND status = ?",
                         {std::string(kErrWaitAccountLogin), global::NowUnix() + kWaitAccountLoginRetrySeconds,
                          static_cast<std::int64_t>(task.ID), static_cast<std::int64_t>(model::kTaskStatusWait)});
  if (!updated) {
    logs::PrintErr("执行任务异常：", updated.error().Error());
  } else if (task.Err != kErrWaitAccountLogin) {
    logs::PrintlnWarning(fmt::format("任务【{}-{}】等待账户重新登录", PlatformLabel(task.MediaType), task.Title));
  }
  return true;
}

}  // namespace

// ---- the scheduler ticks ----

repositories::MediaReleaseTasksSearchWhere MediaReleaseTasksService::DueTasksWhere(
    std::uint64_t userID, std::int64_t now, std::vector<std::uint64_t> busyAccounts) {
  repositories::MediaReleaseTasksSearchWhere where;
  where.UserID = std::to_string(userID);
  where.Status = std::to_string(model::kTaskStatusWait);
  where.StartAtLt = std::to_string(now);
  where.NextExecAtElt = std::to_string(now);
  // Tasks of an account that is publishing wait for it; others are not held up by them.
  where.MediaAccountIDNotIn = std::move(busyAccounts);
  where.SelectParams.OrderBy.push_back({.Column = "next_exec_at"});
  where.SelectParams.OrderBy.push_back({.Column = "id"});
  return where;
}

void MediaReleaseTasksService::RunCron() {
  auto user = UserService(db_).GetCurrentUser();
  auto picked = repo_.GetByWhere(DueTasksWhere(user.ID, global::NowUnix(), BusyAccountIDs()));
  if (!picked || picked->ID == 0) return;
  MediaReleaseTasks task = std::move(*picked);
  if (HoldForAccountLogin(db_, task)) return;

  const int maxNum = SettingsService(db_).GetTaskMaxNum();
  const bool counted = maxNum > 0;
  if (counted) {
    auto current = ++TaskNum_CurrentRun;
    if (current > maxNum) {
      logs::PrintlnWarning(fmt::format("已达到当前最大运行任务数：{}, current: [{}]", maxNum, current));
      // The task was only read, so it is still waiting as it is stored; writing the copy
      // back could undo a pause made since.
      --TaskNum_CurrentRun;
      return;
    }
    logs::PrintlnInfo(fmt::format("准备开始任务，预备进行任务数：{}, 允许最大任务数：{}", current, maxNum));
  }

  std::unique_ptr<RunningMark> mark;
  if (auto st = TakeOver(task, mark); !st) {
    logs::PrintErr("执行任务异常：", st.error().Error());
  } else {
    logs::PrintlnInfo("开始执行任务：", task.Title);
    auto run = RunTask_OnceItem(task, true, 0);
    if (!run) {
      logs::PrintErr("执行任务异常：", run.error().Error());
    } else if (task.IsStatusComplete()) {
      logs::PrintlnSuccess("任务结束：", task.Title);
    } else {
      logs::PrintlnSuccess("完成此次任务：", task.Title);
    }
  }
  if (counted) {
    auto current = --TaskNum_CurrentRun;
    logs::PrintlnSuccess(
        fmt::format("结束任务: {}-{}, 当前任务数：{}", PlatformLabel(task.MediaType), task.Title, current));
  }
}

sErr::Status MediaReleaseTasksService::TakeOver(MediaReleaseTasks& task, std::unique_ptr<RunningMark>& mark) {
  MediaReleaseTasks taken;
  std::unique_ptr<RunningMark> claim;
  auto st = repo_.Transaction([&]() -> sErr::Status {
    auto locked = repo_.GetByIDLock(task.ID);
    if (!locked) return sErr::Fail(locked.error());
    auto& fresh = locked->first;
    if (fresh.ID == 0) return sErr::Fail("无效的任务");
    if (fresh.IsStatusWait()) claim = RunningMark::TryClaim(fresh.ID, fresh.MediaAccountID);
    if (!claim) {
      return sErr::Fail(sErr::NewFmt("任务{}-{}正在执行中...", PlatformLabel(fresh.MediaType), fresh.Title));
    }
    if (auto s = SaveStatus(fresh, model::kTaskStatusIng); !s) return s;
    taken = std::move(fresh);
    return sErr::Ok();
  });
  if (!st) return st;  // a claim made before a failed commit is released here
  task = std::move(taken);
  mark = std::move(claim);
  return sErr::Ok();
}

void MediaReleaseTasksService::RunCronDayRest() {
  auto user = UserService(db_).GetCurrentUser();
  repositories::MediaReleaseTasksSearchWhere where;
  where.UserID = std::to_string(user.ID);
  where.Status = std::to_string(model::kTaskStatusSysStop);
  where.DayTimeLt = std::to_string(model::SecondsSinceMidnight());
  where.DayLastTimeLt = std::to_string(model::TodayMidnight());
  auto picked = repo_.GetByWhere(where);
  if (!picked || picked->ID == 0) return;
  (void)repo_.Transaction([&]() -> sErr::Status {
    auto locked = repo_.GetByIDLock(picked->ID);
    if (!locked) return sErr::Fail(locked.error());
    auto& fresh = locked->first;
    if (fresh.ID == 0 || !fresh.IsStatusSysStop()) return sErr::Ok();
    if (auto s = SaveStatus(fresh, model::kTaskStatusWait); !s) return s;
    logs::PrintlnSuccess("更新重启任务状态：", fresh.Title);
    return sErr::Ok();
  });
}

// ---- one item of a task ----

sErr::Status MediaReleaseTasksService::RunTask_OnceItem(MediaReleaseTasks& task, bool notStatusIng,
                                                        std::uint64_t taskItemID) {
  std::unique_ptr<RunningMark> mark;
  if (!notStatusIng) {
    // Called outside the scheduler: this call takes the task over itself.
    if (auto st = TakeOver(task, mark); !st) return st;
  }
  bool noItemLeft = false;
  sErr::Status st;
  try {
    st = RunOnceItem(task, taskItemID, noItemLeft);
  } catch (const std::exception& e) {
    // A fault inside one run must not leave the task marked running for good.
    auto err = sErr::New(e.what());
    task.SetErr(err);
    st = sErr::Fail(err);
  }
  FinishRun(task, noItemLeft);
  return st;
}

sErr::Status MediaReleaseTasksService::RunOnceItem(MediaReleaseTasks& task, std::uint64_t taskItemID,
                                                   bool& noItemLeft) {
  // The account is back: the note of the wait for its login is out of date.
  if (task.Err == kErrWaitAccountLogin) task.Err.clear();
  if (auto st = CheckCanRelease(task, false); !st) {
    task.SetErr(st.error());
    return st;
  }
  auto next = items_.GetByTaskID_StatusWait(task.ID, taskItemID);
  if (!next) {
    task.SetErr(next.error());
    return sErr::Fail(next.error());
  }
  if (next->ID == 0) {
    (void)task.SetStatus(model::kTaskStatusComplete);
    noItemLeft = true;
    return sErr::Ok();
  }
  MediaReleaseTasksItems item = std::move(*next);

  if (auto st = ReloadMediaAccount(task); !st) {
    task.SetErr(st.error());
    return st;
  }
  if (auto st = ReloadUser(task); !st) {
    task.SetErr(st.error());
    return st;
  }
  if (task.User.ID == 0) {
    auto err = sErr::New("无效的用户");
    task.SetErr(err);
    return sErr::Fail(err);
  }
  if (task.MediaAccount.ID == 0) {
    auto err = sErr::New("无效的账户");
    task.SetErr(err);
    return sErr::Fail(err);
  }

  // The daily limit: rest until the day time of the next day. A task that never
  // published is not held back by the day time.
  const auto now = global::NowUnix();
  if (task.IsDayMax() ||
      (task.IsDayCountNext() && !task.IsAfterDayTime(now) && task.SuccessCount + task.FailCount > 0)) {
    task.Status = model::kTaskStatusSysStop;
    return sErr::Ok();
  }

  auto& account = task.MediaAccount;
  if (auto st = ReloadProxy(task); !st) {
    task.SetErr(st.error());
    return st;
  }
  if (task.Proxy.CanUse()) account.Proxy = task.Proxy;

  auto adapter = platformFactory_ ? platformFactory_(account)
                                  : NewMediaAccountServiceByOrm(db_).GetMediaReleasePlatform(account);
  if (!adapter) {
    task.SetErr(adapter.error());
    return sErr::Fail(adapter.error());
  }
  std::unique_ptr<media_release_comm::MediaReleasePlatform> platform = std::move(*adapter);
  struct Closer {
    media_release_comm::MediaReleasePlatform* p;
    ~Closer() { CloseAdapter(p); }
  } closer{platform.get()};
  if (account.Proxy.CanUse()) task.ProxyUrl = ProxyUrlText(account.Proxy);

  auto outcome = items_.RunTaskItem(item, *platform);
  if (!outcome) {
    const auto& err = outcome.error();
    logs::PrintErr(fmt::format("子任务:{}:{}执行失败", item.ID, item.Title));
    ReportItemFailure(*platform, item, err);
    if (task.IsFailItemReset()) {
      // Tried again on the next turn; it is not counted as done meanwhile, or the task
      // would be complete before every item was published.
      item.SetWait();
      if (auto s = orm::RetryWhileBusy([&] { return items_.Repo().Save(item, {"status", "err"}); }); !s) {
        logs::Error(fmt::format("reset item {}: {}", item.ID, s.error()));
      }
    } else {
      ++task.FailCount;
    }
    if (sErr::Is(err, media_release_comm::ErrLoginInvalid)) {
      task.SetErr(err);
      LogPrint("媒体账号登录失效", err, &logs::Warning, task, item);
      CloseAdapter(platform.get());
      auto cleared = NewMediaAccountServiceByOrm(db_).ClearChromeData(account);
      logs::PrintErr("----------------- clear chrome data err ", cleared ? std::string("<nil>") : cleared.error().Error());
      return sErr::Fail(err);
    }
    if (sErr::Is(err, sErr::ErrNetworkAbnormal)) return sErr::Fail(err);
  } else {
    logs::PrintlnSuccess(fmt::format("子任务:{}:{}执行成功", item.ID, item.Title));
    ++task.SuccessCount;
    task.TagsTopicsReal += item.TagsTopicsReal;
    task.AddDayCount();
    if (task.IsSuccessRemoveFile()) {
      // An image folder that still holds files stays; a failed removal is no failure.
      std::error_code ec;
      std::filesystem::remove(item.FilePath, ec);
    }
    if (const auto* row = media_release_comm::PlatformOf(account.MediaType); row && row->refreshUserAfterPublish) {
      auto fields = platform->GetUserFields();
      // A refresh that failed would store a blank nickname, no avatar and 0 fans over
      // the account's real ones.
      if (!fields.UniqueID.empty() && platform->UserFieldsFresh()) {
        account.SetBaseMediaInfo(fields);
        if (auto s = accountRepo_.Save(account, {"media_unique_id", "media_nick_name", "media_avatar", "fans_count"});
            !s) {
          logs::Error(fmt::format("save account {}: {}", account.ID, s.error()));
        }
      }
    }
  }

  if (auto driver = platform->GetChromeDpDriver()) {
    auto saved = NewChromeDataServiceByOrm(db_).SaveByChromeDpDriver(*driver, account.ChromeData);
    if (!saved) {
      LogPrint("平台信息更新失败", saved.error(), &logs::Error, task, item);
      return saved;
    }
  }
  return sErr::Ok();
}

void MediaReleaseTasksService::FinishRun(MediaReleaseTasks& task, bool noItemLeft) {
  bool gone = false;
  // Given up on a busy database, the task would stay running and its item be published
  // again after a restart: wait for the lock instead.
  auto st = orm::RetryWhileBusy([&] { return repo_.Transaction([&]() -> sErr::Status {
    auto locked = repo_.GetByIDLock(task.ID, {"id", "status"});
    if (!locked) return sErr::Fail(locked.error());
    const auto& stored = locked->first;
    if (stored.ID == 0) {
      gone = true;
      return sErr::Ok();
    }
    const bool remain = !noItemLeft && task.SuccessCount + task.FailCount < task.TotalCount;
    if (remain && stored.IsStatusStop()) {
      task.Status = stored.Status;
    } else if (remain) {
      if (!task.IsStatusStop()) {
        task.SetNextExecAt();
        task.Status = model::kTaskStatusWait;
        logs::PrintlnInfo(fmt::format("任务【{}-{}】执行完成，下次执行时间：{}", task.MediaType, task.Title,
                                      global::FormatDateTime(task.NextExecAt)));
      }
    } else {
      (void)task.SetStatus(model::kTaskStatusComplete);
    }
    return repo_.Save(task, RunColumns());
  }); });
  if (gone) {
    logs::PrintlnWarning(fmt::format("任务【{}-{}】已被删除", task.MediaType, task.Title));
    return;
  }
  if (!st) logs::PrintErr(fmt::format("保存任务【{}】失败：{}", task.Title, st.error()));
}

sErr::Status MediaReleaseTasksService::ReloadProxy(MediaReleaseTasks& task) {
  if (task.ProxyID == 0) {
    task.Proxy = {};
    return sErr::Ok();
  }
  auto proxy = proxyRepo_.GetByID(task.ProxyID);
  if (!proxy) return sErr::Fail(proxy.error());
  task.Proxy = std::move(*proxy);
  return sErr::Ok();
}

void MediaReleaseTasksService::LogPrint(std::string_view tag, const sErr::SErr& err, TaskFileLogger logger,
                                        const MediaReleaseTasks& task, const MediaReleaseTasksItems& item) {
  if (logger == nullptr) logger = &logs::Info;
  const auto& account = task.MediaAccount;
  MediaReleaseTasksItems pre;
  if (auto found = items_.GetPreItemByTaskID(task.ID, item.ID)) pre = std::move(*found);
  const auto here = std::source_location::current();
  logger(fmt::format("log1 pre : {}, 类型：{}, 媒体唯一ID：{}, 账号昵称：{}, 错误信息： {}, 上一次任务ID：{}, "
                     "上一次任务标题：{}, 上一次任务状态：{}, 上一次任务错误信息：{}",
                     tag, account.MediaType, account.MediaUniqueID, account.MediaNickName, err.Error(), pre.ID,
                     pre.Title, ItemStatusLabel(pre.Status), pre.Err),
         here);
  logger(fmt::format("log2 current: {}, 类型：{}, 媒体唯一ID：{}, 账号昵称：{}, 错误信息： {}, 当前任务ID：{}, "
                     "当前任务标题：{}, 当前任务状态：{}, 当前任务错误信息：{}",
                     tag, account.MediaType, account.MediaUniqueID, account.MediaNickName, err.Error(), item.ID,
                     item.Title, ItemStatusLabel(item.Status), item.Err),
         here);
}

// ---- start-up repair ----

void MediaReleaseTasksService::ResetStatus() {
  auto& itemsRepo = items_.Repo();
  auto setRunningItems = [&](std::uint64_t taskID, int to) -> sErr::Result<std::int64_t> {
    repositories::MediaReleaseTasksItemsSearchWhere where;
    if (taskID != 0) where.TasksID = std::to_string(taskID);
    where.Status = std::to_string(model::kItemStatusIng);
    return itemsRepo.UpdateByWhere(where, repositories::UpdateValues{{"status", std::int64_t{to}}});
  };
  repositories::MediaReleaseTasksSearchWhere where;
  where.Status = std::to_string(model::kTaskStatusIng);
  auto tasks = repo_.GetList(where);
  if (!tasks) {
    logs::PrintErr("重置任务执行状态：", tasks.error().Error());
    return;
  }
  for (auto& task : *tasks) {
    const bool remain = !task.IsRealComplete();
    const int status = remain ? model::kTaskStatusWait : model::kTaskStatusComplete;
    if (auto st = SaveStatus(task, static_cast<std::uint8_t>(status)); !st) {
      logs::PrintErr(fmt::format("重置任务{}执行状态：{}", task.Title, st.error()));
      continue;
    }
    auto n = setRunningItems(task.ID, remain ? model::kItemStatusWait : model::kItemStatusSuccess);
    logs::PrintlnSuccess(fmt::format("{} {}", n ? *n : 0, n ? std::string("<nil>") : n.error().Error()));
    logs::PrintlnSuccess(fmt::format("重置任务{}执行状态[{}]", task.Title, StatusLabel(status)));
  }
  if (auto n = setRunningItems(0, model::kItemStatusWait); !n) logs::PrintErr("重置子任务执行状态：", n.error().Error());
}

void MediaReleaseTasksService::ResetExecCountAll() {
  repositories::MediaReleaseTasksSearchWhere where;
  where.NotRealComplete = true;
  where.SelectParams.Select = {"id", "title", "success_count", "fail_count", "total_count", "total_size"};
  auto tasks = repo_.GetList(where);
  if (!tasks) {
    logs::PrintErr("重置任务执行数：", tasks.error().Error());
    return;
  }
  for (auto& task : *tasks) {
    auto count = items_.Repo().GetExecCountByTaskID(task.ID);
    if (!count) continue;
    if (count->Success == task.SuccessCount && count->Fail == task.FailCount && count->Total == task.TotalCount) {
      continue;
    }
    if (auto st = items_.ResetExecCountItem(task); st) {
      logs::PrintlnSuccess("重置任务" + task.Title + "执行数成功");
    } else {
      logs::PrintErr("重置任务" + task.Title + "执行数失败");
    }
  }
}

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
  for (const auto& text : global::SplitNonEmpty(TaskFormValue(request, "ID"), ",")) {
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
