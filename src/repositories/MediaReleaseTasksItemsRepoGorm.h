/*
 * Declares the repository for release-task items: the generic operations, reads and deletes by
 * task, status and user, a bulk status change and a summary of one task computed in a single
 * query.
 */
#pragma once
#include "repositories/repoComm/RepoGorm.h"

namespace vorelink::repositories {

using namespace repoInterface;  // NOLINT

// Instantiated once, in MediaReleaseTasksItemsRepoGorm.cpp.
extern template class repoComm::RepoGorm<model::MediaReleaseTasksItems, MediaReleaseTasksItemsSearchWhere, MediaReleaseTasksItemsRepo>;

class MediaReleaseTasksItemsRepoGorm
    : public repoComm::RepoGorm<model::MediaReleaseTasksItems, MediaReleaseTasksItemsSearchWhere,
                                MediaReleaseTasksItemsRepo> {
 public:
  explicit MediaReleaseTasksItemsRepoGorm(orm::Handle db = orm::GetDb())
      : RepoGorm(std::move(db), "mediaReleaseTasksItemsRepo") {}
  // Overrides the generic method to reject ID 0 by throwing; other IDs go on to the base version.
  sErr::Result<std::pair<model::MediaReleaseTasksItems, ReleaseLock>> GetByIDLock(std::uint64_t id,
                                                                                  const Columns& columns = {}) override;
  sErr::Result<Items> GetByTasksID(std::uint64_t tasksID, const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByTasksID(std::uint64_t tasksID) override;
  sErr::Result<Items> GetByTasksID_Status(std::uint64_t tasksID, int status, const Columns& columns = {}) override;
  // Removes only items in the given status; the task's other items stay.
  sErr::Result<std::int64_t> DeleteByTasksID_Status(std::uint64_t tasksID, int status) override;
  sErr::Result<Items> GetByUserID(std::uint64_t userID, const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByUserID(std::uint64_t userID) override;
  // Sets one status on all items of the task and returns the number of affected rows.
  sErr::Result<std::int64_t> SaveStatusByTaskID(std::uint64_t tasksID, int status) override;
  // A task without items yields zeros, not an error.
  sErr::Result<model::MediaReleaseTasksItemsExecCount> GetExecCountByTaskID(std::uint64_t tasksID) override;
};

}  // namespace vorelink::repositories
