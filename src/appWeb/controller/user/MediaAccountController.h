#pragma once
// The media-account console under "/mediaAccount": the list, detail and proxy pages, the
// QR login with its polling, remarks, proxies, works and deletion. Every operation acts on
// the accounts of `User` only; another user's account is treated as missing.
#include "appWeb/core/Ctx.h"
#include "model/User.h"

namespace vorelink::appWeb::controller::user {

class MediaAccountController {
 public:
  model::User User;
  void GetList(Ctx& ctx);
  void GetItem(Ctx& ctx);
  void GetProxy(Ctx& ctx);
  void PostProxy(Ctx& ctx);
  void PostAdd(Ctx& ctx);
  void GetLoginSelect(Ctx& ctx);
  void GetKSVideoInfo(Ctx& ctx);
  void PostDeleteKsVideo(Ctx& ctx);
  void PostClearVideo(Ctx& ctx);
  void PostDelete(Ctx& ctx);
  void PostRemark(Ctx& ctx);
  void GetSyncAccount(Ctx& ctx);
  void GetOpenVideoPage(Ctx& ctx);
};

// The address the QR dialog shows while the user logs in inside the browser window.
inline constexpr const char* kLoginInfoUrl = "/info?Msg=请在新启动的浏览器上登录账号，期间请勿关闭页面";

}  // namespace vorelink::appWeb::controller::user
