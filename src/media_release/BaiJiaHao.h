#pragma once
// The BaiJiaHao (百家号) creator platform adapter: login noticed through the app-info
// answer, the passport QR as an image address, and one video per item (upload accepted on
// the processing answer, every cover slot, one topic, the cascading category, tags,
// description), confirmed by the publish answer.
#include <memory>
#include <string>

#include "browser_driver/ChromeDriver.h"
#include "media_release/ChromeAdapter.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"

namespace vorelink::media_release {

class BaiJiaHao final : public ChromeAdapter {
 public:
  std::string GetMediaType() const override;
  sErr::Status OpenVideoPage() override;

  // The user of an app-info body; "invalid user info" without a user id.
  static sErr::Result<media_release_comm::UserFields> ParseUserInfoBody(const std::string& body);

 protected:
  sErr::Status Release(media_release_comm::ReleaseFile& file) override;

 private:
  friend class ChromeAdapter;
  explicit BaiJiaHao(std::shared_ptr<browser_driver::ChromeDriver> driver);

  sErr::Status uploadVideo(const std::string& path);
  sErr::Status setCovers(const std::string& cover);
  sErr::Status setTopic(const media_release_comm::ReleaseFile& file);
  sErr::Status selectCategory(const std::string& name, int level);
  sErr::Status setDesc(const std::string& desc);
  sErr::Status publish();

  std::string origin_;
};

sErr::Result<std::unique_ptr<BaiJiaHao>> NewBaiJiaHaoChrome(std::shared_ptr<browser_driver::ChromeDriver> driver);
sErr::Result<std::unique_ptr<BaiJiaHao>> NewBaiJiaHaoChromeOptions(std::shared_ptr<browser_driver::ChromeOptions> options);
// The platform table's factory.
sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> NewBaiJiaHaoPlatform(
    std::shared_ptr<browser_driver::ChromeDriver> driver);

}  // namespace vorelink::media_release
