#pragma once
// A loopback stand-in for the Toutiao (今日头条) creator platform on the simulator kit: the
// creator home and its login page with the QR code, the user-info answer, the video
// upload form (progress text, title, hashtag input, cover editor, abstract, own-work or
// repost radios, submit), the hashtag suggestion address and the works pages.
//
// Knobs (defaults in TouTiaoSimulator.cpp): "uploadDelayMs", "uploadFinishes",
// "tagInput", "suggestionCount", "emptySuggestionFor", "localUploadTab", "cropButton",
// "abstractField", "originRadios", "landing", "emptyUserId", and the kit's
// "sessionExpired".
//
// Records: "page" (path), "userInfo", "upload" (file name and size), "hashtagSug" (the
// request as received), "hashtagKeyword" (the keyword it decodes to), "cover" (file name and size),
// "crop", "preCheck" and "publish" (bodies as received), "scan".
#include <memory>

#include "simulators/common/SimServer.h"

namespace vorelink::simulators::toutiao {

class TouTiaoSimulator final : public SimServer {
 public:
  TouTiaoSimulator();
  ~TouTiaoSimulator() override;

 protected:
  void AddRoutes() override;
};

std::unique_ptr<SimServer> NewTouTiaoSimulator();

}  // namespace vorelink::simulators::toutiao
