/*
 * Looks up and deletes media accounts, each time by handing a fixed SQL condition and bound values
 * to the generic repository: FirstWhere for a single account, ListWhere for a list, DeleteWhereSql
 * for a delete. A read and a delete by the same key use the same condition, so both address the
 * same rows. The two Lock variants call RequireTransaction first and then reuse the plain lookup.
 */
#include "repositories/MediaAccountRepoGorm.h"
#include "repositories/repoComm/RepoGormImpl.h"

namespace vorelink::repositories {

// An explicit instantiation emits only members whose definitions are visible here, so
// RepoGormImpl.h must be included above it. Without this line, units that rely on the extern
// declaration would be left with unresolved symbols.
template class repoComm::RepoGorm<model::MediaAccount, MediaAccountSearchWhere, MediaAccountRepo>;

using Account = model::MediaAccount;

namespace {
// The three placeholders are filled by position from UserTypeUniqueArgs; a new order here needs
// the same order there.
constexpr const char* kUserTypeUnique = "\"user_id\" = ? AND \"media_type\" = ? AND \"media_unique_id\" = ?";

std::vector<orm::Value> UserTypeUniqueArgs(std::uint64_t userID, const std::string& mediaType,
                                           const std::string& mediaUniqueID) {
  // User 7, type "video" and media ID "m1" are bound as 7, "video", "m1". The cast keeps IDs up to
  // 2^63-1 unchanged.
  return {static_cast<std::int64_t>(userID), mediaType, mediaUniqueID};
}
}  // namespace

sErr::Result<Account> MediaAccountRepoGorm::GetByUniqueID(const std::string& uniqueID, const Columns& columns) {
  return FirstWhere("\"unique_id\" = ?", {uniqueID}, columns);
}
sErr::Result<std::int64_t> MediaAccountRepoGorm::DeleteByUniqueID(const std::string& uniqueID) {
  return DeleteWhereSql("\"unique_id\" = ?", {uniqueID});
}
sErr::Result<std::pair<Account, ReleaseLock>> MediaAccountRepoGorm::GetByUniqueIDLock(const std::string& uniqueID,
                                                                                      const Columns& columns) {
  // Comes before the read, because the lookup that follows is the plain one and its condition asks
  // for no lock.
  RequireTransaction("GetByUniqueIDLock");
  auto row = GetByUniqueID(uniqueID, columns);
  if (!row) return sErr::Fail(row.error());
  // The release function does nothing: calling it gives up no lock, it only completes the pair the
  // interface asks for.
  return std::pair<Account, ReleaseLock>{std::move(*row), [] {}};
}
sErr::Result<Account> MediaAccountRepoGorm::GetByUserID_MediaType_MediaUniqueID(std::uint64_t userID,
                                                                                const std::string& mediaType,
                                                                                const std::string& mediaUniqueID,
                                                                                const Columns& columns) {
  return FirstWhere(kUserTypeUnique, UserTypeUniqueArgs(userID, mediaType, mediaUniqueID), columns);
}
sErr::Result<std::int64_t> MediaAccountRepoGorm::DeleteByUserID_MediaType_MediaUniqueID(
    std::uint64_t userID, const std::string& mediaType, const std::string& mediaUniqueID) {
  return DeleteWhereSql(kUserTypeUnique, UserTypeUniqueArgs(userID, mediaType, mediaUniqueID));
}
sErr::Result<std::pair<Account, ReleaseLock>> MediaAccountRepoGorm::GetByUserID_MediaType_MediaUniqueIDLock(
    std::uint64_t userID, const std::string& mediaType, const std::string& mediaUniqueID, const Columns& columns) {
  RequireTransaction("GetByUserID_MediaType_MediaUniqueIDLock");
  auto row = GetByUserID_MediaType_MediaUniqueID(userID, mediaType, mediaUniqueID, columns);
  if (!row) return sErr::Fail(row.error());
  return std::pair<Account, ReleaseLock>{std::move(*row), [] {}};
}
sErr::Result<std::vector<Account>> MediaAccountRepoGorm::GetByChromeDataID(std::uint64_t id, const Columns& columns) {
  // Several accounts can carry the same chrome-data ID, hence a list and not the first match.
  return ListWhere("\"chrome_data_id\" = ?", {static_cast<std::int64_t>(id)}, columns);
}
sErr::Result<std::int64_t> MediaAccountRepoGorm::DeleteByChromeDataID(std::uint64_t id) {
  return DeleteWhereSql("\"chrome_data_id\" = ?", {static_cast<std::int64_t>(id)});
}
sErr::Result<std::vector<Account>> MediaAccountRepoGorm::GetByProxyID(std::uint64_t id, const Columns& columns) {
  return ListWhere("\"proxy_id\" = ?", {static_cast<std::int64_t>(id)}, columns);
}
sErr::Result<std::int64_t> MediaAccountRepoGorm::DeleteByProxyID(std::uint64_t id) {
  // Only the proxy is named in the condition, so accounts of different users that share it are all
  // covered.
  return DeleteWhereSql("\"proxy_id\" = ?", {static_cast<std::int64_t>(id)});
}
sErr::Result<std::vector<Account>> MediaAccountRepoGorm::GetByUserUniqueID(const std::string& userUniqueID,
                                                                           const Columns& columns) {
  return ListWhere("\"user_unique_id\" = ?", {userUniqueID}, columns);
}
sErr::Result<std::int64_t> MediaAccountRepoGorm::DeleteByUserUniqueID(const std::string& userUniqueID) {
  return DeleteWhereSql("\"user_unique_id\" = ?", {userUniqueID});
}

}  // namespace vorelink::repositories
