#pragma once
// The XiGua creator-studio adapter: login noticed from the studio's reward-project answer
// (which only names the user id), nickname, avatar and fans read from the user's public
// home page, QR login on the studio, and one video per item (title, topics from the tag
// drop-down, cover, own-work mark, sync option off, optional scheduled time written into
// the create request).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "browser_driver/ChromeDriver.h"
#include "media_release/ChromeAdapter.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"

namespace vorelink::media_release {

class XiGua final : public ChromeAdapter {
 public:
  std::string GetMediaType() const override;
  media_release_comm::UserFields GetUserFields() const override;
  bool UserFieldsFresh() const override { return refreshed_.load(); }
  sErr::Result<media_release_comm::Qrcode> LoginQr() override;
  sErr::Status OpenVideoPage() override;
  sErr::Status WaitLogin(const global::Context& ctx) override;

  // Logged in as far as the listener or LoginQr know; when so, also refreshes the user
  // fields from the home page (which leaves the browser there).
  bool IsLogin();

  // The user id of a reward-project body; "invalid user info" without one.
  static sErr::Result<UserFieldsPatch> ParseRewardProject(const std::string& body);
  // The fan count as the home page writes it; anything but a plain decimal count is 0.
  static std::int64_t ParseFans(std::string_view text);
  // Rounds a tag gets: its draw `n`, within the budget of 10, less the topics `chosen`
  // so far; never below 0.
  static unsigned TopicRoundCount(unsigned n, unsigned chosen);

 protected:
  sErr::Status Release(media_release_comm::ReleaseFile& file) override;

 private:
  friend class ChromeAdapter;
  explicit XiGua(std::shared_ptr<browser_driver::ChromeDriver> driver);

  sErr::Status pullUserInfo();
  void skipUpgradeMask();
  sErr::Status uploadVideo(const std::string& path);
  void pickTopics(media_release_comm::ReleaseFile& file);
  sErr::Status setCover(const std::string& cover);
  sErr::Status markOwnWork();
  sErr::Status switchSyncOff();
  sErr::Status publish(std::int64_t crontabAt);
  bool onLanding(const std::string& location) const;

  std::string studio_;  // scheme and host, no trailing "/"
  std::string site_;

  // The fields read from the home page; the user id comes from the listener.
  mutable std::mutex userFieldsMutex;
  std::string nickName_;
  std::string avatar_;
  std::int64_t fansCount_ = 0;
  std::atomic<bool> refreshed_{false};
};

// A visible browser, 1920 x 1080, on the default profile.
sErr::Result<std::unique_ptr<XiGua>> NewXiGua();
sErr::Result<std::unique_ptr<XiGua>> NewXiGuaChrome(std::shared_ptr<browser_driver::ChromeDriver> driver);

}  // namespace vorelink::media_release
