#pragma once
// The AcFun member-site adapter: login noticed from the personal-information answer, the
// QR code read off the main site's login page that the member site redirects to, and one
// video per item through the member site's upload form (title, content type, up to six
// tags, the two-level partition cascader, description, an uploaded cover or the first
// frame the site offers), confirmed by the page's completion mark.
#include <memory>
#include <string>
#include <vector>

#include "browser_driver/ChromeDriver.h"
#include "media_release/ChromeAdapter.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"

namespace vorelink::media_release {

class AcFun final : public ChromeAdapter {
 public:
  std::string GetMediaType() const override;
  sErr::Status OpenVideoPage() override;

  // The user of a personal-information body: "invalid user info" without a user id; a
  // missing name becomes the site's default ("AC娘的第<id>位粉丝"); an "http:" avatar
  // becomes "https:".
  static sErr::Result<media_release_comm::UserFields> ParseUserInfoBody(const std::string& body);

  // At most this many tags go onto a video.
  static constexpr int kMaxTags = 6;

 protected:
  sErr::Status Release(media_release_comm::ReleaseFile& file) override;

 private:
  friend class ChromeAdapter;
  explicit AcFun(std::shared_ptr<browser_driver::ChromeDriver> driver);

  sErr::Status uploadVideo(const media_release_comm::ReleaseFile& file);
  sErr::Status inputTitle(const std::string& title);
  sErr::Status inputTags(const std::vector<std::string>& tags);
  sErr::Status selectPartition(std::vector<std::string>& category);
  sErr::Status uploadCover(const std::string& cover);
  sErr::Status firstFrameCover();
  sErr::Status publish();

  std::string member_;      // origin of the member site
  std::string loginMark_;   // main-site host + "/login": where a logged-out session lands
  std::string coverMark_;   // member host + the cover upload answer's path
};

sErr::Result<std::unique_ptr<AcFun>> NewAcFunChrome(std::shared_ptr<browser_driver::ChromeDriver> driver);
sErr::Result<std::unique_ptr<AcFun>> NewAcFunChromeOptions(std::shared_ptr<browser_driver::ChromeOptions> options);
// The platform table's factory.
sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> NewAcFunPlatform(
    std::shared_ptr<browser_driver::ChromeDriver> driver);

}  // namespace vorelink::media_release
