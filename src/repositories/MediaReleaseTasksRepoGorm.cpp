/*
 * Finds and deletes release tasks by account, media type, title, or user with status. Each method
 * pairs a fixed SQL condition with bound arguments and leaves execution to ListWhere or
 * DeleteWhereSql, so the values do not become part of the SQL text.
 */
#include "repositories/MediaReleaseTasksRepoGorm.h"
#include "repositories/repoComm/RepoGormImpl.h"

namespace vorelink::repositories {

// Emits the template's members once for the units that see only the extern declaration in the
// header.
template class repoComm::RepoGorm<model::MediaReleaseTasks, MediaReleaseTasksSearchWhere, MediaReleaseTasksRepo>;

using Tasks = MediaReleaseTasksRepo::Tasks;

sErr::Result<Tasks> MediaReleaseTasksRepoGorm::GetByMediaAccountID(std::uint64_t id, const Columns& columns) {
  return ListWhere("\"media_account_id\" = ?", {static_cast<std::int64_t>(id)}, columns);
}
sErr::Result<std::int64_t> MediaReleaseTasksRepoGorm::DeleteByMediaAccountID(std::uint64_t id) {
  return DeleteWhereSql("\"media_account_id\" = ?", {static_cast<std::int64_t>(id)});
}
sErr::Result<Tasks> MediaReleaseTasksRepoGorm::GetByMediaType(const std::string& mediaType, const Columns& columns) {
  return ListWhere("\"media_type\" = ?", {mediaType}, columns);
}
sErr::Result<std::int64_t> MediaReleaseTasksRepoGorm::DeleteByMediaType(const std::string& mediaType) {
  return DeleteWhereSql("\"media_type\" = ?", {mediaType});
}
sErr::Result<Tasks> MediaReleaseTasksRepoGorm::GetByTitle(const std::string& title, const Columns& columns) {
  // Compares with =, so part of a title is not enough; several tasks can share one, hence the
  // list.
  return ListWhere("\"title\" = ?", {title}, columns);
}
sErr::Result<std::int64_t> MediaReleaseTasksRepoGorm::DeleteByTitle(const std::string& title) {
  // The title alone decides: tasks of different users with the same title are all matched.
  return DeleteWhereSql("\"title\" = ?", {title});
}
sErr::Result<Tasks> MediaReleaseTasksRepoGorm::GetByUserID_Status(std::uint64_t userID, int status,
                                                                  const Columns& columns) {
  // The braces widen status to 64 bits and would refuse a narrowing conversion at compile time.
  return ListWhere("\"user_id\" = ? AND \"status\" = ?", {static_cast<std::int64_t>(userID), std::int64_t{status}},
                   columns);
}
sErr::Result<std::int64_t> MediaReleaseTasksRepoGorm::DeleteByUserID_Status(std::uint64_t userID, int status) {
  return DeleteWhereSql("\"user_id\" = ? AND \"status\" = ?",
                        {static_cast<std::int64_t>(userID), std::int64_t{status}});
}

}  // namespace vorelink::repositories
