/*
 * Declares the release-task repository: the generic RepoGorm operations plus paired reads and
 * deletes by account, media type, title, and user with status. The reads return lists, because
 * none of these keys is treated as unique.
 */
#pragma once
#include "repositories/repoComm/RepoGorm.h"

namespace vorelink::repositories {

using namespace repoInterface;  // NOLINT

// Instantiated once, in MediaReleaseTasksRepoGorm.cpp.
extern template class repoComm::RepoGorm<model::MediaReleaseTasks, MediaReleaseTasksSearchWhere, MediaReleaseTasksRepo>;

class MediaReleaseTasksRepoGorm
    : public repoComm::RepoGorm<model::MediaReleaseTasks, MediaReleaseTasksSearchWhere, MediaReleaseTasksRepo> {
 public:
  // Without an argument the repository works on whatever orm::GetDb() returns at that moment.
  explicit MediaReleaseTasksRepoGorm(orm::Handle db = orm::GetDb())
      : RepoGorm(std::move(db), "mediaReleaseTasksRepo") {}
  sErr::Result<Tasks> GetByMediaAccountID(std::uint64_t id, const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByMediaAccountID(std::uint64_t id) override;
  sErr::Result<Tasks> GetByMediaType(const std::string& mediaType, const Columns& columns = {}) override;
  // Takes in tasks of all users and accounts with this media type.
  sErr::Result<std::int64_t> DeleteByMediaType(const std::string& mediaType) override;
  sErr::Result<Tasks> GetByTitle(const std::string& title, const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByTitle(const std::string& title) override;
  sErr::Result<Tasks> GetByUserID_Status(std::uint64_t userID, int status, const Columns& columns = {}) override;
  // User and status must both match, so the user's tasks in other states are kept.
  sErr::Result<std::int64_t> DeleteByUserID_Status(std::uint64_t userID, int status) override;
};

}  // namespace vorelink::repositories
