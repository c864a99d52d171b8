/*
 * Declares the settings repository: the generic operations come from RepoGorm, and a find and a
 * delete by key are added on top.
 */
#pragma once
#include "repositories/repoComm/RepoGorm.h"

namespace vorelink::repositories {

using namespace repoInterface;  // NOLINT: the search-where records and interfaces

// Instantiated once, in SettingsRepoGorm.cpp.
extern template class repoComm::RepoGorm<model::Settings, SettingsSearchWhere, SettingsRepo>;

class SettingsRepoGorm : public repoComm::RepoGorm<model::Settings, SettingsSearchWhere, SettingsRepo> {
 public:
  // The default handle is fetched at each construction that passes none, not once at load time.
  explicit SettingsRepoGorm(orm::Handle db = orm::GetDb()) : RepoGorm(std::move(db), "settingsRepo") {}
  sErr::Result<model::Settings> GetByKey(const std::string& key, const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByKey(const std::string& key) override;
};

}  // namespace vorelink::repositories
