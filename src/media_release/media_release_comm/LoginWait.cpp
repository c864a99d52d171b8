/*
 * Keeps pending QR logins in one in-memory map, keyed by the code's id. An entry is added with an
 * expiry 300 seconds ahead, filled in through updates and read as copies; it leaves on an explicit
 * delete, on a check that finds it completed or expired, or in the cleanup thread's sweep.
 */
#include "media_release/media_release_comm/LoginWait.h"

#include <memory>
#include <unordered_map>

#include "logs/Logs.h"

namespace vorelink::media_release_comm {

std::mutex LoginWaitSelectsMutex;

namespace {
// Guarded by LoginWaitSelectsMutex.
std::unordered_map<std::string, LoginWait>& Selects() {
  static std::unordered_map<std::string, LoginWait> selects = [] {
    std::unordered_map<std::string, LoginWait> m;
    m.reserve(100);
    return m;
  }();
  return selects;
}

// The caller must hold LoginWaitSelectsMutex; std::mutex is not recursive, so locking it here
// would deadlock.
bool DeleteLocked(const std::string& id) {
  if (Selects().erase(id) == 0) return false;
  logs::PrintlnInfo("LoginWaitSelects delete ok", id);
  return true;
}
}  // namespace

std::string LoginWaitSelectsAdd(Qrcode qrcode) {
  qrcode.CreateID();
  std::string id = qrcode.ID;
  std::lock_guard lock(LoginWaitSelectsMutex);
  // Adding the same id again does not extend its 300 seconds.
  if (Selects().contains(id)) return id;
  LoginWait wait;
  wait.Qrcode = std::move(qrcode);
  wait.Expired = std::chrono::system_clock::now() + LoginWaitSelectsTimeoutDuration;
  Selects().emplace(id, std::move(wait));
  return id;
}

bool LoginWaitSelectsDelete(const std::string& id) {
  std::lock_guard lock(LoginWaitSelectsMutex);
  return DeleteLocked(id);
}

bool LoginWaitSelectsUpdate(const std::string& id, const std::function<void(LoginWait&)>& change) {
  std::lock_guard lock(LoginWaitSelectsMutex);
  auto it = Selects().find(id);
  if (it == Selects().end()) return false;
  // Runs with the lock held, so the change must be short and must not call another registry
  // function.
  change(it->second);
  return true;
}

std::optional<LoginWait> LoginWaitSelectsGet(const std::string& id) {
  std::lock_guard lock(LoginWaitSelectsMutex);
  auto it = Selects().find(id);
  if (it == Selects().end()) return std::nullopt;
  return it->second;
}

LoginWaitCheck LoginWaitSelectsCheckSuccess(const std::string& id) {
  std::lock_guard lock(LoginWaitSelectsMutex);
  auto it = Selects().find(id);
  if (it == Selects().end()) return {std::nullopt, ErrLoginNotFound};
  // A completed login wins over expiry: the user did scan in time even if the check
  // itself comes late.
  if (it->second.LoginSuccess()) {
    // Moved out first, because the erase destroys the entry.
    LoginWait done = std::move(it->second);
    DeleteLocked(id);
    return {std::move(done), std::nullopt};
  }
  if (it->second.IsExpired()) {
    LoginWait expired = std::move(it->second);
    DeleteLocked(id);
    expired.Err = ErrLoginTimeout;
    return {expired, ErrLoginTimeout};
  }
  // The default is stored in the entry, so a later update that completes the login must clear Err
  // as well as set the user id; LoginSuccess requires both.
  if (!it->second.Err) it->second.Err = ErrLoginWait;
  return {it->second, it->second.Err};
}

std::size_t LoginWaitSelectsDeleteExpired() {
  std::lock_guard lock(LoginWaitSelectsMutex);
  // Ids are collected first because erasing inside the loop would invalidate its iterator.
  std::vector<std::string> expired;
  for (const auto& [id, wait] : Selects()) {
    if (wait.IsExpired()) expired.push_back(id);
  }
  for (const auto& id : expired) DeleteLocked(id);
  return expired.size();
}

std::size_t LoginWaitSelectsSize() {
  std::lock_guard lock(LoginWaitSelectsMutex);
  return Selects().size();
}

LoginWaitSelectsCleanup::LoginWaitSelectsCleanup(global::Context ctx, std::chrono::milliseconds interval)
    : ctx_(ctx.WithCancel()) {
  // The thread captures its own copies of the context and interval, not the object.
  thread_ = std::thread([ctx = ctx_, interval] {
    while (ctx.Sleep(interval)) LoginWaitSelectsDeleteExpired();
  });
}

LoginWaitSelectsCleanup::~LoginWaitSelectsCleanup() { Stop(); }

void LoginWaitSelectsCleanup::Stop() {
  // Cancelling comes first, since the join waits for the loop to end; after a join the thread is
  // no longer joinable, which makes a second call harmless.
  ctx_.Cancel();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vorelink::media_release_comm
