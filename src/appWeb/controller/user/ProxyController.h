#pragma once
// The proxy console under "/proxy": the list and detail pages, saving, deleting, and
// starting or stopping a proxy's local forwarder. Every operation acts on the proxies of
// `User` only.
#include "appWeb/core/Ctx.h"
#include "model/User.h"

namespace vorelink::appWeb::controller::user {

class ProxyController {
 public:
  model::User User;
  void GetList(Ctx& ctx);
  void GetItem(Ctx& ctx);
  void PostEdit(Ctx& ctx);
  void PostDelete(Ctx& ctx);
  void PostStartStop(Ctx& ctx);
};

}  // namespace vorelink::appWeb::controller::user
