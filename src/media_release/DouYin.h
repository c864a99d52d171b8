#pragma once
// The DouYin creator-centre adapter: QR login noticed through the centre's user-info
// request, and publishing of one video or image post at a time in either page layout.
#include <memory>
#include <string>
#include <vector>

#include "browser_driver/ChromeDriver.h"
#include "media_release/ChromeAdapter.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"

namespace vorelink::media_release {

class DouYin final : public ChromeAdapter {
 public:
  std::string GetMediaType() const override;
  sErr::Status OpenVideoPage() override;

  // The user fields of a "creator/user/info" body; "invalid user info" without a unique id.
  static sErr::Result<media_release_comm::UserFields> ParseUserInfoBody(const std::string& body);

 protected:
  sErr::Status Release(media_release_comm::ReleaseFile& file) override;
  // A home page that stays without the user info is reloaded, so that it asks again.
  void WaitLoginTick(const global::Context& ctx) override;

 private:
  friend class ChromeAdapter;
  explicit DouYin(std::shared_ptr<browser_driver::ChromeDriver> driver);

  sErr::Result<bool> isNewVersion();
  sErr::Status uploadVideo(const std::string& path);
  sErr::Status uploadImages(const std::vector<std::string>& paths);
  sErr::Status selectBgMusic(const std::string& name);
  sErr::Status addTags_goods_games_minp_new(const media_release_comm::ReleaseFile& file);
  sErr::Status addTagsOld(const media_release_comm::ReleaseFile& file);
  sErr::Status addGoods(const media_release_comm::ReleaseFile& file);
  sErr::Status addGameOld();
  sErr::Status setCover(const media_release_comm::ReleaseFile& file);
  sErr::Status setSchedule(const media_release_comm::ReleaseFile& file);
  sErr::Status publish();

  std::string creatorOrigin_;
  std::string homeUrl_;
  std::string coverCommitMark_;  // image-service host + "/?Action=CommitImageUpload"
  std::string gameForOld_;       // the game of the item being published (old layout)
};

// A null driver is a programming fault. When the listener cannot be registered the
// driver is closed and the error returned.
sErr::Result<std::unique_ptr<DouYin>> NewDouYinChrome(std::shared_ptr<browser_driver::ChromeDriver> driver);
sErr::Result<std::unique_ptr<DouYin>> NewDouYinChromeOptions(std::shared_ptr<browser_driver::ChromeOptions> options);
// The factory column of the platform table.
sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> NewDouYinPlatform(
    std::shared_ptr<browser_driver::ChromeDriver> driver);

}  // namespace vorelink::media_release
