/*
 * Keeps the items of a release task, one per file to publish, and publishes a single item through
 * a platform adapter. A form goes from SaveByCtx through SaveByValidator, which has the item built
 * and checked, stores it and recounts the task if the item is new. To publish,
 * GetByTaskID_StatusWait picks a waiting item and RunTaskItem marks it running, releases its file
 * and stores the outcome. The task's counters are derived from its items: creating and deleting
 * recount them here, while RunTaskItem leaves them alone, so its caller has to use
 * ResetExecCountItem for fresh numbers.
 */
#include "services/MediaReleaseTasksItemsService.h"

#include <algorithm>
#include <climits>
#include <filesystem>
#include <utility>

#include "global/Strings.h"
#include "global/TimeFormat.h"
#include "logs/Logs.h"
#include "orm/Busy.h"
#include "services/EvidenceStore.h"

namespace vorelink::services {

using model::MediaReleaseTasks;
using model::MediaReleaseTasksItems;
using repositories::MediaReleaseTasksItemsSearchWhere;

// Each entry is field name, label for messages and rules. The three topic counts carry no rule
// because the form's values never reach the item: the limits come from the task and the real count
// from the adapter.
const std::vector<global::FieldSpec>& MediaReleaseTasksItemsValidator::ValidationFields() {
  static const std::vector<global::FieldSpec> fields = {
      {"ID", "ID", ""},
      {"TasksID", "任务ID", "required"},
      {"FilePath", "文件路径", "required"},
      {"Cover", "封面路径", "required"},
      {"Title", "上传标题", "required,max=200"},
      {"Desc", "上传描述", "required"},
      {"Tags", "上传标签", "required"},
      {"TagsTopicsMin", "", ""},
      {"TagsTopicsMax", "", ""},
      {"TagsTopicsReal", "", ""},
  };
  return fields;
}

// A name that is absent and one with an empty value list both give an empty string. Of repeated
// values the first counts: Status=1&Status=2 gives "1".
std::string TaskQueryValue(const RequestQuery& query, const std::string& key) {
  auto it = query.find(key);
  return it == query.end() || it->second.empty() ? std::string() : it->second.front();
}

// A JSON value that is not text comes back as its JSON form, so the number 12 gives "12" and [3,4]
// gives "[3,4]". A missing key stays null and gives an empty string.
std::string TaskFormValue(const global::RequestView& request, const std::string& key) {
  nlohmann::json target = nlohmann::json::object();
  target[key] = nullptr;  // takes a text from a form and any JSON value from a JSON body
  global::DecodeRequestInto(target, request);
  const auto& v = target[key];
  if (v.is_string()) return v.get<std::string>();
  return v.is_null() ? std::string() : v.dump();
}

// Members are initialised in the order the class declares them, not in the order written here, so
// repo_ has to be declared before tasksRepo_; the other way round it would copy a handle already
// moved from.
MediaReleaseTasksItemsService::MediaReleaseTasksItemsService(orm::Handle db) : repo_(db), tasksRepo_(std::move(db)) {}

MediaReleaseTasksItemsService NewMediaReleaseTasksItemsServiceByOrm(const orm::Handle& handle) {
  return MediaReleaseTasksItemsService(handle);
}
MediaReleaseTasksItemsService NewMediaReleaseTasksItemsServiceByOrm() {
  return MediaReleaseTasksItemsService(orm::GetDb());
}

sErr::Result<TaskItems> MediaReleaseTasksItemsService::GetByMediaReleaseTasksScanExecPath(MediaReleaseTasks& task) {
  if (task.ID == 0) return sErr::Fail("invalid MediaReleaseTasks.");
  // Zeroed before the scan, so after a failed scan the task object holds 0 rather than the totals
  // of an earlier one.
  task.TotalSize = 0;
  task.TotalCount = 0;
  auto items = GetByScanExecPath(task.ExecPath);
  if (!items) return sErr::Fail(items.error());
  for (auto& item : *items) {
    // The first item that is refused ends the whole call; the caller gets either the full list or
    // an error, never a part of it.
    if (auto st = SetTaskAttr(item, task); !st) return sErr::Fail(st.error());
  }
  return items;
}

sErr::Result<MediaReleaseTasksItems> MediaReleaseTasksItemsService::SaveByCtx(const global::RequestView& request,
                                                                              std::uint64_t taskID) {
  MediaReleaseTasksItemsValidator form;
  form.TasksID = taskID;
  global::ScanValidatorByRequestPost(request, form);
  // The item always belongs to the task the request is about, whatever the body says.
  form.TasksID = taskID;
  return SaveByValidator(form);
}

sErr::Result<MediaReleaseTasksItems> MediaReleaseTasksItemsService::SaveByValidator(
    const MediaReleaseTasksItemsValidator& form) {
  auto item = GetMediaReleaseTasksItemsByValidate(form);
  if (!item) return item;
  // Read before Save, which may fill in the ID of a new row; tested afterwards, an insert could
  // pass for an edit and skip the recount.
  bool created = item->ID == 0;
  if (auto st = repo_.Save(*item); !st) return sErr::Fail(st.error());
  if (created) {
    // A new item must count in its task, or the runner would finish the task without it.
    auto task = tasksRepo_.GetByID(item->TasksID);
    if (!task) return sErr::Fail(task.error());
    if (auto st = ResetExecCountItem(*task); !st) return sErr::Fail(st.error());
  }
  return item;
}

sErr::Result<MediaReleaseTasksItems> MediaReleaseTasksItemsService::GetMediaReleaseTasksItemsByValidate(
    const MediaReleaseTasksItemsValidator& form) {
  if (auto st = global::ValidateV9Struct(form); !st) return sErr::Fail(st.error());
  MediaReleaseTasksItems item;
  if (form.ID != 0) {
    auto found = repo_.GetByID(form.ID);
    if (!found) return sErr::Fail(found.error());
    // An id of another task's item is as unknown here as a missing one.
    if (found->ID == 0 || found->TasksID != form.TasksID) return sErr::Fail("无效的ID");
    item = std::move(*found);
  } else {
    // Just these four columns are loaded, so copying another task field into the item below means
    // adding its column here too. Owner and topic limits are taken from the task, not from the
    // request.
    auto task = tasksRepo_.GetByID(form.TasksID, {"id", "user_id", "tags_topics_min", "tags_topics_max"});
    if (!task) return sErr::Fail(task.error());
    if (task->ID == 0) return sErr::Fail("无效的任务");
    item.TasksID = task->ID;
    item.UserID = task->UserID;
    item.TagsTopicsMin = task->TagsTopicsMin;
    item.TagsTopicsMax = task->TagsTopicsMax;
  }
  item.FilePath = form.FilePath;
  // The form requires a cover; dropping it silently would report an edit that did not happen.
  item.Cover = form.Cover;
  item.Title = form.Title;
  item.Desc = form.Desc;
  item.Tags = form.Tags;
  // This applies to edits as well as new items: a changed item goes back into the queue that
  // GetByTaskID_StatusWait reads.
  item.SetWait();
  return item;
}

sErr::Status MediaReleaseTasksItemsService::DeleteByCtx(const global::RequestView& request) {
  // One id is handled per request, the first that parses. With none, DeleteByID gets 0, does
  // nothing and reports success.
  auto ids = global::StrArrToUintArr({TaskFormValue(request, "ID")});
  return DeleteByID(ids.empty() ? 0 : ids.front());
}

sErr::Status MediaReleaseTasksItemsService::DeleteByID(std::uint64_t id) {
  if (id == 0) return sErr::Ok();
  auto item = repo_.GetByID(id);
  if (!item) return sErr::Fail(item.error());
  if (item->ID == 0) return sErr::Fail("无效的数据");
  // A running item is still in use by RunTaskItem, and a successful one is the record of a
  // publication; both stay.
  if (item->IsStatusIng() || item->IsStatusSuccess()) return sErr::Fail("无法删除该队列");
  if (auto n = repo_.Delete(*item); !n) return sErr::Fail(n.error());
  // The row is already gone at this point, so leftover evidence is logged and does not fail the
  // deletion.
  if (auto removed = EvidenceStore().Remove(item->ID); !removed) logs::Warning(removed.error().Error());
  auto task = tasksRepo_.GetByID(item->TasksID);
  if (!task) return sErr::Fail(task.error());
  return ResetExecCountItem(*task);
}

// Counts afresh from the stored items instead of adding or subtracting, so repeated calls do no
// harm. The caller's task object is updated along with the row, and an empty task record is
// accepted as nothing to do.
sErr::Status MediaReleaseTasksItemsService::ResetExecCountItem(MediaReleaseTasks& task) {
  if (task.ID == 0) return sErr::Ok();
  auto count = repo_.GetExecCountByTaskID(task.ID);
  if (!count) return sErr::Fail(count.error());
  task.SuccessCount = count->Success;
  task.FailCount = count->Fail;
  task.TotalCount = count->Total;
  task.TotalSize = count->Size;
  // Limited to the counters, so that other task columns changed since the task was loaded are not
  // overwritten with old values.
  if (auto st = tasksRepo_.Save(task, {"total_size", "success_count", "fail_count", "total_count"}); !st) {
    return sErr::Fail("重置失败");
  }
  return sErr::Ok();
}

// ---- the runner ----

sErr::Result<MediaReleaseTasksItems> MediaReleaseTasksItemsService::GetByTaskID_StatusWait(std::uint64_t taskID,
                                                                                          std::uint64_t itemID) {
  // Takes the waiting item with the lowest id. With items 7 and 9 waiting, itemID 0 gives 7 and
  // itemID 9 gives 9; a named item that is no longer waiting does not match.
  MediaReleaseTasksItemsSearchWhere where;
  where.TasksID = std::to_string(taskID);
  where.Status = std::to_string(model::kItemStatusWait);
  if (itemID != 0) where.ID = std::to_string(itemID);
  where.SelectParams.OrderBy.push_back({.Column = "id"});
  return repo_.GetByWhere(where);
}

sErr::Result<MediaReleaseTasksItems> MediaReleaseTasksItemsService::GetPreItemByTaskID(std::uint64_t taskID,
                                                                                      std::uint64_t itemID) {
  // Finds the nearest lower id in the same task, whatever its status: among items 4, 7 and 9, the
  // one before 9 is 7, and 4 has none.
  MediaReleaseTasksItemsSearchWhere where;
  where.TasksID = std::to_string(taskID);
  where.IDLt = std::to_string(itemID);
  where.SelectParams.OrderBy.push_back({.Column = "id", .Desc = true});
  return repo_.GetByWhere(where);
}

sErr::Status MediaReleaseTasksItemsService::SaveStatus(MediaReleaseTasksItems& item, std::uint8_t status) {
  // Accepts the running status alone, because it also stamps the start time; final states are
  // written by RunTaskItem together with their result.
  if (status != model::kItemStatusIng) return sErr::Fail("mediaReleaseTasksItemsServ.SaveStatus invalid status");
  if (item.ID == 0) return sErr::Fail("无效的ID");
  item.Status = status;
  item.StartAt = global::NowUnix();
  return repo_.Save(item, {"status", "start_at"});
}

sErr::Status MediaReleaseTasksItemsService::RunTaskItem(MediaReleaseTasksItems& item,
                                                        media_release_comm::MediaReleasePlatform& adapter) {
  // The steps sit in a lambda so that each early return still reaches the single save below.
  // Marking the item running comes first, which makes DeleteByID refuse it during the slow work
  // that follows.
  auto outcome = [&]() -> sErr::Status {
    if (auto st = SaveStatus(item, model::kItemStatusIng); !st) return st;
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as not found instead of
    // throwing past the save of the outcome.
    if (!std::filesystem::exists(item.FilePath, ec)) return sErr::Fail("文件未找到.");
    if (auto st = adapter.LoginOK(); !st) return st;
    auto file = ToReleaseFile(item);
    // Lets the failure evidence know the item and this run of it.
    file.SetExtData("ItemID", item.ID);
    file.SetExtData("RunKey", item.StartAt);
    if (auto st = adapter.ReleaseContent(file); !st) return st;
    item.TagsTopicsReal = file.TagsTopicsReal;
    item.PublishID = file.PublishID;
    item.SetSuccess();
    return sErr::Ok();
  }();
  if (!outcome) item.SetErr(outcome.error());
  // Named columns only: an item deleted while it ran must not come back as a new row. A
  // busy database is waited for: a lost outcome means the item is published again.
  auto saved = orm::RetryWhileBusy(
      [&] { return repo_.Save(item, {"status", "err", "start_at", "end_at", "tags_topics_real", "publish_id"}); });
  // The release error goes ahead of any save error, as it is the one that explains the item's
  // failure.
  if (!outcome) return outcome;
  return saved;
}

sErr::Result<MediaReleaseTasksItemsListPage> MediaReleaseTasksItemsService::ListPage(const RequestQuery& query,
                                                                                    std::uint64_t taskID,
                                                                                    std::int64_t offset, int limit) {
  // The task filter is set from the argument, so a TasksID in the query has no effect.
  auto q = [&](const char* key) { return TaskQueryValue(query, key); };
  MediaReleaseTasksItemsSearchWhere where;
  where.ID = q("ID");
  where.Title = q("Title");
  where.TitleLike = q("TitleLike");
  where.FilePathLike = q("FilePathLike");
  where.Status = q("Status");
  where.ItemType = q("ItemType");
  where.CreatedAtEgt = q("CreatedAtEgt");
  where.CreatedAtElt = q("CreatedAtElt");
  where.EndAtEgt = q("EndAtEgt");
  where.EndAtElt = q("EndAtElt");
  where.CrontabAtEgt = q("CrontabAtEgt");
  where.CrontabAtElt = q("CrontabAtElt");
  where.TasksID = std::to_string(taskID);

  MediaReleaseTasksItemsListPage page;
  // Counted before offset and limit are set, so Total covers all matches and not one page.
  auto total = repo_.GetTotalCount(where);
  if (!total) return sErr::Fail(total.error());
  page.Total = *total;
  if (page.Total == 0) return page;
  where.SelectParams.Offset = static_cast<int>(std::clamp<std::int64_t>(offset, 0, INT_MAX));
  where.SelectParams.Limit = limit;
  where.SelectParams.OrderBy.push_back({.Column = "id", .Desc = false});
  // The offset was clamped before narrowing to int: -5 becomes 0, and a value above INT_MAX
  // becomes INT_MAX instead of wrapping.
  auto list = repo_.GetList(where);
  if (!list) return sErr::Fail(list.error());
  page.List = std::move(*list);
  return page;
}

sErr::Result<MediaReleaseTasksItems> MediaReleaseTasksItemsService::GetItem(std::uint64_t id,
                                                                           const repositories::Columns& columns) {
  // Id 0 gives an empty record without a query, so callers check the ID of the result.
  if (id == 0) return MediaReleaseTasksItems{};
  return repo_.GetByID(id, columns);
}

sErr::Result<MediaReleaseTasksItems> MediaReleaseTasksItemsService::GetByTasksID_FilePath(
    std::uint64_t taskID, const std::string& filePath, const repositories::Columns& columns) {
  MediaReleaseTasksItemsSearchWhere where;
  where.TasksID = std::to_string(taskID);
  // An empty path would add no condition and match any item of the task.
  if (filePath.empty()) return MediaReleaseTasksItems{};
  where.FilePath = filePath;
  where.SelectParams.Select = columns;
  return repo_.GetByWhere(where);
}

}  // namespace vorelink::services
