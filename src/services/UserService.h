#pragma once
// The local user: login through the cloud, the token file that names the current user
// between runs, and the periodic refresh from the cloud.
//
// A UserService is made fresh per request or job and holds no state between uses. What
// is shared is on disk (the user row, "./user.token") and the process-wide counter of
// consecutive unreachable refreshes; SyncUser may run from the scheduler and the console
// at the same time, and the last save wins.
#include <atomic>
#include <cstdint>
#include <string>

#include "cloudApi/UserCloudApi.h"
#include "model/User.h"
#include "orm/Db.h"
#include "repositories/UserRepoGorm.h"
#include "sErr/SErr.h"

namespace vorelink::services {

inline constexpr const char* kUserTokenFile = "./user.token";
inline constexpr const char* kSyncUserLastErrFile = "sync_user_last_err.log";
// The fifth unreachable refresh in a row logs the user out.
inline constexpr std::int32_t kSyncUserMaxFails = 4;

// Consecutive refreshes that could not reach the cloud; starts at 0 with every process.
std::atomic<std::int32_t>& SyncUserFilaCount();

// The token file: the token text alone, owner-only, replaced atomically.
sErr::Status WriteUserTokenFile(const std::string& token);
sErr::Result<std::string> ReadUserTokenFile();
// A missing file is no error.
sErr::Status RemoveUserTokenFile();

class UserService {
 public:
  explicit UserService(orm::Handle db);

  // Cloud login, then the user row is updated (or added) and the token file written.
  sErr::Result<model::User> Login(const std::string& username, const std::string& password);
  // Disables the token, removes the token file and saves the user.
  sErr::Status Logout(model::User& user);
  // The user named by the token file, when its token is still usable; else "用户身份已过期".
  sErr::Result<model::User> GetUserByTokenFile();
  // The user named by the token file, usable or not; the zero record when there is none.
  model::User GetCurrentUser();
  // Finds the local row of a user from the cloud: by Username, then Phone, then UniqueID.
  void SetUserID(model::User& user);
  // Refreshes the user from the cloud (see the failure rules on SyncUserFilaCount).
  sErr::Status SyncUser(model::User& user);

  model::User GetByPhone(const std::string& phone, const repositories::Columns& columns = {});
  model::User GetByToken(const std::string& token, const repositories::Columns& columns = {});
  model::User GetByUsername(const std::string& username, const repositories::Columns& columns = {});
  sErr::Status Save(model::User& user);

  repositories::UserRepoGorm& Repo() { return repo_; }

 private:
  void RecordSyncFailure(const sErr::SErr& err);

  repositories::UserRepoGorm repo_;
  cloudApi::UserCloudApi cloud_;
};

UserService NewUserServiceByOrm(const orm::Handle& handle);
UserService NewUserServiceByOrm();

}  // namespace vorelink::services
