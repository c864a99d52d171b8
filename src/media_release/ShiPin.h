#pragma once
// The WeChat Channels (视频号) assistant adapter: QR login noticed through the assistant's
// auth data, and publishing of one video at a time (upload confirmed by the clip answer,
// description with hashtags, cover confirmed by the upload host, location, short title,
// originality declaration).
#include <memory>
#include <string>

#include "browser_driver/ChromeDriver.h"
#include "media_release/ChromeAdapter.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"

namespace vorelink::media_release {

class ShiPin final : public ChromeAdapter {
 public:
  std::string GetMediaType() const override;
  sErr::Status OpenVideoPage() override;

  // The user fields of an auth-data body; "invalid user info" without a unique id.
  static sErr::Result<media_release_comm::UserFields> ParseUserInfoBody(const std::string& body);

 protected:
  sErr::Status Release(media_release_comm::ReleaseFile& file) override;

 private:
  friend class ChromeAdapter;
  explicit ShiPin(std::shared_ptr<browser_driver::ChromeDriver> driver);

  sErr::Status uploadVideo(const std::string& path);
  sErr::Status setCover(const std::string& cover);
  sErr::Status setLocation(const std::string& addr);
  sErr::Status declareOriginal(const media_release_comm::ReleaseFile& file);
  sErr::Status publish();

  std::string origin_;
  std::string coverCompleteMark_;  // upload host + "/completepartuploaddfs"
};

sErr::Result<std::unique_ptr<ShiPin>> NewShiPinChrome(std::shared_ptr<browser_driver::ChromeDriver> driver);
sErr::Result<std::unique_ptr<ShiPin>> NewShiPinChromeOptions(std::shared_ptr<browser_driver::ChromeOptions> options);
// The platform table's factory.
sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> NewShiPinPlatform(
    std::shared_ptr<browser_driver::ChromeDriver> driver);

}  // namespace vorelink::media_release
