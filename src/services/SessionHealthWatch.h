#pragma once
// The session health watch: a background job that finds out, before a task needs it,
// that an account's platform login has expired. It looks at the accounts that have a
// waiting or resting task, checks one of them per pass in a headless browser and lets
// the account service forget a session that is logged out (the account then shows
// "需重新登录", and its tasks wait for a new login instead of failing their items).
//
// Limits: an account is checked at most once every six hours, plus once in the half hour
// before a task of it resumes after its day rest; a check that could not be made (the
// platform busy or unreachable) is no logout and is tried again after half an hour. One browser at a time; never while an
// item is being published; never on an account that is publishing or whose profile is
// open in another browser. The watch holds no lock that the runner or the console wait
// on: the runner simply skips an account while it is being checked.
//
// The check times are kept for the process (a restart checks every account once more).
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/MediaAccount.h"
#include "orm/Db.h"
#include "sErr/SErr.h"

namespace vorelink::services {

struct SessionHealthOptions {
  std::chrono::seconds Every{std::chrono::hours(6)};
  std::chrono::seconds BeforeResume{std::chrono::minutes(30)};
  // An account whose task is due sooner than this is left to the runner, which checks
  // the login itself as it starts the item.
  std::chrono::seconds DueSoon{std::chrono::minutes(1)};
  // A check that could not be made (the platform busy or unreachable) is tried again
  // this much later instead of after Every.
  std::chrono::seconds RetryAfter{std::chrono::minutes(30)};
};

// What a look at an account's stored login found. Unchecked: the check itself failed
// (no browser, the platform busy, rate-limited or unreachable); nothing is known about
// the login and its session is left as it is.
enum class SessionVerdict { LoggedIn, LoggedOut, Unchecked };

// Checks an account's stored login. The default opens a headless browser, the headless
// shell when one is installed beside the browser (MediaAccountService::CheckLogin on the
// check browser, the session cleared only when the platform says the login is over).
using SessionChecker = std::function<SessionVerdict(model::MediaAccount&)>;
// A checker that can always tell: false when the account is logged out.
using SessionLoginChecker = std::function<bool(model::MediaAccount&)>;

class SessionHealthWatch {
 public:
  explicit SessionHealthWatch(orm::Handle db, SessionChecker checker = nullptr, SessionHealthOptions options = {});
  SessionHealthWatch(orm::Handle db, SessionLoginChecker checker, SessionHealthOptions options = {});

  // One pass for the user at the process clock's now: checks at most one account that is
  // due. Returns the account checked, 0 when none was.
  std::uint64_t RunOnce(std::uint64_t userID);
  // The same for the logged-in user; a pass still running elsewhere makes this one return.
  std::uint64_t RunCron();

 private:
  orm::Handle db_;
  SessionChecker checker_;
  SessionHealthOptions options_;
};

SessionHealthWatch NewSessionHealthWatchByOrm();

// An account of the user that must log in again before its tasks can go on: it has no
// stored session and a task that is not complete.
struct AccountToLogIn {
  std::uint64_t ID = 0;
  std::string MediaType;
  std::string MediaTypeDesc;
  std::string MediaNickName;
};
sErr::Result<std::vector<AccountToLogIn>> AccountsToLogInAgain(const orm::Handle& db, std::uint64_t userID);

// When the watch last checked each account: forgotten (tests).
void ResetSessionHealthChecks();
// When the watch last checked the account (Unix seconds), 0 when never; a check that
// could not be made counts too.
std::int64_t SessionHealthLastCheck(std::uint64_t accountID);

}  // namespace vorelink::services
