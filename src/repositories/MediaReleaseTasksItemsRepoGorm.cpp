/*
 * Reads, deletes, updates and counts the items of release tasks. Plain conditions go through
 * ListWhere and DeleteWhereSql of the generic repository; the bulk status update and the per-task
 * totals are whole SQL statements run on the handle from GetOrm(). Database errors of those two
 * come back as sErr::Fail, while an ID of 0 in GetByIDLock is thrown as a fault.
 */
#include "repositories/MediaReleaseTasksItemsRepoGorm.h"
#include "repositories/repoComm/RepoGormImpl.h"

namespace vorelink::repositories {

// RepoGormImpl.h has to stay above this line, since only definitions visible here are emitted.
template class repoComm::RepoGorm<model::MediaReleaseTasksItems, MediaReleaseTasksItemsSearchWhere, MediaReleaseTasksItemsRepo>;

using Item = model::MediaReleaseTasksItems;
using Items = MediaReleaseTasksItemsRepo::Items;

sErr::Result<std::pair<Item, ReleaseLock>> MediaReleaseTasksItemsRepoGorm::GetByIDLock(std::uint64_t id,
                                                                                       const Columns& columns) {
  // ID 0 counts as a caller's mistake and is thrown, so testing the returned Result does not
  // reveal it.
  if (id == 0) throw sErr::Fault("mediaReleaseTasksItemsRepo.GetByIDLock id must > 0");
  // The call is qualified because an unqualified one would pick this override again and recurse
  // without end.
  return RepoGorm::GetByIDLock(id, columns);
}
sErr::Result<Items> MediaReleaseTasksItemsRepoGorm::GetByTasksID(std::uint64_t tasksID, const Columns& columns) {
  return ListWhere("\"tasks_id\" = ?", {static_cast<std::int64_t>(tasksID)}, columns);
}
sErr::Result<std::int64_t> MediaReleaseTasksItemsRepoGorm::DeleteByTasksID(std::uint64_t tasksID) {
  return DeleteWhereSql("\"tasks_id\" = ?", {static_cast<std::int64_t>(tasksID)});
}
sErr::Result<Items> MediaReleaseTasksItemsRepoGorm::GetByTasksID_Status(std::uint64_t tasksID, int status,
                                                                        const Columns& columns) {
  // Arguments follow the placeholder order: task ID first, then status.
  return ListWhere("\"tasks_id\" = ? AND \"status\" = ?", {static_cast<std::int64_t>(tasksID), std::int64_t{status}},
                   columns);
}
sErr::Result<std::int64_t> MediaReleaseTasksItemsRepoGorm::DeleteByTasksID_Status(std::uint64_t tasksID, int status) {
  return DeleteWhereSql("\"tasks_id\" = ? AND \"status\" = ?",
                        {static_cast<std::int64_t>(tasksID), std::int64_t{status}});
}
sErr::Result<Items> MediaReleaseTasksItemsRepoGorm::GetByUserID(std::uint64_t userID, const Columns& columns) {
  return ListWhere("\"user_id\" = ?", {static_cast<std::int64_t>(userID)}, columns);
}
sErr::Result<std::int64_t> MediaReleaseTasksItemsRepoGorm::DeleteByUserID(std::uint64_t userID) {
  // No task ID narrows the condition, so the user's items are matched across all tasks.
  return DeleteWhereSql("\"user_id\" = ?", {static_cast<std::int64_t>(userID)});
}

sErr::Result<std::int64_t> MediaReleaseTasksItemsRepoGorm::SaveStatusByTaskID(std::uint64_t tasksID, int status) {
  // Changes every item of the task, whatever its present status. The statement is written by hand,
  // so it sets updated_at itself.
  auto r = GetOrm().Exec(
      "UPDATE \"media_release_tasks_items\" SET \"status\" = ?, \"updated_at\" = ? WHERE \"tasks_id\" = ?",
      {std::int64_t{status}, global::NowUnix(), static_cast<std::int64_t>(tasksID)});
  if (!r) return sErr::Fail(r.error());
  // A task without items is no error; the count is then 0.
  return r->rowsAffected;
}

sErr::Result<model::MediaReleaseTasksItemsExecCount> MediaReleaseTasksItemsRepoGorm::GetExecCountByTaskID(
    std::uint64_t tasksID) {
  model::MediaReleaseTasksItemsExecCount out;
  // An aggregate without GROUP BY gives one row even when no item matches. sum() over no rows is
  // NULL, which coalesce turns into 0; count(*) is 0 by itself. Each comparison counts as 1 or 0,
  // so its sum is the number of items in that status.
  auto n = GetOrm().Query(
      "SELECT count(*), coalesce(sum(\"file_size\"),0), "
      "coalesce(sum(\"status\"=0),0), coalesce(sum(\"status\"=1),0), coalesce(sum(\"status\"=2),0), "
      "coalesce(sum(\"status\"=3),0) FROM \"media_release_tasks_items\" WHERE \"tasks_id\" = ?",
      {static_cast<std::int64_t>(tasksID)}, [&](const orm::Statement& st) {
        // Column indexes follow the SELECT list. Five items with statuses 0, 1, 2, 2, 3 and a
        // file_size of 10 each give Total 5, Size 50, Wait 1, Ing 1, Success 2, Fail 1. An item
        // with a status outside 0 to 3 would count in Total and Size only.
        out.Total = static_cast<std::uint32_t>(st.ColumnInt(0));
        out.Size = st.ColumnInt(1);
        out.Wait = static_cast<std::uint32_t>(st.ColumnInt(2));
        out.Ing = static_cast<std::uint32_t>(st.ColumnInt(3));
        out.Success = static_cast<std::uint32_t>(st.ColumnInt(4));
        out.Fail = static_cast<std::uint32_t>(st.ColumnInt(5));
      });
  if (!n) return sErr::Fail(n.error());
  return out;
}

}  // namespace vorelink::repositories
