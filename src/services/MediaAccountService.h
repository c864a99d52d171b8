#pragma once
// Media accounts: logging an account in through a browser window, storing it with its
// browser session and its cloud copy, checking and clearing stored logins, clearing an
// account's works, proxies, the cloud sync and deletion with everything that hangs off an
// account. The only place where an account's platform adapter is made.
//
// A MediaAccountService is made fresh per request or job on a database handle and holds
// nothing between uses. Work that outlives a call (the login wait, the works clearing)
// runs on the background tasks of MediaAccountTasks, which wait on the process context;
// they are joined by WaitMediaAccountTasks() and at the latest when the group stops.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "browser_driver/ChromeDriver.h"
#include "cloudApi/MediaAccountCloudApi.h"
#include "global/TaskGroup.h"
#include "global/Validator.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "media_release/media_release_comm/MediaReleasePlatform.h"
#include "model/MediaAccount.h"
#include "orm/Db.h"
#include "repositories/ChromeDataRepoGorm.h"
#include "repositories/MediaAccountRepoGorm.h"
#include "repositories/MediaReleaseTasksRepoGorm.h"
#include "repositories/ProxyRepoGorm.h"
#include "repositories/UserRepoGorm.h"
#include "sErr/SErr.h"

namespace vorelink::services {

// Query values of a console request by name, in arrival order.
using RequestQuery = std::map<std::string, std::vector<std::string>>;
using MediaAccountPlatform = std::unique_ptr<media_release_comm::MediaReleasePlatform>;

struct MediaAccountListPage {
  std::vector<model::MediaAccount> List;
  std::int64_t Total = 0;
};

// The threads of the services' background work (login waits, works clearings). The
// process owner makes the group at start-up and installs it (InstallMediaAccountTasks);
// a process without an owner (tests) gets one made on first use and joined at exit.
class MediaAccountTasks {
 public:
  MediaAccountTasks() = default;
  // Stops, and takes the group out of service if it is the installed one.
  ~MediaAccountTasks();
  MediaAccountTasks(const MediaAccountTasks&) = delete;
  MediaAccountTasks& operator=(const MediaAccountTasks&) = delete;

  // False, and nothing started, once the group has stopped.
  bool Start(std::function<void()> work) { return tasks_.Spawn(std::move(work)); }
  void WaitAll() { tasks_.JoinAll(); }
  // Refuses further work and waits for the running tasks, which end with the process
  // context: the end sequence cancels it first. Safe to call more than once.
  void Stop() { tasks_.StopAndJoin(); }

 private:
  global::TaskGroup tasks_{"media account task"};
};

void InstallMediaAccountTasks(MediaAccountTasks* tasks);

// Waits until every background task started by media-account services (login waits and
// works clearings) has ended. They end with the process context at the latest.
void WaitMediaAccountTasks();

// The browser a session is opened in: the one used for publishing, or the lighter one
// for a look at the login only.
enum class SessionBrowser { Usual, Check };

class MediaAccountService {
 public:
  explicit MediaAccountService(orm::Handle db);

  // ---- login and session ----
  // Starts a login for a new account (id 0) or again for an existing one of `userID`.
  sErr::Result<media_release_comm::Qrcode> LoginQrNew(std::uint64_t userID, const std::string& mediaType,
                                                      std::uint64_t id, std::uint64_t proxyID);
  // Opens the platform's login in a visible browser, registers the code and leaves the
  // wait for the scan to a background task, which owns the browser from then on.
  sErr::Result<media_release_comm::Qrcode> LoginQr(model::MediaAccount account);
  // Stores the account and its session from a logged-in adapter, with the cloud copy.
  sErr::Status SaveByMediaReleasePlatform(media_release_comm::MediaReleasePlatform& platform,
                                          model::MediaAccount& account);
  // Checks the stored login in a fresh headless browser; with autoClear an invalid login
  // also forgets the session. `browser` Check runs it on the lighter check browser
  // (ChromeDataService::NewCheckDriver): for a background look that nobody waits on.
  bool LoginOK(model::MediaAccount& account, bool autoClear, SessionBrowser browser = SessionBrowser::Usual);
  // LoginOK with the reason when the login is not confirmed: ErrMediaAccountNotLogin
  // without a stored session, an error marked ErrLoginInvalid when the platform says the
  // login is over, and any other error when the check itself failed (the session stays).
  sErr::Status CheckLogin(model::MediaAccount& account, bool autoClear, SessionBrowser browser = SessionBrowser::Usual);
  sErr::Status ClearChromeData(model::MediaAccount& account);

  // Relations; a missing record loads as an empty one.
  sErr::Status ReloadChromeData(model::MediaAccount& account);
  sErr::Status ReloadUser(model::MediaAccount& account);
  sErr::Status ReloadProxy(model::MediaAccount& account);
  sErr::Status ReloadProxy_IgnoreCanUse(model::MediaAccount& account);

  // ---- browsers and adapters of an account ----
  // Headless unless the process runs in "dev".
  sErr::Result<std::shared_ptr<browser_driver::ChromeDriver>> GetChromeDpDriver(
      model::MediaAccount& account, SessionBrowser browser = SessionBrowser::Usual);
  sErr::Result<std::shared_ptr<browser_driver::ChromeDriver>> GetChromeDpDriver_Headless(model::MediaAccount& account,
                                                                                         bool headless);
  sErr::Result<MediaAccountPlatform> GetMediaReleasePlatform(model::MediaAccount& account,
                                                             SessionBrowser browser = SessionBrowser::Usual);
  sErr::Result<MediaAccountPlatform> GetMediaReleasePlatform_Headless(model::MediaAccount& account, bool headless);

  // ---- works ----
  // Starts clearing the account's works in the background; refuses a second start while
  // one runs.
  sErr::Status ClearMediaVideo(model::MediaAccount& account);
  sErr::Status SaveMediaPhotoClearInfo(model::MediaAccount& account, const model::MediaPhotoClearInfo& info);
  // Opens the works page in a visible browser that stays open for the user.
  sErr::Status OpenVideoPage(model::MediaAccount& account);
  // Works of a KuaiShou open-platform account ("Cursor" of the query, 50 per page).
  sErr::Result<std::vector<nlohmann::json>> ListPage_KSVideoInfo_CtxByID(std::uint64_t mediaAccountID,
                                                                         std::uint64_t userID,
                                                                         const RequestQuery& query);
  sErr::Result<std::vector<nlohmann::json>> ListPage_KSVideoInfo_Ctx(const RequestQuery& query,
                                                                     model::MediaAccount& account);
  // The form value "ID" holds the work ids separated by ",".
  sErr::Status Delete_KSVideoInfoByID_Ctx(std::uint64_t mediaAccountID, std::uint64_t userID,
                                          const global::RequestView& request);
  sErr::Status Delete_KSVideoInfo(const std::vector<std::string>& ids, model::MediaAccount& account);

  // ---- records ----
  // One page of the user's accounts, last updated first, with their proxies. Search
  // fields of `query`: ID, MediaType, MediaUniqueID, MediaNickName, MediaNickNameLike,
  // Remark, RemarkLike, ProxyID, ChromeDataID; the owner always comes from `userID`.
  sErr::Result<MediaAccountListPage> ListPage(const RequestQuery& query, std::uint64_t userID, std::int64_t offset,
                                              int limit);
  // The account with the query's "ID"; the zero record when absent.
  sErr::Result<model::MediaAccount> GetItem(const RequestQuery& query, const repositories::Columns& select = {});
  sErr::Result<std::vector<model::MediaAccount>> GetByUserID(std::uint64_t userID);
  // Accounts with a session first, with their proxies.
  sErr::Result<std::vector<model::MediaAccount>> GetByUserIDOrderChromeDataIDDesc(std::uint64_t userID);
  sErr::Result<std::int64_t> TotalCountByUserID(std::uint64_t userID);
  sErr::Result<model::MediaAccount> GetByUserID_MediaType_MediaUniqueID(std::uint64_t userID,
                                                                        const std::string& mediaType,
                                                                        const std::string& mediaUniqueID);
  // userID 0 skips the owner check.
  sErr::Status SetRemarkByID(std::uint64_t id, const std::string& remark, std::uint64_t userID);
  // 0 unbinds; otherwise a proxy of the account's user.
  sErr::Status ChangeProxy_ProxyID(model::MediaAccount& account, std::uint64_t proxyID);
  sErr::Status Save(model::MediaAccount& account) { return repo_.Save(account); }
  // Pulls the user's account list from the cloud and stores it.
  sErr::Status SyncMediaAccount(const model::User& user);
  // The form value "ID" holds the account ids separated by ",".
  sErr::Status DeleteByCtx(const global::RequestView& request, std::uint64_t userID);
  // Deletes the accounts with their sessions, profiles, release tasks and cloud copies.
  sErr::Status DeleteByUserID_ID(std::uint64_t userID, const std::vector<std::uint64_t>& ids);

  // Repository operations, unchanged.
  sErr::Status Create(model::MediaAccount& account) { return repo_.Create(account); }
  sErr::Result<std::int64_t> DeleteByID(const std::vector<std::uint64_t>& ids) { return repo_.DeleteByID(ids); }
  sErr::Result<std::int64_t> DeleteByProxyID(std::uint64_t id) { return repo_.DeleteByProxyID(id); }
  sErr::Result<model::MediaAccount> GetByID(std::uint64_t id, const repositories::Columns& columns = {}) {
    return repo_.GetByID(id, columns);
  }
  sErr::Result<std::pair<model::MediaAccount, repositories::ReleaseLock>> GetByIDLock(std::uint64_t id) {
    return repo_.GetByIDLock(id);
  }
  sErr::Result<std::vector<model::MediaAccount>> GetByProxyID(std::uint64_t id) { return repo_.GetByProxyID(id); }
  sErr::Result<model::MediaAccount> GetByUniqueID(const std::string& uniqueID) { return repo_.GetByUniqueID(uniqueID); }
  sErr::Result<model::MediaAccount> GetByWhere(const repositories::MediaAccountSearchWhere& w) {
    return repo_.GetByWhere(w);
  }
  sErr::Result<std::vector<model::MediaAccount>> ListByWhere(const repositories::MediaAccountSearchWhere& w) {
    return repo_.GetList(w);
  }
  sErr::Result<std::vector<repositories::ScanRow>> ScanByWhere(const repositories::MediaAccountSearchWhere& w) {
    return repo_.ScanByWhere(w);
  }
  sErr::Result<std::vector<repositories::ScanRow>> ScanByOrWhere(
      const std::vector<repositories::MediaAccountSearchWhere>& w) {
    return repo_.ScanByOrWhere(w);
  }
  sErr::Result<std::int64_t> TotalCount(const repositories::MediaAccountSearchWhere& w) {
    return repo_.GetTotalCount(w);
  }
  sErr::Result<std::int64_t> UpdateByWhere(const repositories::MediaAccountSearchWhere& w,
                                           const repositories::UpdateValues& values) {
    return repo_.UpdateByWhere(w, values);
  }

  repositories::MediaAccountRepoGorm& Repo() { return repo_; }

 private:
  // The account of `userID` with `id`, or "无效的媒体账户".
  sErr::Result<model::MediaAccount> LoadOwnAccount(std::uint64_t id, std::uint64_t userID);

  orm::Handle db_;
  repositories::MediaAccountRepoGorm repo_;
  repositories::UserRepoGorm userRepo_;
  repositories::ProxyRepoGorm proxyRepo_;
  repositories::MediaReleaseTasksRepoGorm tasksRepo_;
  cloudApi::MediaAccountCloudApi cloud_;
};

// Stops with sErr::Fault("invalid sqliteDB") when the database is not open.
MediaAccountService NewMediaAccountServiceByOrm(const orm::Handle& handle);
MediaAccountService NewMediaAccountServiceByOrm();

}  // namespace vorelink::services
