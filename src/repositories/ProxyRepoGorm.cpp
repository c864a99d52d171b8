/*
 * Reads and deletes proxies by the combination of user, address and port; both methods share one
 * condition, so they address the same rows.
 */
#include "repositories/ProxyRepoGorm.h"
#include "repositories/repoComm/RepoGormImpl.h"

namespace vorelink::repositories {

template class repoComm::RepoGorm<model::Proxy, ProxySearchWhere, ProxyRepo>;

namespace {
constexpr const char* kUserAddrPort = "\"user_id\" = ? AND \"addr\" = ? AND \"port\" = ?";
}

sErr::Result<model::Proxy> ProxyRepoGorm::GetByUserID_Addr_Port(std::uint64_t userID, const std::string& addr, int port,
                                                                const Columns& columns) {
  return FirstWhere(kUserAddrPort, {static_cast<std::int64_t>(userID), addr, std::int64_t{port}}, columns);
}

sErr::Result<std::int64_t> ProxyRepoGorm::DeleteByUserID_Addr_Port(std::uint64_t userID, const std::string& addr,
                                                                   int port) {
  // A different port at the same address does not match and is kept.
  return DeleteWhereSql(kUserAddrPort, {static_cast<std::int64_t>(userID), addr, std::int64_t{port}});
}

}  // namespace vorelink::repositories
