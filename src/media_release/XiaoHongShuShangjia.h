#pragma once
// The XiaoHongShu merchant back office: the seller's note publisher. Login runs through the
// merchant login host and is noticed through the seller-info answers; publishing is the
// creator service's note editor (XiaoHongShu) with the back office's own upload check,
// cover dialog, tip, goods with their variants, and schedule control.
#include <memory>
#include <string>
#include <vector>

#include "media_release/XiaoHongShu.h"

namespace vorelink::media_release {

// The goods of a note: the text before "#" is searched (an id or a name), the names after
// it are the variants to tick.
struct XhsGoodsInfo {
  std::string search;
  std::vector<std::string> specs;
};

// "id#spec;spec" (or "id#spec,spec", as the console's hint writes it); any other text is
// all search term. Blank variant names are dropped.
XhsGoodsInfo NewXhsGoodsInfoByStr(const std::string& goods);

class XiaoHongShuShangjia final : public XiaoHongShu {
 public:
  std::string GetMediaType() const override;

  // Seller info in its seller or its account shape; "invalid user info" without an id.
  static sErr::Result<media_release_comm::UserFields> ParseSellerInfoBody(const std::string& body);

 protected:
  sErr::Status uploadVideo(const std::string& path) override;
  sErr::Status setCover(const media_release_comm::ReleaseFile& file) override;
  sErr::Status typeDesc(const std::string& desc) override;
  sErr::Status typeTopic(const std::string& tag) override;
  sErr::Status afterTopics(const media_release_comm::ReleaseFile& file) override;
  sErr::Status setSchedule(const media_release_comm::ReleaseFile& file) override;

 private:
  friend class ChromeAdapter;
  explicit XiaoHongShuShangjia(std::shared_ptr<browser_driver::ChromeDriver> driver);

  sErr::Status closeTip();
  sErr::Status setGoods(const std::string& goods);
};

sErr::Result<std::unique_ptr<XiaoHongShuShangjia>> NewXiaoHongShuShangjiaChrome(
    std::shared_ptr<browser_driver::ChromeDriver> driver);
sErr::Result<std::unique_ptr<XiaoHongShuShangjia>> NewXiaoHongShuShangjiaChromeOptions(
    std::shared_ptr<browser_driver::ChromeOptions> options);
// The platform table's factory.
sErr::Result<std::unique_ptr<media_release_comm::MediaReleasePlatform>> NewXiaoHongShuShangjiaPlatform(
    std::shared_ptr<browser_driver::ChromeDriver> driver);

}  // namespace vorelink::media_release
