#pragma once
// A loopback stand-in for AcFun on the simulator kit: the member site's home, which is
// its upload form (video upload, title pre-filled with the file name, content type,
// tags, the two-level partition cascader, description, the cover tool with the frames of
// the video or an uploaded image, submit and the completion mark) and which sends a
// logged-out browser to the main site's login page with its QR code; the list of works;
// and the personal-information answer on both hosts.
//
// Knobs (defaults in AcFunSimulator.cpp): "uploadDelayMs", "uploadResponds",
// "uploadStatus", "frameListStatus", "frameListHasScreenshots", "partitions", "maxTags",
// "coverResponds", "coverStatus", "submitCode", "emptyUserName", "httpHead",
// "emptyUserId"; and the kit's "sessionExpired".
//
// Records: "page" (host and path), "personalInfo", "upload" (files), "frames", "tagKey"
// (each tag the form was given), "cover" (files), "submit" (the video as the page sends
// it), "scan".
#include <memory>

#include "simulators/common/SimServer.h"

namespace vorelink::simulators::acfun {

class AcFunSimulator final : public SimServer {
 public:
  AcFunSimulator();
  ~AcFunSimulator() override;

 protected:
  void AddRoutes() override;
};

std::unique_ptr<SimServer> NewAcFunSimulator();

}  // namespace vorelink::simulators::acfun
