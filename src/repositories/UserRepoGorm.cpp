/*
 * Adds finders and deletes on single user columns to the generic repository. Each method passes a
 * fixed condition and one bound value to a RepoGorm helper: FirstWhere for a single user,
 * ListWhere for several, DeleteWhereSql for deletes. The conditions are exact matches, and the
 * argument is bound as given, even when it is empty.
 */
#include "repositories/UserRepoGorm.h"
#include "repositories/repoComm/RepoGormImpl.h"

namespace vorelink::repositories {

template class repoComm::RepoGorm<model::User, UserSearchWhere, UserRepo>;

using model::User;

// No order is set, so if several rows share a phone, the database decides which one is returned.
sErr::Result<User> UserRepoGorm::GetByPhone(const std::string& phone, const Columns& columns) {
  return FirstWhere("\"phone\" = ?", {phone}, columns);
}
sErr::Result<std::int64_t> UserRepoGorm::DeleteByPhone(const std::string& phone) {
  return DeleteWhereSql("\"phone\" = ?", {phone});
}
sErr::Result<User> UserRepoGorm::GetByToken(const std::string& token, const Columns& columns) {
  return FirstWhere("\"token\" = ?", {token}, columns);
}
sErr::Result<std::int64_t> UserRepoGorm::DeleteByToken(const std::string& token) {
  return DeleteWhereSql("\"token\" = ?", {token});
}
sErr::Result<User> UserRepoGorm::GetByUniqueID(const std::string& uniqueID, const Columns& columns) {
  return FirstWhere("\"unique_id\" = ?", {uniqueID}, columns);
}
sErr::Result<std::int64_t> UserRepoGorm::DeleteByUniqueID(const std::string& uniqueID) {
  return DeleteWhereSql("\"unique_id\" = ?", {uniqueID});
}
sErr::Result<User> UserRepoGorm::GetByUsername(const std::string& username, const Columns& columns) {
  return FirstWhere("\"username\" = ?", {username}, columns);
}
sErr::Result<std::int64_t> UserRepoGorm::DeleteByUsername(const std::string& username) {
  return DeleteWhereSql("\"username\" = ?", {username});
}
// Returns every match, since several users may share a name; no match gives an empty list.
sErr::Result<std::vector<User>> UserRepoGorm::GetByRealName(const std::string& realName, const Columns& columns) {
  return ListWhere("\"real_name\" = ?", {realName}, columns);
}
// Removes all users with this name and returns how many rows went.
sErr::Result<std::int64_t> UserRepoGorm::DeleteByRealName(const std::string& realName) {
  return DeleteWhereSql("\"real_name\" = ?", {realName});
}

}  // namespace vorelink::repositories
