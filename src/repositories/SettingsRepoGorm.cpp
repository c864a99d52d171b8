#include "repositories/SettingsRepoGorm.h"

namespace vorelink::repositories {

sErr::Result<model::Settings> SettingsRepoGorm::GetByKey(const std::string& key, const Columns& columns) {
  return FirstWhere("\"key\" = ?", {key}, columns);
}

sErr::Result<std::int64_t> SettingsRepoGorm::DeleteByKey(const std::string& key) {
  return DeleteWhereSql("\"key\" = ?", {key});
}

}  // namespace vorelink::repositories
