/*
 * Signs users' media accounts in through a browser and uses the stored sessions later to check
 * logins, list or delete works and open a page for the user. A login returns its QR code at once,
 * while a background task holds the browser, waits for the scan, saves account and session, and
 * reports through the shared login-wait entry with the code's id. Later calls rebuild a browser
 * from the account's session and proxy, wrap it in the platform's adapter and close it when done.
 * Slow cloud calls come before a transaction and the removal of profile folders after it, so a
 * rollback leaves records and folders matching.
 */
#include "services/MediaAccountService.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "global/AppEnd.h"
#include "global/Context.h"
#include "global/ImgUrlToBase64.h"
#include "global/TimeFormat.h"
#include "logs/Logs.h"
#include "media_release/KuaiShouAPI.h"
#include "media_release/MediaReleaseFactory.h"
#include "media_release/media_release_comm/LoginWait.h"
#include "services/ChromeDataService.h"
#include "global/Strings.h"
#include "global/TaskGroup.h"

namespace vorelink::services {

using browser_driver::ChromeDriver;
using media_release_comm::MediaReleasePlatform;
using media_release_comm::Qrcode;
using model::MediaAccount;
using sErr::Fail;
using sErr::Ok;
using sErr::Result;
using sErr::Status;

namespace {

// Background work asked for while the process is ending.
const sErr::SErr ErrProcessEnding("程序正在退出");

// Guards only the pointer below, not the group behind it. An owner must therefore uninstall its
// group before the group goes, which the destructor of MediaAccountTasks does.
std::mutex installedTasksMu;
MediaAccountTasks* installedTasks = nullptr;  // the process owner's, while it lives

// The group of a process without an owner (tests). The process context must outlive it,
// since its end cancels that context so that no login wait holds the exit up.
struct FallbackTasks {
  MediaAccountTasks tasks;
  ~FallbackTasks() {
    global::CancelGlobalCtx();
    tasks.Stop();
  }
};

MediaAccountTasks& Tasks() {
  {
    // The lock ends with this block, before the fallback is built, so the first use of the
    // fallback does not hold up other threads that install or look up a group.
    std::lock_guard lock(installedTasksMu);
    if (installedTasks) return *installedTasks;
  }
  (void)global::GetGlobalCtx();
  // Built on first use and after the call for the context above, because statics are destroyed in
  // the reverse order of their construction.
  static FallbackTasks fallback;
  return fallback.tasks;
}

// Two starts of a works clearing never overlap, so the "clearing" flag is checked and set
// as one step.
std::mutex& ClearMediaVideoMutex() {
  static std::mutex mu;
  return mu;
}

// An adapter without a driver is passed over, so this can be called on any error path.
void ClosePlatform(MediaReleasePlatform& platform) {
  if (auto driver = platform.GetChromeDpDriver()) driver->Close_IF_RemoveUserDdata();
}

// The ids of a posted list ("1, 2,,3"), blanks around each dropped.
std::vector<std::string> PostedIDs(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& part : global::Split(text, ",")) {
    // Order and duplicates stay as posted. A text of nothing but blanks and commas gives an empty
    // list, which the callers refuse as "nothing selected".
    if (auto id = global::Trim(part, " \t"); !id.empty()) out.push_back(std::move(id));
  }
  return out;
}

using global::Trim;

// A key that is absent and a key without values both read as an empty string; of a repeated key
// only the first value counts.
std::string QueryValue(const RequestQuery& query, const std::string& key) {
  auto it = query.find(key);
  if (it == query.end() || it->second.empty()) return {};
  return it->second.front();
}

// The key is put into the form as an empty string before the request is decoded over it. A value
// that is not a string is returned as its JSON text, so a posted number 12 becomes "12" and can go
// through PostedIDs like typed text.
std::string FormValue(const global::RequestView& request, const std::string& key) {
  nlohmann::json form = {{key, ""}};
  global::DecodeRequestInto(form, request);
  const auto& v = form[key];
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// The login-wait task: owns the adapter and its browser until the login ends.
void RunLoginWait(orm::Handle db, std::shared_ptr<MediaReleasePlatform> platform, MediaAccount account,
                  const std::string& id) {
  // The time-out is set on a child of the process context, so the wait ends at whichever comes
  // first: the login limit or the end of the process.
  auto ctx = global::GetGlobalCtx().WithTimeout(media_release_comm::LoginWaitSelectsTimeoutDuration);
  // A profile made for this login alone must not outlive a login that stored nothing.
  const bool freshProfile = account.ChromeDataID == 0;
  // Turns true only after the save has succeeded. Until then each return leaves a new profile to
  // be removed by the guard below.
  bool saved = false;
  auto driver = platform->GetChromeDpDriver();
  // Runs its function on every way out of the task, exceptions included. It is declared after the
  // values the function uses, so it is destroyed before them and they are still alive when it
  // runs.
  struct End {
    std::function<void()> fn;
    ~End() { fn(); }
  } end{[&] {
    // The folder's path is taken while the browser is still open, and the folder is removed only
    // after the browser has closed and no longer writes to it.
    std::string dir = driver ? driver->GetDataDir() : "";
    if (driver) driver->Close_IF_RemoveUserDdata();
    if (!saved && freshProfile && !dir.empty()) {
      if (auto st = global::RemovePath(dir, 3); !st) logs::Warning(fmt::format("remove login profile: {}", st.error()));
    }
    ctx.Cancel();
  }};
  // The request that started the login has long returned, so an error can reach the user only
  // through the wait entry; the log line beside each call is for the maintainer.
  auto fail = [&](const sErr::SErr& err) {
    media_release_comm::LoginWaitSelectsUpdate(id, [&](media_release_comm::LoginWait& w) { w.Err = err; });
  };

  if (auto st = platform->WaitLogin(ctx); !st) {
    fail(st.error());
    logs::Error(fmt::format("{} login err {}", platform->GetMediaType(), st.error()));
    return;
  }
  auto fields = platform->GetUserFields();
  logs::PrintlnInfo("SaveByMediaReleasePlatform... ", fields.NickName, " ", fields.UniqueID);
  // Set before the save, so that the time is written together with the account and needs no second
  // update.
  account.LastLoginAt = global::NowUnix();
  logs::PrintlnInfo("登录成功，等待写入缓存信息");
  // The platform has accepted the login, but its page may still be writing cookies and storage.
  // Reading the browser at once could store half a session.
  ctx.Sleep(std::chrono::seconds(3));

  // The task builds its own service from the database handle, because the service that started it
  // may be gone by now.
  auto svc = NewMediaAccountServiceByOrm(db);
  if (auto st = svc.SaveByMediaReleasePlatform(*platform, account); !st) {
    fail(st.error());
    logs::Error(fmt::format("SaveByMediaReleasePlatform err {}", st.error()));
    return;
  }
  // From here on the stored record refers to the profile folder, so the guard must no longer
  // delete it.
  saved = true;
  logs::PrintlnSuccess("缓存信息写入成功");
  if (driver) {
    auto ready = driver->WaitDocumentReadyStateComplete(ctx);
    // Waits at most 30 seconds and ignores the outcome: the login is already stored, and a slow
    // page must not turn it into a failure.
    if (ready) (void)ready->Receive(ctx, std::chrono::seconds(30));
  }
  logs::PrintlnSuccess("页面加载完成");
  logs::PrintlnInfo("等待登录数据完全存储中...");
  platform->LoginSuccessAfter();
  // Read again after LoginSuccessAfter, so that the entry shows the fields as they stand after
  // that step and not those read before the save.
  auto after = platform->GetUserFields();
  auto show = account.ShowMap();
  // Success is published last and in one update, so a reader that finds the error cleared also
  // finds the user fields and the account. The account's map was made after the save and so
  // carries its stored ids.
  media_release_comm::LoginWaitSelectsUpdate(id, [&](media_release_comm::LoginWait& w) {
    w.Err.reset();
    w.UserFields = after;
    w.SetExt("MediaAccount", nlohmann::json(show));
  });
  logs::PrintlnSuccess("登录数据完全存储完成...");
}

}  // namespace

// The group is uninstalled before it is stopped, so no caller gets a group that is ending. The
// comparison leaves a group installed later in place, and the lock is given back before Stop,
// which may have to wait for running tasks.
MediaAccountTasks::~MediaAccountTasks() {
  {
    std::lock_guard lock(installedTasksMu);
    if (installedTasks == this) installedTasks = nullptr;
  }
  Stop();
}

// Takes no ownership: the caller keeps the group alive while it is installed. A null pointer sends
// later work to the fallback group.
void InstallMediaAccountTasks(MediaAccountTasks* tasks) {
  std::lock_guard lock(installedTasksMu);
  installedTasks = tasks;
}

void WaitMediaAccountTasks() { Tasks().WaitAll(); }

MediaAccountService::MediaAccountService(orm::Handle db)
    : db_(db), repo_(db), userRepo_(db), proxyRepo_(db), tasksRepo_(db) {
  // A constructor has no Status to return, so an invalid handle is thrown as a fault.
  if (!db_.Valid()) throw sErr::Fault("invalid sqliteDB");
}

MediaAccountService NewMediaAccountServiceByOrm(const orm::Handle& handle) { return MediaAccountService(handle); }
MediaAccountService NewMediaAccountServiceByOrm() { return MediaAccountService(orm::GetDb()); }

// ---- relations ----

Status MediaAccountService::ReloadChromeData(MediaAccount& account) {
  // An id of 0 means that there is no such relation. The loaded copy is then emptied without a
  // query, so that data of an earlier session cannot linger in the account. ReloadUser and
  // ReloadProxy follow the same rule.
  if (account.ChromeDataID == 0) {
    account.ChromeData = {};
    return Ok();
  }
  repositories::ChromeDataRepoGorm chromeRepo(repo_.GetOrm());
  auto data = chromeRepo.GetByID(account.ChromeDataID);
  if (!data) return Fail(data.error());
  account.ChromeData = std::move(*data);
  return Ok();
}

// Ok does not mean that a user was found: with a UserID of 0 the user is just emptied. LoginQr and
// SaveByMediaReleasePlatform therefore test User.ID afterwards.
Status MediaAccountService::ReloadUser(MediaAccount& account) {
  if (account.UserID == 0) {
    account.User = {};
    return Ok();
  }
  auto user = userRepo_.GetByID(account.UserID);
  if (!user) return Fail(user.error());
  account.User = std::move(*user);
  return Ok();
}

Status MediaAccountService::ReloadProxy(MediaAccount& account) {
  if (account.ProxyID == 0) {
    account.Proxy = {};
    return Ok();
  }
  auto proxy = proxyRepo_.GetByID(account.ProxyID);
  if (!proxy) return Fail(proxy.error());
  account.Proxy = std::move(*proxy);
  return Ok();
}

// A usable proxy already in the account is kept without a query and without comparing it with
// ProxyID. Code that changes ProxyID must for that reason also empty or reload Proxy, as
// ChangeProxy_ProxyID and LoginQrNew do for a new proxy.
Status MediaAccountService::ReloadProxy_IgnoreCanUse(MediaAccount& account) {
  if (account.Proxy.CanUse()) return Ok();
  return ReloadProxy(account);
}

// ---- browsers and adapters ----

Result<std::shared_ptr<ChromeDriver>> MediaAccountService::GetChromeDpDriver(MediaAccount& account,
                                                                               SessionBrowser browser) {
  // The session is read anew each time, even when the account already holds one, so the browser
  // starts from what is stored now.
  if (auto st = ReloadChromeData(account); !st) return Fail(st.error());
  if (auto st = ReloadProxy_IgnoreCanUse(account); !st) return Fail(st.error());
  // Without a stored session the browser gets a profile that goes when it closes, so that
  // checks on such an account leave no unreferenced profile behind.
  if (account.ChromeData.ID == 0) account.ChromeData.TempDir = true;
  auto chromeSvc = NewChromeDataServiceByOrm(repo_.GetOrm());
  auto driver = browser == SessionBrowser::Check ? chromeSvc.NewCheckDriver(account.GetProxyUrl(), account.ChromeData)
                                                 : chromeSvc.NewChromeDpDriver(account.GetProxyUrl(), account.ChromeData);
  if (!driver) return Fail(driver.error());
  return std::shared_ptr<ChromeDriver>(std::move(*driver));
}

Result<std::shared_ptr<ChromeDriver>> MediaAccountService::GetChromeDpDriver_Headless(MediaAccount& account,
                                                                                       bool headless) {
  // A session record already loaded is used as it is. OpenVideoPage depends on this: it loads the
  // record and sets TempDir on it first, and a reload here would replace the whole record.
  if (account.ChromeData.ID == 0) {
    if (auto st = ReloadChromeData(account); !st) return Fail(st.error());
  }
  if (auto st = ReloadProxy_IgnoreCanUse(account); !st) return Fail(st.error());
  auto chromeSvc = NewChromeDataServiceByOrm(repo_.GetOrm());
  auto driver = chromeSvc.NewChromeDpDriver_Headless(account.GetProxyUrl(), headless, account.ChromeData);
  if (!driver) return Fail(driver.error());
  return std::shared_ptr<ChromeDriver>(std::move(*driver));
}

// The adapter comes with a browser that nothing here closes. Each caller has to call ClosePlatform
// on every way out or hand the adapter to a task that closes it.
Result<MediaAccountPlatform> MediaAccountService::GetMediaReleasePlatform(MediaAccount& account,
                                                                         SessionBrowser browser) {
  auto driver = GetChromeDpDriver(account, browser);
  if (!driver) return Fail(driver.error());
  return media_release::NewMediaReleasePlatformByType(account.MediaType, std::move(*driver));
}

Result<MediaAccountPlatform> MediaAccountService::GetMediaReleasePlatform_Headless(MediaAccount& account,
                                                                                  bool headless) {
  auto driver = GetChromeDpDriver_Headless(account, headless);
  if (!driver) return Fail(driver.error());
  return media_release::NewMediaReleasePlatformByType(account.MediaType, std::move(*driver));
}

// ---- login ----

Result<MediaAccount> MediaAccountService::LoadOwnAccount(std::uint64_t id, std::uint64_t userID) {
  auto account = repo_.GetByID(id);
  if (!account) return Fail(account.error());
  // A missing account and one of another user get the same message, so the answer does not tell
  // which ids exist.
  if (account->ID == 0 || account->UserID != userID) return Fail("无效的媒体账户");
  return account;
}

Result<Qrcode> MediaAccountService::LoginQrNew(std::uint64_t userID, const std::string& mediaType, std::uint64_t id,
                                               std::uint64_t proxyID) {
  MediaAccount account;
  if (id != 0) {
    auto found = LoadOwnAccount(id, userID);
    if (!found) return Fail(found.error());
    account = std::move(*found);
    // A repeated login starts from nothing: the old session is deleted before the code is shown,
    // so the account is logged out even if nobody scans it. It also leaves ChromeDataID at 0, by
    // which RunLoginWait knows that the profile is new. The posted media type is not used for a
    // stored account.
    if (auto st = ClearChromeData(account); !st) return Fail(st.error());
  } else {
    account.MediaType = mediaType;
    account.UserID = userID;
  }
  // Changed on this copy only. The record gets the new proxy when the login is saved, so an
  // abandoned login leaves the stored choice alone.
  account.ProxyID = proxyID;
  if (proxyID != 0) {
    if (auto st = ReloadProxy(account); !st) return Fail(st.error());
    // Another user's proxy is as unusable here as a missing one.
    if (!account.Proxy.CanUse() || account.Proxy.UserID != userID) return Fail("不是有效的代理");
  }
  // Open-platform accounts log in through the platform's authorisation page, which needs
  // the application's id and secret: without them such a login could never succeed.
  bool openApiLogin = account.MediaType == media_release_comm::MediaTypeKuaiShouOpenAPI &&
                      media_release_open_api::KuaiShouOpenAPIConfigured();
  // The label lookup doubles as the list of known types. The open-platform type passes without it
  // once its application is configured.
  if (!openApiLogin && !media_release_comm::MediaReleaseTypeLabel(account.MediaType)) {
    return Fail("invalid mediaAccountType: " + account.MediaType);
  }
  return LoginQr(std::move(account));
}

Result<Qrcode> MediaAccountService::LoginQr(MediaAccount account) {
  if (auto st = ReloadUser(account); !st) return Fail(st.error());
  if (account.User.ID == 0) return Fail(sErr::NewFmt("LoginQr invalid user, id:{}", account.User.ID));
  // Not headless: this login runs in a browser with a window.
  auto platform = GetMediaReleasePlatform_Headless(account, false);
  if (!platform) return Fail(platform.error());
  auto code = (*platform)->LoginQr();
  if (!code) {
    ClosePlatform(**platform);
    return Fail(code.error());
  }
  // The wait entry must exist before the task starts, because RunLoginWait reports by this id and
  // could otherwise finish before there was anything to update.
  code->ID = media_release_comm::LoginWaitSelectsAdd(*code);
  // Shared because both the task and the refusal path below need the adapter: a refused start
  // still has to close the browser.
  auto p = std::shared_ptr<MediaReleasePlatform>(std::move(*platform));
  if (!Tasks().Start([db = db_, p, account, id = code->ID] { RunLoginWait(db, p, account, id); })) {
    // The process is ending: nobody would wait for this login, nor remove the profile
    // made for it.
    (void)media_release_comm::LoginWaitSelectsDelete(code->ID);
    auto driver = p->GetChromeDpDriver();
    std::string dir = driver ? driver->GetDataDir() : "";
    ClosePlatform(*p);
    if (account.ChromeDataID == 0 && !dir.empty()) (void)global::RemovePath(dir, 3);
    return Fail(ErrProcessEnding);
  }
  return code;
}

// Stores the login that the adapter has just completed. It finds the record by user, type and
// platform id, fills in the profile data, reads the browser's session, pushes the account to the
// cloud and then writes session and account in one transaction. RunLoginWait is its caller here.
Status MediaAccountService::SaveByMediaReleasePlatform(MediaReleasePlatform& platform, MediaAccount& account) {
  if (auto st = platform.LoginOK(); !st) {
    return Fail("SaveByMediaReleasePlatform err not login " + st.error().Error());
  }
  if (auto st = ReloadUser(account); !st) return Fail(st.error());
  if (account.User.ID == 0) return Fail("SaveByMediaReleasePlatform err invalid user");

  auto fields = platform.GetUserFields();
  auto mediaType = platform.GetMediaType();
  auto existing = repo_.GetByUserID_MediaType_MediaUniqueID(account.UserID, mediaType, fields.UniqueID);
  if (!existing) return Fail(existing.error());
  // A repeated login must be for the same platform account. If account 7 is renewed but the code
  // is scanned by an account stored as 9, or by one not stored yet (id 0), the login is refused
  // and the message names the account expected.
  if (account.ID != 0 && account.ID != existing->ID) {
    return Fail(sErr::NewFmt("登录账户必须是：{} - {}", account.MediaUniqueID, account.MediaNickName));
  }
  // A login started as new may turn out to be for an account the user already has. Taking over its
  // id makes the save update that row instead of adding a second, and taking over its session id
  // makes the same session record be reused.
  if (existing->ID != 0) {
    account.ID = existing->ID;
    account.ChromeDataID = existing->ChromeDataID;
    account.CreatedAt = existing->CreatedAt;
    account.UpdatedAt = existing->UpdatedAt;
    account.Remark = existing->Remark;
  }

  // An account behind a proxy shows the platform no other address, not even for its avatar.
  const bool proxyDown = account.ProxyID != 0 && account.GetProxyUrl().empty();
  // Only a web address is downloaded; other values are kept as they are. A failed download costs a
  // warning and leaves the address itself as the avatar, because a picture is no reason to lose a
  // login.
  if (fields.Avatar.rfind("http", 0) == 0 && !proxyDown) {
    auto data = global::ImgUrlToBase64(fields.Avatar, account.GetProxyUrl());
    if (data) {
      fields.Avatar = "data:image/png;base64," + *data;
    } else {
      logs::PrintlnWarning("get avatar warning ", data.error().Error());
    }
  }
  account.MediaType = mediaType;
  account.UserUniqueID = account.User.UniqueID;
  account.SetBaseMediaInfo(fields);

  // Comes after the session id was taken over from the stored record, so that account.ChromeData
  // holds the old profile folder for the comparison after the commit.
  if (auto st = ReloadChromeData(account); !st) return Fail(st.error());
  auto driver = platform.GetChromeDpDriver();
  // An adapter made with a browser has a driver, so a missing one is a programming error and is
  // thrown instead of reported to the user.
  if (!driver) throw sErr::Fault("SaveByMediaReleasePlatform: adapter without driver");
  auto chromeSvc = NewChromeDataServiceByOrm(repo_.GetOrm());
  // On a failure nothing of this attempt may stay: the record keeps its old state.
  MediaAccount draft = account;
  // The browser and the cloud are asked first, without the write lock (the cloud may take
  // up to two minutes); the transaction only writes what they answered.
  if (auto s = chromeSvc.ReadFromDriver(*driver, draft.ChromeData); !s) return s;
  draft.SyncStatus = 1;
  auto remote = cloud_.Push(draft.User.GetToken(), draft);
  if (!remote) return Fail(remote.error());
  // The cloud's id is stored with the account because DeleteByUserID_ID later names the account to
  // the cloud by it.
  draft.UniqueID = remote->UniqueID;
  auto st = repo_.Transaction(
      [&]() -> Status {
        // The session goes first, since a new one has no id until it is saved and the account row
        // must refer to it. The session repository is passed to the transaction as well, so both
        // rows are written or neither is.
        if (auto s = chromeSvc.SaveRecord(draft.ChromeData); !s) return s;
        draft.ChromeDataID = draft.ChromeData.ID;
        return repo_.Save(draft);
      },
      {&chromeSvc.Repo()});
  if (!st) return st;
  // A second login of a stored account brings a new profile; the old one is unused now.
  const auto& oldDir = account.ChromeData.UserDirPath;
  // Here account still holds the old session and draft the new one. The folder is removed only if
  // the two paths differ, otherwise the login just stored would lose its profile. A failed removal
  // is only a warning, as the records are already right.
  if (!oldDir.empty() && oldDir != draft.ChromeData.UserDirPath) {
    if (auto rm = global::RemovePath(oldDir, 3); !rm) logs::Warning(fmt::format("remove old profile: {}", rm.error()));
  }
  account = std::move(draft);
  return Ok();
}

bool MediaAccountService::LoginOK(MediaAccount& account, bool autoClear, SessionBrowser browser) {
  return CheckLogin(account, autoClear, browser).has_value();
}

// Opens the account's session in a browser and asks the platform whether it still holds. A good
// login has its session stored afresh; a refused one is deleted when autoClear is set. LoginOK is
// the same check without the reason.
Status MediaAccountService::CheckLogin(MediaAccount& account, bool autoClear, SessionBrowser browser) {
  // No stored session, no login to check: no browser is needed to know.
  if (account.ChromeDataID == 0) return Fail(sErr::ErrMediaAccountNotLogin);
  auto platform = GetMediaReleasePlatform(account, browser);
  bool ok = false;
  std::optional<sErr::SErr> err;
  if (!platform) {
    err = platform.error();
  } else {
    auto st = (*platform)->LoginOK();
    ok = st.has_value();
    if (!ok) err = st.error();
    if (ok) {
      logs::PrintlnSuccess("login is ok SaveByChromeDpDriver.");
      auto chromeSvc = NewChromeDataServiceByOrm(repo_.GetOrm());
      // A visit may have renewed the cookies, so the record is read again and updated from the
      // browser. If that fails, it is only logged: the login itself was confirmed, and the method
      // still returns Ok.
      Status saved = ReloadChromeData(account);
      if (saved) {
        if (auto driver = (*platform)->GetChromeDpDriver()) saved = chromeSvc.SaveByChromeDpDriver(*driver, account.ChromeData);
      }
      if (saved) {
        logs::PrintlnInfo("SaveByChromeDpDriver OK");
      } else {
        logs::Error(fmt::format("SaveByChromeDpDriver {}", saved.error()));
      }
    }
    // The browser closes before the session may be cleared below, because clearing removes the
    // profile folder it is using.
    ClosePlatform(**platform);
  }
  // Only the platform's own answer that the login is invalid clears the session. A browser that
  // did not start or a page that did not load says nothing about the login and must not cost the
  // user a new scan.
  if (!ok && autoClear && err && sErr::Is(*err, media_release_comm::ErrLoginInvalid)) {
    logs::PrintlnInfo("-------- ClearChromeData.");
    if (auto st = ClearChromeData(account); !st) logs::Error(fmt::format("ClearChromeData {}", st.error()));
  }
  if (ok) return Ok();
  return Fail(err ? *err : sErr::ErrMediaAccountNotLogin);
}

Status MediaAccountService::ClearChromeData(MediaAccount& account) {
  auto chromeSvc = NewChromeDataServiceByOrm(repo_.GetOrm());
  const auto sessionID = account.ChromeDataID;
  std::vector<std::string> dirs;
  auto st = repo_.Transaction(
      [&]() -> Status {
        if (sessionID != 0) {
          auto removed = chromeSvc.DeleteRecords({sessionID});
          if (!removed) return Fail(removed.error());
          // The folder paths are carried out of the transaction, because once the records are
          // deleted nothing else knows them.
          dirs = std::move(*removed);
        }
        // The change is made on a copy, so a rollback leaves the caller's account with its
        // session. Only the one column is saved, which keeps other stale fields of the copy out of
        // the record. An account not stored yet (id 0) has no row to update.
        MediaAccount copy = account;
        copy.ChromeDataID = 0;
        if (copy.ID == 0) return Ok();
        return repo_.Save(copy, {"chrome_data_id"});
      },
      {&chromeSvc.Repo()});
  if (!st) return st;
  // Only once the records are gone for good: a rollback must find its session intact.
  (void)ChromeDataService::RemoveProfileDirs(dirs);
  account.ChromeDataID = 0;
  account.ChromeData = {};
  return Ok();
}

// ---- works ----

Status MediaAccountService::SaveMediaPhotoClearInfo(MediaAccount& account, const model::MediaPhotoClearInfo& info) {
  // Writes the extra_data column alone, but that column as a whole, with everything else the
  // caller's copy holds in it. ClearMediaVideo refreshes ExtraData from the stored record first
  // for this reason.
  account.SetMediaPhotoClearInfo(info);
  return repo_.Save(account, {"extra_data"});
}

Status MediaAccountService::ClearMediaVideo(MediaAccount& account) {
  // One lock for all accounts, held through the login check as well, so a second start waits for
  // the first one's browser. It is released once the task has been started and does not cover the
  // clearing itself; the stored flag does that.
  std::lock_guard lock(ClearMediaVideoMutex());
  if (!LoginOK(account, true)) return Fail(sErr::ErrMediaAccountNotLogin);
  // The stored record, not the caller's copy, says whether a clearing runs.
  auto stored = repo_.GetByID(account.ID);
  if (!stored) return Fail(stored.error());
  if (stored->ID != 0) account.ExtraData = stored->ExtraData;
  auto info = account.GetMediaPhotoClearInfo();
  if (info.IsIng()) return Fail("该账户正在执行清理计划");
  info.Count = 0;
  info.Err.clear();
  info.Status = 1;
  // The flag is stored before the task starts, so the next call finds it as soon as it gets the
  // lock.
  if (auto st = SaveMediaPhotoClearInfo(account, info); !st) return st;

  // The task works on its own copy of the account, since the caller's reference may end with the
  // request. The copy already carries the flag.
  bool started = Tasks().Start([db = db_, account]() mutable {
    auto svc = NewMediaAccountServiceByOrm(db);
    auto info = account.GetMediaPhotoClearInfo();
    // The login check closed its browser, so the task opens one of its own.
    auto platform = svc.GetMediaReleasePlatform(account);
    if (!platform) {
      info.Err = platform.error().Error();
    } else {
      auto count = (*platform)->ClearVideo();
      if (count) {
        info.Count = *count;
      } else {
        info.Err = count.error().Error();
      }
      ClosePlatform(**platform);
    }
    logs::PrintlnInfo("账户", account.MediaNickName, "作品清理完成...");
    // The flag is cleared whatever happened, with either the count or the error beside it; a
    // failed clearing can thus be started again.
    info.Status = 0;
    if (auto st = svc.SaveMediaPhotoClearInfo(account, info); !st) {
      logs::Error(fmt::format("SaveMediaPhotoClearInfo {}", st.error()));
    }
  });
  if (!started) {
    // The process is ending: an account left marked as being cleared could never be
    // cleared again.
    info.Status = 0;
    (void)SaveMediaPhotoClearInfo(account, info);
    return Fail(ErrProcessEnding);
  }
  return Ok();
}

Status MediaAccountService::OpenVideoPage(MediaAccount& account) {
  if (auto st = ReloadChromeData(account); !st) return st;
  if (account.ChromeData.ID == 0) return Fail(sErr::ErrMediaAccountNotLogin);
  // The user's window runs on the stored profile. Marked as temporary, the profile would be
  // deleted on closing and the account logged out.
  account.ChromeData.TempDir = false;
  auto platform = GetMediaReleasePlatform_Headless(account, false);
  if (!platform) return Fail(platform.error());
  // The window belongs to the user now; the adapter lets go without closing it.
  auto driver = (*platform)->GetChromeDpDriver();
  auto st = (*platform)->OpenVideoPage();
  if (!st) {
    ClosePlatform(**platform);
    return st;
  }
  auto p = std::shared_ptr<MediaReleasePlatform>(std::move(*platform));
  bool started = Tasks().Start([p] {
    // Keeps the driver alive until the user closes the window or the process ends.
    auto d = p->GetChromeDpDriver();
    auto ctx = global::GetGlobalCtx();
    while (d && !ctx.Done()) {
      // The address is asked for every two seconds only to learn whether the browser still
      // answers. A failure is taken as the window having been closed, and the loop ends.
      if (!d->GetLocation()) break;
      ctx.Sleep(std::chrono::seconds(2));
    }
    if (d) d->Close_IF_RemoveUserDdata();
  });
  if (!started) {
    ClosePlatform(*p);
    return Fail(ErrProcessEnding);
  }
  return Ok();
}

Result<std::vector<nlohmann::json>> MediaAccountService::ListPage_KSVideoInfo_CtxByID(std::uint64_t mediaAccountID,
                                                                                    std::uint64_t userID,
                                                                                    const RequestQuery& query) {
  auto account = LoadOwnAccount(mediaAccountID, userID);
  if (!account) return Fail(account.error());
  return ListPage_KSVideoInfo_Ctx(query, *account);
}

namespace {

// The open-platform adapter of an account, its token checked and renewed. A renewal
// replaces the refresh token at the platform, so the session is saved at once: the next
// browser of this account must not start with the old, now refused, token.
Result<MediaAccountPlatform> OpenKuaiShouAPI(MediaAccountService& service, MediaAccount& account) {
  if (account.MediaType != media_release_comm::MediaTypeKuaiShouOpenAPI) return Fail("不支持该类型");
  auto platform = service.GetMediaReleasePlatform(account);
  if (!platform) return Fail(platform.error());
  // The type of the adapter is proved here, which is what makes the plain static_cast in
  // ListPage_KSVideoInfo_Ctx valid.
  auto* api = dynamic_cast<media_release::KuaiShouAPI*>(platform->get());
  if (api == nullptr) {
    ClosePlatform(**platform);
    return Fail("不支持该类型");
  }
  // LoginOK may renew the token without saying so. Comparing the token before and after shows it,
  // and an unchanged one saves a needless write.
  const std::string before = api->Token().AccessToken;
  if (auto st = api->LoginOK(); !st) {
    ClosePlatform(**platform);
    return Fail(st.error());
  }
  if (api->Token().AccessToken != before) {
    auto saved = service.ReloadChromeData(account);
    if (saved && account.ChromeData.ID != 0) {
      if (auto driver = api->GetChromeDpDriver()) {
        saved = NewChromeDataServiceByOrm(service.Repo().GetOrm()).SaveByChromeDpDriver(*driver, account.ChromeData);
      }
    }
    // Only logged: the adapter in hand holds the new token and can still serve this call.
    if (!saved) logs::Error(fmt::format("SaveByChromeDpDriver {}", saved.error()));
  }
  return platform;
}

// A work as the console shows it; the platform gives its time in milliseconds.
nlohmann::json KSWorkJson(const media_release_open_api::KSVideoInfo& video) {
  auto out = video.ToJson();
  // Values above 100,000,000,000 are taken as milliseconds: 1,700,000,000,000 becomes
  // 1,700,000,000 seconds, while 1,700,000,000 is kept as seconds already. A time of 0 or less
  // gives an empty text instead of a date in 1970.
  std::int64_t seconds = video.CreateTime > 100'000'000'000 ? video.CreateTime / 1000 : video.CreateTime;
  out["create_time_text"] = seconds > 0 ? global::FormatDateTime(seconds) : std::string();
  return out;
}

}  // namespace

Result<std::vector<nlohmann::json>> MediaAccountService::ListPage_KSVideoInfo_Ctx(const RequestQuery& query,
                                                                                 MediaAccount& account) {
  auto platform = OpenKuaiShouAPI(*this, account);
  if (!platform) return Fail(platform.error());
  auto* api = static_cast<media_release::KuaiShouAPI*>(platform->get());
  auto list = api->PhotoInfoList(Trim(QueryValue(query, "Cursor")), 50);
  // Closed before the result is looked at, so a failed listing does not leave the browser open.
  ClosePlatform(**platform);
  if (!list) return Fail(list.error());
  std::vector<nlohmann::json> out;
  out.reserve(list->size());
  for (const auto& video : *list) out.push_back(KSWorkJson(video));
  return out;
}

Status MediaAccountService::Delete_KSVideoInfoByID_Ctx(std::uint64_t mediaAccountID, std::uint64_t userID,
                                                       const global::RequestView& request) {
  auto account = LoadOwnAccount(mediaAccountID, userID);
  if (!account) return Fail(account.error());
  return Delete_KSVideoInfo(PostedIDs(FormValue(request, "ID")), *account);
}

Status MediaAccountService::Delete_KSVideoInfo(const std::vector<std::string>& ids, MediaAccount& account) {
  // Tested first, so that an empty selection does not start a browser.
  if (ids.empty()) return Fail("无选中数据");
  auto platform = OpenKuaiShouAPI(*this, account);
  if (!platform) return Fail(platform.error());
  Status result = Ok();
  // Stops at the first failure, and what was deleted before it stays deleted. With the ids 5, 8
  // and 9 and a failure on 8, the message names work number 2 with ID 8; 5 is gone and 9 was not
  // tried.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto st = (*platform)->DeleteVideo(ids[i]); !st) {
      result = Fail(sErr::NewFmt("删除第{}个作品【ID:{}】错误：{}", i + 1, ids[i], st.error().Error()));
      break;
    }
  }
  ClosePlatform(**platform);
  return result;
}

// ---- records ----

Result<MediaAccountListPage> MediaAccountService::ListPage(const RequestQuery& query, std::uint64_t userID,
                                                           std::int64_t offset, int limit) {
  auto q = [&](const char* key) { return QueryValue(query, key); };
  // The filters come from the query, but the user id comes from the caller's argument, so a query
  // cannot widen the list to other users' accounts.
  repositories::MediaAccountSearchWhere where;
  where.ID = q("ID");
  where.MediaType = q("MediaType");
  where.MediaUniqueID = q("MediaUniqueID");
  where.MediaNickName = q("MediaNickName");
  where.MediaNickNameLike = q("MediaNickNameLike");
  where.Remark = q("Remark");
  where.RemarkLike = q("RemarkLike");
  where.ProxyID = q("ProxyID");
  where.ChromeDataID = q("ChromeDataID");
  where.UserID = std::to_string(userID);

  MediaAccountListPage page;
  auto total = repo_.GetTotalCount(where);
  if (!total) return Fail(total.error());
  page.Total = *total;
  if (page.Total == 0) return page;
  where.SelectParams.Offset = static_cast<int>(std::clamp<std::int64_t>(offset, 0, INT_MAX));
  where.SelectParams.Limit = limit;
  where.SelectParams.OrderBy.push_back({.Column = "updated_at", .Desc = true});
  where.SelectParams.OrderBy.push_back({.Column = "id", .Desc = true});
  where.SelectParams.Preload.push_back({.Query = "Proxy", .Args = nullptr});
  // The offset was brought into the range of an int: -5 becomes 0 and 3,000,000,000 becomes
  // 2,147,483,647. The id as second sort key gives accounts with the same update time a fixed
  // order, so that none is repeated or skipped between pages.
  auto list = repo_.GetList(where);
  if (!list) return Fail(list.error());
  page.List = std::move(*list);
  return page;
}

Result<MediaAccount> MediaAccountService::GetItem(const RequestQuery& query, const repositories::Columns& select) {
  std::uint64_t id = 0;
  try {
    id = std::stoull(Trim(QueryValue(query, "ID")));
  } catch (const std::exception&) {
    // A missing ID or one that is not a number gives an empty account with ID 0, not an error. The
    // owner is not checked here, unlike in LoadOwnAccount.
    return MediaAccount{};
  }
  return repo_.GetByID(id, select);
}

Result<std::vector<MediaAccount>> MediaAccountService::GetByUserID(std::uint64_t userID) {
  repositories::MediaAccountSearchWhere where;
  where.UserID = std::to_string(userID);
  return repo_.GetList(where);
}

// Accounts without a session have a chrome_data_id of 0, so the descending order puts those with a
// session first.
Result<std::vector<MediaAccount>> MediaAccountService::GetByUserIDOrderChromeDataIDDesc(std::uint64_t userID) {
  repositories::MediaAccountSearchWhere where;
  where.UserID = std::to_string(userID);
  where.SelectParams.OrderBy.push_back({.Column = "chrome_data_id", .Desc = true});
  where.SelectParams.Preload.push_back({.Query = "Proxy", .Args = nullptr});
  return repo_.GetList(where);
}

Result<std::int64_t> MediaAccountService::TotalCountByUserID(std::uint64_t userID) {
  repositories::MediaAccountSearchWhere where;
  where.UserID = std::to_string(userID);
  return repo_.GetTotalCount(where);
}

Result<MediaAccount> MediaAccountService::GetByUserID_MediaType_MediaUniqueID(std::uint64_t userID,
                                                                             const std::string& mediaType,
                                                                             const std::string& mediaUniqueID) {
  return repo_.GetByUserID_MediaType_MediaUniqueID(userID, mediaType, mediaUniqueID);
}

Status MediaAccountService::SetRemarkByID(std::uint64_t id, const std::string& remark, std::uint64_t userID) {
  auto account = repo_.GetByID(id);
  if (!account) return Fail(account.error());
  // A userID of 0 skips the owner check; any other value must be the account's owner.
  if (account->ID == 0 || (userID != 0 && account->UserID != userID)) return Fail("无效的账户");
  account->Remark = remark;
  return repo_.Save(*account, {"remark"});
}

Status MediaAccountService::ChangeProxy_ProxyID(MediaAccount& account, std::uint64_t proxyID) {
  if (proxyID != 0) {
    auto proxy = proxyRepo_.GetByID(proxyID);
    if (!proxy) return Fail(proxy.error());
    // The proxy must belong to the owner of the account, and a missing one (ID 0) gets the same
    // answer. A proxyID of 0 takes the proxy away and needs no check.
    if (proxy->ID == 0 || proxy->UserID != account.UserID) return Fail("无效的代理");
  }
  account.ProxyID = proxyID;
  // The old proxy is dropped from the copy, because ReloadProxy_IgnoreCanUse would otherwise go on
  // using it as long as it is usable.
  account.Proxy = {};
  return repo_.Save(account, {"proxy_id"});
}

Status MediaAccountService::SyncMediaAccount(const model::User& user) {
  // The cloud is asked before the transaction begins, so the database is not locked while the
  // network answers.
  auto remote = cloud_.Pull(user.GetToken());
  if (!remote) return Fail(remote.error());
  return repo_.Transaction([&]() -> Status {
    for (const auto& r : *remote) {
      // Matched by platform type and id, since local ids mean nothing to the cloud. An account
      // found is updated; for one not found the empty result has ID 0 and is saved as new. Local
      // accounts that the cloud does not list are left alone, and one failed save undoes the whole
      // run.
      auto local = repo_.GetByUserID_MediaType_MediaUniqueID(user.ID, r.MediaType, r.MediaUniqueID);
      if (!local) return Fail(local.error());
      MediaAccount account = std::move(*local);
      account.RemoteToLocal(r);
      // Set after the cloud's values are copied in, so the row belongs to the local user whatever
      // the copy brought along.
      account.UserID = user.ID;
      account.UserUniqueID = user.UniqueID;
      if (auto st = repo_.Save(account); !st) return st;
    }
    return Ok();
  });
}

Status MediaAccountService::DeleteByCtx(const global::RequestView& request, std::uint64_t userID) {
  auto parts = PostedIDs(FormValue(request, "ID"));
  if (parts.empty()) return Fail("无选中数据");
  std::vector<std::uint64_t> ids;
  for (const auto& p : parts) {
    std::size_t used = 0;
    std::uint64_t v = 0;
    try {
      // std::stoull stops at the first character that is no digit and reports how many it used:
      // "12x" gives 12 with 2 of 3 used and is refused. It also accepts "-1" and wraps it to a
      // huge number, hence the separate test for the minus sign. Text without a number, or a
      // number too large, throws and counts as 0 used.
      v = std::stoull(p, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // A malformed id is refused instead of being read as 0 or as a prefix.
    if (used != p.size() || p.front() == '-') return Fail(sErr::NewFmt("无效的ID: {}", p));
    ids.push_back(v);
  }
  return DeleteByUserID_ID(userID, ids);
}

Status MediaAccountService::DeleteByUserID_ID(std::uint64_t userID, const std::vector<std::uint64_t>& ids) {
  auto user = userRepo_.GetByID(userID);
  if (!user) return Fail(user.error());
  if (user->ID == 0) return Fail("invalid user");
  if (ids.empty()) return Fail("无效的数据");

  auto chromeSvc = NewChromeDataServiceByOrm(repo_.GetOrm());
  // Ids and user must both match, so an id of another user's account in the list is passed over
  // and not deleted.
  repositories::MediaAccountSearchWhere where;
  where.IDIn = ids;
  where.UserID = std::to_string(userID);
  // A task that runs on one of the accounts keeps them all.
  auto runningTask = [&](const std::vector<MediaAccount>& accounts) -> Status {
    std::vector<std::uint64_t> accountIDs;
    for (const auto& a : accounts) accountIDs.push_back(a.ID);
    repositories::MediaReleaseTasksSearchWhere running;
    running.MediaAccountIDIn = accountIDs;
    running.Status = "1";
    // One running task is enough to refuse, so a single row is read. The loop below only finds its
    // account in order to name it in the message.
    auto task = tasksRepo_.GetByWhere(running);
    if (!task) return Fail(task.error());
    if (task->ID == 0) return Ok();
    for (const auto& a : accounts) {
      if (a.ID != task->MediaAccountID) continue;
      auto label = media_release_comm::MediaReleaseTypeLabel(a.MediaType).value_or(a.MediaType);
      return Fail(sErr::NewFmt("账户{}-{} 任务：{} 还在进行中", label, a.MediaNickName, task->Title));
    }
    return Fail(sErr::NewFmt("任务：{} 还在进行中", task->Title));
  };

  auto accounts = repo_.GetList(where);
  if (!accounts) return Fail(accounts.error());
  if (accounts->empty()) return Fail("无效的数据");
  // Checked before the cloud is asked, because a deletion there is not undone by a rollback here.
  if (auto st = runningTask(*accounts); !st) return st;
  // The cloud first and outside the write lock (it may take up to two minutes): when it
  // refuses, nothing here has changed.
  std::vector<std::string> uniqueIDs;
  for (const auto& a : *accounts) {
    // An account without a cloud id is left out of the request, as the cloud could not find it by
    // an empty one.
    if (!a.UniqueID.empty()) uniqueIDs.push_back(a.UniqueID);
  }
  if (auto st = cloud_.Delete(user->GetToken(), uniqueIDs); !st) return st;

  std::vector<std::string> dirs;
  auto st = repo_.Transaction(
      [&]() -> Status {
        // Read again under the lock: a task may have started meanwhile.
        auto locked = repo_.GetList(where);
        if (!locked) return Fail(locked.error());
        // Another request may have deleted the accounts while the cloud answered; what was asked
        // for is then already done.
        if (locked->empty()) return Ok();
        if (auto busy = runningTask(*locked); !busy) return busy;
        std::vector<std::uint64_t> accountIDs, sessionIDs;
        for (const auto& a : *locked) {
          accountIDs.push_back(a.ID);
          if (a.ChromeDataID != 0) sessionIDs.push_back(a.ChromeDataID);
        }
        // Accounts, sessions and tasks go in one transaction over all three repositories, so a
        // failure at any step leaves no task or session without its account. The ids come from the
        // list read under the lock, not from the first one.
        if (auto n = repo_.DeleteByID(accountIDs); !n) return Fail(n.error());
        auto removed = chromeSvc.DeleteRecords(sessionIDs);
        if (!removed) return Fail(removed.error());
        dirs = std::move(*removed);
        for (auto id : accountIDs) {
          if (auto n = tasksRepo_.DeleteByMediaAccountID(id); !n) return Fail(n.error());
        }
        return Ok();
      },
      {&chromeSvc.Repo(), &tasksRepo_});
  if (!st) return st;
  // The profiles go once the records are committed: a rollback keeps its sessions.
  (void)ChromeDataService::RemoveProfileDirs(dirs);
  return Ok();
}

}  // namespace vorelink::services
