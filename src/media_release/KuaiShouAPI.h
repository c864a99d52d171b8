#pragma once
// The KuaiShou adapter that publishes through the open platform's HTTP API instead of the
// creator pages. Its browser only shows the authorisation page and keeps the token in the
// local storage of the creator host's page, which the stored browser session carries.
//
// The token lives in three places kept in step: this adapter, that local storage, and the
// account's saved session. Used by one task at a time, on the caller's thread.
#include <memory>
#include <string>
#include <vector>

#include "browser_driver/ChromeDriver.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"
#include "media_release/media_release_comm/MediaReleasePlatform.h"
#include "media_release/media_release_open_api/KSOpenAPI.h"

namespace vorelink::media_release {

class KuaiShouAPI final : public media_release_comm::MediaReleasePlatform {
 public:
  ~KuaiShouAPI() override = default;
  KuaiShouAPI(const KuaiShouAPI&) = delete;
  KuaiShouAPI& operator=(const KuaiShouAPI&) = delete;

  sErr::Result<int> ClearVideo() override;
  void Close() override;
  sErr::Status DeleteVideo(std::string_view id) override;
  std::shared_ptr<browser_driver::ChromeDriver> GetChromeDpDriver() override { return chromeDriver_; }
  std::string GetMediaType() const override;
  media_release_comm::UserFields GetUserFields() const override;
  sErr::Status LoginOK() override;
  sErr::Result<media_release_comm::Qrcode> LoginQr() override;
  void LoginSuccessAfter() override {}
  sErr::Status OpenVideoPage() override;
  sErr::Status ReleaseContent(media_release_comm::ReleaseFile& file) override;
  sErr::Status WaitLogin(const global::Context& ctx) override;

  sErr::Result<std::vector<media_release_open_api::KSVideoInfo>> PhotoInfoList(const std::string& cursor, int count);
  const std::string& GetLoginState() const { return loginState_; }
  void RefreshLoginState();
  sErr::Status InitAccessToken_KS();
  // Writes the token to the session's local storage; const because the adapter itself
  // does not change (GetUserFields renews and stores through it too).
  sErr::Status StorageAccessToken_KS() const;

  const media_release_open_api::KSOpenAPI& OpenApi() const { return ksOpenApi_; }
  media_release_open_api::KSOpenAPI& OpenApi() { return ksOpenApi_; }
  const media_release_open_api::AccessToken_KS& Token() const { return *aToken_ks_; }

 private:
  friend sErr::Result<std::unique_ptr<KuaiShouAPI>> NewKuaiShouOpenAPIChrome(
      std::shared_ptr<browser_driver::ChromeDriver>);
  explicit KuaiShouAPI(std::shared_ptr<browser_driver::ChromeDriver> driver);

  std::string TokenPageUrl() const;

  std::shared_ptr<browser_driver::ChromeDriver> chromeDriver_;
  media_release_open_api::KSOpenAPI ksOpenApi_;
  std::shared_ptr<media_release_open_api::AccessToken_KS> aToken_ks_;
  mutable media_release_comm::UserFields userFields_;
  std::string loginState_;
};

// A null driver is a programming fault. When the stored token cannot be read the driver
// is closed and "init access_token fail " + the reason returned.
sErr::Result<std::unique_ptr<KuaiShouAPI>> NewKuaiShouOpenAPIChrome(std::shared_ptr<browser_driver::ChromeDriver> driver);
sErr::Result<std::unique_ptr<KuaiShouAPI>> NewKuaiShouOpenAPIChromeOptions(
    std::shared_ptr<browser_driver::ChromeOptions> options);
// The factory column of the platform table.
sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> NewKuaiShouOpenAPIPlatform(
    std::shared_ptr<browser_driver::ChromeDriver> driver);

}  // namespace vorelink::media_release
