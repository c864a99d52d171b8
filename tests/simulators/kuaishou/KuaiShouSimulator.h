#pragma once
// A loopback stand-in for the KuaiShou creator platform on the simulator kit: the profile
// page with its QR login, the video publish page (upload, guide tips, topics, cover,
// goods, publish reminder, submit request) and the video management page, speaking the
// addresses, selectors and JSON the adapter relies on.
//
// Knobs (defaults in KuaiShouSimulator.cpp): "uploadDelayMs", "uploadFinishes",
// "uploadFinishStatus", "banType", "hiddenFileInput", "guideTips", "formAfterFinishMs",
// "knowTip", "knowTipAfterTypingMs", "suggestionCount", "coverUploadStatus",
// "goodsOptions", "publishReminder", "submitResult", "submitMessage", "emptyUserId",
// "pollMs", "listResponds", "undeletableWorks", and the kit's "sessionExpired".
//
// Records: "page" (path), "accountCurrent", "uploadConfig", "upload" (file name and size),
// "uploadFinish", "guideFinished" (the guide walked to its end), "knowTipClosed", "cover"
// (file name and size), "submitIntent" (the body the page meant to send), "submit" (the
// body as received), "delete", "scan".
#include <memory>
#include <string>
#include <vector>

#include "simulators/common/SimServer.h"

namespace vorelink::simulators::kuaishou {

class KuaiShouSimulator final : public SimServer {
 public:
  KuaiShouSimulator();
  ~KuaiShouSimulator() override;

  // The account's published works: `count` made-up ones (a successful submit adds one).
  void SetWorks(int count);
  std::size_t WorkCount() const;

 protected:
  void AddRoutes() override;

 private:
  nlohmann::json WorksJson() const;

  mutable std::mutex worksMu_;
  std::vector<nlohmann::json> works_;
  long long nextWorkId_ = 5200000001;
};

std::unique_ptr<SimServer> NewKuaiShouSimulator();

}  // namespace vorelink::simulators::kuaishou
