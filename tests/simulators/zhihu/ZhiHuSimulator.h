#pragma once
// A loopback stand-in for ZhiHu's creator site (知乎) on the simulator kit, on two hosts:
// the site (creator centre, sign-in page with the QR element, robot-check page, video
// upload form, list of works, own-profile and publish APIs) and the image API that the
// cover dialog talks to.
//
// Knobs (defaults in ZhiHuSimulator.cpp): "robotCheck", "emptyUserId", "draftResponds",
// "draftStatus", "topics", "fields", "coverStatusAnswer", "coverImageAnswer",
// "publishOnPress", "publishStatus", "publishCode", "publishMessage"; and the kit's
// "sessionExpired".
//
// Records: "page" (path), "me", "draft" (files), "image" (files), "imageStatus",
// "imageGet", "publish" (the form as the page submits it), "scan".
#include <memory>

#include "simulators/common/SimServer.h"

namespace vorelink::simulators::zhihu {

class ZhiHuSimulator final : public SimServer {
 public:
  ZhiHuSimulator();
  ~ZhiHuSimulator() override;

 protected:
  void AddRoutes() override;
};

std::unique_ptr<SimServer> NewZhiHuSimulator();

}  // namespace vorelink::simulators::zhihu
