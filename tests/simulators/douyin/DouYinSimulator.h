#pragma once
// A loopback stand-in for the DouYin creator centre: the pages, selectors, texts and
// network calls the adapter relies on, with switches for both layouts and the failure
// cases, and a record of everything the pages submitted.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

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

  nlohmann::json ToJson() const;
};

class DouYinSimulator {
 public:
  explicit DouYinSimulator(DouYinSimOptions options = {});
  ~DouYinSimulator();
  DouYinSimulator(const DouYinSimulator&) = delete;
  DouYinSimulator& operator=(const DouYinSimulator&) = delete;

  // Binds 127.0.0.1 on `port` (0: any free port) and serves on a thread of its own.
  bool Start(int port = 0);
  void Stop();
  int Port() const { return port_; }
  std::string Origin() const;

  // Changes take effect on the next page load.
  void SetOptions(DouYinSimOptions options);
  DouYinSimOptions Options() const;

  // What a phone scan does: the landing's next poll gets the session cookie.
  void SimulateScan();
  // The session cookie value the server accepts.
  static std::string SessionCookieValue();

  // Every submission in arrival order: {"kind": ..., "data": ...}.
  std::vector<nlohmann::json> Records() const;
  // The data of the last record of `kind`, if any.
  std::optional<nlohmann::json> Last(const std::string& kind) const;
  std::size_t Count(const std::string& kind) const;
  void ClearRecords();

  // Writes a "vorelink.json" naming this server as the creator centre and image service.
  void WriteConfigFile(const std::string& path) const;

 private:
  struct Server;
  void AddRecord(const std::string& kind, nlohmann::json data);

  mutable std::mutex mu_;
  DouYinSimOptions options_;
  bool scanned_ = false;
  std::vector<nlohmann::json> records_;
  std::unique_ptr<Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace vorelink::simulators::douyin
