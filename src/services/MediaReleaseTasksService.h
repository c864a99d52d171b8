#pragma once
// Release tasks: the task form (one task, one per account, or the items divided among
// accounts), saving a task with its items, refreshing items after the folder changed,
// deletion, listing, the import template and the release checks.
//
// Made fresh per request or job on a database handle; holds no state between uses. The
// login check of an account belongs to the media-account service: it is handed in as a
// MediaAccountLoginChecker (or installed once for the process).
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "global/Validator.h"
#include "global/Xlsx.h"
#include "media_release/media_release_comm/MediaReleasePlatform.h"
#include "model/MediaAccount.h"
#include "model/MediaReleaseTasks.h"
#include "orm/Db.h"
#include "repositories/MediaAccountRepoGorm.h"
#include "repositories/ProxyRepoGorm.h"
#include "repositories/UserRepoGorm.h"
#include "sErr/SErr.h"
#include "services/MediaReleaseTasksItemsService.h"

namespace vorelink::services {

// The task form as the console posts it. notCheckCanRelease is never read from a request.
struct MediaReleaseTasksValidator {
  std::uint64_t ID = 0;
  std::string Title;
  std::uint64_t UserID = 0;
  std::uint64_t MediaAccountID = 0;
  std::string ExecPath;
  std::uint8_t Status = 0;
  std::string StartAt;
  std::string NextExecAt;
  std::uint32_t TotalCount = 0;
  std::uint32_t SuccessCount = 0;
  std::uint32_t FailCount = 0;
  std::uint32_t Interval = 0;
  std::uint32_t IntervalMax = 0;
  std::uint32_t IntervalNum = 0;
  std::uint32_t TagsTopicsMin = 0;
  std::uint32_t TagsTopicsMax = 0;
  std::uint8_t SuccessRemoveFile = 0;
  std::uint8_t FailItemReset = 0;
  std::uint32_t DayMax = 0;
  std::string DayTime;
  std::uint64_t ProxyID = 0;
  std::string MediaAccountID_More;
  bool MediaAccountPartsTask = false;
  bool notCheckCanRelease = false;

  static const std::vector<global::FieldSpec>& ValidationFields();
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MediaReleaseTasksValidator, ID, Title, UserID, MediaAccountID, ExecPath,
                                                Status, StartAt, NextExecAt, TotalCount, SuccessCount, FailCount,
                                                Interval, IntervalMax, IntervalNum, TagsTopicsMin, TagsTopicsMax,
                                                SuccessRemoveFile, FailItemReset, DayMax, DayTime, ProxyID,
                                                MediaAccountID_More, MediaAccountPartsTask)

// Checks that an account's stored session is still logged in on its platform (and clears
// the session when it is not); fails when it is not.
using MediaAccountLoginChecker = std::function<sErr::Status(model::MediaAccount&)>;
// The checker used when a service is made without one. Until the media-account service
// installs its own, every account counts as logged out (ErrMediaAccountNotLogin).
void SetDefaultMediaAccountLoginChecker(MediaAccountLoginChecker checker);
MediaAccountLoginChecker DefaultMediaAccountLoginChecker();

// Makes the platform adapter (with its browser) that publishes for an account. The
// runner uses the media-account service's unless one is set on the service.
using MediaReleasePlatformFactory =
    std::function<sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>>(model::MediaAccount&)>;

// A file line logger (logs::Info, logs::Warning, logs::Error).
using TaskFileLogger = void (*)(std::string_view, std::source_location);

// The number of scheduler runs that are inside a task right now (all services of the
// process share it).
std::int32_t TaskNumCurrentRun();

// Whether an item is being published right now by this process.
bool AnyItemPublishing();
// Keeps the runner off an account while another job uses its browser profile; null when
// the account is publishing (or held already). The hold ends with the returned value.
std::shared_ptr<void> TryHoldAccount(std::uint64_t accountID);

// The note on a task that waits because its account must log in again; it is looked at
// again after this many seconds.
inline constexpr std::string_view kErrWaitAccountLogin = "该媒体账户登录已失效，请在账号管理中重新登录，登录后任务自动继续";
inline constexpr std::int64_t kWaitAccountLoginRetrySeconds = 30;

// The runner's claim on a task and its account while one of its items is published.
class RunningMark;

struct MediaReleaseTasksListPage {
  std::vector<model::MediaReleaseTasks> List;
  std::int64_t Total = 0;
};

class MediaReleaseTasksService {
 public:
  explicit MediaReleaseTasksService(orm::Handle db, MediaAccountLoginChecker loginChecker = nullptr);

  // Reads the form from the request (the owner is always `userID`) and saves one task, one
  // task per account, or the scanned items divided among the accounts. `out` is the task
  // saved; when an account's release check fails it is an empty task whose MediaAccount is
  // that account, so the console can offer its login.
  sErr::Status SaveByCtx(const global::RequestView& request, std::uint64_t userID, model::MediaReleaseTasks& out);
  sErr::Status SaveByForm(MediaReleaseTasksValidator form, std::uint64_t userID, model::MediaReleaseTasks& out);
  sErr::Result<model::MediaReleaseTasks> SaveByValidator(const MediaReleaseTasksValidator& form);
  sErr::Result<model::MediaReleaseTasks> GetMediaReleaseTasksByValidate(const MediaReleaseTasksValidator& form);
  // In one transaction: the task, then its items (rebuilt only while it never started).
  // Without `items` the task's folder is scanned, before the transaction begins.
  sErr::Status SaveWithItems(model::MediaReleaseTasks& task, std::optional<TaskItems> items);

  // Rescans the task's folder (or `path` when not empty) under the task's row lock: new
  // files become items, waiting and failed items take the new texts, others stay.
  sErr::Status RefreshTaskItems(model::MediaReleaseTasks& task, const std::string& path);

  sErr::Result<global::XlsxWorkbook> GetImportTemplate(const std::string& path, const std::string& crontabAt) {
    return services::GetImportTemplate(path, crontabAt);
  }

  sErr::Status Delete(const model::MediaReleaseTasks& task);
  // A missing task is skipped; a task of another user is refused.
  sErr::Status DeleteByID_UserID(std::uint64_t id, std::uint64_t userID);
  // The posted "ID" holds ids separated by ","; `deleted` counts the tasks deleted, the
  // error joins every failure.
  sErr::Status DeleteByCtx(const global::RequestView& request, std::uint64_t userID, std::int64_t& deleted);

  // One page of the user's tasks, newest first, with their accounts. Search fields of
  // `query`: ID, Title, TitleLike, MediaAccountID, MediaType, ExecPathLike, Status, ProxyID.
  sErr::Result<MediaReleaseTasksListPage> ListPage(const RequestQuery& query, std::uint64_t userID,
                                                   std::int64_t offset, int limit);
  // The zero record when absent.
  sErr::Result<model::MediaReleaseTasks> GetItem(std::uint64_t id, const repositories::Columns& columns = {});

  sErr::Status CheckCanRelease(model::MediaReleaseTasks& task, bool checkMediaAccount);
  sErr::Status CheckCanReleaseByMediaAccount(model::MediaAccount& account);
  sErr::Status ReloadUser(model::MediaReleaseTasks& task);
  sErr::Status ReloadMediaAccount(model::MediaReleaseTasks& task);
  sErr::Status ResetExecCountItem(model::MediaReleaseTasks& task) { return items_.ResetExecCountItem(task); }

  // The runner: one scheduler tick takes at most one due task of the logged-in user and
  // publishes its next item; the day-rest tick revives tasks resting after their daily limit.
  void RunCron();
  void RunCronDayRest();
  // The query of RunCron: the user's due waiting tasks, earliest due first, without the
  // accounts in `busyAccounts`.
  static repositories::MediaReleaseTasksSearchWhere DueTasksWhere(std::uint64_t userID, std::int64_t now,
                                                                  std::vector<std::uint64_t> busyAccounts = {});
  // Publishes the task's next waiting item (or the waiting item `taskItemID`) and saves the
  // task as the run leaves it. With `notStatusIng` the caller has already taken the task
  // over (status 1, as RunCron does); without, this call takes it over itself and fails
  // when it is not waiting or already running. Plain item failures are logged, not
  // returned; a pause, an invalid login or a network failure is returned.
  sErr::Status RunTask_OnceItem(model::MediaReleaseTasks& task, bool notStatusIng, std::uint64_t taskItemID);
  // Start-up repair after a killed process.
  void ResetStatus();
  void ResetExecCountAll();
  // Loads the task's Proxy by ProxyID (an empty record for 0).
  sErr::Status ReloadProxy(model::MediaReleaseTasks& task);
  // Two diagnostic lines about the account, the error, the previous and the current item.
  void LogPrint(std::string_view tag, const sErr::SErr& err, TaskFileLogger logger, const model::MediaReleaseTasks& task,
                const model::MediaReleaseTasksItems& item);
  void SetPlatformFactory(MediaReleasePlatformFactory factory) { platformFactory_ = std::move(factory); }
  // Sets the status and saves `columns` plus "status" (and the start or end time it implies).
  sErr::Status SaveStatus(model::MediaReleaseTasks& task, std::uint8_t status, repositories::Columns columns = {});
  // Pause or resume the tasks whose ids the posted "ID" lists (separated by ","); `changed`
  // counts the tasks whose state changed, the error joins every refusal.
  sErr::Status StopStartByCtx_UserID(const global::RequestView& request, std::uint64_t userID, std::int64_t& changed);
  // Puts the failed items of a completed task back in the queue.
  sErr::Status ResetFailTask(model::MediaReleaseTasks& task);

  repositories::MediaReleaseTasksRepoGorm& Repo() { return repo_; }
  MediaReleaseTasksItemsService& Items() { return items_; }

 private:
  sErr::Status SaveForAccounts(const MediaReleaseTasksValidator& form, std::uint64_t userID,
                               model::MediaReleaseTasks& out);
  sErr::Result<model::MediaAccount> LoadOwnAccount(std::uint64_t id, std::uint64_t userID);
  // Running -> the runner's run of one item, and what follows it.
  sErr::Status TakeOver(model::MediaReleaseTasks& task, std::unique_ptr<RunningMark>& mark);
  sErr::Status RunOnceItem(model::MediaReleaseTasks& task, std::uint64_t taskItemID, bool& noItemLeft);
  void FinishRun(model::MediaReleaseTasks& task, bool noItemLeft);

  orm::Handle db_;
  repositories::MediaReleaseTasksRepoGorm repo_;
  MediaReleaseTasksItemsService items_;
  repositories::MediaAccountRepoGorm accountRepo_;
  repositories::UserRepoGorm userRepo_;
  repositories::ProxyRepoGorm proxyRepo_;
  MediaAccountLoginChecker loginChecker_;
  MediaReleasePlatformFactory platformFactory_;
};

MediaReleaseTasksService NewMediaReleaseTasksServiceByOrm(const orm::Handle& handle);
MediaReleaseTasksService NewMediaReleaseTasksServiceByOrm();

}  // namespace vorelink::services
