#include "services/SessionHealthWatch.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "global/TimeFormat.h"
#include "logs/Logs.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "model/MediaReleaseTasks.h"
#include "repositories/MediaAccountRepoGorm.h"
#include "services/MediaAccountService.h"
#include "services/MediaReleaseTasksService.h"
#include "services/UserService.h"

namespace vorelink::services {
namespace fs = std::filesystem;

namespace {

// One account's last check: when, and whether it found anything out.
struct CheckRecord {
  std::int64_t at = 0;
  bool unchecked = false;
};

std::mutex checksMu;  // held only to read or write the map, never across a check
std::map<std::uint64_t, CheckRecord>& LastChecks() {
  static std::map<std::uint64_t, CheckRecord> checks;
  return checks;
}

CheckRecord LastCheckRecord(std::uint64_t accountID) {
  std::lock_guard lock(checksMu);
  auto it = LastChecks().find(accountID);
  return it == LastChecks().end() ? CheckRecord{} : it->second;
}

std::atomic<bool> passRunning{false};

// What the watch needs to know of one account, gathered from its unfinished tasks.
struct Candidate {
  std::uint64_t accountID = 0;
  std::string profile;
  bool publishing = false;          // a task of it is running
  std::int64_t dueAt = INT64_MAX;   // earliest moment a waiting task of it is due
  std::int64_t resumeAt = INT64_MAX;  // earliest end of a day rest of a task of it
};

// Local midnight `days` days after the day that `t` lies in. Local days are all 24 hours
// long: Shanghai keeps no daylight saving.
std::int64_t MidnightAfter(std::int64_t t, int days) {
  return global::ShanghaiDayStart(t) + std::int64_t{days} * global::kSecondsPerDay;
}

// When the day-rest tick takes a resting task up again: its day time on the first day
// after the day it last published.
std::int64_t ResumeAt(std::int64_t dayTime, std::int64_t dayLastTime, std::int64_t now) {
  const auto today = MidnightAfter(now, 0);
  const auto day = dayLastTime >= today ? MidnightAfter(now, 1) : today;
  return day + dayTime + 1;
}

// A browser holds its profile with a "SingletonLock" link while it runs (the login
// window, the works page the user opened, a clearing of works).
bool ProfileInUse(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  return fs::is_symlink(fs::path(dir) / "SingletonLock", ec) || fs::exists(fs::path(dir) / "SingletonLock", ec);
}

sErr::Result<std::vector<Candidate>> LoadCandidates(const orm::Handle& db, std::uint64_t userID,
                                                    std::int64_t now) {
  std::map<std::uint64_t, Candidate> byAccount;
  auto n = db.Query(
      "SELECT t.media_account_id, t.status, t.start_at, t.next_exec_at, t.day_time, t.day_last_time, "
      "COALESCE(c.user_dir_path, '') FROM media_release_tasks t "
      "JOIN media_account a ON a.id = t.media_account_id "
      "LEFT JOIN chrome_data c ON c.id = a.chrome_data_id "
      "WHERE t.user_id = ? AND t.status IN (0, 1, 4) AND a.chrome_data_id <> 0",
      {static_cast<std::int64_t>(userID)}, [&](const orm::Statement& row) {
        auto id = static_cast<std::uint64_t>(row.ColumnInt(0));
        auto& c = byAccount[id];
        c.accountID = id;
        c.profile = row.ColumnText(6);
        switch (row.ColumnInt(1)) {
          case model::kTaskStatusIng:
            c.publishing = true;
            break;
          case model::kTaskStatusWait:
            c.dueAt = std::min(c.dueAt, std::max(row.ColumnInt(2), row.ColumnInt(3)));
            break;
          default:
            c.resumeAt = std::min(c.resumeAt, ResumeAt(row.ColumnInt(4), row.ColumnInt(5), now));
        }
      });
  if (!n) return sErr::Fail(n.error());
  std::vector<Candidate> out;
  for (auto& [id, c] : byAccount) out.push_back(std::move(c));
  return out;
}

}  // namespace

SessionHealthWatch::SessionHealthWatch(orm::Handle db, SessionChecker checker, SessionHealthOptions options)
    : db_(std::move(db)), checker_(std::move(checker)), options_(options) {
  if (!checker_) {
    checker_ = [db = db_](model::MediaAccount& account) {
      auto st = MediaAccountService(db).CheckLogin(account, true, SessionBrowser::Check);
      if (st) return SessionVerdict::LoggedIn;
      if (sErr::Is(st.error(), media_release_comm::ErrLoginInvalid) ||
          sErr::Is(st.error(), sErr::ErrMediaAccountNotLogin)) {
        return SessionVerdict::LoggedOut;
      }
      // A busy or unreachable platform says nothing about the login.
      logs::Warning(fmt::format("session watch: account {} could not be checked: {}", account.ID, st.error()));
      return SessionVerdict::Unchecked;
    };
  }
}

SessionHealthWatch::SessionHealthWatch(orm::Handle db, SessionLoginChecker checker, SessionHealthOptions options)
    : SessionHealthWatch(std::move(db),
                         checker ? SessionChecker([checker = std::move(checker)](model::MediaAccount& account) {
                           return checker(account) ? SessionVerdict::LoggedIn : SessionVerdict::LoggedOut;
                         })
                                 : SessionChecker(),
                         options) {}

SessionHealthWatch NewSessionHealthWatchByOrm() { return SessionHealthWatch(orm::GetDb()); }

std::uint64_t SessionHealthWatch::RunOnce(std::uint64_t userID) {
  // Publishing comes first: the watch waits for a moment when no item is being published.
  if (userID == 0 || AnyItemPublishing()) return 0;
  const auto now = global::NowUnix();
  auto candidates = LoadCandidates(db_, userID, now);
  if (!candidates) {
    logs::Warning(fmt::format("session watch: {}", candidates.error().Error()));
    return 0;
  }
  const auto every = options_.Every.count();
  const auto before = options_.BeforeResume.count();
  const auto retry = options_.RetryAfter.count();
  // The pick: an account before its day rest ends first, then the one checked longest ago.
  const Candidate* pick = nullptr;
  bool pickUrgent = false;
  std::int64_t pickLast = 0;
  for (const auto& c : candidates.value()) {
    if (c.publishing || c.dueAt <= now + options_.DueSoon.count()) continue;
    const auto record = LastCheckRecord(c.accountID);
    const auto last = record.at;
    const bool urgent = c.resumeAt != INT64_MAX && now >= c.resumeAt - before && now <= c.resumeAt &&
                        last < c.resumeAt - before;
    const bool periodic = now - last >= (record.unchecked ? std::min(retry, every) : every);
    if (!urgent && !periodic) continue;
    if (ProfileInUse(c.profile)) continue;
    if (!pick || (urgent && !pickUrgent) || (urgent == pickUrgent && last < pickLast)) {
      pick = &c;
      pickUrgent = urgent;
      pickLast = last;
    }
  }
  if (!pick) return 0;

  auto hold = TryHoldAccount(pick->accountID);
  if (!hold) return 0;  // it started publishing just now
  auto account = repositories::MediaAccountRepoGorm(db_).GetByID(pick->accountID);
  if (!account || account->ID == 0 || account->ChromeDataID == 0) return 0;
  {
    std::lock_guard lock(checksMu);
    LastChecks()[pick->accountID] = CheckRecord{now, false};
  }
  const auto verdict = checker_(*account);
  switch (verdict) {
    case SessionVerdict::LoggedIn:
      logs::Info(fmt::format("session watch: account {} is logged in", account->ID));
      break;
    case SessionVerdict::LoggedOut:
      logs::PrintlnWarning(fmt::format("账户 {}-{} 登录已失效，请重新登录", model::MediaTypeDesc(account->MediaType),
                                       account->MediaNickName));
      break;
    case SessionVerdict::Unchecked: {
      std::lock_guard lock(checksMu);
      LastChecks()[pick->accountID].unchecked = true;
      break;
    }
  }
  return pick->accountID;
}

std::uint64_t SessionHealthWatch::RunCron() {
  bool expected = false;
  if (!passRunning.compare_exchange_strong(expected, true)) return 0;
  struct Release {
    ~Release() { passRunning = false; }
  } release;
  return RunOnce(UserService(db_).GetCurrentUser().ID);
}

sErr::Result<std::vector<AccountToLogIn>> AccountsToLogInAgain(const orm::Handle& db, std::uint64_t userID) {
  std::vector<AccountToLogIn> out;
  auto n = db.Query(
      "SELECT a.id, a.media_type, a.media_nick_name FROM media_account a "
      "WHERE a.user_id = ? AND a.chrome_data_id = 0 AND EXISTS (SELECT 1 FROM media_release_tasks t "
      "WHERE t.media_account_id = a.id AND t.status <> ?) ORDER BY a.id",
      {static_cast<std::int64_t>(userID), static_cast<std::int64_t>(model::kTaskStatusComplete)},
      [&](const orm::Statement& row) {
        AccountToLogIn a;
        a.ID = static_cast<std::uint64_t>(row.ColumnInt(0));
        a.MediaType = row.ColumnText(1);
        a.MediaTypeDesc = model::MediaTypeDesc(a.MediaType);
        a.MediaNickName = row.ColumnText(2);
        out.push_back(std::move(a));
      });
  if (!n) return sErr::Fail(n.error());
  return out;
}

void ResetSessionHealthChecks() {
  std::lock_guard lock(checksMu);
  LastChecks().clear();
}

std::int64_t SessionHealthLastCheck(std::uint64_t accountID) {
  return LastCheckRecord(accountID).at;
}

}  // namespace vorelink::services
