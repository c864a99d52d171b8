#include "services/UserService.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include "logs/Logs.h"

namespace vorelink::services {

namespace {

std::string ErrnoText() { return std::strerror(errno); }

#ifndef _WIN32
// Writes `content` to a fresh owner-only file next to `path`, then renames it over `path`,
// so that a reader sees the old token or the new one, never half of one.
sErr::Status WriteSecretFileAtomic(const std::string& path, const std::string& content) {
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());  // created with mode 0600
  if (fd < 0) return sErr::Fail(fmt::format("create {}: {}", path, ErrnoText()));
  auto fail = [&](const char* step) {
    std::string why = ErrnoText();
    ::close(fd);
    ::unlink(tmp.c_str());
    return sErr::Fail(fmt::format("{} {}: {}", step, path, why));
  };
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail("chmod");
  std::size_t written = 0;
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync");
  if (::close(fd) != 0) {
    std::string why = ErrnoText();
    ::unlink(tmp.c_str());
    return sErr::Fail(fmt::format("close {}: {}", path, why));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string why = ErrnoText();
    ::unlink(tmp.c_str());
    return sErr::Fail(fmt::format("rename {}: {}", path, why));
  }
  return sErr::Ok();
}
#else
// Windows: write the temporary file with a security descriptor whose DACL grants access to
// the current user's SID only (CreateFileW with SECURITY_ATTRIBUTES, protected DACL), then
// MoveFileExW(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) over the target.
sErr::Status WriteSecretFileAtomic(const std::string& path, const std::string& content);
#endif

}  // namespace

std::atomic<std::int32_t>& SyncUserFilaCount() {
  static std::atomic<std::int32_t> count{0};
  return count;
}

sErr::Status WriteUserTokenFile(const std::string& token) { return WriteSecretFileAtomic(kUserTokenFile, token); }

sErr::Result<std::string> ReadUserTokenFile() {
  std::ifstream in(kUserTokenFile, std::ios::binary);
  if (!in) return sErr::Fail(fmt::format("open {}: {}", kUserTokenFile, ErrnoText()));
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return sErr::Fail(fmt::format("read {}: {}", kUserTokenFile, ErrnoText()));
  return content.str();
}

sErr::Status RemoveUserTokenFile() {
  if (std::remove(kUserTokenFile) != 0 && errno != ENOENT) {
    return sErr::Fail(fmt::format("remove {}: {}", kUserTokenFile, ErrnoText()));
  }
  return sErr::Ok();
}

UserService::UserService(orm::Handle db) : repo_(std::move(db)) {}

UserService NewUserServiceByOrm(const orm::Handle& handle) { return UserService(handle); }
UserService NewUserServiceByOrm() { return UserService(orm::GetDb()); }

sErr::Result<model::User> UserService::Login(const std::string& username, const std::string& password) {
  auto user = cloud_.Login(username, password);
  if (!user) return sErr::Fail(user.error());
  SetUserID(*user);
  if (auto saved = Save(*user); !saved) return sErr::Fail(saved.error());
  if (auto written = WriteUserTokenFile(user->GetToken()); !written) return sErr::Fail(written.error());
  return *user;
}

sErr::Status UserService::Logout(model::User& user) {
  user.TokenStatus = 0;
  auto removed = RemoveUserTokenFile();
  // A user that never reached the table has nothing to save; saving it would add an
  // empty row.
  if (user.ID != 0) {
    if (auto saved = Save(user); !saved) return saved;
  }
  return removed;
}

sErr::Result<model::User> UserService::GetUserByTokenFile() {
  auto token = ReadUserTokenFile();
  if (!token) return sErr::Fail(token.error());
  auto user = repo_.GetByToken(*token);
  if (!user) return sErr::Fail(user.error());
  if (user->ID == 0 || !user->IsTokenOK()) return sErr::Fail(std::string("用户身份已过期"));
  return *user;
}

model::User UserService::GetCurrentUser() {
  auto token = ReadUserTokenFile();
  if (!token) return {};
  return GetByToken(*token);
}

void UserService::SetUserID(model::User& user) {
  user.ID = GetByUsername(user.Username, {"id"}).ID;
  if (user.ID == 0 && user.Phone && !user.Phone->empty()) user.ID = GetByPhone(*user.Phone, {"id"}).ID;
  // The cloud id never changes, even when the phone number does: without this the new
  // number would be inserted as a second row and fail on the unique cloud id.
  if (user.ID == 0 && !user.UniqueID.empty()) {
    auto byUnique = repo_.GetByUniqueID(user.UniqueID, {"id"});
    if (byUnique) user.ID = byUnique->ID;
  }
}

void UserService::RecordSyncFailure(const sErr::SErr& err) {
  logs::PrintErr("同步当前用户数据失败", err.Error());
  logs::Error("同步当前用户数据失败 " + err.Error());
  std::ofstream out(kSyncUserLastErrFile, std::ios::binary | std::ios::trunc);
  out << err.Error();
}

sErr::Status UserService::SyncUser(model::User& user) {
  auto& failCount = SyncUserFilaCount();
  logs::PrintlnInfo("同步当前用户数据...", failCount.load());
  if (user.ID == 0) return sErr::Fail(std::string("无效的本地用户..."));

  auto pulled = cloud_.Pull(user.GetToken());
  if (pulled) {
    failCount.store(0);
    logs::PrintlnInfo("准备保存用户数据");
    // An answer without a token must not wipe the one the token file names.
    if (pulled->GetToken().empty()) pulled->Token = user.Token;
    SetUserID(*pulled);
    if (auto saved = Save(*pulled); !saved) {
      (void)Logout(user);
      RecordSyncFailure(saved.error());
      return saved;
    }
    // A cloud that hands out a new token moves the token file along with it.
    if (pulled->GetToken() != user.GetToken()) {
      if (auto written = WriteUserTokenFile(pulled->GetToken()); !written) {
        RecordSyncFailure(written.error());
        return written;
      }
    }
    user = *pulled;
    logs::PrintlnSuccess("当前用户数据同步完成");
    return sErr::Ok();
  }

  const sErr::SErr& err = pulled.error();
  if (sErr::Is(err, sErr::ErrRespBusinessFail)) {
    (void)Logout(user);
  } else {
    logs::PrintErr("同步用户数据网络请求失败", err.Error());
    if (failCount.fetch_add(1) + 1 > kSyncUserMaxFails) {
      (void)Logout(user);
      failCount.store(0);
    }
  }
  RecordSyncFailure(err);
  return sErr::Fail(err);
}

model::User UserService::GetByPhone(const std::string& phone, const repositories::Columns& columns) {
  auto user = repo_.GetByPhone(phone, columns);
  return user ? *user : model::User{};
}

model::User UserService::GetByToken(const std::string& token, const repositories::Columns& columns) {
  auto user = repo_.GetByToken(token, columns);
  return user ? *user : model::User{};
}

model::User UserService::GetByUsername(const std::string& username, const repositories::Columns& columns) {
  auto user = repo_.GetByUsername(username, columns);
  return user ? *user : model::User{};
}

sErr::Status UserService::Save(model::User& user) { return repo_.Save(user); }

}  // namespace vorelink::services
