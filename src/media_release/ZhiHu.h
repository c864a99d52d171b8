#pragma once
// The ZhiHu (知乎) video adapter: login noticed through the own-profile answer, the QR code
// taken as a screenshot of its element (the robot check refused with its own message), and
// one video per item (upload accepted on the draft answer, title and description, up to
// six topics, the two-level field, cover confirmed by the image service, the own-work
// mark), confirmed by the publish answer.
#include <memory>
#include <string>

#include "browser_driver/ChromeDriver.h"
#include "media_release/ChromeAdapter.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"

namespace vorelink::media_release {

class ZhiHu final : public ChromeAdapter {
 public:
  // The most topics one video carries.
  static constexpr unsigned kMaxTopics = 6;

  std::string GetMediaType() const override;
  sErr::Status OpenVideoPage() override;

  // The user of an own-profile body; "invalid user info: <body>" without a user id.
  static sErr::Result<media_release_comm::UserFields> ParseUserInfoBody(const std::string& body);
  // Bad input that would otherwise be found only after the video is uploaded.
  static sErr::Status CheckItem(const media_release_comm::ReleaseFile& file);

 protected:
  sErr::Status Release(media_release_comm::ReleaseFile& file) override;

 private:
  friend class ChromeAdapter;
  explicit ZhiHu(std::shared_ptr<browser_driver::ChromeDriver> driver);

  sErr::Status uploadVideo(const std::string& path);
  sErr::Status setTitleDesc(const media_release_comm::ReleaseFile& file);
  sErr::Status setTopics(media_release_comm::ReleaseFile& file);
  sErr::Status setField(media_release_comm::ReleaseFile& file);
  sErr::Status setCover(const std::string& cover);
  sErr::Status publish();

  std::string origin_;
  std::string imageHost_;
};

sErr::Result<std::unique_ptr<ZhiHu>> NewZhiHuChrome(std::shared_ptr<browser_driver::ChromeDriver> driver);
sErr::Result<std::unique_ptr<ZhiHu>> NewZhiHuChromeOptions(std::shared_ptr<browser_driver::ChromeOptions> options);
// The platform table's factory.
sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> NewZhiHuPlatform(
    std::shared_ptr<browser_driver::ChromeDriver> driver);

}  // namespace vorelink::media_release
