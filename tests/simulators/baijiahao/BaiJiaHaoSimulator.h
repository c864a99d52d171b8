#pragma once
// A loopback stand-in for the BaiJiaHao creator platform (百家号) on the simulator kit: the
// logged-out landing with the passport QR, the home page that asks for the app info, the
// video editor (upload answered by the processing call, cover slots with their change
// dialog, title, topic suggestions, category cascade, tags, description, publish) and the
// list of works.
//
// Knobs (defaults in BaiJiaHaoSimulator.cpp): "emptyUserId", "uploadDelayMs",
// "processResponds", "processStatus", "processErrmsg", "coverSlots", "topics",
// "categories", "descField", "descDefault", "publishStatus", "publishErrno"; and the
// kit's "sessionExpired".
//
// Records: "page" (path), "appinfo", "upload" (files), "process", "cover" (files),
// "publish" (the form as the page submits it), "scan".
#include <memory>

#include "simulators/common/SimServer.h"

namespace vorelink::simulators::baijiahao {

class BaiJiaHaoSimulator final : public SimServer {
 public:
  BaiJiaHaoSimulator();
  ~BaiJiaHaoSimulator() override;

 protected:
  void AddRoutes() override;
};

std::unique_ptr<SimServer> NewBaiJiaHaoSimulator();

}  // namespace vorelink::simulators::baijiahao
