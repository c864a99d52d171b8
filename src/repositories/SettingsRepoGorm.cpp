/*
 * Looks up and deletes settings rows by their key, which is bound as a parameter and matched
 * exactly.
 */
#include "repositories/SettingsRepoGorm.h"
#include "repositories/repoComm/RepoGormImpl.h"

namespace vorelink::repositories {

template class repoComm::RepoGorm<model::Settings, SettingsSearchWhere, SettingsRepo>;

// A key with no row gives success with a default record, not an error.
sErr::Result<model::Settings> SettingsRepoGorm::GetByKey(const std::string& key, const Columns& columns) {
  return FirstWhere("\"key\" = ?", {key}, columns);
}

sErr::Result<std::int64_t> SettingsRepoGorm::DeleteByKey(const std::string& key) {
  return DeleteWhereSql("\"key\" = ?", {key});
}

}  // namespace vorelink::repositories
