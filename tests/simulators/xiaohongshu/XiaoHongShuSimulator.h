#pragma once
// Loopback stand-ins for the XiaoHongShu creator service and for its merchant back office,
// on the simulator kit. Both serve a logged-out landing that redirects to the QR login, a
// home page that asks for the user (seller) info, the note publish page (video and image
// tabs, upload progress, cover dialog, title, rich editor with topic suggestions, location,
// schedule, publish button) and the final address.
//
// Knobs (defaults in XiaoHongShuSimulator.cpp): "userInfoForm" ("first"/"second"),
// "userInfoUnauthorizedFirst", "emptyUserId", "uploadDelayMs", "uploadFinishes",
// "thumbDelayMs", "thumbsFinish", "suggestionCount", "locations", "coverUploadStatus",
// "publishResult", "publishMessage", and in merchant mode "tipDialog", "goods" (id →
// title and variants), "coverLabel" ("修改封面"/"设置封面"), "coverTabId"; plus the
// kit's "sessionExpired".
//
// Records: "page" (path), "userInfo" (path, status), "upload" (files), "cover" (files),
// "publish" (the note as the page submits it, with "uploadDone"), "scan".
#include <memory>
#include <string>

#include "simulators/common/SimServer.h"

namespace vorelink::simulators::xiaohongshu {

class XiaoHongShuSimulator : public SimServer {
 public:
  // `merchant`: the back office (back-office host and login host) instead of the
  // creator service.
  explicit XiaoHongShuSimulator(bool merchant = false);
  ~XiaoHongShuSimulator() override;

  bool Merchant() const { return merchant_; }

 protected:
  void AddRoutes() override;

 private:
  void AddCreatorRoutes();
  void AddMerchantRoutes();
  void AddNoteApi(const std::string& published);
  nlohmann::json UserInfo(const std::string& path);

  bool merchant_;
};

// The back office as a type of its own, for test environments keyed by simulator type.
class XiaoHongShuShangjiaSimulator final : public XiaoHongShuSimulator {
 public:
  XiaoHongShuShangjiaSimulator() : XiaoHongShuSimulator(true) {}
};

std::unique_ptr<SimServer> NewXiaoHongShuSimulator();
std::unique_ptr<SimServer> NewXiaoHongShuShangjiaSimulator();

}  // namespace vorelink::simulators::xiaohongshu
