#pragma once
// The XiaoHongShu creator-service adapter: QR login noticed through the service's user-info
// answers, and publishing of one video note or image note at a time (title, body with
// topics, cover, location, schedule).
//
// The merchant back office (XiaoHongShuShangjia.h) publishes through the same note editor
// with a few controls of its own; it derives from this class and replaces only the steps
// whose markup differs.
#include <memory>
#include <string>
#include <vector>

#include "browser_driver/ChromeDriver.h"
#include "media_release/ChromeAdapter.h"
#include "media_release/media_release_comm/MediaReleaseComm.h"

namespace vorelink::media_release {

class XiaoHongShu : public ChromeAdapter {
 public:
  std::string GetMediaType() const override;
  sErr::Status OpenVideoPage() override;
  // "<name> WaitLogin timeout." names the adapter, which for the back office is not its type.
  sErr::Status WaitLogin(const global::Context& ctx) override;

  // The user fields of a user-info body in either of its shapes; "invalid user info" when
  // neither carries an id.
  static sErr::Result<media_release_comm::UserFields> ParseUserInfoBody(const std::string& body);

  // Where the adapter goes and what it recognises; the back office fills in its own.
  struct Site {
    std::string name;            // in log lines and "<name> WaitLogin timeout."
    std::string homeUrl;         // login check
    std::string loginUrl;        // the QR login page
    std::string loggedOutMark;   // a location containing it shows the login page
    std::string publishUrl;
    std::string listUrl;         // OpenVideoPage
    std::vector<std::string> publishedMarks;
    std::string imageMasks;      // the thumbnails' masks of an image note
    std::chrono::milliseconds homeSettle{2000};
  };

  // The QR login of the creator service and of the back office: the home page redirects a
  // logged-out visitor to the login page, whose box switches to the code.
  static LoginQrParams LoginOf(const Site& site);

 protected:
  sErr::Status Release(media_release_comm::ReleaseFile& file) override;

  XiaoHongShu(std::shared_ptr<browser_driver::ChromeDriver> driver, std::vector<UserInfoSource> sources, Site site);

  const Site& site() const { return site_; }

  // The steps the back office replaces.
  virtual sErr::Status uploadVideo(const std::string& path);
  virtual sErr::Status setCover(const media_release_comm::ReleaseFile& file);
  virtual sErr::Status typeDesc(const std::string& desc);
  // Types one "#tag" for a topic round into the editor.
  virtual sErr::Status typeTopic(const std::string& tag);
  // Between topics and location: the back office's tip and goods.
  virtual sErr::Status afterTopics(const media_release_comm::ReleaseFile& file);
  virtual sErr::Status setSchedule(const media_release_comm::ReleaseFile& file);

  // Shared steps.
  sErr::Status uploadImages(const std::vector<std::string>& images);
  sErr::Status setTitle(const std::string& title);
  void selectTopics(media_release_comm::ReleaseFile& file);
  sErr::Status setLocation(const std::string& addr);
  sErr::Status publish();
  // Polls `doneExpr` (a page expression giving true once the upload is through) once a
  // page second for at most an hour.
  sErr::Status waitVideoUploaded(const std::string& doneExpr);
  // Clears a date field with 16 Backspaces and types the local time "YYYY-MM-DD hh:mm".
  static browser_driver::Tasks typeDateTime(const std::string& input, std::int64_t unixSeconds);

 private:
  friend class ChromeAdapter;
  explicit XiaoHongShu(std::shared_ptr<browser_driver::ChromeDriver> driver);

  Site site_;
};

// A null driver is a programming fault. When the listener cannot be registered the
// driver is closed and the error returned.
sErr::Result<std::unique_ptr<XiaoHongShu>> NewXiaoHongShuChrome(std::shared_ptr<browser_driver::ChromeDriver> driver);
sErr::Result<std::unique_ptr<XiaoHongShu>> NewXiaoHongShuChromeOptions(std::shared_ptr<browser_driver::ChromeOptions> options);
// The platform table's factory.
sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> NewXiaoHongShuPlatform(
    std::shared_ptr<browser_driver::ChromeDriver> driver);

}  // namespace vorelink::media_release
