/*
 * Declares the proxy repository: the generic RepoGorm operations plus a read and a delete by user,
 * address and port.
 */
#pragma once
#include "repositories/repoComm/RepoGorm.h"

namespace vorelink::repositories {

using namespace repoInterface;  // NOLINT

// Instantiated once, in ProxyRepoGorm.cpp.
extern template class repoComm::RepoGorm<model::Proxy, ProxySearchWhere, ProxyRepo>;

class ProxyRepoGorm : public repoComm::RepoGorm<model::Proxy, ProxySearchWhere, ProxyRepo> {
 public:
  explicit ProxyRepoGorm(orm::Handle db = orm::GetDb()) : RepoGorm(std::move(db), "proxyRepo") {}
  // The user is part of the key, so two users can hold the same address and port without getting
  // each other's record.
  sErr::Result<model::Proxy> GetByUserID_Addr_Port(std::uint64_t userID, const std::string& addr, int port,
                                                   const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByUserID_Addr_Port(std::uint64_t userID, const std::string& addr, int port) override;
};

}  // namespace vorelink::repositories
