/*
 * Gives the chrome-data repository its concrete type: the operations come from the RepoGorm
 * template, and the class adds only a constructor that defaults to orm::GetDb().
 */
#pragma once
#include "repositories/repoComm/RepoGorm.h"

namespace vorelink::repositories {

using namespace repoInterface;  // NOLINT

// Instantiated once, in ChromeDataRepoGorm.cpp.
extern template class repoComm::RepoGorm<model::ChromeData, ChromeDataSearchWhere, ChromeDataRepo>;

class ChromeDataRepoGorm : public repoComm::RepoGorm<model::ChromeData, ChromeDataSearchWhere, ChromeDataRepo> {
 public:
  explicit ChromeDataRepoGorm(orm::Handle db = orm::GetDb()) : RepoGorm(std::move(db), "chromeDataRepo") {}
};

}  // namespace vorelink::repositories
