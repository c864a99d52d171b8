#pragma once
// The JinRiTouTiao (今日头条) creator platform adapter: login noticed through the creator
// centre's user-info answer, the QR code of its login page, and one video per item
// (upload progress read until "上传成功", title, hashtags from the platform's own
// suggestions, cover, abstract, own work or repost, an optional scheduled time written
// into the publish request), confirmed by the move to the list of works.
#include <memory>
#include <string>
#include <vector>

#include "browser_driver/ChromeDriver.h"
#include "media_release/ChromeAdapter.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"

namespace vorelink::media_release {

class JinRiTouTiao final : public ChromeAdapter {
 public:
  std::string GetMediaType() const override;
  sErr::Status OpenVideoPage() override;

  // The user of a user-info body; "invalid user info" without a user id.
  static sErr::Result<media_release_comm::UserFields> ParseUserInfoBody(const std::string& body);
  // The hashtag names of a suggestion body, in order; empty when it holds none.
  static std::vector<std::string> ParseHashtagSuggestions(const std::string& body);

 protected:
  sErr::Status Release(media_release_comm::ReleaseFile& file) override;

 private:
  friend class ChromeAdapter;
  explicit JinRiTouTiao(std::shared_ptr<browser_driver::ChromeDriver> driver);

  sErr::Status uploadVideo(const std::string& path);
  sErr::Status setTitle(const std::string& title);
  sErr::Status setHashtags(media_release_comm::ReleaseFile& file);
  // The platform's suggestions for `tag`, or the tag itself when there are none.
  std::vector<std::string> suggestions(const std::string& tag);
  sErr::Status setCover(const std::string& cover);
  sErr::Status setDesc(const std::string& desc);
  sErr::Status setOrigin(bool isTransport);
  sErr::Status publish(std::int64_t crontabAt);

  std::string origin_;
};

sErr::Result<std::unique_ptr<JinRiTouTiao>> NewJinRiTouTiaoChrome(std::shared_ptr<browser_driver::ChromeDriver> driver);
sErr::Result<std::unique_ptr<JinRiTouTiao>> NewJinRiTouTiaoChromeOptions(std::shared_ptr<browser_driver::ChromeOptions> options);
// The platform table's factory.
sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> NewJinRiTouTiaoPlatform(
    std::shared_ptr<browser_driver::ChromeDriver> driver);

}  // namespace vorelink::media_release
