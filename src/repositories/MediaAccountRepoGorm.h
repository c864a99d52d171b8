/*
 * Declares the media-account repository: the generic RepoGorm operations plus reads and deletes by
 * the keys particular to accounts. Outcomes are wrapped in sErr::Result, so a caller tests for an
 * error before using the value. Each read by key has a delete that takes the same key, and the two
 * single-account reads also have a Lock variant.
 */
#pragma once
#include "repositories/repoComm/RepoGorm.h"

namespace vorelink::repositories {

using namespace repoInterface;  // NOLINT

// Instantiated once, in MediaAccountRepoGorm.cpp.
extern template class repoComm::RepoGorm<model::MediaAccount, MediaAccountSearchWhere, MediaAccountRepo>;

class MediaAccountRepoGorm : public repoComm::RepoGorm<model::MediaAccount, MediaAccountSearchWhere, MediaAccountRepo> {
 public:
  using Account = model::MediaAccount;
  // GetDb() is evaluated anew for each construction that leaves out db.
  explicit MediaAccountRepoGorm(orm::Handle db = orm::GetDb()) : RepoGorm(std::move(db), "mediaAccountRepo") {}
  // Default arguments follow the static type: a call through the interface takes the interface's
  // default for columns, not this one.
  sErr::Result<Account> GetByUniqueID(const std::string& uniqueID, const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByUniqueID(const std::string& uniqueID) override;
  // Call it inside a transaction. The returned release function is empty, so it does not shorten
  // any lock.
  sErr::Result<std::pair<Account, ReleaseLock>> GetByUniqueIDLock(const std::string& uniqueID,
                                                                  const Columns& columns = {}) override;
  sErr::Result<Account> GetByUserID_MediaType_MediaUniqueID(std::uint64_t userID, const std::string& mediaType,
                                                            const std::string& mediaUniqueID,
                                                            const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByUserID_MediaType_MediaUniqueID(std::uint64_t userID, const std::string& mediaType,
                                                                    const std::string& mediaUniqueID) override;
  // All three values must match together; user and media type alone can fit several accounts.
  sErr::Result<std::pair<Account, ReleaseLock>> GetByUserID_MediaType_MediaUniqueIDLock(
      std::uint64_t userID, const std::string& mediaType, const std::string& mediaUniqueID,
      const Columns& columns = {}) override;
  sErr::Result<std::vector<Account>> GetByChromeDataID(std::uint64_t id, const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByChromeDataID(std::uint64_t id) override;
  sErr::Result<std::vector<Account>> GetByProxyID(std::uint64_t id, const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByProxyID(std::uint64_t id) override;
  sErr::Result<std::vector<Account>> GetByUserUniqueID(const std::string& userUniqueID,
                                                       const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByUserUniqueID(const std::string& userUniqueID) override;
};

}  // namespace vorelink::repositories
