#pragma once
// The KuaiShou creator-platform adapter: QR login noticed through the platform's
// current-account request, video publishing (topics, cover, one related goods item, a
// scheduled time written into the submit request) and clearing the account's works.
#include <memory>
#include <string>

#include "browser_driver/ChromeDriver.h"
#include "media_release/ChromeAdapter.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"

namespace vorelink::media_release {

class KuaiShou final : public ChromeAdapter {
 public:
  sErr::Result<int> ClearVideo() override;
  std::string GetMediaType() const override;
  sErr::Status OpenVideoPage() override;

  // The user fields of a current-account body; "invalid user info" without a user id.
  static sErr::Result<media_release_comm::UserFields> ParseUserInfoBody(const std::string& body);

 protected:
  sErr::Status Release(media_release_comm::ReleaseFile& file) override;

 private:
  friend class ChromeAdapter;
  KuaiShou(std::shared_ptr<browser_driver::ChromeDriver> driver, std::string creator);

  sErr::Status uploadVideo(const std::string& path);
  void guideTips();
  sErr::Status setCover(const std::string& cover);
  sErr::Status setGoods(const std::string& goods);
  sErr::Status publish(std::int64_t crontabAt);

  std::string creator_;
};

// A null driver is a programming fault. When the listener cannot be registered the
// driver is closed and the error returned.
sErr::Result<std::unique_ptr<KuaiShou>> NewKuaiShouChrome(std::shared_ptr<browser_driver::ChromeDriver> driver);
sErr::Result<std::unique_ptr<KuaiShou>> NewKuaiShouChromeOptions(std::shared_ptr<browser_driver::ChromeOptions> options);

}  // namespace vorelink::media_release
