#pragma once
// A loopback stand-in for the WeChat Channels assistant (视频号助手) on the simulator kit:
// the logged-out landing, the QR login frame, the home page that asks for the auth data,
// the post page (video upload answered by the clip call, description with hashtags, cover
// dialog that uploads to the upload host, location, short title, originality declaration,
// publish) and the post list.
//
// Knobs (defaults in ShiPinSimulator.cpp): "emptyUserId", "uploadDelayMs", "clipResponds",
// "clipStatus", "coverTabDelayMs", "coverStatus", "coverCropDialog", "locations",
// "originalRights", "originalTypes", "publishResult", "publishMessage"; and the kit's
// "sessionExpired".
//
// Records: "page" (path), "authData", "upload" (files), "clip", "cover" (files),
// "coverComplete", "publish" (the post as the page submits it), "scan".
#include <memory>

#include "simulators/common/SimServer.h"

namespace vorelink::simulators::shipin {

class ShiPinSimulator final : public SimServer {
 public:
  ShiPinSimulator();
  ~ShiPinSimulator() override;

 protected:
  void AddRoutes() override;
};

std::unique_ptr<SimServer> NewShiPinSimulator();

}  // namespace vorelink::simulators::shipin
