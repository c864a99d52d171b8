#pragma once
// A loopback stand-in for the DouYin creator centre: the pages, selectors, texts and
// network calls the adapter relies on, with switches for both layouts and the failure
// cases, and a record of everything the pages submitted. Built on the simulator kit; the
// options below are its knobs in typed form.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulators/common/SimServer.h"

namespace vorelink::simulators::douyin {

struct DouYinSimOptions {
  bool NewLayout = true;
  // Which of the two QR markups the landing shows: ".qrcode-vz0gH7" (true) or
  // ".qrcode-image-QrGzx7" (false).
  bool QrFirstVariant = true;
  bool EmptyUniqueID = false;     // the user-info body carries an empty "douyin_unique_id"
  bool UploadFinishes = true;     // false: the video preview never appears
  bool RedirectAfterPublish = true;
  bool ShowPopup = true;          // the ".modal-button--38CAD" pop-up over the form
  bool ShowConfirmIcon = true;    // the ".icon--1S6Cf" confirmation after publish
  bool MusicUseVisible = true;    // false: "使用" appears only after picking the first song
  int CoverCommitStatus = 200;    // status of "/?Action=CommitImageUpload"
  int SuggestionCount = 3;        // topic suggestions shown per "#tag"
  std::vector<std::string> AnchorKinds{"位置", "购物车", "小程序", "游戏手柄"};
  // Location search results; empty shows "暂无数据".
  std::vector<std::string> LocationResults{"北京市朝阳区望京SOHO", "北京市海淀区"};
  std::string ProductTitle = "夏季新款纯棉短袖T恤男士宽松百搭";
  int UploadDelayMs = 300;  // simulated transfer time of a video or image set

  // The knobs: every option under its lower-camel-case name.
  nlohmann::json ToJson() const;
  static DouYinSimOptions FromJson(const nlohmann::json& knobs);
};

class DouYinSimulator final : public SimServer {
 public:
  explicit DouYinSimulator(DouYinSimOptions options = {});
  ~DouYinSimulator() override;

  // Changes take effect on the next page load.
  void SetOptions(const DouYinSimOptions& options);
  DouYinSimOptions Options() const;

  // The session cookie value the server accepts.
  static std::string SessionCookieValue();

 protected:
  void AddRoutes() override;
};

// The kit's form, for the simulator dispatcher.
std::unique_ptr<SimServer> NewDouYinSimulator();

}  // namespace vorelink::simulators::douyin
