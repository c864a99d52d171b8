/*
 * Declares the user repository, which extends the generic RepoGorm operations with a find and a
 * delete for each of five columns. The finders for phone, token, unique id and username return one
 * record, while the one for real name returns a list.
 */
#pragma once
#include "repositories/repoComm/RepoGorm.h"

namespace vorelink::repositories {

using namespace repoInterface;  // NOLINT

// Instantiated once, in UserRepoGorm.cpp.
extern template class repoComm::RepoGorm<model::User, UserSearchWhere, UserRepo>;

class UserRepoGorm : public repoComm::RepoGorm<model::User, UserSearchWhere, UserRepo> {
 public:
  explicit UserRepoGorm(orm::Handle db = orm::GetDb()) : RepoGorm(std::move(db), "userRepo") {}
  // Default arguments follow the static type, so a call through a UserRepo reference uses the
  // default declared there, not this one.
  sErr::Result<model::User> GetByPhone(const std::string& phone, const Columns& columns = {}) override;
  // The result is the number of deleted rows, so an unknown phone gives 0 and no error.
  sErr::Result<std::int64_t> DeleteByPhone(const std::string& phone) override;
  sErr::Result<model::User> GetByToken(const std::string& token, const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByToken(const std::string& token) override;
  sErr::Result<model::User> GetByUniqueID(const std::string& uniqueID, const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByUniqueID(const std::string& uniqueID) override;
  sErr::Result<model::User> GetByUsername(const std::string& username, const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByUsername(const std::string& username) override;
  sErr::Result<std::vector<model::User>> GetByRealName(const std::string& realName,
                                                       const Columns& columns = {}) override;
  sErr::Result<std::int64_t> DeleteByRealName(const std::string& realName) override;
};

}  // namespace vorelink::repositories
