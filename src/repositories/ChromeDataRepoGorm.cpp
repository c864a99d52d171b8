#include "repositories/ChromeDataRepoGorm.h"
#include "repositories/repoComm/RepoGormImpl.h"

// The chrome-data repository has only the generic operations: this unit is their one
// instantiation.
namespace vorelink::repositories {

template class repoComm::RepoGorm<model::ChromeData, ChromeDataSearchWhere, ChromeDataRepo>;

}  // namespace vorelink::repositories
