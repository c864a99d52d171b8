#pragma once
// The process-wide registry of pending QR logins.
//
// Console requests check entries, login tasks fill them and the cleanup task drops the
// expired ones; every access goes through LoginWaitSelectsMutex, so callers get copies
// (snapshots) and change entries only through LoginWaitSelectsUpdate.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "global/Context.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "sErr/SErr.h"

namespace vorelink::media_release_comm {

inline constexpr std::chrono::seconds LoginWaitSelectsTimeoutDuration{300};
inline constexpr std::chrono::seconds LoginWaitSelectsCleanupInterval{2};

struct LoginWait {
  media_release_comm::Qrcode Qrcode;
  std::chrono::system_clock::time_point Expired;
  media_release_comm::UserFields UserFields;
  std::optional<sErr::SErr> Err;
  nlohmann::json Ext = nlohmann::json::object();

  bool IsExpired() const { return std::chrono::system_clock::now() > Expired; }
  bool LoginSuccess() const { return !UserFields.UniqueID.empty() && !Err; }
  const std::optional<sErr::SErr>& GetErr() const { return Err; }
  void SetExt(const std::string& key, nlohmann::json value) { Ext[key] = std::move(value); }
};

extern std::mutex LoginWaitSelectsMutex;

// Registers a pending login (assigning the code an id when it has none) and returns the
// id. An id already present is left as it is.
std::string LoginWaitSelectsAdd(Qrcode qrcode);
// Removes the entry if present; true when it was.
bool LoginWaitSelectsDelete(const std::string& id);
// Runs `change` on the entry under the registry lock; false when there is no such entry.
bool LoginWaitSelectsUpdate(const std::string& id, const std::function<void(LoginWait&)>& change);
// A copy of the entry as it is now, without the checks below.
std::optional<LoginWait> LoginWaitSelectsGet(const std::string& id);

struct LoginWaitCheck {
  std::optional<LoginWait> Wait;  // the entry as it was at the check; none when not found
  std::optional<sErr::SErr> Err;  // none only for a completed login
};
// Not found → ErrLoginNotFound; completed → removed, no error; expired → removed,
// ErrLoginTimeout; otherwise the entry's own error, ErrLoginWait when it has none.
LoginWaitCheck LoginWaitSelectsCheckSuccess(const std::string& id);

// Removes every expired entry; returns how many.
std::size_t LoginWaitSelectsDeleteExpired();
std::size_t LoginWaitSelectsSize();

// The cleanup task: every `interval` until `ctx` ends it drops expired entries. The
// object owns the thread; Stop() (or destruction) ends the loop and joins it. The
// program's one is made at start-up on the process-wide context by the process owner.
class LoginWaitSelectsCleanup {
 public:
  explicit LoginWaitSelectsCleanup(global::Context ctx,
                                   std::chrono::milliseconds interval = LoginWaitSelectsCleanupInterval);
  ~LoginWaitSelectsCleanup();
  LoginWaitSelectsCleanup(const LoginWaitSelectsCleanup&) = delete;
  LoginWaitSelectsCleanup& operator=(const LoginWaitSelectsCleanup&) = delete;

  // Safe to call more than once, but from one thread at a time.
  void Stop();

 private:
  global::Context ctx_;
  std::thread thread_;
};

}  // namespace vorelink::media_release_comm
