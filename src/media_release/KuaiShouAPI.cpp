/*
 * Publishes, logs in and clears works through the open platform's HTTP calls, using the browser
 * only to show the authorisation page and to hold the token as JSON in local storage. The factory
 * function fills a new adapter from that storage before handing it out; LoginOK, WaitLogin and
 * GetUserFields write the token back. LoginQr makes a new state value and puts it into the page
 * address, and WaitLogin asks for the code under that same state, so LoginQr has to come first.
 * Publishing, listing and deleting pass the same token object to the API client.
 */
#include "media_release/KuaiShouAPI.h"

#include <algorithm>

#include <fmt/format.h>

#include "config/Config.h"
#include "logs/Logs.h"
#include "media_release/ChromeAdapter.h"
#include "media_release/media_release_comm/PageSleep.h"
#include "global/Strings.h"

namespace vorelink::media_release {

namespace mrc = media_release_comm;
namespace oa = media_release_open_api;
namespace bd = browser_driver;
using namespace std::chrono_literals;
using sErr::Fail;
using sErr::Ok;
using sErr::Result;
using sErr::Status;

namespace {

// Changing this key makes InitAccessToken_KS find nothing in existing sessions, so their accounts
// start out logged out.
constexpr const char* kTokenKey = "aToken_ks";
constexpr int kClearPageSize = 20;

using global::TrimRightSlash;

// Pauses of the login poll and the clearing rounds, shortened with the page pace in
// tests but never a busy loop.
std::chrono::milliseconds Pause(std::chrono::milliseconds d) {
  return std::max(mrc::PageSleepDuration(d), std::chrono::milliseconds(50));
}

}  // namespace

KuaiShouAPI::KuaiShouAPI(std::shared_ptr<bd::ChromeDriver> driver)
    : chromeDriver_(std::move(driver)),
      ksOpenApi_(oa::KSOpenAPI::FromConfig()),
      aToken_ks_(std::make_shared<oa::AccessToken_KS>()) {
  // Without options or with an empty ProxyUrl, the client keeps what FromConfig gave it.
  if (auto options = chromeDriver_->Options(); options && !options->ProxyUrl.empty()) {
    ksOpenApi_.ProxyUrl = options->ProxyUrl;
  }
}

std::string KuaiShouAPI::GetMediaType() const { return std::string(mrc::MediaTypeKuaiShouOpenAPI); }

// The slash is trimmed and added again, so an endpoint configured with or without it gives one
// address.
std::string KuaiShouAPI::TokenPageUrl() const { return TrimRightSlash(config::Endpoint("kuaishou.creator")) + "/"; }

void KuaiShouAPI::Close() { chromeDriver_->Close(); }

void KuaiShouAPI::RefreshLoginState() { loginState_ = mrc::NewUUID(); }

Status KuaiShouAPI::InitAccessToken_KS() {
  // Local storage belongs to the origin of the open page, so the browser must be on the token page
  // before it is read.
  if (auto st = chromeDriver_->Navigate(TokenPageUrl()); !st) return st;
  auto storage = chromeDriver_->GetLocalStorages();
  if (!storage) return Fail(storage.error());
  auto it = storage->find(kTokenKey);
  // A session without the key is no error: the token is emptied and the adapter starts as not
  // logged in. Text that is there but cannot be parsed does fail.
  if (it == storage->end()) {
    *aToken_ks_ = oa::AccessToken_KS{};
    return Ok();
  }
  auto token = oa::AccessToken_KS::FromJson(it->second);
  if (!token) return Fail(token.error());
  *aToken_ks_ = std::move(*token);
  return Ok();
}

Status KuaiShouAPI::StorageAccessToken_KS() const {
  // An empty token is not written, so whatever the storage already holds stays there.
  if (aToken_ks_->Empty()) return Ok();
  if (auto st = chromeDriver_->Navigate(TokenPageUrl()); !st) return st;
  return chromeDriver_->SetLocalStorages({{kTokenKey, aToken_ks_->ToJson()}});
}

Status KuaiShouAPI::LoginOK() {
  if (aToken_ks_->Empty()) return Fail(sErr::ErrMediaAccountNotLogin);
  if (auto st = ksOpenApi_.CheckAccessToken_Refresh(*aToken_ks_); !st) {
    // Only a token the platform refused ends the login (the caller then drops the
    // session, the only copy of the refresh token); an outage stays a passing error.
    if (sErr::Is(st.error(), mrc::ErrLoginInvalid)) return Fail(sErr::Join(mrc::ErrLoginInvalid, st.error()));
    return Fail(sErr::Join(sErr::New("快手开放平台授权检查失败，请稍后重试"), st.error()));
  }
  // The check may have renewed the token in place, so it is stored again. A failed store is
  // ignored here, because the token in memory has just been accepted.
  logs::PrintlnInfo("CheckAccessToken_Refresh loginOK StorageAccessToken_KS.");
  (void)StorageAccessToken_KS();
  return Ok();
}

Result<mrc::Qrcode> KuaiShouAPI::LoginQr() {
  // Any LoginOK failure, a passing outage included, goes on to a new authorisation.
  if (LoginOK()) return Fail(mrc::ErrAlreadyLogged);
  if (ksOpenApi_.AppID.empty() || ksOpenApi_.Secret.empty()) {
    return Fail(std::string("未配置快手开放平台应用：请在 vorelink.json 的 keys 中设置 kuaishou.appId 和 kuaishou.appSecret"));
  }
  // The new state must exist before the address is built, since WaitLogin later looks for the code
  // by loginState_.
  RefreshLoginState();
  std::string url = ksOpenApi_.GetLoginWebUrl(loginState_);
  if (auto st = chromeDriver_->Navigate(url); !st) return Fail(sErr::Join(st.error(), sErr::ErrNetworkAbnormal));
  auto second = chromeDriver_->Navigate(url);
  mrc::Qrcode code;
  code.Img = url;
  code.Type = std::string(mrc::QrcodeTypeWebsite);
  if (!second) return Fail(second.error());
  return code;
}

Status KuaiShouAPI::WaitLogin(const global::Context& ctx) {
  if (LoginOK()) return Ok();
  auto code = ksOpenApi_.GetCodeByState_select(loginState_, Pause(3000ms), ctx);
  // An empty code is the only sign that waiting ended without an authorisation.
  if (code.empty()) return Fail(std::string("KuaiShou login timeout."));
  auto token = ksOpenApi_.GetAccessToken(code);
  if (!token) {
    *aToken_ks_ = oa::AccessToken_KS{};
    return Fail(token.error());
  }
  *aToken_ks_ = std::move(*token);
  // Drops the cached user, so GetUserFields asks again for the account that has just logged in.
  userFields_ = {};
  // A failed store fails the login, although the adapter already holds the new token.
  return StorageAccessToken_KS();
}

mrc::UserFields KuaiShouAPI::GetUserFields() const {
  // The platform is asked only while UniqueID is empty; a failed query leaves it empty, so the
  // next call tries again.
  if (userFields_.UniqueID.empty() && !aToken_ks_->Empty()) {
    // A platform that issues short-lived tokens may need a renewal even right after the
    // login. The renewal spends the stored refresh token at once, so the renewed token
    // goes to the session before anything else can fail or the adapter be dropped.
    const std::string before = aToken_ks_->RefreshToken;
    if (!ksOpenApi_.CheckAccessToken_Refresh(*aToken_ks_)) return userFields_;
    if (aToken_ks_->RefreshToken != before) {
      if (auto st = StorageAccessToken_KS(); !st) logs::Error(fmt::format("StorageAccessToken_KS {}", st.error()));
    }
    if (auto fields = ksOpenApi_.GetUserInfo(*aToken_ks_)) userFields_ = *fields;
  }
  return userFields_;
}

Status KuaiShouAPI::OpenVideoPage() { return Fail(mrc::ErrNotSupported); }

Status KuaiShouAPI::ReleaseContent(mrc::ReleaseFile& file) {
  Status st;
  if (!file.IsTypeVideo()) {
    st = Fail(std::string("快手开放平台只能发布视频"));
  } else {
    st = ksOpenApi_.PublishVideo(*aToken_ks_, file);
  }
  // Success clears Err, so an error from an earlier attempt does not stay on the file.
  file.Err = st ? std::nullopt : std::optional<sErr::SErr>(st.error());
  return st;
}

Status KuaiShouAPI::DeleteVideo(std::string_view id) { return ksOpenApi_.PhotoDelete(*aToken_ks_, std::string(id)); }

Result<std::vector<oa::KSVideoInfo>> KuaiShouAPI::PhotoInfoList(const std::string& cursor, int count) {
  return ksOpenApi_.PhotoInfoList(*aToken_ks_, cursor, count);
}

Result<int> KuaiShouAPI::ClearVideo() {
  // Listing and deleting go through the account's proxy like every other request of the
  // account (ksOpenApi_ carries it): the platform should see one address per account.
  int deleted = 0;
  const auto& ctx = global::GetGlobalCtx();
  for (;;) {
    // The cursor stays empty because each round deletes what it listed, which moves the remaining
    // works to the front. With 45 works the rounds delete 20, 20 and 5, and the next, empty list
    // ends the loop with 45.
    auto list = ksOpenApi_.PhotoInfoList(*aToken_ks_, "", kClearPageSize);
    if (!list) return Fail(list.error());
    if (list->empty()) return deleted;
    for (const auto& video : *list) {
      // The first failed deletion ends the clearing; the number already deleted then survives only
      // in the error text.
      if (auto st = ksOpenApi_.PhotoDelete(*aToken_ks_, video.PhotoID); !st) {
        return Fail(sErr::Join(sErr::NewFmt("已删除{}个作品", deleted), st.error()));
      }
      ++deleted;
    }
    // When the global context ends during the pause, the count so far is returned as a success.
    if (!ctx.Sleep(Pause(2000ms))) return deleted;
  }
}

Result<std::unique_ptr<KuaiShouAPI>> NewKuaiShouOpenAPIChrome(std::shared_ptr<bd::ChromeDriver> driver) {
  if (!driver) throw sErr::Fault("NewKuaiShouOpenAPIChrome: invalid chromeDriver");
  // The constructor is private and open to this friend only, so std::make_unique cannot be used.
  // The driver is copied, not moved, because the failure path below still has to close it.
  std::unique_ptr<KuaiShouAPI> adapter(new KuaiShouAPI(driver));
  if (auto st = adapter->InitAccessToken_KS(); !st) {
    driver->Close_IF_RemoveUserDdata();
    return Fail(sErr::New("init access_token fail " + st.error().Error()));
  }
  return adapter;
}

Result<std::unique_ptr<KuaiShouAPI>> NewKuaiShouOpenAPIChromeOptions(std::shared_ptr<bd::ChromeOptions> options) {
  return NewOnOptions<NewKuaiShouOpenAPIChrome>(std::move(options));
}

Result<std::unique_ptr<mrc::MediaReleasePlatform>> NewKuaiShouOpenAPIPlatform(std::shared_ptr<bd::ChromeDriver> driver) {
  return NewPlatform<NewKuaiShouOpenAPIChrome>(std::move(driver));
}

}  // namespace vorelink::media_release
