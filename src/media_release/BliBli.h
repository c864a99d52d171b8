#pragma once
// The Bilibili creator-centre adapter: login noticed from the site's navigation-info
// answer, QR login on the passport page, and one video per item through the upload page
// (title, tags, two-level category, one recommended topic, description, custom cover).
#include <memory>
#include <string>

#include "browser_driver/ChromeDriver.h"
#include "media_release/ChromeAdapter.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"

namespace vorelink::media_release {

class BliBli final : public ChromeAdapter {
 public:
  std::string GetMediaType() const override;
  sErr::Result<media_release_comm::Qrcode> LoginQr() override;
  sErr::Status OpenVideoPage() override;
  sErr::Status WaitLogin(const global::Context& ctx) override;

  // The user fields of a navigation-info body: "BliBli not login" unless data.isLogin,
  // "invalid user info" without a member id; an "http:" avatar becomes "https:".
  static sErr::Result<media_release_comm::UserFields> ParseUserInfoBody(const std::string& body);

 protected:
  sErr::Status Release(media_release_comm::ReleaseFile& file) override;

 private:
  friend class ChromeAdapter;
  explicit BliBli(std::shared_ptr<browser_driver::ChromeDriver> driver);

  sErr::Status uploadVideo(const std::string& path);
  sErr::Status inputTitle(const std::string& title, std::string* prefilled);
  sErr::Status inputTags(const std::vector<std::string>& tags);
  sErr::Status selectCategory(std::vector<std::string>& category);
  void selectTopic(media_release_comm::ReleaseFile& file);
  sErr::Status setCover(const std::string& cover);
  sErr::Status publish();

  std::string account_;
  std::string passport_;
  std::string member_;
  std::string coverMark_;
};

sErr::Result<std::unique_ptr<BliBli>> NewBliBliChrome(std::shared_ptr<browser_driver::ChromeDriver> driver);
sErr::Result<std::unique_ptr<BliBli>> NewBliBliChromeOptions(std::shared_ptr<browser_driver::ChromeOptions> options);

}  // namespace vorelink::media_release
