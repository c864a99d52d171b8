#pragma once
// A loopback stand-in for Bilibili on the simulator kit: the account home that asks for
// the navigation info, the passport QR login, the creator centre's upload page (video
// upload, notice dialog, title pre-filled with the file name, tags, two-level category,
// recommended topics, description editor, cover dialog behind a file chooser, submit) and
// the list of works.
//
// Knobs (defaults in BiliBiliSimulator.cpp): "uploadDelayMs", "uploadResponds",
// "uploadStatus", "noticeDialog", "categories", "topics", "coverStatus", "submitCode",
// "emptyMid", "httpFace"; and the kit's "sessionExpired".
//
// Records: "page" (host and path), "nav", "upload" (files), "cover" (files), "submit"
// (the archive as the page sends it), "scan".
#include <memory>

#include "simulators/common/SimServer.h"

namespace vorelink::simulators::bilibili {

class BiliBiliSimulator final : public SimServer {
 public:
  BiliBiliSimulator();
  ~BiliBiliSimulator() override;

 protected:
  void AddRoutes() override;
};

std::unique_ptr<SimServer> NewBiliBiliSimulator();

}  // namespace vorelink::simulators::bilibili
