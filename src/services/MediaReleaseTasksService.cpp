/*
 * Turns a posted form into release tasks with their items, and refreshes, deletes and lists them.
 * A save runs from SaveByCtx through SaveByForm, which goes either to SaveByValidator for one
 * account or to SaveForAccounts for a list; both meet in GetMediaReleaseTasksByValidate, which
 * builds the task, and SaveWithItems, which writes it. Slow work such as login checks and folder
 * scans comes before the transactions, so code that waits on a row lock later reads the row again.
 * Failures travel back as sErr values, and in-memory results reach the caller after the commit.
 * The process-wide login checker is the one piece of shared state, guarded by a mutex.
 */
#include "services/MediaReleaseTasksService.h"

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "global/Strings.h"
#include "global/TimeFormat.h"
#include "global/TimeOfDay.h"
#include "logs/Logs.h"
#include "services/EvidenceStore.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"

namespace vorelink::services {

using model::MediaAccount;
using model::MediaReleaseTasks;
using model::MediaReleaseTasksItems;
using repositories::MediaReleaseTasksSearchWhere;

namespace {

// Guards the function object behind InstalledChecker, which may be replaced while another thread
// is making a service.
std::mutex checkerMutex;
// Hands out a reference to the shared object, so the caller must hold checkerMutex for as long as
// it uses that reference.
MediaAccountLoginChecker& InstalledChecker() {
  static MediaAccountLoginChecker checker;
  return checker;
}

// Empty text and text that does not match the layout both give nullopt; the caller decides what a
// missing time means, and the two time fields of the form decide differently.
std::optional<std::int64_t> ParseFormTime(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto t = global::Str2Time(kTaskTimeLayout, text);
  if (!t) return std::nullopt;
  return *t;
}

// A media type without a known label is shown as its raw value, so log messages still name
// something.
std::string PlatformLabelOf(const std::string& mediaType) {
  auto label = media_release_comm::MediaReleaseTypeLabel(mediaType);
  return label ? std::string(*label) : mediaType;
}

}  // namespace

// Only the owner, the account and the path carry a rule here. Rules that compare two fields, such
// as minimum against maximum, cannot be expressed per field and are checked in
// GetMediaReleaseTasksByValidate. The table is static, so the returned reference stays valid.
const std::vector<global::FieldSpec>& MediaReleaseTasksValidator::ValidationFields() {
  static const std::vector<global::FieldSpec> fields = {
      {"ID", "ID", ""},
      {"Title", "任务名称", ""},
      {"UserID", "UserID", "required"},
      {"MediaAccountID", "媒体账户", "required"},
      {"ExecPath", "执行路径", "required"},
      {"Status", "状态", ""},
      {"StartAt", "开始时间", ""},
      {"NextExecAt", "下次执行时间", ""},
      {"Interval", "最小时间间隔", ""},
      {"IntervalMax", "最大时间间隔", ""},
      {"IntervalNum", "时间间隔数", ""},
      {"TagsTopicsMin", "最小关联话题数", ""},
      {"TagsTopicsMax", "最大关联话题数", ""},
      {"SuccessRemoveFile", "是否删除文件", ""},
      {"FailItemReset", "失败重试", ""},
      {"DayMax", "每天最大发布数", ""},
      {"DayTime", "第二天的启用时间", ""},
      {"ProxyID", "代理地址", ""},
  };
  return fields;
}

// Affects services made afterwards: each service takes its own copy in the constructor and keeps
// it. Installing an empty function brings back the refusing fallback.
void SetDefaultMediaAccountLoginChecker(MediaAccountLoginChecker checker) {
  std::lock_guard lock(checkerMutex);
  InstalledChecker() = std::move(checker);
}

// Returns a copy made under the lock, so the checker itself later runs without holding
// checkerMutex and a slow login check does not block other services from being made.
MediaAccountLoginChecker DefaultMediaAccountLoginChecker() {
  {
    std::lock_guard lock(checkerMutex);
    if (InstalledChecker()) return InstalledChecker();
  }
  // With nothing installed the answer is a refusal, so a missing installation stops releases
  // instead of letting unchecked accounts through.
  return [](MediaAccount&) -> sErr::Status { return sErr::Fail(sErr::ErrMediaAccountNotLogin); };
}

// An empty loginChecker selects the process-wide one at this moment, so loginChecker_ can be
// called without a test for emptiness. The repositories are built on the same handle, which lets
// them take part in one transaction.
MediaReleaseTasksService::MediaReleaseTasksService(orm::Handle db, MediaAccountLoginChecker loginChecker)
    : db_(db),
      repo_(db),
      items_(db),
      accountRepo_(db),
      userRepo_(db),
      proxyRepo_(db),
      loginChecker_(loginChecker ? std::move(loginChecker) : DefaultMediaAccountLoginChecker()) {}

MediaReleaseTasksService NewMediaReleaseTasksServiceByOrm(const orm::Handle& handle) {
  return MediaReleaseTasksService(handle);
}
MediaReleaseTasksService NewMediaReleaseTasksServiceByOrm() { return MediaReleaseTasksService(orm::GetDb()); }

// ---- the form ----

sErr::Result<MediaReleaseTasks> MediaReleaseTasksService::GetMediaReleaseTasksByValidate(
    const MediaReleaseTasksValidator& form) {
  // Builds the task in memory and writes nothing to it in the database. The order matters: field
  // rules first, then the stored task, then the form laid over it, and last the checks that need
  // the merged values, such as the folder and the owner of the account.
  if (auto st = global::ValidateV9Struct(form); !st) return sErr::Fail(st.error());
  MediaReleaseTasks task;
  // An edit starts from the stored row, so counters and other columns the form does not set
  // survive the later full save. ID 0 starts from a default task.
  if (form.ID != 0) {
    auto found = repo_.GetByID(form.ID);
    if (!found) return sErr::Fail(found.error());
    // Another user's task is as unknown to this form as a missing one.
    if (found->ID == 0 || found->UserID != form.UserID) return sErr::Fail("无效的ID");
    if (!found->IsAllowUpdate()) return sErr::Fail("只能修改待发布或暂停中的任务");
    task = std::move(*found);
  }
  // Equal bounds pass and mean a fixed value: 3 and 3 is accepted, a minimum of 5 with a maximum
  // of 3 is refused.
  if (form.TagsTopicsMax < form.TagsTopicsMin) return sErr::Fail("最小关联话题数不能大于最大关联话题数");
  if (form.IntervalMax < form.Interval) return sErr::Fail("最小时间间隔不能大于最大时间间隔");

  auto now = global::NowUnix();
  auto startAt = ParseFormTime(form.StartAt);
  // A start in the past is raised to the present. With now at 1000, a form time of 900 gives 1000
  // and 1500 stays 1500; an empty or unreadable time also gives 1000, on edits as well as on new
  // tasks.
  task.StartAt = startAt && *startAt >= now ? *startAt : now;
  task.Title = form.Title.empty() ? media_release_comm::NewUUID() : form.Title;
  task.UserID = form.UserID;
  // A task that has published keeps its account and folder: its items and counters
  // belong to them.
  if (task.IsStatusWait() && task.IsNotRun()) {
    task.MediaAccountID = form.MediaAccountID;
    task.ExecPath = form.ExecPath;
  }
  task.Interval = form.Interval;
  task.IntervalMax = form.IntervalMax;
  task.IntervalNum = form.IntervalNum;
  task.TagsTopicsMin = form.TagsTopicsMin;
  task.TagsTopicsMax = form.TagsTopicsMax;
  // Any value other than 1 counts as off, so the stored flags are limited to 0 and 1.
  task.SuccessRemoveFile = form.SuccessRemoveFile == 1 ? 1 : 0;
  task.FailItemReset = form.FailItemReset == 1 ? 1 : 0;
  task.DayMax = form.DayMax;
  task.ProxyID = form.ProxyID;
  if (task.ProxyID != 0) {
    // Two columns are enough here, because the proxy is only tested for existence and ownership;
    // the task stores just its ID.
    auto proxy = proxyRepo_.GetByID(task.ProxyID, {"id", "user_id"});
    if (!proxy) return sErr::Fail(proxy.error());
    if (proxy->ID == 0 || proxy->UserID != task.UserID) return sErr::Fail("无效的代理");
  }

  if (task.DayMax > 0 && form.DayTime.empty()) return sErr::Fail("请设置次日发布时间");
  // A daily limit of 0 means no limit is in use, so the day time is passed as empty and whatever
  // the form holds is not even parsed.
  if (auto st = task.SetDayTime(task.DayMax == 0 ? std::string_view() : std::string_view(form.DayTime)); !st) {
    return sErr::Fail(st.error());
  }

  // The login of the account may have been checked by the caller already; the folder and
  // the owner are checked in any case.
  if (auto st = CheckCanRelease(task, !form.notCheckCanRelease); !st) return sErr::Fail(st.error());

  // Empty text clears the planned time to 0, while text that cannot be parsed leaves the value the
  // task already had.
  if (form.NextExecAt.empty()) {
    task.NextExecAt = 0;
  } else if (auto next = ParseFormTime(form.NextExecAt)) {
    task.NextExecAt = *next;
  }

  // When the login check was skipped, the account has not been loaded by CheckCanRelease, so it is
  // fetched here. Comparing the IDs avoids a second query when it is already the right one.
  if (task.MediaAccount.ID != task.MediaAccountID) {
    if (auto st = ReloadMediaAccount(task); !st) return sErr::Fail(st.error());
  }
  if (task.MediaAccount.ID == 0 || task.MediaAccount.UserID != task.UserID) return sErr::Fail("无效的账户");
  // The type is taken from the account and not from the form, so the two cannot disagree.
  task.MediaType = task.MediaAccount.MediaType;

  // Saving a paused task puts it back in the queue when the daily limit leaves room. With 5
  // published today, a limit of 5 keeps it paused (5 < 5 is false), while raising the limit to 8
  // sets it waiting.
  if (task.GetDayCount() < task.DayMax && task.IsStatusStop()) task.Status = model::kTaskStatusWait;
  return task;
}

// Passing nullopt leaves it to SaveWithItems to decide whether the folder must be scanned at all.
sErr::Result<MediaReleaseTasks> MediaReleaseTasksService::SaveByValidator(const MediaReleaseTasksValidator& form) {
  auto task = GetMediaReleaseTasksByValidate(form);
  if (!task) return task;
  if (auto st = SaveWithItems(*task, std::nullopt); !st) return sErr::Fail(st.error());
  return task;
}

sErr::Status MediaReleaseTasksService::SaveByCtx(const global::RequestView& request, std::uint64_t userID,
                                                 MediaReleaseTasks& out) {
  MediaReleaseTasksValidator form;
  global::ScanValidatorByRequestPost(request, form);
  // Set after the request is read, so the posted data has no say in whether the login is checked.
  form.notCheckCanRelease = false;
  return SaveByForm(std::move(form), userID, out);
}

// A missing account and one owned by another user give the same error, so the reply does not
// reveal which of them it was.
sErr::Result<MediaAccount> MediaReleaseTasksService::LoadOwnAccount(std::uint64_t id, std::uint64_t userID) {
  auto account = accountRepo_.GetByID(id);
  if (!account) return sErr::Fail(account.error());
  if (account->ID == 0 || account->UserID != userID) return sErr::Fail("无效的账户");
  return account;
}

// Takes the form by value because the owner and the check flag are overwritten. A non-empty
// account list takes precedence over MediaAccountID, which is then ignored.
sErr::Status MediaReleaseTasksService::SaveByForm(MediaReleaseTasksValidator form, std::uint64_t userID,
                                                  MediaReleaseTasks& out) {
  form.UserID = userID;
  out = MediaReleaseTasks{};
  if (!form.MediaAccountID_More.empty()) return SaveForAccounts(form, userID, out);

  auto account = LoadOwnAccount(form.MediaAccountID, userID);
  if (!account) return sErr::Fail(account.error());
  if (auto st = CheckCanReleaseByMediaAccount(*account); !st) {
    // The failed account goes back through the otherwise empty task, while the status still
    // reports the failure.
    out.MediaAccount = std::move(*account);
    return st;
  }
  // The login was just checked above, so the builder skips that one step and the possibly slow
  // check does not run twice.
  form.notCheckCanRelease = true;
  auto task = SaveByValidator(form);
  if (!task) return sErr::Fail(task.error());
  out = std::move(*task);
  return sErr::Ok();
}

// Works in three stages: check every listed account, build a plan of task and items for each, then
// write all plans together. A failure in the first two stages returns before anything is written.
sErr::Status MediaReleaseTasksService::SaveForAccounts(const MediaReleaseTasksValidator& form, std::uint64_t userID,
                                                       MediaReleaseTasks& out) {
  std::optional<model::Proxy> proxy;
  if (form.ProxyID != 0) {
    // Loads the whole proxy, unlike the ownership test in the form builder, because CanUse and the
    // login check need its other fields.
    auto found = proxyRepo_.GetByID(form.ProxyID);
    if (!found) return sErr::Fail(found.error());
    if (found->ID == 0 || found->UserID != userID) return sErr::Fail("无效的代理");
    proxy = std::move(*found);
  }
  std::vector<MediaAccount> accounts;
  for (const auto& text : global::SplitNonEmpty(form.MediaAccountID_More, ",")) {
    auto ids = global::StrArrToUintArr({text});
    if (ids.empty()) return sErr::Fail("无效的账户");
    auto account = LoadOwnAccount(ids.front(), userID);
    if (!account) return sErr::Fail(account.error());
    // Lets the login check go through the proxy the task will use. This changes only the copy in
    // memory; the plans below take nothing but the ID from these accounts.
    if (proxy && proxy->CanUse()) account->Proxy = *proxy;
    if (auto st = CheckCanReleaseByMediaAccount(*account); !st) {
      out.MediaAccount = std::move(*account);
      return st;
    }
    accounts.push_back(std::move(*account));
  }
  if (accounts.empty()) return sErr::Fail("无效的账户");

  // The checks and the folder scan (slow on a large or remote folder) run before the write
  // lock is taken; the transaction only writes.
  std::vector<std::pair<MediaReleaseTasks, TaskItems>> plans;
  auto plan = [&](const MediaAccount& account, TaskItems items) -> sErr::Status {
    // Each account gets its own copy of the form. ID 0 makes every result a new task even if the
    // form named an existing one, and setting MediaAccountID satisfies the required rule, which
    // the posted form may not.
    MediaReleaseTasksValidator one = form;
    one.ID = 0;
    one.MediaAccountID = account.ID;
    one.notCheckCanRelease = true;
    auto task = GetMediaReleaseTasksByValidate(one);
    if (!task) return sErr::Fail(task.error());
    plans.emplace_back(std::move(*task), std::move(items));
    return sErr::Ok();
  };
  if (!form.MediaAccountPartsTask) {
    // The folder is scanned once, after the first plan has confirmed that the path is valid, and
    // the result is copied to each task. Three accounts thus cost one scan, and each gets the full
    // set of items.
    std::optional<TaskItems> scanned;
    for (const auto& account : accounts) {
      if (auto st = plan(account, {}); !st) return st;
      if (!scanned) {
        auto items = items_.GetByScanExecPath(plans.back().first.ExecPath);
        if (!items) return sErr::Fail(items.error());
        scanned = std::move(*items);
      }
      plans.back().second = *scanned;
    }
  } else {
    // Here the items must exist before the first plan can be made, so the path is checked on a
    // throwaway task ahead of the scan.
    MediaReleaseTasks probe;
    probe.ExecPath = form.ExecPath;
    if (!probe.CheckExecPath()) {
      return sErr::Fail(sErr::NewFmt("{}不是一个有效的目录或者xlsx文件", form.ExecPath));
    }
    auto items = items_.GetByScanExecPath(form.ExecPath);
    if (!items) return sErr::Fail(items.error());
    auto groups = DivideItems(std::move(*items), accounts.size());
    if (!groups) return sErr::Fail(groups.error());
    // Group k belongs to account k, so DivideItems is asked for as many groups as there are
    // accounts.
    for (std::size_t k = 0; k < accounts.size(); ++k) {
      if (auto st = plan(accounts[k], std::move((*groups)[k])); !st) return st;
    }
  }
  // One transaction spans all plans: if the third task fails, the first two are undone as well.
  // Each call is given its items, so no folder is scanned while the lock is held.
  auto st = repo_.Transaction(
      [&]() -> sErr::Status {
        for (auto& [task, items] : plans) {
          if (auto saved = SaveWithItems(task, std::move(items)); !saved) return saved;
        }
        return sErr::Ok();
      },
      {&items_.Repo()});
  if (!st) return st;
  // With full copies the caller receives the task of the last account; with divided items it keeps
  // the empty task set by SaveByForm. The accounts were checked to be non-empty, so back() has an
  // element.
  if (!form.MediaAccountPartsTask) out = std::move(plans.back().first);
  return sErr::Ok();
}

// Has three outcomes: a task with items that is no longer waiting gets new topic bounds on them, a
// waiting one that already started keeps them untouched, and any other has its items rebuilt. In
// the first two cases items handed in by the caller are not used.
sErr::Status MediaReleaseTasksService::SaveWithItems(MediaReleaseTasks& task, std::optional<TaskItems> items) {
  // A task that has published keeps its items; one about to get them has its folder
  // scanned here, before the write lock.
  const bool keepsItems = (task.TotalCount > 0 && !task.IsStatusWait()) || task.StartExecAt > 0;
  if (!items && !keepsItems) {
    auto scanned = items_.GetByScanExecPath(task.ExecPath);
    if (!scanned) return sErr::Fail(scanned.error());
    items = std::move(*scanned);
  }
  auto& itemsRepo = items_.Repo();
  return repo_.Transaction(
      [&]() -> sErr::Status {
        // The task is saved first because the items refer to its ID, which a new task does not
        // have before this.
        if (auto st = repo_.Save(task); !st) return st;
        // For example, a paused task with 10 items keeps all 10 rows and their states; only the
        // two topic bounds are brought in line with the form.
        if (task.TotalCount > 0 && !task.IsStatusWait()) {
          repositories::MediaReleaseTasksItemsSearchWhere where;
          where.TasksID = std::to_string(task.ID);
          auto n = itemsRepo.UpdateByWhere(where, repositories::UpdateValues{
                                                      {"tags_topics_min", std::int64_t{task.TagsTopicsMin}},
                                                      {"tags_topics_max", std::int64_t{task.TagsTopicsMax}}});
          if (!n) return sErr::Fail(n.error());
          return sErr::Ok();
        }
        if (task.StartExecAt > 0) return sErr::Ok();

        // Past the two returns above, keepsItems was false, so items holds a value. The totals
        // restart at 0 because they are built up again while SetTaskAttr ties each item to the
        // task; old values would be counted on top.
        task.TotalCount = 0;
        task.TotalSize = 0;
        for (auto& item : *items) {
          if (auto st = SetTaskAttr(item, task); !st) return st;
        }
        // The old rows go before the new ones are created. Saving a folder of 4 files twice
        // therefore leaves 4 items, not 8.
        if (auto n = itemsRepo.DeleteByTasksID(task.ID); !n) return sErr::Fail(n.error());
        // The full row was already saved at the start of the transaction, when the totals were not
        // yet known, so only these two columns are written again.
        if (auto st = repo_.Save(task, {"total_count", "total_size"}); !st) return st;
        // An empty folder is no error: the task is kept with a total of 0.
        if (!items->empty()) {
          if (auto st = itemsRepo.Create(*items); !st) return st;
        }
        return sErr::Ok();
      },
      {&itemsRepo});
}

// ---- refresh ----

sErr::Status MediaReleaseTasksService::RefreshTaskItems(MediaReleaseTasks& task, const std::string& path) {
  // The scan runs without a lock, and the row is then locked and checked again. These first checks
  // only spare a pointless scan; the ones under the lock decide.
  if (task.ID == 0) return sErr::Fail("无效的任务");
  if (!task.IsAllowUpdate()) return sErr::Fail("只能刷新待发布或暂停中的任务");
  // Set before the scan because the scan reads the path from the task, and the same value is
  // stored on the locked row later.
  if (!path.empty()) task.ExecPath = path;
  auto scanned = items_.GetByMediaReleaseTasksScanExecPath(task);
  if (!scanned) return sErr::Fail(scanned.error());

  auto& itemsRepo = items_.Repo();
  // Filled inside the transaction but handed to the caller after the commit, so a rollback does
  // not leave the caller with counters that were never stored.
  MediaReleaseTasks saved;
  auto st = repo_.Transaction(
      [&]() -> sErr::Status {
        // The runner may have started the task during the scan, so its state is read afresh under
        // the lock.
        auto locked = repo_.GetByIDLock(task.ID);
        if (!locked) return sErr::Fail(locked.error());
        auto& fresh = locked->first;
        if (fresh.ID == 0) return sErr::Fail("无效的任务");
        if (!fresh.IsAllowUpdate()) return sErr::Fail("只能刷新待发布或暂停中的任务");

        auto existing = itemsRepo.GetByTasksID(task.ID, {"id", "file_path", "status", "created_at"});
        if (!existing) return sErr::Fail(existing.error());
        // The file path is the identity of an item across scans. The map points into existing,
        // which must stay unchanged while the map is used; if two rows share a path, the first one
        // is kept.
        std::map<std::string, const MediaReleaseTasksItems*> byPath;
        for (const auto& e : *existing) byPath.emplace(e.FilePath, &e);

        for (auto& item : *scanned) {
          auto it = byPath.find(item.FilePath);
          if (it == byPath.end()) {
            if (auto created = itemsRepo.Create(item); !created) return created;
            continue;
          }
          // An item that may no longer be changed keeps its row as it is, even though its file was
          // found again.
          if (!it->second->IsAllowUpdate()) continue;
          // Taking over the stored ID makes the save update that row instead of adding a second
          // one for the same file, and the creation time is carried along so that the save does
          // not replace it.
          item.ID = it->second->ID;
          item.CreatedAt = it->second->CreatedAt;
          if (auto s = itemsRepo.Save(item); !s) return s;
        }

        // Counters come from the items as they now are: items whose files disappeared
        // stay, and published ones still count, so the scan alone would undercount.
        auto count = itemsRepo.GetExecCountByTaskID(task.ID);
        if (!count) return sErr::Fail(count.error());
        // The results go onto the locked row and not onto the caller's task, which may be older
        // and would overwrite newer columns. With 10 items, 3 files gone and 2 added, the scan
        // finds 9 but the total becomes 12.
        fresh.ExecPath = task.ExecPath;
        fresh.TotalCount = count->Total;
        fresh.TotalSize = count->Size;
        fresh.SuccessCount = count->Success;
        fresh.FailCount = count->Fail;
        if (auto s = repo_.Save(fresh); !s) return s;
        saved = fresh;
        return sErr::Ok();
      },
      {&itemsRepo});
  if (!st) return st;
  task = std::move(saved);
  return sErr::Ok();
}

// ---- deletion ----

sErr::Status MediaReleaseTasksService::Delete(const MediaReleaseTasks& task) {
  auto running = [&] { return sErr::Fail(sErr::NewFmt("运行中的任务【{}】不能被删除", task.Title)); };
  // A quick refusal based on the caller's copy; the check under the lock is the one that counts.
  if (task.IsStatusIng()) return running();
  auto& itemsRepo = items_.Repo();
  // Collected before the rows are deleted, since the evidence is stored by item ID and could not
  // be found afterwards.
  std::vector<std::uint64_t> itemIDs;
  auto st = repo_.Transaction(
      [&]() -> sErr::Status {
        // The runner may have taken the task since it was read.
        auto locked = repo_.GetByIDLock(task.ID, {"id", "status"});
        if (!locked) return sErr::Fail(locked.error());
        if (locked->first.IsStatusIng()) return running();
        auto items = itemsRepo.GetByTasksID(task.ID, {"id"});
        if (!items) return sErr::Fail(items.error());
        for (const auto& item : *items) itemIDs.push_back(item.ID);
        if (auto n = itemsRepo.DeleteByTasksID(task.ID); !n) {
          return sErr::Fail(sErr::NewFmt("删除任务【{}】子任务错误, {}", task.Title, n.error()));
        }
        if (auto n = repo_.Delete(task); !n) {
          return sErr::Fail(sErr::NewFmt("删除任务【{}】错误, {}", task.Title, n.error()));
        }
        return sErr::Ok();
      },
      {&itemsRepo});
  if (!st) return st;
  // Only once the deletion is committed: a rolled-back one keeps its items' evidence.
  EvidenceStore evidence;
  for (auto id : itemIDs) {
    // The rows are already gone at this point, so a failed removal is logged and does not turn the
    // deletion into an error.
    if (auto removed = evidence.Remove(id); !removed) logs::Warning(removed.error().Error());
  }
  return sErr::Ok();
}

sErr::Status MediaReleaseTasksService::DeleteByID_UserID(std::uint64_t id, std::uint64_t userID) {
  auto task = repo_.GetByID(id);
  if (!task) return sErr::Fail(task.error());
  // Success for a missing task makes repeated deletion harmless, but it also means the status
  // alone does not tell whether something was deleted; DeleteByCtx looks that up itself.
  if (task->ID == 0) return sErr::Ok();
  if (task->UserID != userID) return sErr::Fail(sErr::NewFmt("invalid mediaReleaseTasks.【{}】", task->Title));
  return Delete(*task);
}

// Each task is deleted in its own transaction and a failure does not stop the loop, so an error
// can come back together with a count above 0.
sErr::Status MediaReleaseTasksService::DeleteByCtx(const global::RequestView& request, std::uint64_t userID,
                                                   std::int64_t& deleted) {
  deleted = 0;
  auto ids = global::StrArrToUintArr(global::SplitNonEmpty(TaskFormValue(request, "ID"), ","));
  if (ids.empty()) return sErr::Fail("无选中数据");
  std::optional<sErr::SErr> errors;
  for (auto id : ids) {
    // Looked up before the deletion to learn whether there is anything to count. If the list is
    // "4,9" and task 4 is missing, both calls succeed but deleted ends at 1.
    auto exists = repo_.GetByID(id, {"id"});
    auto st = exists ? DeleteByID_UserID(id, userID) : sErr::Status(sErr::Fail(exists.error()));
    if (!st) {
      errors = errors ? sErr::Join(*errors, st.error()) : st.error();
      continue;
    }
    if (exists->ID != 0) ++deleted;
  }
  if (errors) return sErr::Fail(*errors);
  return sErr::Ok();
}

// ---- listing ----

sErr::Result<MediaReleaseTasksListPage> MediaReleaseTasksService::ListPage(const RequestQuery& query,
                                                                          std::uint64_t userID, std::int64_t offset,
                                                                          int limit) {
  auto q = [&](const char* key) { return TaskQueryValue(query, key); };
  MediaReleaseTasksSearchWhere where;
  where.ID = q("ID");
  where.Title = q("Title");
  where.TitleLike = q("TitleLike");
  where.MediaAccountID = q("MediaAccountID");
  where.MediaType = q("MediaType");
  where.ExecPathLike = q("ExecPathLike");
  where.Status = q("Status");
  where.ProxyID = q("ProxyID");
  where.UserID = std::to_string(userID);

  MediaReleaseTasksListPage page;
  // Counted before the offset and limit are set, so the total covers all matches and not just one
  // page. The owner in the filter comes from the argument, not from the query.
  auto total = repo_.GetTotalCount(where);
  if (!total) return sErr::Fail(total.error());
  page.Total = *total;
  if (page.Total == 0) return page;
  where.SelectParams.Offset = static_cast<int>(std::clamp<std::int64_t>(offset, 0, INT_MAX));
  where.SelectParams.Limit = limit;
  where.SelectParams.OrderBy.push_back({.Column = "id", .Desc = true});
  where.SelectParams.Preload.push_back({.Query = "MediaAccount", .Args = nullptr});
  // The offset was clamped to 0..INT_MAX before its cast to int: -20 reads from the start, and a
  // huge value cannot wrap to a negative one. The limit is passed on unchanged.
  auto list = repo_.GetList(where);
  if (!list) return sErr::Fail(list.error());
  page.List = std::move(*list);
  return page;
}

sErr::Result<MediaReleaseTasks> MediaReleaseTasksService::GetItem(std::uint64_t id,
                                                                 const repositories::Columns& columns) {
  // ID 0 stands for no task, so the empty record is returned without a query.
  if (id == 0) return MediaReleaseTasks{};
  return repo_.GetByID(id, columns);
}

// ---- release checks ----

sErr::Status MediaReleaseTasksService::ReloadUser(MediaReleaseTasks& task) {
  // A user that does not exist arrives as a record with ID 0 and not as an error, so the caller
  // must test the ID, as CheckCanRelease does.
  auto user = userRepo_.GetByID(task.UserID);
  if (!user) return sErr::Fail(user.error());
  task.User = std::move(*user);
  return sErr::Ok();
}

sErr::Status MediaReleaseTasksService::ReloadMediaAccount(MediaReleaseTasks& task) {
  // Replaces the account held by the task, including any proxy set on it in memory. A missing
  // account again shows as ID 0.
  auto account = accountRepo_.GetByID(task.MediaAccountID);
  if (!account) return sErr::Fail(account.error());
  task.MediaAccount = std::move(*account);
  return sErr::Ok();
}

sErr::Status MediaReleaseTasksService::CheckCanRelease(MediaReleaseTasks& task, bool checkMediaAccount) {
  // Goes from the path to the owner and then to the login, so an invalid path never triggers a
  // login check. On success task.User is filled, and task.MediaAccount too when the account was to
  // be checked.
  if (!task.CheckExecPath()) return sErr::Fail(sErr::NewFmt("{}不是一个有效的目录或者xlsx文件", task.ExecPath));
  if (auto st = ReloadUser(task); !st) return st;
  if (task.User.ID == 0) return sErr::Fail("无效的用户");
  if (!checkMediaAccount) return sErr::Ok();
  if (auto st = ReloadMediaAccount(task); !st) return st;
  return CheckCanReleaseByMediaAccount(task.MediaAccount);
}

sErr::Status MediaReleaseTasksService::CheckCanReleaseByMediaAccount(MediaAccount& account) {
  // Without a stored account or its ChromeDataID there is no session to test, so the checker is
  // not called.
  if (account.ID == 0 || account.ChromeDataID == 0) {
    logs::PrintlnWarning("-------- ", account.ID, account.ChromeDataID);
    return sErr::Fail(sErr::ErrMediaAccountNotLogin);
  }
  auto label = PlatformLabelOf(account.MediaType);
  logs::PrintlnInfo(fmt::format("检查媒体账户【{}】登录情况.....", label));
  // Whatever made the checker fail, the caller gets the one not-logged-in error and can react to
  // it in a single way. The account is passed by reference, so changes the checker makes to it
  // reach the caller.
  if (auto st = loginChecker_(account); !st) return sErr::Fail(sErr::ErrMediaAccountNotLogin);
  logs::PrintlnSuccess(fmt::format("媒体账户【{}】登录情况正常.....", label));
  return sErr::Ok();
}

}  // namespace vorelink::services
