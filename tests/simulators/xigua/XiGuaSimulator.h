#pragma once
// A loopback stand-in for XiGua: the creator studio (welcome page with the scan login,
// studio root asking for the reward-project info, upload page, works list) and the public
// site's user home page, speaking the addresses, selectors and JSON the adapter relies on.
//
// Knobs (defaults in XiGuaSimulator.cpp): "upgradeMask", "uploadDelayMs",
// "uploadSucceeds", "suggestionCount", "silentWords", "posterTabs", "cropShown", "ownWork",
// "syncOption", "publishConfirm", "publishReaches", "emptyUserId", "fansText", "fansLabel", and the
// kit's "sessionExpired".
//
// Records: "page" (path), "rewardProject", "upload" (file name), "cover" (file name),
// "createIntent" (the create body the page meant to send), "check" (a request sent just
// before it, as received), "create" (the create body as received), "home" (the id asked
// for), "scan".
#include <memory>

#include "simulators/common/SimServer.h"

namespace vorelink::simulators::xigua {

// The user the simulator knows.
inline constexpr const char* kUserId = "3720019847";
inline constexpr const char* kNickName = "模拟西瓜创作者";
inline constexpr const char* kAvatar = "https://p3.example/xigua/avatar/sim.jpeg";

class XiGuaSimulator final : public SimServer {
 public:
  XiGuaSimulator();
  ~XiGuaSimulator() override;

 protected:
  void AddRoutes() override;
};

std::unique_ptr<SimServer> NewXiGuaSimulator();

}  // namespace vorelink::simulators::xigua
