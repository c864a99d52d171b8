#pragma once
// The items of release tasks: building them from a task's execution path, the item edit
// form, deletion with the task's counters recounted, and listing.
//
// Made fresh per request or job on a database handle; holds no state between uses.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "global/Validator.h"
#include "media_release/media_release_comm/MediaReleasePlatform.h"
#include "model/MediaReleaseTasks.h"
#include "model/MediaReleaseTasksItems.h"
#include "orm/Db.h"
#include "repositories/MediaReleaseTasksItemsRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"
#include "sErr/SErr.h"
#include "services/TaskFolderScan.h"

namespace vorelink::services {

// A request's query: name -> values, as the web layer decodes it.
using RequestQuery = std::map<std::string, std::vector<std::string>>;

// The item edit form as the console posts it.
struct MediaReleaseTasksItemsValidator {
  std::uint64_t ID = 0;
  std::uint64_t TasksID = 0;
  std::string FilePath;
  std::string Cover;
  std::string Title;
  std::string Desc;
  std::string Tags;
  std::uint32_t TagsTopicsMin = 0;
  std::uint32_t TagsTopicsMax = 0;
  std::uint32_t TagsTopicsReal = 0;

  static const std::vector<global::FieldSpec>& ValidationFields();
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(MediaReleaseTasksItemsValidator, ID, TasksID, FilePath, Cover, Title,
                                                Desc, Tags, TagsTopicsMin, TagsTopicsMax, TagsTopicsReal)

struct MediaReleaseTasksItemsListPage {
  std::vector<model::MediaReleaseTasksItems> List;
  std::int64_t Total = 0;
};

class MediaReleaseTasksItemsService {
 public:
  explicit MediaReleaseTasksItemsService(orm::Handle db);

  sErr::Result<TaskItems> GetByScanExecPath(const std::string& execPath) { return services::GetByScanExecPath(execPath); }
  sErr::Result<TaskItems> GetItemsInfoByPathDir(const std::string& root) { return services::GetItemsInfoByPathDir(root); }
  sErr::Result<model::MediaReleaseTasksItems> GetItemInfoImagesByPathDir(const std::string& dir) {
    return services::GetItemInfoImagesByPathDir(dir);
  }
  sErr::Result<TaskItems> GetItemsInfoByPathXlsx(const std::string& path) {
    return services::GetItemsInfoByPathXlsx(path);
  }
  // Scans the task's execution path and binds every item to the task, recomputing the
  // task's TotalCount and TotalSize. The task must have an id.
  sErr::Result<TaskItems> GetByMediaReleaseTasksScanExecPath(model::MediaReleaseTasks& task);

  // The form from the request body, its task forced to `taskID` (the request's task).
  sErr::Result<model::MediaReleaseTasksItems> SaveByCtx(const global::RequestView& request, std::uint64_t taskID);
  sErr::Result<model::MediaReleaseTasksItems> SaveByValidator(const MediaReleaseTasksItemsValidator& form);
  sErr::Result<model::MediaReleaseTasksItems> GetMediaReleaseTasksItemsByValidate(
      const MediaReleaseTasksItemsValidator& form);

  // The posted "ID".
  sErr::Status DeleteByCtx(const global::RequestView& request);
  // Refuses running and published items; recounts the task afterwards.
  sErr::Status DeleteByID(std::uint64_t id);

  // One page of the task's items in id order. Search fields of `query`: ID, Title,
  // TitleLike, FilePathLike, Status, ItemType, CreatedAtEgt, CreatedAtElt, EndAtEgt,
  // EndAtElt, CrontabAtEgt, CrontabAtElt (times as Unix seconds).
  sErr::Result<MediaReleaseTasksItemsListPage> ListPage(const RequestQuery& query, std::uint64_t taskID,
                                                        std::int64_t offset, int limit);
  // The zero record when absent.
  sErr::Result<model::MediaReleaseTasksItems> GetItem(std::uint64_t id, const repositories::Columns& columns = {});
  sErr::Result<model::MediaReleaseTasksItems> GetByTasksID_FilePath(std::uint64_t taskID, const std::string& filePath,
                                                                    const repositories::Columns& columns = {});

  // Stores the task's counters as its items say (total, published, failed, total size).
  sErr::Status ResetExecCountItem(model::MediaReleaseTasks& task);

  // ---- the runner ----
  // The task's waiting item with the lowest id, or the waiting item `itemID` when it is
  // not 0; the zero record when there is none.
  sErr::Result<model::MediaReleaseTasksItems> GetByTaskID_StatusWait(std::uint64_t taskID, std::uint64_t itemID = 0);
  // The task's item with the highest id below `itemID`; the zero record when there is none.
  sErr::Result<model::MediaReleaseTasksItems> GetPreItemByTaskID(std::uint64_t taskID, std::uint64_t itemID);
  // Only "running" (1) is set this way: StartAt = now, saving "status" and "start_at".
  sErr::Status SaveStatus(model::MediaReleaseTasksItems& item, std::uint8_t status);
  // Publishes one item through the adapter and saves the outcome on the item (status,
  // error, times, topics, publish id). The error is the publishing error as the adapter
  // gave it, so that its identity (invalid login, network) can be tested.
  sErr::Status RunTaskItem(model::MediaReleaseTasksItems& item, media_release_comm::MediaReleasePlatform& adapter);

  repositories::MediaReleaseTasksItemsRepoGorm& Repo() { return repo_; }
  repositories::MediaReleaseTasksRepoGorm& TasksRepo() { return tasksRepo_; }

 private:
  repositories::MediaReleaseTasksItemsRepoGorm repo_;
  repositories::MediaReleaseTasksRepoGorm tasksRepo_;
};

MediaReleaseTasksItemsService NewMediaReleaseTasksItemsServiceByOrm(const orm::Handle& handle);
MediaReleaseTasksItemsService NewMediaReleaseTasksItemsServiceByOrm();

// The first value of a query or form field; "" when absent.
std::string TaskQueryValue(const RequestQuery& query, const std::string& key);
// A form field of a request body (urlencoded, multipart or JSON); "" when absent.
std::string TaskFormValue(const global::RequestView& request, const std::string& key);

}  // namespace vorelink::services
